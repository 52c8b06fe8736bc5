// The print roads of the main window (see MainPrinting.h).
#include "app/MainPrinting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>
#include <cmath>
#include <exception>

#include "app/MessageDialog.h"
#include "app/PrnForm2.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/TargetSaving.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoVect.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "platform/gui/Printers.h"

namespace {

// Decimal text of a stored number ("0.2", "1.5").
QString NumberText(double v) { return QString::number(v, 'g', 10); }

// The margin text as a number in either decimal form; false when it is none.
bool ReadMargin(const QString& text, double& value) {
  QString t = text.trimmed();
  t.replace(',', '.');
  bool ok = false;
  value = t.toDouble(&ok);
  return ok && std::isfinite(value);
}

// Hourglass while a job runs.
class TBusyCursor {
public:
  // Qt keeps override cursors on a stack, so each set needs exactly one restore. Tying the pair to
  // an object's lifetime keeps it balanced when a print throws.
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

std::string LeftOutText(const std::vector<int>& pages, const std::vector<std::string>& notes) {
  if (pages.empty()) return "";
  // With notes, the wording comes from LeftOutLines, one reason per page; the plain sentences
  // below serve callers that have only page numbers.
  if (!notes.empty()) return "These pages were not printed:\n" + LeftOutLines(pages, notes);
  std::string list;
  for (size_t i = 0; i < pages.size(); ++i) list += (i ? ", " : "") + std::to_string(pages[i]);
  if (pages.size() == 1) return "Page " + list + " has no image and was not printed.";
  return "Pages " + list + " have no image and were not printed.";
}

TPrintRoad::TPrintRoad(TRegForm& settings, QWidget* owner) : FSettings(settings), FOwner(owner) {}

TPrintRoad::~TPrintRoad() = default;

TPrnForm2* TPrintRoad::PrnForm2() {
  if (!FForm) FForm = new TPrnForm2(FOwner);
  return FForm;
}

void TPrintRoad::Message(const std::string& text) {
  if (ShowMessage)
    ShowMessage(text);
  else {
    TMessageDialog box;
    box.Text = text;
    box.MessageType = mtInformation;
    box.Width.DefaultWidth = dwScreenDivTwo;  // a line as long as the text needs
    box.Execute();
  }
}

void TPrintRoad::SetOrientation(int refWidth, int refHeight) {
  TPrinter* p = Printer();
  // An orientation change is ignored once a document has begun, so callers must set it before
  // BeginDoc.
  if (p->Printing()) return;
  const int o = FSettings.PrintOrientation;
  // Setting 1 forces landscape and 0 portrait; any other value follows the reference page. Under
  // automatic, 1600 x 1200 gives landscape, while a square page or a 0 x 0 reference gives
  // portrait.
  p->SetOrientation(o == 1 || (o != 0 && refWidth > refHeight) ? poLandscape : poPortrait);
}

bool TPrintRoad::Prepare(TImagoIO* previewIO, int refWidth, int refHeight) {
  TPrnForm2* f = PrnForm2();
  f->Busy = true;
  f->PrintedIO = previewIO;
  f->MeasureUnit = previewIO->DialogsMeasureUnit;
  f->LocalizeCaptions(previewIO->MsgLanguage);
  // Margins are stored in one unit and shown multiplied by this divisor; the same d divides them
  // again on the way back. With d = 2.54 a stored 0.5 is shown as 1.27 and returns as 0.5.
  const double d = f->MarginDivisor();
  f->Edit1->setText(NumberText(FSettings.PrintTop * d));
  f->Edit2->setText(NumberText(FSettings.PrintLeft * d));
  f->Edit3->setText(NumberText(FSettings.PrintRight * d));
  f->Edit4->setText(NumberText(FSettings.PrintBottom * d));
  f->CheckBox1->setChecked(FSettings.PrintAnnotations);
  f->ComboBox1->setCurrentIndex(std::clamp(FSettings.PrintPageSize, 0, 2));
  switch (FSettings.PrintOrientation) {
    case 0: f->PortraitButton->setChecked(true); break;
    case 1: f->LandScapeButton->setChecked(true); break;
    default: f->AutoButton->setChecked(true); break;
  }
  // This uses the stored choice, before the user has seen the window. The print roads call
  // SetOrientation again afterwards, since the choice or the printer may have changed.
  SetOrientation(refWidth, refHeight);
  f->StoredPrinter = FSettings.PrinterName;
  bool ok;
  if (ShowModal) {
    // A replacement ShowModal need not really show the window, so its activation step is run by
    // hand to bring the controls into their usual state.
    f->FormActivate(FSettings.PrinterName);
    ok = ShowModal(*f);
  } else {
    ok = f->exec() == QDialog::Accepted;
  }
  // Cancelling leaves the settings untouched, as nothing has been written to FSettings yet.
  if (!ok) return false;

  // The values go into the store in the window's order; a margin that is no
  // number stops there (the ones before keep their new values).
  double* margins[4] = {&FSettings.PrintTop, &FSettings.PrintLeft, &FSettings.PrintRight, &FSettings.PrintBottom};
  // Both arrays must keep the same order (top, left, right, bottom), matching how Edit1 to Edit4
  // were filled above.
  QLineEdit* edits[4] = {f->Edit1, f->Edit2, f->Edit3, f->Edit4};
  for (int i = 0; i < 4; ++i) {
    double v = 0;
    if (!ReadMargin(edits[i]->text(), v)) {
      ReportError("'" + edits[i]->text().toStdString() + "' is not a valid floating point value");
      return false;
    }
    *margins[i] = v / d;
  }
  FSettings.PrintAnnotations = f->CheckBox1->isChecked();
  // A combo box without a selection reports -1, which is stored as 0.
  FSettings.PrintPageSize = std::max(0, f->ComboBox1->currentIndex());
  FSettings.PrintOrientation = f->PortraitButton->isChecked() ? 0 : f->LandScapeButton->isChecked() ? 1 : 2;
  // With no printers listed, the stored name is kept rather than overwritten with an empty one.
  if (f->PrinterNames->count() > 0) {
    FSettings.PrinterName = f->PrinterNames->currentText().toStdString();
    if (SelectPrinter) Printer()->SetPrinterIndex(PrinterIndexByName(FSettings.PrinterName));
  }
  // The new values are already stored here, so after this refusal the window opens with them next
  // time.
  if (!f->MarginsUsable()) {
    Message("The margins leave no room on the paper. Nothing was printed.");
    return false;
  }
  return true;
}

void TPrintRoad::ReportError(const std::string& text) {
  if (ShowError)
    ShowError(text);
  else
    ShowErrorBox(text);
}

bool TPrintRoad::FollowJob() {
  // The window keeps working meanwhile: the server is asked off its thread.
  const TPrintJobOutcome outcome = Printer()->FollowLastJob(FollowMs, [] { QApplication::processEvents(); });
  // Only a failed outcome turns the result to false. A job that was merely sent is announced and
  // still counts as printed; other outcomes pass silently.
  if (outcome.End == pjFailed) {
    ReportError(outcome.Message);
    return false;
  }
  if (outcome.End == pjSent) Message(outcome.Message);
  return true;
}

void TPrintRoad::PrintLayer(TImagoVect& layer, bool newSheet) {
  TPrinter* p = Printer();
  // BeginDoc already opens the first sheet, so newSheet is true only from the second page on.
  if (newSheet) p->NewPage();
  TImagoIO* io = layer.GetImageIO();
  if (FSettings.PrintAnnotations && layer.ObjectsCount() > 0) {
    // The image goes to 24-bit RGB before the objects are drawn into it, so their colours do not
    // depend on the page's own pixel format. Once burnt in, the objects are removed, as they are
    // now part of the pixels.
    io->PxBitmap()->SetPixelFormat(px24RGB);
    layer.BurnObjectsIntoImage(false);
    layer.RemoveAllObjects();
  }
  io->PrintImage(p->Canvas(), 1, FSettings.PrintLeft, FSettings.PrintTop, FSettings.PrintRight, FSettings.PrintBottom,
                 1, uint8_t(std::clamp(FSettings.PrintPageSize, 0, 2)), FSettings.PrintPageSizeWidth,
                 FSettings.PrintPageSizeHeight, FSettings.PrintGamma);
  // Counted only after PrintImage returns, so a page that throws is not included. An exception
  // from AfterSheet reaches the calling road, which aborts the job.
  ++FSheets;
  if (AfterSheet) AfterSheet(FSheets);
}

namespace {

// Puts page k of the list into the layer as the save roads write it (the
// same image, resolution and annotations as objects). False when the page
// has no whole image.
bool ItemIntoLayer(TPageList& pages, int k, TImagoVect& layer) {
  if (!pages.Load(k, &layer, true)) return false;
  TImagoIO* io = layer.GetImageIO();
  io->Params().SetDpiX(layer.DpiX());
  io->Params().SetDpiY(layer.DpiY());
  layer.Update();
  return true;
}

}  // namespace

bool TPrintRoad::PrintSingleImage1Click(TImagoVect* pageView) {
  FLeftOut.clear();
  FLeftOutWhy.clear();
  FSheets = 0;
  if (!pageView) return false;
  TImagoIO* io = pageView->GetImageIO();
  TPxBitmap* b = io->PxBitmap();
  if (!b || b->Width() < 1 || b->Height() < 1 || pageView->IsEmpty()) {
    FLeftOut.push_back(1);
    Message(LeftOutText(FLeftOut));
    return false;
  }
  PrnForm2()->PrintedLayer = pageView;
  const bool go = Prepare(io, b->Width(), b->Height());
  // The print window outlives this call, so it must not keep a pointer to the layer.
  PrnForm2()->PrintedLayer = nullptr;
  if (!go) return false;
  if (OnBegin) OnBegin();
  bool printed = false;
  {
    TBusyCursor cursor;
    TPrinter* p = Printer();
    try {
      // Must come after Prepare, which may have stored a new orientation, and before BeginDoc,
      // after which it would be ignored.
      SetOrientation(b->Width(), b->Height());
      p->SetTitle("Quillet");
      p->BeginDoc();
      QApplication::processEvents();
      // A copy of the page and its objects: burning in never touches the
      // page view.
      TImagoVect copy;
      copy.Assign(pageView);
      copy.GetImageIO()->Params().SetDpiX(io->Params().DpiX());
      copy.GetImageIO()->Params().SetDpiY(io->Params().DpiY());
      copy.GetImageIO()->PrintingFilter = io->PrintingFilter;
      PrintLayer(copy, false);
      p->EndDoc();
      printed = true;
    } catch (const std::exception& e) {
      if (p->Printing()) p->Abort();
      ReportError(e.what());
    }
  }
  // The block above has ended, so the hourglass is gone while the job is followed.
  if (printed) printed = FollowJob();
  if (OnEnd) OnEnd();
  return printed;
}

bool TPrintRoad::PrintTargetImages(TImagoMView* target) {
  if (!target || target->ImageCount() == 0) return false;
  std::vector<int> all(static_cast<size_t>(target->ImageCount()));
  for (int i = 0; i < target->ImageCount(); ++i) all[static_cast<size_t>(i)] = i;
  TPxBitmap first;
  target->CopyImageTo(0, &first);
  return PrintGridItems(target, all, first.Width(), first.Height());
}

bool TPrintRoad::PrintSelectedClick(TImagoMView* grid, TImagoVect* pageView) {
  if (!grid) return false;
  std::vector<int> sel;
  for (int i = 0; i < grid->MultiSelectedCount(); ++i) sel.push_back(grid->GetMultiSelected(i));
  // Without a multiple selection the current item is printed. Sorting and removing duplicates
  // turns a selection of 4, 1, 4 into 1, 4, so each page prints once and in grid order.
  if (sel.empty() && grid->SelectedIndex() >= 0) sel.push_back(grid->SelectedIndex());
  std::sort(sel.begin(), sel.end());
  sel.erase(std::unique(sel.begin(), sel.end()), sel.end());
  if (sel.empty()) return false;
  int w = 0, h = 0;
  if (pageView && pageView->GetImageIO()->PxBitmap() && !pageView->IsEmpty()) {
    w = pageView->GetImageIO()->PxBitmap()->Width();
    h = pageView->GetImageIO()->PxBitmap()->Height();
  } else {
    TPxBitmap first;
    grid->CopyImageTo(sel[0], &first);
    w = first.Width(), h = first.Height();
  }
  return PrintGridItems(grid, sel, w, h);
}

bool TPrintRoad::PrintGridItems(TImagoMView* grid, const std::vector<int>& indexes, int refWidth, int refHeight) {
  FLeftOut.clear();
  FLeftOutWhy.clear();
  FSheets = 0;
  if (!grid || indexes.empty()) return false;
  // The pages as they are now: pages the user deletes, moves or edits while
  // the job runs are printed as they were.
  TPageList pages(grid, indexes);
  // The preview shows the first page that has an image.
  TImagoVect preview;
  size_t first = 0;
  while (first < indexes.size() && !ItemIntoLayer(pages, static_cast<int>(first), preview)) ++first;
  // No page could be loaded, so the print window is not shown and no job is begun. Indexes are
  // 0-based and reported page numbers 1-based: index 4 is named as page 5.
  if (first == indexes.size()) {
    for (size_t k = 0; k < indexes.size(); ++k) {
      FLeftOut.push_back(indexes[k] + 1);
      FLeftOutWhy.push_back(pages.LeftOutNote(static_cast<int>(k)));
    }
    Message(LeftOutText(FLeftOut, FLeftOutWhy));
    return false;
  }
  PrnForm2()->PrintedLayer = &preview;
  const bool go = Prepare(preview.GetImageIO(), refWidth, refHeight);
  // The preview layer is local to this call; a pointer left in the kept window would dangle.
  PrnForm2()->PrintedLayer = nullptr;
  if (!go) return false;
  if (OnBegin) OnBegin();
  bool printed = false;
  {
    TBusyCursor cursor;
    TPrinter* p = Printer();
    try {
      SetOrientation(refWidth, refHeight);
      p->SetTitle("Quillet");
      // The document is begun only at the first page that loads, so pages left out at the front
      // cost no blank sheet. If page 0 has no image and 1 and 2 do, BeginDoc runs at k = 1 and
      // NewPage first at k = 2.
      bool begun = false;
      TImagoVect work;
      for (size_t k = 0; k < indexes.size(); ++k) {
        QApplication::processEvents();
        if (!ItemIntoLayer(pages, static_cast<int>(k), work)) {
          FLeftOut.push_back(indexes[k] + 1);
          FLeftOutWhy.push_back(pages.LeftOutNote(static_cast<int>(k)));
          continue;
        }
        if (!begun) p->BeginDoc();
        PrintLayer(work, begun);
        begun = true;
      }
      if (begun) {
        p->EndDoc();
        printed = true;
      }
    } catch (const std::exception& e) {
      if (p->Printing()) p->Abort();
      ReportError(e.what());
    }
  }
  // Pages left out are named even when the job failed, and before the wait for the print server.
  if (!FLeftOut.empty()) Message(LeftOutText(FLeftOut, FLeftOutWhy));
  if (printed) printed = FollowJob();
  if (OnEnd) OnEnd();
  return printed;
}

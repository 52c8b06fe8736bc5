// TForm1: the page tools of the "Undo and Effects" toolbar. A tool works on
// every selected page of the grid that holds the current page; each
// processed page becomes a new temporary TIFF its item names. Undo steps back
// one operation on the current page.
#include <QApplication>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoVectAnnot.h"

namespace {

// Writes a view's page with its annotations as a new temporary ZIP TIFF and
// points the item at it.
void WriteBack(TImagoMView* g, int index, TImagoVect* view) {
  // A new file of our own (never an existing name, never through a link).
  const std::string name = CreateTempFile(".tif");
  TPxIOParams& p = view->GetImageIO()->Params();
  p.FreeImagingAnnot();
  if (view->ObjectsCount() > 0) CopyObjectsFromVect(p.GetImagingAnnot(), view);
  p.TiffCompression = ioTIFF_ZIP;
  const std::string damage = KnownDamageOf(p);
  view->GetImageIO()->SaveToFile(name);
  g->SetImageFileName(index, name);
  KeepKnownDamage(g, index, damage);
  g->SetImageFlag(index, 1);
  // The item's record says what the page is now (the status bar describes
  // a page without a document of its own from it).
  if (TPxIOParams* record = g->GetMIO()->GetParams(index))
    if (TPxBitmap* b = view->GetImageBitmap()) {
      record->Width = b->Width();
      record->Height = b->Height();
      record->SamplesPerPixel = p.SamplesPerPixel;
      record->BitsPerSample = p.BitsPerSample;
      record->SetDpiX(p.DpiX());
      record->SetDpiY(p.DpiY());
    }
  g->RefreshImage(index);
}

}  // namespace

int TForm1::Effect(int index, int operation, double angle, const std::function<void()>& beforeChange) {
  TImagoMView* g = CurrentGrid;
  TImagoVect* view = index == CurrentPageIndex ? ImagoVect1 : ImagoVect2;
  if (view == ImagoVect2) {
    // A page without an image (a PDF without preview, a zero-page entry)
    // is skipped: nothing of another page may be written into its item.
    if (!TransferImageFromThumbToVect(g, view, false, index)) return -1;
  } else if (PageImageWidth() < 2) {
    return -1;
  }
  if (operation < 0 || operation > 3) return 0;
  TImagoProc* proc = view->GetImageProc();
  TPxBitmap* b = view->GetImageBitmap();
  // A deskew without a skew to undo leaves the page, its file and the
  // history alone.
  const double skew = operation == 1 ? proc->DetectSkewAngle(b->Width() / 4, 30, true, 0.1) : 0;
  if (operation == 1 && skew == 0) return 0;
  if (beforeChange) beforeChange();
  switch (operation) {
    case 0:
      view->RotateAllObjects(1, angle, b->Width(), b->Height());
      proc->Rotate(angle, true, 2, -1);
      break;
    case 1: {
      const double a = skew;
      // The page turns about its centre and is then cut about its centre to
      // its upright size: the objects follow the centre to the cut page's.
      const double w = b->Width(), h = b->Height();
      proc->RotateAndCrop(a);
      b = view->GetImageBitmap();
      view->TurnAllObjectsAbout(a, w / 2, h / 2, b->Width() / 2.0, b->Height() / 2.0);
      break;
    }
    case 2:
      proc->RemoveNoise(4, false);
      break;
    default:
      proc->RemoveBorders(10, clBlack);
      break;
  }
  WriteBack(g, index, view);
  if (g == ImagoMView2) TargetChanged = true;
  return 1;
}

void TForm1::PreEffect(int operation, double angle) {
  if (!CurrentGrid) return;
  std::string message;
  {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TEnd {
      TForm1* f;
      ~TEnd() {
        f->EditCount = 0;
        QApplication::restoreOverrideCursor();
        try {
          f->MyFitToWidth();
          f->UpdateControls();
          f->RedescribeStatus(f->CurrentGrid);
        } catch (...) {
        }
      }
    } end{this};
    SaveWorkingImage();
    const int which = CurrentGrid == ImagoMView1 ? 1 : CurrentGrid == ImagoMView2 ? 2 : 3;
    std::vector<int> sel = FigureMultiSelected(which);
    if (sel.empty() && CurrentPageIndex >= 0) sel.push_back(CurrentPageIndex);
    // The page view's state is kept for Undo before the first page changes:
    // an operation that changes nothing leaves the history as it was.
    bool saved = false;
    int left = 0;
    for (int i : sel)
      if (Effect(i, operation, angle, [&] {
            if (!saved) UndoOptions(1);
            saved = true;
          }) == 0)
        ++left;
    if (sel.size() > 1 && saved) UndoOptions(2);
    if (operation == 1 && left > 0) {
      const int n = static_cast<int>(sel.size());
      message = n == 1     ? std::string("No skew was found on this page: it is left as it is.")
                : left == n ? "No skew was found on the " + std::to_string(n) + " selected pages: they are left as they are."
                            : "No skew was found on " + std::to_string(left) + " of the " + std::to_string(n) +
                                  " selected pages: those are left as they are.";
    }
  }
  if (message.empty()) return;
  if (PageToolMessage) {
    PageToolMessage(message);
    return;
  }
  TMessageDialog box;
  box.DialogCaption.Caption = "Deskew Image";
  box.Text = message;
  box.MessageType = mtInformation;
  // Measured against half the screen, not against its one button: a line
  // as long as the text needs, not a word or two a line.
  box.Width.DefaultWidth = dwScreenDivTwo;
  box.Execute();
}

void TForm1::RotatePages(double angle) { PreEffect(0, angle); }

bool TForm1::CustomRotateText(const std::string& text) {
  double a = 0;
  size_t used = 0;
  try {
    a = std::stod(text, &used);
  } catch (...) {
    return false;
  }
  while (used < text.size() && std::isspace(static_cast<unsigned char>(text[used]))) ++used;
  if (used != text.size() || !std::isfinite(a)) return false;
  while (a < -360) a += 360;
  while (a > 360) a -= 360;
  if (a < 0) a += 360;
  RotatePages(a);
  return true;
}

void TForm1::UndoButtonClick() {
  if (!CurrentGrid || CurrentPageIndex < 0 || CurrentPageIndex >= CurrentGrid->ImageCount()) return;
  UndoOptions(0);
  WriteBack(CurrentGrid, CurrentPageIndex, ImagoVect1);
  if (CurrentGrid == ImagoMView2) TargetChanged = true;
  EditCount = 0;
  MyFitToWidth();
  RedescribeStatus(CurrentGrid);
}

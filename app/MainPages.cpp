// TForm1: page items and the current page. Every page is one item of the
// Source, expanded-file or Target grid; the current page lives in the page
// view ImagoVect1 with its annotations and is written back to its item as a
// new temporary TIFF before another page is shown.
#include <QApplication>
#include <QToolButton>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <cmath>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/SmallControls.h"
#include "app/SmallForms.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "platform/gui/Application.h"

namespace {

std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// The desktop's button-face colour (an empty page's colour).
TColor ButtonFace() {
  const QColor c = QApplication::palette().color(QPalette::Button);
  return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

// Restores the hourglass cursor on every way out.
struct TWaitCursor {
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The zoom (percent) the page view opens a page of w x h pixels at in a
// view of W x H: the page's width fills the view beside a vertical scroll
// bar s wide, or the whole page fits when it can without one.
double FitWidthZoom(double W, double H, double w, double h, double s) {
  double z = 1;
  if (w > 0 && h > 0) {
    z = (W - s) / w;
    if (!(H < h * z)) {
      z = W / w;
      if (!(H >= h * z)) {
        z = H / h;
        if (!(W >= w * z)) z = (W - s) / w;
      }
    }
  }
  return z * 100.0;
}

// The filter the page view draws a page at that zoom with.
TResampleFilter PageZoomFilter(double zoom) { return zoom < 100.0 ? rfLanczos3 : rfNone; }

}  // namespace

bool IsMultiPageCaption(const std::string& c) {
  return !c.empty() && c.back() == ')' && c.find('(') != std::string::npos;
}

bool IsZeroPageCaption(const std::string& c) {
  const size_t p = c.find("(0)");
  return p != std::string::npos && p + 3 == c.size();
}

std::string CaptionBeforeParen(const std::string& c) {
  const size_t p = c.rfind('(');
  return p == std::string::npos ? std::string() : Trimmed(c.substr(0, p));
}

std::string PathFromIdentity(const std::string& id) {
  const size_t p = id.rfind('_');
  return p == std::string::npos ? std::string() : Trimmed(id.substr(0, p));
}

std::string FirstPageCaption(const std::string& caption) {
  std::string up = caption;
  for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (up.find(".TIF") == std::string::npos && up.find(".PDF") == std::string::npos) return caption;
  if (caption.size() >= 3 && caption.compare(caption.size() - 3, 3, "(n)") == 0)
    return caption.substr(0, caption.size() - 4) + " pg 1";
  if (caption.empty() || caption.back() != ')' || caption.find('(') == std::string::npos) return caption;
  const size_t open = caption.rfind('(');
  // "(N)", or "(N, damaged)" for a file whose later pages are lost.
  std::string num = caption.substr(open + 1, caption.size() - open - 2);
  if (num.size() > 9 && num.compare(num.size() - 9, 9, ", damaged") == 0) num.resize(num.size() - 9);
  if (num.empty() || num.size() > 9 || num.find_first_not_of("0123456789") != std::string::npos) return caption;
  const int n = std::stoi(num);
  if (n >= 2) {
    std::string before = caption.substr(0, open);
    if (!before.empty()) before.pop_back();
    return before + " pg 1";
  }
  std::string before = caption.substr(0, caption.find('('));
  if (!before.empty()) before.pop_back();
  return before;
}

void TForm1::SetItemTexts(TImagoMView* grid, int index, const std::string& caption, const std::string& identity) {
  TPxMText* t = grid->GetBottomText(index);
  if (!t) return;
  t->Background = static_cast<TColor>(0xFCCE8F);
  t->TruncSide = 0;  // cut at the end, "..." appended
  t->SetCaption(caption);
  grid->GetInfoText(index)->SetCaption(identity);
}

// ---- Wiring

void TForm1::InstallWorkflow() {
  ImagoVect1->OnVectorialChanged = [this](void*) { ImagoVect1VectorialChanged(); };
  // A click or the wheel in zoom mode: the status bar shows the new zoom.
  ImagoVect1->OnZoomIn = [this](TImagoView*, double& zoom) { ImagoVect1ZoomInOut(zoom); };
  ImagoVect1->OnZoomOut = [this](TImagoView*, double& zoom) { ImagoVect1ZoomInOut(zoom); };
  ImagoVect1->OnSelectObject = [this](void*) { ImagoVect1SelectObject(); };
  ImagoVect1->GetImageProc()->SetUndoLimit(PageUndoLimit);
  TImagoMView::PageSelectHook = [this](TImagoMView* g, int i) {
    if (g != ImagoMView1 && g != ImagoMView2 && g != ImagoMView3) return;
    try {
      ImageSelect(g, i);
    } catch (...) {
      Application()->HandleException(std::current_exception());
    }
  };
  ListFolder = [this](const std::string& folder) { ShellTreeView1Change(folder, true); };
  auto bind = [this](const char* name, std::function<void()> f) {
    connect(Buttons[name], &QAction::triggered, this, [f] {
      try {
        f();
      } catch (...) {
        Application()->HandleException(std::current_exception());
      }
    });
  };
  bind("RotateNintyButton", [this] { RotatePages(270); });
  bind("DeSkewButton", [this] { PreEffect(1, 0); });
  bind("DeSpeckleButton", [this] { PreEffect(2, 0); });
  bind("AutoCropButton", [this] { PreEffect(3, 0); });
  bind("RotateNegativeNinty", [this] { RotatePages(90); });
  bind("UndoButton", [this] { UndoButtonClick(); });
  bind("SaveButton", [this] { SaveSingleImage1Click(); });
  connect(BackButton, &QToolButton::clicked, this, [this] { BackButtonClick(false); });
  connect(ForwardButton, &QToolButton::clicked, this, [this] { BackButtonClick(true); });
  ImagoMView1->OnDblClick = [this](TImagoMView*) { ImagoMView1DblClick(); };
  ImagoMView2->OnDragOver = [this](TImagoMView*, TImagoMView* src, int, int, bool& accept) {
    accept = ImagoMView2DragOver(src);
  };
  ImagoMView2->OnDragDrop = [this](TImagoMView*, TImagoMView* src, int x, int y) {
    ImagoMView2DragDrop(src, ImagoMView2->InsertionIndexAt(x, y));
  };
  for (TImagoMView* g : {ImagoMView1, ImagoMView2, ImagoMView3}) {
    g->SetEnableMultiSelect(true);
    // Items inserted, moved or deleted by any road: the page being edited
    // follows its item.
    g->AddChangeListener(
        [this](void*, TPxView* v, int code) {
          if (code != 0) return;  // the grid's end: nothing to follow
          auto* grid = static_cast<TImagoMView*>(v);
          if (grid != CurrentGrid || CurrentPageKey == 0 || grid->LastChangeKind() == 0) return;
          if (grid->ItemKey(CurrentPageIndex) != CurrentPageKey)
            CurrentPageIndex = grid->IndexOfKey(CurrentPageKey, CurrentPageIndex);
        },
        this);
  }
  ImagoMView2->OnDragOver = [this](TImagoMView*, TImagoMView* src, int, int, bool& accept) {
    accept = ImagoMView2DragOver(src);
  };
  InstallTargetCommands();
  InstallAnnotTools();
  bind("CustomRotateButton", [this] {
    if (!FRotateCustom) FRotateCustom = new TRotateCustom(this);
    if (FRotateCustom->exec() == QDialog::Accepted) CustomRotateText(FRotateCustom->Edit1->text().toStdString());
  });
}

bool TForm1::eventFilter(QObject* o, QEvent* e) {
  if (StatusPanels.size() > 5 && o == StatusPanels[5] && (e->type() == QEvent::Move || e->type() == QEvent::Resize)) {
    StatusBarDrawPanel();
    return false;
  }
  TImagoMView* g = nullptr;
  for (TImagoMView* c : {ImagoMView1, ImagoMView2, ImagoMView3})
    if (o == c) g = c;
  if (!g) return QMainWindow::eventFilter(o, e);
  try {
    if (e->type() == QEvent::MouseButtonPress) {
      DragStartPoint = static_cast<QMouseEvent*>(e)->position().toPoint();
    } else if (e->type() == QEvent::MouseMove) {
      auto* m = static_cast<QMouseEvent*>(e);
      const QPoint p = m->position().toPoint();
      try {
        MouseMove(g, p);
      } catch (...) {
        // A status description that fails is not worth a message.
      }
      // A drag starts 7 pixels away from the press, left button only.
      if ((m->buttons() & Qt::LeftButton) && m->modifiers() == Qt::NoModifier && !g->Dragging() &&
          (g->MultiSelectedCount() > 0 || g->SelectedIndex() >= 0) &&
          std::hypot(p.x() - DragStartPoint.x(), p.y() - DragStartPoint.y()) >= 7)
        g->StartDragging(true, 0);
    } else if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() == Qt::Key_A && (k->modifiers() & Qt::ControlModifier)) {
        SelectAllKey();
        return true;
      }
      if (k->key() == Qt::Key_Delete && g == ImagoMView2) {
        DeleteKey2();
        return true;
      }
      if (k->key() == Qt::Key_Delete && g == ImagoMView1) {
        DeleteSourceFiles();
        return true;
      }
      if (k->key() == Qt::Key_F5 && g == ImagoMView1) {
        ForceRelist = true;
        ShellTreeView1Change(ShownFolder, false);
        return true;
      }
    }
  } catch (...) {
    Application()->HandleException(std::current_exception());
    return true;
  }
  return QMainWindow::eventFilter(o, e);
}

// ---- The current page

void TForm1::ImageSelect(TImagoMView* grid, int index) {
  if (!grid || index < 0 || index >= grid->ImageCount()) return;
  // The listing's page 1 still being read shows when the read ends (the
  // grid asks for it as it paints its selected item); another page chosen
  // meanwhile replaces it.
  if (!FirstPageWanted.empty() && grid == ImagoMView1 && PageFileOf(grid, index) == FirstPageWanted &&
      !ReadAhead->Done(FirstPageWanted))
    return;
  FirstPageWanted.clear();
  if (!ReadAhead->Holds(PageFileOf(grid, index))) ReadAhead->Drop();
  DoWorkAround();
  if (EditCount < 2 && ((grid == CurrentGrid && index == CurrentPageIndex) || grid->MultiSelectedCount() > 1))
    return;
  TWaitCursor wait;
  try {
    SaveWorkingImage();
    FSaveErrorShown = false;
  } catch (...) {
    // A failing write-back (disk full) is reported once; the edited page
    // stays current with its edits.
    if (FSaveErrorShown) return;
    FSaveErrorShown = true;
    throw;
  }
  BindCurrentPage(grid, index);
  UndoOptions(2);
  auto handler = ImagoVect1->OnVectorialChanged;
  ImagoVect1->OnVectorialChanged = nullptr;
  ImagoVect1->LockUpdate();
  ZoomedAhead.reset();
  struct TRestore {
    TForm1* f;
    std::function<void(void*)> h;
    ~TRestore() {
      f->ImagoVect1->UnlockUpdate();
      f->ImagoVect1->OnVectorialChanged = h;
      f->EditCount = 0;
      try {
        f->UpdateControls();
      } catch (...) {
      }
      // The zoomed picture made with a page read ahead is what the first
      // paint would make: the view takes it (it checks zoom and filter).
      if (f->ZoomedAhead) f->ImagoVect1->AdoptZoomedPage(std::move(f->ZoomedAhead), f->ImagoVect1->ZoomFilter());
    }
  } restore{this, handler};
  // A page that cannot be read leaves an empty view (no earlier page, no
  // zoom fitted to a blank pixel) and the reason in the status bar.
  std::string note;
  bool shown = false;
  try {
    ImagoVect1->Blank();
    ImagoVect1->SetZoom(0.1);
    shown = TransferImageFromThumbToVect(grid, ImagoVect1, true, index);
    TImagoIO* io = ImagoVect1->GetImageIO();
    const bool fromFile = grid->GetImageFlag(index) == 1;
    if (shown && fromFile && io->Aborting()) {
      // The reader gave up on the page: nothing of it is shown.
      shown = false;
      note = UnreadableNote(grid, index, io->LastError().empty() ? std::string("the page cannot be decoded")
                                                                 : io->LastError());
    } else if (shown) {
      MyFitToWidth();
      if (fromFile) {
        note = DamagedPageNote(grid, index, io->Params().ReadMessage);
        const auto known = DamagedFileNotes.find(PathFromIdentity(grid->GetInfoText(index)->Caption()));
        if (note.empty() && known != DamagedFileNotes.end()) note = DamagedPageNote(grid, index, known->second);
      }
    } else {
      note = UnreadableNote(grid, index, std::string());
    }
  } catch (const std::exception& e) {
    shown = false;
    note = UnreadableNote(grid, index, e.what());
  } catch (...) {
    ShowEmptyPage();
    throw;
  }
  if (!shown) ShowEmptyPage();
  ShowPageNote(note);
}

void TForm1::ShowEmptyPage() {
  ImagoVect1->RemoveAllObjects();
  ImagoVect1->SetBackground(ButtonFace());
  ImagoVect1->Blank();
  ImagoVect1->SetZoom(100.0);
  ImagoVect1->Update();
  if (StatusPanels.size() > 6) StatusPanels[6]->clear();
}

std::string KnownDamageOf(const TPxIOParams& shown) {
  if (!shown.KnownDamage.empty()) return shown.KnownDamage;
  if (!shown.PageDamaged) return std::string();
  return shown.ReadMessage.empty() ? std::string("its data is damaged") : shown.ReadMessage;
}

void KeepKnownDamage(TImagoMView* grid, int index, const std::string& damage) {
  if (damage.empty() || !grid) return;
  if (TPxIOParams* ip = grid->GetMIO()->GetParams(index)) ip->KnownDamage = damage;
}

void TForm1::SaveWorkingImage() {
  DoWorkAround();
  if (EditCount > 0 && CurrentGrid && CurrentPageIndex >= 0 && CurrentPageIndex < CurrentGrid->ImageCount() &&
      PageImageWidth() > 0) {
    // A new file of our own (never an existing name, never through a link).
    const std::string name = CreateTempFile(".tif");
    TImagoIO* io = ImagoVect1->GetImageIO();
    TPxIOParams& p = io->Params();
    p.FreeImagingAnnot();
    if (ImagoVect1->ObjectsCount() > 0) CopyObjectsFromVect(p.GetImagingAnnot(), ImagoVect1);
    p.TiffCompression = ioTIFF_ZIP;
    const std::string damage = KnownDamageOf(p);
    io->SaveToFile(name);
    CurrentGrid->SetImageFileName(CurrentPageIndex, name);
    KeepKnownDamage(CurrentGrid, CurrentPageIndex, damage);
    CurrentGrid->SetImageFlag(CurrentPageIndex, 1);
    CurrentGrid->RefreshImage(CurrentPageIndex);
    if (CurrentGrid == ImagoMView2) TargetChanged = true;
  }
  EditCount = 0;
}

bool TForm1::TransferImageFromThumbToVect(TImagoMView* grid, TImagoVect* view, bool blank, int index) {
  view->RemoveAllObjects();
  bool has = false;
  TPxIOParams* ip = grid->GetMIO()->GetParams(index);
  // Nothing of the page shown before (resolution, colour space,
  // compression) may stay with the page shown now: its record starts afresh.
  view->GetImageIO()->Params().Assign(TPxIOParams());
  // Nor what a reader said of it (a record's copy leaves that alone).
  view->GetImageIO()->Params().PageDamaged = false;
  view->GetImageIO()->Params().ReadMessage.clear();
  if (grid->GetImageFlag(index) == 1) {
    const std::string file = PageFileOf(grid, index);
    if (!file.empty()) {
      TImagoIO* io = view->GetImageIO();
      io->Params().FreeImagingAnnot();
      // A page read ahead on a worker only moves into the view.
      if (!ReadAhead->TakeInto(file, io, &ZoomedAhead)) io->LoadFromFile(file);
      if (TPxImagingAnnot* a = io->Params().ImagingAnnot()) CopyObjectsToVect(*a, view);
      has = true;
    } else if (blank) {
      view->SetBackground(ButtonFace());
      view->FillBackground();
    }
  } else {
    grid->CopyImageTo(index, view->GetImageBitmap());
    if (ip && ip->ImagingAnnot()) CopyObjectsToVect(*ip->ImagingAnnot(), view);
    has = view->GetImageBitmap() && view->GetImageBitmap()->Width() > 0;
    if (ip && has) {
      // A page held in memory takes every parameter from its own record;
      // its objects live in the view.
      TImagoIO* io = view->GetImageIO();
      io->Params().Assign(*ip);
      io->Params().FreeImagingAnnot();
      io->FillDefaultDpi();
      view->SetDpi(io->Params().DpiX(), io->Params().DpiY());
    }
    view->Update();
  }
  if (ip && has) {
    view->GetImageIO()->Params().BitsPerSample = ip->BitsPerSample;
    view->GetImageIO()->Params().SamplesPerPixel = ip->SamplesPerPixel;
  }
  return has;
}

std::string TForm1::PageFileOf(TImagoMView* grid, int index) {
  if (!grid || index < 0 || index >= grid->ImageCount() || grid->GetImageFlag(index) != 1) return std::string();
  const std::string file = grid->GetImageFileName(index);
  if (file.empty() || IsPdfFile(file) || IsZeroPageCaption(grid->GetBottomText(index)->Caption()))
    return std::string();
  return file;
}

void TForm1::ReadFirstPageAhead() {
  const std::string file = PageFileOf(ImagoMView1, 0);
  if (file.empty()) return;
  // The page view's size now: the zoom the page will open at.
  const double W = ImagoVect1->width(), H = ImagoVect1->height(), s = ScrollBarWidth;
  ReadAhead->Start(
      file, ImagoVect1->GetImageBitmap(),
      [this] {
        // On the worker: the window's thread takes it from here.
        QMetaObject::invokeMethod(this, [this] { FirstPageRead(); }, Qt::QueuedConnection);
      },
      [W, H, s](TPxBitmap& page) -> std::unique_ptr<TPxBitmap> {
        const double zoom = FitWidthZoom(W, H, page.Width(), page.Height(), s);
        const TResampleFilter filter = PageZoomFilter(zoom);
        if (filter == rfNone) return nullptr;
        return TImagoView::ZoomedPage(&page, zoom, static_cast<uint8_t>(filter));
      });
}

void TForm1::ShowFirstPageWhenRead() {
  const std::string file = PageFileOf(ImagoMView1, 0);
  if (!file.empty() && !ReadAhead->Holds(file)) ReadFirstPageAhead();
  if (file.empty() || !ReadAhead->Holds(file)) {
    ImageSelect(ImagoMView1, 0);
    return;
  }
  // Shown when the read ends (in a turn of its own when it has ended
  // already), unless the user opens another page first.
  FirstPageWanted = file;
  if (ReadAhead->Done(file)) QTimer::singleShot(0, this, [this] { FirstPageRead(); });
}

void TForm1::FirstPageRead() {
  if (FirstPageWanted.empty() || !ReadAhead->Done(FirstPageWanted)) return;
  const std::string file = FirstPageWanted;
  FirstPageWanted.clear();
  // The user went on meanwhile: another folder, another page, the expanded
  // pages, a selection of several items.
  if (FolderListing || CurrentPageIndex >= 0 || CurrentGrid == ImagoMView2 || ImagoMView1->isHidden() ||
      ImagoMView1->SelectedIndex() != 0 || PageFileOf(ImagoMView1, 0) != file) {
    ReadAhead->Drop();
    return;
  }
  try {
    ImageSelect(ImagoMView1, 0);
  } catch (...) {
    Application()->HandleException(std::current_exception());
  }
}

void TForm1::MyFitToWidth() {
  const double z =
      FitWidthZoom(ImagoVect1->width(), ImagoVect1->height(), PageImageWidth(), PageImageHeight(), ScrollBarWidth);
  ImagoVect1->SetZoom(z);
  ImagoVect1ZoomInOut(z);
}

void TForm1::ImagoVect1ZoomInOut(double zoom) {
  if (StatusPanels.size() > 6)
    StatusPanels[6]->setText(QString::fromStdString("Zoom: " + std::to_string(std::lround(zoom)) + "%"));
  const TResampleFilter f = PageZoomFilter(zoom);
  if (ImagoVect1->ZoomFilter() != f) ImagoVect1->SetZoomFilter(f);
}

void TForm1::ImagoVect1SelectObject() {
  for (int i = 0; i < ImagoVect1->ObjectsCount(); ++i) {
    const int k = ImagoVect1->GetObjKind(ImagoVect1->GetObjectHandle(i));
    if (k == vokText || k == vokMemo) TextEditPending = true;
  }
}

void TForm1::DoWorkAround() {
  if (!TextEditPending) return;
  TextEditPending = false;
  ImagoVect1->CloseTextEditor();
}

void TForm1::UndoOptions(int mode) {
  TImagoProc* proc = ImagoVect1->GetImageProc();
  QAction* undo = Buttons["UndoButton"];
  if (mode == 0) {
    if (proc->UndoDepth() > 0) {
      proc->Undo();
      proc->DiscardLastUndo();
    }
    if (proc->UndoDepth() == 0) undo->setEnabled(false);
  } else if (mode == 1) {
    proc->SaveUndoState(1);
    undo->setEnabled(true);
  } else {
    proc->ClearUndoHistory();
    undo->setEnabled(false);
  }
}

void TForm1::ResetPageView() {
  ImagoVect1->RemoveAllObjects();
  ImagoVect1->SetBackground(ButtonFace());
  ImagoVect1->Blank();
  EditCount = 0;
  BindCurrentPage(CurrentGrid, -1);
  UpdateControls();
}

void TForm1::BindCurrentPage(TImagoMView* grid, int index) {
  CurrentGrid = grid;
  CurrentPageKey = grid && index >= 0 ? grid->ItemKey(index) : 0;
  CurrentPageIndex = CurrentPageKey ? index : -1;
}

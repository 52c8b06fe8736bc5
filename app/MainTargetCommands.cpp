// TForm1: the Target's page commands beside the drops: File > Open File
// (every page of a file into the Target), the whole-file copies of TIFF and
// PDF entries, the popup menus of the three grids, and the clipboard copies
// (document files as a file list, the page image as a DIB).
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <algorithm>

#include "app/MainForm.h"
#include "app/MainPrinting.h"
#include "app/QuilletUtils.h"
#include "app/SmallControls.h"
#include "app/SmallForms.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxDib.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/PxImageDialogs.h"
#include "platform/core/Exceptions.h"
#include "platform/core/GlobalMemory.h"
#include "platform/gui/Application.h"

namespace {

// Without a slash the whole path is the name; "in/scan.tif" gives "scan.tif", and a path ending in
// a slash gives an empty string.
std::string NameOf(const std::string& path) {
  const size_t p = path.rfind('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The dot is looked for in the name alone, so "set.v2/scan" has no extension while "in/Page.GIF"
// gives ".gif", dot included. The cast to unsigned char is needed because std::tolower is
// undefined for negative char values.
std::string LowerExt(const std::string& path) {
  const std::string name = NameOf(path);
  const size_t p = name.rfind('.');
  std::string e = p == std::string::npos ? std::string() : name.substr(p);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Hands an exception from f to the application's handler instead of letting it travel out of a Qt
// slot, which Qt does not support. The menu actions and the popup preparation run through it.
void Guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    Application()->HandleException(std::current_exception());
  }
}

}  // namespace

// ---- Whole files into the Target

int TForm1::OpenMultiFile(const std::string& path, int position, const std::string& firstPageFile,
                          TGridInsertPoint* at) {
  TImagoMView* T = ImagoMView2;
  const bool pdf = IsPdfFile(path);
  // The wait window is made on first use and kept in SaveWaitForm, which OpenFileInto shares.
  if (!SaveWaitForm) SaveWaitForm = new TWaitForm(this);
  TWaitForm* wait = SaveWaitForm;
  wait->Label1->setText(QString::fromLatin1(pdf ? "Loading PDF file. Please Wait..." : "Loading TIF file. Please Wait..."));
  // The cleanup sits in a destructor so that it runs on a return and on an exception alike. The
  // loader in the return statement finishes first, so AppendAtEnd and FirstPageFileName hold
  // during the load and are reset before the next one.
  struct TEnd {
    TForm1* f;
    TWaitForm* w;
    ~TEnd() {
      w->hide();
      f->AppendAtEnd = false;
      f->FirstPageFileName.clear();
    }
  } end{this, wait};
  // A position at or past the last page means appending, and the loaders then get -1: with 5
  // pages, position 5 becomes -1 and position 4 stays 4.
  if (position >= T->ImageCount()) AppendAtEnd = true;
  wait->ProgressBar->hide();
  wait->show();
  wait->repaint();
  Application()->ProcessMessages();
  // A first-page file equal to path itself is passed on as an empty name, so the loaders see one
  // only when it is a different file.
  const std::string first = firstPageFile != path ? firstPageFile : std::string();
  if (pdf) return LoadPdf(path, T, false, position >= T->ImageCount() ? -1 : position, first, at);
  FirstPageFileName = first;
  return InsertTiffPages(T, path, position >= T->ImageCount() ? -1 : position, first, at);
}

void TForm1::OpenFile1Click() {
  std::string name;
  if (OpenFileNameHook) {
    name = OpenFileNameHook();
  } else {
    TOpenImagoDialog dialog(this);
    dialog.Title = "Open File";
    // PDFs open here too (their pages through Ghostscript): an entry of
    // their own, and in the combined one.
    dialog.ExtraFilterText = "PDF file (*.pdf)|*.pdf";
    if (!ShownFolder.empty()) dialog.SetInitialDir(ShownFolder);
    if (dialog.Execute()) name = dialog.FileName();
  }
  Application()->ProcessMessages();
  // An empty name means that nothing was chosen. Returning here, before UndoOptions and
  // SaveWorkingImage, leaves the Target and its undo state as they were.
  if (name.empty()) return;
  UndoOptions(2);
  SaveWorkingImage();
  // Taken after the undo and save steps, so that whatever those change in the grid is not counted
  // as pages of the new file.
  const uint64_t before = ImagoMView2->ContentEdition();
  struct TEnd {
    TForm1* f;
    uint64_t before;
    ~TEnd() {
      // Pages that came in before an error count as well (their number may
      // equal the pages the user deleted meanwhile).
      if (f->ImagoMView2->ContentEdition() != before) f->TargetChanged = true;
      f->StatusItem = -1;
      // Errors are swallowed here because an exception that leaves a destructor ends the program.
      try {
        f->UpdateControls();
      } catch (...) {
      }
    }
  } end{this, before};
  OpenFileInto(name);
  // Reached only when the load did not throw. After an error the guard above decides by comparing
  // editions.
  TargetChanged = true;
}

// Picks one of four routes: PDF, TIFF, multi-image formats through the grid's own I/O, and a
// single picture for the rest. New pages go in at the selected page, or at the end when none is
// selected.
void TForm1::OpenFileInto(const std::string& path) {
  TImagoMView* T = ImagoMView2;
  const bool pdf = IsPdfFile(path);
  const bool tiff = IsTiffFile(path);
  if (!SaveWaitForm) SaveWaitForm = new TWaitForm(this);
  TWaitForm* wait = SaveWaitForm;
  wait->Label1->setText(QString::fromLatin1(pdf    ? "Loading PDF file. Please Wait..."
                                            : tiff ? "Loading TIF file. Please Wait..."
                                                   : "Loading file. Please Wait..."));
  // Whole pages, whatever a scan that runs meanwhile does to the grid's
  // store type.
  T->HoldFullImages();
  // Pairs with HoldFullImages: each way out, the early returns and exceptions included, must
  // release the hold and hide the wait window.
  struct TEnd {
    TForm1* f;
    TWaitForm* w;
    TImagoMView* t;
    ~TEnd() {
      w->hide();
      t->ReleaseFullImages();
      f->AppendAtEnd = false;
      f->FirstPageFileName.clear();
    }
  } end{this, wait, T};
  wait->ProgressBar->hide();
  wait->show();
  wait->repaint();
  Application()->ProcessMessages();
  // Selection and page count are read after ProcessMessages, since the events handled there may
  // change them. With 4 pages, selection 2 gives position 2; selection -1 gives 4, which the PDF
  // and TIFF loaders receive as -1.
  const int sel = T->SelectedIndex();
  const int position = sel >= 0 && sel < T->ImageCount() ? sel : T->ImageCount();
  if (pdf) {
    LoadPdf(path, T, true, position >= T->ImageCount() ? -1 : position);
    return;
  }
  if (tiff) {
    InsertTiffPages(T, path, position >= T->ImageCount() ? -1 : position, std::string());
    return;
  }
  const std::string ext = LowerExt(path);
  const int before = T->ImageCount();
  if (ext == ".gif" || ext == ".ico" || ext == ".dcx") {
    // Every frame or image of the file through the grid's multi-image I/O,
    // inserted at the selection (or at the end).
    if (position >= T->ImageCount()) T->DeselectAll();
    TImagoMIO* mio = T->GetMIO();
    mio->LoadFromFile(path);
    // The number of new pages is the growth of the grid, so a load that adds nothing is reported
    // as an error. For 3 frames of "a.gif" at position 2, pages 2 to 4 get the captions "a.gif pg
    // 1" to "a.gif pg 3" and identities ending in "_1" to "_3".
    const int added = T->ImageCount() - before;
    if (added <= 0) throw EInOutError("Cannot read the file " + path);
    const std::string name = NameOf(path);
    for (int k = 0; k < added; ++k) {
      T->SetImageFlag(position + k, 0);
      T->SetImageFileName(position + k, std::string());
      SetItemTexts(T, position + k, name + " pg " + std::to_string(k + 1), path + "_" + std::to_string(k + 1));
    }
    return;
  }
  // One picture: read here, so that a file that cannot be read is reported
  // and adds nothing.
  TPxBitmap page;
  // Declared after page, so it is destroyed first and never outlives the bitmap attached to it.
  TImagoIO io;
  io.SetAttachedBitmap(&page);
  io.LoadFromFile(path);
  if (io.Aborting() || page.Width() <= 0)
    throw EInOutError("Cannot read the file " + path + (io.LastError().empty() ? std::string() : ": " + io.LastError()));
  const int k = position;
  // The entry has to exist before the image, parameters, flag and texts can be set at index k;
  // inserting earlier would leave an empty page behind a failed read.
  T->InsertImageNoSelect(k);
  T->StoreImage(k, &page);
  // The reader's parameters are copied because io ends with this method. For a damaged page its
  // read message, or a fixed text when there is none, stays with the page as KnownDamage.
  if (TPxIOParams* p = T->GetMIO()->GetParams(k)) {
    p->Assign(io.Params());
    if (io.Params().PageDamaged)
      p->KnownDamage = io.Params().ReadMessage.empty() ? std::string("its data is damaged") : io.Params().ReadMessage;
  }
  T->SetImageFileName(k, std::string());
  T->SetImageFlag(k, 0);
  SetItemTexts(T, k, NameOf(path) + " pg 1", path + "_1");
  // Reported last, when the page is already in place: a picture that came with a read message is
  // kept, not rejected.
  if (!io.Params().ReadMessage.empty()) ReportDamagedFile(path, {io.Params().ReadMessage}, 1);
}

// ---- Popup menus

void TForm1::InstallTargetCommands() {
  // Makes an action whose handler runs through Guarded, and returns it so that the popup methods
  // can change its state later. The handler is copied into the slot because it outlives this call.
  auto add = [this](QMenu* m, const char* caption, std::function<void()> f) {
    QAction* a = m->addAction(QString::fromLatin1(caption));
    connect(a, &QAction::triggered, this, [f] { Guarded(f); });
    return a;
  };
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  Copy1 = add(PopupMenu1, "Copy File(s)", [this] { Copy1Click(); });
  Delete1 = add(PopupMenu1, "Delete File(s)", [this] { DeleteSourceFiles(); });
  Open1 = add(PopupMenu1, "Open File", [this] { ImagoMView1DblClick(); });
  PrintImage1 = add(PopupMenu1, "Print Image", [this] { PrintSelectedClick(ImagoMView1); });
  NewFolder1 = add(PopupMenu1, "New Folder", [this] { NewFolder1Click(); });
  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
  Copy2 = add(PopupMenu2, "Copy Image", [this] { Copy2Click(); });
  Delete2 = add(PopupMenu2, "Delete Image", [this] { DeleteKey2(); });
  PrintImage2 = add(PopupMenu2, "Print Image", [this] { PrintSelectedClick(ImagoMView2); });
  PopupMenu3 = new QMenu(this);
  PopupMenu3->setObjectName(QStringLiteral("PopupMenu3"));
  // Shares Copy2Click with the second grid's menu: both copy the image in ImagoVect1, not the
  // entries selected in a grid.
  Copy3 = add(PopupMenu3, "Copy Image", [this] { Copy2Click(); });
  PrintImage3 = add(PopupMenu3, "Print Image", [this] { PrintSelectedClick(ImagoMView3); });
  struct {
    TImagoMView* grid;
    QMenu* menu;
    void (TForm1::*prepare)();
  } menus[] = {{ImagoMView1, PopupMenu1, &TForm1::PopupMenu1Popup},
               {ImagoMView2, PopupMenu2, &TForm1::PopupMenu2Popup},
               {ImagoMView3, PopupMenu3, &TForm1::PopupMenu3Popup}};
  for (const auto& m : menus) {
    m.grid->setContextMenuPolicy(Qt::CustomContextMenu);
    TImagoMView* g = m.grid;
    QMenu* menu = m.menu;
    auto prepare = m.prepare;
    // The prepare method runs at each opening, so the items match the current selection. If it
    // throws, the error is reported and the menu still opens. Grid, menu and method are captured
    // by value because the loop variables are gone by then.
    connect(g, &QWidget::customContextMenuRequested, this, [this, g, menu, prepare](const QPoint& p) {
      Guarded([&] { (this->*prepare)(); });
      menu->exec(g->mapToGlobal(p));
    });
  }
  OpenFile = [this] { OpenFile1Click(); };
}

void TForm1::PopupMenu1Popup() {
  TImagoMView* S = ImagoMView1;
  NewFolder1->setEnabled(!ShownFolder.empty());
  // While folders are listed the file commands are off. New Folder is set before this early
  // return, as it depends on ShownFolder alone.
  if (FolderListing) {
    for (QAction* a : {Copy1, Delete1, PrintImage1}) a->setEnabled(false);
    Open1->setVisible(false);
    return;
  }
  const bool items = S->ImageCount() > 0;
  for (QAction* a : {Copy1, Delete1, PrintImage1}) a->setEnabled(items);
  const int selected = static_cast<int>(FigureMultiSelected(1).size());
  if (selected == 1) {
    Copy1->setText(QStringLiteral("Copy File"));
    Delete1->setText(QStringLiteral("Delete File"));
    PrintImage1->setText(QStringLiteral("Print Image"));
    // The index is checked before GetBottomText uses it. Open File shows only for a single
    // selected entry whose caption marks several pages.
    const int i = S->SelectedIndex();
    Open1->setVisible(i >= 0 && i < S->ImageCount() && IsMultiPageCaption(S->GetBottomText(i)->Caption()));
  } else {
    Copy1->setText(QStringLiteral("Copy Files"));
    Delete1->setText(QStringLiteral("Delete Files"));
    PrintImage1->setText(QStringLiteral("Print Images"));
    Open1->setVisible(false);
  }
}

void TForm1::PopupMenu2Popup() {
  const bool items = ImagoMView2->ImageCount() > 0;
  for (QAction* a : {Copy2, Delete2, PrintImage2}) a->setEnabled(items);
  // No selection counts as plural too: only exactly one selected page gives "Delete Image".
  const bool one = FigureMultiSelected(2).size() == 1;
  Delete2->setText(QString::fromLatin1(one ? "Delete Image" : "Delete Images"));
  PrintImage2->setText(QString::fromLatin1(one ? "Print Image" : "Print Images"));
}

void TForm1::PopupMenu3Popup() {
  const bool items = ImagoMView3->ImageCount() > 0;
  Copy3->setEnabled(items);
  PrintImage3->setEnabled(items);
  PrintImage3->setText(QString::fromLatin1(FigureMultiSelected(3).size() == 1 ? "Print Image" : "Print Images"));
}

// ---- Clipboard

void TForm1::Copy1Click() {
  std::vector<std::string> paths;
  for (int e : FigureMultiSelected(1)) {
    // The path is recovered from the entry's info text; entries that yield none are left out of
    // the file list.
    const std::string p = PathFromIdentity(ImagoMView1->GetInfoText(e)->Caption());
    if (!p.empty()) paths.push_back(p);
  }
  CopyFilesToClipboard(paths);
}

void TForm1::Copy2Click() {
  TPxBitmap* b = ImagoVect1->GetImageBitmap();
  // No bitmap, or one less than 2 pixels wide, counts as no image, and the clipboard keeps its
  // content.
  if (!b || b->Width() < 2) return;
  HGLOBAL dib = _CopyBitmaptoDIBEx(b, 0, 0, 0, 0);
  if (!dib) return;
  TGlobalBlockHolder hold(dib);
  // SetDIB takes a pointer and a size, not the handle, so the block stays locked during the call
  // and is unlocked before hold goes out of scope.
  const void* p = GlobalLock(dib);
  Clipboard()->SetDIB(p, GlobalSize(dib));
  GlobalUnlock(dib);
}

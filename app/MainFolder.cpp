// TForm1: the Source side: listing a folder into the Source grid, page
// counts in the captions, the folder history (Back, Forward), refreshing one
// saved file, and the expanded-file grid that shows a multi-page file's
// pages.
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QToolButton>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/SmallControls.h"
#include "app/SmallForms.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/views/ImagoMIO.h"
#include "pdf/PdfFacade.h"
#include "pdf/PdfGhostScript.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "platform/core/Streams.h"
#include "platform/core/Sync.h"
#include "platform/core/UiQueue.h"
#include "platform/gui/Application.h"

namespace {

std::string NameOf(const std::string& path) {
  const size_t p = path.rfind('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// A document of a folder: a regular file (after links), not hidden, of a
// known image format or a PDF.
bool IsListedFile(const std::string& dir, const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  const std::string path = dir + name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return IsKnownFileFormat(path) || IsPdfFile(path);
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> r;
  const QStringList names = QDir(QString::fromStdString(dir))
                                .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  for (const QString& n : names) r.push_back(n.toStdString());
  return r;
}

// The inputs and results of one PDF-adding worker. Each worker has its own,
// so a result always lands on the item the worker was started for.
struct TAddPdfJob {
  std::string Path;
  std::string Identity;  // the item's identity: path + "_1"
  int Index = -1;        // where the item was when the worker started
  int Pages = 0;
  // What our own reader found wrong with the file ("" when nothing), and
  // why it could not open it ("" when it could).
  std::string Fault, Failure;
  bool RenderFailed = true;
  std::string Preview;  // the PNG the worker wrote
  // The hand-over: set once the user-interface thread took the result (or
  // gave up waiting for it).
  TEvent Taken{true, false};
  std::atomic<bool> Abandoned{false};
};

// Renders page 1 of a PDF into a temporary PNG and counts the pages; hands
// the result to the user-interface thread and waits until it was taken. The
// worker touches no widget.
class TAddPDF : public TThread {
public:
  TAddPDF(TrEVEDododOVE* pdf, std::shared_ptr<TAddPdfJob> job, std::function<void(TAddPdfJob&)> apply)
      : TThread(true), FPdf(pdf), FJob(std::move(job)), FApply(std::move(apply)) {}

protected:
  void Execute() override {
    TAddPdfJob& j = *FJob;
    try {
      // A name of our own: a file already there (or a link planted under
      // the next number) is never written to.
      j.Preview = CreateTempFile(".png");
      // Our own reader counts the pages and says what is wrong with a
      // damaged file; the preview is drawn in a bounded process of its own
      // (GhostScriptGetPagePreview).
      const TDAHandle h = FPdf ? FPdf->DAOpenFile(j.Path, std::nullopt, &j.Failure) : 0;
      if (h) {
        j.Pages = FPdf->DAGetPageCount(h);
        j.Fault = FPdf->DAGetFault(h);
        FPdf->DACloseFile(h);
      }
      j.RenderFailed = !(FPdf && FPdf->GhostScriptGetPagePreview(j.Path, j.Preview, gsdPng, 216, 1) == 1);
    } catch (...) {
      j.RenderFailed = true;
    }
    // Synchronous hand-over: the user-interface thread applies the result
    // while this thread waits.
    std::shared_ptr<TAddPdfJob> job = FJob;
    std::function<void(TAddPdfJob&)> apply = FApply;
    PostToMainThread([job, apply] {
      if (!job->Abandoned.load()) {
        try {
          apply(*job);
        } catch (...) {
          // The item keeps its plain name.
        }
      }
      job->Taken.SetEvent();
    });
    j.Taken.WaitFor(-1);
  }

private:
  TrEVEDododOVE* FPdf;
  std::shared_ptr<TAddPdfJob> FJob;
  std::function<void(TAddPdfJob&)> FApply;
};

// A document opened once for a road that reads all its pages while the
// window's messages run: every stream reads the file that was opened, so a
// file renamed over the name meanwhile changes nothing of what is read, and
// Changed says afterwards what happened to the name.
class TOpenedDocument {
public:
  // `streams` streams on the same file; raises when it cannot be opened.
  TOpenedDocument(const std::string& path, int streams) : FPath(path) {
    // The streams are opened by name one after the other: a file renamed
    // over the name in between is noticed, and all are opened again.
    for (int attempt = 0;; ++attempt) {
      FStreams.clear();
      bool same = true;
      for (int i = 0; i < std::max(1, streams) && same; ++i) {
        FStreams.push_back(std::make_unique<TFileStream>(path, fmOpenRead));
        const TFileStamp stamp = FileStampOf(FStreams.back()->Handle());
        if (!stamp.Ok) throw EInOutError("Cannot read the file " + path);
        if (i == 0) FOpened = stamp;
        same = stamp == FOpened;
      }
      if (same) break;
      if (attempt == 3) throw EInOutError("Cannot read the file " + path + ": it keeps changing");
    }
  }
  TFileStream& Stream(int i) { return *FStreams[static_cast<size_t>(i)]; }
  // "" while the name still leads to the file as it was opened; else what
  // became of it, for a message. `byName`: the pages were read through the
  // name (not through these streams), so they may come from either file.
  std::string Changed(bool byName = false) const {
    if (!(FileStampOf(FStreams[0]->Handle()) == FOpened))
      return "was written to while its pages were read: they may not all be of one version of it";
    const char* shown = byName ? "some of the pages shown may be of the new file"
                               : "the pages shown are those of the file as it was opened";
    const TFileStamp now = FileStampOf(FPath);
    if (!now.Ok) return std::string("was renamed or deleted while its pages were read: ") + shown;
    if (!(now == FOpened)) return std::string("was replaced while its pages were read: ") + shown;
    return std::string();
  }

private:
  std::string FPath;
  TFileStamp FOpened;
  std::vector<std::unique_ptr<TFileStream>> FStreams;
};

// The pages of a TIFF read side by side on workers and handed to the
// window's thread in order, all from the file that was opened (each worker
// reads through a stream of its own). A worker reads at most a few pages
// ahead of the last one handed over, so a long file never sits in memory
// twice.
class TTiffPageReader {
public:
  struct TPage {
    TPxBitmap Bitmap;
    TImagoIO Io;
    std::atomic<bool> Over{false};
  };
  // Page 1 comes from firstPageFile when it is set. Raises when the file
  // cannot be opened.
  TTiffPageReader(const std::string& path, const std::string& firstPageFile, int threads)
      : FFirst(firstPageFile), FThreads(std::max(1, threads)), FDocument(path, FThreads), FWindow(2 * FThreads) {
    FPageCount = TiffStreamPageCount(FDocument.Stream(0));
  }
  ~TTiffPageReader() {
    // Pages still being read are asked to stop.
    FStop = true;
    for (auto& p : FPages)
      if (p) p->Io.SetAborting(1);
    for (std::thread& t : FWorkers) t.join();
  }
  TTiffPageReader(const TTiffPageReader&) = delete;
  TTiffPageReader& operator=(const TTiffPageReader&) = delete;
  int Pages() const { return FPageCount; }
  void Start() {
    for (int i = 0; i < FPageCount; ++i) FPages.push_back(std::make_unique<TPage>());
    for (int t = 0; t < std::min(FPageCount, FThreads); ++t)
      FWorkers.emplace_back([this, t] { Work(FDocument.Stream(t)); });
  }
  // Page i once it is read, else nil.
  TPage* Ready(int i) {
    TPage* p = FPages[size_t(i)].get();
    return p->Over.load(std::memory_order_acquire) ? p : nullptr;
  }
  // Page i was taken: its memory goes, and the workers may read further.
  void Taken(int i) {
    FPages[size_t(i)].reset();
    FTaken.store(i + 1, std::memory_order_release);
  }
  const TOpenedDocument& Document() const { return FDocument; }

private:
  void Work(TFileStream& stream) {
    for (;;) {
      const int i = FNext.fetch_add(1);
      if (i >= static_cast<int>(FPages.size())) return;
      while (!FStop && i >= FTaken.load(std::memory_order_acquire) + FWindow)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (FStop) return;
      TPage& p = *FPages[size_t(i)];
      const bool first = i == 0 && !FFirst.empty();
      p.Io.SetAttachedBitmap(&p.Bitmap);
      p.Io.Params().SetImageIndex(first ? 0 : i);
      try {
        if (first) {
          p.Io.LoadFromFile(FFirst);
        } else {
          stream.Seek(0, soBeginning);
          p.Io.LoadFromStreamFormat(stream, ioTIFF);
        }
      } catch (const std::exception& e) {
        // An error reading the file: the page counts as unreadable.
        p.Io.SetAborting(1);
        p.Io.SetError(e.what());
      }
      p.Over.store(true, std::memory_order_release);
    }
  }
  const std::string FFirst;
  const int FThreads;
  TOpenedDocument FDocument;
  const int FWindow;
  int FPageCount = 0;
  std::vector<std::unique_ptr<TPage>> FPages;
  std::vector<std::thread> FWorkers;
  std::atomic<int> FNext{0}, FTaken{0};
  std::atomic<bool> FStop{false};
};

}  // namespace

int PageCountOfTiff(const std::string& path) {
  TFileStream s(path, fmOpenRead);
  return TiffStreamPageCount(s);
}

int PageCountOfTiff(const std::string& path, std::string& damage) {
  TFileStream s(path, fmOpenRead);
  return TiffStreamPageCount(s, damage);
}

std::string TiffListingCaption(const std::string& name, int pages, bool damaged) {
  if (damaged) return name + " (" + std::to_string(pages) + ", damaged)";
  return pages >= 2 ? name + " (" + std::to_string(pages) + ")" : name;
}

void TForm1::AddFile(const std::string& path, int index) {
  TImagoMView* g = ImagoMView1;
  std::string caption = NameOf(path);
  g->SetImageFileName(index, path);
  if (IsTiffFile(path)) {
    try {
      std::string damage;
      const int pages = PageCountOfTiff(path, damage);
      caption = TiffListingCaption(caption, pages, !damage.empty() && pages > 0);
    } catch (...) {
      // An unreadable TIFF keeps its plain name.
    }
  }
  g->SetImageFlag(index, 1);
  SetItemTexts(g, index, caption, path + "_1");
  if (IsPdfFile(path)) AddPdfFile(path, index);
}

void TForm1::AddPdfFile(const std::string& path, int index) {
  auto job = std::make_shared<TAddPdfJob>();
  job->Path = path;
  job->Identity = path + "_1";
  job->Index = index;
  // Runs on the user-interface thread: fills the item the worker was made
  // for, found again by its identity should it have moved.
  auto apply = [this](TAddPdfJob& j) {
    TImagoMView* g = ImagoMView1;
    int k = j.Index;
    if (k < 0 || k >= g->ImageCount() || g->GetInfoText(k)->Caption() != j.Identity) {
      k = -1;
      for (int i = 0; i < g->ImageCount(); ++i)
        if (g->GetInfoText(i)->Caption() == j.Identity) {
          k = i;
          break;
        }
    }
    ++PdfWorkersRun;
    if (k < 0) return;
    std::string caption = NameOf(j.Path);
    g->LockUpdate();
    g->SetImageFileName(k, j.RenderFailed ? j.Path : j.Preview);
    // The count goes with a preview; a file our reader found damaged says
    // so in its caption, and what is wrong when the item is selected.
    const bool damaged = !j.Fault.empty();
    if (!j.RenderFailed && j.Pages > 0 && (damaged || j.Pages >= 2)) caption = TiffListingCaption(caption, j.Pages, damaged);
    else if (damaged) caption += " (damaged)";
    if (!j.Fault.empty())
      DamagedFileNotes[j.Path] = j.Fault;
    else if (!j.RenderFailed && j.Pages == 0)
      DamagedFileNotes[j.Path] = "its pages cannot be counted (it " + j.Failure +
                                 "), only page 1 is shown as Ghostscript could draw it";
    else
      DamagedFileNotes.erase(j.Path);
    g->GetBottomText(k)->SetCaption(caption);
    g->UnlockUpdate();
    g->RefreshImage(k);
  };
  BeginTempWorker();
  TAddPDF worker(Pdf.get(), job, apply);
  struct TEnd {
    TForm1* f;
    TAddPdfJob& j;
    TAddPDF& w;
    ~TEnd() {
      // Leaving early (an exception): the worker must not wait for a
      // hand-over that nobody will run.
      j.Abandoned = true;
      j.Taken.SetEvent();
      w.WaitFor();
      f->EndTempWorker();
    }
  } end{this, *job, worker};
  worker.Start();
  while (!worker.Finished()) {
    Application()->ProcessMessages();
    if (!worker.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int TForm1::LoadPdf(const std::string& path, TImagoMView* grid, bool renderFirst, int position,
                    const std::string& firstPageFile, TGridInsertPoint* at) {
  // Ghostscript draws the pages by the file's name: a file put in its place
  // meanwhile is noticed and said.
  const TOpenedDocument opened(path, 1);
  int pages = 0;
  std::string failure, fault;
  if (Pdf) {
    const TDAHandle h = Pdf->DAOpenFile(path, std::nullopt, &failure);
    if (h) {
      pages = Pdf->DAGetPageCount(h);
      fault = Pdf->DAGetFault(h);
      Pdf->DACloseFile(h);
    }
  }
  if (SaveWaitForm) {
    SaveWaitForm->ProgressBar->SetProgress(0);
    SaveWaitForm->ProgressBar->show();
  }
  if (pages <= 0 && Pdf)
    throw EInOutError("Cannot read the file " + path + ": the PDF " +
                      (failure.empty() ? "is damaged, no page was found (" + fault + ")" : failure));
  if (grid == ImagoMView3) SourcePanel->SetCaption(" Source: " + ImageCountText(pages));
  // The window's messages run while the pages arrive: a close waits, and
  // the clean-up of the temporary folder leaves the previews alone.
  BeginRoad();
  struct TEnd {
    TForm1* f;
    ~TEnd() { f->EndRoad(); }
  } end{this};
  const std::string name = NameOf(path);
  int added = 0;
  // Pages Ghostscript could not draw although it is there: damage.
  std::vector<int> undrawn;
  const bool canDraw = Pdf && !Pdf->GhostScriptLibraryPath().empty();
  // The pages are drawn side by side off this thread; each item is added as
  // soon as its page (and every page before it) is ready, while the window
  // stays live.
  const int firstDrawn = !renderFirst && !firstPageFile.empty() ? 1 : 0;
  std::vector<std::string> previews;
  for (int i = firstDrawn; canDraw && i < pages; ++i) previews.push_back(CreateTempFile(".png"));
  std::unique_ptr<TGhostScriptPageBatch> batch;
  if (canDraw && !previews.empty())
    batch = std::make_unique<TGhostScriptPageBatch>(Pdf->GhostScriptLibraryPath(), path, previews, firstDrawn + 1, 216,
                                                    UsableProcessorCount(), !fault.empty());
  uint64_t lastAppended = 0;
  // The pages go in one after the other where the road began, whatever the
  // user inserts or deletes meanwhile.
  TGridInsertPoint own(grid, position);
  TGridInsertPoint& place = at ? *at : own;
  for (int i = 0; i < pages && !Application()->Terminated(); ++i) {
    std::string file;
    if (i < firstDrawn) {
      file = firstPageFile;
    } else if (!batch) {
      file = path;
    } else {
      while (batch->PageState(i - firstDrawn) == 0 && !Application()->Terminated()) {
        Application()->ProcessMessages();
        if (batch->PageState(i - firstDrawn) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // A page Ghostscript cannot render names the PDF itself: it shows as
      // an empty page instead of failing to load a file that is not there.
      file = batch->PageState(i - firstDrawn) == 1 ? previews[i - firstDrawn] : path;
      if (file == path) undrawn.push_back(i + 1);
    }
    grid->LockUpdate();
    // The selection moves once all pages are in (the expanded-file grid
    // selects its first page, the Target the last one added); moving it
    // along meanwhile would open each new page in full on this thread.
    const int k = place.Next();
    grid->InsertImageNoSelect(k);
    place.Inserted(k);
    if (position < 0) lastAppended = place.Last;
    grid->SetImageFileName(k, file);
    grid->SetImageFlag(k, 1);
    SetItemTexts(grid, k, name + " pg " + std::to_string(i + 1), path + "_" + std::to_string(i + 1));
    grid->UnlockUpdate();
    ++added;
    if (SaveWaitForm) SaveWaitForm->ProgressBar->SetProgress(std::min(100, (i + 1) * 100 / pages));
    Application()->ProcessMessages();
  }
  if (const int last = grid->IndexOfKey(lastAppended); grid != ImagoMView3 && last >= 0) {
    grid->DeselectAll();
    grid->SetSelectedIndex(last);
  }
  // Pages left out when the program is ending: their files go.
  batch.reset();
  for (int i = std::max(added, firstDrawn); i < pages && !previews.empty(); ++i) DeleteFile(previews[i - firstDrawn]);
  std::vector<std::string> damage;
  if (!fault.empty()) damage.push_back(fault);
  if (!undrawn.empty()) {
    std::string list;
    for (size_t k = 0; k < undrawn.size(); ++k) list += (k ? ", " : "") + std::to_string(undrawn[k]);
    damage.push_back((undrawn.size() == 1 ? "page " : "pages ") + list + " cannot be drawn and stay empty");
  }
  ReportDamagedFile(path, damage, added);
  ReportChangedFile(path, opened.Changed(true));
  return added;
}

void TForm1::ShellTreeView1Change(const std::string& folder, bool fromUser) {
  if (!FirstActivationDone) return;
  if (FolderListing) {
    // The running listing starts over for the newly picked folder.
    FRelistFolder = folder;
    FRelistFromUser = fromUser;
    return;
  }
  FolderListing = true;
  FirstPageWanted.clear();
  BeginRoad();
  struct TEnd {
    TForm1* f;
    ~TEnd() {
      f->FolderListing = false;
      f->ProgressBar1->hide();
      f->EndRoad();
    }
  } end{this};
  ForceRelist = false;
  // The edits of the page being edited reach its item before the Source is
  // emptied; those of a Source page go with the folder (its item goes).
  if (CurrentGrid == ImagoMView2 || CurrentGrid == ImagoMView3)
    SaveWorkingImage();
  else
    EditCount = 0;
  UndoOptions(2);
  if (ExpandedShown()) {
    ImagoMView1->Clear();
    ImagoMView1->show();
    ImagoMView3->hide();
  }
  DescribeItem(ImagoMView1, -1);
  std::string path = folder;
  bool user = fromUser;
  // A page the user opens while the folder lists stays shown; should the
  // folder be listed again meanwhile, it is found again by its identity.
  std::string chosen;
  for (bool again = false;; again = true) {
    if (again && CurrentGrid == ImagoMView1 && CurrentPageIndex >= 0)
      chosen = ImagoMView1->GetInfoText(CurrentPageIndex)->Caption();
    FRelistFolder.clear();
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    if (!HistoryWalk && user) {
      ++HistoryIndex;
      FolderHistory.insert(FolderHistory.begin() + HistoryIndex, bare);
    }
    HistoryWalk = false;
    BackButton->setEnabled(HistoryIndex >= 1);
    ForwardButton->setEnabled(HistoryIndex + 1 < static_cast<int>(FolderHistory.size()));
    setWindowTitle(QString::fromStdString("Quillet - " + bare));
    ShownFolder = bare == "/" ? bare : bare + "/";
    const std::string dir = ShownFolder;

    std::vector<std::string> entries = FolderEntries(dir);
    int count = 0;
    for (const std::string& n : entries) {
      if (Application()->Terminated()) break;
      if (IsListedFile(dir, n)) ++count;
    }
    if (count == 0 && StatusPanels.size() > 6) StatusPanels[6]->clear();
    SourcePanel->SetCaption(" Source: " + ImageCountText(count));
    ProgressBar1->SetProgress(0);
    ProgressBar1->show();
    ImagoMView1->Clear();
    ImagoMView1->StoreType = pxtThumb;

    int added = 0;
    bool restart = false;
    QElapsedTimer sinceMessages;
    for (const std::string& n : entries) {
      if (Application()->Terminated()) break;
      if (IsListedFile(dir, n)) {
        // Messages run once per batch of entries rather than after each:
        // the grid then repaints once for the batch.
        if (!sinceMessages.isValid() || sinceMessages.elapsed() >= 15) {
          QApplication::processEvents();
          sinceMessages.restart();
        }
        if (!FRelistFolder.empty()) {
          restart = true;
          break;
        }
        // Appended without selecting it: the listing opens no page while the
        // folder is listed, and an item the user selects meanwhile stays
        // selected.
        ImagoMView1->LockUpdate();
        const int i = ImagoMView1->ImageCount();
        ImagoMView1->InsertImageNoSelect(i);
        if (StatusPanels.size() > 6) StatusPanels[6]->setText(QString::fromStdString(n));
        try {
          AddFile(dir + n, i);
        } catch (...) {
          ImagoMView1->UnlockUpdate();
          throw;
        }
        ImagoMView1->UnlockUpdate();
        // The page view shows page 1 at the end: it is read meanwhile.
        if (added == 0) ReadFirstPageAhead();
        ++added;
        // A file that appeared after the counting pass: never divide by 0,
        // never pass 100 %.
        ProgressBar1->SetProgress(std::min(100, added * 100 / std::max(1, count)));
      }
      if (!FRelistFolder.empty()) {
        restart = true;
        break;
      }
    }
    if (restart) {
      path = FRelistFolder;
      user = FRelistFromUser;
      continue;
    }
    if (RefreshAfterListing && !Application()->Terminated()) {
      // A file was saved into the folder meanwhile: list it again.
      RefreshAfterListing = false;
      path = ShownFolder;
      user = false;
      continue;
    }
    break;
  }
  SourcePanel->SetCaption(" Source: " + ImageCountText(ImagoMView1->ImageCount()));
  // A page of this folder the user opened meanwhile (found again when the
  // folder was listed once more).
  int choice = CurrentGrid == ImagoMView1 ? CurrentPageIndex : -1;
  if (choice < 0 && !chosen.empty() && CurrentGrid == ImagoMView1)
    for (int i = 0; i < ImagoMView1->ImageCount() && choice < 0; ++i)
      if (ImagoMView1->GetInfoText(i)->Caption() == chosen) choice = i;
  if (Application()->Terminated() || CurrentGrid == ImagoMView2) {
    // The page view keeps a Target page: page 1 is not shown.
    ReadAhead->Drop();
  } else if (choice >= 0) {
    // The user's page stays; the listing's page 1 is not shown.
    ReadAhead->Drop();
    if (!ImagoMView1->IsSelected(choice) && ImagoMView1->SelectedIndex() != choice) {
      ImagoMView1->DeselectAll();
      ImagoMView1->SetSelectedIndex(choice);
    }
    if (CurrentPageIndex != choice) ImageSelect(ImagoMView1, choice);
  } else {
    ResetPageView();
    if (ImagoMView1->ImageCount() > 0) {
      ImagoMView1->SetSelectedIndex(0);
      ShowFirstPageWhenRead();
      ImagoMView1->setFocus();
    }
  }
  UpdateControls();
}

void TForm1::BackButtonClick(bool forward) {
  if (!forward && ExpandedShown()) {
    ImagoMView1->show();
    ImagoMView3->hide();
    ImagoMView1->setFocus();
    if (HistoryIndex < 1) BackButton->setEnabled(false);
    UpdateControls();
    return;
  }
  if (!forward) {
    if (HistoryIndex <= 0) {
      BackButton->setEnabled(false);
      Bleep(1049, 100);
      return;
    }
    --HistoryIndex;
  } else {
    if (HistoryIndex + 1 >= static_cast<int>(FolderHistory.size())) {
      ForwardButton->setEnabled(false);
      Bleep(1049, 100);
      return;
    }
    ++HistoryIndex;
  }
  HistoryWalk = true;
  const std::string target = FolderHistory[static_cast<size_t>(HistoryIndex)];
  if (ShellTreeView1->Path() == target) {
    ShellTreeView1Change(target, false);
  } else {
    SelectFolder(target);
  }
  HistoryWalk = false;
}

void TForm1::RefreshDirectory(bool existed, const std::string& path) {
  if (FolderListing) {
    // Inserting now would move the items the listing is filling: the
    // listing starts over once it has ended.
    RefreshAfterListing = true;
    return;
  }
  TImagoMView* g = ImagoMView1;
  int p = 0;
  bool same = false;
  for (; p < g->ImageCount(); ++p) {
    const std::string item = PathFromIdentity(g->GetInfoText(p)->Caption());
    if (item == path) {
      same = true;
      break;
    }
    if (item > path) break;
  }
  g->LockUpdate();
  try {
    if (!same) {
      g->InsertImageNoSelect(p);
    }
    AddFile(path, p);
    if (same) g->RefreshImage(p);
  } catch (...) {
    g->UnlockUpdate();
    throw;
  }
  g->UnlockUpdate();
  UpdateControls();
  (void)existed;
}

void TForm1::ImagoMView1DblClick() {
  TImagoMView* src = ImagoMView1;
  if (src->ImageCount() == 0 || src->MultiSelectedCount() > 1) return;
  // Not during a listing, nor while a file's pages are still arriving (the
  // window answers meanwhile; Back shows the folder again).
  if (FolderListing) {
    RefuseWhileListing("open a file's pages");
    return;
  }
  if (Expanding) {
    Bleep(1049, 100);
    return;
  }
  const int sel = src->SelectedIndex();
  if (sel < 0 || sel >= src->ImageCount() || !IsMultiPageCaption(src->GetBottomText(sel)->Caption())) return;
  const std::string path = PathFromIdentity(src->GetInfoText(sel)->Caption());
  const std::string itemFile = src->GetImageFileName(sel);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!SaveWaitForm) SaveWaitForm = new TWaitForm(this);
  Expanding = true;
  struct TEnd {
    TForm1* f;
    TWaitForm* w;
    ~TEnd() {
      f->Expanding = false;
      w->hide();
      QApplication::restoreOverrideCursor();
    }
  } end{this, SaveWaitForm};
  BackButton->setEnabled(true);
  SaveWaitForm->ProgressBar->hide();
  SaveWaitForm->Label1->setText(
      QString::fromLatin1(IsPdfFile(path) ? "Loading PDF file. Please Wait..." : "Loading TIF file. Please Wait..."));
  SaveWaitForm->show();
  SaveWaitForm->repaint();
  TImagoMView* g = ImagoMView3;
  g->show();
  g->Clear();
  // A PDF's pages are files drawn for it, read again whenever a page is
  // opened: the grid keeps only their thumbnails, made on its loading
  // threads, so that painting a new page's cell does not scale the whole
  // page on this thread (a TIFF's pages are held whole, they have no file).
  g->StoreType = IsPdfFile(path) ? pxtThumb : pxtNormal;
  src->hide();
  try {
    if (IsPdfFile(path))
      LoadPdf(path, g, false, -1, itemFile != path ? itemFile : std::string());
    else
      InsertTiffPages(g, path, -1, itemFile != path ? itemFile : std::string());
  } catch (...) {
    AppendAtEnd = false;
    FirstPageFileName.clear();
    throw;
  }
  AppendAtEnd = false;
  FirstPageFileName.clear();
  // The first page is selected unless the user chose a page while the
  // pages arrived (the window answers meanwhile): that choice stays. After
  // Back meanwhile the folder's grid is shown and keeps the selection.
  if (!Application()->Terminated() && ExpandedShown() && g->ImageCount() > 0 && g->SelectedIndex() < 0) {
    g->setFocus();
    g->SetSelectedIndex(0);
  }
  UpdateControls();
  // The status bar described the file's entry: now the page shown.
  RedescribeStatus(ExpandedShown() ? g : src);
}

int TForm1::InsertTiffPages(TImagoMView* g, const std::string& path, int position, const std::string& firstPageFile,
                            TGridInsertPoint* at) {
  // Every page comes from the file as it is opened now.
  TTiffPageReader reader(path, firstPageFile, UsableProcessorCount());
  const int pages = reader.Pages();
  if (pages <= 0) throw EInOutError("Cannot read the file " + path + ": it is damaged, no page was found");
  const std::string name = NameOf(path);
  // Whole pages, whatever a scan that runs meanwhile does to the grid's
  // store type.
  g->HoldFullImages();
  // The pages are read side by side off this thread; each is added as soon
  // as it (and every page before it) is read, while the window stays live.
  BeginRoad();
  struct TEnd {
    TForm1* f;
    TImagoMView* g;
    ~TEnd() {
      g->ReleaseFullImages();
      f->EndRoad();
    }
  } end{this, g};
  reader.Start();
  TGridInsertPoint own(g, position);
  TGridInsertPoint& place = at ? *at : own;
  int added = 0;
  // What the reader said about damaged pages; reported with what was kept.
  std::vector<std::string> damage;
  for (int i = 0; i < pages && !Application()->Terminated(); ++i) {
    TTiffPageReader::TPage* read = nullptr;
    while (!(read = reader.Ready(i)) && !Application()->Terminated()) {
      Application()->ProcessMessages();
      if (!(read = reader.Ready(i))) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      else break;
    }
    if (!read) break;
    const bool first = i == 0 && !firstPageFile.empty();
    TImagoIO& io = read->Io;
    if (io.Aborting() && added > 0 && !first) {
      // The pages before stay; the rest of the file is lost.
      damage.push_back("page " + std::to_string(i + 1) + " and those after it cannot be read" +
                       (io.LastError().empty() ? std::string() : " (" + io.LastError() + ")"));
      break;
    }
    if (io.Aborting())
      throw EInOutError("Cannot read page " + std::to_string(i + 1) + " of " + (first ? firstPageFile : path) +
                        (io.LastError().empty() ? std::string() : ": " + io.LastError()));
    if (!io.Params().ReadMessage.empty()) damage.push_back(io.Params().ReadMessage);
    g->LockUpdate();
    try {
      const int k = place.Next();
      g->InsertImageNoSelect(k);
      place.Inserted(k);
      g->StoreImage(k, &read->Bitmap);
      if (TPxIOParams* p = g->GetMIO()->GetParams(k)) {
        p->Assign(io.Params());
        // A damaged page is kept as far as it was read: the roads that
        // write or print it later know what is missing.
        if (io.Params().PageDamaged)
          p->KnownDamage = io.Params().ReadMessage.empty() ? std::string("its data is damaged") : io.Params().ReadMessage;
      }
      g->SetImageFileName(k, first ? firstPageFile : std::string());
      g->SetImageFlag(k, first ? 1 : 0);
      SetItemTexts(g, k, name + " pg " + std::to_string(i + 1), path + "_" + std::to_string(i + 1));
    } catch (...) {
      g->UnlockUpdate();
      throw;
    }
    g->UnlockUpdate();
    reader.Taken(i);
    ++added;
    Application()->ProcessMessages();
  }
  ReportDamagedFile(path, damage, added);
  ReportChangedFile(path, reader.Document().Changed());
  return added;
}

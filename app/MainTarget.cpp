// TForm1: assembling the Target: drops from the Source and expanded-file
// grids (copies, refused for pages already in the Target), reordering inside
// the Target, deleting Target pages and select-all.
#include <QApplication>
#include <QStatusBar>
#include <unistd.h>
#include <algorithm>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/SmallControls.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"

TGridInsertPoint::TGridInsertPoint(TImagoMView* grid, int position)
    : Grid(grid), Before(grid && position >= 0 ? grid->ItemKey(position) : 0) {}

int TGridInsertPoint::Next() const {
  if (const int last = Grid->IndexOfKey(Last); last >= 0) return last + 1;
  if (const int before = Grid->IndexOfKey(Before); before >= 0) return before;
  return Grid->ImageCount();
}

void TGridInsertPoint::Inserted(int index) { Last = Grid->ItemKey(index); }

TImagoMView* TForm1::GridOf(int which) const {
  return which == 1 ? ImagoMView1 : which == 2 ? ImagoMView2 : ImagoMView3;
}

std::vector<int> TForm1::FigureMultiSelected(int which) {
  TImagoMView* g = GridOf(which);
  std::vector<int> r;
  for (int i = 0; i < g->MultiSelectedCount(); ++i)
    if (const int s = g->GetMultiSelected(i); s >= 0 && s < g->ImageCount()) r.push_back(s);
  if (r.empty() && g->SelectedIndex() >= 0 && g->SelectedIndex() < g->ImageCount()) r.push_back(g->SelectedIndex());
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
  auto& list = SelectionLists[which == 1 ? 0 : which == 2 ? 1 : 2];
  list.clear();
  for (int i : r) {
    char b[16];
    std::snprintf(b, sizeof b, "%04d", i);
    list.emplace_back(b);
  }
  return r;
}

bool TForm1::ImagoMView2DragOver(TImagoMView* source) {
  if (FolderListing) {
    RefuseWhileListing("drop pages into the Target");
    return false;
  }
  if (source == ImagoMView2) return true;
  if (source != ImagoMView1 && source != ImagoMView3) return false;
  for (int s : FigureMultiSelected(source == ImagoMView1 ? 1 : 3)) {
    const std::string id = source->GetInfoText(s)->Caption();
    if (id.empty()) continue;
    for (int t = 0; t < ImagoMView2->ImageCount(); ++t)
      if (ImagoMView2->GetInfoText(t)->Caption() == id) {
        RefuseDrop(source->GetBottomText(s)->Caption() + " is already in the Target (page " + std::to_string(t + 1) +
                   "): it is not added again.");
        return false;
      }
  }
  return true;
}

void TForm1::RefuseDrop(const std::string& why) {
  Bleep(1049, 100);
  if (StatusBar) StatusBar->showMessage(QString::fromStdString(why), 5000);
}

void TForm1::ImagoMView2DragDrop(TImagoMView* source, int d) {
  TImagoMView* T = ImagoMView2;
  // The drop carries the pages selected where the drag started, whatever
  // page the page view shows (it may be a Target page far below the
  // Source's count): without one there is nothing to add.
  const int which = source == ImagoMView1 ? 1 : source == T ? 2 : 3;
  if (source != ImagoMView1 && source != T && source != ImagoMView3) return;
  if (FigureMultiSelected(which).empty()) {
    RefuseDrop(std::string("Nothing was dropped: no page of the ") +
               (source == T ? "Target" : "Source") + " is selected any more.");
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct TEnd {
    ~TEnd() { QApplication::restoreOverrideCursor(); }
  } end;
  // Pending edits go to their item first, so that copies carry them.
  SaveWorkingImage();
  d = std::clamp(d, 0, T->ImageCount());
  bool rebind = false;
  if (source == T) {
    // Reordering: the current Target page follows its own item.
    const std::vector<int> sel = FigureMultiSelected(2);
    if (sel.empty()) return;
    // A drop after the last page lands the highest selected page at the
    // end; the lower ones go in front of it, not behind it.
    int dd = std::min(d, T->ImageCount() - 1);
    const int highest = sel.back();
    for (auto it = sel.rbegin(); it != sel.rend(); ++it)
      if (*it < d) {
        if (*it != highest) --dd;
        T->MoveImage(*it, dd);
      }
    // A selected page at the drop point itself leads the pages moved up to
    // it, so the selection keeps its order.
    int p = d;
    for (int s : sel)
      if (s >= d) T->MoveImage(s, p++);
    rebind = CurrentGrid == T && CurrentPageIndex >= 0;
    TargetChanged = true;
  } else {
    // The dragged items by key: copying a whole file lets messages run, and
    // what the user does meanwhile may move them (or take them away).
    std::vector<uint64_t> dragged;
    for (int e : FigureMultiSelected(which)) dragged.push_back(source->ItemKey(e));
    TGridInsertPoint at(T, d);
    uint64_t currentCopy = 0;
    for (uint64_t key : dragged) {
      int e = source->IndexOfKey(key);
      if (e < 0) continue;
      const std::string caption = source->GetBottomText(e)->Caption();
      const std::string id = source->GetInfoText(e)->Caption();
      if (IsMultiPageCaption(caption)) {
        int answer = 1;
        const std::string text =
            "Copy All Pages or Just the First Page of File:\n" + CaptionBeforeParen(caption);
        if (AskCopyPages) {
          answer = AskCopyPages(text);
        } else {
          MessageDialog4.Text = text;
          const int r = MessageDialog4.Execute();
          answer = r == TMessageDialog::ButtonResult(cmbYes) ? 0 : r == TMessageDialog::ButtonResult(cmbNo) ? 1 : 2;
        }
        if (answer == 2) break;
        if (answer == 0) {
          // The question let messages run: the item is found again.
          if ((e = source->IndexOfKey(key)) < 0) continue;
          OpenMultiFile(PathFromIdentity(id), at.Next(), source->GetImageFileName(e), &at);
          continue;
        }
        if ((e = source->IndexOfKey(key)) < 0) continue;
      }
      const int b = at.Next();
      T->InsertImageNoSelect(b);
      at.Inserted(b);
      SetItemTexts(T, b, FirstPageCaption(caption), id);
      const std::string file = source->GetImageFileName(e);
      if (source->GetImageFlag(e) == 1 && !file.empty()) {
        T->SetImageFileName(b, file);
        T->SetImageFlag(b, 1);
      } else {
        // A page held in memory: a full copy of its image.
        TPxBitmap copy;
        source->CopyImageTo(e, &copy);
        const TPxStoreType st = T->StoreType;
        T->StoreType = pxtNormal;
        T->StoreImage(b, &copy);
        T->StoreType = st;
        T->SetImageFlag(b, 0);
      }
      if (TPxIOParams* sp = source->GetMIO()->GetParams(e))
        if (TPxIOParams* tp = T->GetMIO()->GetParams(b)) tp->Assign(*sp);
      if (source == CurrentGrid && key == CurrentPageKey) currentCopy = T->ItemKey(b);
    }
    if (const int copy = T->IndexOfKey(currentCopy); copy >= 0) {
      // The page view now edits the copy; the folder item stays as it is.
      BindCurrentPage(T, copy);
      rebind = true;
    }
    TargetChanged = true;
  }
  UpdateControls();
  if (rebind && CurrentGrid == T && CurrentPageIndex >= 0 && CurrentPageIndex < T->ImageCount()) {
    T->setFocus();
    T->SetSelectedIndex(CurrentPageIndex);
  }
}

void TForm1::DeleteKey2() {
  TImagoMView* T = ImagoMView2;
  if (T->ImageCount() == 0) return;
  const std::vector<int> sel = FigureMultiSelected(2);
  const bool currentGone =
      CurrentGrid == T && std::find(sel.begin(), sel.end(), CurrentPageIndex) != sel.end();
  if (!currentGone) SaveWorkingImage();  // the current page's edits reach its item first
  for (auto it = sel.rbegin(); it != sel.rend(); ++it) T->DeleteImage(*it);
  ResetPageView();
  if (T->ImageCount() > 0) {
    T->SetSelectedIndex(0);
    ImageSelect(T, 0);
  }
  UpdateControls();
}

void TForm1::SelectAllKey() {
  if (CurrentGrid) CurrentGrid->SelectAll();
}

std::string TForm1::ListedPaths(const std::vector<std::string>& paths) {
  std::string r;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i == 25) {
      r += "...";
      break;
    }
    r += paths[i] + "\n";
  }
  return r;
}

void TForm1::DeleteSourceFiles() {
  TImagoMView* S = ImagoMView1;
  if (S->ImageCount() == 0) return;
  if (FolderListing) {
    RefuseWhileListing("delete its files");
    return;
  }
  const std::vector<int> sel = FigureMultiSelected(1);
  if (sel.empty()) return;
  std::vector<std::string> inUse, paths;
  for (int e : sel) {
    const std::string path = PathFromIdentity(S->GetInfoText(e)->Caption());
    paths.push_back(path);
    for (int t = 0; t < ImagoMView2->ImageCount(); ++t)
      if (ImagoMView2->GetImageFileName(t) == path) {
        inUse.push_back(path);
        break;
      }
  }
  if (!inUse.empty()) {
    ShowErrorBox("Can not delete as the following file(s) are in use in the Target:\n" + ListedPaths(inUse));
    return;
  }
  MessageDialog1.Text = std::string(sel.size() == 1 ? "Are you sure you want to delete the following file:"
                                                    : "Are you sure you want to delete the following files:") +
                        "\n" + ListedPaths(paths);
  // The question lets messages run (a save ending meanwhile may insert its
  // file): the items are found again by their keys.
  std::vector<uint64_t> keys;
  for (int e : sel) keys.push_back(S->ItemKey(e));
  if (MessageDialog1.Execute() != TMessageDialog::ButtonResult(cmbYes)) return;
  SaveWorkingImage();  // edits of the current page reach its item before indexes move
  for (size_t k = keys.size(); k-- > 0;) {
    if (::unlink(paths[k].c_str()) == 0) {
      if (const int e = S->IndexOfKey(keys[k]); e >= 0) S->DeleteImage(e);
    } else {
      Bleep(1049, 100);
    }
  }
  ResetPageView();
  if (S->ImageCount() > 0) {
    S->SetSelectedIndex(0);
    ImageSelect(S, 0);
  }
}

namespace {

// Whether path lies inside folder (or is it).
bool Inside(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

}  // namespace

std::string TForm1::FolderRenameRefusal(const std::string& folder) {
  std::string bare = folder;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  std::string shown = ShownFolder;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  if ((FolderListing || Expanding) && Inside(shown, bare))
    return "Can not rename " + bare + " while its files are being read. Try again once they are.";
  // Pages that read their files from inside the folder would lose them.
  std::vector<std::string> inUse;
  for (TImagoMView* g : {ImagoMView2, ImagoMView3})
    for (int i = 0; i < g->ImageCount(); ++i) {
      if (g->GetImageFlag(i) != 1) continue;
      std::string file = g->GetImageFileName(i);
      if (const size_t sep = file.rfind("::"); sep != std::string::npos) file.resize(sep);
      if (Inside(file, bare) && std::find(inUse.begin(), inUse.end(), file) == inUse.end()) inUse.push_back(file);
    }
  if (inUse.empty()) return std::string();
  return "Can not rename " + bare + " as the following file(s) are in use in the Target:\n" + ListedPaths(inUse);
}

void TForm1::FolderRenamed(const std::string& from, const std::string& to) {
  auto moved = [&](std::string& path) {
    const bool slash = !path.empty() && path.back() == '/';
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    if (!Inside(bare, from)) return false;
    path = to + bare.substr(from.size()) + (slash ? "/" : "");
    return true;
  };
  for (std::string& f : FolderHistory) moved(f);
  std::string shown = ShownFolder;
  if (!moved(shown)) return;
  // The Source lists the folder under its new name.
  ForceRelist = true;
  ShellTreeView1Change(shown, false);
}

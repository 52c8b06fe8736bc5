// The document workflow's ordering: reordering Target pages by drops over
// random selections and drop points (judged against a model of the page
// order), the folder history with Back and Forward, the sorted refresh of the
// Source and the length limit of the listed paths.
#include <gtest/gtest.h>

#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/stat.h>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/ViewSeams.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMView.h"
#include "tests/app/AppTestEnv.h"

namespace {

std::string Caption(TImagoMView* g, int i) { return g->GetBottomText(i)->Caption(); }

// Appends an in-memory page (as a scan makes it: no file, no identity) of
// the given width, captioned "p<k>".
void AddScannedPage(TForm1& form, TImagoMView* g, int k) {
  const int at = g->AppendImage();
  TPxBitmap b;
  b.Allocate(20 + 4 * k, 16, px24RGB);
  b.Fill(100.0 + k);
  g->StoreImage(at, &b);
  form.SetItemTexts(g, at, "p" + std::to_string(k), "");
}

}  // namespace

// Every drop of a random selection at a random point gives a permutation of
// the pages; the selected pages end side by side in their previous order,
// the others keep their order, and the current page keeps its content
// (whether it lies in the Target or in the Source).
TEST(WorkflowOrder, ReorderIsAPermutationKeepingTheCurrentPage) {
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  TForm1 form;
  form.show();
  TImagoMView* T = form.ImagoMView2;
  TImagoMView* S = form.ImagoMView1;
  T->resize(1200, 900);
  const int n = 7;
  for (int k = 0; k < n; ++k) AddScannedPage(form, T, k);
  AddScannedPage(form, S, 99);
  std::mt19937 rng(30);
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> before;
    for (int i = 0; i < n; ++i) before.push_back(Caption(T, i));
    // The current page: a Target page, or every fourth round the Source's.
    const bool inSource = round % 4 == 3;
    if (inSource) {
      form.ImageSelect(S, 0);
    } else {
      form.ImageSelect(T, static_cast<int>(rng() % n));
    }
    const TImagoMView* currentGrid = form.CurrentGrid;
    const int currentIndex = form.CurrentPageIndex;
    const std::string currentCaption = Caption(form.CurrentGrid, form.CurrentPageIndex);
    const int currentWidth = form.PageImageWidth();
    // A random non-empty selection, made by Ctrl+clicks.
    std::vector<int> sel;
    for (int i = 0; i < n; ++i)
      if (rng() % 3 == 0) sel.push_back(i);
    if (sel.empty()) sel.push_back(static_cast<int>(rng() % n));
    T->DeselectAll();
    T->SetSelectedIndex(sel[0]);
    for (size_t j = 1; j < sel.size(); ++j) T->SelectAt(T->ImageX(sel[j]) + 5, T->ImageY(sel[j]) + 5, ssCtrl);
    ASSERT_EQ(form.FigureMultiSelected(2), sel);
    const int d = static_cast<int>(rng() % (n + 1));
    form.TargetChanged = false;
    form.ImagoMView2DragDrop(T, d);

    std::vector<std::string> after;
    for (int i = 0; i < T->ImageCount(); ++i) after.push_back(Caption(T, i));
    ASSERT_EQ(after.size(), before.size());
    std::vector<std::string> a = after, b = before;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ASSERT_EQ(a, b) << "a page was lost or doubled";
    // The model: the selected pages as one block in their old order, the
    // others around it in their old order.
    std::vector<std::string> block, rest;
    for (int i = 0; i < n; ++i)
      (std::find(sel.begin(), sel.end(), i) != sel.end() ? block : rest).push_back(before[static_cast<size_t>(i)]);
    const auto at = std::find(after.begin(), after.end(), block[0]);
    ASSERT_LE(at - after.begin() + static_cast<long>(block.size()), static_cast<long>(after.size()));
    EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(block.size())), block);
    std::vector<std::string> others;
    for (const std::string& c : after)
      if (std::find(block.begin(), block.end(), c) == block.end()) others.push_back(c);
    EXPECT_EQ(others, rest);
    // The current page follows its content.
    ASSERT_EQ(form.CurrentGrid, currentGrid);
    if (inSource) {
      EXPECT_EQ(form.CurrentPageIndex, currentIndex);
    }
    ASSERT_GE(form.CurrentPageIndex, 0);
    EXPECT_EQ(Caption(form.CurrentGrid, form.CurrentPageIndex), currentCaption);
    EXPECT_EQ(form.PageImageWidth(), currentWidth);
    EXPECT_TRUE(form.TargetChanged);
  }
  for (const std::string& t : boxes.Texts)
    EXPECT_EQ(t, "Problem Loading GhostScript. Please re-install Quillet.");  // no other error
}

// Three folders visited in turn, then Back and Forward walk the history
// without adding to it; past either end they beep and stay. A file written
// into the shown folder is inserted at its sorted place; one written again
// is refreshed in place.
TEST(WorkflowOrder, BackForwardHistoryAndSortedRefresh) {
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  std::vector<std::string> dirs;
  for (const char* n : {"a", "b", "c"}) {
    dirs.push_back(env.Root + n);
    ::mkdir(dirs.back().c_str(), 0700);
  }
  auto page = [](const std::string& path, int w) {
    const std::string cmd = "convert -size " + std::to_string(w) + "x10 xc:gray " + path + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };
  for (const char* n : {"b.tif", "d.tif"}) page(dirs[2] + "/" + n, 12);
  std::vector<int> beeps;
  SetBeepSink([&](int hz, int) { beeps.push_back(hz); });
  TForm1 form;
  form.show();
  form.FormActivate();
  auto visit = [&](const std::string& d) {
    form.SelectFolder(d);
    return PumpUntil([&] { return form.ShownFolder == d + "/" && !form.FolderListing && !form.FirstPagePending(); });
  };
  for (const std::string& d : dirs) ASSERT_TRUE(visit(d)) << d;
  ASSERT_EQ(form.FolderHistory, dirs);
  EXPECT_EQ(form.HistoryIndex, 2);
  EXPECT_FALSE(form.ForwardButton->isEnabled());
  EXPECT_TRUE(form.BackButton->isEnabled());

  struct {
    bool forward;
    int index;  // the history position (and shown folder) after the step
    bool beep;
  } steps[] = {{true, 2, true}, {false, 1, false}, {false, 0, false}, {false, 0, true},
               {true, 1, false}, {true, 2, false}, {true, 2, true}};
  for (const auto& s : steps) {
    beeps.clear();
    form.BackButtonClick(s.forward);
    const std::string want = dirs[static_cast<size_t>(s.index)] + "/";
    ASSERT_TRUE(PumpUntil([&] { return form.ShownFolder == want && !form.FolderListing && !form.FirstPagePending(); }))
        << (s.forward ? "forward to " : "back to ") << want << ", shown " << form.ShownFolder;
    EXPECT_EQ(form.HistoryIndex, s.index);
    EXPECT_EQ(!beeps.empty(), s.beep) << want;
    EXPECT_EQ(form.FolderHistory, dirs) << "walking the history adds nothing";
    EXPECT_EQ(form.BackButton->isEnabled(), s.index >= 1) << want;
  }

  // Sorted refresh into c (shown): "c.tif" between b and d, "a.tif" first,
  // "e.tif" last; "b.tif" rewritten stays one item.
  TImagoMView* S = form.ImagoMView1;
  ASSERT_EQ(S->ImageCount(), 2);
  for (const char* n : {"c.tif", "a.tif", "e.tif"}) {
    page(dirs[2] + "/" + n, 14);
    form.RefreshDirectory(false, dirs[2] + "/" + n);
  }
  page(dirs[2] + "/b.tif", 30);
  form.RefreshDirectory(true, dirs[2] + "/b.tif");
  ASSERT_EQ(S->ImageCount(), 5);
  const char* order[] = {"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(PathFromIdentity(S->GetInfoText(i)->Caption()), dirs[2] + "/" + order[i]) << i;
    EXPECT_EQ(Caption(S, i), order[i]) << i;
  }
  // Case matters: "B.tif" is another file, sorted before the lower-case names.
  page(dirs[2] + "/B.tif", 14);
  form.RefreshDirectory(false, dirs[2] + "/B.tif");
  ASSERT_EQ(S->ImageCount(), 6);
  EXPECT_EQ(Caption(S, 0), "B.tif");
  SetBeepSink(nullptr);
  for (const std::string& t : boxes.Texts)
    EXPECT_EQ(t, "Problem Loading GhostScript. Please re-install Quillet.");  // no other error
}

TEST(WorkflowOrder, ListedPathsStopAfterTwentyFive) {
  struct {
    int count;
    int lines;  // listed paths
    bool more;  // "..." after them
  } cases[] = {{0, 0, false}, {1, 1, false}, {25, 25, false}, {26, 25, true}, {30, 25, true}};
  for (const auto& c : cases) {
    std::vector<std::string> paths;
    for (int i = 0; i < c.count; ++i) paths.push_back("/d/f" + std::to_string(i) + ".tif");
    const std::string text = TForm1::ListedPaths(paths);
    std::string want;
    for (int i = 0; i < c.lines; ++i) want += paths[static_cast<size_t>(i)] + "\n";
    if (c.more) want += "...";
    EXPECT_EQ(text, want) << c.count;
  }
}

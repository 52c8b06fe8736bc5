// Items named by key while work changes the list: the page-select hook of a
// painted item reaches that item though items were inserted before it in
// the meantime; keys follow inserts, moves and deletes; a keeper is handed
// an item's image before the grid lets go of it.
#include "MViewTestUtil.h"

using namespace mvt;

namespace {

struct Keys : MViewTest {};

TEST_F(Keys, ThePageSelectHookReachesThePaintedItemAfterInsertsBeforeIt) {
  AddMemoryItems(3);  // widths 40, 41, 42
  Grid->ForceFocus = 1;
  std::vector<int> widths;
  TImagoMView::PageSelectHook = [&](TImagoMView* g, int i) { widths.push_back(g->StoredImageWidth(i)); };
  Grid->SetSelectedIndex(1);
  PaintGrid();  // the hook of the selected item is posted
  Grid->InsertImageNoSelect(0);
  Grid->InsertImageNoSelect(0);
  Pump(50);
  EXPECT_EQ(widths, std::vector<int>{41});
  // A painted item deleted meanwhile is not selected any more: no call.
  widths.clear();
  PaintGrid();
  Grid->DeleteImage(Grid->SelectedIndex());
  Pump(50);
  for (int w : widths) EXPECT_NE(w, 41);
}

TEST_F(Keys, KeysFollowTheirItemsAndKeepersGetImagesBeforeTheyGo) {
  AddMemoryItems(4);  // widths 40..43
  std::vector<uint64_t> k;
  for (int i = 0; i < 4; ++i) k.push_back(Grid->ItemKey(i));
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(k[size_t(i)], 0u);
    for (int j = 0; j < i; ++j) EXPECT_NE(k[size_t(i)], k[size_t(j)]);
  }
  EXPECT_EQ(Grid->ItemKey(4), 0u);
  Grid->InsertImageNoSelect(1);
  EXPECT_EQ(Grid->IndexOfKey(k[1]), 2);
  EXPECT_NE(Grid->ItemKey(1), 0u);
  Grid->MoveImage(4, 0);  // width 43 first
  EXPECT_EQ(Grid->IndexOfKey(k[3]), 0);
  EXPECT_EQ(Grid->IndexOfKey(k[0]), 1);

  // A keeper of items 1 and 2 (widths 41, 42): 41 replaced, 42 deleted, 40
  // deleted (not kept).
  std::vector<std::pair<uint64_t, int>> kept;
  const int keeper = Grid->AddImageKeeper(
      {[&](uint64_t key) { return key == k[1] || key == k[2]; },
       [&](uint64_t key, std::unique_ptr<TPxBitmap> image, bool whole) {
         EXPECT_TRUE(whole);
         kept.push_back({key, image->Width()});
       }});
  TPxBitmap other(99, 30, px24RGB);
  Grid->StoreImage(Grid->IndexOfKey(k[1]), &other);
  Grid->DeleteImage(Grid->IndexOfKey(k[2]));
  Grid->DeleteImage(Grid->IndexOfKey(k[0]));
  EXPECT_EQ(Grid->IndexOfKey(k[2]), -1);
  EXPECT_EQ(kept, (std::vector<std::pair<uint64_t, int>>{{k[1], 41}, {k[2], 42}}));
  Grid->RemoveImageKeeper(keeper);
  Grid->Clear();
  EXPECT_EQ(kept.size(), 2u);
  EXPECT_EQ(Grid->IndexOfKey(k[1]), -1);
  // Keys are never given again.
  Grid->InsertImageNoSelect(0);
  for (uint64_t old : k) EXPECT_NE(Grid->ItemKey(0), old);
}

}  // namespace

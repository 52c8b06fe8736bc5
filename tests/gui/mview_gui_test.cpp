// The thumbnail grid painted to a back buffer and driven by input (its
// background-loading tests are in tests/mview): layout and hit tests, list
// changes and the selection, item images, texts, the wrong-image picture,
// the page-select hook, record keeping, keys, mouse, wheel, drag refusals
// and playback.
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <dirent.h>

#include <cstring>

#include "tests/mview/MViewTestUtil.h"
#include "imaging/views/ImagoMIO.h"
#include "tests/common/TestUtil.h"

using namespace mvt;

namespace {

// Input in the shape QTest would send it (the control captures the mouse
// from press to release).
namespace QTest {
// Sends one mouse event straight to the widget. sendEvent returns only after the widget has
// handled it, so a test can check the result on the next line. A release reports no button as
// still held, while a press reports the pressed one, as Qt does for a single-button click.
void Send(QWidget* w, QEvent::Type type, Qt::MouseButton b, Qt::KeyboardModifiers mods, QPoint p) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
  QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), b, held, mods);
  QCoreApplication::sendEvent(w, &e);
}
void mousePress(QWidget* w, Qt::MouseButton b, Qt::KeyboardModifiers mods, QPoint p) {
  Send(w, QEvent::MouseButtonPress, b, mods, p);
}
void mouseRelease(QWidget* w, Qt::MouseButton b, Qt::KeyboardModifiers mods, QPoint p) {
  Send(w, QEvent::MouseButtonRelease, b, mods, p);
}
void mouseClick(QWidget* w, Qt::MouseButton b, Qt::KeyboardModifiers mods, QPoint p) {
  mousePress(w, b, mods, p);
  mouseRelease(w, b, mods, p);
}
// The move carries no button of its own but always reports the left button as held, so the grid
// sees it as part of a left-button drag, not as hovering.
void mouseMove(QWidget* w, QPoint p) {
  QMouseEvent e(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton,
                Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}
// Key events go directly to the widget, whether or not it has the keyboard focus.
void keyClick(QWidget* w, Qt::Key k) {
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &release);
}
}  // namespace QTest

using GridLayout = MViewTest;

// Cells repeat at thumb size plus one border, after a leading border: with a height of 150 and a
// border of 8, item 2 starts at 8 + 2 * 158 = 324. The extent of a single column counts the border
// on both sides, 4 + 150 + 4 = 158.
TEST_F(GridLayout, CellPositionsAndExtentPerGridWidth) {
  Grid->SetThumbWidth(150);
  Grid->SetThumbHeight(150);
  Grid->SetVertBorder(8);
  Grid->SetHorizBorder(4);
  Grid->SetGridWidth(1);
  AddMemoryItems(4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Grid->ImageX(i), 4);
    EXPECT_EQ(Grid->ImageY(i), 8 + i * 158);
  }
  EXPECT_EQ(Grid->ExtentWidth(), 158);
  struct Case {
    int gridWidth, clientWidth, item, row, col;
  };
  // A grid width of 0 keeps everything in one row, -1 derives the columns from the client width,
  // and a positive value is the column count itself. At a client width of 400, (400 - 4) / 154
  // gives 2 columns, so item 3 sits in row 1, column 1.
  const Case cases[] = {
      {0, 640, 3, 0, 3},   // one row
      {-1, 100, 3, 0, 3},  // narrower than a cell: one row as well
      {-1, 640, 3, 0, 3},  // (640 - 4) / 154 = 4 columns
      {-1, 400, 3, 1, 1},  // 2 columns
      {3, 640, 3, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gridWidth * 1000 + c.clientWidth);
    Grid->resize(c.clientWidth, 480);
    Grid->SetGridWidth(c.gridWidth);
    EXPECT_EQ(Grid->ImageRow(c.item), c.row);
    EXPECT_EQ(Grid->ImageCol(c.item), c.col);
  }
}

// ImageAt answers -1 wherever no item lies under the point, while InsertionIndexAt must still give
// a usable index from 0 to the count. With 7 items in 3 columns the last row holds only item 6, so
// a point in its second cell hits nothing and inserts at 7.
TEST_F(GridLayout, HitTestsAndInsertionPoints) {
  Grid->SetThumbWidth(100);
  Grid->SetThumbHeight(100);
  Grid->SetGridWidth(3);
  Grid->resize(320, 210);
  AddMemoryItems(7);
  struct Case {
    int x, y, at, insert;
  };
  const Case cases[] = {
      {10, 10, 0, 0},     {110, 10, 1, 1},   {2, 2, -1, 0},     // the border gap
      {215, 110, 5, 5},   {318, 10, -1, 3},  {10, 215, 6, 6},   // right of the last column: after the row
      {-5, 10, -1, 0},    {10, -7, -1, 0},   {-300, -300, -1, 0},  // captured moves left of or above
      {120, 215, -1, 7},  // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(Grid->ImageAt(c.x, c.y), c.at);
    EXPECT_EQ(Grid->InsertionIndexAt(c.x, c.y), c.insert);
  }
  // Client y 10 now means content y 114, which lies in the second row, hence item 3. Row 0 ends
  // exactly at the new top edge and counts as not visible (0), while row 1 fits in the 210 pixels
  // of height and gives 2.
  Grid->SetViewY(104);  // scrolled by one row
  EXPECT_EQ(Grid->ViewY(), 104);
  EXPECT_EQ(Grid->ImageAt(10, 10), 3);
  EXPECT_EQ(Grid->IsImageVisible(0), 0);
  EXPECT_EQ(Grid->IsImageVisible(3), 2);
}

using GridList = MViewTest;

// Deleting the selected last item moves the selection to the new last one, 4 to 3. Deleting an
// item before the selection lowers the index by one, 3 to 2, so the same item stays selected.
TEST_F(GridList, DeletingKeepsOrMovesTheSelection) {
  AddMemoryItems(5);
  Grid->SetSelectedIndex(4);
  Grid->DeleteImage(4);
  EXPECT_EQ(Grid->SelectedIndex(), 3);
  Grid->DeleteImage(0);
  EXPECT_EQ(Grid->SelectedIndex(), 2);
  EXPECT_EQ(Grid->ImageCount(), 3);
  Grid->DeleteImage(7);  // out of range: nothing
  EXPECT_EQ(Grid->ImageCount(), 3);
}

TEST_F(GridList, MovesRemapTheSelection) {
  Grid->SetEnableMultiSelect(true);
  AddMemoryItems(4);
  Grid->SetSelectedIndex(0);
  Grid->SelectAt(Grid->ImageX(2) + 5, Grid->ImageY(2) + 5, ssCtrl);
  ASSERT_EQ(Grid->MultiSelectedCount(), 2);
  // The selection list keeps its order and only its indices change. It held 0 and 2; item 2 goes
  // to the front and pushes item 0 to 1, so the list now reads 1, 0.
  Grid->MoveImage(2, 0);
  EXPECT_EQ(Grid->GetMultiSelected(0), 1);
  EXPECT_EQ(Grid->GetMultiSelected(1), 0);
  EXPECT_EQ(Grid->SelectedIndex(), 1);
  // A move to the count lands at count - 1, and so does its selection.
  Grid->SetSelectedIndex(1);
  Grid->MoveImage(1, 4);
  EXPECT_EQ(Grid->SelectedIndex(), 3);
  EXPECT_EQ(Grid->GetMultiSelected(0), 3);
}

TEST_F(GridList, SingleSelectionFollowsTheMovedItem) {
  AddMemoryItems(4);
  Grid->SetSelectedIndex(1);
  Grid->MoveImage(1, 3);
  EXPECT_EQ(Grid->SelectedIndex(), 3);
  Grid->MoveImage(0, 2);  // another item moves: the selected one shifts
  // A move from 0 to 2 changes only the indices 0 to 2, so the selected item at 3 keeps its place.
  EXPECT_EQ(Grid->SelectedIndex(), 3);
  Grid->MoveImage(3, 0);
  EXPECT_EQ(Grid->SelectedIndex(), 0);
}

// Each item has one record, and the widths 100, 101 and 102 mark which record is which. The test
// follows 101: the insert at 1 pushes it to index 2, the delete of 0 brings it back to 1, and the
// move to the count leaves it last, at 2. An index outside the list must give null.
TEST_F(GridList, RecordsFollowInsertsDeletesAndMoves) {
  AddMemoryItems(3);
  TImagoMIO* mio = Grid->GetMIO();
  ASSERT_EQ(mio->ParamsCount(), 3);
  for (int i = 0; i < 3; ++i) mio->GetParams(i)->Width = 100 + i;
  Grid->InsertImageNoSelect(1);
  ASSERT_EQ(mio->ParamsCount(), 4);
  EXPECT_EQ(mio->GetParams(2)->Width, 101);
  Grid->DeleteImage(0);
  EXPECT_EQ(mio->GetParams(1)->Width, 101);
  Grid->MoveImage(1, 3);  // to the count: appended
  ASSERT_EQ(mio->ParamsCount(), 3);
  EXPECT_EQ(mio->GetParams(2)->Width, 101);
  EXPECT_EQ(mio->GetParams(-1), nullptr);
  EXPECT_EQ(mio->GetParams(3), nullptr);
  Grid->Clear();
  EXPECT_EQ(mio->ParamsCount(), 0);
}

TEST_F(GridList, ClearingThreeTimesLeavesNoStoreFiles) {
  // Counts the entries in the temp folder whose names begin with either prefix; rfind with
  // position 0 matches only at the start. A folder that can't be opened counts as 0.
  auto count = [] {
    int n = 0;
    DIR* d = opendir(PxTempFolder().c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
      const std::string s = e->d_name;
      n += s.rfind("ILIST", 0) == 0 || s.rfind("ICACHE", 0) == 0;
    }
    closedir(d);
    return n;
  };
  // The test compares against this starting count because the folder may already hold such files,
  // for instance those of other grids still alive.
  const int before = count();
  {
    // The inner scope destroys the grid before the last count. While it lives it may own two files
    // however often it was cleared, and its destruction must remove both.
    TImagoMView g;
    for (int k = 0; k < 3; ++k) {
      g.AppendImage();
      TPxBitmap b(10, 10, px24RGB);
      g.StoreImage(0, &b);
      g.Clear();
    }
    EXPECT_EQ(count(), before + 2);
  }
  EXPECT_EQ(count(), before);
}

using GridImages = MViewTest;

// In thumb mode the stored picture is fitted into the 150 x 150 cell with its proportions kept,
// while the source size is remembered separately. 300 x 200 shrinks to 150 x 100, and 100 x 50
// grows to 150 x 75 only when EnlargeToFit is on.
TEST_F(GridImages, StoredSizesInThumbMode) {
  Grid->StoreType = pxtThumb;
  Grid->SetThumbWidth(150);
  Grid->SetThumbHeight(150);
  struct Case {
    int w, h;
    TPxBitmapPixelFormat f;
    bool enlarge;
    int sw, sh;
    TPxBitmapPixelFormat stored;
  };
  const Case cases[] = {{300, 200, px24RGB, true, 150, 100, px24RGB},
                        {100, 50, px24RGB, true, 150, 75, px24RGB},
                        {100, 50, px24RGB, false, 100, 50, px24RGB},
                        {600, 300, px1g, true, 150, 75, px24RGB},
                        {150, 75, px1g, true, 150, 75, px1g},
                        {300, 300, px8g, true, 150, 150, px8g}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w * 1000 + c.h);
    Grid->EnlargeToFit = c.enlarge;
    Grid->AppendImage();
    const int i = Grid->ImageCount() - 1;
    TPxBitmap b(c.w, c.h, c.f);
    Grid->StoreImage(i, &b);
    EXPECT_EQ(Grid->StoredImageWidth(i), c.sw);
    EXPECT_EQ(Grid->StoredImageHeight(i), c.sh);
    EXPECT_EQ(Grid->ImageSourceWidth(i), c.w);
    EXPECT_EQ(Grid->ImageSourceHeight(i), c.h);
    EXPECT_EQ(Grid->ImageList()->PixelFormat(Grid->ImageList()->CheckOut(nullptr) ? nullptr : nullptr), pxNone);
    TPxBitmap back;
    Grid->CopyImageTo(i, &back);
    EXPECT_EQ(back.PixelFormat(), c.stored);
  }
}

TEST_F(GridImages, SharedBitmapsAndRefresh) {
  AddMemoryItems(2);
  TPxBitmap* a = Grid->GetBitmap(0);
  TPxBitmap* b = Grid->GetBitmap(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // Both calls of GetBitmap handed out the same bitmap, and each one needs its own release.
  Grid->ReleaseBitmap(0);
  Grid->ReleaseBitmap(0);
  // An image that lives only in memory survives a refresh.
  Grid->RefreshImage(1);
  EXPECT_TRUE(Grid->HasStoredImage(1));
}

// The files differ in width, 10 for the first and 11 for the second, so the width shows which
// picture the grid really hands out.
TEST_F(GridImages, RefreshOfTheSelectedFileItemForgetsTheSelectedBitmap) {
  TLatchFormat fmt;
  auto files = MakeLatchFiles("refresh", 2);
  for (int i = 0; i < 2; ++i) {
    Grid->InsertImageNoSelect(i);
    Grid->SetImageFileName(i, files[static_cast<size_t>(i)]);
  }
  Grid->SetSelectedIndex(0);
  TPxBitmap* sel = Grid->GetImageBitmap();
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->Width(), 10);
  Grid->RefreshImage(0);  // frees the entry; the selected bitmap must go too
  EXPECT_FALSE(Grid->HasStoredImage(0));
  Grid->SetSelectedIndex(1);  // would give back a freed bitmap
  TPxBitmap* sel2 = Grid->GetImageBitmap();
  ASSERT_NE(sel2, nullptr);
  EXPECT_EQ(sel2->Width(), 11);
}

// One column of 40-pixel cells in a 100-pixel view shows only the first few of the 12 items, and a
// KeepRange of 0 lets the grid give up images once they are out of view. Scrolling to the end
// therefore puts items 0 and 1 in the same position, and only the checkout of item 0 tells them
// apart.
TEST_F(GridImages, KeepRangePruningSparesTheCheckedOutSelectedImage) {
  TLatchFormat fmt;
  auto files = MakeLatchFiles("prune", 12);
  Grid->SetThumbWidth(40);
  Grid->SetThumbHeight(40);
  Grid->SetGridWidth(1);
  Grid->resize(60, 100);
  Grid->KeepRange = 0;
  for (int i = 0; i < 12; ++i) {
    Grid->InsertImageNoSelect(i);
    Grid->SetImageFileName(i, files[static_cast<size_t>(i)]);
  }
  Grid->SetSelectedIndex(0);
  PaintGrid();
  TPxBitmap* sel = Grid->GetImageBitmap();
  ASSERT_NE(sel, nullptr);
  ASSERT_TRUE(Grid->HasStoredImage(1));
  Grid->SetViewY(Grid->MaxViewY());
  PaintGrid();
  EXPECT_FALSE(Grid->HasStoredImage(1));  // far away and reloadable: given up
  EXPECT_TRUE(Grid->HasStoredImage(0));   // checked out as the selected bitmap: kept
  EXPECT_EQ(sel->Width(), 10);
  Grid->SetSelectedIndex(11);  // gives the selected bitmap back
  EXPECT_EQ(Grid->GetImageBitmap()->Width(), 21);
}

// Side 1 cuts letters from the front and side 0 from the end, with three dots in place of what was
// cut. A limit one pixel below the full width is enough to force shortening.
TEST_F(GridImages, CaptionsAreShortenedFromTheChosenSide) {
  TCanvas* c = Grid->Canvas();
  const std::string text = "ABCDEFGH";
  const int full = c->TextWidth(text);
  const std::string end = TImagoMView::ShortenText(c, text, full - 1, 1);
  const std::string start = TImagoMView::ShortenText(c, text, full - 1, 0);
  EXPECT_EQ(end.substr(0, 3), "...");
  EXPECT_EQ(start.substr(start.size() - 3), "...");
  EXPECT_LE(c->TextWidth(end), full - 1);
  // Attempt k keeps the letters from position k + 1 (side 1) or the first
  // length - k - 1 letters (side 0).
  const std::string longer = "ABCDEFGHIJKLMNOP";
  // Attempt 6 keeps the letters from position 7, which is H. Passing the exact width of the
  // expected result also shows that a text as wide as the limit counts as fitting.
  EXPECT_EQ(TImagoMView::ShortenText(c, longer, c->TextWidth("...HIJKLMNOP"), 1), "...HIJKLMNOP");
  EXPECT_EQ(TImagoMView::ShortenText(c, longer, c->TextWidth("ABCDEFGH..."), 0), "ABCDEFGH...");
  // Three cases come back unchanged: a single letter, even when it is too wide, a text that fits
  // exactly, and a side other than 0 or 1.
  EXPECT_EQ(TImagoMView::ShortenText(c, "W", 1, 1), "W");
  EXPECT_EQ(TImagoMView::ShortenText(c, text, full, 1), text);
  EXPECT_EQ(TImagoMView::ShortenText(c, text, 1, 2), text);
}

TEST_F(GridImages, BrokenFileShowsTheQuestionMarkOrIsRemoved) {
  Grid->SetThumbWidth(60);
  Grid->SetThumbHeight(50);
  for (int i = 0; i < 3; ++i) {
    Grid->InsertImageNoSelect(i);
    Grid->SetImageFileName(i, TempDir() + "missing" + std::to_string(i) + ".png");
  }
  PaintGrid();
  EXPECT_EQ(Grid->StoredImageWidth(0), 60);
  EXPECT_EQ(Grid->StoredImageHeight(0), 50);
  TPxBitmap pic;
  Grid->CopyImageTo(0, &pic);
  // Counts the clearly blue pixels of the question mark instead of comparing the whole picture, so
  // the test doesn't depend on its exact shape.
  int blue = 0;
  for (int y = 0; y < pic.Height(); ++y)
    for (int x = 0; x < pic.Width(); ++x) {
      const TRGBColor p = pic.GetPixelColor(x, y);
      blue += p.b > 200 && p.r < 50 && p.g < 50;
    }
  EXPECT_GT(blue, 20);
  Grid->RemoveCorrupted = true;
  // The refresh drops the stored question mark so that item 1 is loaded again and fails again,
  // this time with removal switched on. Items 0 and 2 keep their stored pictures, so of the 4
  // items only 1 and the new 3 go, which leaves 2.
  Grid->RefreshImage(1);
  Grid->InsertImageNoSelect(3);
  Grid->SetImageFileName(3, TempDir() + "missing-too.png");
  PaintGrid();
  EXPECT_EQ(Grid->ImageCount(), 2);
  Grid->SetDisplayMode(mdSingle);
  Grid->InsertImageNoSelect(0);
  Grid->SetImageFileName(0, TempDir() + "missing-single.png");
  PaintGrid();
  EXPECT_EQ(Grid->ImageCount(), 2);
}

TEST_F(GridImages, WrongImageHandlerMayDrawItsOwnPicture) {
  // Setting handled tells the grid to keep what the handler drew in place of its own question
  // mark.
  Grid->OnWrongImage = [](TImagoMView*, TPxBitmap* b, int, bool& handled) {
    b->Fill(0x00FF00);
    handled = true;
  };
  Grid->AppendImage();
  Grid->SetImageFileName(0, TempDir() + "nothing.png");
  PaintGrid();
  TPxBitmap pic;
  Grid->CopyImageTo(0, &pic);
  ASSERT_GT(pic.Width(), 0);
  EXPECT_EQ(pic.GetPixelColor(1, 1).g, 255);
}

TEST_F(GridImages, PageSelectHookRunsAfterEachPaintOutsideTheLock) {
  Grid->SetEnableMultiSelect(true);
  AddMemoryItems(4);
  Grid->ForceFocus = 1;
  std::vector<int> calls;
  bool lockFree = true;
  TImagoMView::PageSelectHook = [&](TImagoMView* g, int index) {
    EXPECT_EQ(g, Grid.get());
    calls.push_back(index);
    // The lock is tried from a second thread because a lock that its owner may enter again would
    // let this thread in even while it is held. The join makes the result ready before the hook
    // returns.
    std::thread t([&] {
      if (ImagingLock->TryEnter())
        ImagingLock->Leave();
      else
        lockFree = false;
    });
    t.join();
  };
  Grid->SetSelectedIndex(2);
  Pump();
  // Drops the calls caused by the selection change itself, so that what follows counts only those
  // of the next paint.
  calls.clear();
  PaintGrid();
  EXPECT_TRUE(calls.empty());  // not inside the paint
  Pump();
  EXPECT_EQ(calls, std::vector<int>({2}));
  PaintGrid();
  Pump();
  EXPECT_EQ(calls, std::vector<int>({2, 2}));
  EXPECT_TRUE(lockFree);
  // Item 0 is added after item 2, so the selection order is 2, 0, while the hook is expected to
  // report 0 first.
  Grid->SelectAt(Grid->ImageX(0) + 3, Grid->ImageY(0) + 3, ssCtrl);
  Pump();
  calls.clear();
  PaintGrid();
  Pump();
  EXPECT_EQ(calls, std::vector<int>({0, 2}));  // drawing order
  Grid->ForceFocus = 0;
  calls.clear();
  PaintGrid();
  Pump();
  EXPECT_TRUE(calls.empty());
}

// Canvas pixels hold red in the lowest byte, so 0x0000FF is red and the background 0x00FFFF is
// yellow. Image and frame are both red, which is why the frame is sampled 1 and 3 pixels to the
// left of the image, where an unselected cell shows background.
TEST_F(GridImages, PaintedCellShowsTheImageAndTheSelectionFrame) {
  Grid->SetThumbWidth(50);
  Grid->SetThumbHeight(50);
  Grid->SetBackground(0x00FFFF);
  Grid->SetStyle(pxmsFlat);
  Grid->ForceFocus = 1;
  AddMemoryItems(2, 50, 50);  // pure red images
  Grid->SetSelectedIndex(1);
  PaintGrid();
  TCanvas* c = Buffer.Canvas();
  const int x0 = Grid->ImageX(0), y0 = Grid->ImageY(0);
  EXPECT_EQ(c->GetPixel(x0 + 25, y0 + 25) & 0xFFFFFF, 0x0000FF);
  const int x1 = Grid->ImageX(1), y1 = Grid->ImageY(1);
  EXPECT_EQ(c->GetPixel(x1 - 1, y1 + 10) & 0xFFFFFF, 255);  // red frame, width 3
  EXPECT_EQ(c->GetPixel(x1 - 3, y1 + 10) & 0xFFFFFF, 255);
  EXPECT_EQ(c->GetPixel(x0 - 1, y0 + 10) & 0xFFFFFF, 0x00FFFF);  // not selected: background
  EXPECT_TRUE(Grid->HasCachedImage(0));
}

// Cell renderings kept across updates, and shadows blurred once per cell
// size, draw the pixels a cell drawn from scratch draws: the cold paint, a
// warm one (from the kept renderings), one after Update, and one after the
// shadow was switched off and on again all match; the cold one matches a
// cell made the plain way (cell filter, AddSoftShadow, back to the cell
// size) drawn over an empty cell.
TEST_F(GridImages, KeptRenderingsAndShadowsDrawTheSamePixels) {
  auto setUp = [](TImagoMView& g) {
    g.SetThumbWidth(60);
    g.SetThumbHeight(60);
    g.SetStyle(pxmsFlat);
    g.CellFilter = 9;
    g.SoftShadow.Enabled = true;
  };
  // Fills every byte from its position and the seed, so a shifted, wrongly scaled or swapped
  // picture changes the pixels.
  auto texture = [](TPxBitmap& b, int w, int h, int seed) {
    b.Allocate(w, h, px24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 3; ++x) b.ScanLine(y)[x] = uint8_t(x * 5 + y * 11 + seed * 29 + (x * y) % 13);
  };
  // Two pictures of one cell size (the second reuses the blur), one of another.
  const int sizes[][2] = {{80, 50}, {80, 50}, {40, 70}};
  setUp(*Grid);
  for (int i = 0; i < 3; ++i) {
    Grid->InsertImageNoSelect(i);
    TPxBitmap b;
    texture(b, sizes[i][0], sizes[i][1], i);
    Grid->StoreImage(i, &b);
  }
  Grid->Update();
  // Paints and then copies width * 3 bytes of each row, leaving out any padding at the row ends,
  // whose content means nothing. The rows are thus packed tightly in the result.
  auto pixels = [this] {
    PaintGrid();
    std::vector<uint8_t> v;
    for (int y = 0; y < Buffer.Height(); ++y) v.insert(v.end(), Buffer.ScanLine(y), Buffer.ScanLine(y) + Buffer.Width() * 3);
    return v;
  };
  const std::vector<uint8_t> cold = pixels();
  ASSERT_TRUE(Grid->HasCachedImage(2));
  EXPECT_EQ(pixels(), cold);
  Grid->Update();
  EXPECT_TRUE(Grid->HasCachedImage(2));  // kept: nothing it was made of changed
  EXPECT_EQ(pixels(), cold);
  Grid->SoftShadow.Enabled = false;
  Grid->Update();
  const std::vector<uint8_t> flat = pixels();
  // Proves that the shadow shows in the pixels at all; without this, the comparisons with the cold
  // paint could pass with no shadow drawn.
  EXPECT_NE(flat, cold);
  Grid->SoftShadow.Enabled = true;
  Grid->Update();
  EXPECT_EQ(pixels(), cold);

  // Item 2's cell the plain way, over a grid whose item 2 has no image.
  TImagoMView plain;
  plain.SetBorderStyle(bsNone);
  plain.SetScrollBars(ssNone);
  plain.resize(640, 480);
  plain.ThreadPoolSize = 0;
  setUp(plain);
  for (int i = 0; i < 3; ++i) {
    plain.InsertImageNoSelect(i);
    if (i == 2) continue;
    TPxBitmap b;
    texture(b, sizes[i][0], sizes[i][1], i);
    plain.StoreImage(i, &b);
  }
  plain.Update();
  TBitmap expected;
  expected.SetPixelFormat(pf24bit);
  plain.PaintBackBuffer(&expected);
  TPxBitmap src, cell;
  texture(src, 40, 70, 2);
  // The height is the limit: 40 * 60 / 70 = 34.3, cut to 34.
  const int iw = 34, ih = 60;  // 40 x 70 fitted into 60 x 60
  cell.Allocate(iw, ih, px24RGB);
  ResampleBitmap(&src, &cell, static_cast<TResampleFilter>(9));
  // The offsets, color and blur given here must equal the SoftShadow settings the grid uses when
  // only Enabled is changed, or the two cells can't match.
  AddSoftShadow(&cell, 3, 3, TRGBColor{}, true, 3.0);
  TPxBitmap back;
  back.Allocate(iw, ih, px24RGB);
  ResampleBitmap(&cell, &back, rfTriangle);
  // Centers the picture in its 60 x 60 cell, which gives 13 pixels on the left and none at the
  // top.
  const int ix = Grid->ImageX(2) + (60 - iw) / 2, iy = Grid->ImageY(2) + (60 - ih) / 2;
  back.StretchRectToTBitmap(&expected, nullptr, ix, iy, iw, ih, 0, 0, iw, ih, true, 255, 0, 0);
  // The row comparison below uses one width for both images, so it must stop here if they differ.
  ASSERT_EQ(expected.Width(), Buffer.Width());
  // Counts differing rows, not bytes. The offset into the cold copy works because its rows are
  // packed without padding.
  size_t differing = 0;
  for (int y = 0; y < Buffer.Height(); ++y)
    differing += std::memcmp(expected.ScanLine(y), &cold[size_t(y) * size_t(Buffer.Width()) * 3],
                             size_t(Buffer.Width()) * 3) != 0;
  EXPECT_EQ(differing, 0u);
}

using GridInput = MViewTest;

// A shown 3 x 3 grid with multi-selection, small enough that all nine items fit in the view. The
// items are added after the grid is shown, and Pump lets the pending events run before a test
// sends input.
struct InputGrid : MViewTest {
  void SetUp() override {
    MViewTest::SetUp();
    Grid->SetThumbWidth(50);
    Grid->SetThumbHeight(50);
    Grid->SetGridWidth(3);
    Grid->SetEnableMultiSelect(true);
    Grid->resize(200, 180);
    Grid->show();
    AddMemoryItems(9);
    Pump();
  }
  // A point 10 pixels inside item i, in client coordinates: the view offset is taken off so that
  // it stays right after scrolling.
  QPoint At(int i) { return QPoint(Grid->ImageX(i) - Grid->ViewX() + 10, Grid->ImageY(i) - Grid->ViewY() + 10); }
  // Returns the selected indices in the order the grid keeps them, not sorted.
  std::vector<int> Sel() {
    std::vector<int> v;
    for (int i = 0; i < Grid->MultiSelectedCount(); ++i) v.push_back(Grid->GetMultiSelected(i));
    return v;
  }
};

TEST_F(InputGrid, ClickShiftAndRegion) {
  QTest::mouseClick(Grid.get(), Qt::LeftButton, {}, At(5));
  EXPECT_EQ(Sel(), std::vector<int>({5}));
  // The range runs from the anchor to the clicked item, so a Shift click backwards from 5 to 2
  // lists 5 first. The anchor stays at 5 while the selected index moves to 2.
  QTest::mouseClick(Grid.get(), Qt::LeftButton, Qt::ShiftModifier, At(2));
  EXPECT_EQ(Sel(), std::vector<int>({5, 4, 3, 2}));
  EXPECT_EQ(Grid->SelectedIndex(), 2);
  EXPECT_EQ(Grid->Anchor(), 5);
  Grid->MultiSelectionOptions = pxmoRegion;
  QTest::mouseClick(Grid.get(), Qt::LeftButton, {}, At(0));
  // In region mode the range is a rectangle: item 0 is row 0, column 0 and item 7 is row 2, column
  // 1, so columns 0 and 1 of all three rows are selected, and 2, 5 and 8 are not.
  QTest::mouseClick(Grid.get(), Qt::LeftButton, Qt::ShiftModifier, At(7));
  std::vector<int> s = Sel();
  std::sort(s.begin(), s.end());
  EXPECT_EQ(s, std::vector<int>({0, 1, 3, 4, 6, 7}));
}

TEST_F(InputGrid, PressedGroupStaysUntilReleaseAndCtrlClickRemoves) {
  QTest::mouseClick(Grid.get(), Qt::LeftButton, {}, At(0));
  QTest::mouseClick(Grid.get(), Qt::LeftButton, Qt::ControlModifier, At(1));
  QTest::mouseClick(Grid.get(), Qt::LeftButton, Qt::ControlModifier, At(2));
  ASSERT_EQ(Sel(), std::vector<int>({0, 1, 2}));
  QTest::mousePress(Grid.get(), Qt::LeftButton, {}, At(1));
  EXPECT_EQ(Sel(), std::vector<int>({0, 1, 2}));  // a drag may start now
  QTest::mouseRelease(Grid.get(), Qt::LeftButton, {}, At(1));
  EXPECT_EQ(Sel(), std::vector<int>({1}));
  // The first Ctrl click adds item 4 and the second takes it out again. Item 1 stays in the list,
  // yet the selected index becomes -1.
  QTest::mouseClick(Grid.get(), Qt::LeftButton, Qt::ControlModifier, At(4));
  QTest::mouseClick(Grid.get(), Qt::LeftButton, Qt::ControlModifier, At(4));
  EXPECT_EQ(Sel(), std::vector<int>({1}));
  EXPECT_EQ(Grid->SelectedIndex(), -1);
}

// With 3 columns Down adds 3, so 1 becomes 4. The whole grid fits in the view, so PageDown from 0
// reaches the last item. OnViewChange must come once per key, also for keys that leave the
// selection where it is, but not for the focus or the selection set beforehand.
TEST_F(InputGrid, KeysMoveTheSelectionAndStopAtTheEdges) {
  int viewChanges = 0;
  Grid->OnViewChange = [&](TImagoMView*, int) { ++viewChanges; };
  Grid->setFocus();
  Grid->SetSelectedIndex(0);
  struct Step {
    int key;
    int expect;
  };
  const Step steps[] = {{Qt::Key_Left, 0}, {Qt::Key_Up, 0},   {Qt::Key_Right, 1}, {Qt::Key_Down, 4},
                        {Qt::Key_End, 8},  {Qt::Key_Down, 8}, {Qt::Key_Home, 0},  {Qt::Key_PageDown, 8}, {Qt::Key_PageUp, 0}};
  for (const Step& s : steps) {
    QTest::keyClick(Grid.get(), static_cast<Qt::Key>(s.key));
    EXPECT_EQ(Grid->SelectedIndex(), s.expect) << s.key;
  }
  EXPECT_EQ(viewChanges, static_cast<int>(std::size(steps)));
  EXPECT_EQ(Grid->IsImageVisible(0), 2);
}

// The height of 100 leaves the three rows, 54 pixels apart, too tall for the view, so there is
// something to scroll. One wheel step is 120 units, and smaller turns add up: -60 twice scrolls
// down one row of 50 + 4 pixels.
TEST_F(InputGrid, WheelRaisesViewChangeScrollBarsDoNot) {
  Grid->SetScrollBars(ssBoth);
  Grid->resize(200, 100);
  int viewChanges = 0;
  Grid->OnViewChange = [&](TImagoMView*, int) { ++viewChanges; };
  auto wheel = [&](int delta) {
    QWheelEvent e(QPointF(20, 20), Grid->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Grid.get(), &e);
  };
  wheel(-60);
  EXPECT_EQ(Grid->ViewY(), 0);  // half a turn: nothing yet
  wheel(-60);
  EXPECT_EQ(Grid->ViewY(), 54);
  EXPECT_EQ(viewChanges, 1);
  wheel(120);
  EXPECT_EQ(Grid->ViewY(), 0);
  EXPECT_EQ(viewChanges, 2);
  QScrollBar* bar = Grid->ScrollBarWidget(SB_VERT);
  ASSERT_NE(bar, nullptr);
  // The bar's single step scrolls the same 54 pixels as the wheel, but the count of view changes
  // has to stay at 2.
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  Pump();
  EXPECT_EQ(Grid->ViewY(), 54);
  EXPECT_EQ(viewChanges, 2);
}

TEST_F(InputGrid, DragIsRefusedWithoutSelectionAndEndsWhenTheListEmpties) {
  Grid->DeselectAll();
  EXPECT_FALSE(Grid->StartDragging(true, 5));
  int ended = 0;
  // Starts out as the grid itself so that the null checked at the end can only come from the
  // handler: a drag ended by clearing the list has no target.
  TImagoMView* target = Grid.get();
  Grid->OnEndDrag = [&](TImagoMView*, TImagoMView* t, int, int) {
    ++ended;
    target = t;
  };
  Grid->SetSelectedIndex(3);
  EXPECT_TRUE(Grid->StartDragging(true, 5));
  EXPECT_TRUE(Grid->Dragging());
  Grid->Clear();
  EXPECT_FALSE(Grid->Dragging());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(target, nullptr);
}

TEST_F(InputGrid, RemovalThatEmptiesTheSelectionCancelsTheDrag) {
  int ended = 0;
  Grid->OnEndDrag = [&](TImagoMView*, TImagoMView*, int, int) { ++ended; };
  Grid->SetSelectedIndex(2);
  ASSERT_TRUE(Grid->StartDragging(true, 5));
  Grid->DeleteImage(0);  // the selection keeps an item: the drag goes on
  EXPECT_TRUE(Grid->Dragging());
  while (Grid->ImageCount() > 0) Grid->DeleteImage(Grid->ImageCount() - 1);
  EXPECT_FALSE(Grid->Dragging());
  EXPECT_EQ(ended, 1);
}

TEST_F(InputGrid, DragDropsOnAnAcceptingGrid) {
  int dropped = -1;
  Grid->OnDragOver = [](TImagoMView*, TImagoMView*, int, int, bool& accept) { accept = true; };
  Grid->OnDragDrop = [&](TImagoMView* self, TImagoMView* source, int x, int y) {
    EXPECT_EQ(self, source);
    dropped = self->InsertionIndexAt(x, y);
  };
  // The press has to come first, since the drag belongs to a held button. StartDragging is called
  // with false here, and the move to item 4 goes well beyond the distance of 4 before the release
  // drops.
  QTest::mousePress(Grid.get(), Qt::LeftButton, {}, At(0));
  EXPECT_TRUE(Grid->StartDragging(false, 4));
  QCursor::setPos(Grid->mapToGlobal(At(4)));
  QTest::mouseMove(Grid.get(), At(4));
  EXPECT_TRUE(Grid->Dragging());
  QTest::mouseRelease(Grid.get(), Qt::LeftButton, {}, At(4));
  EXPECT_FALSE(Grid->Dragging());
  // Some platforms don't let a program place the cursor. The drop position is checked only when
  // the cursor really ended up over the grid; the end of the drag is checked in either case.
  if (QApplication::widgetAt(QCursor::pos()) == Grid.get()) {
    EXPECT_EQ(dropped, 4);
  }
}

TEST_F(InputGrid, PlaybackShowsFramesByTheirDelaysAndStopsOnInsert) {
  Grid->Clear();
  AddMemoryItems(3);
  Grid->SetImageDelay(0, 0);
  Grid->SetImageDelay(1, 300);
  Grid->SetImageDelay(2, 0);
  std::vector<std::pair<int, qint64>> shown;
  QElapsedTimer t;
  t.start();
  Grid->OnDrawProgress = nullptr;
  Grid->AddChangeListener([&](void*, TPxView*, int) {}, nullptr);
  // Each draw records the frame and its time, so the order and the delays can be read off
  // afterwards.
  Grid->OnImageDraw = [&](TImagoMView*, int index, TCanvas*, int, int) { shown.push_back({index, t.elapsed()}); };
  Grid->SetPlaying(true);
  EXPECT_EQ(Grid->DisplayMode(), mdSingle);
  WaitUntil([&] { return shown.size() >= 5; }, kHangMs);
  ASSERT_GE(shown.size(), 5u);
  EXPECT_EQ(shown[0].first, 0);
  EXPECT_EQ(shown[1].first, 1);
  EXPECT_EQ(shown[2].first, 2);
  EXPECT_EQ(shown[3].first, 0);
  // Allows 50 ms of slack below the 300 ms delay for timer inaccuracy.
  EXPECT_GE(shown[2].second - shown[1].second, 250);  // frame 1 stays 300 ms
  // Frame 0 (no delay) gives way before frame 1's 300 ms are up.
  EXPECT_LT(shown[1].second - shown[0].second, shown[2].second - shown[1].second);
  // Changing the list during playback stops it and returns the grid from single mode to the grid
  // display.
  Grid->InsertImageNoSelect(0);
  EXPECT_FALSE(Grid->Playing());
  EXPECT_EQ(Grid->DisplayMode(), mdGrid);
}

}  // namespace

// Background loading of the thumbnail grid through a reader that waits on a
// test latch: the pool size, synchronous loads, scrolling out and back,
// list changes while loads are held, destruction with held loads, the stop
// wait, the selected item's late result; and real TIFF and JPEG files.
#include <QElapsedTimer>

#include "MViewTestUtil.h"
#include "imaging/views/ImagoMIO.h"
#include "tests/common/TestUtil.h"

using namespace mvt;

namespace {

struct LoadGrid : MViewTest {
  void SetUp() override {
    MViewTest::SetUp();
    Grid->SetThumbWidth(40);
    Grid->SetThumbHeight(40);
    Grid->SetGridWidth(1);
    Grid->resize(60, 200);  // 4 visible rows of 44 pixels
    Grid->ThreadPoolSize = 2;
  }
  void AddFiles(const std::vector<std::string>& files) {
    Grid->LockUpdate();
    for (size_t i = 0; i < files.size(); ++i) {
      Grid->InsertImageNoSelect(static_cast<int>(i));
      Grid->SetImageFileName(static_cast<int>(i), files[i]);
    }
    Grid->UnlockUpdate();
  }
  bool Idle() { return Grid->RunningLoadCount() == 0 && Grid->QueuedLoadCount() == 0; }
  // Repaints until every visible item has its image and the loader is idle.
  bool SettleAll() {
    return WaitUntil([&] {
      PaintGrid();
      for (int i = 0; i < Grid->ImageCount(); ++i)
        if (Grid->IsImageVisible(i) && !Grid->GetImageFileName(i).empty() && !Grid->HasStoredImage(i)) return false;
      return Idle();
    });
  }
};

TEST_F(LoadGrid, AtMostPoolSizeLoadsRunAndAllArrive) {
  TLatchFormat fmt;
  AddFiles(MakeLatchFiles("pool", 5));
  Latch().Close();
  PaintGrid();
  ASSERT_TRUE(WaitUntil([] { return Latch().Running.load() == 2; }));
  Pump(100);
  EXPECT_EQ(Latch().Running.load(), 2);
  EXPECT_LE(Grid->ActiveLoadCount(), 2);
  Latch().Release();
  ASSERT_TRUE(SettleAll());
  EXPECT_LE(Latch().MaxRunning.load(), 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Grid->StoredImageWidth(i), 10 + i) << i;
  // The record of each loaded item holds what its load read.
  ASSERT_TRUE(Grid->HasMIO());
  EXPECT_EQ(Grid->GetMIO()->GetParams(2)->Width, 12);
}

TEST_F(LoadGrid, PoolSizeZeroLoadsWhileDrawing) {
  TLatchFormat fmt;
  AddFiles(MakeLatchFiles("sync", 4));
  Grid->ThreadPoolSize = 0;
  PaintGrid();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Grid->HasStoredImage(i)) << i;
  EXPECT_EQ(Grid->RunningLoadCount(), 0);
}

TEST_F(LoadGrid, ScrollingOutAbortsAndScrollingBackRequestsAgain) {
  TLatchFormat fmt;
  AddFiles(MakeLatchFiles("scroll", 12));
  Latch().Close();
  PaintGrid();
  ASSERT_TRUE(WaitUntil([] { return Latch().Running.load() == 2; }));
  Grid->SetViewY(44 * 8);  // items 0..3 leave the view
  PaintGrid();
  // The held loads of items 0 and 1 are aborted and end.
  ASSERT_TRUE(WaitUntil([&] {
    PaintGrid();
    return !Grid->HasStoredImage(0) && Latch().Running.load() <= 2 && Grid->ActiveLoadCount() <= 2;
  }));
  Latch().Release();
  ASSERT_TRUE(SettleAll());
  EXPECT_TRUE(Grid->HasStoredImage(8));
  EXPECT_FALSE(Grid->HasStoredImage(0));  // aborted: nothing stored
  Grid->SetViewY(0);
  ASSERT_TRUE(SettleAll());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Grid->StoredImageWidth(i), 10 + i) << i;
}

TEST_F(LoadGrid, ListChangesWhileLoadsAreHeldKeepEachImageInItsItem) {
  TLatchFormat fmt;
  const auto files = MakeLatchFiles("remap", 6);
  AddFiles(files);
  Grid->ThreadPoolSize = 4;
  Latch().Close();
  PaintGrid();
  ASSERT_TRUE(WaitUntil([] { return Latch().Running.load() == 4; }));
  Grid->DeleteImage(0);       // its load is aborted
  Grid->MoveImage(2, 0);      // file 3 first
  Grid->InsertImageNoSelect(1);  // an empty item in between
  Latch().Release();
  ASSERT_TRUE(SettleAll());
  for (int i = 0; i < Grid->ImageCount(); ++i) {
    const std::string name = Grid->GetImageFileName(i);
    if (name.empty() || !Grid->HasStoredImage(i)) continue;
    const int k = std::stoi(name.substr(name.size() - 5, 1));
    EXPECT_EQ(Grid->StoredImageWidth(i), 10 + k) << i << " " << name;
  }
  EXPECT_EQ(Grid->GetImageFileName(0), files[3]);
  EXPECT_EQ(Grid->StoredImageWidth(0), 13);
  EXPECT_FALSE(Grid->HasStoredImage(1));
}

TEST_F(LoadGrid, DestroyingTheGridWithHeldLoads) {
  TLatchFormat fmt;
  AddFiles(MakeLatchFiles("destroy", 6));
  Latch().Close();
  PaintGrid();
  ASSERT_TRUE(WaitUntil([] { return Latch().Running.load() == 2; }));
  Grid.reset();  // aborts and waits for every worker
  EXPECT_EQ(Latch().Running.load(), 0);
  Pump();
}

TEST_F(LoadGrid, StopLoadingGivesUpAfterAboutOneSecond) {
  TLatchFormat fmt;
  AddFiles(MakeLatchFiles("stop", 3));
  Latch().IgnoreAbort = true;
  Latch().Close();
  PaintGrid();
  ASSERT_TRUE(WaitUntil([] { return Latch().Running.load() == 2; }));
  QElapsedTimer t;
  t.start();
  Grid->StopLoading();
  const qint64 ms = t.elapsed();
  EXPECT_GE(ms, 900);
  EXPECT_EQ(Grid->QueuedLoadCount(), 0);
  Latch().Release();
  ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Grid->HasStoredImage(i));  // dropped
}

TEST_F(LoadGrid, LateResultKeepsTheSelectedBitmap) {
  TLatchFormat fmt;
  AddFiles(MakeLatchFiles("late", 3));
  Latch().Close();
  PaintGrid();
  ASSERT_TRUE(WaitUntil([] { return Latch().Running.load() == 2; }));
  Grid->SetSelectedIndex(0);
  PaintGrid();  // the selected item is fetched now, on this thread
  TPxBitmap* sel = Grid->GetImageBitmap();
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->Width(), 10);
  Latch().Release();
  ASSERT_TRUE(SettleAll());
  // Still the same checked-out bitmap, alive and whole.
  EXPECT_EQ(Grid->GetImageBitmap(), sel);
  EXPECT_EQ(sel->Width(), 10);
  EXPECT_EQ(sel->GetPixelColor(3, 3).b, 200);
  Grid->SetSelectedIndex(1);
}

TEST_F(LoadGrid, ImageIdsAreFetchedFromTheHandler) {
  int asked = -1;
  Grid->OnImageIDRequestEx = [&](TImagoMView*, int id, TPxBitmap*& b) {
    asked = id;
    static TPxBitmap pic(33, 22, px24RGB);
    b = &pic;
  };
  Grid->AppendImage();
  Grid->SetImageID(0, 7);
  EXPECT_FALSE(Grid->RequestLoad(0));
  PaintGrid();
  EXPECT_EQ(asked, 7);
  EXPECT_EQ(Grid->StoredImageWidth(0), 33);
}

// Real files written by our own writers, judged by libtiff's tiffcp for
// the multi-page file.
struct RealFiles : LoadGrid {
  static std::string Write(const std::string& name, uint32_t colour, int w, int h) {
    TPxBitmap b(w, h, px24RGB);
    b.Fill(colour);
    TImagoIO io;
    io.SetAttachedBitmap(&b);
    io.SaveToFile(TempDir() + name);
    return TempDir() + name;
  }
};

TEST_F(RealFiles, AllDisplayedOnceForTiffAndJpegFiles) {
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) files.push_back(Write("real" + std::to_string(i) + ".tif", 0x0000FF, 80, 60));
  for (int i = 0; i < 3; ++i) files.push_back(Write("real" + std::to_string(i) + ".jpg", 0x00FF00, 64, 48));
  Grid->resize(300, 300);
  Grid->SetGridWidth(-1);
  Grid->StoreType = pxtThumb;
  AddFiles(files);
  int all = 0;
  Grid->OnAllDisplayed = [&](TImagoMView*) { ++all; };
  ASSERT_TRUE(SettleAll());
  PaintGrid();
  PaintGrid();
  EXPECT_EQ(all, 1);
  EXPECT_EQ(Grid->StoredImageWidth(0), 40);
  EXPECT_EQ(Grid->ImageSourceWidth(0), 80);
  EXPECT_EQ(Grid->ImageSourceWidth(4), 64);
}

TEST_F(RealFiles, MultiPageTiffOnDemandReadsThroughOneComponent) {
  const std::string a = Write("pa.tif", 0x0000FF, 30, 20), b = Write("pb.tif", 0x00FF00, 31, 20),
                    c = Write("pc.tif", 0xFF0000, 32, 20);
  const std::string multi = TempDir() + "three.tif";
  ASSERT_EQ(std::system(("tiffcp " + a + " " + b + " " + c + " " + multi).c_str()), 0);
  Grid->LoadFromFileOnDemand(multi);
  ASSERT_EQ(Grid->ImageCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Grid->GetImageFileName(i), multi + "::" + std::to_string(i));
  ASSERT_TRUE(SettleAll());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Grid->StoredImageWidth(i), 30 + i) << i;
  EXPECT_EQ(Grid->PerFileIOCount(), 1);
}

TEST_F(RealFiles, OnDemandMakesNoMoreItemsThanTheFileHolds) {
  // A 22-byte icon directory that announces many entries it does not hold.
  const std::string ico = TempDir() + "short.ico";
  const uint8_t bytes[22] = {0, 0, 1, 0, 0xFF, 0xFF, 16, 16, 0, 0, 1, 0, 32, 0, 0x40, 0, 0, 0, 22, 0, 0, 0};
  std::ofstream(ico, std::ios::binary).write(reinterpret_cast<const char*>(bytes), 22);
  Grid->LoadFromFileOnDemand(ico);
  EXPECT_LE(Grid->ImageCount(), 1);
  PaintGrid();
}

}  // namespace

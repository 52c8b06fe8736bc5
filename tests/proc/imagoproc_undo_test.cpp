// The processing component's undo and redo history on its own image: exact
// pixels, format and palette back, the limit, the snapshot files, captions
// only for entries made, snapshots taken before an automatic conversion, and
// a temporary folder that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ProcTestUtil.h"
#include "imaging/model/PxFileBuffer.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxBits.h"

namespace {

// Snapshot files of the image model in a folder of this test.
class TFolderScope {
public:
  explicit TFolderScope(const std::string& name) : FSaved(TempFolderOverride) {
    FDir = std::filesystem::temp_directory_path().string() + "/quillet-undo-" + name + "-" +
           std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(FDir);
    TempFolderOverride = FDir;
  }
  ~TFolderScope() {
    TempFolderOverride = FSaved;
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  int Files() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(FDir)) {
      ++n;
      EXPECT_EQ(e.path().filename().string().find("QuilletTmp"), std::string::npos);
    }
    return n;
  }
  const std::string& Dir() const { return FDir; }

private:
  std::string FSaved;
  std::string FDir;
};

void MakePage(TPxBitmap& b, TPxBitmapPixelFormat f, unsigned seed) {
  b.Allocate(37, 23, f);
  FillRandom(b, seed);
  if (f == px8p)
    for (int i = 0; i < 256; ++i) b.SetPaletteColor(i, static_cast<uint32_t>((i * 7919u + seed) & 0xFFFFFF));
}

}  // namespace

TEST(ImagoProcUndo, EveryFormatComesBackExactlyAndRedoReturnsTheEdit) {
  TFolderScope folder("formats");
  for (TPxBitmapPixelFormat f : {px1g, px8g, px8p, px24RGB, px16g}) {
    SCOPED_TRACE(int(f));
    TImagoProc proc;
    proc.SetUndoLimit(5);
    MakePage(*proc.WorkBitmap(), f, 11);
    TPxBitmap original;
    original.Assign(proc.WorkBitmap());
    proc.SaveUndoCaptioned("edit", 1);
    ASSERT_EQ(proc.UndoDepth(), 1);
    EXPECT_EQ(proc.UndoCaption(0), "edit");
    // The edit: other pixels and, for palette pages, another palette.
    MakePage(*proc.WorkBitmap(), f, 99);
    TPxBitmap edited;
    edited.Assign(proc.WorkBitmap());
    ASSERT_FALSE(BitmapsEqual(&original, &edited));
    proc.SaveRedoState(1);
    proc.Undo();
    EXPECT_EQ(proc.WorkBitmap()->PixelFormat(), f);
    EXPECT_TRUE(BitmapsEqual(proc.WorkBitmap(), &original));
    if (f == px8p) {
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(PackRGBColor(proc.WorkBitmap()->GetPaletteColor(i)), PackRGBColor(original.GetPaletteColor(i)));
    }
    // Undo leaves the entry (the caller discards it).
    EXPECT_EQ(proc.UndoDepth(), 1);
    proc.Redo();
    EXPECT_TRUE(BitmapsEqual(proc.WorkBitmap(), &edited));
    EXPECT_EQ(proc.RedoDepth(), 1);
  }
}

TEST(ImagoProcUndo, TheLimitDropsTheOldestWithItsCaptionAndFile) {
  TFolderScope folder("limit");
  {
    TImagoProc proc;
    proc.SetUndoLimit(0);
    EXPECT_EQ(proc.UndoLimit(), 1);
    proc.SetUndoLimit(30);
    MakePage(*proc.WorkBitmap(), px24RGB, 1);
    for (int i = 0; i < 31; ++i) {
      proc.WorkBitmap()->SetByte(0, 0, static_cast<uint8_t>(i));
      proc.SaveUndoCaptioned("step " + std::to_string(i), 1);
    }
    ASSERT_EQ(proc.UndoDepth(), 30);
    EXPECT_EQ(proc.UndoCaption(0), "step 30");
    EXPECT_EQ(proc.UndoCaption(29), "step 1");
    // One snapshot file per entry.
    EXPECT_EQ(folder.Files(), 30);
    // The oldest kept entry is step 1.
    proc.RestoreUndoState(29);
    EXPECT_EQ(proc.WorkBitmap()->GetByte(0, 0), 1);
    proc.DiscardLastUndo();
    EXPECT_EQ(proc.UndoDepth(), 29);
    EXPECT_EQ(folder.Files(), 29);
    proc.ClearUndoHistory();
    EXPECT_EQ(proc.UndoDepth(), 0);
    EXPECT_EQ(folder.Files(), 0);
    proc.SaveUndoState(1);
    proc.SaveRedoState(1);
    EXPECT_EQ(folder.Files(), 2);
    // Out of range and empty histories do nothing.
    proc.RestoreUndoState(5);
    proc.RestoreRedoState(-1);
    proc.DiscardLastRedo();
    proc.DiscardLastRedo();
    EXPECT_EQ(proc.RedoDepth(), 0);
  }
  // Destruction deletes what was left.
  EXPECT_EQ(folder.Files(), 0);
}

TEST(ImagoProcUndo, CaptionsOnlyTheEntryItMade) {
  TFolderScope folder("caption");
  TImagoProc proc;
  proc.SetUndoLimit(3);
  MakePage(*proc.WorkBitmap(), px8g, 3);
  proc.SaveUndoCaptioned("first", 1);
  // A 1 x N page gets no snapshot: the older entry keeps its caption.
  proc.WorkBitmap()->Allocate(1, 40, px8g);
  proc.SaveUndoCaptioned("second", 1);
  EXPECT_EQ(proc.UndoDepth(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "first");
  // Without a view there is no selection to keep.
  proc.SaveUndoCaptioned("selection", 2);
  EXPECT_EQ(proc.UndoDepth(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "first");
  TImagoProc empty;
  empty.SaveUndoCaptioned("nothing", 1);
  EXPECT_EQ(empty.UndoDepth(), 0);
  EXPECT_EQ(empty.LastUndoCaption(), "");
}

TEST(ImagoProcUndo, AnOperationThatConvertsTheFormatIsUndoneToTheOldFormat) {
  TFolderScope folder("convert");
  TImagoProc proc;
  MakePage(*proc.WorkBitmap(), px1g, 5);
  TPxBitmap original;
  original.Assign(proc.WorkBitmap());
  // Works on px24RGB: the 1-bit page is converted first.
  proc.ConvertTo(16, false);
  ASSERT_EQ(proc.WorkBitmap()->PixelFormat(), px24RGB);
  ASSERT_EQ(proc.UndoDepth(), 1);
  proc.Undo();
  EXPECT_EQ(proc.WorkBitmap()->PixelFormat(), px1g);
  EXPECT_TRUE(BitmapsEqual(proc.WorkBitmap(), &original));
}

TEST(ImagoProcUndo, AnUnwritableTemporaryFolderStillUndoesExactly) {
  const std::string saved = TempFolderOverride;
  TempFolderOverride = "/proc/quillet-no-such-folder/";
  {
    TImagoProc proc;
    MakePage(*proc.WorkBitmap(), px24RGB, 8);
    TPxBitmap original;
    original.Assign(proc.WorkBitmap());
    proc.SaveUndoState(1);
    ASSERT_EQ(proc.UndoDepth(), 1);
    MakePage(*proc.WorkBitmap(), px24RGB, 9);
    proc.Undo();
    EXPECT_TRUE(BitmapsEqual(proc.WorkBitmap(), &original));
  }
  TempFolderOverride = saved;
}

TEST(ImagoProcUndo, ACallersImageIsRestoredInPlace) {
  TFolderScope folder("caller");
  TPxBitmap page;
  MakePage(page, px8p, 4);
  TPxBitmap original;
  original.Assign(&page);
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  proc.SaveUndoState(1);
  MakePage(page, px8p, 40);
  proc.Undo();
  EXPECT_EQ(proc.WorkBitmap(), &page);
  EXPECT_TRUE(BitmapsEqual(&page, &original));
}

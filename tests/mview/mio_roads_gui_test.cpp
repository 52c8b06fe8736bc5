// The multi-page roads of a grid's TImagoMIO: TIFF pages into the grid at the
// insertion position, the application's requests and progress bar, damaged
// files, items removed while the load pumps messages, records following
// their items, and the grid saved as one multi-page TIFF (safely).
#include <sys/stat.h>

#include <dirent.h>

#include <QElapsedTimer>

#include "MViewTestUtil.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxTwain.h"
#include "imaging/views/ImagoMIO.h"
#include "tests/common/TestUtil.h"

using namespace mvt;

namespace {

// The plain application side: records what the roads ask of it.
struct TRecordingApp : TPxMIOApplication {
  uint8_t Append = 0;
  std::string FirstPage;
  std::vector<int> Progress;
  int Shown = 0;
  // Run by ProcessMessages, which lets a test change the grid in the middle of a load.
  std::function<void()> OnPump;
  // Answered by Terminated, as if the application were closing.
  bool Stop = false;
  uint8_t AppendAtEnd() override { return Append; }
  void SetAppendAtEnd(uint8_t v) override { Append = v; }
  std::string FirstPageFileName() override { return FirstPage; }
  void SetFirstPageFileName(const std::string& n) override { FirstPage = n; }
  void ShowProgressBar() override {
    ++Shown;
    // Showing the bar is recorded as a 0, so the Progress list also proves that the bar was shown
    // before the first step was reported.
    Progress.push_back(0);
  }
  void SetProgress(int p) override { Progress.push_back(p); }
  void ProcessMessages() override {
    if (OnPump) OnPump();
  }
  bool Terminated() override { return Stop; }
};

// A gray page whose width (20 + k) and value (k * 40) tell which page it is.
std::unique_ptr<TPxBitmap> GrayPage(int k) {
  auto b = std::make_unique<TPxBitmap>(20 + k, 10, px8g);
  // Values stay within 8 bits up to k = 6 (240); a longer file would need another step.
  b->Fill(k * 40);
  return b;
}

// An n-page TIFF of GrayPage(0..n-1).
std::vector<uint8_t> TiffBytes(int n) {
  TMemoryStream ms;
  for (int k = 0; k < n; ++k) {
    auto b = GrayPage(k);
    TPxIOParams p;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.TiffCompression = ioTIFF_LZW;
    p.SetImageIndex(k);
    TPxProgressRec rec;
    // Each save must start at the TIFF header, and the previous one may have left the stream
    // elsewhere.
    ms.Seek(0, soBeginning);
    // The first page starts a new file and the later ones are appended. With the image index set
    // to k, each goes behind the k pages already there.
    SaveTiff(ms, k > 0, b.get(), p, rec);
  }
  const uint8_t* m = static_cast<const uint8_t*>(ms.Memory());
  // Copied out, because the stream's memory goes away with ms on return.
  return std::vector<uint8_t>(m, m + ms.Size());
}

void WriteBytes(const std::string& name, const std::vector<uint8_t>& b) {
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before a test opens it.
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                              static_cast<std::streamsize>(b.size()));
}

struct MioRoads : MViewTest {
  void SetUp() override {
    MViewTest::SetUp();
    // The application is reached through a global pointer, set here to the fixture's own member.
    TPxMIOApplication::Instance = &App;
    Mio = Grid->GetMIO();
    Mio->OnFinishWork = [this](TPxView*) { ++Finished; };
  }
  void TearDown() override {
    // Cleared before the base class tears down, so nothing can reach App through the pointer once
    // the fixture is gone.
    TPxMIOApplication::Instance = nullptr;
    MViewTest::TearDown();
  }
  // Width of each item's stored image (-1 none), which names its page.
  std::vector<int> Widths() {
    std::vector<int> w;
    for (int i = 0; i < Grid->ImageCount(); ++i) w.push_back(Grid->HasStoredImage(i) ? Grid->StoredImageWidth(i) : -1);
    return w;
  }
  TRecordingApp App;
  TImagoMIO* Mio = nullptr;
  int Finished = 0;
};

}  // namespace

TEST_F(MioRoads, TiffPagesLandAtTheInsertionPosition) {
  const std::string name = TempDir() + "three.tif";
  WriteBytes(name, TiffBytes(3));
  AddMemoryItems(2, 100, 10);  // widths 100, 101
  // The second item is selected, and the pages are expected in front of it: 100, then 20, 21, 22,
  // then 101.
  Grid->SetSelectedIndex(1);
  Mio->LoadFromFile(name);
  EXPECT_EQ(Widths(), (std::vector<int>{100, 20, 21, 22, 101}));
  EXPECT_EQ(Mio->ParamsCount(), 5);
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(Mio->Aborting, 0);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Mio->GetParams(i)->FileType, ioTIFF);
    // The record's index is the item's place in the grid, not the page number in the file: page 0
    // lands at item 1 and gets 1.
    EXPECT_EQ(Mio->GetParams(i)->ImageIndex(), i);
    EXPECT_EQ(Mio->GetParams(i)->TiffCompression, ioTIFF_LZW);
    EXPECT_GE(Mio->GetParams(i)->DpiX(), 2) << "default resolution";
  }

  // The request outweighs the selection: this time the pages go behind the last item.
  App.Append = 1;
  Mio->LoadFromFile(name);
  EXPECT_EQ(Widths(), (std::vector<int>{100, 20, 21, 22, 101, 20, 21, 22}));
  EXPECT_EQ(App.Append, 0) << "the request is cleared once read";
  EXPECT_EQ(Mio->ParamsCount(), 8);
}

TEST_F(MioRoads, FirstPageFileNameAndProgressBar) {
  const std::string name = TempDir() + "four.tif";
  WriteBytes(name, TiffBytes(4));
  App.FirstPage = TempDir() + "source-page1.tif";
  std::vector<int> onProgress;
  Mio->OnProgress = [&](TPxView*, int p) { onProgress.push_back(p); };
  Mio->LoadTiffFile(name);
  ASSERT_EQ(Grid->ImageCount(), 4);
  EXPECT_EQ(Grid->GetImageFileName(0), TempDir() + "source-page1.tif");
  // The first item only takes the requested name. Page 0 of the file is not stored for it, hence
  // the -1 at the front of the widths.
  EXPECT_FALSE(Grid->HasStoredImage(0));
  EXPECT_EQ(Widths(), (std::vector<int>{-1, 21, 22, 23}));
  EXPECT_TRUE(App.FirstPage.empty());
  EXPECT_EQ(App.Shown, 1);
  // Four pages make steps of 25. After the 0 from showing the bar, the application's values run
  // one page ahead of OnProgress and end at 125, so a bar has to accept a value above 100.
  EXPECT_EQ(App.Progress, (std::vector<int>{0, 50, 75, 100, 125}));
  EXPECT_EQ(onProgress, (std::vector<int>{0, 25, 50, 75, 100}));
}

TEST_F(MioRoads, DamagedAndEmptyFilesLeaveNoEmptyItems) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
  };
  auto full = TiffBytes(3);
  // Cut inside the last page (its directory comes last).
  std::vector<uint8_t> cut(full.begin(), full.end() - 10);
  std::vector<uint8_t> garbage(200, 0x41);
  std::vector<Case> cases = {{"cut.tif", cut}, {"garbage.tif", garbage}, {"empty.tif", {}}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Grid->Clear();
    Finished = 0;
    const std::string name = TempDir() + c.Name;
    WriteBytes(name, c.Bytes);
    Mio->LoadFromFile(name);
    EXPECT_EQ(Finished, 1);
    // Holds after failed loads too: a page that is dropped must take its record with it.
    EXPECT_EQ(Mio->ParamsCount(), Grid->ImageCount());
    for (int i = 0; i < Grid->ImageCount(); ++i) EXPECT_TRUE(Grid->HasStoredImage(i)) << i;
    if (c.Bytes.empty() || c.Bytes == garbage) {
      EXPECT_EQ(Grid->ImageCount(), 0);
    } else {
      // The damaged last page may be kept or dropped, but the two before it are whole and must
      // survive.
      EXPECT_GE(Grid->ImageCount(), 2);
      EXPECT_LE(Grid->ImageCount(), 3);
      EXPECT_EQ(Grid->StoredImageWidth(0), 20);
      EXPECT_EQ(Grid->StoredImageWidth(1), 21);
    }
  }
  Finished = 0;
  Mio->LoadFromFile(TempDir() + "missing.tif");
  // A file that cannot be opened still signals the end once, so a caller waiting for OnFinishWork
  // is not left hanging.
  EXPECT_EQ(Mio->Aborting, 1);
  EXPECT_EQ(Finished, 1);
  Mio->LoadFromFile("   ");
  EXPECT_EQ(Mio->Aborting, 1);
}

TEST_F(MioRoads, ItemsDeletedWhileTheLoadPumpsMessages) {
  const std::string name = TempDir() + "five.tif";
  WriteBytes(name, TiffBytes(5));
  AddMemoryItems(3, 100, 10);
  Grid->SetSelectedIndex(2);
  // Each pump removes the first item: the next page's index may then lie
  // past the end.
  App.OnPump = [&] {
    // The check for an empty grid matters, as there may be more pumps than items.
    if (Grid->ImageCount() > 0) Grid->DeleteImage(0);
  };
  Mio->LoadFromFile(name);
  EXPECT_EQ(Finished, 1);
  // No exact count is expected, since it depends on how often the load pumps. What must hold is
  // one record per item and a picture in each.
  EXPECT_EQ(Mio->ParamsCount(), Grid->ImageCount());
  for (int i = 0; i < Grid->ImageCount(); ++i) {
    EXPECT_TRUE(Grid->HasStoredImage(i));
    EXPECT_NE(Mio->GetParams(i), nullptr);
  }
  // The terminating flag ends the loop after the page in hand.
  Grid->Clear();
  App.OnPump = nullptr;
  // With the flag up from the start, one of the five pages still arrives.
  App.Stop = true;
  Mio->LoadFromFile(name);
  EXPECT_EQ(Grid->ImageCount(), 1);
}

TEST_F(MioRoads, RecordsFollowTheirItems) {
  // Each record is tagged with its item's starting width through DpiX.
  struct Step {
    char Op;  // i insert, d delete, m move, c clear
    // A is the index acted on; B is the destination and counts only for a move.
    int A, B;
  };
  // Each row starts again from five items. The first inserts at 0 and at 5, then deletes item 2,
  // which by then is the one of width 101. The third moves to index 9, past the end, and the last
  // inserts into an emptied grid.
  const std::vector<std::vector<Step>> table = {
      {{'i', 0, 0}, {'i', 5, 0}, {'d', 2, 0}},
      {{'m', 0, 4}, {'m', 3, 1}, {'d', 0, 0}},
      {{'m', 4, 9}, {'i', 2, 0}, {'m', 2, 0}},
      {{'c', 0, 0}, {'i', 0, 0}},
  };
  for (size_t t = 0; t < table.size(); ++t) {
    SCOPED_TRACE(t);
    Grid->Clear();
    AddMemoryItems(5, 100, 10);
    // AddMemoryItems gives widths 100 to 104, so at the start each record's DpiX equals its item's
    // width, and the two must stay equal through every step.
    for (int i = 0; i < 5; ++i) Mio->GetParams(i)->SetDpiX(100 + i);
    for (const Step& s : table[t]) {
      if (s.Op == 'i') Grid->InsertImageNoSelect(s.A);
      if (s.Op == 'd') Grid->DeleteImage(s.A);
      if (s.Op == 'm') Grid->MoveImage(s.A, s.B);
      if (s.Op == 'c') Grid->Clear();
      // Checked after every step and not just at the end, so a failure points at the operation
      // that broke the pairing.
      ASSERT_EQ(Mio->ParamsCount(), Grid->ImageCount());
      for (int i = 0; i < Grid->ImageCount(); ++i)
        if (Grid->HasStoredImage(i)) {
          EXPECT_EQ(Mio->GetParams(i)->DpiX(), Grid->StoredImageWidth(i)) << i;
        }
    }
  }
}

namespace {

// Looks for a file left over from a save: a name that contains base but is not base itself, such
// as base with something added. A folder that cannot be opened counts as having none.
bool HasTempSibling(const std::string& dir, const std::string& base) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != base && n.find(base) != std::string::npos) found = true;
  }
  closedir(d);
  return found;
}

}  // namespace

TEST_F(MioRoads, SavingKeepsTheOldFileUnlessEveryPageWasWritten) {
  TTempDir dir;
  const std::string doc = dir.File("doc.tif");
  WriteBytes(doc, TiffBytes(3));
  // Items file-backed by the very file they are saved over.
  for (int k = 0; k < 3; ++k) {
    Grid->InsertImageNoSelect(k);
    // The "::" suffix picks a page of the file, so the save has to read its pages from the very
    // file it is about to replace.
    Grid->SetImageFileName(k, doc + "::" + std::to_string(k));
  }
  ASSERT_TRUE(Mio->SaveTiffToFile(doc));
  EXPECT_EQ(Mio->Aborting, 0);
  {
    TFileStream f(doc, fmOpenRead);
    // The block closes the file again before it is loaded and saved over below.
    EXPECT_EQ(TiffPageCount(f), 3);
  }
  Grid->Clear();
  Mio->LoadTiffFile(doc);
  // The count alone would not show pages mixed up or lost while reading and replacing the same
  // file; the widths do.
  EXPECT_EQ(Widths(), (std::vector<int>{20, 21, 22}));

  // An item whose file cannot be read (its "?" picture), or an item with no
  // image at all: the old file stays byte for byte.
  const auto before = ReadAllBytes(doc);
  // The empty string stands for the item without a file name, which gets no picture at all.
  for (const std::string& bad : {dir.File("gone.png"), std::string()}) {
    SCOPED_TRACE(bad);
    // Placed between good pages, so the failure comes when one page has already been handled.
    Grid->InsertImageNoSelect(1);
    if (!bad.empty()) Grid->SetImageFileName(1, bad);
    Finished = 0;
    EXPECT_FALSE(Mio->SaveTiffToFile(doc));
    EXPECT_EQ(Mio->Aborting, 1);
    EXPECT_EQ(Finished, 1);
    EXPECT_EQ(ReadAllBytes(doc), before);
    EXPECT_FALSE(HasTempSibling(dir.Path(), "doc.tif"));
    // Back to the three good pages for the next round.
    Grid->DeleteImage(1);
  }

  // No items: nothing written, the end signalled once.
  Grid->Clear();
  Finished = 0;
  // An empty grid counts as success although no file is made, so a true result does not mean that
  // the file exists.
  EXPECT_TRUE(Mio->SaveTiffToFile(dir.File("none.tif")));
  EXPECT_EQ(Finished, 1);
  struct stat st;
  EXPECT_NE(stat(dir.File("none.tif").c_str(), &st), 0);
  TMemoryStream ms;
  Mio->SaveTiffToStream(ms);
  EXPECT_EQ(ms.Size(), 0);
  // Not reset since the file save above: one signal from each of the two calls.
  EXPECT_EQ(Finished, 2);
}

TEST_F(MioRoads, ScannedPagesLandAtTheEnd) {
  // Has to come before the sources are listed, since SANE reads its configuration folder from the
  // environment. The 1 replaces a value already set.
  setenv("SANE_CONFIG_DIR", QUILLET_SOURCE_DIR "/tests/sane", 1);
  AddMemoryItems(2, 100, 10);
  // The first item is selected on purpose: pages inserted at the selection would push 100 and 101
  // out of places 0 and 1.
  Grid->SetSelectedIndex(0);
  App.Append = 1;
  TPxTWainParams& tp = Mio->TWainParams();
  int source = -1;
  for (int i = 0; i < tp.SourceCount(); ++i)
    if (tp.SourceName(i) == "test:0") source = i;
  if (source < 0) GTEST_SKIP() << "SANE test backend not found";
  tp.SelectSource(source);
  tp.VisibleDialog = false;
  // A low resolution keeps the scans small, and 25 is also the value looked for in the records
  // afterwards.
  tp.XResolution().SetCurrentValue(25);
  tp.YResolution().SetCurrentValue(25);
  tp.SetFeederEnabled(true);
  tp.SetDuplexEnabled(false);
  // Stop the batch after three pages.
  int received = 0;
  Mio->OnAcquireBitmap = [&](TPxBitmap*, bool&) {
    // Set while the third page is being handed over. That page is still kept, which gives 2 + 3 =
    // 5 items, and Acquire still answers true.
    if (++received == 3) Mio->Aborting = 1;
  };
  EXPECT_TRUE(Mio->Acquire(0));
  EXPECT_EQ(App.Append, 0);
  ASSERT_EQ(Grid->ImageCount(), 5);
  EXPECT_EQ(Grid->StoredImageWidth(0), 100);
  EXPECT_EQ(Grid->StoredImageWidth(1), 101);
  for (int i = 2; i < 5; ++i) {
    EXPECT_TRUE(Grid->HasStoredImage(i));
    EXPECT_EQ(Mio->GetParams(i)->DpiX(), 25) << "the engine fills the item's record";
  }
  EXPECT_FALSE(Mio->AcquireOpen());
}

TEST_F(MioRoads, GifClaimingAHugeScreenEndsQuickly) {
  // Two 1x1 frames on a 65535 x 65535 logical screen.
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
  for (int k = 0; k < 2; ++k) {
    const uint8_t frame[] = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00};
    gif.insert(gif.end(), std::begin(frame), std::end(frame));
  }
  gif.push_back(0x3B);
  const std::string name = TempDir() + "huge.gif";
  WriteBytes(name, gif);
  // Processor time, not clock time, so a busy machine does not fail the test. The screen has 65535
  // * 65535 pixels, over four thousand million, so filling it even once per frame would show.
  const double t0 = ProcessCpuSeconds();
  Mio->LoadFromFile(name);
  EXPECT_LT(ProcessCpuSeconds() - t0, 5.0) << "the screen's size was worked through";
  // The load is expected to give up as a whole: the end is signalled, but neither an item nor a
  // record stays behind, although the frames themselves are tiny.
  EXPECT_EQ(Mio->Aborting, 1);
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(Grid->ImageCount(), 0);
  EXPECT_EQ(Mio->ParamsCount(), 0);
}

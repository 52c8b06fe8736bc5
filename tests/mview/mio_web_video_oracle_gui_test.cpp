// A grid's TImagoMIO taking every frame of an AVI or other video file, and
// an image from an http:// address; and the grid's on-demand items that name
// a video frame ("file::n"). Video fixtures are made by the ffmpeg command
// line at test time and frame K must equal ffmpeg's own frame K; downloads
// come from a scripted server on 127.0.0.1.
#include <algorithm>
#include <cmath>

#include "MViewTestUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/PxProgress.h"
#include "imaging/views/ImagoMIO.h"
#include "tests/common/LoopbackHttp.h"
#include "tests/common/TestUtil.h"

using namespace mvt;

namespace {

constexpr int W = 64, H = 48;

std::string Q(const std::string& name) { return ShellQuote(TempDir() + name); }

void Make(const std::string& cmd) { ASSERT_EQ(RunCommand(cmd + " 2>&1"), 0) << cmd; }

// ffmpeg's own frame k of a file as bgr24 rows, top-down.
std::vector<unsigned char> Oracle(const std::string& name, int k) {
  const std::string out = TempDir() + "oracle.raw";
  RunCommand("ffmpeg -v error -y -i " + Q(name) + " -vf 'select=eq(n\\," + std::to_string(k) +
             ")' -vsync 0 -frames:v 1 -pix_fmt bgr24 -f rawvideo " + ShellQuote(out));
  return ReadAllBytes(out);
}

// Largest difference between a 24-bit bitmap and the rows; huge when the
// size or layout differs.
int MostDiff(TPxBitmap& b, const std::vector<unsigned char>& rows) {
  const int w = b.Width(), h = b.Height();
  if (b.PixelFormat() != px24RGB || rows.size() != static_cast<size_t>(w) * h * 3) return 1 << 20;
  int most = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = b.ScanLine(y);
    for (int x = 0; x < w * 3; ++x) most = std::max(most, std::abs(r[x] - rows[static_cast<size_t>(y) * w * 3 + x]));
  }
  return most;
}

struct MioWebVideo : MViewTest {
  static void SetUpTestSuite() {
    PxFormatsInitialize();
    if (!HaveTool("ffmpeg")) return;
    const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 ";
    Make(src + "-frames:v 6 -c:v rawvideo -pix_fmt bgr24 " + Q("six.avi"));
    Make(src + "-frames:v 8 -c:v ffv1 " + Q("eight.mkv"));
    Make("ffmpeg -v error -y -f lavfi -i sine=duration=1 -c:a pcm_s16le " + Q("audio.avi"));
    // Twelve frames announced, the last ones cut away.
    Make(src + "-frames:v 12 -c:v rawvideo -pix_fmt bgr24 " + Q("long.avi"));
    const auto whole = ReadAllBytes(TempDir() + "long.avi");
    WriteFileBytes(TempDir() + "cut.avi",
                   std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3)));
    WriteFileBytes(TempDir() + "notes.vid", std::vector<unsigned char>(400, 'a'));
  }
  void SetUp() override {
    MViewTest::SetUp();
    Mio = Grid->GetMIO();
    Mio->OnFinishWork = [this](TPxView*) { ++Finished; };
    Mio->OnProgress = [this](TPxView*, int p) { Progress.push_back(p); };
  }
  // Item i's image against ffmpeg's frame k of name.
  int ItemDiff(int i, const std::string& name, int k) {
    TPxBitmap b;
    if (!Grid->CopyImageTo(i, &b)) return 1 << 20;
    return MostDiff(b, Oracle(name, k));
  }
  TImagoMIO* Mio = nullptr;
  int Finished = 0;
  std::vector<int> Progress;
};

}  // namespace

TEST_F(MioWebVideo, EveryAviFrameLandsInOrderAtTheSelection) {
  REQUIRE_TOOL("ffmpeg");
  AddMemoryItems(2, 100, 10);
  Grid->SetSelectedIndex(1);
  Mio->LoadFromFile(TempDir() + "six.avi");
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(Mio->Aborting, 0);
  EXPECT_EQ(Grid->LockCount(), 0);
  ASSERT_EQ(Grid->ImageCount(), 8);
  EXPECT_EQ(Mio->ParamsCount(), 8);
  EXPECT_EQ(Grid->StoredImageWidth(0), 100);
  EXPECT_EQ(Grid->StoredImageWidth(7), 101);
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ItemDiff(1 + k, "six.avi", k), 0);
    if (k > 0) {
      EXPECT_GT(ItemDiff(1 + k, "six.avi", k - 1), 0);
    }
    EXPECT_EQ(Grid->GetImageDelay(1 + k), 40);
    TPxIOParams* rec = Mio->GetParams(1 + k);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->ImageIndex(), 1 + k);
    EXPECT_EQ(rec->Width, W);
    EXPECT_EQ(rec->Height, H);
    EXPECT_EQ(rec->BitsPerSample, 8);
    EXPECT_EQ(rec->SamplesPerPixel, 3);
    EXPECT_EQ(rec->AviFrameDelay, 40);
    EXPECT_EQ(rec->FileName, TempDir() + "six.avi");
  }
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.front(), 0);
  EXPECT_EQ(Progress.back(), 100);
}

TEST_F(MioWebVideo, VideoFilesOfOtherKindsLandFrameByFrame) {
  REQUIRE_TOOL("ffmpeg");
  // An unregistered extension goes to the general video road.
  Mio->LoadFromFile(TempDir() + "eight.mkv");
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(Mio->Aborting, 0);
  EXPECT_EQ(Grid->LockCount(), 0);
  ASSERT_EQ(Grid->ImageCount(), 8);
  for (int k : {0, 3, 7}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ItemDiff(k, "eight.mkv", k), 0) << "ffv1 is lossless";
    EXPECT_GT(ItemDiff(k, "eight.mkv", k == 0 ? 1 : k - 1), 0);
    EXPECT_EQ(Grid->GetImageDelay(k), 40);
    EXPECT_EQ(Mio->GetParams(k)->FileName, TempDir() + "eight.mkv");
  }
}

TEST_F(MioWebVideo, FilesWithoutFramesEndOnceWithTheGridUnlocked) {
  REQUIRE_TOOL("ffmpeg");
  AddMemoryItems(1, 100, 10);
  // An AVI the frame reader refuses goes on to the general road, which finds
  // no video either; a file that is no video; a file that is not there.
  for (const char* name : {"audio.avi", "notes.vid", "missing.avi"}) {
    SCOPED_TRACE(name);
    Finished = 0;
    Mio->LoadFromFile(TempDir() + name);
    EXPECT_EQ(Finished, 1);
    EXPECT_EQ(Mio->Aborting, 1);
    EXPECT_EQ(Grid->LockCount(), 0);
    EXPECT_EQ(Grid->ImageCount(), 1);
    EXPECT_EQ(Mio->ParamsCount(), 1);
  }
}

TEST_F(MioWebVideo, ACutAviKeepsTheFramesBeforeTheCut) {
  REQUIRE_TOOL("ffmpeg");
  Mio->LoadFromFile(TempDir() + "cut.avi");
  EXPECT_EQ(Finished, 1);
  EXPECT_EQ(Grid->LockCount(), 0);
  EXPECT_EQ(Mio->Aborting, 1) << "the file holds fewer frames than it announces";
  EXPECT_GE(Grid->ImageCount(), 1);
  EXPECT_LT(Grid->ImageCount(), 12);
  EXPECT_EQ(Mio->ParamsCount(), Grid->ImageCount());
  // Never a repeated or stale frame in place of a missing one.
  for (int k = 0; k < Grid->ImageCount(); ++k) EXPECT_EQ(ItemDiff(k, "long.avi", k), 0) << k;
}

TEST_F(MioWebVideo, OnDemandItemsNamingVideoFramesShowThoseFrames) {
  REQUIRE_TOOL("ffmpeg");
  const std::string mkv = TempDir() + "eight.mkv";
  const std::string avi = TempDir() + "six.avi";
  // Frames out of order, of two files, and one past the end of each.
  const std::vector<std::pair<std::string, int>> items = {{mkv, 5}, {avi, 2}, {mkv, 0}, {mkv, 8}, {avi, 6}, {avi, 5}};
  for (size_t i = 0; i < items.size(); ++i) {
    Grid->InsertImageNoSelect(static_cast<int>(i));
    Grid->SetImageFileName(static_cast<int>(i), items[i].first + "::" + std::to_string(items[i].second));
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const int idx = static_cast<int>(i);
    SCOPED_TRACE(items[i].first + " " + std::to_string(items[i].second));
    const bool inside = items[i].second < (items[i].first == mkv ? 8 : 6);
    EXPECT_EQ(Grid->FetchImage(idx), inside);
    if (!inside) continue;
    const std::string base = items[i].first == mkv ? "eight.mkv" : "six.avi";
    EXPECT_EQ(ItemDiff(idx, base, items[i].second), 0);
    EXPECT_EQ(Grid->GetImageDelay(idx), 40);
  }
  EXPECT_EQ(Grid->PerFileIOCount(), 2);
}

// ---------------------------------------------------------------- web

namespace {

std::string TiffOf(int pages) {
  TMemoryStream ms;
  for (int k = 0; k < pages; ++k) {
    TPxBitmap b(20 + k, 10, px8g);
    b.Fill(k * 40);
    TPxIOParams p;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.TiffCompression = ioTIFF_LZW;
    p.SetImageIndex(k);
    TPxProgressRec rec;
    ms.Seek(0, soBeginning);
    SaveTiff(ms, k > 0, &b, p, rec);
  }
  return std::string(static_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.Size()));
}

}  // namespace

TEST_F(MioWebVideo, DownloadsLandByContentAndEveryFailureEndsOnce) {
  REQUIRE_TOOL("convert");
  const std::string tiff = TiffOf(3);
  Make("convert -size 7x5 xc:red " + Q("red.png"));
  const auto pngBytes = ReadAllBytes(TempDir() + "red.png");
  const std::string png(pngBytes.begin(), pngBytes.end());
  TLoopbackHttpServer server([&](const TLoopbackRequest& r, TLoopbackConnection& c) {
    const std::string& t = r.Target;
    if (t == "/three.tif") {
      // In pieces, with its length: progress rises.
      c.Send(HttpHead(200, "Content-Type: image/tiff\r\nContent-Length: " + std::to_string(tiff.size()) + "\r\n"));
      for (size_t at = 0; at < tiff.size(); at += 64) {
        c.Send(tiff.substr(at, 64));
        c.Pause(1);
      }
    } else if (t == "/red") {
      c.Send(HttpHead(200, "Content-Type: image/png; charset=x\r\n") + png);
    } else if (t == "/odd") {
      c.Send(HttpHead(200, "Content-Type: image/../../x;y\r\n") + png);
    } else if (t == "/moved") {
      c.Send(HttpHead(302, "Location: /red\r\nContent-Length: 0\r\n"));
    } else if (t == "/short") {
      c.Send(HttpHead(200, "Content-Length: " + std::to_string(tiff.size() + 500) + "\r\n") + tiff);
    } else if (t == "/text") {
      c.Send(HttpHead(200, "Content-Type: text/plain\r\n") + std::string(300, 'z'));
    } else if (t == "/endless") {
      c.Send(HttpHead(200, "Content-Type: image/tiff\r\n"));
      std::string block(4096, 'x');
      while (c.Send(block)) {
      }
    } else if (t == "/stall") {
      c.Send(HttpHead(200, "Content-Length: 1000\r\n") + std::string(10, 'x'));
      c.Pause(5000);
    } else {
      c.Send(HttpHead(404, "Content-Length: 0\r\n"));
    }
  });
  Mio->HttpMaxBytes = 1 << 20;
  Mio->HttpStallTimeout = 1;

  struct Case {
    std::string Url;
    int Items;                // added by the load (0: failure)
    int FirstWidth;           // of the first added item
  };
  const std::vector<Case> cases = {
      {server.Base() + "/three.tif", 3, 20}, {server.Base() + "/red", 1, 7},   {server.Base() + "/odd", 1, 7},
      {server.Base() + "/moved", 1, 7},      {server.Base() + "/gone", 0, 0},  {server.Base() + "/short", 0, 0},
      {server.Base() + "/text", 0, 0},       {server.Base() + "/endless", 0, 0}, {server.Base() + "/stall", 0, 0},
      {server.Base(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    Grid->Clear();
    Finished = 0;
    Progress.clear();
    Mio->LoadFromFile(c.Url);
    EXPECT_EQ(Finished, 1);
    EXPECT_EQ(Mio->Aborting, c.Items == 0 ? 1 : 0);
    EXPECT_EQ(Grid->LockCount(), 0);
    ASSERT_EQ(Grid->ImageCount(), c.Items);
    EXPECT_EQ(Mio->ParamsCount(), c.Items);
    for (int i = 0; i < c.Items; ++i) EXPECT_EQ(Grid->StoredImageWidth(i), c.FirstWidth + i);
  }
  // The TIFF arrived in pieces with its length: progress rose to 100.
  Grid->Clear();
  Progress.clear();
  Mio->LoadFromURL(server.Base() + "/three.tif");
  const auto first100 = std::find(Progress.begin(), Progress.end(), 100);
  ASSERT_NE(first100, Progress.end());
  EXPECT_TRUE(std::is_sorted(Progress.begin(), first100));
  EXPECT_GE(first100 - Progress.begin(), 2) << "values below 100 came while the body arrived";
  EXPECT_EQ(Progress.back(), 100);

  // Refused addresses: nothing is sent, one finish each.
  const size_t before = server.Requests().size();
  for (const std::string& url : {std::string("http://user@127.0.0.1:") + std::to_string(server.Port()) + "/red",
                                 server.Base() + "/r\x01" "ed", std::string("ftp://127.0.0.1/red")}) {
    Finished = 0;
    Grid->Clear();
    Mio->LoadFromURL(url);
    EXPECT_EQ(Finished, 1);
    EXPECT_EQ(Mio->Aborting, 1);
    EXPECT_EQ(Grid->ImageCount(), 0);
  }
  EXPECT_EQ(server.Requests().size(), before);
}

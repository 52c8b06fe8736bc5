// AVI and video frames, judged by the ffmpeg command line: fixtures are made
// from its test pattern at test time, and frame K must equal what ffmpeg
// itself decodes as frame K (exactly for lossless codecs).
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxDirectShow.h"
#include "imaging/io/PxMediaInput.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/UiQueue.h"
#include "tests/common/LoopbackHttp.h"
#include "tests/common/TestUtil.h"

namespace {

constexpr int W = 64, H = 48;

class VideoTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!HaveTool("ffmpeg")) return;
    Dir = new TTempDir();
    const std::string src = "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 ";
    Make(src + "-frames:v 12 -c:v rawvideo -pix_fmt bgr24 " + F("a24.avi"));
    Make(src + "-frames:v 12 -c:v rawvideo -pix_fmt rgb555le " + F("a555.avi"));
    Make(src + "-frames:v 12 -c:v rawvideo -pix_fmt pal8 " + F("p8.avi"));
    Make(src + "-frames:v 30 -c:v mpeg4 -q:v 2 -g 10 " + F("mpeg4.avi"));
    Make(src + "-frames:v 30 -c:v mpeg4 -q:v 2 -g 10 " + F("clip.mp4"));
    Make(src + "-t 10 -c:v ffv1 " + F("ten.mkv"));
    Make("ffmpeg -v error -y -f lavfi -i sine=duration=1 -c:a pcm_s16le " + F("audio.avi"));
    // An MPEG-TS whose frames grow midway.
    Make(src + "-frames:v 25 -c:v mpeg2video -q:v 2 " + F("p1.ts"));
    Make("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 25 -c:v mpeg2video -q:v 2 "
         "-output_ts_offset 1 " + F("p2.ts"));
    Make("cat " + F("p1.ts") + " " + F("p2.ts") + " > " + F("grow.ts"));
    // Containers and streams whose frames are not where a seek by time or an
    // average frame rate puts them.
    Make(src + "-frames:v 30 -c:v mpeg2video -q:v 2 " + F("m2.ts"));
    Make(src + "-frames:v 30 -c:v mpeg1video -q:v 2 -f mpeg " + F("m1.mpg"));
    Make(src + "-frames:v 30 -c:v libx264 -g 25 " + F("h264.ts"));
    // 35 frames with a gap of 0.64 s after the twentieth.
    Make(src + "-frames:v 35 -vf \"setpts='PTS+if(gte(N\\,20)\\,0.64/TB\\,0)'\" -fps_mode passthrough "
               "-c:v libx264 -g 10 " + F("vfr.mp4"));
    Make(src + "-frames:v 20 -c:v rawvideo -pix_fmt pal8 " + F("p8.mov"));
    // The index first, so that a cut keeps it and loses frames.
    Make(src + "-frames:v 30 -c:v libx264 -g 10 -movflags +faststart " + F("front.mp4"));
    Make(src + "-frames:v 10 -c:v ffv1 " + F("ten.nut"));
    Make(src + "-frames:v 10 -c:v mpeg2video -q:v 2 " + F("m2short.ts"));
    Make("cat " + F("m2short.ts") + " " + F("m2short.ts") + " > " + F("twice.ts"));
    // Two frames 10^7 s apart: a frame delay no int holds.
    Make(src + "-frames:v 2 -vf setpts=N*10000000/TB -fps_mode passthrough -c:v ffv1 " + F("slow.mkv"));
    // A colour table of its own for every frame (palette-change chunks).
    Make("ffmpeg -v error -y -f lavfi -i mandelbrot=size=64x48:rate=25 -frames:v 24 -vf "
         "\"split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1\" -c:v rawvideo -pix_fmt pal8 " +
         F("palchange.avi"));
    WriteFileBytes(Dir->File("notes.txt"), std::vector<unsigned char>(400, 'a'));
    PxFormatsInitialize();
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override { REQUIRE_TOOL("ffmpeg"); }

  static std::string F(const std::string& name) { return ShellQuote(Dir->File(name)); }
  static void Make(const std::string& cmd) { ASSERT_EQ(RunCommand(cmd + " 2>&1"), 0) << cmd; }
  static std::string P(const std::string& name) { return Dir->File(name); }

  // ffmpeg's own frame k as bgr24 rows, top-down.
  static std::vector<unsigned char> Oracle(const std::string& name, int k) {
    const std::string out = Dir->File("oracle.raw");
    RunCommand("ffmpeg -v error -y -i " + F(name) + " -vf 'select=eq(n\\," + std::to_string(k) +
               ")' -vsync 0 -frames:v 1 -pix_fmt bgr24 -f rawvideo " + ShellQuote(out));
    return ReadAllBytes(out);
  }
  // ffmpeg's frames, all in one run, as bgr24 rows; empty unless there are
  // count of them.
  static std::vector<std::vector<unsigned char>> OracleAll(const std::string& name, int count) {
    RunCommand("ffmpeg -v error -y -i " + F(name) + " -vsync 0 -pix_fmt bgr24 -f rawvideo " + F("all.raw"));
    const std::vector<unsigned char> all = ReadAllBytes(P("all.raw"));
    const size_t frameBytes = static_cast<size_t>(W) * H * 3;
    std::vector<std::vector<unsigned char>> frames;
    if (all.size() != frameBytes * count) return frames;
    for (int k = 0; k < count; ++k)
      frames.emplace_back(all.begin() + static_cast<ptrdiff_t>(frameBytes * k),
                          all.begin() + static_cast<ptrdiff_t>(frameBytes * (k + 1)));
    return frames;
  }
  // Mean and largest difference between the bitmap and the rows.
  static void Compare(TPxBitmap& b, const std::vector<unsigned char>& rows, double& mean, int& most) {
    mean = 1e9;
    most = 1 << 20;
    const int w = b.Width(), h = b.Height();
    if (b.PixelFormat() != px24RGB || rows.size() != static_cast<size_t>(w) * h * 3) return;
    long long sum = 0;
    most = 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t* r = b.ScanLine(y);
      for (int x = 0; x < w * 3; ++x) {
        const int d = std::abs(r[x] - rows[static_cast<size_t>(y) * w * 3 + x]);
        sum += d;
        most = std::max(most, d);
      }
    }
    mean = static_cast<double>(sum) / (static_cast<double>(w) * h * 3);
  }
  // Frame k matches ffmpeg's frame k (mean within meanTol, max within
  // maxTol) and is told apart from frames k - 1 and k + 1.
  static void ExpectFrame(TPxBitmap& b, const std::string& name, int k, int count, double meanTol, int maxTol) {
    double mean;
    int most;
    Compare(b, Oracle(name, k), mean, most);
    EXPECT_LE(mean, meanTol) << name << " frame " << k;
    EXPECT_LE(most, maxTol) << name << " frame " << k;
    for (int n : {k - 1, k + 1}) {
      if (n < 0 || n >= count) continue;
      double m2;
      int most2;
      Compare(b, Oracle(name, n), m2, most2);
      EXPECT_GT(m2, mean) << name << " frame " << k << " against " << n;
      EXPECT_GT(most2, maxTol) << name << " frame " << k << " against " << n;
    }
  }

  static TTempDir* Dir;
};
TTempDir* VideoTest::Dir = nullptr;

struct TFinishCount {
  int Finishes = 0;
  void Hook(TImagoIO& io) {
    io.OnFinishWork = [this](TImagoIO*) { ++Finishes; };
  }
};

TEST_F(VideoTest, AviFramesInTheirOwnDepthMatchFfmpeg) {
  struct Case {
    const char* File;
    int Frames;
    int Bits;
    int Samples;
    double MeanTol;
    int MaxTol;
  } cases[] = {
      {"a24.avi", 12, 8, 3, 0, 0},
      {"a555.avi", 12, 5, 3, 4, 7},
      {"p8.avi", 12, 8, 1, 0, 0},
      {"mpeg4.avi", 30, 8, 3, 1, 2},
  };
  for (const auto& c : cases) {
    TImagoIO io;
    TFinishCount fc;
    fc.Hook(io);
    ASSERT_EQ(io.OpenAviFile(P(c.File)), c.Frames) << c.File << ": " << io.LastError();
    for (int k : {0, 7, c.Frames - 1, 3}) {
      io.LoadAviFrame(static_cast<uint32_t>(k));
      ASSERT_EQ(io.Aborting(), 0) << c.File << " " << k << ": " << io.LastError();
      EXPECT_EQ(io.Params().AviFrameDelay, 40);
      EXPECT_EQ(io.Params().AviFrameCount(), c.Frames);
      EXPECT_EQ(io.Params().BitsPerSample, c.Bits) << c.File;
      EXPECT_EQ(io.Params().SamplesPerPixel, c.Samples) << c.File;
      EXPECT_EQ(io.PxBitmap()->Width(), W);
      EXPECT_EQ(io.PxBitmap()->Height(), H);
      ExpectFrame(*io.PxBitmap(), c.File, k, c.Frames, c.MeanTol, c.MaxTol);
    }
    const int before = fc.Finishes;
    io.LoadAviFrame(static_cast<uint32_t>(c.Frames));
    EXPECT_EQ(io.Aborting(), 1);
    EXPECT_EQ(fc.Finishes, before + 1);
    io.CloseAviFile();
    io.LoadAviFrame(0);
    EXPECT_EQ(io.Aborting(), 1) << "no file open";
  }
}

TEST_F(VideoTest, LoadFromFileReadsTheAviFrameOfTheImageIndex) {
  TImagoIO io;
  TFinishCount fc;
  fc.Hook(io);
  io.Params().SetImageIndex(5);
  io.LoadFromFile(P("a24.avi"));
  EXPECT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(fc.Finishes, 1);
  EXPECT_EQ(io.Params().FileType, ioAVI);
  EXPECT_EQ(io.Params().FileName, P("a24.avi"));
  EXPECT_FALSE(io.IsAviFileOpen());
  ExpectFrame(*io.PxBitmap(), "a24.avi", 5, 12, 0, 0);

  // No video stream, no file: a failure, one finish, nothing loaded.
  for (const char* bad : {"audio.avi", "missing.avi", "notes.txt"}) {
    TImagoIO other;
    TFinishCount f2;
    f2.Hook(other);
    std::string name = P(bad);
    if (std::string(bad) == "notes.txt") {
      RunCommand("cp " + F(bad) + " " + F("notes.avi"));
      name = P("notes.avi");
    }
    other.LoadFromFile(name);
    EXPECT_EQ(other.Aborting(), 1) << bad;
    EXPECT_EQ(f2.Finishes, 1) << bad;
    EXPECT_TRUE(other.PxBitmap()->IsEmpty()) << bad;
  }
}

TEST_F(VideoTest, BothSeekRoadsGiveFfmpegsFrames) {
  struct Case {
    const char* File;
    int Frames;
    int Mul;
    double MeanTol;
    int MaxTol;
  } cases[] = {
      // Matroska does not count its frames: they are counted by decoding,
      // and sought by frame like those of AVI and MP4.
      {"ten.mkv", 250, 1, 0, 0},
      {"a24.avi", 12, 1, 0, 0},
      {"clip.mp4", 30, 1, 1, 2},
  };
  for (const auto& c : cases) {
    TImagoIO io;
    ASSERT_EQ(io.OpenVideoFile(P(c.File)), c.Frames) << c.File << ": " << io.LastError();
    EXPECT_EQ(io.Aborting(), 0);
    EXPECT_TRUE(io.IsVideoFileOpen());
    EXPECT_EQ(io.MediaFileMul(), c.Mul) << c.File;
    EXPECT_NEAR(io.MediaFileRate(), 40.0, 1e-9) << c.File;
    EXPECT_EQ(io.Params().MediaFrameCount(), c.Frames);
    EXPECT_EQ(io.Params().Width, W);
    EXPECT_EQ(io.Params().Height, H);
    for (int k : {10, 0, c.Frames - 1, 11, 2}) {
      if (k >= c.Frames) continue;
      io.LoadVideoFrame(k);
      ASSERT_EQ(io.Aborting(), 0) << c.File << " " << k << ": " << io.LastError();
      EXPECT_EQ(io.Params().ImageIndex(), k);
      EXPECT_EQ(io.Params().MediaFrameDelay, 40);
      ExpectFrame(*io.PxBitmap(), c.File, k, c.Frames, c.MeanTol, c.MaxTol);
    }
    // Outside the file: a failure, and the image keeps the last frame.
    for (int k : {c.Frames, -1}) {
      io.LoadVideoFrame(k);
      EXPECT_EQ(io.Aborting(), 1) << c.File << " " << k;
    }
    io.CloseMediaFile();
    EXPECT_FALSE(io.IsVideoFileOpen());
  }
}

// Every frame K of the video road is the K-th frame ffmpeg decodes, and the
// frames are counted as ffprobe counts them by decoding: streams that start
// between key frames, a variable frame rate, palette frames, a container
// without a count, two files joined.
TEST_F(VideoTest, EveryFrameIsFfmpegsFrameOfTheSamePlace) {
  REQUIRE_TOOL("ffprobe");
  struct Case {
    const char* File;
    double MeanTol;
    int MaxTol;
  } cases[] = {
      {"m2.ts", 1, 3},  {"m1.mpg", 1, 3},   {"h264.ts", 1, 3},  {"vfr.mp4", 1, 3},
      {"p8.avi", 0, 0}, {"p8.mov", 0, 0}, {"ten.nut", 0, 0}, {"twice.ts", 1, 3},
  };
  // A case that fails stops there; the next case still runs.
  auto check = [&](const Case& c) {
    std::string out;
    RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                   F(c.File),
               &out);
    const int count = std::atoi(out.c_str());
    ASSERT_GT(count, 0);
    const auto frames = OracleAll(c.File, count);
    ASSERT_EQ(frames.size(), static_cast<size_t>(count));
    auto oracle = [&](int k) { return frames[static_cast<size_t>(k)]; };
    TImagoIO io;
    ASSERT_EQ(io.OpenVideoFile(P(c.File)), count) << io.LastError();
    EXPECT_EQ(io.Params().MediaFrameCount(), count);
    EXPECT_EQ(FileImageCount(P(c.File)), count);
    // Backwards (a seek for every frame, the first frame last), then
    // forwards (reading on).
    std::vector<int> order;
    for (int k = count - 1; k >= 0; --k) order.push_back(k);
    for (int k = 0; k < count; ++k) order.push_back(k);
    int wrong = 0;
    for (int k : order) {
      io.LoadVideoFrame(k);
      ASSERT_EQ(io.Aborting(), 0) << k << ": " << io.LastError();
      double mean;
      int most;
      Compare(*io.PxBitmap(), oracle(k), mean, most);
      bool right = mean <= c.MeanTol && most <= c.MaxTol;
      // And told apart from its neighbours (where the encoder kept them
      // apart).
      for (int n : {k - 1, k + 1}) {
        if (n < 0 || n >= count || oracle(n) == oracle(k)) continue;
        double m2;
        int most2;
        Compare(*io.PxBitmap(), oracle(n), m2, most2);
        right = right && m2 > mean && most2 > c.MaxTol;
      }
      if (!right) {
        ++wrong;
        ADD_FAILURE() << "frame " << k << ": mean " << mean << ", most " << most;
        if (wrong > 3) break;
      }
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    check(c);

  }
}

// An AVI whose colour table changes on every frame (ffmpeg's palette-change
// chunks), a copy whose changes each name only half the entries (a frame's
// table is then built from every change before it), and the first file
// again with room for only 5 tables (the frames past them get theirs by
// reading from the start): every frame, asked for out of order, backwards
// and forwards, on the AVI road, the video road and by loading the file, has
// exactly ffmpeg's colours.
TEST_F(VideoTest, EveryFrameOfAPaletteChangingAviHasItsOwnColours) {
  const int n = 24;
  std::vector<unsigned char> bytes = ReadAllBytes(P("palchange.avi"));
  int changes = 0;
  for (size_t i = 0; i + 10 <= bytes.size(); ++i)
    if (std::equal(bytes.begin() + static_cast<ptrdiff_t>(i), bytes.begin() + static_cast<ptrdiff_t>(i) + 8,
                   "00pc\x04\x04\x00\x00")) {  // a change of 256 entries
      bytes[i + 8] = 64;                         // from entry 64
      bytes[i + 9] = 128;                        // 128 entries
      ++changes;
    }
  ASSERT_EQ(changes, n - 1) << "one change before every frame but the first";
  WriteFileBytes(P("palpartial.avi"), bytes);
  RunCommand("cp " + F("palchange.avi") + " " + F("palfew.avi"));

  std::vector<int> order;
  for (int i = 0; i < n; ++i) order.push_back(i * 7 % n);
  for (int k = n - 1; k >= 0; --k) order.push_back(k);
  for (int k = 0; k < n; ++k) order.push_back(k);
  const size_t kept = TPxMediaInput::PaletteMapTables;
  for (const char* name : {"palchange.avi", "palpartial.avi", "palfew.avi"}) {
    SCOPED_TRACE(name);
    TPxMediaInput::PaletteMapTables = std::string(name) == "palfew.avi" ? 5 : kept;
    const auto frames = OracleAll(name, n);
    ASSERT_EQ(frames.size(), static_cast<size_t>(n));
    int wrong = 0;
    auto judge = [&](TImagoIO& io, int k, const char* road) {
      double mean;
      int most;
      Compare(*io.PxBitmap(), frames[static_cast<size_t>(k)], mean, most);
      if (io.Aborting() == 0 && most == 0) return;
      ++wrong;
      ADD_FAILURE() << road << " frame " << k << ": " << io.LastError() << " mean " << mean << ", most " << most;
    };
    TImagoIO avi, video;
    ASSERT_EQ(avi.OpenAviFile(P(name)), n) << avi.LastError();
    ASSERT_EQ(video.OpenVideoFile(P(name)), n) << video.LastError();
    for (int k : order) {
      avi.LoadAviFrame(static_cast<uint32_t>(k));
      judge(avi, k, "AVI");
      video.LoadVideoFrame(k);
      judge(video, k, "video");
      if (wrong > 4) break;
    }
    for (int k : {n - 1, 9, 0}) {
      TImagoIO once;
      once.Params().SetImageIndex(k);
      once.LoadFromFile(P(name));
      judge(once, k, "file");
    }
  }
  TPxMediaInput::PaletteMapTables = kept;
}

// Cut and damaged copies of those videos: no crash, no hang; a cut file
// counts the frames ffprobe decodes from it (also those a decoder still
// holds when the damage comes) and its last frame is ffmpeg's, and a frame
// either loads or is refused.
TEST_F(VideoTest, CutAndDamagedVideosCountWhatDecodesAndNeverCrash) {
  REQUIRE_TOOL("ffprobe");
  for (const char* name : {"m2.ts", "m1.mpg", "vfr.mp4", "p8.mov", "twice.ts", "ten.nut", "front.mp4"}) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> whole = ReadAllBytes(P(name));
    ASSERT_GT(whole.size(), 1000u);
    std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() * 3 / 5));
    std::vector<unsigned char> flipped = whole;
    for (size_t i = flipped.size() / 3; i < flipped.size(); i += 97) flipped[i] ^= 0x5a;
    const std::string ext = std::string(name).substr(std::string(name).rfind('.'));
    for (const auto& [what, bytes] : {std::pair{"cut", &cut}, std::pair{"flipped", &flipped}}) {
      SCOPED_TRACE(what);
      const std::string file = P(std::string(what) + ext);
      WriteFileBytes(file, *bytes);
      TImagoIO io;
      const int n = io.OpenVideoFile(file);
      if (std::string(what) == "cut") {
        std::string out;
        RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                       ShellQuote(file),
                   &out);
        EXPECT_EQ(n, std::atoi(out.c_str())) << io.LastError();
        const auto frames = OracleAll(std::string(what) + ext, n);
        if (n > 0 && frames.size() == static_cast<size_t>(n)) {
          io.LoadVideoFrame(n - 1);
          double mean;
          int most;
          Compare(*io.PxBitmap(), frames.back(), mean, most);
          EXPECT_LE(mean, 1) << "the last frame";
          EXPECT_LE(most, 3) << "the last frame";
        }
      }
      for (int k : {n - 1, 0, n / 2, n}) {
        if (k < 0) continue;
        io.LoadVideoFrame(k);
        if (io.Aborting() == 0) {
          EXPECT_LT(k, n);
          EXPECT_EQ(io.PxBitmap()->Width(), W);
        } else {
          EXPECT_FALSE(io.LastError().empty());
        }
      }
    }
  }
}

// Frame times no int holds: the delays are held at the int range, and the
// frames are still counted and found.
TEST_F(VideoTest, AFrameDelayBeyondTheIntRangeIsHeldAtItsLimit) {
  TImagoIO io;
  ASSERT_EQ(io.OpenVideoFile(P("slow.mkv")), 2) << io.LastError();
  for (int k : {1, 0}) {
    io.LoadVideoFrame(k);
    ASSERT_EQ(io.Aborting(), 0) << io.LastError();
    EXPECT_EQ(io.Params().MediaFrameDelay, INT_MAX);
    ExpectFrame(*io.PxBitmap(), "slow.mkv", k, 2, 0, 0);
  }
  std::string out;
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " info " + F("slow.mkv"), &out), 0);
  EXPECT_EQ(out, "video 64 48 24 2 delay 2147483647\n");

  // An AVI stream header claiming one frame per 3 * 10^9 s.
  std::vector<unsigned char> avi = ReadAllBytes(P("a24.avi"));
  const std::string tag = "strh";
  const auto at = std::search(avi.begin(), avi.end(), tag.begin(), tag.end());
  ASSERT_NE(at, avi.end());
  const size_t strh = static_cast<size_t>(at - avi.begin()) + 8;  // after the chunk's name and size
  ASSERT_EQ(std::string(avi.begin() + static_cast<ptrdiff_t>(strh), avi.begin() + static_cast<ptrdiff_t>(strh) + 4),
            "vids");
  const uint32_t scale = 3000000000u, rate = 1;
  for (int i = 0; i < 4; ++i) {
    avi[strh + 20 + i] = static_cast<unsigned char>(scale >> (8 * i));
    avi[strh + 24 + i] = static_cast<unsigned char>(rate >> (8 * i));
  }
  WriteFileBytes(P("slow.avi"), avi);
  TImagoIO aviIo;
  ASSERT_EQ(aviIo.OpenAviFile(P("slow.avi")), 12) << aviIo.LastError();
  aviIo.LoadAviFrame(3);
  ASSERT_EQ(aviIo.Aborting(), 0) << aviIo.LastError();
  EXPECT_EQ(aviIo.Params().AviFrameDelay, INT_MAX);
}

TEST_F(VideoTest, FileImageCountAgreesWithFfprobe) {
  REQUIRE_TOOL("ffprobe");
  for (const char* f : {"ten.mkv", "a24.avi", "clip.mp4"}) {
    std::string out;
    RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                   F(f),
               &out);
    EXPECT_EQ(FileImageCount(P(f)), std::atoi(out.c_str())) << f;
  }
  EXPECT_EQ(FileImageCount(P("notes.txt")), 0);
  EXPECT_EQ(FileImageCount(P("audio.avi")), 0);
}

TEST_F(VideoTest, AFrameSizeChangeKeepsTheFirstSize) {
  TImagoIO io;
  const int n = io.OpenVideoFile(P("grow.ts"));
  ASSERT_GT(n, 30) << io.LastError();
  for (int k : {n - 2, 3, n - 10}) {
    io.LoadVideoFrame(k);
    ASSERT_EQ(io.Aborting(), 0) << k << ": " << io.LastError();
    EXPECT_EQ(io.PxBitmap()->Width(), W);
    EXPECT_EQ(io.PxBitmap()->Height(), H);
  }
}

TEST_F(VideoTest, AFileThatIsNoVideoOpensNothingButStaysUntilClosed) {
  TImagoIO io;
  EXPECT_EQ(io.OpenVideoFile(P("notes.txt")), 0);
  EXPECT_EQ(io.Aborting(), 1);
  EXPECT_TRUE(io.IsVideoFileOpen());
  io.LoadVideoFrame(0);
  EXPECT_EQ(io.Aborting(), 1);
  EXPECT_TRUE(io.PxBitmap()->IsEmpty());
  io.CloseMediaFile();
  EXPECT_FALSE(io.IsVideoFileOpen());
}

TEST_F(VideoTest, APlaylistOpensNoOtherFileOrAddress) {
  TLoopbackHttpServer server([](const TLoopbackRequest&, TLoopbackConnection& c) { c.Send(HttpHead(404)); });
  const std::string list = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + server.Base() +
                           "/seg.ts\n#EXTINF:10,\n" + P("p1.ts") + "\n#EXT-X-ENDLIST\n";
  WriteFileBytes(P("list.m3u8"), std::vector<unsigned char>(list.begin(), list.end()));
  TImagoIO io;
  EXPECT_EQ(io.OpenVideoFile(P("list.m3u8")), 0);
  EXPECT_EQ(FileImageCount(P("list.m3u8")), 0);
  EXPECT_EQ(server.ConnectionCount(), 0);
}

// A view that records the messages it is sent.
class TRecordingView : public TPxView {
public:
  void HandleMessage(unsigned msg, intptr_t wParam, intptr_t lParam) override {
    Messages.push_back({msg, wParam, lParam});
    TPxView::HandleMessage(msg, wParam, lParam);
  }
  struct TMsg {
    unsigned Msg;
    intptr_t WParam, LParam;
  };
  std::vector<TMsg> Messages;
};

TEST_F(VideoTest, PlayingPostsFramesToTheViewAndNothingAfterTheGrabberGoes) {
  ProcessPostedTasks();
  TRecordingView view;
  {
    TImagoIO io;
    io.SetAttachedImago(&view);
    TPxDirectShow* ds = io.GetDirectShow();
    ds->FileInput = P("a24.avi");
    ds->UseSampleGrabber = true;
    ds->Connect();
    ASSERT_TRUE(ds->HasGraph());
    ds->Run();
    EXPECT_EQ(ds->GetState(), 2);
    // 12 frames at 25 per second: about half a second.
    for (int i = 0; i < 300; ++i) {
      ProcessPostedTasks();
      bool done = false;
      for (const auto& m : view.Messages) done |= m.Msg == PXM_DSHOWEVENT;
      if (done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int frames = 0, events = 0;
    for (const auto& m : view.Messages) {
      EXPECT_EQ(m.LParam, reinterpret_cast<intptr_t>(ds));
      frames += m.Msg == PXM_DSHOWFRAME;
      events += m.Msg == PXM_DSHOWEVENT && m.WParam == PxVideoEventComplete;
    }
    EXPECT_EQ(frames, 12);
    EXPECT_EQ(events, 1);
    TPxBitmap grabbed;
    EXPECT_TRUE(ds->GetSample(&grabbed));
    ExpectFrame(grabbed, "a24.avi", 11, 12, 0, 0);
    view.Messages.clear();
    // Freed right after Run: whatever was posted is dropped.
    ds->SetCurrentPosition(0);
    ds->Run();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ProcessPostedTasks();
  EXPECT_TRUE(view.Messages.empty());
}

}  // namespace

namespace {

TEST_F(VideoTest, PxtoolReportsExtractsAndConvertsFrames) {
  std::string out;
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " info " + F("ten.mkv"), &out), 0);
  EXPECT_EQ(out, "video 64 48 24 250 delay 40\n");
  const std::string dir = P("frames");
  RunCommand("mkdir -p " + ShellQuote(dir));
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " frames " + F("a24.avi") + " " + ShellQuote(dir), &out), 0);
  EXPECT_EQ(out, "12\n");
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " convert " + F("a24.avi") + " " + F("f3.png") + " --page 4"), 0);
  for (const std::string& png : {P("f3.png"), dir + "/frame_00004.png"}) {
    RunCommand("ffmpeg -v error -y -i " + ShellQuote(png) + " -pix_fmt bgr24 -f rawvideo " + F("f3.raw"));
    EXPECT_EQ(ReadAllBytes(P("f3.raw")), Oracle("a24.avi", 3)) << png;
  }
}

}  // namespace

namespace {

TEST_F(VideoTest, AnAviFrameLoadsOnAWorkerAndClosingWaitsForIt) {
  TPxBitmap outside;
  TImagoIO io;
  std::atomic<int> finishes{0};
  io.OnFinishWork = [&](TImagoIO*) { ++finishes; };
  io.SetAttachedBitmap(&outside);
  io.AsyncMode = true;
  ASSERT_EQ(io.OpenAviFile(P("mpeg4.avi")), 30);
  io.LoadAviFrame(17);
  // The worker may still be decoding: closing waits for it.
  io.CloseAviFile();
  EXPECT_EQ(io.WorkerCount(), 0);
  EXPECT_EQ(finishes.load(), 1);
  EXPECT_EQ(io.Aborting(), 0) << io.LastError();
  ExpectFrame(outside, "mpeg4.avi", 17, 30, 1, 2);
}

}  // namespace

// Camera RAW developing against our JPEG reader (libjpeg-turbo underneath) as
// the yardstick, in turn on the same machine:
//   raw_load_24mp  a 6000 x 4000 lossless-JPEG camera file developed with the
//                  default options vs. a 6000 x 4000 baseline JPEG (quality 90)
//   raw_half_24mp  the same camera file at half size
//   raw_preview    the 1536 x 1024 preview of a CRW file vs. that JPEG alone
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchUtil.h"
#include "imaging/formats/PxCameraRaw.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Streams.h"
#include "tests/formats/RawDevelopUtil.h"

namespace {

// Returns an empty buffer when the file cannot be opened, which main takes as failure. The int
// keeps a 0xFF byte distinct from EOF.
rawtest::Bytes ReadFile(const std::string& name) {
  rawtest::Bytes b;
  if (FILE* f = std::fopen(name.c_str(), "rb")) {
    for (int ch; (ch = std::fgetc(f)) != EOF;) b.push_back(uint8_t(ch));
    std::fclose(f);
  }
  return b;
}

// A baseline JPEG (quality 90) of a photo-like w x h picture, from cjpeg.
rawtest::Bytes PhotoJpeg(const std::string& dir, int w, int h) {
  const std::string ppm = dir + "/p.ppm", jpg = dir + "/p.jpg";
  // The fixed seed makes calls with the same size produce the same picture.
  std::mt19937 rng(2);
  if (FILE* f = std::fopen(ppm.c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // One noise value of 0 to 8 is shared by the three channels of a pixel. The masks wrap
        // sums instead of clamping them: at x = 5999 of 6000 red is 254 + n, so n = 8 gives 262,
        // stored as 6.
        const int n = int(rng() % 9);
        row[size_t(x) * 3] = uint8_t((x * 255 / w + n) & 255);
        row[size_t(x) * 3 + 1] = uint8_t((y * 255 / h + n) & 255);
        row[size_t(x) * 3 + 2] = uint8_t(((x + y) / 16 + n) & 255);
      }
      std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
  }
  if (std::system(("cjpeg -quality 90 " + ppm + " > " + jpg).c_str()) != 0) return {};
  return ReadFile(jpg);
}

// Decodes from memory, so no file access is timed. Success means that the load was not aborted and
// left a bitmap with a width.
bool LoadJpegBytes(const rawtest::Bytes& b) {
  TReadOnlyMemoryStream s(b.data(), int64_t(b.size()));
  TPxIOParams p;
  TPxBitmap bitmap;
  TPxProgressRec rec;
  LoadJpeg(s, nullptr, &bitmap, p, rec, false, false, true, false, true, -1);
  return !rec.Aborted() && bitmap.Width() > 0;
}

// Same success test as LoadJpegBytes. The two flags choose between full developing, half size and
// the embedded preview.
bool LoadRawBytes(const rawtest::Bytes& b, bool half, bool thumbnail) {
  TReadOnlyMemoryStream s(b.data(), int64_t(b.size()));
  TPxIOParams p;
  p.RawHalfSize = half;
  p.SetRawLoadThumbnail(thumbnail);
  TPxBitmap bitmap;
  TPxProgressRec rec;
  LoadCameraRaw(s, &bitmap, p, false, rec);
  return !rec.Aborted() && bitmap.Width() > 0;
}

}  // namespace

int main() {
  // cjpeg makes all the JPEG data, so nothing can be measured without it. Each ratio name is still
  // printed, with n/a, and the exit code stays 0.
  if (!ToolAvailable("cjpeg")) {
    std::printf("RATIO raw_load_24mp n/a\nRATIO raw_half_24mp n/a\nRATIO raw_preview n/a\n");
    return 0;
  }
  const std::string dir = "/tmp/quillet_rawdev_bench_" + std::to_string(::getpid());
  if (std::system(("mkdir -p " + dir).c_str()) != 0) return 1;

  // A Kodak camera file whose raw data is a 12-bit lossless JPEG.
  const int rows = 4000, cols = 6000;
  std::mt19937 rng(1);
  std::vector<int> s(size_t(rows) * cols);
  for (int r = 0; r < rows; ++r) {
    int v = 1500 + int(rng() % 500);
    for (int k = 0; k < cols; ++k) {
      // Steps of -20 to 20 within 0 to 4095 keep neighbouring samples close, so the lossless coder
      // gets small differences as in a photo.
      v = std::clamp(v + int(rng() % 41) - 20, 0, 4095);
      s[size_t(r) * cols + size_t(k)] = v;
    }
  }
  rawtest::Bytes raw = rawtest::TiffCamera("KODAK", "DCS Pro 14n", cols, rows, 7, 32803, 4096);
  // 3000 columns of two components give the 6000 samples of a row. The stream is then appended
  // directly behind the header bytes.
  const rawtest::Bytes ljpeg = rawtest::LosslessJpeg(s, rows, cols / 2, 2, 12);
  raw.insert(raw.end(), ljpeg.begin(), ljpeg.end());
  const rawtest::Bytes photo = PhotoJpeg(dir, cols, rows);
  // Same size and seed as the smaller picture placed in the CRW file below, so both sides of
  // raw_preview decode the same JPEG data and the ratio shows what the CRW container adds.
  const rawtest::Bytes preview = PhotoJpeg(dir, 1536, 1024);
  // PhotoJpeg reuses its file names, but each call returns its bytes in memory, so the order in
  // which these two arguments are evaluated does not matter.
  const rawtest::Bytes crw = rawtest::CrwWithPreviews(PhotoJpeg(dir, 1536, 1024), PhotoJpeg(dir, 3072, 2048));
  (void)std::system(("rm -rf " + dir).c_str());
  if (photo.empty() || preview.empty()) return 1;

  const TBenchPairs full = TimePairs(std::function<bool()>([&] { return LoadRawBytes(raw, false, false); }),
                                     std::function<bool()>([&] { return LoadJpegBytes(photo); }), 7);
  std::printf("raw 24 MP: ours %.3f s, jpeg %.3f s (medians)\n", full.OursMedian, full.PeerMedian);
  PrintRatio("raw_load_24mp", full);
  // The peer is still the full 6000 x 4000 JPEG, so this ratio can be compared directly with
  // raw_load_24mp.
  const TBenchPairs half = TimePairs(std::function<bool()>([&] { return LoadRawBytes(raw, true, false); }),
                                     std::function<bool()>([&] { return LoadJpegBytes(photo); }), 7);
  std::printf("raw 24 MP half size: ours %.3f s, jpeg %.3f s (medians)\n", half.OursMedian, half.PeerMedian);
  PrintRatio("raw_half_24mp", half);
  const TBenchPairs thumb = TimePairs(std::function<bool()>([&] { return LoadRawBytes(crw, false, true); }),
                                      std::function<bool()>([&] { return LoadJpegBytes(preview); }), 9);
  std::printf("CRW preview 1536 x 1024: ours %.3f s, jpeg %.3f s (medians)\n", thumb.OursMedian, thumb.PeerMedian);
  PrintRatio("raw_preview", thumb);
  // All three ratios are printed before a failed run in any of them turns the exit code to 1.
  return full.Ok && half.Ok && thumb.Ok ? 0 : 1;
}

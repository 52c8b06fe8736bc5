/*
 * Checks the JPEG reader and writer on small generated images, without outside tools. The usual
 * path is MakeColourImage, Save with one set of parameters, then Load of the bytes with a fresh
 * set, because a load writes what it finds (size, resolution, markers, warnings) into the
 * parameters it is given. Tests of odd input edit the saved bytes between the two steps, relying
 * on the writer's segment layout. Failures are expected as an aborted result rather than an
 * exception.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "imaging/io/PxColorSpaceRow.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxMarkers.h"
#include "tests/formats/JpegTestUtil.h"

using namespace jpegtest;

TEST(Jpeg, RoundTripKeepsSizeColourAndResolution) {
  auto image = MakeColourImage(97, 61);
  TPxIOParams params;
  params.JpegQuality = 95;
  params.SetDpiX(200);
  params.SetDpiY(150);
  const auto file = Save(*image, params);
  ASSERT_GT(file.size(), 100u);
  TPxIOParams in;
  auto r = Load(file, in);
  ASSERT_FALSE(r.Aborted);
  ASSERT_EQ(r.Bitmap->Width(), 97);
  ASSERT_EQ(r.Bitmap->Height(), 61);
  EXPECT_EQ(r.Bitmap->PixelFormat(), px24RGB);
  EXPECT_EQ(in.DpiX(), 200);
  EXPECT_EQ(in.DpiY(), 150);
  EXPECT_EQ(in.JpegColorSpace, 2);
  EXPECT_EQ(in.JpegOriginalWidth, 97);
  // Colours come back in blue-green-red order, close to the original.
  double err = 0;
  for (int y = 0; y < 61; ++y)
    for (int i = 0; i < 97 * 3; ++i) err += std::abs(int(r.Bitmap->ScanLine(y)[i]) - int(image->ScanLine(y)[i]));
  EXPECT_LT(err / (97 * 61 * 3), 8.0);
}

TEST(Jpeg, EveryFileColourSpaceAndThePixelFormatsRead) {
  auto image = MakeColourImage(40, 24);
  struct Case { uint8_t space; int app0; int app14; int samples; };
  // Gray and YCbCr files carry JFIF; RGB an Adobe marker; CMYK both JFIF
  // and Adobe; YCCK Adobe only.
  const Case cases[] = {{0, 0, 1, 3}, {1, 1, 0, 1}, {2, 1, 0, 3}, {3, 1, 1, 4}, {4, 0, 1, 4}};
  for (const Case& c : cases) {
    TPxIOParams params;
    params.JpegColorSpace = c.space;
    params.JpegQuality = 90;
    const auto file = Save(*image, params);
    EXPECT_EQ(CountMarkers(file, 0xE0), c.app0) << int(c.space);
    EXPECT_EQ(CountMarkers(file, 0xEE), c.app14) << int(c.space);
    TPxIOParams in;
    auto r = Load(file, in);
    EXPECT_FALSE(r.Aborted) << int(c.space);
    EXPECT_EQ(in.JpegColorSpace, c.space);
    EXPECT_EQ(in.SamplesPerPixel, c.samples);
    EXPECT_EQ(r.Bitmap->PixelFormat(), px24RGB);
    TPxIOParams native;
    native.NativePixelFormat = true;
    auto n = Load(file, native);
    // Native format keeps gray at 8 bits and gives both 3 and 4 as CMYK, so YCCK still goes
    // through a conversion.
    EXPECT_EQ(n.Bitmap->PixelFormat(), c.space == 1 ? px8g : c.space >= 3 ? pxCMYK : px24RGB) << int(c.space);
  }
}

TEST(Jpeg, CmykInversionCoversEveryByte) {
  auto image = MakeColourImage(33, 9);
  TPxIOParams params;
  params.JpegColorSpace = 3;
  params.JpegQuality = 90;
  const auto file = Save(*image, params);
  TPxIOParams native;
  native.NativePixelFormat = true;
  auto raw = Load(file, native);
  ASSERT_EQ(raw.Bitmap->PixelFormat(), pxCMYK);
  TPxIOParams in;
  auto inverted = Load(file, in, true);
  ASSERT_EQ(inverted.Bitmap->PixelFormat(), px24RGB);
  std::vector<uint8_t> cmyk(33 * 4), bgr(33 * 3);
  for (int y = 0; y < 9; ++y) {
    // Rebuilds the expected row by hand from the raw decode: 255 minus each component, then
    // conversion to blue-green-red. A stored 200 must enter the conversion as 55. A width of 33
    // leaves one pixel over after steps of 4, 8, 16 or 32 pixels, so a tail that is not inverted
    // would show.
    for (int i = 0; i < 33 * 4; ++i) cmyk[i] = uint8_t(255 - raw.Bitmap->ScanLine(y)[i]);
    ConvertColorSpaceRow(cmyk.data(), csCMYK, bgr.data(), csBGR, 33, nullptr);
    ASSERT_EQ(0, std::memcmp(bgr.data(), inverted.Bitmap->ScanLine(y), bgr.size())) << "row " << y;
  }
}

TEST(Jpeg, MarkersAreKeptAndWrittenBack) {
  auto image = MakeColourImage(16, 16);
  TPxIOParams params;
  const char comment[] = "scanned page";
  const uint8_t app5[] = {1, 2, 3, 4, 5};
  // The last byte of an Adobe segment names the colour transform, which decoders obey. Written
  // back into a file of another colour space, it could make the colours come out wrong.
  const uint8_t adobe[] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};
  params.JpegMarkers().AddMarker(0xFE, comment, int(sizeof comment));
  params.JpegMarkers().AddMarker(0xE5, app5, int(sizeof app5));
  params.JpegMarkers().AddMarker(0xEE, adobe, int(sizeof adobe));
  params.JpegMarkers().AddMarker(0xE0, app5, int(sizeof app5));  // a second APP0
  const auto file = Save(*image, params);
  EXPECT_EQ(CountMarkers(file, 0xEE), 0);  // a stored APP14 is never written back
  EXPECT_EQ(CountMarkers(file, 0xE0), 2);  // JFIF and ours
  TPxIOParams in;
  auto r = Load(file, in);
  ASSERT_FALSE(r.Aborted);
  TPxMarkerList& m = in.JpegMarkers();
  // The JFIF header is dropped, the second APP0 kept.
  ASSERT_EQ(m.Count(), 3);
  EXPECT_EQ(m.IndexOfType(0xE0) >= 0, true);
  const int i5 = m.IndexOfType(0xE5);
  ASSERT_GE(i5, 0);
  EXPECT_EQ(m.MarkerLength(i5), 5);
  EXPECT_EQ(0, std::memcmp(m.MarkerData(i5), app5, 5));
  EXPECT_GE(m.IndexOfType(0xFE), 0);
}

TEST(Jpeg, ResolutionDefaultsAndUnits) {
  auto image = MakeColourImage(8, 8);
  TPxIOParams params;
  params.SetDpiX(0);
  params.SetDpiY(0);
  auto file = Save(*image, params);
  TPxIOParams in;
  Load(file, in, false, -1, true);
  EXPECT_EQ(in.DpiX(), DefaultDpiX);
  EXPECT_EQ(in.Width, 8);
  // A JFIF density of 118 dots per centimetre reads as 299 dpi.
  ASSERT_GT(file.size(), 20u);
  // With the JFIF segment directly after the start marker, the J is byte 6, the density unit byte
  // 13, and the two densities bytes 14 to 17, high byte first. The check guards the patches below
  // against a changed layout. 118 * 2.54 is 299.72, cut to 299.
  ASSERT_EQ(file[6], 'J');
  file[13] = 2;
  file[14] = 0, file[15] = 118, file[16] = 0, file[17] = 118;
  TPxIOParams cm;
  Load(file, cm, false, -1, true);
  EXPECT_EQ(cm.DpiX(), 299);
  EXPECT_EQ(cm.DpiY(), 299);
  // Unit 0 gives only the pixels' aspect ratio: the resolution is unknown
  // (the default), not 1 or 72 dots per inch.
  for (int density : {1, 72}) {
    file[13] = 0;
    file[15] = uint8_t(density), file[17] = uint8_t(density);
    TPxIOParams aspect;
    Load(file, aspect, false, -1, true);
    EXPECT_EQ(aspect.DpiX(), DefaultDpiX) << density;
    EXPECT_EQ(aspect.DpiY(), DefaultDpiY) << density;
  }
}

TEST(Jpeg, SoiSearchAndDataLength) {
  auto image = MakeColourImage(8, 8);
  TPxIOParams params;
  const auto file = Save(*image, params);
  // The search accepts a start within the first 100 offsets: 99 is found, 100 is not. The filler
  // 0x11 cannot be taken for a marker.
  for (int junk : {0, 99, 100}) {
    std::vector<uint8_t> data(size_t(junk), 0x11);
    data.insert(data.end(), file.begin(), file.end());
    data.insert(data.end(), 50, 0x22);  // trailing bytes after EOI
    TReadOnlyMemoryStream s(data.data(), int64_t(data.size()));
    EXPECT_EQ(FindJpegSoi(s), junk < 100 ? junk : -1);
    EXPECT_EQ(s.Position(), 0);
    if (junk < 100) {
      // The length is measured from the current position to the end marker. With 99 bytes in front
      // and 50 behind, the answer is still file.size(), and the position is put back, so a caller
      // can decode right after asking.
      s.SetPosition(junk);
      EXPECT_EQ(JpegDataLength(s), int64_t(file.size()));
      EXPECT_EQ(s.Position(), junk);
    }
    TPxIOParams in;
    EXPECT_EQ(Load(data, in).Aborted, junk >= 100) << junk;
  }
}

TEST(Jpeg, DamagedAndShortInput) {
  auto image = MakeColourImage(256, 64);
  TPxIOParams params;
  const auto file = Save(*image, params);
  // Empty stream and garbage: aborting, no exception.
  TPxIOParams a;
  EXPECT_TRUE(Load({}, a).Aborted);
  EXPECT_TRUE(Load({0xFF, 0xD8, 0xFF, 0x00, 0x00}, a).Aborted);
  // Cut in the middle of the scan: every row delivered, the damage counted
  // as warnings.
  std::vector<uint8_t> cut(file.begin(), file.end() - 1000);
  TPxIOParams b;
  auto r = Load(cut, b);
  EXPECT_FALSE(r.Aborted);
  EXPECT_GT(b.JpegWarningTotal, 0);
  // ... and said in words, for the user: the picture is incomplete.
  EXPECT_NE(b.ReadMessage.find("the data ends early"), std::string::npos) << b.ReadMessage;
  // Damage inside the scan (bytes overwritten): read to the end, and the
  // message names the damage whenever the library warned.
  std::vector<uint8_t> spoilt(file.begin(), file.end());
  for (size_t i = spoilt.size() / 2; i < spoilt.size() / 2 + 40; ++i) spoilt[i] = 0xFF;
  TPxIOParams d;
  EXPECT_FALSE(Load(spoilt, d).Aborted);
  // Compares two truth values: warnings and a message must come together or both be absent. A run
  // of FF may be taken as fill before a marker, so the test does not insist on a warning.
  EXPECT_EQ(d.JpegWarningTotal > 0, !d.ReadMessage.empty()) << d.ReadMessage;
  // Fewer rows asked for than the image has: the read ends cleanly after
  // them; the rows match a full read.
  TPxIOParams c, full;
  // The bitmap keeps the full height of 64 although 10 rows are read, so only those 10 may be
  // compared. Stopping early must not count as damage.
  auto part = Load(file, c, false, 10);
  auto whole = Load(file, full);
  EXPECT_FALSE(part.Aborted);
  EXPECT_EQ(c.JpegWarningTotal, 0);
  EXPECT_TRUE(c.ReadMessage.empty()) << c.ReadMessage;
  EXPECT_TRUE(full.ReadMessage.empty()) << full.ReadMessage;
  ASSERT_EQ(part.Bitmap->Height(), 64);
  for (int y = 0; y < 10; ++y)
    EXPECT_EQ(0, std::memcmp(part.Bitmap->ScanLine(y), whole.Bitmap->ScanLine(y), 256 * 3)) << y;
  // Writing to a stream that takes nothing: aborting, no exception.
  uint8_t none[1];
  TReadOnlyMemoryStream ro(none, 0);
  TPxProgressRec progress;
  EXPECT_NO_THROW(SaveJpeg(ro, *image, params, progress));
  EXPECT_TRUE(progress.Aborted());
}

TEST(Jpeg, ScaledDecoding) {
  auto image = MakeColourImage(200, 150);
  TPxIOParams params;
  const auto file = Save(*image, params);
  struct Case { uint8_t scale; int w, h, used; };
  // JpegScale is a code and JpegScaleUsed the divisor: code 3 divides by 4. Sizes round up, so 150
  // / 4 = 37.5 gives 38 rows and 150 / 8 = 18.75 gives 19.
  const Case cases[] = {{1, 200, 150, 1}, {2, 100, 75, 2}, {3, 50, 38, 4}, {4, 25, 19, 8}};
  for (const Case& c : cases) {
    TPxIOParams in;
    in.JpegScale = c.scale;
    auto r = Load(file, in);
    EXPECT_EQ(r.Bitmap->Width(), c.w);
    EXPECT_EQ(r.Bitmap->Height(), c.h);
    EXPECT_EQ(in.JpegScaleUsed, c.used);
    EXPECT_EQ(in.JpegOriginalWidth, 200);
  }
  // Automatic: the largest reduction that still covers the wanted size.
  TPxIOParams autoScale;
  // With code 0, Width and Height are inputs, the size wanted. Dividing by 4 gives 50 x 38, which
  // covers 50 x 30; dividing by 8 gives 25 x 19, which does not, so 4 is used.
  autoScale.JpegScale = 0;
  autoScale.Width = 50;
  autoScale.Height = 30;
  Load(file, autoScale);
  EXPECT_EQ(autoScale.JpegScaleUsed, 4);
}

TEST(Jpeg, IccProfileChunksAreChecked) {
  auto image = MakeColourImage(8, 8);
  std::vector<uint8_t> profile(300);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 7);
  // Builds an APP2 payload: twelve bytes of name with its zero, the chunk number counted from 1,
  // the number of chunks, then the profile bytes from `from` up to but not including `to`.
  // chunk(2, 2, 100, 300) is 214 bytes long.
  auto chunk = [&](int seq, int count, size_t from, size_t to) {
    const uint8_t head[14] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(seq), uint8_t(count)};
    std::vector<uint8_t> c(head, head + sizeof head);
    c.resize(sizeof head + (to - from));
    std::copy(profile.begin() + std::ptrdiff_t(from), profile.begin() + std::ptrdiff_t(to), c.begin() + sizeof head);
    return c;
  };
  struct Case { const char* name; std::vector<std::vector<uint8_t>> chunks; bool loaded; };
  // A faulty set is expected to leave no profile at all, not a partial one. In the duplicate case
  // two chunks arrive for a count of 2, so comparing totals would not be enough: chunk 2 is
  // absent.
  const Case cases[] = {
      {"two chunks out of order", {chunk(2, 2, 100, 300), chunk(1, 2, 0, 100)}, true},
      {"missing chunk", {chunk(1, 2, 0, 100)}, false},
      {"number past the count", {chunk(1, 2, 0, 100), chunk(3, 2, 100, 300)}, false},
      {"counts disagree", {chunk(1, 2, 0, 100), chunk(2, 3, 100, 300)}, false},
      {"duplicate", {chunk(1, 2, 0, 100), chunk(1, 2, 0, 100)}, false},
  };
  for (const Case& c : cases) {
    TPxIOParams params;
    for (const auto& ch : c.chunks) params.JpegMarkers().AddMarker(0xE2, ch.data(), int(ch.size()));
    const auto file = Save(*image, params);
    TPxIOParams in;
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    ReadJpegIccProfile(s, in);
    EXPECT_EQ(s.Position(), 0);
    if (c.loaded) {
      ASSERT_EQ(in.InputProfile().ProfileLength(), 300) << c.name;
      EXPECT_EQ(0, std::memcmp(in.InputProfile().ProfileData(), profile.data(), 300)) << c.name;
    } else {
      EXPECT_EQ(in.InputProfile().ProfileLength(), 0) << c.name;
    }
  }
}

namespace {

// Splits a JPEG into a tables-only stream (its DQT and DHT segments) and an
// abbreviated image stream without them, as TIFF stores JPEG pages.
void SplitTables(const std::vector<uint8_t>& f, std::vector<uint8_t>& tables, std::vector<uint8_t>& image) {
  tables = {0xFF, 0xD8};
  image = {0xFF, 0xD8};
  size_t p = 2;
  // Walks the segments up to the start of scan (DA). A length counts its own two bytes but not the
  // marker, so a segment spans 2 + len: a DQT with length 67 takes 69 bytes. The walk has to stop
  // at DA because the coded data after it has no length; that rest is copied whole.
  while (p + 4 <= f.size() && f[p] == 0xFF && f[p + 1] != 0xDA) {
    const size_t len = size_t(f[p + 2] << 8 | f[p + 3]);
    auto& to = (f[p + 1] == 0xDB || f[p + 1] == 0xC4) ? tables : image;
    to.insert(to.end(), f.begin() + p, f.begin() + p + 2 + len);
    p += 2 + len;
  }
  image.insert(image.end(), f.begin() + p, f.end());
  tables.push_back(0xFF);
  tables.push_back(0xD9);
}

}  // namespace

TEST(Jpeg, TablesFromASeparateStream) {
  auto image = MakeColourImage(48, 32);
  TPxIOParams params;
  const auto file = Save(*image, params);
  std::vector<uint8_t> tables, abbreviated;
  SplitTables(file, tables, abbreviated);
  ASSERT_GT(tables.size(), 100u);
  TPxIOParams full;
  auto whole = Load(file, full);
  ASSERT_FALSE(whole.Aborted);

  TReadOnlyMemoryStream in(abbreviated.data(), int64_t(abbreviated.size()));
  TReadOnlyMemoryStream tablesIn(tables.data(), int64_t(tables.size()));
  TPxBitmap out;
  TPxIOParams p;
  TPxProgressRec progress;
  LoadJpeg(in, &tablesIn, &out, p, progress, false, false, false, false, false, -1);
  ASSERT_FALSE(progress.Aborted());
  for (int y = 0; y < 32; ++y) ASSERT_EQ(0, std::memcmp(out.ScanLine(y), whole.Bitmap->ScanLine(y), 48 * 3)) << y;
  // Without the tables the image cannot be decoded.
  TPxIOParams q;
  // libjpeg refuses a scan whose quantization table is undefined, and that error must arrive as an
  // abort.
  EXPECT_TRUE(Load(abbreviated, q).Aborted);
}

TEST(Jpeg, KeepYCbCrGivesTheComponents) {
  auto image = MakeColourImage(40, 40);
  TPxIOParams params;
  params.JpegQuality = 95;
  const auto file = Save(*image, params);
  TPxIOParams a, b;
  auto bgr = Load(file, a);
  TLoaded ycc;
  TReadOnlyMemoryStream in(file.data(), int64_t(file.size()));
  TPxProgressRec progress;
  // The seventh argument, true here, keeps Y, Cb and Cr in this order instead of converting them
  // to blue-green-red.
  LoadJpeg(in, nullptr, ycc.Bitmap.get(), b, progress, false, true, false, false, false, -1);
  ASSERT_FALSE(progress.Aborted());
  int worst = 0;
  for (int y = 0; y < 40; ++y) {
    const uint8_t* c = ycc.Bitmap->ScanLine(y);
    const uint8_t* rgb = bgr.Bitmap->ScanLine(y);
    for (int x = 0; x < 40; ++x) {
      // Converts by the JFIF formula with chroma centred on 128. Y = 100, Cb = 128, Cr = 178 gives
      // r = 170.1, g = 64.3 and bl = 100, so 170, 64 and 100 after clip, which rounds to the
      // nearest value and limits it to 0..255.
      const double Y = c[3 * x], Cb = c[3 * x + 1] - 128.0, Cr = c[3 * x + 2] - 128.0;
      const double r = Y + 1.402 * Cr, g = Y - 0.344136 * Cb - 0.714136 * Cr, bl = Y + 1.772 * Cb;
      auto clip = [](double v) { return std::min(255, std::max(0, int(v + 0.5))); };
      worst = std::max({worst, std::abs(clip(bl) - rgb[3 * x]), std::abs(clip(g) - rgb[3 * x + 1]),
                        std::abs(clip(r) - rgb[3 * x + 2])});
    }
  }
  // The library upsamples chroma smoothly in both decodes; the colour
  // conversion is the only difference.
  EXPECT_LE(worst, 3);
}

// Progressive decoding has to hold the coefficients of the whole image, so memory follows the
// claimed size, not the file's length. 60000 x 60000 is 3.6 billion pixels. The side stays below
// libjpeg's limit of 65500, so the size is not refused on that ground.
TEST(Jpeg, HugeProgressiveFrameFailsInsteadOfExhaustingMemory) {
  auto image = MakeColourImage(16, 16);
  TPxIOParams params;
  params.JpegProgressive = true;
  auto file = Save(*image, params);
  // Claim 60000 x 60000 pixels in the frame header.
  size_t p = 2;
  while (p + 9 < file.size() && !(file[p] == 0xFF && file[p + 1] == 0xC2)) p += 2 + size_t(file[p + 2] << 8 | file[p + 3]);
  ASSERT_LT(p + 9, file.size());
  // After the marker and length come one precision byte, then the height at p + 5 and the width at
  // p + 7, high byte first; 0xEA60 is 60000. The assertion before shows that the loop stopped on
  // the frame header and not at the end of the file.
  file[p + 5] = 0xEA, file[p + 6] = 0x60, file[p + 7] = 0xEA, file[p + 8] = 0x60;
  TPxIOParams in;
  auto r = Load(file, in);
  EXPECT_TRUE(r.Aborted);
  EXPECT_EQ(in.JpegOriginalWidth, 60000);
}

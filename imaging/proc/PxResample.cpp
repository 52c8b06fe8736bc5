/*
 * Scales a source bitmap to the size already set on the target, by nearest pixel or by filter.
 * ResampleBitmap is the general entry: it picks a path by pixel format and filter, then treats the
 * alpha channel as a second image. Kernel filters run through TwoPass, which takes weight lists
 * from BuildContributors and leaves row access to reader and writer callbacks; other filters go to
 * the fast routines. The target may be re-allocated in another format, so its size is read first.
 * Source and target must be different bitmaps.
 */
#include "imaging/proc/PxResample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/proc/PxProcRows.h"
#include "imaging/proc/PxResampleFast.h"

namespace {

double Sinc(double x) {
  // The limit at 0, where the quotient would be 0 / 0.
  if (x == 0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

// One contribution of a source index to a target index, weight in 1/256.
struct TContrib {
  int Index;
  int Weight;
};

// Contributor lists of every target index of one axis (filters 1..8).
// Source indexes are mirrored at the edges and clamped.
std::vector<std::vector<TContrib>> BuildContributors(int srcLen, int dstLen, TResampleFilter filter) {
  std::vector<std::vector<TContrib>> lists(static_cast<size_t>(dstLen));
  const double support = ResampleFilterSupport(filter);
  // Maps first pixel to first and last to last: 5 to 9 pixels gives scale 2, and target 8 sits on
  // source 4. With a length of 1 that formula would divide by 0 or give scale 0, so the plain
  // ratio is used.
  const double scale = (srcLen == 1 || dstLen == 1) ? double(dstLen) / srcLen : double(dstLen - 1) / (srcLen - 1);
  for (int i = 0; i < dstLen; ++i) {
    const double centre = i / scale;
    auto& list = lists[static_cast<size_t>(i)];
    // When shrinking, the kernel is stretched over more source pixels so that none is skipped, and
    // its height is multiplied by scale to keep the sum near 256. From 9 to 5 pixels rfTriangle at
    // target 1 weighs sources 1, 2 and 3 with 64, 128 and 64.
    const double width = scale >= 1 ? support : support / scale;
    const int lo = static_cast<int>(std::floor(centre - width));
    const int hi = static_cast<int>(std::ceil(centre + width));
    for (int j = lo; j <= hi; ++j) {
      const double k = scale >= 1 ? ResampleFilterKernel(filter, centre - j)
                                  : ResampleFilterKernel(filter, (centre - j) * scale) * scale;
      const int w = static_cast<int>(std::nearbyint(k * 256));
      if (w == 0) continue;
      int n = j;
      // The left edge mirrors around pixel 0 (-1 becomes 1), the right one repeats the last pixel
      // first (srcLen becomes srcLen - 1). The clamp catches kernels wider than the image. One
      // index may appear several times in a list; its weights simply add up.
      if (n < 0) n = -n;
      if (n >= srcLen) n = 2 * srcLen - 1 - n;
      n = std::clamp(n, 0, srcLen - 1);
      list.push_back({n, w});
    }
  }
  return lists;
}

// Weighted sum of one channel divided by the weight sum; signed throughout
// and clamped, so negative lobes darken rather than wrap.
inline int Normalise(int64_t sum, int64_t weightSum, int maxValue) {
  // Rounded weights need not sum to exactly 256, so the real sum divides and flat areas keep their
  // level. The fallback avoids dividing by 0.
  const int64_t v = weightSum != 0 ? sum / weightSum : sum / 256;
  return static_cast<int>(std::clamp<int64_t>(v, 0, maxValue));
}

// Separable two-pass filtered resampling of C channels. readRow(y, out)
// fills W*C samples of source row y; writeRow(j, values) takes w*C samples
// of target row j. Intermediate rows are computed when first needed and
// dropped after their last use, so memory stays at a band of rows.
template <int C, typename Reader, typename Writer>
void TwoPass(int W, int H, int w, int h, int maxValue, TResampleFilter filter, Reader&& readRow, Writer&& writeRow,
             const TPxProgressProc& progress) {
  const auto cx = BuildContributors(W, w, filter);
  const auto cy = BuildContributors(H, h, filter);
  // For each source row, the last target row that needs it. Later target rows overwrite earlier
  // ones, so the final value is the greatest j.
  std::vector<int> lastUse(static_cast<size_t>(H), -1);
  for (int j = 0; j < h; ++j)
    for (const auto& c : cy[static_cast<size_t>(j)]) lastUse[static_cast<size_t>(c.Index)] = j;
  std::vector<std::vector<uint16_t>> inter(static_cast<size_t>(H));
  std::vector<int> src(static_cast<size_t>(W) * C);
  std::vector<int> out(static_cast<size_t>(w) * C);
  // Returns source row y already scaled horizontally, computing it on first demand. An empty
  // vector means not computed, and rows are freed only after their last use, so each source row is
  // read at most once. The 16-bit storage is enough because Normalise limits values to maxValue.
  auto intermediate = [&](int y) -> const std::vector<uint16_t>& {
    auto& row = inter[static_cast<size_t>(y)];
    if (row.empty()) {
      readRow(y, src.data());
      row.resize(static_cast<size_t>(w) * C);
      for (int i = 0; i < w; ++i) {
        int64_t sum[C] = {};
        int64_t ws = 0;
        for (const auto& c : cx[static_cast<size_t>(i)]) {
          const int* p = &src[static_cast<size_t>(c.Index) * C];
          for (int k = 0; k < C; ++k) sum[k] += int64_t(c.Weight) * p[k];
          ws += c.Weight;
        }
        for (int k = 0; k < C; ++k)
          row[static_cast<size_t>(i) * C + k] = static_cast<uint16_t>(Normalise(sum[k], ws, maxValue));
      }
    }
    return row;
  };
  std::vector<int64_t> acc(static_cast<size_t>(w) * C);
  for (int j = 0; j < h; ++j) {
    std::fill(acc.begin(), acc.end(), 0);
    int64_t ws = 0;
    for (const auto& c : cy[static_cast<size_t>(j)]) {
      const auto& row = intermediate(c.Index);
      // The vertical pass adds whole rows into acc. Sums are 64-bit because a 16-bit sample times
      // a weight, added over many rows, can exceed int.
      for (size_t n = 0; n < acc.size(); ++n) acc[n] += int64_t(c.Weight) * row[n];
      ws += c.Weight;
    }
    for (size_t n = 0; n < acc.size(); ++n) out[n] = Normalise(acc[n], ws, maxValue);
    writeRow(j, out.data());
    for (const auto& c : cy[static_cast<size_t>(j)])
      if (lastUse[static_cast<size_t>(c.Index)] == j) std::vector<uint16_t>().swap(inter[static_cast<size_t>(c.Index)]);
    if (progress) progress(static_cast<int>((j + 1) * 100.0 / (h + 0.5)));
  }
}

// Relies on the kernel filters being contiguous in TResampleFilter. A filter added between these
// two needs its own case in ResampleFilterSupport and ResampleFilterKernel, else its weights are
// all 0.
bool IsKernelFilter(TResampleFilter f) { return f >= rfTriangle && f <= rfLinear; }

// Two-pass filtering of the byte or word formats whose channels are plain
// levels (px8g, px24RGB, pxCMYK, px16g, pxRGB48), source and target in the
// same format.
void FilterSameFormat(TPxBitmap* source, TPxBitmap* target, TResampleFilter filter, const TPxProgressProc& progress) {
  const TPxBitmapPixelFormat fmt = source->PixelFormat();
  const int W = source->Width(), H = source->Height();
  const int w = target->Width(), h = target->Height();
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return;
  // Dimensions were read above, so the target keeps its size when its format changes. The row
  // length is taken only afterwards.
  if (target->PixelFormat() != fmt) target->Allocate(w, h, fmt);
  TPxRowAccessScope srcScope(source, pxraRead);
  TPxRowAccessScope dstScope(target, pxraWrite);
  const bool words = fmt == px16g || fmt == pxRGB48;
  const int rowBytes = target->RowLength();
  auto reader = [&](int y, int* out) {
    const uint8_t* row = source->ScanLine(y);
    const int n = W * ChannelsOfFormat(fmt);
    if (words) {
      for (int i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        out[i] = v;
      }
    } else {
      for (int i = 0; i < n; ++i) out[i] = row[i];
    }
  };
  auto writer = [&](int j, const int* values) {
    uint8_t* row = target->ScanLine(j);
    // Clears the whole row first, so padding after the last pixel is 0.
    std::memset(row, 0, static_cast<size_t>(rowBytes));
    const int n = w * ChannelsOfFormat(fmt);
    if (words) {
      for (int i = 0; i < n; ++i) {
        const uint16_t v = static_cast<uint16_t>(values[i]);
        std::memcpy(row + 2 * i, &v, 2);
      }
    } else {
      for (int i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(values[i]);
    }
  };
  const int maxValue = words ? 65535 : 255;
  // The channel count becomes a template argument, which fixes the length of the inner loops at
  // compile time.
  switch (ChannelsOfFormat(fmt)) {
    case 1: TwoPass<1>(W, H, w, h, maxValue, filter, reader, writer, progress); break;
    case 3: TwoPass<3>(W, H, w, h, maxValue, filter, reader, writer, progress); break;
    case 4: TwoPass<4>(W, H, w, h, maxValue, filter, reader, writer, progress); break;
    default: break;
  }
  PxFlushRows(target);
}

// A px8p image as px24RGB through its palette.
void ExpandPaletteTo24(TPxBitmap* source, TPxBitmap* out) {
  const int W = source->Width(), H = source->Height();
  out->Allocate(W, H, px24RGB);
  TRGBColor pal[256];
  // All 256 entries are loaded, so an index byte can never reach past pal.
  for (int i = 0; i < 256; ++i) pal[i] = source->GetPaletteColor(i);
  std::vector<uint8_t> row(static_cast<size_t>(W));
  TPxRowAccessScope s(source, pxraRead);
  TPxRowAccessScope d(out, pxraWrite);
  for (int y = 0; y < H; ++y) {
    std::memcpy(row.data(), source->ScanLine(y), row.size());
    auto* dst = reinterpret_cast<TRGBColor*>(out->ScanLine(y));
    for (int x = 0; x < W; ++x) dst[x] = pal[row[static_cast<size_t>(x)]];
  }
  PxFlushRows(out);
}

}  // namespace

// Half the width of each kernel in source pixels when enlarging. It must reach at least to where
// ResampleFilterKernel becomes 0, or weights are cut off; a larger value only costs weights of 0.
double ResampleFilterSupport(TResampleFilter filter) {
  switch (filter) {
    case rfTriangle: case rfHermite: case rfNearest: case rfLinear: return 1.0;
    case rfBell: return 1.5;
    case rfBSpline: case rfMitchell: return 2.0;
    case rfLanczos3: return 3.0;
    default: return 0.0;
  }
}

double ResampleFilterKernel(TResampleFilter filter, double x) {
  const double a = std::fabs(x);
  switch (filter) {
    case rfTriangle: return a < 1 ? 1 - a : 0;
    case rfHermite: return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
    case rfBell:
      // The pieces meet at their limits: both forms give 0.5 at a = 0.5. The same holds for
      // rfBSpline at 1 (1/6) and rfMitchell at 1 (1/18).
      if (a < 0.5) return 0.75 - a * a;
      if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
      return 0;
    case rfBSpline:
      if (a < 1) return a * a * a / 2 - a * a + 2.0 / 3.0;
      if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
      return 0;
    // Zero at whole distances other than 0, so when enlarging, a target that falls exactly on a
    // source pixel copies it.
    case rfLanczos3: return a < 3 ? Sinc(x) * Sinc(x / 3) : 0;
    case rfMitchell:
      if (a < 1) return (7 * a * a * a - 12 * a * a + 16.0 / 3.0) / 6;
      // This outer piece goes below 0, about -0.035 at 1.5, which sharpens edges and is why sums
      // need clamping.
      if (a < 2) return (-7.0 / 3.0 * a * a * a + 12 * a * a - 20 * a + 32.0 / 3.0) / 6;
      return 0;
    // Open on one side, so a centre halfway between two pixels takes exactly one: at 2.5 source 2
    // has x = 0.5 and counts, source 3 has x = -0.5 and does not.
    case rfNearest: return (x > -0.5 && x <= 0.5) ? 1 : 0;
    case rfLinear: return (x >= -1 && x < 1) ? 1 - a : 0;
    default: return 0;
  }
}

void ResampleNearest(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress) {
  const int W = source->Width(), H = source->Height();
  const int w = target->Width(), h = target->Height();
  if (source->IsEmpty() || w <= 0 || h <= 0 || source == target) return;
  const TPxBitmapPixelFormat fmt = source->PixelFormat();
  if (target->PixelFormat() != fmt) target->Allocate(w, h, fmt);
  const int bpp = source->BitCount();
  const int bytes = bpp / 8;
  std::vector<int> colMap(static_cast<size_t>(w));
  // Rounds down, so the result stays under W: 10 columns to 4 pick 0, 2, 5 and 7. The 64-bit
  // product matters for large images, as 50000 * 50000 exceeds int.
  for (int i = 0; i < w; ++i) colMap[static_cast<size_t>(i)] = static_cast<int>(int64_t(i) * W / w);
  TPxRowAccessScope srcScope(source, pxraRead);
  TPxRowAccessScope dstScope(target, pxraWrite);
  const int dstLen = target->RowLength();
  std::vector<uint8_t> srcRow(static_cast<size_t>(source->RowLength()));
  int loaded = -1;
  for (int j = 0; j < h; ++j) {
    const int r = static_cast<int>(int64_t(j) * H / h);
    // When enlarging, several target rows share one source row, which is then fetched only once.
    if (r != loaded) {
      std::memcpy(srcRow.data(), source->ScanLine(r), srcRow.size());
      loaded = r;
    }
    uint8_t* dst = target->ScanLine(j);
    std::memset(dst, 0, static_cast<size_t>(dstLen));
    // Tested before the byte sizes, because bytes is 0 for 1-bit images. The row was cleared, so
    // only set bits need writing.
    if (bpp == 1) {
      for (int i = 0; i < w; ++i)
        if (PxGetBit(srcRow.data(), colMap[static_cast<size_t>(i)])) PxSetBit(dst, i, true);
    } else if (bytes == 3) {
      for (int i = 0; i < w; ++i) std::memcpy(dst + 3 * i, srcRow.data() + 3 * colMap[static_cast<size_t>(i)], 3);
    } else if (bytes == 1) {
      for (int i = 0; i < w; ++i) dst[i] = srcRow[static_cast<size_t>(colMap[static_cast<size_t>(i)])];
    } else {
      for (int i = 0; i < w; ++i)
        std::memcpy(dst + size_t(i) * bytes, srcRow.data() + size_t(colMap[static_cast<size_t>(i)]) * bytes,
                    static_cast<size_t>(bytes));
    }
    if (progress) progress(static_cast<int>(j * 100.0 / (h + 0.5)));
  }
  PxFlushRows(target);
}

void ResampleFiltered24(TPxBitmap* source, TPxBitmap* target, TResampleFilter filter, const TPxProgressProc& progress) {
  if (source->PixelFormat() != px24RGB || source->IsEmpty() || target->Width() <= 0 || target->Height() <= 0) return;
  if (target->PixelFormat() != px24RGB) target->Allocate(target->Width(), target->Height(), px24RGB);
  // The special filters have their own routines; whatever remains is taken as a kernel filter by
  // FilterSameFormat.
  switch (filter) {
    case rfFastLinear: ResampleFastLinear24(source, target, progress); return;
    case rfBilinear: ResampleArea24(source, target, false, progress); return;
    case rfBicubic: ResampleArea24(source, target, true, progress); return;
    case rfProjectBW: ResampleProject24(source, target, false, progress); return;
    case rfProjectWB: ResampleProject24(source, target, true, progress); return;
    case rfNone: ResampleNearest(source, target, progress); return;
    default: FilterSameFormat(source, target, filter, progress); return;
  }
}

void ResampleFiltered8(TPxBitmap* source, TPxBitmap* target, TResampleFilter filter) {
  const TPxBitmapPixelFormat fmt = source->PixelFormat();
  if ((fmt != px8g && fmt != px8p) || source->IsEmpty() || target->Width() <= 0 || target->Height() <= 0) return;
  if (target->PixelFormat() != fmt) target->Allocate(target->Width(), target->Height(), fmt);
  // Filters that are neither rfNone nor a kernel, such as rfBicubic or rfProjectBW, all end in
  // ResampleFastLinear8 here.
  if (filter == rfNone) ResampleNearest(source, target);
  else if (IsKernelFilter(filter)) FilterSameFormat(source, target, filter, {});
  else ResampleFastLinear8(source, target);
}

void ResampleFiltered1Bit(TPxBitmap* source, TPxBitmap* target, TResampleFilter filter) {
  if (source->PixelFormat() != px1g || source->IsEmpty() || target->Width() <= 0 || target->Height() <= 0) return;
  const int W = source->Width(), H = source->Height();
  const int w = target->Width(), h = target->Height();
  // The target's format depends on the filter: px1g for rfNone, px24RGB for the interpolating
  // filters, since mixed pixels need gray levels. A caller must read it back afterwards.
  switch (filter) {
    case rfProjectBW: ResampleProject1Bit(source, target, false); return;
    case rfProjectWB: ResampleProject1Bit(source, target, true); return;
    case rfFastLinear: case rfBilinear: case rfBicubic:
      if (target->PixelFormat() != px24RGB) target->Allocate(w, h, px24RGB);
      ResampleFastLinear1Bit(source, target);
      return;
    case rfNone:
      if (target->PixelFormat() != px1g) target->Allocate(w, h, px1g);
      ResampleNearest(source, target);
      return;
    default: break;
  }
  if (target->PixelFormat() != px24RGB) target->Allocate(w, h, px24RGB);
  TPxRowAccessScope srcScope(source, pxraRead);
  TPxRowAccessScope dstScope(target, pxraWrite);
  const int rowBytes = target->RowLength();
  // Bits become 0 or 255 and are filtered as one channel, then each result is repeated in blue,
  // green and red. Equal parts of black and white give 127, as the division drops the fraction.
  TwoPass<1>(
      W, H, w, h, 255, filter,
      [&](int y, int* out) {
        const uint8_t* row = source->ScanLine(y);
        for (int x = 0; x < W; ++x) out[x] = PxGetBit(row, x) ? 255 : 0;
      },
      [&](int j, const int* values) {
        uint8_t* row = target->ScanLine(j);
        std::memset(row, 0, static_cast<size_t>(rowBytes));
        for (int i = 0; i < w; ++i) std::memset(row + 3 * i, values[i], 3);
      },
      {});
  PxFlushRows(target);
}

// Gives fully transparent pixels one colour, so that their hidden colours do not bleed into
// visible neighbours when filtered. Pixels with alpha 1 or more keep theirs. Nothing happens
// unless the alpha channel has the bitmap's size.
void FillTransparentPixels(TPxBitmap* bitmap, TRGBColor color) {
  if (bitmap->PixelFormat() != px24RGB || !bitmap->HasAlphaChannel() || bitmap->IsEmpty()) return;
  TPxBitmap* alpha = bitmap->GetAlphaChannel();
  if (alpha->Width() != bitmap->Width() || alpha->Height() != bitmap->Height()) return;
  std::vector<uint8_t> a(static_cast<size_t>(alpha->Width()));
  for (int y = 0; y < bitmap->Height(); ++y) {
    {
      TPxRowAccessScope s(alpha, pxraRead);
      // The alpha row is copied out, so its access mode is restored before the colour row is
      // fetched.
      std::memcpy(a.data(), alpha->ScanLine(y), a.size());
    }
    auto* row = reinterpret_cast<TRGBColor*>(bitmap->ScanLine(y));
    for (size_t x = 0; x < a.size(); ++x)
      if (a[x] == 0) row[x] = color;
  }
  PxFlushRows(bitmap);
}

void ResampleBitmap(TPxBitmap* source, TPxBitmap* target, TResampleFilter filter, const TPxProgressProc& progress) {
  if (source == target || source->IsEmpty() || target->Width() <= 0 || target->Height() <= 0) return;
  // Kept in locals because the branches below may re-allocate the target.
  const int w = target->Width(), h = target->Height();
  // This changes the source itself: where its alpha is 0, the colours of a px24RGB image are gray
  // afterwards.
  if (source->HasAlphaChannel()) FillTransparentPixels(source, MakeRGBColor(128, 128, 128));
  const TPxBitmapPixelFormat fmt = source->PixelFormat();
  if (filter == rfNone) {
    // ResampleNearest copies palette indexes only, so the colours they refer to have to follow
    // separately.
    ResampleNearest(source, target, progress);
    if (fmt == px8p && target->Palette() && source->Palette())
      std::memcpy(target->Palette(), source->Palette(), 256 * sizeof(TRGBColor));
  } else if (fmt == px1g) {
    ResampleFiltered1Bit(source, target, filter);
  } else if (fmt == px24RGB) {
    ResampleFiltered24(source, target, filter, progress);
  } else if (fmt == px8g) {
    ResampleFiltered8(source, target, filter);
  } else if (fmt == px8p) {
    // Levels of a palette image do not interpolate: filter its colours.
    TPxBitmap expanded;
    ExpandPaletteTo24(source, &expanded);
    target->Allocate(w, h, px24RGB);
    ResampleFiltered24(&expanded, target, filter, progress);
  } else if (fmt == px16g || fmt == pxRGB48 || fmt == pxCMYK) {
    // These formats have no special routines, so a filter without a kernel falls back to
    // rfTriangle.
    FilterSameFormat(source, target, IsKernelFilter(filter) ? filter : rfTriangle, progress);
  } else {
    // Floating-point and Lab samples: nearest pixel.
    ResampleNearest(source, target, progress);
  }
  if (source->HasAlphaChannel()) {
    TPxBitmap* srcAlpha = source->GetAlphaChannel();
    TPxBitmap* dstAlpha = target->GetAlphaChannel();
    // The alpha channel is filtered on its own at the target's size. It is brought to px8g only
    // when its size differs; ResampleFiltered8 and ResampleNearest adapt the format themselves.
    if (dstAlpha->Width() != w || dstAlpha->Height() != h) dstAlpha->Allocate(w, h, px8g);
    if (filter == rfNone) ResampleNearest(srcAlpha, dstAlpha);
    else ResampleFiltered8(srcAlpha, dstAlpha, filter);
    dstAlpha->SetFull(srcAlpha->Full());
  }
}

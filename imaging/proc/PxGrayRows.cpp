// Gray and 1-bit row kernels. The vector forms work on 16 pixels at a time:
// the blue, green and red bytes are gathered into one register each, widened
// to 16 bits, weighted, and divided by 100 as a multiply-high by 5243 and a
// shift by 3 (exact for every sum under 43699, so for weights adding up to at
// most 171). Other weights, short rows and row tails take the plain loop.
#include "imaging/proc/PxGrayRows.h"

#include <algorithm>
#include <cstring>

#include "imaging/model/PxCore.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set where the vector forms can be compiled; elsewhere done stays 0 in the entry functions and
// the plain loops do the whole row.
#define PX_GRAY_ROWS_X86 1
#endif

namespace {

// The bytes lie in the order blue, green, red, and the division drops the fraction. With weights
// 30, 59 and 11 for red, green and blue, the bytes 10, 20, 30 give (900 + 1180 + 110) / 100 = 21.
inline int PlainGray(const uint8_t* p, int wr, int wg, int wb) { return (p[2] * wr + p[1] * wg + p[0] * wb) / 100; }

// Handles pixels from `from` on, so it can finish a row the vector form began. The statistics are
// added to and never reset here, which lets them run over several rows; the caller sets their
// starting values.
void PlainBgrRowToGray(const uint8_t* bgr, uint8_t* gray, int from, int width, TPxGrayRowStats* stats) {
  const int wr = GrayWeightRed, wg = GrayWeightGreen, wb = GrayWeightBlue;
  if (!stats) {
    for (int x = from; x < width; ++x) gray[x] = static_cast<uint8_t>(PlainGray(bgr + 3 * x, wr, wg, wb));
    return;
  }
  uint64_t sb = 0, sg = 0, sr = 0;
  int lo = stats->Lowest, hi = stats->Highest;
  for (int x = from; x < width; ++x) {
    const uint8_t* p = bgr + 3 * x;
    const int v = PlainGray(p, wr, wg, wb);
    gray[x] = static_cast<uint8_t>(v);
    sb += p[0];
    sg += p[1];
    sr += p[2];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  stats->SumB += sb;
  stats->SumG += sg;
  stats->SumR += sr;
  stats->Lowest = lo;
  stats->Highest = hi;
}

void PlainGrayRowToBits(const uint8_t* gray, uint8_t* dst, int from, int width, int rowBytes,
                        const uint8_t thresholds[8]) {
  // `from` is a multiple of 8.
  std::memset(dst + from / 8, 0, static_cast<size_t>(rowBytes - from / 8));
  for (int x = from; x < width; ++x)
    if (gray[x] >= thresholds[x & 7]) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

#ifdef PX_GRAY_ROWS_X86

// Byte shuffles gathering channel c of 16 pixels from the three 16-byte
// chunks of 48 bytes: Gather[c][chunk][lane].
struct TGatherMasks {
  alignas(16) uint8_t m[3][3][16];
  constexpr TGatherMasks() : m() {
    for (int c = 0; c < 3; ++c)
      for (int lane = 0; lane < 16; ++lane) {
        // Position of the wanted byte within the 48: green of pixel 6 is byte 19, so chunk 1 takes
        // its byte 3 and the other two chunks get 0x80, which makes the shuffle write zero.
        const int k = 3 * lane + c;
        for (int chunk = 0; chunk < 3; ++chunk) m[c][chunk][lane] = k / 16 == chunk ? uint8_t(k % 16) : uint8_t(0x80);
      }
  }
};
constexpr TGatherMasks kGather;

bool VectorWeightsFit() {
  const int wr = GrayWeightRed, wg = GrayWeightGreen, wb = GrayWeightBlue;
  // The largest sum, 255 x 171 = 43605, stays below the limit of the fast division and fits an
  // unsigned 16-bit lane. Negative weights would not work in unsigned lanes.
  return wr >= 0 && wg >= 0 && wb >= 0 && wr + wg + wb <= 171;
}

bool HasSsse3() {
  // The processor is asked once and the answer kept. Functions marked for ssse3 may run only after
  // this returned true, since they are compiled for it whatever the rest of the build targets.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

__attribute__((target("ssse3"))) inline __m128i Gather(const __m128i a[3], int c) {
  // Each lane is filled by exactly one of the three shuffles and zero in the others, so OR joins
  // them without mixing.
  const __m128i* m = reinterpret_cast<const __m128i*>(kGather.m[c]);
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a[0], _mm_load_si128(m)), _mm_shuffle_epi8(a[1], _mm_load_si128(m + 1))),
                      _mm_shuffle_epi8(a[2], _mm_load_si128(m + 2)));
}

// Returns the number of pixels done (a multiple of 16). With Light, the
// levels are those of PxBgrRowToDitherLevels.
template <bool Light>
__attribute__((target("ssse3"))) int VectorBgrRowToGray(const uint8_t* bgr, uint8_t* gray, int width,
                                                        TPxGrayRowStats* stats) {
  const __m128i light = _mm_set1_epi8(static_cast<char>(251));
  const __m128i top = _mm_set1_epi8(static_cast<char>(254));
  const __m128i zero = _mm_setzero_si128();
  const __m128i wr = _mm_set1_epi16(static_cast<short>(GrayWeightRed));
  const __m128i wg = _mm_set1_epi16(static_cast<short>(GrayWeightGreen));
  const __m128i wb = _mm_set1_epi16(static_cast<short>(GrayWeightBlue));
  const __m128i div = _mm_set1_epi16(5243);
  __m128i sumB = zero, sumG = zero, sumR = zero;
  // Starting every lane from the values so far lets the final fold compare with the same
  // statistics. Without statistics these registers go unused.
  __m128i lo = _mm_set1_epi8(static_cast<char>(stats ? stats->Lowest : 255));
  __m128i hi = _mm_set1_epi8(static_cast<char>(stats ? stats->Highest : 0));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* p = bgr + 3 * x;
    const __m128i a[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
    const __m128i b = Gather(a, 0), g = Gather(a, 1), r = Gather(a, 2);
    __m128i sLo = _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wb);
    sLo = _mm_add_epi16(sLo, _mm_mullo_epi16(_mm_unpacklo_epi8(g, zero), wg));
    sLo = _mm_add_epi16(sLo, _mm_mullo_epi16(_mm_unpacklo_epi8(r, zero), wr));
    __m128i sHi = _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wb);
    sHi = _mm_add_epi16(sHi, _mm_mullo_epi16(_mm_unpackhi_epi8(g, zero), wg));
    sHi = _mm_add_epi16(sHi, _mm_mullo_epi16(_mm_unpackhi_epi8(r, zero), wr));
    // Divides by 100: for a sum of 2190 the high half of 2190 x 5243 is 175, and 175 >> 3 = 21, as
    // the plain loop gives.
    const __m128i qLo = _mm_srli_epi16(_mm_mulhi_epu16(sLo, div), 3);
    const __m128i qHi = _mm_srli_epi16(_mm_mulhi_epu16(sHi, div), 3);
    __m128i v = _mm_packus_epi16(qLo, qHi);
    if constexpr (Light) {
      const __m128i least = _mm_min_epu8(_mm_min_epu8(b, g), r);
      // There is no unsigned byte comparison here, so "least >= 251" is tested as max(least, 251)
      // == least. It holds only if all three channels reach 251.
      const __m128i isLight = _mm_cmpeq_epi8(_mm_max_epu8(least, light), least);
      // Levels are first capped at 254, then the all-ones mask turns light pixels into 255, so 255
      // marks light pixels alone.
      v = _mm_or_si128(_mm_min_epu8(v, top), isLight);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(gray + x), v);
    if (stats) {
      // The difference from zero sums eight bytes at a time into two 64-bit halves, which are
      // added together after the loop.
      sumB = _mm_add_epi64(sumB, _mm_sad_epu8(b, zero));
      sumG = _mm_add_epi64(sumG, _mm_sad_epu8(g, zero));
      sumR = _mm_add_epi64(sumR, _mm_sad_epu8(r, zero));
      lo = _mm_min_epu8(lo, v);
      hi = _mm_max_epu8(hi, v);
    }
  }
  if (stats && x > 0) {
    alignas(16) uint64_t s[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sumB);
    stats->SumB += s[0] + s[1];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sumG);
    stats->SumG += s[0] + s[1];
    _mm_store_si128(reinterpret_cast<__m128i*>(s), sumR);
    stats->SumR += s[0] + s[1];
    alignas(16) uint8_t l[16], h[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
    // Folds the sixteen per-lane extremes into one lowest and one highest value.
    for (int i = 0; i < 16; ++i) {
      if (l[i] < stats->Lowest) stats->Lowest = l[i];
      if (h[i] > stats->Highest) stats->Highest = h[i];
    }
  }
  return x;
}

// Returns the number of pixels done (a multiple of 16).
__attribute__((target("ssse3"))) int VectorGrayRowToBits(const uint8_t* gray, uint8_t* dst, int width,
                                                         const uint8_t thresholds[8]) {
  uint64_t t8;
  std::memcpy(&t8, thresholds, 8);
  // The eight thresholds fill both halves of the register. They line up with x & 7 because x moves
  // in steps of 16.
  const __m128i t = _mm_set1_epi64x(static_cast<long long>(t8));
  // Pixel 0 of each group of 8 goes to the top bit of its byte.
  const __m128i reverse = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + x));
    const __m128i white = _mm_cmpeq_epi8(_mm_max_epu8(v, t), v);
    // The mask puts lane 0 into the lowest bit, hence the reversal within each eight: if pixel 0
    // alone is white, lane 7 is set and the first byte becomes 0x80.
    const int bits = _mm_movemask_epi8(_mm_shuffle_epi8(white, reverse));
    dst[x >> 3] = static_cast<uint8_t>(bits);
    dst[(x >> 3) + 1] = static_cast<uint8_t>(bits >> 8);
  }
  return x;
}

// Returns the number of pixels done (a multiple of 16).
__attribute__((target("ssse3"))) int VectorGrayRowToBgr(const uint8_t* g, int n, uint8_t* out) {
  // Every gray value is needed three times, and the 16-byte borders cut through two of the
  // triples: value 5 has one copy here and two in m1, value 10 two in m1 and one in m2.
  const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  int i = 0;
  for (; i + 16 <= n; i += 16, out += 48) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, m0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(v, m1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_shuffle_epi8(v, m2));
  }
  return i;
}

#endif  // PX_GRAY_ROWS_X86

}  // namespace

void PxBgrRowToGray(const uint8_t* bgr, uint8_t* gray, int width, TPxGrayRowStats* stats) {
  int done = 0;
#ifdef PX_GRAY_ROWS_X86
  // `done` is where the plain loop takes over; it stays 0 when the vector form can't be used. Both
  // parts add to the same statistics, so each pixel counts once.
  if (width >= 16 && HasSsse3() && VectorWeightsFit()) done = VectorBgrRowToGray<false>(bgr, gray, width, stats);
#endif
  PlainBgrRowToGray(bgr, gray, done, width, stats);
}

void PxBgrRowToDitherLevels(const uint8_t* bgr, uint8_t* levels, int width) {
  int done = 0;
#ifdef PX_GRAY_ROWS_X86
  if (width >= 16 && HasSsse3() && VectorWeightsFit()) done = VectorBgrRowToGray<true>(bgr, levels, width, nullptr);
#endif
  PlainBgrRowToGray(bgr, levels, done, width, nullptr);
  // The vector part has already applied this rule, so only the tail is adjusted. Bytes 251, 251,
  // 251 give 255, while 250, 255, 255 give at most 254.
  for (int x = done; x < width; ++x) {
    const uint8_t* p = bgr + 3 * x;
    levels[x] = p[0] >= 251 && p[1] >= 251 && p[2] >= 251 ? 255 : std::min<uint8_t>(levels[x], 254);
  }
}

void PxGrayRowToBits(const uint8_t* gray, uint8_t* dst, int width, int rowBytes, const uint8_t thresholds[8]) {
  int done = 0;
#ifdef PX_GRAY_ROWS_X86
  if (width >= 16 && HasSsse3()) done = VectorGrayRowToBits(gray, dst, width, thresholds);
#endif
  // Has to run even when no pixels are left, because it also zeroes the row padding. As done is a
  // multiple of 16, it starts on a whole byte.
  PlainGrayRowToBits(gray, dst, done, width, rowBytes, thresholds);
}

void PxGrayRowToBgr(const uint8_t* gray, int n, uint8_t* bgr) {
  int done = 0;
#ifdef PX_GRAY_ROWS_X86
  // Needs no width test: with fewer than 16 pixels the vector loop does nothing and returns 0.
  if (HasSsse3()) done = VectorGrayRowToBgr(gray, n, bgr);
#endif
  for (int i = done; i < n; ++i) bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = gray[i];
}

#include "imaging/proc/PxResampleFast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#endif

#include "imaging/model/PxWorkers.h"
#include "imaging/proc/PxGrayRows.h"
#include "imaging/proc/PxProcRows.h"

namespace {

// ceil(2^24 / n) for 1 <= n < 256, else 0. (s x that) >> 24 equals s / n for
// every s <= 255 x n: the error term s x (magic x n - 2^24) stays below 2^24.
inline uint32_t MeanMagic(int n) {
  return n >= 1 && n < 256 ? static_cast<uint32_t>(((uint64_t(1) << 24) + uint64_t(n) - 1) / uint64_t(n)) : 0;
}

// ---- rfFastLinear over row pointers, in bands on the shared workers -----

void InBands(int count, int threads, const std::function<void(int, int)>& body) { PxInBands(count, threads, body); }

int ThreadsFor(int64_t bytes) { return PxThreadsFor(bytes); }

// The per-axis plan of rfFastLinear (see FastLinear above, whose expressions
// these repeat so that both give the same bytes).
struct TFastAxis {
  std::vector<int> Q0, Q1, Frac;
  std::vector<uint32_t> Magic;
  // Runs whose last pixel lies before this one may be read 8 bytes at a
  // time from any of their pixels (3-byte pixels).
  int SafePairEnd = 0;
  int Width = 0;  // source pixels
  // Reductions by exactly 2, 4 or 8 (every target pixel but the last one
  // averages the Box + 1 pixels from i x Box on): the factor, else 0; and
  // the 16-bit multiplier that divides those sums by Box + 1 exactly.
  int Box = 0;
  uint16_t BoxMagic = 0;
};

TFastAxis HorizontalPlan(int W, int w) {
  TFastAxis p;
  const double ax = double(w) / W;
  p.Q0.resize(size_t(w));
  p.Q1.resize(size_t(w));
  p.Frac.resize(size_t(w));
  p.Magic.assign(size_t(w), 0);
  for (int i = 0; i < w; ++i) {
    const double f = i / ax;
    const int q = std::min(static_cast<int>(f), W - 1);
    p.Q0[size_t(i)] = q;
    p.Frac[size_t(i)] = static_cast<int>((f - q) * 131072);
    if (ax > 1) p.Q1[size_t(i)] = std::min(q + 1, W - 1);
    else if (ax == 1) p.Q1[size_t(i)] = q;
    else p.Q1[size_t(i)] = std::clamp(static_cast<int>(std::min(i + 1, w - 1) / ax + 1e-10), q, W - 1);
    if (ax <= 1) p.Magic[size_t(i)] = MeanMagic(p.Q1[size_t(i)] - q + 1);
  }
  p.SafePairEnd = W - 2;
  p.Width = W;
  for (int k : {2, 4, 8}) {
    if (w < 2 || int64_t(W) < int64_t(w - 1) * k + 1) continue;
    bool box = true;
    for (int i = 0; i + 1 < w && box; ++i) box = p.Q0[size_t(i)] == i * k && p.Q1[size_t(i)] == (i + 1) * k;
    if (!box) continue;
    // floor(s x m / 2^16) must equal floor(s / n) for every sum of n bytes.
    const int n = k + 1;
    const uint32_t m = ((uint32_t(1) << 16) + uint32_t(n) - 1) / uint32_t(n);
    for (uint32_t sum = 0; sum <= 255u * uint32_t(n) && box; ++sum) box = (sum * m) >> 16 == sum / uint32_t(n);
    if (!box) continue;
    p.Box = k;
    p.BoxMagic = static_cast<uint16_t>(m);
    break;
  }
  return p;
}

#if defined(__SSE2__)
bool HasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// How far ahead of its reads a row loop asks for memory (bytes). Prefetches
// never fault, so reaching past a row's end is harmless.
constexpr int PrefetchAhead = 2048;

// Byte shuffles that pick one channel of 16 three-byte pixels out of the
// three 16-byte words holding them.
struct TChannelMasks {
  alignas(16) uint8_t m[3][3][16];
  constexpr TChannelMasks() : m() {
    for (int c = 0; c < 3; ++c)
      for (int lane = 0; lane < 16; ++lane) {
        const int k = 3 * lane + c;
        for (int word = 0; word < 3; ++word) m[c][word][lane] = k / 16 == word ? uint8_t(k % 16) : uint8_t(0x80);
      }
  }
};
constexpr TChannelMasks kChannelMasks;

// Channel c of the 16 pixels at p (48 bytes, all read).
__attribute__((target("ssse3"))) inline __m128i Channel16(const __m128i words[3], int c) {
  const __m128i* m = reinterpret_cast<const __m128i*>(kChannelMasks.m[c]);
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(words[0], _mm_load_si128(m)),
                                   _mm_shuffle_epi8(words[1], _mm_load_si128(m + 1))),
                      _mm_shuffle_epi8(words[2], _mm_load_si128(m + 2)));
}

// The box reduction of one row: target pixels 0, 1, ... in groups of four,
// each the floor of the mean of the Box + 1 source pixels from i x Box on
// (the bytes the general loops give). Returns how many target pixels were
// written; the rest (at least the last one) is left to the general loops.
__attribute__((target("ssse3"))) int BoxRow24(const uint8_t* p, const TFastAxis& plan, int first, int w,
                                              uint8_t* d) {
  const int k = plan.Box;
  if (k != 4 && k != 8) return first;
  const __m128i magic = _mm_set1_epi16(static_cast<short>(plan.BoxMagic));
  const __m128i ones8 = _mm_set1_epi8(1);
  const __m128i ones16 = _mm_set1_epi16(1);
  const __m128i lowByte = _mm_set1_epi32(0xFF);
  const __m128i interleave = _mm_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  int i = first;
  // Four target pixels read the source pixels i x k .. (i + 4) x k; the
  // last target pixel is never among them.
  for (; i + 4 < w; i += 4) {
    const uint8_t* s = p + size_t(i) * size_t(k) * 3;
    const uint8_t* next = s + size_t(4 * k) * 3;  // the pixel after the four boxes
    // The loads alone leave the memory waiting: ask for what comes next.
    for (int l = 0; l < 12 * k; l += 64) _mm_prefetch(reinterpret_cast<const char*>(s + PrefetchAhead + l), _MM_HINT_T0);
    __m128i sums[3];
    if (k == 4) {
      const __m128i words[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32))};
      for (int c = 0; c < 3; ++c) {
        const __m128i x = Channel16(words, c);
        // The four sums of four, plus the first pixel of the next box.
        const __m128i quads = _mm_madd_epi16(_mm_maddubs_epi16(x, ones8), ones16);
        __m128i firsts = _mm_and_si128(_mm_srli_si128(x, 4), lowByte);
        firsts = _mm_insert_epi16(firsts, next[c], 6);
        sums[c] = _mm_add_epi32(quads, firsts);
      }
    } else {
      const __m128i words0[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32))};
      const __m128i words1[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 64)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 80))};
      const __m128i zero = _mm_setzero_si128();
      const __m128i byte8 = _mm_set_epi32(0, 0xFF, 0, 0);
      const __m128i bytes0and8 = _mm_set_epi32(0, 0xFF, 0, 0xFF);
      auto lanes = [](__m128i lo, __m128i hi) {  // the low words of four 64-bit halves
        return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
      };
      for (int c = 0; c < 3; ++c) {
        const __m128i x = Channel16(words0, c), y = Channel16(words1, c);
        // The four sums of eight (one per 64-bit half), plus the first
        // pixel of the next box: x[8], y[0], y[8] and the pixel after.
        const __m128i eights = lanes(_mm_sad_epu8(x, zero), _mm_sad_epu8(y, zero));
        __m128i firsts = lanes(_mm_sad_epu8(_mm_and_si128(x, byte8), zero), _mm_sad_epu8(_mm_and_si128(y, bytes0and8), zero));
        firsts = _mm_insert_epi16(_mm_srli_si128(firsts, 4), next[c], 6);
        sums[c] = _mm_add_epi32(eights, firsts);
      }
    }
    __m128i bytes = _mm_packus_epi16(
        _mm_mulhi_epu16(_mm_packs_epi32(sums[0], sums[1]), magic),
        _mm_mulhi_epu16(_mm_packs_epi32(sums[2], _mm_setzero_si128()), magic));
    bytes = _mm_shuffle_epi8(bytes, interleave);
    uint8_t* out = d + size_t(i) * 3;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    const int tail = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    std::memcpy(out + 8, &tail, 4);
  }
  return i;
}

// Channel c of 32 pixels: pixels 0-15 in the low, 16-31 in the high half.
__attribute__((target("avx2"))) inline __m256i Channel32(const __m256i words[3], int c) {
  const __m128i* m = reinterpret_cast<const __m128i*>(kChannelMasks.m[c]);
  return _mm256_or_si256(
      _mm256_or_si256(_mm256_shuffle_epi8(words[0], _mm256_broadcastsi128_si256(_mm_load_si128(m))),
                      _mm256_shuffle_epi8(words[1], _mm256_broadcastsi128_si256(_mm_load_si128(m + 1)))),
      _mm256_shuffle_epi8(words[2], _mm256_broadcastsi128_si256(_mm_load_si128(m + 2))));
}

// The 96 bytes of 32 pixels at s, sixteen pixels to a half.
__attribute__((target("avx2"))) inline void Load32(const uint8_t* s, __m256i words[3]) {
  for (int j = 0; j < 3; ++j)
    words[j] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * j))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48 + 16 * j)), 1);
}

// Halving (runs of three pixels from 2 x i on) sixteen target pixels at a
// time: pair sums plus the pixel after each pair. Returns how many target
// pixels were written.
__attribute__((target("avx2"))) int HalveRow24Avx2(const uint8_t* p, const TFastAxis& plan, int w, uint8_t* d) {
  const __m256i magic = _mm256_set1_epi16(static_cast<short>(plan.BoxMagic));
  const __m256i ones8 = _mm256_set1_epi8(1);
  const __m256i lowBytes = _mm256_set1_epi16(0xFF);
  // Blue and green (16 bytes a lane) and red (8 bytes a lane) of eight
  // pixels into their 24 bytes: the first 16 and the last 8.
  const __m256i bgFirst = _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5, 0, 8, -1, 1, 9, -1, 2,
                                           10, -1, 3, 11, -1, 4, 12, -1, 5);
  const __m256i rFirst = _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0, -1, -1,
                                          1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m256i bgLast = _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 13, -1, 6, 14,
                                          -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i rLast = _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5, -1, -1, 6,
                                         -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  int i = 0;
  // Sixteen target pixels read the source pixels 2 x i .. 2 x i + 32.
  for (; i + 16 < w; i += 16) {
    const uint8_t* s = p + size_t(i) * 6;
    for (int l = 0; l < 96; l += 64) _mm_prefetch(reinterpret_cast<const char*>(s + PrefetchAhead + l), _MM_HINT_T0);
    __m256i words[3];
    Load32(s, words);
    __m256i means[3];
    for (int c = 0; c < 3; ++c) {
      const __m256i x = Channel32(words, c);
      const __m256i pairs = _mm256_maddubs_epi16(x, ones8);
      const __m256i evens = _mm256_and_si256(x, lowBytes);
      // The pixel after each pair: the next even one, the last from s[96].
      const __m256i after = _mm256_castsi128_si256(_mm_cvtsi32_si128(s[96 + c]));
      const __m256i next = _mm256_alignr_epi8(_mm256_permute2x128_si256(evens, after, 0x21), evens, 2);
      means[c] = _mm256_mulhi_epu16(_mm256_add_epi16(pairs, next), magic);
    }
    const __m256i bg = _mm256_packus_epi16(means[0], means[1]);
    const __m256i r = _mm256_packus_epi16(means[2], means[2]);
    const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(bg, bgFirst), _mm256_shuffle_epi8(r, rFirst));
    const __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(bg, bgLast), _mm256_shuffle_epi8(r, rLast));
    uint8_t* out = d + size_t(i) * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(last, 1));
  }
  return i;
}

// Reductions by 8 (runs of nine pixels from 8 x i on) four target pixels
// at a time: sums of eight plus the first pixel of the next run, the three
// channels then side by side in 16-bit fields. Returns how many target
// pixels were written.
__attribute__((target("avx2"))) int EighthRow24Avx2(const uint8_t* p, const TFastAxis& plan, int w, uint8_t* d) {
  const __m256i magic = _mm256_set1_epi16(static_cast<short>(plan.BoxMagic));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lowByte = _mm256_set1_epi64x(0xFF);
  // Blue, green and red of the two pixels of a lane (bytes 0-2 and 4-6).
  const __m256i order = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1);
  int i = 0;
  // Four target pixels read the source pixels 8 x i .. 8 x i + 32; the
  // stores reach two bytes into target pixel i + 4.
  for (; i + 4 < w; i += 4) {
    const uint8_t* s = p + size_t(i) * 24;
    for (int l = 0; l < 96; l += 64) _mm_prefetch(reinterpret_cast<const char*>(s + PrefetchAhead + l), _MM_HINT_T0);
    __m256i words[3];
    Load32(s, words);
    __m256i sums[3];
    for (int c = 0; c < 3; ++c) {
      const __m256i x = Channel32(words, c);
      const __m256i after = _mm256_castsi128_si256(_mm_cvtsi32_si128(s[96 + c]));
      // Pixels 8, 16, 24 and 32, one to a 64-bit field.
      const __m256i firsts =
          _mm256_and_si256(_mm256_alignr_epi8(_mm256_permute2x128_si256(x, after, 0x21), x, 8), lowByte);
      sums[c] = _mm256_add_epi64(_mm256_sad_epu8(x, zero), firsts);
    }
    const __m256i fields =
        _mm256_or_si256(_mm256_or_si256(sums[0], _mm256_slli_epi64(sums[1], 16)), _mm256_slli_epi64(sums[2], 32));
    const __m256i means = _mm256_mulhi_epu16(fields, magic);
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(means, zero), order);
    uint8_t* out = d + size_t(i) * 3;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm256_extracti128_si256(bytes, 1));
  }
  return i;
}

// The box reductions with 32-byte words: halving and reductions by 8 in
// their own loops, reductions by 4 eight target pixels at a time. Returns
// how many target pixels were written (the rest goes to BoxRow24 and the
// general loops).
__attribute__((target("avx2"))) int BoxRow24Avx2(const uint8_t* p, const TFastAxis& plan, int w, uint8_t* d) {
  const int k = plan.Box;
  if (k == 2) return HalveRow24Avx2(p, plan, w, d);
  if (k == 8) return EighthRow24Avx2(p, plan, w, d);
  if (k != 4) return 0;
  const __m256i magic = _mm256_set1_epi16(static_cast<short>(plan.BoxMagic));
  const __m256i ones8 = _mm256_set1_epi8(1);
  const __m256i ones16 = _mm256_set1_epi16(1);
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5,
                                              9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  int i = 0;
  // Eight target pixels read the source pixels 4 x i .. 4 x i + 32.
  for (; i + 8 < w; i += 8) {
    const uint8_t* s = p + size_t(i) * size_t(k) * 3;
    for (int l = 0; l < 24 * k; l += 64) _mm_prefetch(reinterpret_cast<const char*>(s + PrefetchAhead + l), _MM_HINT_T0);
    __m256i sums[3];
    __m256i words[3];
    Load32(s, words);
    for (int c = 0; c < 3; ++c) {
      const __m256i x = Channel32(words, c);
      // Sums of four, plus the first pixel of each next box (pixels 16
      // and 32 lie outside the half that needs them).
      const __m256i quads = _mm256_madd_epi16(_mm256_maddubs_epi16(x, ones8), ones16);
      const __m256i firsts = _mm256_and_si256(_mm256_srli_si256(x, 4), lowByte);
      const __m256i outside = _mm256_setr_epi32(0, 0, 0, s[48 + c], 0, 0, 0, s[96 + c]);
      sums[c] = _mm256_add_epi32(_mm256_add_epi32(quads, firsts), outside);
    }
    __m256i bytes = _mm256_packus_epi16(_mm256_mulhi_epu16(_mm256_packs_epi32(sums[0], sums[1]), magic),
                                        _mm256_mulhi_epu16(_mm256_packs_epi32(sums[2], zero), magic));
    bytes = _mm256_shuffle_epi8(bytes, interleave);
    uint8_t* out = d + size_t(i) * 3;
    const __m128i parts[2] = {_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)};
    for (int h = 0; h < 2; ++h) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * h), parts[h]);
      const int tail = _mm_cvtsi128_si32(_mm_srli_si128(parts[h], 8));
      std::memcpy(out + 12 * h + 8, &tail, 4);
    }
  }
  return i;
}
#endif

// One source row through the horizontal pass (w x C bytes).
template <int C>
void HorizontalRow(const uint8_t* p, const TFastAxis& plan, bool enlarge, int w, uint8_t* d, uint64_t* prefix) {
  const int* q0 = plan.Q0.data();
  const int* q1 = plan.Q1.data();
  if (enlarge) {
    const int* frac = plan.Frac.data();
    for (int i = 0; i < w; ++i) {
      const uint8_t* a = p + q0[i] * C;
      const uint8_t* b = p + q1[i] * C;
      const int fr = frac[i];
      for (int k = 0; k < C; ++k) d[i * C + k] = static_cast<uint8_t>(a[k] + (b[k] - a[k]) * fr / 131072);
    }
    return;
  }
  const uint32_t* magic = plan.Magic.data();
#if defined(__SSE2__)
  if constexpr (C == 3) {
    // (Halving has only the AVX2 loop; without it the running sums below
    // serve.)
    if (plan.Box && HasSsse3() && (plan.Box != 2 || HasAvx2())) {
      // Whole boxes sixteen or thirty-two pixels at a time; the last few
      // target pixels below.
      const int wide = HasAvx2() ? BoxRow24Avx2(p, plan, w, d) : 0;
      for (int i = BoxRow24(p, plan, wide, w, d); i < w; ++i) {
        const int a = q0[i], b = q1[i];
        uint32_t sum[3] = {};
        for (const uint8_t* s = p + a * 3; s <= p + b * 3; s += 3)
          for (int k = 0; k < 3; ++k) sum[k] += s[k];
        for (int k = 0; k < 3; ++k)
          d[i * 3 + k] = static_cast<uint8_t>(magic[i] ? (sum[k] * magic[i]) >> 24 : sum[k] / uint32_t(b - a + 1));
      }
      return;
    }
  }
#endif
  if (C == 3 && prefix) {
    // Short runs: running sums of the three channels in 21-bit fields of
    // one word; a run's sums are the difference of two entries.
    uint64_t run = 0;
    prefix[0] = 0;
    const int W = plan.Width;
    for (int x = 0; x < W; ++x) {
      const uint8_t* px = p + size_t(x) * C;
      run += uint64_t(px[0]) | (uint64_t(px[1]) << 21) | (uint64_t(px[C - 1]) << 42);
      prefix[size_t(x) + 1] = run;
    }
    for (int i = 0; i < w; ++i) {
      const int a = q0[i], b = q1[i];
      const uint64_t v = prefix[size_t(b) + 1] - prefix[size_t(a)];
      const uint32_t sums[3] = {uint32_t(v & 0x1FFFFF), uint32_t((v >> 21) & 0x1FFFFF), uint32_t(v >> 42)};
      const uint32_t m = magic[i];
      for (int k = 0; k < 3; ++k)
        d[i * 3 + k] = static_cast<uint8_t>(m ? (sums[k] * m) >> 24 : sums[k] / uint32_t(b - a + 1));
    }
    return;
  }
#if defined(__SSE2__)
  if constexpr (C == 3) {
    // Five pixels per step in 16-bit lanes (a 16-byte load: the low lanes
    // hold b g r b g r b g, the high ones r b g r b g r and a byte of the
    // next pixel), then two (six bytes, into the low lanes' first six), then
    // one. A load may not reach past the last pixel, so runs ending there
    // and runs of 256 pixels and more sum one by one.
    const int safeEnd = plan.SafePairEnd;
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i < w; ++i) {
      const int a = q0[i], b = q1[i];
      if (b >= safeEnd || b - a >= 255) break;
      __m128i lo = zero, hi = zero;
      const uint8_t* s = p + a * 3;
      int x = a;
      for (; x + 4 <= b; x += 5, s += 15) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
        hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
      }
      for (; x + 1 <= b; x += 2, s += 6) {
        uint64_t v;
        std::memcpy(&v, s, 8);
        v &= 0xFFFFFFFFFFFFull;
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<int64_t>(v)), zero));
      }
      alignas(16) uint16_t l[8], h[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
      _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
      uint32_t sum[3] = {uint32_t(l[0]) + l[3] + l[6] + h[1] + h[4], uint32_t(l[1]) + l[4] + l[7] + h[2] + h[5],
                         uint32_t(l[2]) + l[5] + h[0] + h[3] + h[6]};
      if (x == b) {
        sum[0] += s[0];
        sum[1] += s[1];
        sum[2] += s[2];
      }
      const uint32_t m = magic[i];
      for (int k = 0; k < 3; ++k)
        d[i * 3 + k] = static_cast<uint8_t>(m ? (sum[k] * m) >> 24 : sum[k] / uint32_t(b - a + 1));
    }
    if (i == w) return;
    q0 += i;
    q1 += i;
    magic += i;
    d += i * 3;
    w -= i;
  }
#endif
  for (int i = 0; i < w; ++i) {
    const int a = q0[i], b = q1[i];
    uint32_t sum[C] = {};
    const uint8_t* s = p + a * C;
    for (int x = a; x <= b; ++x, s += C)
      for (int k = 0; k < C; ++k) sum[k] += s[k];
    const uint32_t m = magic[i];
    for (int k = 0; k < C; ++k)
      d[i * C + k] = static_cast<uint8_t>(m ? (sum[k] * m) >> 24 : sum[k] / uint32_t(b - a + 1));
  }
}

template <int C>
void FastLinearRows(const uint8_t* const* sourceRows, int W, int H, uint8_t* const* targetRows, int w, int h) {
  const size_t n = size_t(w) * C;
  if (W == w && H == h) {
    InBands(h, ThreadsFor(int64_t(n) * h), [&](int j0, int j1) {
      for (int j = j0; j < j1; ++j) std::memcpy(targetRows[j], sourceRows[j], n);
    });
    return;
  }
  const double ax = double(w) / W, ay = double(h) / H;
  const TFastAxis plan = HorizontalPlan(W, w);
  const bool enlarge = ax > 1;
  InBands(h, ThreadsFor(int64_t(W) * H * C + int64_t(n) * h), [&](int j0, int j1) {
    // Two source rows through the horizontal pass, kept while target rows
    // need them.
    std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
    // Reductions by less than 6 (runs of a few pixels) sum by running
    // sums; longer runs add five pixels per step.
    std::vector<uint64_t> prefix(C == 3 && !enlarge && W < 6 * w && int64_t(W) * 255 < (int64_t(1) << 21) ? size_t(W) + 1 : 0);
    int rowOf[2] = {-1, -1};
    int older = 0;
    auto row = [&](int y) -> const uint8_t* {
      for (int s = 0; s < 2; ++s)
        if (rowOf[s] == y) {
          older = 1 - s;
          return rows[s].data();
        }
      const int s = older;
      HorizontalRow<C>(sourceRows[y], plan, enlarge, w, rows[s].data(), prefix.empty() ? nullptr : prefix.data());
      rowOf[s] = y;
      older = 1 - s;
      return rows[s].data();
    };
    std::vector<uint32_t> sums(ay > 1 ? 0 : n);
    // Locals the byte stores below cannot alias, so that the loops vectorise.
    const size_t len = n;
    uint32_t* const sum = sums.data();
    for (int j = j0; j < j1; ++j) {
      uint8_t* out = targetRows[j];
      const double f = j / ay;
      const int r = std::min(static_cast<int>(f), H - 1);
      if (ay > 1) {
        const int r1 = std::min(r + 1, H - 1);
        const int f32 = static_cast<int>(static_cast<int64_t>((f - r) * 131072));
        const uint8_t* a = row(r);
        const uint8_t* b = row(r1);
        for (size_t m = 0; m < len; ++m) out[m] = static_cast<uint8_t>(a[m] + (b[m] - a[m]) * f32 / 131072);
        continue;
      }
      int r1 = ay == 1 ? r : static_cast<int>(std::min(j + 1, h - 1) / ay);
      r1 = std::clamp(r1, r, H - 1);
      if (r1 == r) {
        std::memcpy(out, row(r), len);
        continue;
      }
      {
        const uint8_t* a = row(r);
        for (size_t m = 0; m < len; ++m) sum[m] = a[m];
      }
      for (int y = r + 1; y <= r1; ++y) {
        const uint8_t* a = row(y);
        for (size_t m = 0; m < len; ++m) sum[m] += a[m];
      }
      const int cnt = r1 - r + 1;
      const uint32_t mm = MeanMagic(cnt);
      if (mm)
        for (size_t m = 0; m < len; ++m) out[m] = static_cast<uint8_t>((sum[m] * mm) >> 24);
      else
        for (size_t m = 0; m < len; ++m) out[m] = static_cast<uint8_t>(sum[m] / uint32_t(cnt));
    }
  });
}

// ---- box average of 1-bit pages into gray --------------------------------

#if defined(__x86_64__) || defined(__i386__)
bool HasPopcnt() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("popcnt") != 0;
  }();
  return has;
}
#endif

// Everything the rows of Resample1BitToGray need.
struct TGrayBoxes {
  int W = 0, H = 0, w = 0, y1 = 0;
  double fy = 0;
  int K0 = 0, K1 = 0;  // the source bytes that count
  const int *C0 = nullptr, *C1 = nullptr;  // each box's columns
  const int *CA = nullptr, *CB = nullptr;  // the part of them that counts, [CA, CB)
  TPxBitmap* Source = nullptr;
  TPxBitmap* Target = nullptr;
  uint8_t* const* SourceRows = nullptr;  // rows that stay in place, else null
  uint8_t* const* TargetRows = nullptr;
  size_t RowLength = 0;
  bool Short = false;  // no counting window is longer than 56 bits
};

// floor(a x (2^40 / p + 1) / 2^40) is floor(a / p) for every a <= 255 x p
// while 255 x p^2 < 2^40 (the error a / 2^40 stays below 1 / p).
constexpr uint64_t MaxMagicPixels = 65000;

// The set bits among the len bits from bit a on (bit 0 the high bit of
// p[0]); up to 8 bytes past the last of them are read.
__attribute__((always_inline)) inline int CountBits(const uint8_t* p, int a, int len) {
  int total = 0;
  while (len > 0) {
    const int m = std::min(len, 56);
    uint64_t v;
    std::memcpy(&v, p + (a >> 3), 8);
    v = (__builtin_bswap64(v) << (a & 7)) >> (64 - m);
    total += __builtin_popcountll(v);
    a += m;
    len -= m;
  }
  return total;
}

// Target rows j0..j1 - 1. The source rows of a box are added into counters
// held bit-sliced (plane q has bit q of every column's count), so that a
// box's count is a few window counts however many rows it spans.
__attribute__((always_inline)) inline void GrayBoxRows(const TGrayBoxes& g, int j0, int j1) {
  const size_t stride = size_t(g.K1) + 9;  // room for the 8-byte reads
  int planesMax = 1;
  while ((1 << planesMax) <= g.H && planesMax < 31) ++planesMax;
  std::vector<uint8_t> store(stride * size_t(planesMax));
  std::vector<int> set(static_cast<size_t>(g.w));
  std::vector<uint64_t> magic(static_cast<size_t>(g.w));
  int magicRows = -1;
  for (int j = j0; j < j1; ++j) {
    const int r0 = std::clamp(g.y1 + static_cast<int>(g.fy * j - g.fy / 2), 0, g.H - 1);
    const int r1 = std::clamp(g.y1 + static_cast<int>(static_cast<int>(g.fy) / 2.0 + g.fy * j), r0, g.H - 1);
    const int rows = r1 - r0 + 1;
    int planes = 1;
    while ((1 << planes) <= rows) ++planes;
    std::memset(store.data(), 0, stride * size_t(planes));
    for (int y = r0; y <= r1; ++y) {
      const uint8_t* p = g.SourceRows ? g.SourceRows[size_t(y)] : g.Source->ScanLine(y);
      int k = g.K0;
      for (; k + 8 <= g.K1 + 1; k += 8) {
        uint64_t carry;
        std::memcpy(&carry, p + k, 8);
        for (int q = 0; q < planes; ++q) {
          uint8_t* at = store.data() + stride * size_t(q) + size_t(k);
          uint64_t v;
          std::memcpy(&v, at, 8);
          const uint64_t next = v & carry;
          v ^= carry;
          std::memcpy(at, &v, 8);
          carry = next;
        }
      }
      for (; k <= g.K1; ++k) {
        uint8_t carry = p[k];
        for (int q = 0; carry && q < planes; ++q) {
          uint8_t& v = store[stride * size_t(q) + size_t(k)];
          const uint8_t next = v & carry;
          v ^= carry;
          carry = next;
        }
      }
    }
    if (g.Short) {
      // Every window fits one 8-byte read.
      for (int i = 0; i < g.w; ++i) {
        const int a = g.CA[i], len = g.CB[i] - a;
        const uint8_t* at = store.data() + (a >> 3);
        int count = 0;
        if (len > 0)
          for (int q = 0; q < planes; ++q, at += stride) {
            uint64_t v;
            std::memcpy(&v, at, 8);
            count += __builtin_popcountll((__builtin_bswap64(v) << (a & 7)) >> (64 - len)) << q;
          }
        set[size_t(i)] = count;
      }
    } else {
      for (int i = 0; i < g.w; ++i) {
        const int a = g.CA[i], len = g.CB[i] - a;
        int count = 0;
        for (int q = 0; q < planes; ++q) count += CountBits(store.data() + stride * size_t(q), a, len) << q;
        set[size_t(i)] = count;
      }
    }
    uint8_t* out = g.TargetRows ? g.TargetRows[size_t(j)] : g.Target->ScanLine(j);
    std::memset(out, 0, g.RowLength);
    // set x 255 / pixels by a multiplier per box size, where it is exact.
    if (rows != magicRows) {
      magicRows = rows;
      for (int i = 0; i < g.w; ++i) {
        const uint64_t pixels = uint64_t(g.C1[i] - g.C0[i] + 1) * uint64_t(rows);
        magic[size_t(i)] = pixels < MaxMagicPixels ? (uint64_t(1) << 40) / pixels + 1 : 0;
      }
    }
    for (int i = 0; i < g.w; ++i) {
      const uint64_t m = magic[size_t(i)], a = uint64_t(set[size_t(i)]) * 255;
      const int v = m ? static_cast<int>((a * m) >> 40)
                      : static_cast<int>(a / (uint64_t(g.C1[i] - g.C0[i] + 1) * uint64_t(rows)));
      std::memset(out + 3 * i, v, 3);
    }
  }
}

void GrayBoxRowsPlain(const TGrayBoxes& g, int j0, int j1) { GrayBoxRows(g, j0, j1); }
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("popcnt"))) void GrayBoxRowsPopcnt(const TGrayBoxes& g, int j0, int j1) {
  GrayBoxRows(g, j0, j1);
}
#endif

// Row pointers of a whole image that keeps its rows in place (memory or a
// system bitmap); empty for a file-backed one.
std::vector<uint8_t*> StableRows(TPxBitmap* b) {
  std::vector<uint8_t*> rows;
  if (b->Location() == pxFile || b->IsEmpty()) return rows;
  rows.resize(size_t(b->Height()));
  for (int y = 0; y < b->Height(); ++y) rows[size_t(y)] = b->ScanLine(y);
  return rows;
}


// rfFastLinear of C-byte pixels. Enlarging axes interpolate linearly with
// 17-bit fractions; reducing axes take the integer mean of the covered run.
template <int C>
void FastLinear(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress) {
  const int W = source->Width(), H = source->Height();
  const int w = target->Width(), h = target->Height();
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return;
  if (W == w && H == h) {
    target->Assign(source);
    return;
  }
  // Images that keep their rows in place go row by row through both passes,
  // in bands on several threads.
  if (source->Location() != pxFile && target->Location() != pxFile) {
    const std::vector<uint8_t*> s = StableRows(source), t = StableRows(target);
    FastLinearRows<C>(s.data(), W, H, t.data(), w, h);
    const size_t n = size_t(w) * C, len = size_t(target->RowLength());
    if (len > n)
      for (uint8_t* r : t) std::memset(r + n, 0, len - n);
    if (progress) progress(100);
    return;
  }
  const double ax = double(w) / W, ay = double(h) / H;
  // Horizontal pass into a w x H intermediate.
  // Every byte is written by the horizontal pass: no zero fill needed.
  std::unique_ptr<uint8_t[]> inter(new uint8_t[size_t(w) * H * C]);
  std::vector<int> q0(static_cast<size_t>(w)), q1(static_cast<size_t>(w)), frac(static_cast<size_t>(w));
  for (int i = 0; i < w; ++i) {
    const double f = i / ax;
    const int q = std::min(static_cast<int>(f), W - 1);
    q0[size_t(i)] = q;
    frac[size_t(i)] = static_cast<int>((f - q) * 131072);
    // An axis that keeps its size is copied: averaging pixels i and i + 1
    // there would move the page by half a pixel.
    if (ax > 1) q1[size_t(i)] = std::min(q + 1, W - 1);
    else if (ax == 1) q1[size_t(i)] = q;
    else q1[size_t(i)] = std::clamp(static_cast<int>(std::min(i + 1, w - 1) / ax + 1e-10), q, W - 1);
  }
  // Run means by multiplying with a rounded-up reciprocal: exact for sums of
  // up to 255 x n when n < 256; longer runs divide.
  std::vector<uint32_t> magic(static_cast<size_t>(w));
  if (ax <= 1)
    for (int i = 0; i < w; ++i) magic[size_t(i)] = MeanMagic(q1[size_t(i)] - q0[size_t(i)] + 1);
  const int total = H + h;
  const bool packed = C == 3 && ax < 1 && int64_t(W) * 255 < (int64_t(1) << 21);
  std::vector<uint64_t> prefix(packed ? size_t(W) + 1 : 0);
  {
    TPxRowAccessScope s(source, pxraRead);
    for (int y = 0; y < H; ++y) {
      const uint8_t* p = source->ScanLine(y);
      uint8_t* d = &inter[size_t(y) * w * C];
      if (ax > 1) {
        for (int i = 0; i < w; ++i) {
          const int a = q0[size_t(i)] * C, b = q1[size_t(i)] * C, fr = frac[size_t(i)];
          for (int k = 0; k < C; ++k) d[i * C + k] = static_cast<uint8_t>(p[a + k] + (p[b + k] - p[a + k]) * fr / 131072);
        }
      } else if (packed) {
        // Running sums of the three channels in 21-bit fields of one word:
        // a run's sums are the difference of two entries, field by field.
        uint64_t run = 0;
        prefix[0] = 0;
        for (int x = 0; x < W; ++x) {
          const uint8_t* px = p + size_t(x) * C;
          run += uint64_t(px[0]) | (uint64_t(px[1]) << 21) | (uint64_t(px[C - 1]) << 42);
          prefix[size_t(x) + 1] = run;
        }
        for (int i = 0; i < w; ++i) {
          const int a = q0[size_t(i)], b = q1[size_t(i)];
          const uint64_t v = prefix[size_t(b) + 1] - prefix[size_t(a)];
          const uint32_t sums[3] = {uint32_t(v & 0x1FFFFF), uint32_t((v >> 21) & 0x1FFFFF), uint32_t(v >> 42)};
          const uint32_t m = magic[size_t(i)];
          for (int k = 0; k < C; ++k)
            d[i * C + k] = static_cast<uint8_t>(m ? (sums[k] * m) >> 24 : sums[k] / uint32_t(b - a + 1));
        }
      } else {
        for (int i = 0; i < w; ++i) {
          const int a = q0[size_t(i)], b = q1[size_t(i)];
          int sum[C] = {};
          for (int x = a; x <= b; ++x)
            for (int k = 0; k < C; ++k) sum[k] += p[x * C + k];
          const uint32_t m = magic[size_t(i)];
          for (int k = 0; k < C; ++k)
            d[i * C + k] = static_cast<uint8_t>(m ? (uint32_t(sum[k]) * m) >> 24 : uint32_t(sum[k] / (b - a + 1)));
        }
      }
      if (progress) progress(static_cast<int>((y + 1) * 100.0 / total));
    }
  }
  // Vertical pass.
  {
    TPxRowAccessScope d(target, pxraWrite);
    const size_t n = size_t(w) * C;
    std::vector<int> sum(n);
    for (int j = 0; j < h; ++j) {
      uint8_t* out = target->ScanLine(j);
      std::memset(out, 0, static_cast<size_t>(target->RowLength()));
      const double f = j / ay;
      const int r = std::min(static_cast<int>(f), H - 1);
      if (ay > 1) {
        const int r1 = std::min(r + 1, H - 1);
        const int64_t fr = static_cast<int64_t>((f - r) * 131072);
        const uint8_t* a = &inter[size_t(r) * n];
        const uint8_t* b = &inter[size_t(r1) * n];
        const int f32 = static_cast<int>(fr);
        for (size_t m = 0; m < n; ++m) out[m] = static_cast<uint8_t>(a[m] + (b[m] - a[m]) * f32 / 131072);
      } else {
        int r1 = ay == 1 ? r : static_cast<int>(std::min(j + 1, h - 1) / ay);
        r1 = std::clamp(r1, r, H - 1);
        std::fill(sum.begin(), sum.end(), 0);
        for (int y = r; y <= r1; ++y) {
          const uint8_t* a = &inter[size_t(y) * n];
          for (size_t m = 0; m < n; ++m) sum[m] += a[m];
        }
        const int cnt = r1 - r + 1;
        const uint32_t mm = MeanMagic(cnt);
        if (mm)
          for (size_t m = 0; m < n; ++m) out[m] = static_cast<uint8_t>((uint32_t(sum[m]) * mm) >> 24);
        else
          for (size_t m = 0; m < n; ++m) out[m] = static_cast<uint8_t>(sum[m] / cnt);
      }
      if (progress) progress(static_cast<int>((H + j + 1) * 100.0 / total));
    }
  }
  PxFlushRows(target);
}

// One weighted tap of an area-resampling axis: target index, source index
// (clamped into the image), weight.
struct TTap {
  int Target;
  int Source;
  double Weight;
};

double CubicWeight(double d) {
  d = std::fabs(d);
  if (d < 1) return d * d * d - 2 * d * d + 1;
  if (d < 2) return -d * d * d + 5 * d * d - 8 * d + 4;
  return 0;
}

// One piece of an axis cut at source and target pixel boundaries: its
// target pixel, source cell, the fraction of the cell at its far edge and
// its length.
struct TPiece {
  int Target;
  int Source;
  double N;
  double Len;
};

std::vector<TPiece> AreaPieces(int srcLen, int dstLen) {
  std::vector<TPiece> pieces;
  const double f = double(srcLen) / dstLen;
  double pos = 0;
  int t = 0;
  while (t < dstLen && pos < srcLen - 1e-9) {
    const int s = std::min(static_cast<int>(std::floor(pos + 1e-9)), srcLen - 1);
    const double sb = s + 1;
    const double tb = (t + 1) * f;
    const bool targetFirst = tb <= sb + 1e-4;
    const double end = targetFirst ? std::min(tb, double(srcLen)) : sb;
    const double len = end - pos;
    double N = end - s;
    if (N > 1) N = 1;
    if (len > 0) pieces.push_back({t, s, N, len});
    pos = end;
    if (targetFirst) ++t;
  }
  return pieces;
}

// Each piece contributes its length times the sample at its far edge. Mode
// 0 samples the cell, 1 interpolates linearly.
std::vector<TTap> AreaTaps(int srcLen, int dstLen, int mode) {
  std::vector<TTap> taps;
  auto clampIdx = [&](int i) { return std::clamp(i, 0, srcLen - 1); };
  for (const TPiece& p : AreaPieces(srcLen, dstLen)) {
    if (mode == 0) {
      taps.push_back({p.Target, clampIdx(p.Source), p.Len});
    } else {
      taps.push_back({p.Target, clampIdx(p.Source), p.Len * (1 - p.N)});
      taps.push_back({p.Target, clampIdx(p.Source + 1), p.Len * p.N});
    }
  }
  return taps;
}

// Cubic convolution of four samples, truncated and limited to 0..255; the
// tiny bias keeps a uniform run at its value through rounding of the
// weights.
inline int Cubic4(int pm1, int p0, int p1, int p2, double t) {
  const double v = pm1 * CubicWeight(t + 1) + p0 * CubicWeight(t) + p1 * CubicWeight(t - 1) + p2 * CubicWeight(t - 2);
  return std::clamp(static_cast<int>(v + 1e-6), 0, 255);
}

// rfBicubic area resampling: the sample of a piece is the cubic
// convolution along x of the rows y - 1 .. y + 2, each truncated and
// limited to 0..255, then the same along y; an axis that is reduced takes
// the cell (or row) as it is.
void AreaBicubic24(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress) {
  const int W = source->Width(), H = source->Height();
  const int w = target->Width(), h = target->Height();
  const double fx = double(W) / w, fy = double(H) / h;
  const bool alongX = fx < 1, alongY = fy < 1;
  const auto px = AreaPieces(W, w);
  const auto py = AreaPieces(H, h);
  auto cx = [W](int i) { return std::clamp(i, 0, W - 1); };
  auto cy = [H](int i) { return std::clamp(i, 0, H - 1); };
  // Samples of every x piece on one source row, kept while rows need them.
  std::map<int, std::vector<int>> cache;
  TPxRowAccessScope s(source, pxraRead);
  auto rowSamples = [&](int y) -> const std::vector<int>& {
    auto it = cache.find(y);
    if (it != cache.end()) return it->second;
    std::vector<int> v(px.size() * 3);
    const uint8_t* p = source->ScanLine(y);
    for (size_t m = 0; m < px.size(); ++m) {
      const int x = px[m].Source;
      for (int k = 0; k < 3; ++k)
        v[m * 3 + k] = alongX ? Cubic4(p[cx(x - 1) * 3 + k], p[x * 3 + k], p[cx(x + 1) * 3 + k],
                                       p[cx(x + 2) * 3 + k], px[m].N)
                              : p[x * 3 + k];
    }
    return cache.emplace(y, std::move(v)).first->second;
  };
  const double norm = 1.0 / (fx * fy);
  std::vector<double> acc(size_t(w) * 3);
  TPxRowAccessScope d(target, pxraWrite);
  size_t next = 0;
  for (int j = 0; j < h; ++j) {
    std::fill(acc.begin(), acc.end(), 0.0);
    int lowest = H;
    for (; next < py.size() && py[next].Target == j; ++next) {
      const TPiece& q = py[next];
      const int y = q.Source;
      lowest = std::min(lowest, alongY ? cy(y - 1) : y);
      if (!alongY) {
        const auto& r = rowSamples(y);
        for (size_t m = 0; m < px.size(); ++m)
          for (int k = 0; k < 3; ++k) acc[size_t(px[m].Target) * 3 + k] += px[m].Len * q.Len * r[m * 3 + k];
        continue;
      }
      const auto& r0 = rowSamples(cy(y - 1));
      const auto& r1 = rowSamples(y);
      const auto& r2 = rowSamples(cy(y + 1));
      const auto& r3 = rowSamples(cy(y + 2));
      for (size_t m = 0; m < px.size(); ++m)
        for (int k = 0; k < 3; ++k) {
          const size_t i = m * 3 + k;
          acc[size_t(px[m].Target) * 3 + k] += px[m].Len * q.Len * Cubic4(r0[i], r1[i], r2[i], r3[i], q.N);
        }
    }
    uint8_t* out = target->ScanLine(j);
    std::memset(out, 0, size_t(target->RowLength()));
    for (size_t m = 0; m < acc.size(); ++m)
      out[m] = static_cast<uint8_t>(std::clamp(static_cast<int>(acc[m] * norm + 1e-4), 0, 255));
    // Rows above the lowest one this target row used are not needed again.
    for (auto it = cache.begin(); it != cache.end() && it->first < lowest;) it = cache.erase(it);
    if (progress) progress(static_cast<int>((j + 1) * 100.0 / h));
  }
  PxFlushRows(target);
}

}  // namespace

void ResampleFastLinear24(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress) {
  if (source->PixelFormat() != px24RGB) return;
  if (target->PixelFormat() != px24RGB) target->Allocate(target->Width(), target->Height(), px24RGB);
  FastLinear<3>(source, target, progress);
}

void ResampleFastLinear8(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress) {
  const TPxBitmapPixelFormat fmt = source->PixelFormat();
  if (fmt != px8g && fmt != px8p) return;
  if (target->PixelFormat() != fmt) target->Allocate(target->Width(), target->Height(), fmt);
  FastLinear<1>(source, target, progress);
}

void ResampleFastLinear1Bit(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress) {
  if (source->PixelFormat() != px1g || source->IsEmpty()) return;
  const int W = source->Width(), H = source->Height();
  const int w = target->Width(), h = target->Height();
  if (w <= 0 || h <= 0) return;
  if (W == w && H == h) {
    target->Assign(source);
    return;
  }
  const double ax = double(w) / W, ay = double(h) / H;
  if (ax < 1 && ay < 1) {
    Resample1BitToGray(source, 0, 0, target, H - 1, W - 1);
    return;
  }
  if (target->PixelFormat() != px24RGB) target->Allocate(w, h, px24RGB);
  // Images that keep their rows in place go in bands on several threads.
  if (source->Location() != pxFile && target->Location() != pxFile) {
    TPxRowAccessScope s(source, pxraRead);
    TPxRowAccessScope d(target, pxraWrite);
    const std::vector<uint8_t*> from = StableRows(source), to = StableRows(target);
    ResampleFastLinear1BitRows(from.data(), 0, W, H, to.data(), w, h);
    const size_t n = size_t(w) * 3, len = size_t(target->RowLength());
    if (len > n)
      for (uint8_t* r : to) std::memset(r + n, 0, len - n);
    PxFlushRows(target);
    if (progress) progress(100);
    return;
  }
  // Linear along x, then along y, bits read as 0 or 255.
  std::vector<int> q0(static_cast<size_t>(w)), q1(static_cast<size_t>(w));
  std::vector<int64_t> fr(static_cast<size_t>(w));
  for (int i = 0; i < w; ++i) {
    const double f = i / ax;
    const int q = std::min(static_cast<int>(f), W - 1);
    q0[size_t(i)] = q;
    q1[size_t(i)] = std::min(q + 1, W - 1);
    fr[size_t(i)] = static_cast<int64_t>((f - q) * 131072);
  }
  std::vector<uint8_t> inter(size_t(w) * H);
  {
    TPxRowAccessScope s(source, pxraRead);
    for (int y = 0; y < H; ++y) {
      const uint8_t* p = source->ScanLine(y);
      uint8_t* d = &inter[size_t(y) * w];
      for (int i = 0; i < w; ++i) {
        const int a = PxGetBit(p, q0[size_t(i)]) ? 255 : 0;
        const int b = PxGetBit(p, q1[size_t(i)]) ? 255 : 0;
        d[i] = static_cast<uint8_t>(a + (b - a) * fr[size_t(i)] / 131072);
      }
    }
  }
  {
    TPxRowAccessScope d(target, pxraWrite);
    for (int j = 0; j < h; ++j) {
      const double f = j / ay;
      const int r = std::min(static_cast<int>(f), H - 1);
      const int r1 = std::min(r + 1, H - 1);
      const int64_t fy = static_cast<int64_t>((f - r) * 131072);
      const uint8_t* a = &inter[size_t(r) * w];
      const uint8_t* b = &inter[size_t(r1) * w];
      uint8_t* out = target->ScanLine(j);
      std::memset(out, 0, size_t(target->RowLength()));
      for (int i = 0; i < w; ++i) std::memset(out + 3 * i, a[i] + int((int64_t(b[i]) - a[i]) * fy / 131072), 3);
      if (progress) progress(static_cast<int>((j + 1) * 100.0 / h));
    }
  }
  PxFlushRows(target);
}

void Resample1BitToGray(TPxBitmap* source, int x1, int y1, TPxBitmap* target, int y2, int x2) {
  if (source->PixelFormat() != px1g || source->IsEmpty()) return;
  const int W = source->Width(), H = source->Height();
  const int w = target->Width(), h = target->Height();
  if (w <= 0 || h <= 0) return;
  x1 = std::clamp(x1, 0, W - 1);
  x2 = std::clamp(x2, 0, W - 1);
  y1 = std::clamp(y1, 0, H - 1);
  y2 = std::clamp(y2, 0, H - 1);
  if (x2 < x1 || y2 < y1) return;
  if (target->PixelFormat() != px24RGB) target->Allocate(w, h, px24RGB);
  const double fx = double(x2 - x1 + 1) / w, fy = double(y2 - y1 + 1) / h;
  std::vector<int> c0(static_cast<size_t>(w)), c1(static_cast<size_t>(w));
  for (int i = 0; i < w; ++i) {
    c0[size_t(i)] = std::clamp(x1 + static_cast<int>(fx * i - fx / 2), 0, W - 1);
    c1[size_t(i)] = std::clamp(x1 + static_cast<int>(fx / 2 + fx * i), c0[size_t(i)], W - 1);
  }
  // Only bits from the byte holding x1 to the end of the byte holding x2
  // count; a box reaching past them counts the part inside.
  const int xs = x1 >> 3 << 3, xe = std::min(W - 1, x2 | 7);
  TGrayBoxes g;
  g.W = W;
  g.H = H;
  g.w = w;
  g.y1 = y1;
  g.fy = fy;
  g.K0 = xs >> 3;
  g.K1 = xe >> 3;
  g.C0 = c0.data();
  g.C1 = c1.data();
  std::vector<int> ca(static_cast<size_t>(w)), cb(static_cast<size_t>(w));
  for (int i = 0; i < w; ++i) {
    ca[size_t(i)] = std::min(std::max(c0[size_t(i)], xs), xe + 1);
    cb[size_t(i)] = std::max(std::min(c1[size_t(i)], xe) + 1, ca[size_t(i)]);
  }
  g.CA = ca.data();
  g.CB = cb.data();
  g.Short = true;
  for (int i = 0; i < w && g.Short; ++i) g.Short = cb[size_t(i)] - ca[size_t(i)] <= 56;
  const int nbytes = (W + 7) / 8;
  // Rows that stay in place are read and written in bands on several
  // threads; a file-backed image goes one row at a time.
  const bool stable = source->Location() != pxFile && target->Location() != pxFile;
  TPxRowAccessScope s(source, pxraRead);
  TPxRowAccessScope d(target, pxraWrite);
  std::vector<uint8_t*> sourceRows, targetRows;
  if (stable) {
    sourceRows = StableRows(source);
    targetRows = StableRows(target);
  }
  g.Source = source;
  g.Target = target;
  g.SourceRows = stable ? sourceRows.data() : nullptr;
  g.TargetRows = stable ? targetRows.data() : nullptr;
  g.RowLength = size_t(target->RowLength());
  const size_t rowLength = g.RowLength;
  auto rows = [&](int j0, int j1) {
#if defined(__x86_64__) || defined(__i386__)
    if (HasPopcnt()) {
      GrayBoxRowsPopcnt(g, j0, j1);
      return;
    }
#endif
    GrayBoxRowsPlain(g, j0, j1);
  };
  if (stable)
    InBands(h, ThreadsFor(int64_t(y2 - y1 + 1) * nbytes * 8 + int64_t(rowLength) * h), rows);
  else
    rows(0, h);
  PxFlushRows(target);
}

namespace {

// Shared frame of the projecting reductions: pixel(y, x) tells whether a
// source pixel decides (black for black-wins, white for white-wins).
template <typename Decides>
void Project(TPxBitmap* source, TPxBitmap* target, bool whiteWins, Decides&& decides, const TPxProgressProc& progress) {
  const int W = source->Width(), H = source->Height();
  const int w = target->Width(), h = target->Height();
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return;
  target->Allocate(w, h, px1g);
  std::vector<int> c(static_cast<size_t>(w));
  for (int k = 0; k < w; ++k) c[size_t(k)] = static_cast<int>(int64_t(k) * W / w);
  std::vector<uint8_t> hit(static_cast<size_t>(w));
  std::vector<uint8_t> out(size_t(target->RowLength()));
  TPxRowAccessScope s(source, pxraRead);
  TPxRowAccessScope d(target, pxraWrite);
  for (int j = 0; j < h; ++j) {
    // The last target row and column reach to the source's edge, so that
    // every source pixel takes part (a line in the last columns survives).
    const int rEnd = j == h - 1 ? H - 1 : std::min(static_cast<int>(int64_t(j) * H / h), H - 1);
    const int rStart = j == 0 ? 0 : std::min(static_cast<int>(int64_t(j - 1) * H / h), H - 1);
    std::fill(hit.begin(), hit.end(), 0);
    for (int y = rStart; y <= rEnd; ++y) {
      const uint8_t* p = source->ScanLine(y);
      for (int k = 0; k < w; ++k) {
        if (hit[size_t(k)]) continue;
        const int a = k == 0 ? 0 : std::min(c[size_t(k) - 1], W - 1);
        const int b = k == w - 1 ? W - 1 : std::min(c[size_t(k)], W - 1);
        for (int x = a; x <= b; ++x)
          if (decides(p, x)) {
            hit[size_t(k)] = 1;
            break;
          }
      }
    }
    // Black wins: the row starts white and hits turn black; white wins the reverse.
    std::memset(out.data(), whiteWins ? 0x00 : 0xFF, out.size());
    for (int k = 0; k < w; ++k)
      if (hit[size_t(k)]) PxSetBit(out.data(), k, whiteWins);
    if (w % 8) out[size_t(w / 8)] &= static_cast<uint8_t>(0xFF00 >> (w % 8));
    for (size_t m = size_t((w + 7) / 8); m < out.size(); ++m) out[m] = 0;
    std::memcpy(target->ScanLine(j), out.data(), out.size());
    if (progress) progress(static_cast<int>((j + 1) * 100.0 / h));
  }
}

}  // namespace

void ResampleProject1Bit(TPxBitmap* source, TPxBitmap* target, bool whiteWins, const TPxProgressProc& progress) {
  if (source->PixelFormat() != px1g || source == target) return;
  Project(
      source, target, whiteWins, [whiteWins](const uint8_t* p, int x) { return PxGetBit(p, x) == whiteWins; },
      progress);
  PxFlushRows(target);
}

void ResampleProject24(TPxBitmap* source, TPxBitmap* target, bool whiteWins, const TPxProgressProc& progress) {
  if (source->PixelFormat() != px24RGB || source == target) return;
  Project(
      source, target, whiteWins,
      [whiteWins](const uint8_t* p, int x) {
        const uint8_t* q = p + 3 * x;
        return whiteWins ? (q[0] > 128 && q[1] > 128 && q[2] > 128) : (q[0] <= 127 && q[1] <= 127 && q[2] <= 127);
      },
      progress);
  PxFlushRows(target);
}

void ResampleArea24(TPxBitmap* source, TPxBitmap* target, bool bicubic, const TPxProgressProc& progress) {
  if (source->PixelFormat() != px24RGB || source->IsEmpty() || source == target) return;
  const int W = source->Width(), H = source->Height();
  const int w = target->Width(), h = target->Height();
  if (w <= 0 || h <= 0) return;
  if (target->PixelFormat() != px24RGB) target->Allocate(w, h, px24RGB);
  if (bicubic) {
    AreaBicubic24(source, target, progress);
    return;
  }
  const double fx = double(W) / w, fy = double(H) / h;
  const auto tx = AreaTaps(W, w, fx < 1 ? 1 : 0);
  const auto ty = AreaTaps(H, h, fy < 1 ? 1 : 0);
  // Taps of each target row, in order.
  std::vector<std::vector<std::pair<int, double>>> rowsOf(static_cast<size_t>(h));
  std::vector<int> lastUse(size_t(H), -1);
  for (const auto& t : ty) {
    rowsOf[size_t(t.Target)].push_back({t.Source, t.Weight});
    lastUse[size_t(t.Source)] = std::max(lastUse[size_t(t.Source)], t.Target);
  }
  const double norm = 1.0 / (fx * fy);
  // Target rows first..last-1 from source rows rowIn(y) into rowOut(j).
  // Each row's sums are the same whoever computes them, so bands on several
  // threads give the same bytes as one pass.
  auto rows = [&](int first, int last, const auto& rowIn, const auto& rowOut, bool report) {
    std::map<int, std::vector<double>> cache;
    auto horizontal = [&](int y) -> const std::vector<double>& {
      auto it = cache.find(y);
      if (it != cache.end()) return it->second;
      std::vector<double> row(size_t(w) * 3, 0.0);
      const uint8_t* p = rowIn(y);
      for (const auto& t : tx)
        for (int k = 0; k < 3; ++k) row[size_t(t.Target) * 3 + k] += t.Weight * p[t.Source * 3 + k];
      return cache.emplace(y, std::move(row)).first->second;
    };
    std::vector<double> acc(size_t(w) * 3);
    for (int j = first; j < last; ++j) {
      std::fill(acc.begin(), acc.end(), 0.0);
      for (const auto& [y, weight] : rowsOf[size_t(j)]) {
        const auto& row = horizontal(y);
        for (size_t m = 0; m < acc.size(); ++m) acc[m] += weight * row[m];
      }
      uint8_t* out = rowOut(j);
      std::memset(out, 0, size_t(target->RowLength()));
      for (size_t m = 0; m < acc.size(); ++m)
        out[m] = static_cast<uint8_t>(std::clamp(static_cast<int>(acc[m] * norm + 1e-4), 0, 255));
      for (auto it = cache.begin(); it != cache.end();)
        it = lastUse[size_t(it->first)] <= j ? cache.erase(it) : std::next(it);
      if (report && progress) progress(static_cast<int>((j + 1) * 100.0 / h));
    }
  };
  // Images that keep their rows in place, with nobody to report progress
  // to, are resampled in bands on the shared workers.
  const std::vector<uint8_t*> from = progress ? std::vector<uint8_t*>() : StableRows(source);
  const std::vector<uint8_t*> to = from.empty() ? std::vector<uint8_t*>() : StableRows(target);
  if (!from.empty() && !to.empty()) {
    PxInBands(h, PxThreadsFor(int64_t(W) * H * 3 * 4), [&](int first, int last) {
      rows(first, last, [&](int y) -> const uint8_t* { return from[size_t(y)]; },
           [&](int j) { return to[size_t(j)]; }, false);
    });
    return;
  }
  TPxRowAccessScope s(source, pxraRead);
  TPxRowAccessScope d(target, pxraWrite);
  rows(0, h, [&](int y) -> const uint8_t* { return source->ScanLine(y); }, [&](int j) { return target->ScanLine(j); },
       true);
  PxFlushRows(target);
}

int CubicConvolution4(int pm1, int p0, int p1, int p2, double t) {
  const double v = pm1 * CubicWeight(t + 1) + p0 * CubicWeight(t) + p1 * CubicWeight(t - 1) + p2 * CubicWeight(t - 2);
  return std::clamp(static_cast<int>(v), 0, 255);
}

void ResampleFastLinear24Rows(const uint8_t* const* sourceRows, int sourceWidth, int sourceHeight,
                              uint8_t* const* targetRows, int targetWidth, int targetHeight) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return;
  FastLinearRows<3>(sourceRows, sourceWidth, sourceHeight, targetRows, targetWidth, targetHeight);
}

void ResampleFastLinear1BitRows(const uint8_t* const* sourceRows, int firstColumn, int sourceWidth, int sourceHeight,
                                uint8_t* const* targetRows, int targetWidth, int targetHeight) {
  const int W = sourceWidth, H = sourceHeight, w = targetWidth, h = targetHeight;
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0 || firstColumn < 0) return;
  const double ax = double(w) / W, ay = double(h) / H;
  // Per target column: the two source columns and the four values their
  // bits can give (index: left bit x 2 + right bit).
  std::vector<int> q0(static_cast<size_t>(w)), q1(static_cast<size_t>(w));
  std::vector<uint8_t> pairs(size_t(w) * 4);
  for (int i = 0; i < w; ++i) {
    const double f = i / ax;
    const int q = std::min(static_cast<int>(f), W - 1);
    q0[size_t(i)] = firstColumn + q;
    q1[size_t(i)] = firstColumn + std::min(q + 1, W - 1);
    const int64_t fr = static_cast<int64_t>((f - q) * 131072);
    for (int k = 0; k < 4; ++k) {
      const int a = k & 2 ? 255 : 0, b = k & 1 ? 255 : 0;
      pairs[size_t(i) * 4 + size_t(k)] = static_cast<uint8_t>(a + (b - a) * fr / 131072);
    }
  }
  // Every target byte costs a few steps here: threads as for twice the bytes.
  InBands(h, ThreadsFor(int64_t(w) * 6 * h + int64_t(W / 8 + 1) * H), [&](int j0, int j1) {
    // Two source rows through the horizontal pass, kept while target rows
    // need them.
    std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(size_t(w)), std::vector<uint8_t>(size_t(w))};
    int rowOf[2] = {-1, -1};
    int older = 0;
    auto row = [&](int y) -> const uint8_t* {
      for (int s = 0; s < 2; ++s)
        if (rowOf[s] == y) {
          older = 1 - s;
          return rows[s].data();
        }
      const int s = older;
      const uint8_t* p = sourceRows[y];
      uint8_t* d = rows[s].data();
      for (int i = 0; i < w; ++i) {
        const int a = q0[size_t(i)], b = q1[size_t(i)];
        const int k = ((p[a >> 3] >> (7 - (a & 7))) & 1) << 1 | ((p[b >> 3] >> (7 - (b & 7))) & 1);
        d[i] = pairs[size_t(i) * 4 + size_t(k)];
      }
      rowOf[s] = y;
      older = 1 - s;
      return d;
    };
    std::vector<uint8_t> gray(static_cast<size_t>(w));
    for (int j = j0; j < j1; ++j) {
      const double f = j / ay;
      const int r = std::min(static_cast<int>(f), H - 1);
      const int r1 = std::min(r + 1, H - 1);
      const int f32 = static_cast<int>(static_cast<int64_t>((f - r) * 131072));
      const uint8_t* a = row(r);
      const uint8_t* b = row(r1);
      const uint8_t* g = a;
      if (f32 != 0 && a != b) {
        uint8_t* mixed = gray.data();
        for (int i = 0; i < w; ++i) mixed[i] = static_cast<uint8_t>(a[i] + (int(b[i]) - a[i]) * f32 / 131072);
        g = mixed;
      }
      PxGrayRowToBgr(g, w, targetRows[j]);
    }
  });
}

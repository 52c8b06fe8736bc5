// Camera RAW identification, last stage: the per-camera settings (geometry,
// colour-filter pattern, colours, black and white levels, default
// multipliers, colour matrix) and the choice of the decoder, then the
// closing steps. The camera rows live in one table; the few rows whose
// settings depend on the file carry a hook that finishes them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "imaging/formats/PxRawColor.h"
#include "imaging/formats/PxRawContext.h"

namespace {

// Says how MatchRow compares a table row with the file: exact model, model prefix, exact make,
// make in either case, Canon raw width, or the Sinar make together with a file signature.
enum TMatch : uint8_t { mModel, mModelStarts, mMake, mMakeCi, mCanonRw, mSinar };

// A value other than hNone selects a case in the switch of IdentifyCamera. That case runs after
// the row's columns have been copied, so it can read them, replace them or, for Kodak, end the
// identification.
enum THook : uint8_t {
  hNone,
  hCanon2144,
  hCanon2376,
  hCanon3152,
  hD1X,
  hD100,
  hE950,
  hE990,
  hE2100,
  hE4300,
  hKonica,
  hMinolta,
  hPhaseOne,
  hSinar,
  hLeaf,
  hSony,
  hKodak,
  hRollei,
  hSigma,
};

// Marks an integer column that leaves the context's value alone. Zero cannot serve here, because
// zero is a real setting in these columns, as in the colour count of other rows' neighbours such
// as the margins.
constexpr int NA = -1;

// The tables fill this struct by position, so a field added or moved here has to be added or moved
// in every row as well.
struct TCameraRow {
  TMatch match;
  const char* text;  // model, make, or nil for the Canon raw-width rows
  // MatchRow reads this for mCanonRw rows and ignores it for the others, which carry 0.
  int rawWidthKey;   // Canon rows: the raw width that selects the row
  // NA leaves a value as it was. Height and width start out equal to the raw sizes, so a row
  // without them shows the whole raw area unless its hook crops it.
  int height, width, rawHeight, rawWidth, top, left;
  int64_t offset;
  uint32_t filters;  // 1: unchanged
  int colors;        // NA: unchanged
  // With nil here, the decoder set by the Canon or Nikon rule before the table stays. If no rule
  // and no hook sets one, identification fails at the end.
  TRawLoader loader;  // nil: the maker rule's decoder
  // Since the context starts with four ones, a row {1.976, 0, 1.282, 0} ends as 1.976, 1, 1.282,
  // 1.
  float preMul[4];    // 0: unchanged
  // NA keeps the defaults set before the table is searched: 0x4000 for the maximum and 0 for
  // black.
  int maximum, black;
  THook hook;
  // Passed to KonicaTail by the hKonica case, as an absolute position for RawSeek.
  int balanceAt;  // Konica tail: position of the camera balance
};

// Zero could not mean unchanged, because the SIGMA row sets the pattern to 0 on purpose. No row
// uses 1 as a real pattern.
constexpr uint32_t Keep = 1;

// The chain, in order: the first matching row applies.
const TCameraRow Cameras[] = {
    {mModel, "PowerShot 600", 0, 613, 854, NA, NA, NA, NA, NA, 0xE1E4E1E4, 4, Powershot600LoadRaw, {1.137f, 1.257f, 0, 0}, NA, NA, hNone, 0},
    {mModel, "PowerShot A5", 0, 776, 960, NA, 992, NA, NA, NA, 0x1E4E1E4E, 4, PowershotA5LoadRaw, {1.5842f, 1.2966f, 1.0419f, 0}, NA, NA, hNone, 0},
    {mModel, "PowerShot A5 Zoom", 0, 776, 960, NA, 992, NA, NA, NA, 0x1E4E1E4E, 4, PowershotA5LoadRaw, {1.5842f, 1.2966f, 1.0419f, 0}, NA, NA, hNone, 0},
    {mModel, "PowerShot A50", 0, 968, 1290, NA, 1320, NA, NA, NA, 0x1B4E4B1E, 4, PowershotA5LoadRaw, {1.75f, 1.381f, 0, 1.182f}, NA, NA, hNone, 0},
    {mModel, "PowerShot Pro70", 0, 1024, 1552, NA, NA, NA, NA, NA, 0x1E4B4E1B, 4, PowershotA5LoadRaw, {1.389f, 1.343f, 0, 1.034f}, NA, NA, hNone, 0},
    {mModel, "PowerShot Pro90 IS", 0, NA, 1896, NA, NA, NA, NA, NA, 0xB4B4B4B4, 4, nullptr, {1.496f, 1.509f, 0, 1.009f}, NA, NA, hNone, 0},
    {mCanonRw, nullptr, 2144, 1550, 2088, NA, NA, 8, 4, NA, Keep, NA, nullptr, {1.785f, 0, 1.266f, 0}, NA, NA, hCanon2144, 0},
    {mCanonRw, nullptr, 2224, 1448, 2176, NA, NA, 6, 48, NA, Keep, NA, nullptr, {1.592f, 0, 1.261f, 0}, NA, NA, hNone, 0},
    {mCanonRw, nullptr, 2376, 1720, 2312, NA, NA, 6, 12, NA, Keep, NA, nullptr, {1.855f, 0, 1.339f, 0}, NA, NA, hCanon2376, 0},
    {mCanonRw, nullptr, 2672, 1960, 2616, NA, NA, 6, 12, NA, Keep, NA, nullptr, {1.895f, 0, 1.403f, 0}, NA, NA, hNone, 0},
    {mCanonRw, nullptr, 3152, 2056, 3088, NA, NA, 12, 64, NA, Keep, NA, nullptr, {2.242f, 0, 1.245f, 0}, 16000, NA, hCanon3152, 0},
    {mCanonRw, nullptr, 3160, 2328, 3112, NA, NA, 12, 44, NA, Keep, NA, nullptr, {1.85f, 0, 1.53f, 0}, NA, NA, hNone, 0},
    {mCanonRw, nullptr, 3344, 2472, 3288, NA, NA, 6, 4, NA, Keep, NA, nullptr, {1.621f, 0, 1.528f, 0}, NA, NA, hNone, 0},
    {mModel, "EOS-1D", 0, 1662, 2496, NA, NA, NA, NA, 288912, Keep, NA, nullptr, {1.976f, 0, 1.282f, 0}, NA, NA, hNone, 0},
    {mModel, "EOS-1DS", 0, 2718, 4082, NA, NA, NA, NA, 289168, Keep, NA, nullptr, {1.66f, 0, 1.13f, 0}, 14464, NA, hNone, 0},
    {mModel, "EOS-1D Mark II", 0, 2348, 3522, 2360, 3596, 12, 74, NA, 0x94949494, NA, nullptr, {1.95f, 0, 1.36f, 0}, NA, NA, hNone, 0},
    {mModel, "EOS 20D", 0, 2348, 3522, 2360, 3596, 12, 74, NA, 0x94949494, NA, nullptr, {1.95f, 0, 1.36f, 0}, NA, NA, hNone, 0},
    {mModel, "EOS-1Ds Mark II", 0, 3336, 5010, 3349, 5108, 13, 98, NA, 0x94949494, NA, nullptr, {1.609f, 0, 1.848f, 0}, 14848, NA, hNone, 0},
    {mModel, "EOS D2000C", 0, NA, NA, NA, NA, NA, NA, NA, Keep, NA, nullptr, {0, 0, 1.25f, 0}, NA, 800, hNone, 0},
    {mModel, "D1", 0, NA, NA, NA, NA, NA, NA, NA, 0x16161616, NA, nullptr, {0.838f, 0, 1.095f, 0}, NA, NA, hNone, 0},
    {mModel, "D1H", 0, NA, NA, NA, NA, NA, NA, NA, 0x16161616, NA, nullptr, {2.301f, 0, 1.129f, 0}, NA, NA, hNone, 0},
    {mModel, "D1X", 0, NA, 4024, NA, NA, NA, NA, NA, 0x16161616, NA, nullptr, {1.91f, 0, 1.22f, 0}, NA, NA, hD1X, 0},
    {mModel, "D100", 0, NA, NA, NA, NA, NA, NA, NA, 0x61616161, NA, nullptr, {2.374f, 0, 1.677f, 0}, 15632, NA, hD100, 0},
    {mModel, "D2H", 0, NA, 2482, NA, NA, NA, 6, NA, 0x49494949, NA, nullptr, {2.8f, 0, 1.2f, 0}, NA, NA, hNone, 0},
    {mModel, "D70", 0, NA, NA, NA, NA, NA, NA, NA, 0x16161616, NA, nullptr, {2.043f, 0, 1.625f, 0}, NA, NA, hNone, 0},
    {mModel, "E950", 0, 1203, 1616, NA, NA, NA, NA, NA, 0x4B4B4B4B, 4, Coolpix950LoadRaw, {1.18193f, 0, 1.16452f, 1.1725f}, NA, NA, hE950, 0},
    {mModel, "E990", 0, 1540, 2064, NA, NA, NA, NA, NA, Keep, 4, nullptr, {0, 0, 0, 0}, NA, NA, hE990, 0},
    {mModel, "E2100", 0, NA, 1616, NA, NA, NA, NA, NA, Keep, NA, nullptr, {0, 0, 0, 0}, NA, NA, hE2100, 0},
    {mModel, "E4300", 0, 1710, 2288, NA, NA, NA, NA, NA, 0x16161616, NA, nullptr, {0, 0, 0, 0}, NA, NA, hE4300, 0},
    {mModel, "E4500", 0, 1708, 2288, NA, NA, NA, NA, NA, 0xB4B4B4B4, 4, nullptr, {1.3f, 1.3f, 0, 1.148f}, NA, NA, hNone, 0},
    {mModel, "E5000", 0, NA, NA, NA, NA, NA, NA, NA, 0xB4B4B4B4, 4, nullptr, {1.3f, 1.3f, 0, 1.148f}, NA, NA, hNone, 0},
    {mModel, "E5700", 0, NA, NA, NA, NA, NA, NA, NA, 0xB4B4B4B4, 4, nullptr, {1.3f, 1.3f, 0, 1.148f}, NA, NA, hNone, 0},
    {mModel, "E5400", 0, NA, NA, NA, NA, NA, NA, NA, 0x16161616, NA, nullptr, {1.7f, 0, 1.344f, 0}, NA, NA, hNone, 0},
    {mModel, "E8700", 0, NA, NA, NA, NA, NA, NA, NA, 0x16161616, NA, nullptr, {2.131f, 0, 1.3f, 0}, NA, NA, hNone, 0},
    {mModel, "E8800", 0, NA, NA, NA, NA, NA, NA, NA, 0x16161616, NA, nullptr, {2.131f, 0, 1.3f, 0}, NA, NA, hNone, 0},
    {mModel, "FinePixS2Pro", 0, 3584, 3583, NA, NA, NA, NA, NA, 0x61616161, NA, FinepixS2proLoadRaw, {1.424f, 0, 1.718f, 0}, NA, 512, hNone, 0},
    {mModel, "FinePix S5000", 0, 2499, 2500, NA, NA, NA, NA, NA, 0x49494949, NA, FinepixS5000LoadRaw, {1.639f, 0, 1.438f, 0}, 63488, NA, hNone, 0},
    {mModel, "FinePix S7000", 0, 3587, 3588, NA, NA, NA, NA, NA, 0x49494949, NA, FinepixS7000LoadRaw, {1.62f, 0, 1.38f, 0}, 63488, NA, hNone, 0},
    {mModel, "FinePix E550", 0, 3587, 3588, NA, NA, NA, NA, NA, 0x49494949, NA, FinepixS7000LoadRaw, {1.45f, 0, 1.25f, 0}, 63488, NA, hNone, 0},
    {mModel, "FinePix F700", 0, 2523, 2524, NA, NA, NA, NA, NA, 0x49494949, NA, FinepixF700LoadRaw, {1.639f, 0, 1.438f, 0}, 15872, NA, hNone, 0},
    {mModel, "FinePix S20Pro", 0, 2523, 2524, NA, NA, NA, NA, NA, 0x49494949, NA, FinepixF700LoadRaw, {1.639f, 0, 1.438f, 0}, 15872, NA, hNone, 0},
    {mModel, "Digital Camera KD-400Z", 0, 1712, 2312, NA, 2336, NA, NA, 4034, Keep, NA, nullptr, {1.42f, 0, 1.25f, 0}, NA, NA, hKonica, 2032},
    {mModel, "Digital Camera KD-510Z", 0, 1956, 2607, NA, 2624, NA, NA, 4032, 0x61616161, NA, nullptr, {1.42f, 0, 1.25f, 0}, NA, NA, hKonica, 2032},
    {mMakeCi, "MINOLTA", 0, NA, NA, NA, NA, NA, NA, NA, Keep, NA, UnpackedBeShl2LoadRaw, {1.42f, 0, 1.25f, 0}, 15860, NA, hMinolta, 0},
    {mModel, "*ist D", 0, 2024, 3040, NA, NA, NA, NA, 65536, Keep, NA, UnpackedBeShl2LoadRaw, {1.76f, 1.07f, 0, 0}, NA, NA, hNone, 0},
    {mModel, "Optio S", 0, 1544, 2068, NA, 3136, NA, NA, NA, Keep, NA, Packed12LoadRaw, {1.506f, 0, 1.152f, 0}, NA, NA, hNone, 0},
    {mModel, "Optio S4", 0, 1737, 2324, NA, 3520, NA, NA, NA, Keep, NA, Packed12LoadRaw, {1.308f, 0, 1.275f, 0}, NA, NA, hNone, 0},
    {mMake, "Phase One", 0, NA, NA, NA, NA, NA, NA, NA, Keep, NA, PhaseoneLoadRaw, {0, 0, 0, 0}, 65535, NA, hPhaseOne, 0},
    {mModel, "Ixpress", 0, 4084, 4080, NA, NA, NA, NA, NA, 0x49494949, NA, ImaconIxpressLoadRaw, {1.963f, 0, 1.43f, 0}, 65535, NA, hNone, 0},
    {mSinar, "Sinar", 0, NA, NA, NA, NA, NA, NA, 68, 0x61616161, NA, UnpackedBe16LoadRaw, {0, 0, 0, 0}, 65535, NA, hSinar, 0},
    {mMake, "Leaf", 0, NA, NA, NA, NA, NA, NA, NA, Keep, NA, UnpackedBe16LoadRaw, {1.1629f, 0, 1.3556f, 0}, 65535, NA, hLeaf, 0},
    {mModel, "DIGILUX 2", 0, 1928, 2568, NA, NA, NA, NA, 1024, Keep, NA, UnpackedLeShr2LoadRaw, {1.883f, 0, 1.367f, 0}, NA, NA, hNone, 0},
    {mModel, "DMC-LC1", 0, 1928, 2568, NA, NA, NA, NA, 1024, Keep, NA, UnpackedLeShr2LoadRaw, {1.883f, 0, 1.367f, 0}, NA, NA, hNone, 0},
    {mModel, "E-1", 0, NA, NA, NA, NA, NA, NA, NA, 0x61616161, NA, UnpackedLeShr2LoadRaw, {1.57f, 0, 1.48f, 0}, NA, NA, hNone, 0},
    {mModel, "E-10", 0, NA, NA, NA, NA, NA, NA, NA, Keep, NA, UnpackedBeShr2LoadRaw, {1.43f, 0, 1.77f, 0}, NA, NA, hNone, 0},
    {mModelStarts, "E-20", 0, NA, NA, NA, NA, NA, NA, NA, Keep, NA, UnpackedBeShr2LoadRaw, {1.43f, 0, 1.77f, 0}, NA, 640, hNone, 0},
    {mModel, "C5050Z", 0, NA, NA, NA, NA, NA, NA, NA, 0x16161616, NA, OlympusInterlacedLoadRaw, {1.533f, 0, 1.88f, 0}, NA, NA, hNone, 0},
    {mModel, "C5060WZ", 0, NA, NA, NA, NA, NA, NA, NA, Keep, NA, OlympusInterlacedLoadRaw, {2.285f, 0, 1.023f, 0}, NA, NA, hNone, 0},
    {mModel, "C8080WZ", 0, NA, NA, NA, NA, NA, NA, NA, 0x16161616, NA, OlympusInterlacedLoadRaw, {2.335f, 0, 1.323f, 0}, NA, NA, hNone, 0},
    {mModel, "N DIGITAL", 0, 2047, 3072, NA, NA, NA, NA, 6656, 0x61616161, NA, Packed12LoadRaw, {1.366f, 0, 1.251f, 0}, NA, NA, hNone, 0},
    {mModel, "DSC-F828", 0, 2460, 3288, NA, 3360, NA, 5, NA, 0xB4B4B4B4, 4, SonyF828LoadRaw, {1.512f, 1.02f, 1.405f, 0}, NA, NA, hSony, 0},
    {mMakeCi, "KODAK", 0, NA, NA, NA, NA, NA, NA, NA, 0x61616161, NA, nullptr, {0, 0, 0, 0}, NA, NA, hKodak, 0},
    {mMake, "Rollei", 0, NA, NA, NA, NA, NA, NA, NA, 0x16161616, NA, RolleiD530LoadRaw, {1.8f, 0, 1.3f, 0}, NA, NA, hRollei, 0},
    {mMake, "SIGMA", 0, NA, NA, NA, NA, NA, NA, NA, 0, NA, FoveonTreeLoadRaw, {1.179f, 0, 0.713f, 0}, 5600, NA, hSigma, 0},
    {mModel, "PC-CAM 600", 0, 768, 1024, NA, NA, NA, NA, 1024, 0x49494949, NA, EightBitLoadRaw, {1.14f, 0, 2.73f, 0}, NA, NA, hNone, 0},
    {mModel, "QV-2000UX", 0, 1208, 1632, NA, NA, NA, NA, 3264, Keep, NA, EightBitLoadRaw, {0, 0, 0, 0}, NA, NA, hNone, 0},
    {mModel, "QV-3*00EX", 0, 1546, 2070, NA, 2080, NA, NA, NA, Keep, NA, EightBitLoadRaw, {0, 0, 0, 0}, NA, NA, hNone, 0},
    {mModel, "QV-4000", 0, 1700, 2260, NA, NA, NA, NA, NA, Keep, NA, UnpackedBeShr2LoadRaw, {0, 0, 0, 0}, NA, NA, hNone, 0},
    {mModel, "QV-5700", 0, 1924, 2576, NA, NA, NA, NA, NA, Keep, NA, Casio5700LoadRaw, {0, 0, 0, 0}, NA, NA, hNone, 0},
    {mModel, "EX-P600", 0, 2142, 2844, NA, 4288, NA, NA, NA, Keep, NA, Packed12LoadRaw, {2.356f, 1.069f, 0, 0}, NA, NA, hNone, 0},
    {mMake, "Nucore", 0, NA, NA, NA, NA, NA, NA, NA, 0x61616161, NA, NucoreLoadRaw, {0, 0, 0, 0}, NA, NA, hNone, 0},
};

// Kodak models: the first matching row applies its settings.
struct TKodakRow {
  // Compared with model2 when kind is 1 and with model otherwise.
  const char* model;
  uint8_t kind;  // 0 model exact, 1 model2 starts, 2 model case-insensitive
  // widthLess columns are taken off the current width, and 0 takes off none. left replaces the
  // left margin, with NA to keep it, so NC2000F loses four columns and starts at column 1.
  int widthLess, left;
  int black;
  // Red, green and blue only: the fourth multiplier is not touched, and a zero keeps the value
  // already there.
  float preMul[3];
  int colors;  // NA: unchanged; 1: monochrome (filters 0)
  // True sets isCMY; false leaves the flag at the 0 given by IdentifyCamera.
  bool cmy;
  int curveLength;
};

// Exact kinds compare the whole text, so DCS460 does not catch DCS460A and their order does not
// matter. A model missing from this table is no failure: it keeps its settings and still gets a
// decoder from the compression.
const TKodakRow KodakRows[] = {
    {"NC2000F", 0, 4, 1, NA, {1.509f, 0, 2.686f}, NA, false, 176},
    {"EOSDCS3B", 0, 4, 2, NA, {1.629f, 0, 2.767f}, NA, false, NA},
    {"EOSDCS1", 0, 4, 2, NA, {1.386f, 0, 2.405f}, NA, false, NA},
    {"DCS315C", 0, 0, NA, 32, {0, 1.068f, 1.036f}, NA, false, NA},
    {"DCS330C", 0, 0, NA, 32, {0, 1.012f, 1.804f}, NA, false, NA},
    {"DCS420", 0, 4, 2, NA, {1.327f, 0, 2.074f}, NA, false, NA},
    {"DCS460", 0, 4, 2, NA, {1.724f, 0, 2.411f}, NA, false, NA},
    {"DCS460A", 0, 4, 2, NA, {0, 0, 0}, 1, false, NA},
    {"DCS520C", 0, 0, NA, 720, {1.006f, 0, 1.858f}, NA, false, NA},
    {"DCS560C", 0, 0, NA, 750, {0, 1.053f, 1.703f}, NA, false, NA},
    {"DCS620C", 0, 0, NA, 720, {0, 1.002f, 1.818f}, NA, false, NA},
    {"DCS62$", 0, 0, NA, 740, {1.486f, 0, 1.28f}, NA, true, NA},
    {"DCS660C", 0, 0, NA, 855, {1.156f, 0, 1.626f}, NA, false, NA},
    {"DCS660M", 0, 0, NA, 855, {0, 0, 0}, 1, false, NA},
    {"DCS72$", 0, 0, NA, NA, {1.35f, 0, 1.18f}, NA, true, NA},
    {"DCS760C", 0, 0, NA, NA, {1.06f, 0, 1.72f}, NA, false, NA},
    {"DCS760M", 0, 0, NA, NA, {0, 0, 0}, 1, false, NA},
    {"ProBack", 0, 0, NA, NA, {1.06f, 0, 1.385f}, NA, false, NA},
    {"PB645C", 1, 0, NA, NA, {1.0497f, 0, 1.3306f}, NA, false, NA},
    {"PB645H", 1, 0, NA, NA, {1.201f, 0, 1.5061f}, NA, false, NA},
    {"PB645M", 1, 0, NA, NA, {1.01755f, 0, 1.5424f}, NA, false, NA},
    {"DCS Pro 14n", 2, 0, NA, NA, {0, 1.0323f, 1.258f}, NA, false, NA},
    {"DCS Pro 14nx", 2, 0, NA, NA, {1.336f, 0, 1.3155f}, NA, false, NA},
    {"DCS Pro SLR/c", 2, 0, NA, NA, {1.425f, 0, 1.293f}, NA, false, NA},
    {"DCS Pro SLR/n", 2, 0, NA, NA, {1.324f, 0, 1.483f}, NA, false, NA},
};

bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
// A text shorter than the prefix does not match, since its closing zero already differs from the
// prefix.
bool Starts(const char* a, const char* b) { return std::strncmp(a, b, std::strlen(b)) == 0; }

// The target must hold at least 64 bytes. strncpy fills the rest with zeros but adds no terminator
// to a text of 63 characters or more, so the last byte is set by hand.
void SetText(char* dst, const char* src) {
  std::strncpy(dst, src, 63);
  dst[63] = 0;
}

// Copies the first n entries and skips zeros, so a caller can change some channels and keep the
// rest. With n = 3 the fourth channel stays as it is.
void SetPreMul(CameraRawContext& c, const float* m, int n) {
  for (int i = 0; i < n; ++i)
    if (m[i] != 0) c.preMul[i] = m[i];
}

// A zero denominator gives 0 instead of an infinity, so a file with empty balance fields still
// yields finite numbers.
float Ratio(double num, double den) { return den == 0 ? 0.0f : float(num / den); }

// Shared end of the Konica rows and the DiMAGE G models. It replaces the decoder and maximum that
// the row has just set, then reads the camera's white balance from the given position.
void KonicaTail(CameraRawContext& c, int64_t at) {
  c.loadRaw = UnpackedBeShl4LoadRaw;
  c.maximum = 15856;
  // 0x4D4D is the TIFF mark for big-endian data. It has to be set before the Get2 calls below,
  // which read multi-byte values in the context's byte order.
  c.byteOrder = 0x4D4D;
  RawSeek(c, at);
  // The four values are read in this order from the stream, so the declarations must not be
  // rearranged. Red is the first over the third and blue the second over the fourth: 300, 200,
  // 150, 50 give 2 and 4.
  double a = Get2(c), b = Get2(c), cc = Get2(c), d = Get2(c);
  c.cameraRed = Ratio(a, cc);
  c.cameraBlue = Ratio(b, d);
}

// Tells compressed Nikon data from packed data. The compression tag settles it for other models,
// but a D100 can carry 34713 over packed data, so its first bytes are looked at too.
bool NikonRawCompressedTest(CameraRawContext& c) {
  if (c.tiffCompression != 34713) return false;
  if (!Is(c.model, "D100")) return true;
  uint8_t test[256];
  RawSeek(c, c.dataOffset);
  RawRead(c, test, 256);
  // Packed D100 rows put a filler byte after every ten 12-bit pixels: 15 bytes of data, then one
  // zero. Bytes 15, 31 and so on up to 255 are therefore all zero in packed data, and one other
  // value there means compressed.
  for (int i = 15; i < 256; i += 16)
    if (test[i]) return true;
  return false;
}

// head holds the first 32 bytes of the file and matters only to the Sinar row. Rows of kind
// mCanonRw have no text, so their case must not compare it.
bool MatchRow(const TCameraRow& r, const CameraRawContext& c, const uint8_t* head) {
  switch (r.match) {
    case mModel: return Is(c.model, r.text);
    case mModelStarts: return Starts(c.model, r.text);
    case mMake: return Is(c.make, r.text);
    case mMakeCi: return strcasecmp(c.make, r.text) == 0;
    case mCanonRw: return c.isCanon && c.rawWidth == r.rawWidthKey;
    // 8BPS is the signature of a Photoshop file. Other files with the Sinar make fall through to
    // the rest of the table.
    case mSinar: return Is(c.make, r.text) && std::memcmp(head, "8BPS", 4) == 0;
  }
  return false;
}

// Returns false when the row makes identification fail at once.
bool KodakBlock(CameraRawContext& c) {
  // The width reduced here is the raw width, as the KODAK row sets none. The result may be too
  // small for a picture; IdentifyCamera checks that after the hook.
  for (const TKodakRow& k : KodakRows) {
    bool hit = k.kind == 0 ? Is(c.model, k.model) : k.kind == 1 ? Starts(c.model2, k.model) : strcasecmp(c.model, k.model) == 0;
    if (!hit) continue;
    if (k.widthLess) c.width -= k.widthLess;
    if (k.left != NA) c.leftMargin = k.left;
    if (k.black != NA) c.black = k.black;
    if (k.curveLength != NA) c.curveLength = uint32_t(k.curveLength);
    SetPreMul(c, k.preMul, 3);
    // A monochrome camera has no colour filter, so the pattern from the KODAK row must be cleared
    // along with the colour count.
    if (k.colors == 1) {
      c.colors = 1;
      c.filters = 0;
    }
    if (k.cmy) c.isCMY = 1;
    break;
  }
  // Runs before the model branches below, which may replace the decoder. An unlisted compression
  // therefore fails even for a model that would have brought its own.
  switch (c.tiffCompression) {
    case 0:
    case 1: c.loadRaw = KodakEasyLoadRaw; break;
    case 7: c.loadRaw = LjpegLoadRaw; break;
    // Leaves the decoder unset. Unless a model branch below supplies one, IdentifyCamera then
    // returns 1.
    case 32867: break;
    case 65000:
      if (c.kodakColorFormat == 32803) {
        c.loadRaw = KodakDcrLoadRaw;
      } else {
        c.loadRaw = KodakYccLoadRaw;
        // This decoder works on pairs of rows and columns, so odd sizes are rounded up: 1001
        // becomes 1002 and 1000 stays. The pattern is cleared because its pixels do not come from
        // a filter mosaic.
        c.height += c.height & 1;
        c.width += c.width & 1;
        c.filters = 0;
      }
      break;
    default: return false;
  }
  // The file size tells the two picture sizes of the DC20 and DC25 apart: above 99999 bytes a row
  // is 512 samples wide, otherwise 256.
  const bool big = c.size > 99999;
  if (Is(c.model, "DC20")) {
    c.height = 242;
    c.width = big ? 501 : 249;
    c.rawWidth = big ? 512 : 256;
    // The data starts one raw row and one byte into the file, at 513 or 257, so rawWidth must be
    // set first.
    c.dataOffset = uint32_t(c.rawWidth + 1);
    c.colors = 4;
    c.filters = 0x8D8D8D8D;
    KodakDc20Matrix(c, 0.5f);
    const float m[4] = {0, 1.179f, 1.209f, 1.036f};
    SetPreMul(c, m, 4);
    c.loadRaw = KodakEasyLoadRaw;
  } else if (std::strstr(c.model, "DC25")) {
    SetText(c.model, "DC25");
    c.height = 242;
    c.width = big ? 501 : 249;
    c.rawWidth = big ? 512 : 256;
    c.dataOffset = big ? 15937 : 15681;
    c.colors = 4;
    c.filters = 0xB4B4B4B4;
    c.loadRaw = KodakEasyLoadRaw;
  } else if (Is(c.model, "Digital Camera 40")) {
    SetText(c.model, "DC40");
    c.height = 512;
    c.width = 768;
    c.dataOffset = 1152;
    c.loadRaw = KodakDc4050LoadRaw;
  } else if (std::strstr(c.model, "DC50")) {
    SetText(c.model, "DC50");
    c.height = 512;
    c.width = 768;
    c.dataOffset = 19712;
    c.loadRaw = KodakDc4050LoadRaw;
  } else if (std::strstr(c.model, "DC120")) {
    SetText(c.model, "DC120");
    c.height = 976;
    c.width = 848;
    // Compression 7 chose the lossless JPEG decoder above; this model needs its own in both cases.
    // The data offset stays as the container gave it.
    c.loadRaw = c.tiffCompression == 7 ? KodakDc120JpegLoadRaw : KodakDc120UncompressedLoadRaw;
  }
  return true;
}

}  // namespace

// Decides whether a file marked E990 is really one. Evenly spread data would hold each byte value
// about 8 times in 2000, so more than 400 of 0x00, 0x55, 0xAA or 0xFF shows a regular filling
// pattern at this position.
bool Coolpix990Test(CameraRawContext& c) {
  uint8_t bytes[2000];
  int count[256] = {};
  RawSeek(c, 2383920);
  RawRead(c, bytes, 2000);
  for (uint8_t b : bytes) ++count[b];
  return count[0x00] > 400 || count[0x55] > 400 || count[0xAA] > 400 || count[0xFF] > 400;
}

// Reads 1024 groups of 12 bytes from the start of the file and requires certain bits to be set in
// every group. The first group that lacks one ends the test with false.
bool Coolpix2100Test(CameraRawContext& c) {
  uint8_t t[12];
  RawSeek(c, 0);
  for (int i = 0; i < 1024; ++i) {
    RawRead(c, t, 12);
    // Bits 4 and 5 of bytes 2, 4, 7 and 9 are moved down to line up with bits 0 and 1 of bytes 1,
    // 6, 8 and 11. All eight bytes must have both bits set to leave 3.
    if ((((t[2] & t[4] & t[7] & t[9]) >> 4) & t[1] & t[6] & t[8] & t[11] & 3) != 3) return false;
  }
  return true;
}

// True when the last 424 bytes hold anything but zeros, which is taken as the mark of a DiMAGE Z2
// in a file named E4300.
bool DimageZ2Test(CameraRawContext& c) {
  uint8_t tail[424];
  RawSeek(c, c.size - 424);
  RawRead(c, tail, 424);
  for (uint8_t b : tail)
    if (b) return true;
  return false;
}

// Returns 0 when the context is ready for its decoder and 1 when the file cannot be used. The
// container must be read first, because all later steps rely on the make, model, raw sizes, offset
// and compression.
int IdentifyCamera(CameraRawContext& c) {
  if (IdentifyCameraContainer(c) != 0) return 1;
  // Zeroed, so that signatures are compared with zeros where a very short file supplies no bytes.
  uint8_t head[32] = {};
  RawSeek(c, 0);
  RawRead(c, head, 32);

  // Clears what an earlier step or file may have left, so that a row's unchanged columns mean the
  // defaults below.
  c.loadRaw = nullptr;
  c.height = c.rawHeight;
  c.width = c.rawWidth;
  c.topMargin = c.leftMargin = 0;
  c.colors = 3;
  c.filters = 0x94949494u;
  c.black = 0;
  c.isCMY = c.isFoveon = 0;
  c.useMatrix = 0;
  std::memset(c.matrix, 0, sizeof c.matrix);
  for (float& m : c.preMul) m = 1;
  c.xmag = c.ymag = 1;
  c.maximum = 0x4000;

  c.isCanon = Is(c.make, "Canon");
  if (c.isCanon) {
    // Without the HEAPCCDR mark the file holds lossless JPEG data. With it, a known raw width
    // means Canon's own compression; without a width the decoder stays unset and must come from a
    // row, as for the PowerShot 600.
    if (std::memcmp(head + 6, "HEAPCCDR", 8) != 0) {
      c.filters = 0x61616161;
      c.loadRaw = LjpegLoadRaw;
    } else if (c.rawWidth) {
      c.loadRaw = CanonCompressedLoadRaw;
    }
  }
  // Must come before the table, because the D100 case checks which of the two decoders was chosen.
  // It also reads the data at the container's offset.
  if (Is(c.make, "NIKON")) c.loadRaw = NikonRawCompressedTest(c) ? NikonCompressedLoadRaw : NikonPackedLoadRaw;

  // The break at the end of the body stops at the first match, so the order of the rows counts. A
  // file that matches no row keeps the defaults and may still be decoded by the Canon or Nikon
  // rule.
  for (const TCameraRow& r : Cameras) {
    if (!MatchRow(r, c, head)) continue;
    if (r.height != NA) c.height = r.height;
    if (r.width != NA) c.width = r.width;
    if (r.rawHeight != NA) c.rawHeight = r.rawHeight;
    if (r.rawWidth != NA) c.rawWidth = r.rawWidth;
    if (r.top != NA) c.topMargin = r.top;
    if (r.left != NA) c.leftMargin = r.left;
    if (r.offset != NA) c.dataOffset = uint32_t(r.offset);
    if (r.filters != Keep) c.filters = r.filters;
    if (r.colors != NA) c.colors = r.colors;
    if (r.loader) c.loadRaw = r.loader;
    SetPreMul(c, r.preMul, 4);
    if (r.maximum != NA) c.maximum = r.maximum;
    if (r.black != NA) c.black = r.black;
    switch (r.hook) {
      case hNone: break;
      case hCanon2144:
        // Several Canon models share this raw width, and this one has a four-colour filter. All
        // three multipliers are replaced, including the green one that the row leaves at 1.
        if (Is(c.model, "PowerShot G1")) {
          c.filters = 0xB4B4B4B4;
          c.colors = 4;
          const float m[3] = {1.446f, 1.405f, 1.016f};
          SetPreMul(c, m, 3);
        }
        break;
      case hCanon2376:
        if (Is(c.model, "PowerShot G2") || Is(c.model, "PowerShot S40")) {
          c.preMul[0] = 1.965f;
          c.preMul[2] = 1.208f;
        }
        break;
      case hCanon3152:
        if (Is(c.model, "EOS Kiss Digital")) {
          c.preMul[0] = 1.882f;
          c.preMul[2] = 1.094f;
        }
        break;
      case hD1X: c.ymag = 2; break;
      case hD100:
        // Reached when the compression tag is present but the test found packed data. The raw
        // width is taken from the old width, so it must be set first: a width of 3000 gives 3006
        // raw and 3003 visible columns.
        if (c.tiffCompression == 34713 && c.loadRaw == NikonPackedLoadRaw) {
          c.rawWidth = c.width + 6;
          c.width += 3;
        }
        break;
      case hE950: Coolpix950Matrix(c); break;
      // E990 and E995 files carry the same model name, so the data decides and the name is
      // corrected in the second branch. The row has already set four colours for both.
      case hE990:
        if (Coolpix990Test(c)) {
          c.filters = 0xB4B4B4B4;
          const float m[3] = {1.196f, 1.246f, 1.018f};
          SetPreMul(c, m, 3);
          Coolpix950Matrix(c);
        } else {
          SetText(c.model, "E995");
          c.filters = 0xE1E1E1E1;
          const float m[4] = {1.253f, 1.178f, 0, 1.035f};
          SetPreMul(c, m, 4);
        }
        break;
      case hE2100:
        // A true E2100 keeps the default three-colour pattern but needs another decoder. The other
        // branch is an E2500, which keeps the Nikon decoder and gets a four-colour pattern.
        if (Coolpix2100Test(c)) {
          c.height = 1206;
          c.loadRaw = Coolpix2100LoadRaw;
          const float m[3] = {1.945f, 0, 1.04f};
          SetPreMul(c, m, 3);
        } else {
          SetText(c.model, "E2500");
          c.height = 1204;
          c.filters = 0x4B4B4B4B;
          c.colors = 4;
          const float m[4] = {1.3f, 1.3f, 0, 1.148f};
          SetPreMul(c, m, 4);
        }
        break;
      case hE4300:
        // Only the make, model and decoder change here; size and pattern from the E4300 row also
        // serve the Minolta camera.
        if (DimageZ2Test(c)) {
          SetText(c.make, "Minolta");
          SetText(c.model, "DiMAGE Z2");
          c.loadRaw = Coolpix2100LoadRaw;
        }
        break;
      case hKonica: KonicaTail(c, r.balanceAt); break;
      case hMinolta:
        if (Starts(c.model, "DiMAGE A")) {
          c.loadRaw = Packed12LoadRaw;
          // The prefix is eight characters long, so index 8 is the character after it, or the
          // closing zero.
          c.maximum = c.model[8] == '1' ? 15916 : 16380;
        } else if (Starts(c.model, "DiMAGE G")) {
          // Stays 0 for a DiMAGE G model not listed below, which then keeps the general Minolta
          // settings and skips KonicaTail.
          int at = 0;
          switch (c.model[8]) {
            case '4':
              c.dataOffset = 5056;
              at = 2078;
              c.height = 1716;
              c.width = 2304;
              break;
            case '5':
              c.dataOffset = 4016;
              at = 1936;
              c.height = 1956;
              c.width = 2607;
              c.rawWidth = 2624;
              break;
            case '6':
              c.dataOffset = 4032;
              at = 2030;
              c.height = 2136;
              c.width = 2848;
              break;
            default: break;
          }
          if (at) {
            c.filters = 0x61616161;
            KonicaTail(c, at);
          }
        }
        break;
      case hPhaseOne:
        // The raw height tells the backs apart. An unlisted height keeps the whole raw area with
        // no margins.
        switch (c.rawHeight) {
          case 2060:
            SetText(c.model, "LightPhase");
            c.height = 2048, c.width = 3080, c.topMargin = 5, c.leftMargin = 22;
            c.preMul[0] = 1.331f, c.preMul[2] = 1.154f;
            break;
          case 2682:
            SetText(c.model, "H10");
            c.height = 2672, c.width = 4012, c.topMargin = 5, c.leftMargin = 26;
            break;
          case 4128:
            SetText(c.model, "H20");
            c.height = 4098, c.width = 4098, c.topMargin = 20, c.leftMargin = 26;
            c.preMul[0] = 1.963f, c.preMul[2] = 1.43f;
            break;
          case 5488:
            SetText(c.model, "H25");
            c.height = 5458, c.width = 4098, c.topMargin = 20, c.leftMargin = 26;
            c.preMul[0] = 2.8f, c.preMul[2] = 1.2f;
            break;
          default: break;
        }
        // An odd top margin starts the picture on the other row of the pattern, which swaps its
        // two half-bytes: 5 gives 0x94, 20 gives 0x49. The left margins above are all even, so
        // columns need no such shift.
        c.filters = (c.topMargin & 1) ? 0x94949494 : 0x49494949;
        break;
      case hSinar:
        // In a Photoshop header the height is at byte 14 and the width follows it, so the two
        // reads must stay in this order.
        RawSeek(c, 14);
        c.height = int32_t(Get4(c));
        c.width = int32_t(Get4(c));
        break;
      case hLeaf:
        // A picture taller than wide is stored turned, so it needs another pattern.
        if (c.width < c.height) c.filters = 0x16161616;
        break;
      case hSony: SonyF828Matrix(c); break;
      case hKodak:
        if (!KodakBlock(c)) return 1;
        break;
      case hRollei:
        if (c.rawWidth == 1316) {
          c.height = 1030, c.width = 1300, c.topMargin = 1, c.leftMargin = 6;
        } else if (c.rawWidth == 2568) {
          c.height = 1960, c.width = 2560, c.topMargin = 2, c.leftMargin = 8;
        }
        break;
      case hSigma:
        // Height and width are cropped by separate tests, because the raw height and raw width may
        // come in different pairings. Unlisted values leave the full size.
        if (c.rawHeight == 763) c.height = 756, c.topMargin = 2;
        if (c.rawHeight == 1531) c.height = 1514, c.topMargin = 7;
        if (c.rawWidth == 1152) c.width = 1136, c.leftMargin = 8;
        if (c.rawWidth == 2304) c.width = 2271, c.leftMargin = 17;
        if (Is(c.model, "SD10")) {
          // Scales the row's values instead of replacing them: red 1.179 becomes about 2.44 and
          // blue 0.713 about 1.64.
          c.preMul[0] *= 2.07f;
          c.preMul[2] *= 2.3f;
        }
        c.isFoveon = 1;
        // Uses the cropped sizes, so it has to follow the tests above. For 2271 columns, 756 rows
        // give 1512 and the picture is stretched twofold, while 1514 rows give 3028 and it is not.
        if (int64_t(c.height) * 2 < c.width) c.ymag = 2;
        FoveonMatrix(c);
        break;
    }
    break;
  }

  // Catches files whose make and model led to no decoder, and containers that gave no height where
  // the row had none either.
  if (!c.loadRaw || c.height == 0) return 1;
  // Sizes from the file (Sinar), or a narrow camera less its border
  // (Kodak), must still leave a picture of at least one pixel after the
  // output border, in a working image the reader can hold.
  if (c.width < 3 || c.height < 3 || int64_t(c.width) * c.height > RawMaxPixels || c.width > RawMaxSide ||
      c.height > RawMaxSide)
    return 1;
  if (c.rawHeight == 0) c.rawHeight = c.height;
  if (c.rawWidth == 0) c.rawWidth = c.width;
  // Must stand before the step that splits the greens below. That step also sets four colours, and
  // an RGB camera would otherwise be given this matrix.
  if (c.colors == 4 && !c.useMatrix) GmcyInverseMatrix(c);
  if (c.useMatrix)
    for (int i = 0; i < c.colors && i < 4; ++i) {
      // Rows of the matrix are output colours: 0 is red and 2 is blue. Green is the reference and
      // is not scaled.
      c.matrix[0][i] *= c.redScale;
      c.matrix[2][i] *= c.blueScale;
    }
  if (c.fourColorRGB && c.filters && c.colors == 3) {
    // Each half-byte holds two 2-bit colours. Where green (1) stands beside blue (2) it becomes
    // colour 3, so 9 turns into 0xB and 6 into 0xE; green beside red is kept. The pattern
    // 0x94949494 becomes 0xB4B4B4B4.
    uint32_t f = c.filters;
    for (int shift = 0; shift < 32; shift += 4) {
      uint32_t nib = (f >> shift) & 0xF;
      if (nib == 9) nib = 0xB;
      else if (nib == 6) nib = 0xE;
      f = (f & ~(0xFu << shift)) | (nib << shift);
    }
    c.filters = f;
    c.colors = 4;
    // The second green starts with the multiplier of the first, so both are still balanced alike.
    c.preMul[3] = c.preMul[1];
    if (c.useMatrix)
      for (int r = 0; r < 3; ++r) c.matrix[r][3] = c.matrix[r][1] /= 2;
  }
  // The tests and hooks above have moved the stream, and the decoder expects to start at the data.
  RawSeek(c, c.dataOffset);
  return 0;
}

// Gives a lower bound for the data the chosen decoder needs, as a start position and a byte count,
// so that a file too short for its stated size can be told before decoding. It compares decoder
// pointers and so needs a context that IdentifyCamera has filled.
TRawDataNeed RawLeastData(CameraRawContext& c) {
  // Negative sizes count as 0, and 64-bit arithmetic keeps the products below from overflowing.
  const int64_t h = std::max(c.height, 0), w = std::max(c.width, 0);
  const int64_t rh = std::max(c.rawHeight, 0);
  // Rows of raw data narrower than the picture can never fill it: such
  // rows count as wide as the picture.
  const int64_t rw = std::max<int64_t>(c.rawWidth, w);
  const int64_t off = c.dataOffset;
  const TRawLoader f = c.loadRaw;
  // count rows of rowBytes each from start.
  auto rows = [&](int64_t count, int64_t rowBytes, int64_t start) { return TRawDataNeed{start, count * rowBytes}; };
  // count rows of rowBits each.
  auto bitRows = [&](int64_t count, int64_t rowBits, int64_t start) { return TRawDataNeed{start, count * rowBits / 8}; };
  if (f == Powershot600LoadRaw) return rows(h, 1120, off);
  if (f == PowershotA5LoadRaw) return rows(h, rw * 10 / 8, off);
  // Twelve bits a pixel, plus the filler byte per ten pixels when the compression tag is set: 3040
  // columns give 36480 + 2432 bits, or 4864 bytes.
  if (f == NikonPackedLoadRaw) return bitRows(h, rw * 12 + (c.tiffCompression == 34713 ? rw / 10 * 8 : 0), off);
  if (f == Coolpix2100LoadRaw) return rows(h, w * 3 / 2, off);
  // Ten bits a pixel and 28 more bytes a row: 1616 columns give 16160 + 224 bits, exactly 2048
  // bytes.
  if (f == Coolpix950LoadRaw) return bitRows(h, w * 10 + 28 * 8, off);
  // Here rawWidth is the row length in bytes, and what exceeds the packed pixels is padding. For
  // 2068 columns in 3136 bytes, 3102 are pixels and 34 padding.
  if (f == Packed12LoadRaw) return bitRows(h, w * 12 + 8 * std::max<int64_t>(0, rw - w * 3 / 2), off);
  if (f == UnpackedBe16LoadRaw || f == UnpackedBeShr2LoadRaw || f == UnpackedBeShl2LoadRaw ||
      f == UnpackedBeShl4LoadRaw || f == UnpackedLeShr2LoadRaw)
    return rows(h, rw * 2, off);
  if (f == OlympusInterlacedLoadRaw) return bitRows(h, w * 12, off);  // two fields, each row once
  if (f == EightBitLoadRaw || f == KodakEasyLoadRaw) return rows(h, rw, off);
  if (f == Casio5700LoadRaw) return rows(h, 3232, off);
  if (f == NucoreLoadRaw) return rows(h, w * 2, off);
  // This decoder's data starts at a fixed position, so the context's offset plays no part.
  if (f == ImaconIxpressLoadRaw) return rows(h, 4090 * 2, 49384);
  // The four Fuji decoders read a fixed block of sensor rows, so their sizes do not follow the
  // picture's height and width.
  if (f == FinepixS5000LoadRaw) return rows(2152, 1472 * 2, off + 11824);
  if (f == FinepixS7000LoadRaw) return rows(3080, 2048 * 2, off);
  if (f == FinepixF700LoadRaw) return rows(2168, 2944 * 2, off);
  if (f == FinepixS2proLoadRaw) return rows(2144, 2944 * 2, off + 141376);
  // The rows above the top margin are skipped before the picture starts. With a margin of 5 and
  // 3000 raw columns, that is 12 + 5 * 3000 * 2 = 30012 bytes past the offset.
  if (f == PhaseoneLoadRaw)
    return rows(h, rw * 2, off + 12 + int64_t(std::max(c.topMargin, 0)) * std::max(c.rawWidth, 0) * 2);
  // Eight 10-bit samples in every 10 bytes; each pixel is one sample.
  if (f == RolleiD530LoadRaw) return bitRows(h, w * 10, off);
  if (f == KodakDc120UncompressedLoadRaw) return rows(h, 848, off);
  if (f == SonyF828LoadRaw) return rows(h, rw * 2, 862144);
  // Huffman-coded data: every pixel of the picture from a sample of its
  // own, each in the shortest code its table has.
  if (f == CanonCompressedLoadRaw) {
    // Blocks of 64 samples, eight rows at a time, after the two low bits of
    // every sample when the file stores them.
    const int64_t low = CanonLowbitsTest(c) ? rh * std::max(c.rawWidth, 0) / 4 : 0;
    // A group of eight rows holds rw / 8 blocks of 64 samples, and a last group that is not full
    // still counts as one. The block bits are turned into bytes and added to the low bits, which
    // take a quarter byte per raw sample.
    return TRawDataNeed{540, low + (h + 7) / 8 * (rw / 8) * CanonLeastBlockBits(c) / 8};
  }
  // At least one bit for every pixel, a bound that even the best compressed data cannot go below.
  if (f == LjpegLoadRaw) return bitRows(h, w, off);
  if (f == NikonCompressedLoadRaw) return bitRows(h, 2 * w, off);
  // Baseline JPEG of half the rows: at least a DC code and an end code in
  // every 8 x 8 block of its first component.
  if (f == KodakDc120JpegLoadRaw) return TRawDataNeed{off, (h / 2 + 7) / 8 * ((w + 7) / 8) * 2 / 8};
  // Code lengths in half a byte for each sample of 256, before the codes.
  if (f == KodakDcrLoadRaw) return rows(h, w / 2, off);
  // Code lengths in half a byte for each of three samples per two columns,
  // two rows at a time.
  if (f == KodakYccLoadRaw) return rows((h + 1) / 2, w * 3 / 2, off);
  // Per band of four rows: three 6-bit multipliers and, in each of four
  // passes, a code of at least a bit for every 16 columns.
  if (f == KodakDc4050LoadRaw) return bitRows((h + 3) / 4, 18 + 4 * ((w / 2 + 15) / 16), off);
  // The 6144 bytes of tables at 260, then three codes of a bit at least
  // for every pixel.
  if (f == FoveonTreeLoadRaw) return TRawDataNeed{260, 6144 + h * w * 3 / 8};
  // A decoder not listed above, or none at all, gets an empty need.
  return TRawDataNeed{};
}

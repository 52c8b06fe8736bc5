/*
 * Turns text into bar positions for five symbologies. EncodeBarcode clears the pattern and picks
 * an encoder, which checks the text, adds any check digit and appends bars while a cursor counts
 * modules from the left; the final cursor becomes the total width. Spaces are never stored: they
 * are the gaps the cursor steps over. If an encoder refuses the text, the caller gets an empty
 * pattern, so partial bars never escape.
 */
#include "pdf/PdfBarcodes.h"

#include <algorithm>

namespace {
constexpr int kWide = 3;  // wide to narrow ratio of Code 39 and 2 of 5

// Appends alternating bar/space widths starting with a bar at the cursor.
void AddElements(TBarcodePattern& p, int& cursor, const std::vector<int>& widths, bool guard = false) {
  for (size_t i = 0; i < widths.size(); ++i) {
    // Even places are bars and odd ones spaces. Widths {3, 1, 1} at cursor 10 give bars at 10 and
    // 14 and leave the cursor at 15.
    if (i % 2 == 0) p.Bars.push_back({cursor, widths[i], guard});
    cursor += widths[i];
  }
}

bool AllDigits(std::string_view s) {
  // Empty text passes this test, so callers must check the length themselves.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---------------------------------------------------------------- Code 39

constexpr std::string_view kCode39Chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Nine elements (five bars, four spaces) of one character; 1 = wide.
std::vector<int> Code39Elements(int value) {
  // The two-of-five bar patterns; characters come in groups of ten that
  // share the position of the one wide space.
  static const char* const barSets[10] = {"10001", "01001", "11000", "00101", "10100",
                                          "01100", "00011", "10010", "01010", "00110"};
  std::string bars = "00000", spaces = "0000";
  // Values 0 to 38 and the start/stop value 43 have two wide bars and one wide space. Values 39 to
  // 42 are handled in the other branch.
  if (value <= 38 || value == 43) {
    // Order within the table: 1..9 then 0 in each group of ten.
    int index = value == 43 ? 39 : value;  // the start/stop '*' ends the last group
    int group, pos;
    if (index < 10) {
      group = 0;
      // The digit 0 comes last in its group although its value is first, so it takes pattern 9 and
      // 1 takes pattern 0.
      pos = index == 0 ? 9 : index - 1;
    } else {
      // For A, value 10, this gives group 1 and position 0: bars "10001" with the third space
      // wide, so the elements are 3 1 1 1 1 3 1 1 3.
      group = (index - 10) / 10 + 1;
      pos = (index - 10) % 10;
    }
    bars = barSets[pos];
    static const int spaceOf[4] = {1, 2, 3, 0};
    spaces[static_cast<size_t>(spaceOf[group])] = '1';
  } else {
    // $ / + %: narrow bars, three wide spaces.
    static const char* const s[4] = {"1110", "1101", "1011", "0111"};
    spaces = s[value - 39];
  }
  std::vector<int> e;
  for (int i = 0; i < 5; ++i) {
    e.push_back(bars[static_cast<size_t>(i)] == '1' ? kWide : 1);
    // There are only four spaces, so the character ends on a bar and the caller must add the gap
    // to the next one.
    if (i < 4) e.push_back(spaces[static_cast<size_t>(i)] == '1' ? kWide : 1);
  }
  return e;
}

bool EncodeCode39(std::string_view text, int options, TBarcodePattern& p) {
  if (text.empty()) return false;
  std::vector<int> values;
  for (char c : text) {
    const size_t v = kCode39Chars.find(c);
    // Lower-case letters are refused, and so is '*', which is reserved for start and stop.
    if (v == std::string_view::npos) return false;
    values.push_back(static_cast<int>(v));
  }
  // Must follow the loop above, which has refused unknown characters; Code39CheckValue would
  // silently skip them. "A1" sums to 10 + 1 = 11, so B is appended.
  if (options & bcoCheckChar) values.push_back(Code39CheckValue(text));
  int cursor = 0;
  auto put = [&](int v) {
    AddElements(p, cursor, Code39Elements(v));
    cursor += 1;  // gap between characters
  };
  put(43);
  for (int v : values) put(v);
  // Added without put, so no gap follows the stop character and Modules ends at its last bar. Each
  // character takes 15 modules and each gap 1, so "A" without a check character is 47 wide.
  AddElements(p, cursor, Code39Elements(43));
  p.Modules = cursor;
  return true;
}

// ---------------------------------------------------------------- Code 128

const char* const kCode128[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

// ---------------------------------------------------------------- 2 of 5

const char* const k2of5[10] = {"00110", "10001", "01001", "11000", "00101",
                               "10100", "01100", "00011", "10010", "01010"};

bool EncodeI2of5(std::string_view text, int options, TBarcodePattern& p) {
  if (text.empty() || !AllDigits(text)) return false;
  std::string digits(text);
  if (options & bcoCheckChar) {
    // Weights 3 and 1 from the right.
    int sum = 0;
    // For "123" the sum is 3*3 + 2*1 + 1*3 = 14, which gives the check digit 6.
    for (size_t i = 0; i < digits.size(); ++i)
      sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
    digits += static_cast<char>('0' + (10 - sum % 10) % 10);
  }
  // Digits are coded in pairs, so the count must be even. This comes after the check digit, which
  // itself changes the count: "123" becomes "0123" without one but stays "1236" with one.
  if (digits.size() % 2) digits.insert(digits.begin(), '0');
  int cursor = 0;
  AddElements(p, cursor, {1, 1, 1, 1});
  for (size_t i = 0; i < digits.size(); i += 2) {
    // The first digit of a pair sets the widths of the five bars and the second those of the five
    // spaces between them. A pair always takes 18 modules.
    const char* b = k2of5[digits[i] - '0'];
    const char* s = k2of5[digits[i + 1] - '0'];
    std::vector<int> e;
    for (int k = 0; k < 5; ++k) {
      e.push_back(b[k] == '1' ? kWide : 1);
      e.push_back(s[k] == '1' ? kWide : 1);
    }
    AddElements(p, cursor, e);
  }
  AddElements(p, cursor, {kWide, 1, 1});
  p.Modules = cursor;
  return true;
}

// ---------------------------------------------------------------- EAN

const char* const kEanL[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                               "0110001", "0101111", "0111011", "0110111", "0001011"};
// Left-half parity of EAN-13 by its first digit: 0 odd (L), 1 even (G).
const char* const kEanParity[10] = {"000000", "001011", "001101", "001110", "010011",
                                    "011001", "011100", "010101", "010110", "011010"};

// One digit of seven modules: L (odd), G (even) or R (right half).
void AddEanDigit(TBarcodePattern& p, int& cursor, int d, char set) {
  std::string m = kEanL[d];
  if (set != 'L') {
    // For 0, L is "0001101", R is "1110010", and G is R read backwards, "0100111".
    for (char& c : m) c = c == '1' ? '0' : '1';  // R is L inverted
    if (set == 'G') std::reverse(m.begin(), m.end());
  }
  for (size_t i = 0; i < m.size();) {
    size_t j = i;
    while (j < m.size() && m[j] == m[i]) ++j;
    // Neighbouring dark modules merge into one bar: "0001101" gives a bar of 2 at offset 3 and one
    // of 1 at offset 6.
    if (m[i] == '1') p.Bars.push_back({cursor + static_cast<int>(i), static_cast<int>(j - i), false});
    i = j;
  }
  p.Digits.push_back({static_cast<char>('0' + d), cursor + 3.5});
  cursor += 7;
}

void AddGuard(TBarcodePattern& p, int& cursor, std::string_view modules) {
  for (size_t i = 0; i < modules.size(); ++i)
    if (modules[i] == '1') p.Bars.push_back({cursor + static_cast<int>(i), 1, true});
  cursor += static_cast<int>(modules.size());
}

bool EncodeEan(std::string_view text, bool ean13, int options, TBarcodePattern& p) {
  const size_t n = ean13 ? 13 : 8;
  if (!AllDigits(text) || (text.size() != n && text.size() != n - 1)) return false;
  // Drops a supplied check digit, so both accepted lengths go on with the same data digits.
  std::string digits(text.substr(0, n - 1));
  const int check = EanCheckDigit(digits);
  // For "400638133393" the computed digit is 1, so a thirteenth digit other than 1 is refused.
  if (text.size() == n && text[n - 1] - '0' != check) return false;
  digits += static_cast<char>('0' + check);
  int cursor = 0;
  if (ean13 && (options & bcoShowDigits)) {
    // Room for the first digit, printed left of the start guard.
    p.Digits.push_back({digits[0], 3.5});
    // Shifts all bars by one digit's width; EAN-13 is then 102 modules wide instead of 95.
    cursor = 7;
  }
  const bool guards = (options & bcoShowDigits) != 0;
  AddGuard(p, cursor, "101");
  const size_t half = ean13 ? 6 : 4, first = ean13 ? 1 : 0;
  for (size_t i = 0; i < half; ++i) {
    // The first EAN-13 digit has no bars of its own and shows only in this choice of sets: 4
    // selects "010011", which is L G L L G G. EAN-8 uses L throughout its left half.
    const char set = ean13 && kEanParity[digits[0] - '0'][i] == '1' ? 'G' : 'L';
    AddEanDigit(p, cursor, digits[first + i] - '0', set);
  }
  AddGuard(p, cursor, "01010");
  for (size_t i = 0; i < half; ++i) AddEanDigit(p, cursor, digits[first + half + i] - '0', 'R');
  AddGuard(p, cursor, "101");
  if (!guards) {
    // With no digits printed there is no band for the guards to reach into, so they become
    // ordinary bars.
    for (auto& b : p.Bars) b.Guard = false;
    p.Digits.clear();
  }
  p.Modules = cursor;
  return true;
}
}  // namespace

int EanCheckDigit(std::string_view digits) {
  // Weight 3 on the digit next to the check digit, alternating leftwards.
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) sum += (digits[digits.size() - 1 - i] - '0') * (i % 2 == 0 ? 3 : 1);
  // The outer remainder turns 10 into 0 when the sum is already a multiple of ten.
  return (10 - sum % 10) % 10;
}

int Code39CheckValue(std::string_view text) {
  int sum = 0;
  for (char c : text) {
    const size_t v = kCode39Chars.find(c);
    if (v != std::string_view::npos) sum += static_cast<int>(v);
  }
  return sum % 43;
}

int Code128CheckValue(const std::vector<int>& values) {
  if (values.empty()) return 0;
  // The start value counts once, like the first symbol after it, and later symbols count by
  // position. For {105, 12} the sum is 117, so the check value is 14.
  long sum = values[0];
  for (size_t i = 1; i < values.size(); ++i) sum += static_cast<long>(i) * values[i];
  return static_cast<int>(sum % 103);
}

std::vector<int> Code128Values(std::string_view text) {
  std::vector<int> v;
  if (text.empty()) return v;
  if (AllDigits(text) && text.size() % 2 == 0) {
    v.push_back(105);  // start C: two digits per symbol
    // Each pair becomes one value from 0 to 99, so "1234" gives 12 and 34, half as many symbols as
    // set B needs.
    for (size_t i = 0; i < text.size(); i += 2) v.push_back((text[i] - '0') * 10 + (text[i + 1] - '0'));
  } else {
    v.push_back(104);  // start B
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      // A single character outside the set drops the whole text; the empty result tells
      // EncodeBarcode to fail.
      if (u < 32 || u > 127) return {};
      v.push_back(u - 32);
    }
  }
  // Must come last, since the check value covers the start value and all data values.
  v.push_back(Code128CheckValue(v));
  return v;
}

std::string Code128Widths(int value) { return value >= 0 && value <= 106 ? kCode128[value] : std::string(); }

bool EncodeBarcode(std::string_view text, int symbology, int options, TBarcodePattern& pattern) {
  pattern = TBarcodePattern();
  bool ok = false;
  switch (symbology) {
    case bcCode39: ok = EncodeCode39(text, options, pattern); break;
    case bcCode128: {
      std::vector<int> values = Code128Values(text);
      if (values.empty()) break;
      // The stop is added only here because the check value does not cover it.
      values.push_back(106);
      int cursor = 0;
      for (int v : values) {
        std::vector<int> e;
        for (char c : std::string(kCode128[v])) e.push_back(c - '0');
        // Values before the stop have six widths and end on a space, so the next symbol can begin
        // with a bar at once. The stop has seven and ends on a bar.
        AddElements(pattern, cursor, e);
      }
      pattern.Modules = cursor;
      ok = true;
      break;
    }
    case bcInterleaved2of5: ok = EncodeI2of5(text, options, pattern); break;
    case bcEAN13: ok = EncodeEan(text, true, options, pattern); break;
    case bcEAN8: ok = EncodeEan(text, false, options, pattern); break;
    default: break;
  }
  // An encoder can fail after it has been handed the pattern, so it is reset here as well as at
  // the start.
  if (!ok) pattern = TBarcodePattern();
  return ok;
}

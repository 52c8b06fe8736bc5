// Linear bar codes for the page painter: the text of a code becomes a list
// of bars measured in modules (the narrowest element of the symbology).
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum TBarcodeSymbology {
  bcCode39 = 1,      // digits, capitals and - . space $ / + %
  bcCode128 = 2,     // printable ASCII (set B); an even count of digits only: set C
  bcInterleaved2of5 = 3,  // digits; an odd count gets a leading 0
  bcEAN13 = 4,       // 12 digits (check digit added) or 13 (check digit tested)
  bcEAN8 = 5,        // 7 digits (check digit added) or 8 (check digit tested)
};

enum TBarcodeOption {
  bcoShowDigits = 1,  // EAN codes: the digits under the bars, guard bars longer
  bcoCheckChar = 2,   // Code 39 and 2 of 5: append the check character
};

struct TBarcodeBar {
  int Start;   // in modules from the left edge
  int Width;   // in modules
  bool Guard;  // EAN guard bar: reaches down into the digit band
};

// A digit printed under an EAN code, centred on the given module position.
struct TBarcodeDigit {
  char Digit;
  double Centre;
};

struct TBarcodePattern {
  std::vector<TBarcodeBar> Bars;
  int Modules = 0;  // total width in modules
  std::vector<TBarcodeDigit> Digits;  // EAN codes only
};

// Lays out the code; false when the text cannot be written in the
// symbology (bad characters or length, a wrong EAN check digit).
bool EncodeBarcode(std::string_view text, int symbology, int options, TBarcodePattern& pattern);

// Check digits (the digits given without their check digit).
int EanCheckDigit(std::string_view digits);
int Code39CheckValue(std::string_view text);  // modulo-43 value of the text
int Code128CheckValue(const std::vector<int>& values);  // start value first

// Symbol values of a Code 128 text including start and check, without stop.
std::vector<int> Code128Values(std::string_view text);
// The widths (bar, space, ...) of one Code 128 value; 106 is the stop.
std::string Code128Widths(int value);

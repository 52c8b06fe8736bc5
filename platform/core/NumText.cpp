/*
 * Builds on std::to_chars and std::from_chars, which ignore the locale. The parsers trim blanks,
 * drop a leading plus sign and then require the whole remaining text to be a number; on failure
 * they leave the caller's value untouched.
 */
#include "platform/core/NumText.h"

#include <charconv>
#include <cmath>

#include "platform/core/Exceptions.h"

std::string FloatToStrDot(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string FormatFixedDot(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  // The largest double has 309 integer digits, so sign and point leave room for at least 89
  // decimals; a longer result falls back to the shortest form.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return FloatToStrDot(value);
  std::string s(buf, r.ptr);
  // Drops the sign of a value that rounded to zero: -0.001 with 2 decimals gives "-0.00" and
  // becomes "0.00", while "-0.50" keeps its sign because of the 5.
  if (s.rfind("-0", 0) == 0 && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string FormatTrimmedDot(double value, int maxDecimals) {
  std::string s = FormatFixedDot(value, maxDecimals);
  // Without a point the zeros are significant: "100" stays whole, while "3.00" shrinks to "3".
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

namespace {
std::string_view Trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}
}  // namespace

bool TryStrToFloatDot(std::string_view text, double& value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // Trailing characters ("1.5x") fail, and so do "inf" and "nan", which from_chars itself accepts.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

double StrToFloatDot(std::string_view text) {
  double v = 0;
  if (!TryStrToFloatDot(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

double StrToFloatDefDot(std::string_view text, double def) {
  double v = 0;
  return TryStrToFloatDot(text, v) ? v : def;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  value = v;
  return true;
}

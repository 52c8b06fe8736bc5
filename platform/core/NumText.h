// Number text that always uses '.' as the decimal point, whatever the
// process locale says. Nothing here touches process-wide settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Shortest text that reads back to the same double ("1.5", "0.1", "100").
std::string FloatToStrDot(double value);
// Fixed number of decimals, trailing zeros kept ("1.50" for 2 decimals).
std::string FormatFixedDot(double value, int decimals);
// Up to maxDecimals decimals, trailing zeros and a trailing '.' removed.
std::string FormatTrimmedDot(double value, int maxDecimals);
// Parses a decimal number with '.'; leading/trailing blanks allowed. False on bad text.
bool TryStrToFloatDot(std::string_view text, double& value);
double StrToFloatDot(std::string_view text);                 // raises EConvertError
double StrToFloatDefDot(std::string_view text, double def);  // def on bad text
bool TryStrToInt64(std::string_view text, int64_t& value);

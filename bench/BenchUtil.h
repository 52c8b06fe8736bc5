// Timing helpers shared by the benchmarks.
#pragma once

#include <functional>
#include <string>

#include "imaging/model/PxBitmap.h"

// Best wall-clock time in seconds of `runs` calls.
double BestOf(int runs, const std::function<void()>& body);
// Best wall-clock time of a whole shell command (for peers that are tools,
// and for pxtool doing the same job); -1 when the command fails.
double BestOfCommand(int runs, const std::string& command);
// Prints "RATIO <name> <ours/peer>" with four decimals.
void PrintRatio(const std::string& name, double ours, double peer);
std::string PxtoolBinary();
bool ToolAvailable(const std::string& name);

// A 2480 x 3508 page that looks scanned: light paper, dark text-like blocks
// and rules, a colour photo area (px24RGB) or its bilevel form (px1g).
void MakeScannedPage(TPxBitmap& page, TPxBitmapPixelFormat fmt);

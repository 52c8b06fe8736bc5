// pxtool raster: reads a PNM page, runs one raster operation through the
// processing component and writes the result as PNM.
//   --rotate DEG [--quality 0|1|2]   counter-clockwise, white background
//   --resize PCT [--filter NAME]     both sides scaled by PCT percent
//   --thumb PCT                      1-bit page to gray by box average
//   --flip h|v
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxResample.h"
#include "platform/core/NumText.h"
#include "platform/core/SafeFile.h"
#include "tools/pxtool/PxtoolArgs.h"
#include "tools/pxtool/PxtoolCommands.h"
#include "tools/pxtool/PxtoolPnm.h"

namespace {

// The position in the list is cast to the enum, so the names must stay in the order of
// TResampleFilter and the loop bound must match their number. An unknown name leaves filter
// unchanged.
bool FilterByName(const std::string& name, TResampleFilter& filter) {
  static const char* names[] = {"none",   "triangle",   "hermite",  "bell",    "bspline",
                                "lanczos", "mitchell",  "nearest",  "linear",  "fastlinear",
                                "bilinear", "bicubic",  "projectbw", "projectwb"};
  for (int i = 0; i < 14; ++i)
    if (name == names[i]) {
      filter = TResampleFilter(i);
      return true;
    }
  return false;
}

// Returns the exit status 2, so a caller can report and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "pxtool raster: %s\n", message.c_str());
  return 2;
}

}  // namespace

int PxtoolRaster(const std::vector<std::string>& args) {
  if (args.size() < 3) return Fail("usage: pxtool raster IN.pnm OUT.pnm --rotate DEG | --resize PCT | --thumb PCT | --flip h|v");
  const std::string in = args[0], out = args[1];
  std::string op;
  double value = 0;
  int quality = 2;
  TResampleFilter filter = rfLanczos3;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each option takes a value, so one check covers them all before the names are compared.
    if (i + 1 >= args.size()) return Fail("option " + a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--rotate" || a == "--resize" || a == "--thumb") {
      // Drops the two dashes, "--rotate" becoming "rotate". When several operations are given, the
      // last one and its value count.
      op = a.substr(2);
      if (!TryStrToFloatDot(v, value)) return Fail("bad number " + v);
    } else if (a == "--flip") {
      if (v != "h" && v != "v") return Fail("--flip takes h or v");
      op = "flip";
      value = v == "h" ? 0 : 1;
    } else if (a == "--quality") {
      double q;
      if (!TryStrToFloatDot(v, q) || q < 0 || q > 2) return Fail("--quality takes 0, 1 or 2");
      quality = int(q);
    } else if (a == "--filter") {
      if (!FilterByName(v, filter)) return Fail("unknown filter " + v);
    } else {
      return Fail("unknown option " + a);
    }
  }
  if (op.empty()) return Fail("no operation given");
  if (!PxtoolPnmOutput("raster", out)) return 2;
  // Written as a negated range so that a NaN, which fails every comparison, is refused too.
  if ((op == "resize" || op == "thumb") && !(value > 0 && value <= 1000)) return Fail("percentage out of range");

  TPxBitmap image;
  {
    // The enclosing block closes the input before the result is written.
    TFileStream file(in, fmOpenRead);
    PxtoolReadPnm(file, image);
  }
  TImagoProc proc;
  proc.SetAutoUndo(false);  // a command-line run keeps no history
  // The component works on image itself, so the results need no copying back. image is declared
  // first and therefore outlives proc.
  proc.SetAttachedBitmap(&image);
  // Rounds to the nearest pixel and keeps at least one: 3 pixels at 10 percent give 0.8, cut to 0
  // and raised to 1. Only resize and thumb use w and h.
  const int w = std::max(1, int(image.Width() * value / 100 + 0.5));
  const int h = std::max(1, int(image.Height() * value / 100 + 0.5));
  if (op == "rotate") {
    proc.Rotate(value, true, quality, clWhite);
  } else if (op == "resize") {
    proc.Resample(w, h, filter);
  } else if (op == "flip") {
    proc.Flip(int(value));
  } else if (op == "thumb") {
    if (image.PixelFormat() != px1g) return Fail("--thumb needs a bilevel (P4) page");
    TPxBitmap thumb(w, h, px24RGB);
    // The last two arguments are the source's bottom row and right column, in that order.
    Resample1BitToGray(&image, 0, 0, &thumb, image.Height() - 1, image.Width() - 1);
    image.Assign(&thumb);
  }
  // The output keeps bilevel, 8-bit gray and 24-bit pages as they are; any other pixel format is
  // converted to 24-bit color first.
  if (image.PixelFormat() != px1g && image.PixelFormat() != px8g && image.PixelFormat() != px24RGB)
    image.SetPixelFormat(px24RGB);
  std::string why;
  if (!PxtoolSavePnm(image, out, why)) {
    std::fprintf(stderr, "pxtool raster: cannot write %s: %s\n", out.c_str(), why.c_str());
    return 1;
  }
  return 0;
}

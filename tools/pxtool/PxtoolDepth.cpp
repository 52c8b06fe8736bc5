// pxtool depth IN.pnm OUT.pnm MODE: brings a PNM page to a colour depth
// through the processing component's colour operations.
//   gray        gray levels (written as P5)
//   threshold   1 bit by the mean-colour threshold (P4)
//   dither      1 bit by ordered dither (P4)
//   N           at most N colours, 3 .. 1024 (P6)
//   24          a bilevel page expanded to 24 bits (P6)
#include <cstdio>
#include <string>

#include "imaging/proc/ImagoProc.h"
#include "platform/core/Exceptions.h"
#include "platform/core/NumText.h"
#include "platform/core/SafeFile.h"
#include "tools/pxtool/PxtoolArgs.h"
#include "tools/pxtool/PxtoolCommands.h"
#include "tools/pxtool/PxtoolPnm.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "pxtool depth: %s\n", message.c_str());
  return 2;
}

}  // namespace

int PxtoolDepth(const std::vector<std::string>& args) {
  if (args.size() != 3) return Fail("usage: pxtool depth IN.pnm OUT.pnm gray|threshold|dither|N|24");
  const std::string& mode = args[2];
  int colors = 0;
  if (mode != "gray" && mode != "threshold" && mode != "dither" && mode != "24") {
    double n = 0;
    if (!TryStrToFloatDot(mode, n) || n != double(int(n)) || n < 3 || n > 1024)
      return Fail("unknown mode " + mode + " (gray, threshold, dither, 24 or a colour count 3 .. 1024)");
    colors = int(n);
  }

  if (!PxtoolPnmOutput("depth", args[1])) return 2;
  TPxBitmap image;
  try {
    TFileStream file(args[0], fmOpenRead);
    PxtoolReadPnm(file, image);
  } catch (const Exception& e) {
    return Fail(args[0] + ": " + e.Message());
  }
  TImagoProc proc;
  proc.SetAutoUndo(false);  // a command-line run keeps no history
  proc.SetAttachedBitmap(&image);
  if (mode == "gray") {
    proc.ConvertToGray();
    image.SetPixelFormat(px8g);
  } else if (mode == "threshold") {
    proc.ConvertTo(2, true);
  } else if (mode == "dither") {
    proc.ConvertToBWOrdered();
  } else if (mode == "24") {
    if (image.PixelFormat() != px1g) return Fail("mode 24 needs a bilevel (P4) page");
    proc.ConvertTo24Bit();
  } else {
    proc.ConvertTo(colors, false);
  }
  std::string why;
  if (!PxtoolSavePnm(image, args[1], why)) {
    std::fprintf(stderr, "pxtool depth: cannot write %s: %s\n", args[1].c_str(), why.c_str());
    return 1;
  }
  return 0;
}

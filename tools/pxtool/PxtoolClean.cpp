// pxtool skew and clean: the clean-up operations of the processing component
// on one page.
//   skew IN                  prints the angle (degrees) that `raster --rotate`
//                            must be given to straighten the page
//   clean IN OUT [--despeckle] [--borders] [--deskew] [--crop X,Y,W,H]
// IN and OUT are PBM/PGM/PPM, or any format the image I/O reads and writes.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/io/ImagoIO.h"
#include "imaging/proc/ImagoProc.h"
#include "platform/core/Files.h"
#include "platform/core/NumText.h"
#include "platform/core/SafeFile.h"
#include "tools/pxtool/PxtoolArgs.h"
#include "tools/pxtool/PxtoolCommands.h"
#include "tools/pxtool/PxtoolPnm.h"

namespace {

int Fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "pxtool %s: %s\n", command, message.c_str());
  return 2;
}

bool IsPnmName(const std::string& name) {
  const std::string ext = LowerCase(ExtractFileExt(name));
  return ext == ".pbm" || ext == ".pgm" || ext == ".ppm" || ext == ".pnm";
}

bool StartsLikePnm(const std::string& name) {
  TFileStream file(name, fmOpenRead);
  char head[2] = {0, 0};
  return file.Read(head, 2) == 2 && head[0] == 'P' && head[1] >= '4' && head[1] <= '6';
}

// Loads the page into image; the I/O component is kept for saving in the
// file's own parameters.
void LoadPage(const std::string& name, TPxBitmap& image, TImagoIO& io) {
  if (!FileExists(name)) throw EFOpenError("cannot open " + name);
  if (StartsLikePnm(name)) {
    TFileStream file(name, fmOpenRead);
    PxtoolReadPnm(file, image);
    return;
  }
  io.SetAttachedBitmap(&image);
  io.LoadFromFileAuto(name);
  if (io.Aborting() != 0) throw EInvalidGraphic(io.LastError().empty() ? "cannot read " + name : io.LastError());
  if (io.Params().PageDamaged) throw EInvalidGraphic(name + " cannot be read whole (" + io.Params().ReadMessage + ")");
}

// The clean-up page tools' measure: a quarter of the page width, 30 degrees,
// edges, tenths. Pages other than 1-bit and 24-bit are measured on a 24-bit
// copy, so that they keep their own format.
double MeasureSkew(TPxBitmap& image) {
  TPxBitmap copy;
  TPxBitmap* subject = &image;
  if (image.PixelFormat() != px1g && image.PixelFormat() != px24RGB) {
    copy.Assign(&image);
    copy.SetPixelFormat(px24RGB);
    subject = &copy;
  }
  TImagoProc proc;
  proc.SetAutoUndo(false);  // a command-line run keeps no history
  proc.SetAttachedBitmap(subject);
  return proc.DetectSkewAngle(std::max(1, image.Width() / 4), 30, true, 0.1);
}

}  // namespace

int PxtoolSkew(const std::vector<std::string>& args) {
  if (args.size() != 1) return Fail("skew", "usage: pxtool skew IN");
  TPxBitmap image;
  TImagoIO io;
  LoadPage(args[0], image, io);
  std::printf("%s\n", FloatToStrDot(MeasureSkew(image)).c_str());
  return 0;
}

int PxtoolClean(const std::vector<std::string>& args) {
  if (args.size() < 2) return Fail("clean", "usage: pxtool clean IN OUT [--despeckle] [--borders] [--deskew] [--crop X,Y,W,H]");
  const std::string in = args[0], out = args[1];
  bool despeckle = false, borders = false, deskew = false, crop = false;
  int cx = 0, cy = 0, cw = 0, ch = 0;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--despeckle") {
      despeckle = true;
    } else if (a == "--borders") {
      borders = true;
    } else if (a == "--deskew") {
      deskew = true;
    } else if (a == "--crop" && i + 1 < args.size()) {
      if (std::sscanf(args[++i].c_str(), "%d,%d,%d,%d", &cx, &cy, &cw, &ch) != 4 || cw < 1 || ch < 1 || cx < 0 ||
          cy < 0)
        return Fail("clean", "--crop takes X,Y,W,H");
      crop = true;
    } else {
      return Fail("clean", "unknown option " + a);
    }
  }

  TPxBitmap image;
  TImagoIO io;
  LoadPage(in, image, io);
  TImagoProc proc;
  proc.SetAutoUndo(false);  // a command-line run keeps no history
  proc.SetAttachedBitmap(&image);
  proc.SetBackground(clWhite);
  if (despeckle) {
    if (image.PixelFormat() != px1g) return Fail("clean", "--despeckle needs a black-and-white page");
    proc.RemoveNoise(4, false);
  }
  if (borders) proc.RemoveBorders(10, clBlack);
  if (deskew) {
    const double angle = MeasureSkew(image);
    if (angle != 0) proc.RotateAndCrop(angle);
  }
  if (crop) proc.Crop(cx, cy, cx + cw - 1, cy + ch - 1);

  if (IsPnmName(out)) {
    if (image.PixelFormat() != px1g && image.PixelFormat() != px8g && image.PixelFormat() != px24RGB)
      image.SetPixelFormat(px24RGB);
    std::string why;
    if (!PxtoolSavePnm(image, out, why)) {
      std::fprintf(stderr, "pxtool clean: cannot write %s: %s\n", out.c_str(), why.c_str());
      return 1;
    }
    return 0;
  }
  io.SetAttachedBitmap(&image);
  io.SaveToFile(out);
  if (io.Aborting() != 0) return Fail("clean", io.LastError().empty() ? "cannot write " + out : io.LastError());
  return 0;
}

// pxtool wand: the magic-wand selection of one page as a bilevel mask.
//   wand IN X Y OUT.pbm [--mode trace|fill|color] [--tolerance N] [--grow]
// trace writes the filled outline polygon, fill the connected region, color
// every similar pixel; selected pixels are black in OUT.
#include <cstdio>
#include <string>

#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxMagicWand.h"
#include "platform/core/Files.h"
#include "platform/core/NumText.h"
#include "tools/pxtool/PxtoolCommands.h"
#include "tools/pxtool/PxtoolPnm.h"

namespace {

int WandFail(const std::string& message) {
  std::fprintf(stderr, "pxtool wand: %s\n", message.c_str());
  return 2;
}

bool ParseInt(const std::string& s, int& v) {
  try {
    size_t n = 0;
    v = std::stoi(s, &n);
    return n == s.size();
  } catch (...) {
    return false;
  }
}

}  // namespace

int PxtoolWand(const std::vector<std::string>& args) {
  if (args.size() < 4) return WandFail("usage: wand IN X Y OUT.pbm [--mode trace|fill|color] [--tolerance N] [--grow]");
  int x = 0, y = 0, tolerance = 15;
  std::string mode = "trace";
  bool grow = false;
  if (!ParseInt(args[1], x) || !ParseInt(args[2], y)) return WandFail("X and Y must be integers");
  for (size_t i = 4; i < args.size(); ++i) {
    if (args[i] == "--grow") grow = true;
    else if (args[i] == "--mode" && i + 1 < args.size()) mode = args[++i];
    else if (args[i] == "--tolerance" && i + 1 < args.size()) {
      if (!ParseInt(args[++i], tolerance) || tolerance < 0) return WandFail("bad tolerance");
    } else return WandFail("unknown option " + args[i]);
  }
  if (mode != "trace" && mode != "fill" && mode != "color") return WandFail("mode must be trace, fill or color");
  try {
    TPxBitmap image;
    if (!FileExists(args[0])) return WandFail("cannot open " + args[0]);
    {
      TFileStream file(args[0], fmOpenRead);
      char head[2] = {0, 0};
      const bool pnm = file.Read(head, 2) == 2 && head[0] == 'P' && head[1] >= '4' && head[1] <= '6';
      file.SetPosition(0);
      if (pnm) PxtoolReadPnm(file, image);
    }
    if (image.IsEmpty()) {
      TImagoIO io;
      io.SetAttachedBitmap(&image);
      io.LoadFromFileAuto(args[0]);
      if (io.Aborting() != 0 || image.IsEmpty()) return WandFail("cannot read " + args[0]);
    }
    const int w = image.Width(), h = image.Height();
    TPxMask mask;
    mask.AllocateBits(w, h, 1);
    if (mode == "fill") {
      if (!FloodFillRegionMask(&image, x, y, 1, &mask, tolerance, grow)) return WandFail("out of memory");
    } else if (mode == "color") {
      SelectColorMask(&image, x, y, 1, &mask, tolerance);
    } else {
      const std::vector<TPoint> pts = TraceRegionOutline(&image, x, y, tolerance, grow);
      if (!pts.empty()) mask.AddPolygons(1, pts.data(), static_cast<int>(pts.size()));
    }
    TFileStream out(args[3], fmCreate);
    const std::string header = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    out.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
    std::vector<uint8_t> row(static_cast<size_t>((w + 7) / 8));
    for (int r = 0; r < h; ++r) {
      std::fill(row.begin(), row.end(), 0);
      for (int c = 0; c < w; ++c)
        if (mask.GetPixel(c, r)) row[static_cast<size_t>(c >> 3)] |= static_cast<uint8_t>(0x80 >> (c & 7));
      out.WriteBuffer(row.data(), static_cast<int64_t>(row.size()));
    }
    return 0;
  } catch (const std::exception& e) {
    return WandFail(e.what());
  }
}

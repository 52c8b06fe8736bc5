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
#include "platform/core/SafeFile.h"
#include "tools/pxtool/PxtoolArgs.h"
#include "tools/pxtool/PxtoolCommands.h"
#include "tools/pxtool/PxtoolPnm.h"

namespace {

// Returns 2 so that callers can report and leave in one statement. Paths that exit with 1 print
// their message themselves.
int WandFail(const std::string& message) {
  std::fprintf(stderr, "pxtool wand: %s\n", message.c_str());
  return 2;
}

}  // namespace

int PxtoolWand(const std::vector<std::string>& args) {
  if (args.size() < 4) return WandFail("usage: wand IN X Y OUT.pbm [--mode trace|fill|color] [--tolerance N] [--grow]");
  int x = 0, y = 0, tolerance = 15;
  std::string mode = "trace";
  bool grow = false;
  // Bounds X and Y so that they fit an int before the page is known. The real limits are checked
  // once its size has been read.
  constexpr long kMaxSide = 1L << 20;
  long v = 0;
  if (!PxtoolWholeNumber(args[1], 0, kMaxSide, v)) return PxtoolBadWhole("wand", "X", args[1], 0, kMaxSide);
  x = static_cast<int>(v);
  if (!PxtoolWholeNumber(args[2], 0, kMaxSide, v)) return PxtoolBadWhole("wand", "Y", args[2], 0, kMaxSide);
  y = static_cast<int>(v);
  for (size_t i = 4; i < args.size(); ++i) {
    if (args[i] == "--grow") grow = true;
    else if (args[i] == "--mode" && i + 1 < args.size()) mode = args[++i];
    else if (args[i] == "--tolerance" && i + 1 < args.size()) {
      if (!PxtoolWholeNumber(args[++i], 0, 255, v)) return PxtoolBadWhole("wand", "--tolerance", args[i], 0, 255);
      tolerance = static_cast<int>(v);
    } else return WandFail("unknown option " + args[i]);
  }
  if (mode != "trace" && mode != "fill" && mode != "color") return WandFail("mode must be trace, fill or color");
  // Comes before any loading, so a refused output costs no work.
  if (!PxtoolPnmOutput("wand", args[3])) return 2;
  try {
    TPxBitmap image;
    if (!FileExists(args[0])) return WandFail("cannot open " + args[0]);
    {
      TFileStream file(args[0], fmOpenRead);
      char head[2] = {0, 0};
      // Looks at two bytes only: P4, P5 and P6 go to the PNM reader, everything else leaves image
      // empty for the loader below. The position is then reset because the reader needs the header
      // from its start.
      const bool pnm = file.Read(head, 2) == 2 && head[0] == 'P' && head[1] >= '4' && head[1] <= '6';
      file.SetPosition(0);
      if (pnm) PxtoolReadPnm(file, image);
    }
    if (image.IsEmpty()) {
      TImagoIO io;
      // Makes the loader fill image directly, so both ways of reading end in the same bitmap.
      io.SetAttachedBitmap(&image);
      io.LoadFromFileAuto(args[0]);
      if (io.Aborting() != 0 || image.IsEmpty()) return WandFail("cannot read " + args[0]);
      if (io.Params().PageDamaged) {
        std::fprintf(stderr, "pxtool wand: %s cannot be read whole (%s)\n", args[0].c_str(), io.Params().ReadMessage.c_str());
        return 1;
      }
    }
    const int w = image.Width(), h = image.Height();
    // The point must lie on the page: outside it nothing can be selected.
    if (x >= w || y >= h) {
      std::fprintf(stderr, "pxtool wand: the point %d,%d lies outside the %d x %d page (X from 0 to %d, Y from 0 to %d)\n",
                   x, y, w, h, w - 1, h - 1);
      return 2;
    }
    TPxMask mask;
    // The mask has the page's size, so its coordinates are the page's. All three modes mark
    // selected pixels with the value 1.
    mask.AllocateBits(w, h, 1);
    if (mode == "fill") {
      if (!FloodFillRegionMask(&image, x, y, 1, &mask, tolerance, grow)) return WandFail("out of memory");
    } else if (mode == "color") {
      SelectColorMask(&image, x, y, 1, &mask, tolerance);
    } else {
      const std::vector<TPoint> pts = TraceRegionOutline(&image, x, y, tolerance, grow);
      // Without an outline nothing is added, and OUT is still written from the mask as it stands.
      if (!pts.empty()) mask.AddPolygons(1, pts.data(), static_cast<int>(pts.size()));
    }
    TSafeFileStream out(args[3]);
    bool written = true;
    try {
      const std::string header = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
      out.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
      // Rows are padded to whole bytes: a width of 10 takes 2 bytes. The buffer is cleared for
      // each row, which also keeps the padding bits at 0.
      std::vector<uint8_t> row(static_cast<size_t>((w + 7) / 8));
      for (int r = 0; r < h; ++r) {
        std::fill(row.begin(), row.end(), 0);
        // P4 stores the leftmost pixel in the highest bit, and a set bit is black. Column 10 goes
        // to byte 1 with 0x80 >> 2, which is 0x20.
        for (int c = 0; c < w; ++c)
          if (mask.GetPixel(c, r)) row[static_cast<size_t>(c >> 3)] |= static_cast<uint8_t>(0x80 >> (c & 7));
        out.WriteBuffer(row.data(), static_cast<int64_t>(row.size()));
      }
    } catch (const EStreamError&) {
      // Caught here so that a failed write shares the report and status 1 of a failed commit,
      // instead of reaching the outer handler, which returns 2.
      written = false;
    }
    // Commit is tried only after every row was written.
    if (!written || !out.Commit()) {
      const std::string why = out.FailureText();
      std::fprintf(stderr, "pxtool wand: cannot write %s%s\n", args[3].c_str(), why.empty() ? "" : (": " + why).c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    return WandFail(e.what());
  }
}

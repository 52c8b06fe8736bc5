// pxtool transition: lists the transition effects, or writes the frames a
// transition draws between two pictures as PNG files (frame0000.png ...),
// the progress of frame k being the timing curve at k / (K - 1) of the
// duration, as a clock stepped once per frame would give.
#ifdef QUILLET_PXTOOL_VIEWS

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/PxTransitionEffects.h"
#include "imaging/views/PxTransitionProcs.h"
#include "platform/core/Files.h"
#include "platform/gui/GuiCanvas.h"
#include "tools/pxtool/PxtoolCommands.h"

namespace {

bool ParseInt(const std::string& s, long lo, long hi, long& out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || !end || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The picture of a file as a 24-bit system bitmap.
std::unique_ptr<TBitmap> LoadPicture(const std::string& file) {
  TImagoIO io;
  io.LoadFromFileAuto(file);
  if (io.Aborting() != 0) throw std::runtime_error(file + ": " + io.LastError());
  TPxBitmap* px = io.PxBitmap();
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(px->Width(), px->Height());
  px->DrawToTBitmap(b.get(), 0, 0, px->Width(), px->Height(), 0, 0, px->Width(), px->Height(), 255, 0, 0);
  return b;
}

}  // namespace

int PxtoolTransition(const std::vector<std::string>& args) {
  static const char* usage =
      "usage: pxtool transition --list | --effect N --from A --to B --frames K [--curve C] [--seed S] --out DIR\n";
  long effect = -1, frames = -1, curve = 0, seed = 1;
  std::string from, to, out;
  bool list = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--list") {
      list = true;
    } else if (a == "--effect" && hasValue) {
      if (!ParseInt(args[++i], 1, pxttPanZoom - 1, effect)) {
        std::fprintf(stderr, "pxtool transition: effect must be 1..%d\n", pxttPanZoom - 1);
        return 2;
      }
    } else if (a == "--frames" && hasValue) {
      if (!ParseInt(args[++i], 1, 100000, frames)) {
        std::fprintf(stderr, "pxtool transition: bad frame count %s\n", args[i].c_str());
        return 2;
      }
    } else if (a == "--curve" && hasValue) {
      if (!ParseInt(args[++i], 0, 2, curve)) {
        std::fprintf(stderr, "pxtool transition: curve must be 0, 1 or 2\n");
        return 2;
      }
    } else if (a == "--seed" && hasValue) {
      if (!ParseInt(args[++i], 0, 4294967295L, seed)) {
        std::fprintf(stderr, "pxtool transition: bad seed %s\n", args[i].c_str());
        return 2;
      }
    } else if (a == "--from" && hasValue) {
      from = args[++i];
    } else if (a == "--to" && hasValue) {
      to = args[++i];
    } else if (a == "--out" && hasValue) {
      out = args[++i];
    } else {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  if (list) {
    for (int t = 1; t <= pxttPanZoom; ++t)
      std::printf("%d %s %s\n", t, TransitionIdentifier(t).c_str(), TransitionName(t));
    return 0;
  }
  if (effect < 0 || frames < 0 || from.empty() || to.empty() || out.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  if (!DirectoryExists(out)) {
    std::fprintf(stderr, "pxtool transition: no folder %s\n", out.c_str());
    return 1;
  }
  try {
    InstallGuiCanvas();
    auto a = LoadPicture(from), b = LoadPicture(to);
    const int w = std::max(a->Width(), b->Width()), h = std::max(a->Height(), b->Height());
    TPxTransitionEffects engine(nullptr);
    engine.SetSeed(static_cast<uint32_t>(seed));
    if (!engine.Load(a.get(), b.get(), static_cast<TPxTransitionType>(effect), w, h, 0xFFFFFF)) {
      std::fprintf(stderr, "pxtool transition: cannot load effect %ld\n", effect);
      return 1;
    }
    for (long k = 0; k < frames; ++k) {
      const double t = frames > 1 ? static_cast<double>(k) / static_cast<double>(frames - 1) : 1.0;
      engine.DrawFrame(TransitionCurveProgress(static_cast<uint8_t>(curve), t));
      char name[32];
      std::snprintf(name, sizeof name, "/frame%04ld.png", k);
      TImagoIO io;
      io.PxBitmap()->CopyFromTBitmap(engine.Frame());
      io.SaveToFile(out + name);
      if (io.Aborting() != 0) {
        std::fprintf(stderr, "pxtool transition: %s\n", io.LastError().c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pxtool transition: %s\n", e.what());
    return 1;
  }
  return 0;
}

#endif

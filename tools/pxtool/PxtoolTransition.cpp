// pxtool transition: lists the transition effects, or writes the frames a
// transition draws between two pictures as PNG files (frame0000.png ...),
// the progress of frame k being the timing curve at k / (K - 1) of the
// duration, as a clock stepped once per frame would give. Pan-and-zoom
// (164) moves over one picture, from one of its rectangles to another.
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
#include "platform/gui/Application.h"
#include "platform/gui/GuiCanvas.h"
#include "tools/pxtool/PxtoolCommands.h"

namespace {

// Accepts a number only when the whole text is used up and lies within lo to hi; otherwise out
// keeps its value. The empty test is needed because strtol gives 0 for empty text and leaves end
// on the terminating zero.
bool ParseInt(const std::string& s, long lo, long hi, long& out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || !end || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// "L,T,R,B" -> a rectangle.
bool ParseRect(const std::string& s, TRect& r) {
  // All four numbers are collected here first, so r is untouched unless every one parses. The
  // order of the sides is not checked: a left beyond the right passes.
  long v[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth part runs to the end of the text. A fifth number therefore stays inside it, and
    // ParseInt refuses "9,9".
    const size_t comma = i < 3 ? s.find(',', at) : s.size();
    if (comma == std::string::npos || !ParseInt(s.substr(at, comma - at), -1000000, 1000000, v[i])) return false;
    at = comma + 1;
  }
  r = TRect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  return true;
}

// The picture of a file.
std::unique_ptr<TPxBitmap> LoadImage(const std::string& file) {
  // Failures are thrown rather than returned, and the try block of PxtoolTransition turns them
  // into a message and status 1.
  TImagoIO io;
  io.LoadFromFileAuto(file);
  if (io.Aborting() != 0) throw std::runtime_error(file + ": " + io.LastError());
  if (io.Params().PageDamaged) throw std::runtime_error(file + " cannot be read whole (" + io.Params().ReadMessage + ")");
  auto px = std::make_unique<TPxBitmap>();
  // io and its bitmap end with this function, so the picture goes into a bitmap that the caller
  // owns.
  px->Assign(io.PxBitmap());
  return px;
}

// The picture of a file as a 24-bit system bitmap.
std::unique_ptr<TBitmap> LoadPicture(const std::string& file) {
  const auto px = LoadImage(file);
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  // Format and size are set before drawing, so the target has its pixels ready at the picture's
  // own size and nothing is scaled.
  b->SetSize(px->Width(), px->Height());
  px->DrawToTBitmap(b.get(), 0, 0, px->Width(), px->Height(), 0, 0, px->Width(), px->Height(), 255, 0, 0);
  return b;
}

}  // namespace

int PxtoolTransition(const std::vector<std::string>& args) {
  static const char* usage =
      "usage: pxtool transition --list | --effect N --from A --to B --frames K [--curve C] [--seed S] --out DIR\n"
      "       pxtool transition --effect 164 --from A [--pan-from L,T,R,B] [--pan-to L,T,R,B] --frames K [--curve C]"
      " --out DIR\n";
  // -1 marks an effect or frame count that was not given; the parsers accept only values from 1
  // up, so it cannot be confused with a real one.
  long effect = -1, frames = -1, curve = 0, seed = 1;
  std::string from, to, out;
  bool list = false;
  // Pan-and-zoom's rectangles of picture A; unset: the whole picture, then
  // its middle half.
  TRect panFrom{}, panTo{};
  // Separate flags are needed because any rectangle, 0,0,0,0 included, may be given on purpose.
  bool panFromSet = false, panToSet = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option at the end without its value fails its own branch and falls through to the usage
    // text.
    const bool hasValue = i + 1 < args.size();
    if (a == "--list") {
      list = true;
    } else if (a == "--effect" && hasValue) {
      if (!ParseInt(args[++i], 1, pxttPanZoom, effect)) {
        std::fprintf(stderr, "pxtool transition: effect must be 1..%d\n", pxttPanZoom);
        return 2;
      }
    } else if ((a == "--pan-from" || a == "--pan-to") && hasValue) {
      const bool first = a == "--pan-from";
      if (!ParseRect(args[++i], first ? panFrom : panTo)) {
        std::fprintf(stderr, "pxtool transition: %s needs L,T,R,B\n", a.c_str());
        return 2;
      }
      (first ? panFromSet : panToSet) = true;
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
  // Handled after the whole command line is parsed, so a bad option next to --list is still
  // refused. It needs neither pictures nor the application.
  if (list) {
    for (int t = 1; t <= pxttPanZoom; ++t)
      std::printf("%d %s %s\n", t, TransitionIdentifier(t).c_str(), TransitionName(t));
    return 0;
  }
  const bool pan = effect == pxttPanZoom;
  // Pan-and-zoom works on picture A alone, so only the other effects require --to, and only
  // pan-and-zoom accepts the rectangles.
  if (effect < 0 || frames < 0 || from.empty() || (to.empty() && !pan) || out.empty() ||
      ((panFromSet || panToSet) && !pan)) {
    std::fputs(usage, stderr);
    return 2;
  }
  // The folder must exist already; it is not created here.
  if (!DirectoryExists(out)) {
    std::fprintf(stderr, "pxtool transition: no folder %s\n", out.c_str());
    return 1;
  }
  try {
    // The engine's clock is a timer, which lives on the application's
    // thread: the application comes first (offscreen without a display).
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application();
    InstallGuiCanvas();
    TPxTransitionEffects engine(nullptr);
    // The parser limits the seed to 4294967295, so the cast to 32 bits loses nothing.
    engine.SetSeed(static_cast<uint32_t>(seed));
    bool loaded = false;
    if (pan) {
      const auto source = LoadImage(from);
      const int w = source->Width(), h = source->Height();
      if (!panFromSet) panFrom = TRect{0, 0, w, h};
      // Subtracting the same quarter on both sides keeps the rectangle centered when the division
      // truncates: a width of 10 gives 2 to 8. A 1000 x 600 picture gives 250,150,750,450.
      if (!panToSet) panTo = TRect{w / 4, h / 4, w - w / 4, h - h / 4};
      // The source is freed at the end of this branch, before the first frame is drawn, so the
      // engine must have what it needs once this returns. The same holds for both pictures below.
      loaded = engine.LoadPanZoom(source.get(), panFrom, panTo, w, h, 0xFFFFFF);
    } else {
      auto a = LoadPicture(from), b = LoadPicture(to);
      // The frame takes the larger width and the larger height separately: 800 x 600 and 640 x 900
      // give 800 x 900.
      const int w = std::max(a->Width(), b->Width()), h = std::max(a->Height(), b->Height());
      loaded = engine.Load(a.get(), b.get(), static_cast<TPxTransitionType>(effect), w, h, 0xFFFFFF);
    }
    if (!loaded) {
      std::fprintf(stderr, "pxtool transition: cannot load effect %ld\n", effect);
      return 1;
    }
    for (long k = 0; k < frames; ++k) {
      // Five frames get t = 0, 0.25, 0.5, 0.75 and 1. A single frame would divide by zero, so it
      // gets 1, the end of the transition.
      const double t = frames > 1 ? static_cast<double>(k) / static_cast<double>(frames - 1) : 1.0;
      engine.DrawFrame(TransitionCurveProgress(static_cast<uint8_t>(curve), t));
      char name[32];
      // The leading slash joins the name to the folder. The highest k is 99999, which makes 15
      // characters and fits the buffer.
      std::snprintf(name, sizeof name, "/frame%04ld.png", k);
      // A new object for each frame, so nothing carries over from the one before.
      TImagoIO io;
      io.PxBitmap()->CopyFromTBitmap(engine.Frame());
      io.SaveToFile(out + name);
      // Stops at the first frame that cannot be saved; those already written stay in the folder.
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

/*
 * Opens the four FFmpeg shared libraries on first use and fills one process-wide table of function
 * pointers from them. The first caller runs the whole load, and its outcome, success or the reason
 * for failure, is kept, so later calls get the same answer without a second attempt. PxAvLibsLoad
 * hands the table out only after complete success, whereas PxAv returns it unchecked, so a
 * successful PxAvLibsLoad has to come first.
 */
#include "imaging/io/PxAvLibs.h"

#include <mutex>

#include "platform/core/DynLib.h"

namespace {

// Two levels are needed so that the version macro expands to its number before # turns it into
// text.
#define PX_AV_STR2(x) #x
#define PX_AV_STR(x) PX_AV_STR2(x)

// The libraries by the major versions the headers belong to.
const char* const kAvutil = "libavutil.so." PX_AV_STR(LIBAVUTIL_VERSION_MAJOR);
const char* const kAvcodec = "libavcodec.so." PX_AV_STR(LIBAVCODEC_VERSION_MAJOR);
const char* const kAvformat = "libavformat.so." PX_AV_STR(LIBAVFORMAT_VERSION_MAJOR);
const char* const kSwscale = "libswscale.so." PX_AV_STR(LIBSWSCALE_VERSION_MAJOR);

struct TLoaded {
  TPxAvLibs Libs;
  bool Ok = false;
  std::string Why;
};

TLoaded& Loaded() {
  static TLoaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    // Loaded for the life of the process: decoders keep pointers into them.
    HMODULE avutil = LoadLibrary(kAvutil);
    // Each load depends on the one before it, so swscale is non-null only when all four opened.
    HMODULE avcodec = avutil ? LoadLibrary(kAvcodec) : nullptr;
    HMODULE avformat = avcodec ? LoadLibrary(kAvformat) : nullptr;
    HMODULE swscale = avformat ? LoadLibrary(kSwscale) : nullptr;
    if (!swscale) {
      loaded.Why = "the video libraries cannot be loaded (" + LastLibraryError() + ")";
      return;
    }
    TPxAvLibs& l = loaded.Libs;
#define PX_AV_RESOLVE(lib, name)                                                   \
  if (!GetProc(lib, #name, l.name)) {                                              \
    loaded.Why = std::string("the video libraries lack ") + #name;                 \
    return;                                                                        \
  }
    // The return inside the macro leaves the lambda at the first absent function, with Ok still
    // false.
    PX_AV_FUNCTIONS(PX_AV_RESOLVE)
#undef PX_AV_RESOLVE
    l.av_log_set_level(AV_LOG_QUIET);
    loaded.Ok = true;
  });
  return loaded;
}

}  // namespace

const TPxAvLibs* PxAvLibsLoad(std::string* why) {
  TLoaded& l = Loaded();
  if (!l.Ok && why) *why = l.Why;
  return l.Ok ? &l.Libs : nullptr;
}

const TPxAvLibs& PxAv() { return Loaded().Libs; }

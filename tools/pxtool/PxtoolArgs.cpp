/*
 * Checks the numbers, page indexes and file names given to pxtool's commands, and saves bitmaps as
 * PNM. The parsers and checks answer with a bool, and a parser sets its value only on success.
 * PxtoolPageWithin gets its count from PxtoolInputPageCount and leaves the message to
 * PxtoolPastTheEnd; a file whose pages cannot be counted passes.
 */
#include "tools/pxtool/PxtoolArgs.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "platform/core/Files.h"
#include "platform/core/NumText.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"
#include "tools/pxtool/PxtoolPnm.h"

bool PxtoolWholeNumber(const std::string& text, long lo, long hi, long& value) {
  if (text.empty() || text.size() > 20) return false;
  // strtol alone would also take leading blanks and a plus sign.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] >= '0' && text[i] <= '9') && !(i == 0 && text[i] == '-' && text.size() > 1)) return false;
  // strtol sets errno on overflow but does not clear it, so an older error would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || !end || *end || v < lo || v > hi) return false;
  value = v;
  return true;
}

bool PxtoolRealNumber(const std::string& text, double lo, double hi, double& value) {
  double v = 0;
  // A NaN would slip through both comparisons, hence isfinite.
  if (!TryStrToFloatDot(text, v) || !std::isfinite(v) || v < lo || v > hi) return false;
  value = v;
  return true;
}

int PxtoolBadWhole(const char* command, const std::string& option, const std::string& text, long lo, long hi) {
  const bool page = option == "--page" || option == "--at";
  std::fprintf(stderr, "pxtool %s: %s %s is not a whole number from %ld to %ld%s\n", command, option.c_str(),
               text.c_str(), lo, hi, page ? " (pages count from 1)" : "");
  return 2;
}

int PxtoolInputPageCount(const std::string& file, bool& frames) {
  frames = false;
  int type = FindFileFormat(file, false);
  if (type == 0) type = FileTypeByExtension(ExtractFileExt(file));
  const TPxFileFormatInfo* info = type != 0 ? FileFormatByType(type) : nullptr;
  // An unknown type is tried as a video too; frames becomes true only if that finds some.
  if (!info || type == ioAVI) {
    TImagoIO video;
    const int n = video.OpenVideoFile(file);
    video.CloseMediaFile();
    frames = n > 0;
    return n > 0 ? n : 0;
  }
  // A format without a counter is taken to hold one page.
  if (!info->Counter) return 1;
  try {
    TFileStream fs(file, fmOpenRead);
    return info->Counter(fs);
  } catch (const std::exception&) {
    // 0 means "not known" to PxtoolPageWithin, not "empty".
    return 0;
  }
}

void PxtoolPastTheEnd(const char* command, const char* option, long asked, const std::string& file, int count,
                      bool frames) {
  const char* unit = frames ? (count == 1 ? "frame" : "frames") : (count == 1 ? "page" : "pages");
  std::fprintf(stderr, "pxtool %s: %s %ld is past the end of %s, which has %d %s\n", command, option, asked,
               file.c_str(), count, unit);
}

bool PxtoolPageWithin(const char* command, const char* option, const std::string& file, int page) {
  bool frames = false;
  const int count = PxtoolInputPageCount(file, frames);
  // page counts from 0: of 3 pages, 2 passes and 3 is reported as 4.
  if (count <= 0 || page < count) return true;
  PxtoolPastTheEnd(command, option, long(page) + 1, file, count, frames);
  return false;
}

bool PxtoolIsPnmName(const std::string& name) {
  const std::string ext = LowerCase(ExtractFileExt(name));
  return ext == ".pbm" || ext == ".pgm" || ext == ".ppm" || ext == ".pnm";
}

bool PxtoolPnmOutput(const char* command, const std::string& name) {
  // A name without an extension is accepted.
  if (ExtractFileExt(name).empty() || PxtoolIsPnmName(name)) return true;
  std::fprintf(stderr, "pxtool %s: %s is not named .pbm, .pgm, .ppm or .pnm, and this command writes PNM only\n",
               command, name.c_str());
  return false;
}

bool PxtoolSavePnm(TPxBitmap& image, const std::string& name, std::string& why) {
  TSafeFileStream stream(name);
  try {
    PxtoolWritePnm(image, stream);
  } catch (const EStreamError&) {
    why = stream.FailureText();
    if (why.empty()) why = "the file could not be written";
    return false;
  }
  // Reached only after the whole image was written; a stream error returns before the commit.
  if (stream.Commit()) return true;
  why = stream.FailureText();
  if (why.empty()) why = "the file could not be written";
  return false;
}

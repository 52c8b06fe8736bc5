/*
 * Turns image parameters or PDF page measurements into the display strings of a TPxDialogInfo,
 * working only from the values passed in. Both builders compose their lines from the same small
 * formatters for sizes, numbers and localized words. The image builder also derives an estimated
 * bitmap size and takes its format line from IOParamsDescription. No state is kept between calls.
 */
#include "imaging/io/PxImageDialogsInfo.h"

#include <cmath>
#include <cstdio>

#include "imaging/model/PxMessages.h"

namespace {
std::string Thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in when the digits left form whole groups of three: 1234567 gets one with 6
    // left and one with 3 left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}
std::string Message(int n, TMsgLanguage language, const char* fallback) {
  std::string t = GetMessageText(n, language);
  return t.empty() ? fallback : t;
}
}  // namespace

std::string DialogSizeText(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " byte";
  // 2560 bytes are 2.5 KB and give 2, while 3584 bytes are 3.5 KB and give 4.
  const double kb = std::nearbyint(static_cast<double>(bytes) / 1024.0);  // default mode: halves to even
  return Thousands(static_cast<uint64_t>(kb)) + " KB";
}

std::string DialogColorCountText(int samples, int bits) {
  // Counted as 2^24, where the general path would give 2^32.
  if (samples == 4 && bits == 8) return "16777216";
  const int64_t n = int64_t(samples) * bits;
  if (n < 0) return "0";
  // Shifting a 64-bit value by 64 or more is undefined, so larger exponents stay symbolic.
  if (n > 63) return "2^" + std::to_string(n);
  return std::to_string(uint64_t(1) << n);
}

std::string DialogNumberText(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  // Without a decimal point the zeros are significant: 100 must not shrink to 1.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // -0.04 at one decimal prints as -0.0 and is trimmed to -0.
  if (s == "-0") s = "0";
  return s;
}

TPxDialogInfo ImageDialogInfo(const TPxIOParams& params, uint64_t fileSize, int frames, TMsgLanguage language) {
  TPxDialogInfo info;
  int64_t w = params.Width, h = params.Height;
  // The original size also feeds the memory estimate below.
  if (params.FileType == ioJPEG && params.JpegOriginalWidth > 0 && params.JpegOriginalHeight > 0) {
    w = params.JpegOriginalWidth;
    h = params.JpegOriginalHeight;
  }
  info.PicLabel1 = std::to_string(w) + " x " + std::to_string(h) + " pixel";
  if (frames > 1) info.PicLabel1 += " , " + std::to_string(frames) + " frames";
  info.PicLabel3 = std::to_string(params.DpiX()) + " x " + std::to_string(params.DpiY()) + " dpi";
  const int samples = params.SamplesPerPixel, bits = params.BitsPerSample;
  info.PicLabel2 = DialogColorCountText(samples, bits) + " " + Message(58, language, "Colors") + " (" +
                   std::to_string(int64_t(samples) * bits) + " bit)";
  // Anything but 1-bit single-sample counts as 24 bits per pixel. Rows are padded to 4 bytes: 101
  // pixels at 24 bits take 304 bytes.
  const int64_t b = samples == 1 && bits == 1 ? 1 : 24;
  const uint64_t memory =
      w > 0 && h > 0 ? static_cast<uint64_t>(h) * static_cast<uint64_t>(((w * b + 31) / 32) * 4) : 0;
  info.InfoLabel2 = Message(126, language, "File") + ": " + DialogSizeText(fileSize) + "   " +
                    Message(127, language, "Mem") + ": " + DialogSizeText(memory);
  info.InfoLabel1 = IOParamsDescription(params);
  return info;
}

TPxDialogInfo PdfDialogInfo(double widthPoints, double heightPoints, int pages, uint64_t fileSize,
                            TMsgLanguage language) {
  TPxDialogInfo info;
  info.PicLabel1 = DialogNumberText(widthPoints, 1) + " x " + DialogNumberText(heightPoints, 1) + " pixel";
  if (pages > 1) info.PicLabel1 += ", " + std::to_string(pages) + " pages";
  // 72 points make an inch, so 595 points give 8.26.
  info.PicLabel2 = DialogNumberText(widthPoints / 72, 2) + " x " + DialogNumberText(heightPoints / 72, 2) + " inches";
  info.InfoLabel2 = Message(126, language, "File") + ": " + DialogSizeText(fileSize);
  info.InfoLabel1 = "Adobe Acrobat Document (PDF) ";
  return info;
}

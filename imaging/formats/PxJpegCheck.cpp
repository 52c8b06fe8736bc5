#include "imaging/formats/PxJpegCheck.h"

#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "imaging/formats/PxJpeg.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Streams.h"

namespace {
// The library's text for a warning, up to its first value.
std::string WarningText(int code) {
  jpeg_error_mgr e;
  jpeg_std_error(&e);
  if (code < 0 || code > e.last_jpeg_message || !e.jpeg_message_table[code]) return "warning " + std::to_string(code);
  std::string text = e.jpeg_message_table[code];
  text = text.substr(0, text.find('%'));
  while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
  return text;
}
}  // namespace

std::string JpegDataProblem(std::string_view data) {
  TReadOnlyMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
  TPxBitmap bitmap;
  TPxIOParams params;
  params.JpegScale = 4;      // an eighth: every code is read, little is drawn
  params.JpegDctMethod = 1;  // the fast transform
  TPxProgressRec progress;
  try {
    LoadJpeg(stream, nullptr, &bitmap, params, progress, false, false, false, false, false, -1);
  } catch (const std::exception& e) {
    return std::string("the JPEG data cannot be decoded (") + e.what() + ")";
  }
  if (progress.Aborted())
    return "the JPEG data cannot be decoded" + (params.ReadMessage.empty() ? std::string() : " (" + params.ReadMessage + ")");
  if (params.JpegWarningTotal == 0) return std::string();
  if (params.JpegWarningTotal == 1 && params.JpegWarningCode == JWRN_EXTRANEOUS_DATA) return std::string();
  if (params.PageDamaged) return "the JPEG data ends early (the picture is incomplete)";
  return "the JPEG data is damaged (" + WarningText(params.JpegWarningCode) + ")";
}

#include "imaging/formats/PxJpegCheck.h"

#include <cstdio>

#include "imaging/formats/PxJpeg.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Streams.h"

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
  // Every warning the reader counts means data lost or made up (stray
  // bytes the decoder did not use among them; zero padding it does not
  // count).
  if (params.JpegWarningTotal == 0) return std::string();
  if (params.PageDamaged) return "the JPEG data ends early (the picture is incomplete)";
  return "the JPEG data is damaged (" + params.JpegWarningText + ")";
}

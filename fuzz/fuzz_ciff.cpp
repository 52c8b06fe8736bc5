// The Canon CIFF metadata and preview reader on arbitrary bytes.
#include <cstdint>

#include "imaging/formats/PxRawColor.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxTagsHandler.h"
#include "platform/core/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  TReadOnlyMemoryStream ms(data, static_cast<int64_t>(size));
  TPxIOParams params;
  ReadCiffMetadata(ms, params);
  params.ExifMakerNote().TagDirectory();
  return 0;
}

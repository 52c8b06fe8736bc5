// Content detection on arbitrary bytes: every signature test must stay inside
// the stream and leave its position where it was.
#include <cstdint>
#include <cstdlib>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialized = [] {
    PxImagingInitialize();
    PxIOInitialize();
    PxFormatsInitialize();  // the camera RAW test joins the chain
    return true;
  }();
  (void)initialized;
  TReadOnlyMemoryStream ms(data, static_cast<int64_t>(size));
  const int64_t start = size > 3 ? 3 : 0;
  ms.SetPosition(start);
  const int type = FindStreamFormat(ms);
  if (ms.Position() != start || type < 0) std::abort();
  const TPxSignatureTests& t = SignatureTests;
  bool (*tests[])(TStream&) = {t.IsTiffHeader, t.IsCameraRawTiff, t.IsPngSignature, t.IsIcoFile,
                               t.IsCurFile,    t.IsTgaHeader,     t.IsPnmHeader,    t.IsJp2Signature,
                               t.IsJ2kCodestream, t.IsDcxFile,    t.IsWmfHeader,    t.IsEmfHeader,
                               t.IsPsdSignature, t.IsCameraRaw};
  for (auto fn : tests) {
    if (!fn) continue;
    ms.SetPosition(0);
    fn(ms);
    if (ms.Position() != 0) std::abort();
  }
  return 0;
}

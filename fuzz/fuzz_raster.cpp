// Feeds arbitrary bytes to pxtool's PNM reader, then runs the raster
// routines on every small page it accepts: rotation (three-shear, resampling
// and nearest), resampling with the filter picked by the input, flips and
// the blur. The first byte picks storage, filter and angle.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxFilters.h"
#include "imaging/proc/PxResample.h"
#include "imaging/proc/PxRotate.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "tools/pxtool/PxtoolPnm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    return true;
  }();
  (void)init;
  if (size < 2) return 0;
  const uint8_t pick = data[0];
  MemoryThresholdOverride = (pick & 1) ? 0 : (int64_t(1) << 40);
  TMemoryStream stream;
  stream.Write(data + 1, int64_t(size - 1));
  stream.Seek(0, soBeginning);
  TPxBitmap page;
  try {
    PxtoolReadPnm(stream, page);
  } catch (const EInvalidGraphic&) {
    return 0;
  } catch (const EReadError&) {
    abort();  // the reader checks the length before it reads rows
  }
  if (page.IsEmpty()) abort();
  if (int64_t(page.Width()) * page.Height() > 4096) return 0;
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  const double angle = (pick >> 1) * 7.3 - 400;
  proc.Rotate(angle, true, (pick >> 5) % 3, clWhite);
  if (page.IsEmpty()) abort();
  const TResampleFilter filter = TResampleFilter((pick >> 2) % 14);
  proc.Resample(1 + (pick % 37), 1 + (pick % 23), filter);
  if (page.Width() != 1 + (pick % 37) || page.Height() != 1 + (pick % 23)) abort();
  proc.Flip(pick & 1);
  if (page.PixelFormat() == px8g) GaussianBlurRect8(&page, -3, 2, 40, 9, 1.5);
  else if (page.PixelFormat() == px24RGB) GaussianBlur(&page, 0.8);
  return 0;
}

#include "imaging/formats/PxFormatsModule.h"

#include "imaging/formats/PxCcitt.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/formats/PxTiffLzw.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/model/PxModule.h"

namespace {
bool gFormatsInitialized = false;

void PxFormatsFinalize() {
  if (!gFormatsInitialized) return;
  gFormatsInitialized = false;
  TiffLzwDecodeProc = nullptr;
  TiffLzwEncodeProc = nullptr;
}
}  // namespace

void PxFormatsInitialize() {
  if (gFormatsInitialized) return;
  PxIOInitialize();
  gFormatsInitialized = true;
  PxCcittInitialize();
  TiffLzwDecodeProc = TiffLzwDecode;
  TiffLzwEncodeProc = TiffLzwEncode;
  SetFormatReader(ioJPEG, ReadJpegFile);
  SetFormatWriter(ioJPEG, WriteJpegFile);
  SetFormatReader(ioTIFF, ReadTiffFile);
  SetFormatWriter(ioTIFF, WriteTiffFile);
  SetFormatCounter(ioTIFF, TiffPageCount);
  PxRegisterFinalizer(PxFormatsFinalize);
}

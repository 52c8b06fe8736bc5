#include "imaging/formats/PxFormatsModule.h"

#include "imaging/formats/PxBmp.h"
#include "imaging/formats/PxCcitt.h"
#include "imaging/formats/PxGif.h"
#include "imaging/formats/PxGifLzw.h"
#include "imaging/formats/PxIco.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxPng.h"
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
  GifLzwDecodeProc = nullptr;
  GifLzwEncodeProc = nullptr;
}
}  // namespace

void PxFormatsInitialize() {
  if (gFormatsInitialized) return;
  PxIOInitialize();
  gFormatsInitialized = true;
  PxCcittInitialize();
  GifLzwDecodeProc = GifLzwDecode;
  GifLzwEncodeProc = GifLzwEncode;
  TiffLzwDecodeProc = TiffLzwDecode;
  TiffLzwEncodeProc = TiffLzwEncode;
  SetFormatReader(ioJPEG, ReadJpegFile);
  SetFormatWriter(ioJPEG, WriteJpegFile);
  SetFormatReader(ioPNG, ReadPngFile);
  SetFormatWriter(ioPNG, WritePngFile);
  SetFormatReader(ioBMP, ReadBmpFile);
  SetFormatWriter(ioBMP, WriteBmpFile);
  SetFormatReader(ioGIF, ReadGifFile);
  SetFormatWriter(ioGIF, WriteGifFile);
  SetFormatReader(ioICO, ReadIcoFile);
  SetFormatWriter(ioICO, WriteIcoFile);
  SetFormatReader(ioCUR, ReadCurFile);
  PxRegisterFinalizer(PxFormatsFinalize);
}

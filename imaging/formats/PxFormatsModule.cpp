/*
 * Connects the individual format readers and writers to the format registry and to the hooks
 * through which other units call them. PxFormatsInitialize fills the tables once and registers
 * PxFormatsFinalize, which clears the LZW and JPEG check hooks again. A shared flag keeps repeated
 * calls of either one harmless and allows a new start after finalizing. File access then goes
 * through the registered functions, so supporting another format means adding its lines here.
 */
#include "imaging/formats/PxFormatsModule.h"

#include <exception>
#include <memory>

#include "imaging/formats/PxBmp.h"
#include "imaging/formats/PxCameraRaw.h"
#include "imaging/formats/PxCcitt.h"
#include "imaging/formats/PxGif.h"
#include "imaging/formats/PxGifLzw.h"
#include "imaging/formats/PxIco.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxJpegCheck.h"
#include "imaging/formats/PxPng.h"
#include "imaging/formats/PxDcx.h"
#include "imaging/formats/PxJpeg2000.h"
#include "imaging/formats/PxPcx.h"
#include "imaging/formats/PxPdfWriter.h"
#include "imaging/formats/PxPnm.h"
#include "imaging/formats/PxPostScript.h"
#include "imaging/formats/PxPsd.h"
#include "imaging/formats/PxTga.h"
#include "imaging/formats/PxWbmp.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/formats/PxTiffLzw.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxModule.h"
#include "pdf/PdfImage.h"

namespace {
bool gFormatsInitialized = false;

void PxFormatsFinalize() {
  if (!gFormatsInitialized) return;
  // Reset so that a later PxFormatsInitialize sets the hooks again.
  gFormatsInitialized = false;
  TiffLzwDecodeProc = nullptr;
  TiffLzwEncodeProc = nullptr;
  GifLzwDecodeProc = nullptr;
  GifLzwEncodeProc = nullptr;
  PdfJpegCheckProc = nullptr;
}
}  // namespace

namespace {
// The number of images of a GIF stream (0 when it is not a readable GIF).
int GifStreamImageCount(TStream& stream) {
  // Throwaway parameters and progress keep the count free of side effects on the caller's
  // settings. LoadGif runs without a bitmap, and a mask it may create is freed by the unique_ptr.
  TPxIOParams params;
  TPxProgressRec progress;
  std::unique_ptr<TPxMask> mask;
  int count = 0;
  try {
    LoadGif(stream, nullptr, count, params, progress, true, mask, true);
  } catch (const std::exception&) {
    return 0;
  }
  return progress.Aborted() ? 0 : count;
}
}  // namespace

void PxFormatsInitialize() {
  if (gFormatsInitialized) return;
  PxIOInitialize();
  // Set only after PxIOInitialize returns: if that raises, the next call tries again.
  gFormatsInitialized = true;
  PxCcittInitialize();
  GifLzwDecodeProc = GifLzwDecode;
  GifLzwEncodeProc = GifLzwEncode;
  TiffLzwDecodeProc = TiffLzwDecode;
  TiffLzwEncodeProc = TiffLzwEncode;
  // The PDF engine checks JPEG data it embeds as it is with this decoder.
  PdfJpegCheckProc = JpegDataProblem;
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
  // Cursors get a reader only, so no writer is registered for ioCUR.
  SetFormatReader(ioCUR, ReadCurFile);
  SetFormatReader(ioPXM, ReadPnmFile);
  SetFormatWriter(ioPXM, WritePnmFile);
  SetFormatReader(ioWBMP, ReadWbmpFile);
  SetFormatWriter(ioWBMP, WriteWbmpFile);
  SetFormatReader(ioPCX, ReadPcxFile);
  SetFormatWriter(ioPCX, WritePcxFile);
  SetFormatReader(ioDCX, ReadDcxFile);
  SetFormatWriter(ioDCX, WriteDcxFile);
  SetFormatReader(ioTGA, ReadTgaFile);
  SetFormatWriter(ioTGA, WriteTgaFile);
  // JP2 and J2K share one reader but have separate writers.
  SetFormatReader(ioJP2, ReadJpeg2000File);
  SetFormatWriter(ioJP2, WriteJp2File);
  SetFormatReader(ioJ2K, ReadJpeg2000File);
  SetFormatWriter(ioJ2K, WriteJ2kFile);
  // PostScript and PDF are output formats here and get no reader.
  SetFormatWriter(ioPS, WritePostScriptFile);
  SetFormatWriter(ioPDF, WritePdfFile);
  SetFormatReader(ioPSD, ReadPsdFile);
  SetFormatWriter(ioPSD, WritePsdFile);
  SetFormatReader(ioTIFF, ReadTiffFile);
  SetFormatWriter(ioTIFF, WriteTiffFile);
  SetFormatCounter(ioTIFF, TiffPageCount);
  // TIFF uses the same page counter for both the plain and the damage count.
  SetFormatDamageCounter(ioTIFF, TiffPageCount);
  SetFormatCounter(ioGIF, GifStreamImageCount);
  SetFormatCounter(ioICO, IcoImageCount);
  SetFormatCounter(ioDCX, DcxPageCount);
  SetFormatReader(ioRAW, ReadCameraRawFile);
  // Camera files are recognised through this test hook, set along with their reader.
  SignatureTests.IsCameraRaw = IsCameraRaw;
  PxRegisterFinalizer(PxFormatsFinalize);
}

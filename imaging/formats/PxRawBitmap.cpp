/*
 * Fills a bitmap with headerless pixel data, so size, pixel format, row alignment and channel
 * layout must be set before the load. The file entry point opens a stream and passes it to the
 * stream one, which prepares the target and runs the loader. Bad parameters and short data are
 * reported through the aborting flag, not by an exception.
 */
#include "imaging/formats/PxRawBitmap.h"

#include <vector>

#include "imaging/formats/PxFormatIO.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxBits.h"
#include "platform/core/Streams.h"

namespace {
// Rounds the row up to whole alignment units, in bytes: 10 pixels of 24 bits aligned to 32 give
// 240, then 256 bits, so 32 bytes.
int64_t StoredRowLength(int64_t width, int bits, int alignBits) {
  return (width * bits + alignBits - 1) / alignBits * alignBits / 8;
}
}  // namespace

void LoadRawBitmap(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  const int w = bitmap.Width(), h = bitmap.Height();
  const TPxBitmapPixelFormat f = bitmap.PixelFormat();
  const int align = params.RawBitmapRowAlign;
  if (w < 1 || h < 1 || align <= 0 || align % 8 != 0 || params.RawBitmapDataOffset < 0) {
    progress.SetAborting();
    return;
  }
  progress.Count = 0;
  progress.SetUnits(h);
  // The offset counts from the current stream position, so leading data may already have been
  // consumed.
  stream.Seek(params.RawBitmapDataOffset, soCurrent);
  pxfmt::TByteReader r(stream);
  const int channels = f == px24RGB || f == pxRGB48 ? 3 : f == pxCMYK ? 4 : 1;
  const bool single = f == px1g || f == px8p || f == px8g || f == px16g || f == px32f;
  const bool multi = f == px24RGB || f == pxCMYK || f == pxRGB48;
  const bool planar = multi && params.RawBitmapPlanar == 1;
  if (!single && !(multi && params.RawBitmapPlanar <= 1)) {
    progress.SetAborting();
    return;
  }
  bool complete = true;
  if (!planar) {
    const int64_t stored = StoredRowLength(w, bitmap.BitCount(), align);
    const int64_t inMemory = (static_cast<int64_t>(w) * bitmap.BitCount() + 7) / 8;
    const int64_t take = std::min(stored, inMemory);
    // Holds the row padding: 32 stored bytes less 30 pixel bytes leave 2 to skip.
    std::vector<uint8_t> skip(static_cast<size_t>(stored > take ? stored - take : 0));
    for (int y = 0; y < h && complete && !progress.Aborted(); ++y) {
      std::vector<uint8_t> row(static_cast<size_t>(take));
      if (r.Read(row.data(), take) < take) {
        complete = false;
        break;
      }
      std::memcpy(bitmap.ScanLine(y), row.data(), static_cast<size_t>(take));
      // Missing padding is tolerated after the last row only, since no pixels follow it.
      if (!skip.empty() && r.Read(skip.data(), static_cast<int64_t>(skip.size())) < static_cast<int64_t>(skip.size()) &&
          y + 1 < h)
        complete = false;
      progress.Percent(static_cast<int>(int64_t(y) * 100 / h));
    }
  } else {
    const int sampleBytes = f == pxRGB48 ? 2 : 1;
    const int64_t stored = StoredRowLength(w, sampleBytes * 8, align);
    std::vector<uint8_t> line(static_cast<size_t>(stored));
    progress.Percent(0);
    for (int k = 0; k < channels && complete && !progress.Aborted(); ++k) {
      for (int y = 0; y < h; ++y) {
        if (r.Read(line.data(), stored) < stored) {
          complete = false;
          break;
        }
        uint8_t* row = bitmap.ScanLine(y);
        // Spreads one plane over the interleaved row: with 2-byte samples and 3 channels, x = 2 in
        // plane 1 lands at byte (2 * 3 + 1) * 2 = 14.
        for (int x = 0; x < w; ++x)
          std::memcpy(row + (static_cast<size_t>(x) * channels + k) * sampleBytes,
                      line.data() + static_cast<size_t>(x) * sampleBytes, static_cast<size_t>(sampleBytes));
      }
      progress.Percent((k + 1) * 100 / channels);
    }
  }
  // Runs after either layout, and also on the rows of a short read; CMYK keeps its stored order.
  if ((f == px24RGB || f == pxRGB48) && !params.RawBitmapBGR)
    for (int y = 0; y < h; ++y) {
      if (f == px24RGB)
        SwapRedBlueInPlace(bitmap.ScanLine(y), w);
      else
        SwapRedBlue48(bitmap.ScanLine(y), w);
    }
  r.Sync();
  if (!complete) progress.SetAborting();
}

void LoadRawBitmapFromStream(TImagoIO& io, TStream& stream) {
  io.SetAborting(0);
  if (!io.PrepareBitmap()) {
    io.SetAborting(1);
    io.DoFinishWork();
    return;
  }
  TPxProgressRec rec;
  rec.Callback = io.ProgressHandler;
  rec.Sender = &io;
  rec.Aborting = io.AbortingFlag();
  try {
    LoadRawBitmap(stream, *io.PxBitmap(), io.Params(), rec);
  } catch (...) {
    // Work is finished before rethrowing, so every exit ends with DoFinishWork.
    io.SetAborting(1);
    io.DoFinishWork();
    throw;
  }
  io.Params().FileType = ioBMPRAW;
  io.RefreshTarget();
  io.DoFinishWork();
}

void LoadRawBitmapFromFile(TImagoIO& io, const std::string& fileName) {
  if (fileName.empty()) return;
  TFileStream fs(fileName, fmOpenRead | fmShareDenyNone);
  LoadRawBitmapFromStream(io, fs);
  // Reached even when the load set the aborting flag, but not after an exception.
  io.Params().FileName = fileName;
}

/*
 * Turns a camera raw stream into a bitmap, or only into its parameters, by running a
 * CameraRawContext through steps kept in other units. The order is fixed: preview and metadata
 * first, then identification, which must succeed before a decoder exists, then decoding, scaling,
 * demosaicing, RGB conversion and output. The context carries sizes, filter pattern and samples
 * from step to step, while failures reach the caller through the progress record's aborting flag.
 * Two probes reuse the identification step alone and put the stream position back.
 */
#include "imaging/formats/PxCameraRaw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "imaging/formats/PxExif.h"
#include "imaging/formats/PxRawColor.h"
#include "imaging/formats/PxRawContext.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/proc/PxHsl.h"
#include "platform/core/Streams.h"

namespace {

// A missing thumbnail object and an empty one both count as no preview; the second case arises
// after LoadCameraRaw has freed the old image.
bool HasPreview(TPxIOParams& params) {
  TPxBitmap* t = params.ExifThumbnail();
  return t && !t->IsEmpty();
}

// The preview into the target: rows copied as they are (the general
// bitmap copy goes pixel by pixel); paletted or masked pictures take it.
void CopyPreview(TPxBitmap& src, TPxBitmap& dst) {
  // Copying rows alone would lose a palette or an alpha channel, so those pictures go through
  // Assign.
  const TPxBitmapPixelFormat fmt = src.PixelFormat();
  if (fmt == px8p || fmt == px1g || src.HasAlphaChannel()) {
    dst.Assign(&src);
    return;
  }
  dst.FreeImage(true);
  dst.Allocate(src.Width(), src.Height(), fmt);
  // The two bitmaps may have different row lengths; the shorter one keeps the copy inside both.
  const size_t bytes = size_t(std::min(src.RowLength(), dst.RowLength()));
  for (int y = 0; y < src.Height(); ++y) std::memcpy(dst.ScanLine(y), src.ScanLine(y), bytes);
}

// The Exif resolution is kept in dots per inch whatever unit the file gives.
int DpiOf(double d) { return std::isfinite(d) && d > 0 && d < 1e6 ? int(d) : 0; }

}  // namespace

// Works from the start of the stream, whatever position it is handed over at. A null bitmap is
// treated like paramsOnly: metadata and parameters are filled and nothing is decoded.
void LoadCameraRaw(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  // 1. The embedded preview in place of the picture.
  if (params.RawLoadThumbnail() && !paramsOnly && bitmap) {
    // Drops any preview left from an earlier load, so that HasPreview below answers for this
    // stream only.
    if (params.ExifThumbnail()) params.ExifThumbnail()->FreeImage(true);
    // Remembered so that only an abort raised by the nested call is cleared later, not one that
    // was already pending.
    const bool wasAborting = progress.Aborted();
    params.SetRawLoadThumbnail(false);
    // With paramsOnly set, the nested call loads the preview and metadata, tries the
    // identification and stops before decoding; it also cannot enter this branch again.
    LoadCameraRaw(stream, bitmap, params, true, progress);
    params.SetRawLoadThumbnail(true);
    if (HasPreview(params)) {
      CopyPreview(*params.ExifThumbnail(), *bitmap);
      // The preview is the answer: an unknown camera does not make it a
      // failure.
      if (!wasAborting) progress.ClearAborting();
      return;
    }
    stream.Seek(0, soBeginning);
  }

  // 3. Preview and metadata.
  stream.Seek(0, soBeginning);
  // A negative result means no TIFF header was found, and the CIFF reader is tried from the start
  // instead. Otherwise the preview loader needs the stream exactly at the header.
  const int64_t tiff = SeekTIFFHeader(stream);
  if (tiff < 0) {
    stream.Seek(0, soBeginning);
    ReadCiffMetadata(stream, params);
  } else {
    stream.Seek(tiff, soBeginning);
    if (LoadTIFFPreview(stream, params)) {
      // DpiOf truncates, so 72.9 gives 72, while 0.5 gives 0 and is skipped like an invalid value.
      // Each axis is judged separately.
      const int x = DpiOf(params.ExifXResolution());
      const int y = DpiOf(params.ExifYResolution());
      if (x > 0) params.SetDpiX(x);
      if (y > 0) params.SetDpiY(y);
    }
  }

  // 4. The context.
  CameraRawContext c;
  RawAttach(c, stream);
  c.gamma = float(params.RawGamma);
  c.brightness = float(params.RawBrightness);
  c.redScale = float(params.RawRedScale);
  c.blueScale = float(params.RawBlueScale);
  c.fourColorRGB = params.RawFourColorRGB;
  c.quickInterpolate = params.RawQuickInterpolate;
  c.autoWhiteBalance = params.RawAutoWhiteBalance;
  c.cameraWhiteBalance = params.RawCameraWhiteBalance;
  c.documentMode = 0;
  c.useSecondary = 0;
  // Must follow step 3, which loads the preview that the colours are matched to. When matching is
  // on, a fixed 0.5 replaces the caller's brightness and MatchHistogram adjusts the finished
  // picture at the end.
  const bool adjust = params.RawAutoAdjustColors && HasPreview(params);
  if (adjust) c.brightness = 0.5f;
  if (progress.Callback && !paramsOnly) c.progress = [&progress](int p) { progress.Percent(p); };

  // 5. Identification.
  if (IdentifyCamera(c) != 0) {
    // The bitmap is still untouched here, and a preview loaded in step 3 stays in params, which
    // lets the thumbnail branch succeed for an unknown camera.
    progress.SetAborting();
    return;
  }

  // 7. What the parameters tell about the camera.
  params.RawCamera = std::string(c.make) + " " + c.model + " " + c.model2;
  params.SetDpiX(DefaultDpiX);
  params.SetDpiY(DefaultDpiY);
  params.FreePalette();
  params.Width = c.width - 2;
  params.Height = c.height - 2;
  if (!paramsOnly && bitmap) {
    // 7a. The data against the picture. Decoders stop where the data ends,
    // but developing a whole claimed sensor from a few bytes takes seconds
    // and shows nothing: a file that cannot hold half of its picture's data
    // is refused before any work on it. A shorter loss is developed with
    // its missing part black, and said.
    const TRawDataNeed need = RawLeastData(c);
    // Clamped at 0 for a file that ends before its data would start: size 800 with start 1000
    // holds 0 bytes, not -200.
    const int64_t held = std::max<int64_t>(0, c.size - need.start);
    if (held < need.bytes) {
      // The subtraction rounds the half up: for 1001 needed bytes the limit is 1001 - 500 = 501,
      // so 500 held bytes are refused and 501 are developed with a message.
      if (held < need.bytes - need.bytes / 2) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the file is too short for its picture: a %d x %d sensor needs at least %lld bytes of data, the "
                      "file holds %lld",
                      c.width, c.height, static_cast<long long>(need.bytes), static_cast<long long>(held));
        params.ReadMessage = text;
        progress.SetAborting();
        return;
      }
      params.ReadMessage = "the data ends early: the picture is incomplete, its missing part is black";
    }
    const bool bits48 = params.NativePixelFormat;
    // 8. The working image.
    c.shrink = (params.RawHalfSize && (c.filters & 0xFF)) ? 1 : 0;
    RawAllocImage(c);
    // 9. Decoding.
    RawSeek(c, c.dataOffset);
    // The decoder is a function pointer chosen during identification and expects the stream at
    // dataOffset. It runs with the sensor's size; iheight and iwidth take over only afterwards,
    // for the steps that follow.
    c.loadRaw(c);
    c.height = c.iheight;
    c.width = c.iwidth;
    // 10. Balance or Foveon interpolation.
    c.quickInterpolate = 1;
    if (c.isFoveon)
      FoveonInterpolate(c);
    else
      ScaleRawColors(c);
    progress.Percent(70);
    // 11. Demosaicing.
    if (c.shrink) c.filters = 0;
    // Trim becomes 1 only when demosaicing runs. A shrunk image has just had its filters cleared,
    // so it skips that step and keeps trim 0.
    c.trim = 0;
    if (c.filters && !c.documentMode) {
      c.trim = 1;
      RawDemosaic(c);
    }
    // 12. RGB and the histogram.
    std::vector<uint32_t> histogram;
    // Fills the histogram that WriteRawOutput takes next, so the conversion has to come first.
    ConvertRawToRgb(c, histogram);
    progress.Percent(85);
    // 13. Output.
    WriteRawOutput(c, histogram, *bitmap, bits48);
    params.BitsPerSample = bits48 ? 16 : 8;
    params.SamplesPerPixel = 3;
    // Swapping with an empty temporary releases the sample memory at once, where clear() would
    // keep the capacity. The remaining steps need only the bitmap.
    std::vector<std::array<uint16_t, 4>>().swap(c.image);
    progress.Percent(90);
    // 14. The 45-degree layout.
    if (c.fujiRotate) FujiRotate(*bitmap);
    // 15. Colours matched to the preview.
    if (adjust) MatchHistogram(params.ExifThumbnail(), bitmap);
  } else {
    // Reports the same depth and sample count that a full load would set, without decoding.
    params.BitsPerSample = params.NativePixelFormat ? 16 : 8;
    params.SamplesPerPixel = 3;
  }
  progress.Percent(100);
}

// Runs the identification only. An exception counts as "no", and the caller gets its stream
// position back either way, so other formats can be tried next.
bool IsCameraRaw(TStream& stream) {
  const int64_t pos = stream.Position();
  bool ok = false;
  try {
    CameraRawContext c;
    RawAttach(c, stream);
    ok = IdentifyCamera(c) == 0;
  } catch (...) {
    ok = false;
  }
  stream.Seek(pos, soBeginning);
  return ok;
}

void ReadCameraRawFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly,
                       TPxProgressRec& progress) {
  LoadCameraRaw(stream, bitmap, params, paramsOnly, progress);
}

namespace {

// Finds the name by comparing function pointers. A decoder without a row in the table is reported
// as "?", so a new one needs an entry here.
const char* LoaderName(TRawLoader f) {
  static const struct {
    TRawLoader fn;
    const char* name;
  } names[] = {{CanonCompressedLoadRaw, "CanonCompressed"},
               {LjpegLoadRaw, "LosslessJpeg"},
               {NikonCompressedLoadRaw, "NikonCompressed"},
               {NikonPackedLoadRaw, "NikonPacked"},
               {Powershot600LoadRaw, "Powershot600"},
               {PowershotA5LoadRaw, "PowershotA5"},
               {Coolpix2100LoadRaw, "Coolpix2100"},
               {Coolpix950LoadRaw, "Coolpix950"},
               {Packed12LoadRaw, "Packed12"},
               {UnpackedBe16LoadRaw, "UnpackedBe16"},
               {UnpackedBeShr2LoadRaw, "UnpackedBeShr2"},
               {UnpackedBeShl2LoadRaw, "UnpackedBeShl2"},
               {UnpackedBeShl4LoadRaw, "UnpackedBeShl4"},
               {UnpackedLeShr2LoadRaw, "UnpackedLeShr2"},
               {OlympusInterlacedLoadRaw, "OlympusInterlaced"},
               {EightBitLoadRaw, "EightBit"},
               {Casio5700LoadRaw, "Casio5700"},
               {NucoreLoadRaw, "Nucore"},
               {ImaconIxpressLoadRaw, "ImaconIxpress"},
               {FinepixS5000LoadRaw, "FinepixS5000"},
               {FinepixS7000LoadRaw, "FinepixS7000"},
               {FinepixF700LoadRaw, "FinepixF700"},
               {FinepixS2proLoadRaw, "FinepixS2pro"},
               {PhaseoneLoadRaw, "Phaseone"},
               {RolleiD530LoadRaw, "RolleiD530"},
               {KodakEasyLoadRaw, "KodakEasy"},
               {KodakDc120UncompressedLoadRaw, "KodakDc120Uncompressed"},
               {KodakDc120JpegLoadRaw, "KodakDc120Jpeg"},
               {KodakDcrLoadRaw, "KodakDcr"},
               {KodakYccLoadRaw, "KodakYcc"},
               {KodakDc4050LoadRaw, "KodakDc4050"},
               {SonyF828LoadRaw, "SonyF828"},
               {FoveonTreeLoadRaw, "FoveonTree"}};
  for (const auto& n : names)
    if (n.fn == f) return n.name;
  return "?";
}

}  // namespace

// Gives one line about the identified camera and its decoder, or an empty string when
// identification fails or throws. Longer text is cut to fit the 512-byte buffer.
std::string CameraRawSummary(TStream& stream) {
  const int64_t pos = stream.Position();
  std::string text;
  try {
    CameraRawContext c;
    RawAttach(c, stream);
    if (IdentifyCamera(c) == 0) {
      char line[512];
      std::snprintf(line, sizeof line, "camera \"%s %s %s\" raw %dx%d used %dx%d pattern 0x%08X colors %d decoder %s",
                    c.make, c.model, c.model2, c.rawWidth, c.rawHeight, c.width, c.height, c.filters, c.colors,
                    LoaderName(c.loadRaw));
      text = line;
    }
  } catch (...) {
    text.clear();
  }
  stream.Seek(pos, soBeginning);
  return text;
}

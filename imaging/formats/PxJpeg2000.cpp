/*
 * Decodes JPEG 2000 data into a bitmap and encodes bitmaps back, driving OpenJPEG over a TStream.
 * Reading checks the signature and the raw size fields first, lets the codec parse the header,
 * caps the sample memory, fills the parameters, and then decodes and maps the samples to pixels
 * row by row. Writing scales the pixels into the codec's component planes and then runs the
 * encoder. The stream callbacks share one TStreamBinding, which must stay alive and in place while
 * the codec runs. A codec failure sets the progress record's aborting flag.
 */
#include "imaging/formats/PxJpeg2000.h"

#include <openjpeg.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/formats/PxFormatIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxHelpers.h"
#include "imaging/model/PxWorkers.h"

namespace {

// The codec's streams read and write our TStream directly: positions count
// from where the stream stood when the codec was handed it.
struct TStreamBinding {
  TStream* Stream;
  int64_t Start;
  // Passed by reference to each checked write. SaveJpeg2000 looks at it again after encoding, so a
  // failed write aborts even if the codec reports success.
  bool WriteFailed = false;
};

// OpenJPEG takes -1 cast to OPJ_SIZE_T as the end of the data, so a read of 0 bytes has to be
// turned into it. Exceptions are caught here because they must not unwind through the codec's C
// frames.
OPJ_SIZE_T ReadProc(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* b = static_cast<TStreamBinding*>(user);
  try {
    const int64_t r = b->Stream->Read(buffer, static_cast<int64_t>(n));
    return r > 0 ? static_cast<OPJ_SIZE_T>(r) : static_cast<OPJ_SIZE_T>(-1);
  } catch (...) {
    return static_cast<OPJ_SIZE_T>(-1);
  }
}

OPJ_SIZE_T WriteProc(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* b = static_cast<TStreamBinding*>(user);
  StreamWriteChecked(*b->Stream, b->WriteFailed, buffer, static_cast<int64_t>(n));
  return b->WriteFailed ? static_cast<OPJ_SIZE_T>(-1) : n;
}

// Moves relative to the current position and returns the distance really moved. A backward skip
// stops at Start: with Start 100, position 120 and n = -50 the target becomes 100 and the result
// is -20.
OPJ_OFF_T SkipProc(OPJ_OFF_T n, void* user) {
  auto* b = static_cast<TStreamBinding*>(user);
  try {
    const int64_t pos = b->Stream->Position();
    int64_t target = pos + n;
    if (target < b->Start) target = b->Start;
    b->Stream->Seek(target, soBeginning);
    return static_cast<OPJ_OFF_T>(target - pos);
  } catch (...) {
    return -1;
  }
}

// The codec counts from 0 at Start, so with Start 100 its position 12 is stream position 112.
OPJ_BOOL SeekProc(OPJ_OFF_T pos, void* user) {
  auto* b = static_cast<TStreamBinding*>(user);
  try {
    b->Stream->Seek(b->Start + pos, soBeginning);
    return OPJ_TRUE;
  } catch (...) {
    return OPJ_FALSE;
  }
}

void Quiet(const char*, void*) {}

// The caller owns the returned codec stream. The binding is passed without a free function, so
// destroying the codec stream leaves it alone.
opj_stream_t* MakeStream(TStreamBinding& binding, bool input) {
  opj_stream_t* s = opj_stream_create(64 * 1024, input ? OPJ_TRUE : OPJ_FALSE);
  if (!s) return nullptr;
  opj_stream_set_user_data(s, &binding, nullptr);
  if (input) {
    opj_stream_set_read_function(s, ReadProc);
    // The length must count from Start, so the stream has to stand there still when this runs.
    // OpenJPEG checks box and tile lengths against the bytes left.
    opj_stream_set_user_data_length(s, static_cast<OPJ_UINT64>(pxfmt::Remaining(*binding.Stream)));
  } else {
    opj_stream_set_write_function(s, WriteProc);
  }
  opj_stream_set_skip_function(s, SkipProc);
  opj_stream_set_seek_function(s, SeekProc);
  return s;
}

// Messages are dropped, so the return values of the codec calls are the one sign of failure the
// callers have.
void SilenceCodec(opj_codec_t* codec) {
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_error_handler(codec, Quiet, nullptr);
}

// Owns what one decode or encode creates.
struct TCodecGuard {
  opj_codec_t* Codec = nullptr;
  opj_stream_t* Stream = nullptr;
  opj_image_t* Image = nullptr;
  // Each handle stays null until it is created, so an early return at any step frees exactly what
  // exists by then.
  ~TCodecGuard() {
    if (Image) opj_image_destroy(Image);
    if (Stream) opj_stream_destroy(Stream);
    if (Codec) opj_destroy_codec(Codec);
  }
};

// YCbCr to RGB tables of the usual 0.299 / 0.587 / 0.114 weights.
struct TYccTables {
  int CrR[256], CbB[256], CrG[256], CbG[256];
  TYccTables() {
    const float kr = 0.299f, kb = 0.114f, kg = 0.587f;
    // The factors come to 1.402 for Cr in red and 1.772 for Cb in blue, and below to about 0.714
    // and 0.344 for Cr and Cb in green.
    const float fCrR = 2.0f - 2.0f * kr, fCbB = 2.0f - 2.0f * kb;
    const float fCrG = kr * fCrR / kg, fCbG = kb * fCbB / kg;
    for (int c = 0; c < 256; ++c) {
      // The index is the raw chroma byte, with 128 as neutral. For c = 255, d is 127 and the
      // entries are CrR 178, CbB 225, CrG -91 and CbG -44; the green ones are stored negated so
      // that the caller just adds.
      const int d = c - 128;
      CrR[c] = static_cast<int>(std::nearbyint(fCrR * d));
      CbB[c] = static_cast<int>(std::nearbyint(fCbB * d));
      CrG[c] = -static_cast<int>(std::nearbyint(fCrG * d));
      CbG[c] = -static_cast<int>(std::nearbyint(fCbG * d));
    }
  }
};
const TYccTables& Ycc() {
  static const TYccTables t;
  return t;
}

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The top 8 bits of a sample of precision p.
inline uint8_t Top8(int32_t s, int p) {
  // The left shift discards bits above the precision before the top byte is taken: 12-bit 0xABC
  // gives 0xAB, and a 1-bit 1 gives 0x80. p must be at least 1, since a shift by 32 is undefined;
  // LoadJpeg2000 admits 1 to 31.
  const uint32_t u = static_cast<uint32_t>(s);
  if (p >= 32) return static_cast<uint8_t>(u >> 24);
  return static_cast<uint8_t>(static_cast<uint32_t>(u << (32 - p)) >> 24);
}

// Reads the image and tile sizes of the code stream's SIZ marker before the
// codec sees the data: the codec builds its tile records while reading the
// header, so a damaged header naming huge sizes or many thousands of tiles
// would cost long before any of our checks could run. The stream position
// is restored.
// A JP2 header's palette box makes the codec expand the one decoded
// component into as many full-size components as the palette has columns:
// their number is returned in paletteChannels (0 without a palette).
bool CodestreamSizesSane(TStream& stream, bool jp2, int& paletteChannels) {
  paletteChannels = 0;
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  bool ok = false;
  try {
    int64_t cs = start;
    if (jp2) {
      // Walk the top-level boxes to the contiguous code stream box.
      int64_t pos = start;
      cs = -1;
      // The walk needs 8 readable bytes for a box header and stops after 256 boxes. If no code
      // stream box turns up, cs stays -1 and the file is refused.
      for (int i = 0; i < 256 && pos + 8 <= size; ++i) {
        uint8_t b[16];
        stream.Seek(pos, soBeginning);
        stream.ReadBuffer(b, 8);
        uint64_t len = pxfmt::GetBe32(b);
        int64_t header = 8;
        // A length field of 1 means that the real length follows as 64 bits, which makes the
        // header 16 bytes long.
        if (len == 1) {
          stream.ReadBuffer(b + 8, 8);
          len = uint64_t(pxfmt::GetBe32(b + 8)) << 32 | pxfmt::GetBe32(b + 12);
          header = 16;
        }
        // This test must come before the length check: the code stream box may have length 0,
        // meaning it runs to the end of the file, and the check below would stop on that.
        if (std::memcmp(b + 4, "jp2c", 4) == 0) {
          cs = pos + header;
          break;
        }
        if (len == 0 || len < uint64_t(header) || int64_t(len) > size - pos) break;
        if (std::memcmp(b + 4, "jp2h", 4) == 0) {
          const int64_t end = pos + int64_t(len);
          // Eleven bytes cover a sub-box header of 8, the palette's 2-byte entry count and its
          // 1-byte column count, which is h[10].
          for (int64_t sub = pos + header; sub + 11 <= end;) {
            uint8_t h[11];
            stream.Seek(sub, soBeginning);
            stream.ReadBuffer(h, 11);
            const int64_t subLen = pxfmt::GetBe32(h);
            if (subLen < 8 || subLen > end - sub) break;
            if (std::memcmp(h + 4, "pclr", 4) == 0) paletteChannels = h[10];
            sub += subLen;
          }
        }
        pos += static_cast<int64_t>(len);
      }
    }
    // The 42 bytes run from the start-of-codestream marker through the component count of the SIZ
    // segment, which must follow that marker directly.
    if (cs >= 0 && cs + 42 <= size) {
      uint8_t m[42];
      stream.Seek(cs, soBeginning);
      stream.ReadBuffer(m, 42);
      if (pxfmt::GetBe16(m) == 0xFF4F && pxfmt::GetBe16(m + 2) == 0xFF51) {
        // The sizes are far edges on the reference grid, so the picture's width is xs - xo. The
        // 32-bit fields are widened to 64 bits so that these differences cannot wrap.
        const int64_t xs = pxfmt::GetBe32(m + 8), ys = pxfmt::GetBe32(m + 12);
        const int64_t xo = pxfmt::GetBe32(m + 16), yo = pxfmt::GetBe32(m + 20);
        const int64_t tw = pxfmt::GetBe32(m + 24), th = pxfmt::GetBe32(m + 28);
        const int64_t txo = pxfmt::GetBe32(m + 32), tyo = pxfmt::GetBe32(m + 36);
        const int comps = pxfmt::GetBe16(m + 40);
        if (xs > xo && ys > yo && tw > 0 && th > 0 && txo <= xo && tyo <= yo && comps >= 1 && comps <= 64 &&
            xs - xo <= pxfmt::kMaxSide && ys - yo <= pxfmt::kMaxSide) {
          // Rounding up counts partly covered tiles: a width of 1000 with 256-wide tiles from 0
          // gives (1000 + 255) / 256 = 4.
          const int64_t tilesX = (xs - txo + tw - 1) / tw, tilesY = (ys - tyo + th - 1) / th;
          ok = tilesX * tilesY <= 4096;
        }
      }
    }
  } catch (const std::exception&) {
    ok = false;
  }
  // This also runs after a caught exception. LoadJpeg2000 takes the binding's Start from the
  // position restored here.
  stream.Seek(start, soBeginning);
  return ok;
}

}  // namespace

// At four bytes a sample this admits 268,435,456 samples, about 89 million pixels with three
// full-size components. It is not const, so the limit can be changed at run time and applies from
// the next load.
int64_t PxJpeg2000MaxSampleBytes = int64_t(1) << 30;

void LoadJpeg2000(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress,
                  bool paramsOnly) {
  const bool jp2 = PxIsJp2Signature(stream);
  const bool j2k = !jp2 && PxIsJ2kCodestream(stream);
  int paletteChannels = 0;
  if ((!jp2 && !j2k) || !CodestreamSizesSane(stream, jp2, paletteChannels)) {
    progress.SetAborting();
    return;
  }
  // Declared before the guard, so it is destroyed after the codec stream that points to it.
  TStreamBinding binding{&stream, stream.Position()};
  TCodecGuard g;
  g.Codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  g.Stream = MakeStream(binding, true);
  if (!g.Codec || !g.Stream) {
    progress.SetAborting();
    return;
  }
  SilenceCodec(g.Codec);
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  if (!opj_setup_decoder(g.Codec, &dp)) {
    progress.SetAborting();
    return;
  }
  // The codec decodes code blocks on threads of its own; the code stream's
  // size stands for the work (a code stream expands about tenfold).
  opj_codec_set_threads(g.Codec, PxThreadsFor((stream.Size() - binding.Start) * 16));
  if (!opj_read_header(g.Stream, g.Codec, &g.Image) || !g.Image || g.Image->numcomps < 1) {
    progress.SetAborting();
    return;
  }
  opj_image_t* im = g.Image;
  const int64_t width = int64_t(im->x1) - im->x0, height = int64_t(im->y1) - im->y0;
  // The codec holds every component as 32-bit samples, and a few bytes of
  // code stream can stand for a large blank page: the samples are capped
  // before the codec allocates them.
  if (im->x1 <= im->x0 || im->y1 <= im->y0 || width > pxfmt::kMaxSide || height > pxfmt::kMaxSide ||
      im->numcomps > 64) {
    progress.SetAborting();
    return;
  }
  int64_t sampleBytes = 0;
  for (OPJ_UINT32 i = 0; i < im->numcomps; ++i) {
    const opj_image_comp_t& c = im->comps[i];
    // A zero dx or dy would divide by zero in the column and row maps, and a precision of at most
    // 31 keeps the sign offset's shift within an int.
    if (c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31) {
      progress.SetAborting();
      return;
    }
    // Components count at their own, possibly subsampled size: 1000 by 1000 with two chroma
    // components halved both ways needs 4,000,000 + 2 * 1,000,000 bytes.
    sampleBytes += int64_t(c.w) * c.h * 4;
  }
  sampleBytes += int64_t(im->comps[0].w) * im->comps[0].h * 4 * paletteChannels;
  // The second test bounds the 24-bit bitmap itself, which can need more memory than strongly
  // subsampled components do.
  if (sampleBytes > PxJpeg2000MaxSampleBytes || int64_t(width) * height * 3 > PxJpeg2000MaxSampleBytes) {
    progress.SetAborting();
    return;
  }
  // Colour model; an unknown one follows the number of components.
  enum { kGray, kRgb, kYcc } model;
  switch (im->color_space) {
    case OPJ_CLRSPC_GRAY: model = kGray; break;
    case OPJ_CLRSPC_SRGB: model = kRgb; break;
    case OPJ_CLRSPC_SYCC: model = kYcc; break;
    case OPJ_CLRSPC_UNKNOWN:
    case OPJ_CLRSPC_UNSPECIFIED: model = im->numcomps >= 3 ? kRgb : kGray; break;
    default:
      progress.SetAborting();
      return;
  }
  // A file that names a colour space but has fewer than three components is read as gray, so the
  // indexes chosen below stay within its components.
  if (model != kGray && im->numcomps < 3) model = kGray;
  // The alpha component: one the file marks as such, else the one after
  // the colours (a fourth of RGB, a second of gray).
  int alphaComp = -1;
  const OPJ_UINT32 colours = model == kGray ? 1 : 3;
  for (OPJ_UINT32 i = 0; i < im->numcomps; ++i)
    if (im->comps[i].alpha && i >= colours) {
      alphaComp = static_cast<int>(i);
      break;
    }
  // An unmarked component counts as alpha only when it is the single extra one: four components in
  // RGB give index 3, while five give no alpha.
  if (alphaComp < 0 && im->numcomps == colours + 1) alphaComp = static_cast<int>(colours);
  // The slots are red, gray or Y; green or Cb; blue or Cr; and alpha. Unused slots point to
  // component 0 so that the map loop has a valid component for each.
  const int comps[4] = {0, model == kGray ? 0 : 1, model == kGray ? 0 : 2, alphaComp < 0 ? 0 : alphaComp};
  params.BitsPerSample = static_cast<int>(im->comps[0].prec);
  params.SamplesPerPixel = model == kGray ? 1 : 3;
  params.SetDpiX(DefaultDpiX);
  params.SetDpiY(DefaultDpiY);
  params.FreePalette();
  params.Width = static_cast<int>(width);
  params.Height = static_cast<int>(height);
  if (paramsOnly || !bitmap) return;

  // The bitmap is allocated only after the whole decode has succeeded, so a failure here leaves it
  // as it was, though the parameters already describe the new picture.
  if (!opj_decode(g.Codec, g.Stream, im) || !opj_end_decompress(g.Codec, g.Stream)) {
    progress.SetAborting();
    return;
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const bool mono = params.BitsPerSample == 1 && params.SamplesPerPixel == 1;
  bitmap->Allocate(w, h, mono ? px1g : px24RGB);
  const bool withAlpha = alphaComp >= 0 && !mono;
  TPxBitmap* alpha = withAlpha ? bitmap->GetAlphaChannel() : nullptr;
  // Column and row maps of each used component.
  std::vector<int> colMap[4], rowMap[4];
  for (int k = 0; k < 4; ++k) {
    const opj_image_comp_t& c = im->comps[comps[k]];
    if (!c.data) {
      progress.SetAborting();
      return;
    }
    colMap[k].resize(static_cast<size_t>(w));
    rowMap[k].resize(static_cast<size_t>(h));
    for (int x = 0; x < w; ++x) {
      // Grid position divided by the subsampling step, less the component's origin: with dx = 2
      // and both origins 0, columns 0 and 1 share sample 0. Positions outside the component become
      // -1 and read as 0.
      const int64_t cx = (int64_t(im->x0) + x) / c.dx - c.x0;
      colMap[k][x] = cx >= 0 && cx < c.w ? static_cast<int>(cx) : -1;
    }
    for (int y = 0; y < h; ++y) {
      const int64_t cy = (int64_t(im->y0) + y) / c.dy - c.y0;
      rowMap[k][y] = cy >= 0 && cy < c.h ? static_cast<int>(cy) : -1;
    }
  }
  auto sample = [&](int k, int x, int y) -> uint8_t {
    const opj_image_comp_t& c = im->comps[comps[k]];
    const int cx = colMap[k][x], cy = rowMap[k][y];
    if (cx < 0 || cy < 0) return 0;
    int32_t s = c.data[static_cast<size_t>(cy) * c.w + cx];
    // Signed samples are moved to start at 0, so 8-bit -128 becomes 0 and 127 becomes 255. Signed
    // chroma thus centres on 128, as the YCbCr tables expect.
    if (c.sgnd) s += 1 << (c.prec - 1);
    return Top8(s, static_cast<int>(c.prec));
  };
  const TYccTables& t = Ycc();
  progress.Count = 0;
  progress.SetUnits(h);
  for (int y = 0; y < h && !progress.Aborted(); ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    if (mono) {
      // Only set bits are written, so this relies on the rows being zero after Allocate.
      for (int x = 0; x < w; ++x)
        if (sample(0, x, y)) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else {
      auto* px = reinterpret_cast<TRGBColor*>(row);
      for (int x = 0; x < w; ++x) {
        if (model == kGray) {
          const uint8_t v = sample(0, x, y);
          px[x] = TRGBColor{v, v, v};
        } else if (model == kRgb) {
          // TRGBColor is filled in the order blue, green, red, hence the reversed slots.
          px[x] = TRGBColor{sample(2, x, y), sample(1, x, y), sample(0, x, y)};
        } else {
          const int yy = sample(0, x, y), cb = sample(1, x, y), cr = sample(2, x, y);
          // The sums can leave the byte range, such as 200 + 178 = 378 for red, so each is
          // clamped.
          px[x] = TRGBColor{Clamp255(yy + t.CbB[cb]), Clamp255(yy + t.CbG[cb] + t.CrG[cr]), Clamp255(yy + t.CrR[cr])};
        }
      }
      if (alpha) {
        uint8_t* a = alpha->ScanLine(y);
        for (int x = 0; x < w; ++x) a[x] = sample(3, x, y);
      }
    }
    progress.Step();
  }
  if (alpha) {
    // An alpha component that hides nothing is dropped.
    alpha->SyncFullAlpha();
    if (alpha->Full()) bitmap->FreeAlphaChannel();
  }
}

// Progressions other than 0 and 1 are left out of the text; SaveJpeg2000 encodes them as LRCP.
std::string Jpeg2000Options(const TPxIOParams& params) {
  std::string s = "rate=" + FloatToTextDot(params.J2kRate);
  if (params.J2kProgression == 0) s += " prg=lrcp";
  if (params.J2kProgression == 1) s += " prg=rlcp";
  return s;
}

// May change BitsPerSample, SamplesPerPixel and J2kColorSpace in params to suit what is written,
// so a caller that reuses params sees the new values.
void SaveJpeg2000(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress, int format) {
  const TPxBitmapPixelFormat f = bitmap.PixelFormat();
  const int w = bitmap.Width(), h = bitmap.Height();
  if ((f != px1g && f != px24RGB) || w < 1 || h < 1) {
    progress.SetAborting();
    return;
  }
  if (f == px1g) {
    params.BitsPerSample = 1;
    params.J2kColorSpace = 0;
  }
  if (params.J2kColorSpace > 2) {
    progress.SetAborting();
    return;
  }
  const bool gray = params.J2kColorSpace == 0;
  int prec = params.BitsPerSample;
  // Bits of one sample of a palette or gray picture say how many colours it
  // has, not how fine each colour is: colours are written with 8-bit
  // components.
  if (!gray && f == px24RGB && params.SamplesPerPixel == 1 && prec < 8) {
    // A 16-colour palette picture with 4 bits and one sample per pixel thus goes out as three
    // components of 8 bits.
    prec = 8;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
  }
  if (prec < 1) prec = 1;
  if (prec > 16) prec = 16;
  const uint32_t maxval = (1u << prec) - 1;
  // Transparency is kept as an alpha component after the colours (named as
  // such by the JP2 file's channel definition).
  TPxBitmap* alpha = f == px24RGB && PxHasTransparency(bitmap) ? bitmap.GetAlphaChannel() : nullptr;
  if (f == px1g && PxHasTransparency(bitmap))
    AddWriteNote(params, NoteTransparencyDropped("a black-and-white JPEG 2000 picture"));
  const int colourComps = gray ? 1 : 3;
  const int numComps = colourComps + (alpha ? 1 : 0);
  opj_image_cmptparm_t cp[4];
  std::memset(cp, 0, sizeof cp);
  for (int k = 0; k < numComps; ++k) {
    cp[k].dx = cp[k].dy = 1;
    cp[k].w = static_cast<OPJ_UINT32>(w);
    cp[k].h = static_cast<OPJ_UINT32>(h);
    cp[k].prec = static_cast<OPJ_UINT32>(prec);
    cp[k].sgnd = 0;
  }
  TCodecGuard g;
  g.Image = opj_image_create(static_cast<OPJ_UINT32>(numComps), cp, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!g.Image) {
    progress.SetAborting();
    return;
  }
  g.Image->x0 = g.Image->y0 = 0;
  g.Image->x1 = static_cast<OPJ_UINT32>(w);
  g.Image->y1 = static_cast<OPJ_UINT32>(h);
  // The JP2 writer turns this mark into a channel definition. A bare code stream has no place for
  // one, so there LoadJpeg2000 finds the alpha by its position after the colours.
  if (alpha) g.Image->comps[colourComps].alpha = 1;
  // Stretches 0..255 to 0..maxval, rounding down: at 12 bits 128 becomes 2055 and 255 becomes
  // 4095; at 1 bit only 255 gives 1. With 16 bits the product still fits in 32 bits.
  auto scale = [&](int b) { return static_cast<OPJ_INT32>(static_cast<uint32_t>(b) * maxval / 255); };
  progress.Count = 0;
  progress.SetUnits(h);
  for (int y = 0; y < h && !progress.Aborted(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    const size_t base = static_cast<size_t>(y) * w;
    if (f == px1g) {
      // Pixels are packed with the leftmost in the highest bit. The precision is 1 here, so the
      // bit is stored without scaling.
      for (int x = 0; x < w; ++x) g.Image->comps[0].data[base + x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    } else {
      const auto* px = reinterpret_cast<const TRGBColor*>(row);
      for (int x = 0; x < w; ++x) {
        if (gray) {
          g.Image->comps[0].data[base + x] = scale(GrayLevel(px[x]));
        } else {
          g.Image->comps[0].data[base + x] = scale(px[x].r);
          g.Image->comps[1].data[base + x] = scale(px[x].g);
          g.Image->comps[2].data[base + x] = scale(px[x].b);
        }
      }
      if (alpha) {
        const uint8_t* a = alpha->ScanLine(y);
        for (int x = 0; x < w; ++x) g.Image->comps[colourComps].data[base + x] = scale(a[x]);
      }
    }
    progress.Step();
  }
  // Nothing has been written yet at this point, so a cancelled save leaves the stream untouched.
  if (progress.Aborted()) return;
  opj_cparameters_t ep;
  opj_set_default_encoder_parameters(&ep);
  ep.tcp_numlayers = 1;
  ep.cp_disto_alloc = 1;
  // A rate is the share of the uncompressed size to keep; 1 or more, or 0
  // and less, keep everything.
  const double rate = params.J2kRate;
  // The codec wants a compression ratio, not a share: a rate of 0.25 becomes 4. A ratio of 0 asks
  // for no loss.
  ep.tcp_rates[0] = (rate > 0 && rate < 1) ? static_cast<float>(1.0 / rate) : 0.0f;
  ep.prog_order = params.J2kProgression == 1 ? OPJ_RLCP : OPJ_LRCP;
  // The codec's colour transform works on the first three components, so it is off for gray and
  // leaves alpha alone.
  ep.tcp_mct = gray ? 0 : 1;
  // Small images need fewer wavelet levels than the codec's default.
  int levels = 6;
  while (levels > 1 && ((w >> (levels - 1)) < 1 || (h >> (levels - 1)) < 1)) --levels;
  // This counts resolutions, one more than the wavelet splits. For 10 by 100 the loop goes from 6
  // to 4, the first value where 10 >> 3 still leaves 1.
  ep.numresolution = levels;
  g.Codec = opj_create_compress(format == 0 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  TStreamBinding binding{&stream, stream.Position()};
  g.Stream = MakeStream(binding, false);
  if (!g.Codec || !g.Stream) {
    progress.SetAborting();
    return;
  }
  SilenceCodec(g.Codec);
  // The calls depend on this order, and the first failure stops the chain. Finishing a JP2 file
  // seeks back to fill in the code stream box's length, so the stream must be seekable.
  const bool ok = opj_setup_encoder(g.Codec, &ep, g.Image) && opj_start_compress(g.Codec, g.Image, g.Stream) &&
                  opj_encode(g.Codec, g.Stream) && opj_end_compress(g.Codec, g.Stream);
  if (!ok || binding.WriteFailed) progress.SetAborting();
}

void ReadJpeg2000File(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly,
                      TPxProgressRec& progress) {
  LoadJpeg2000(stream, bitmap, params, progress, paramsOnly);
}

void WriteJp2File(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  SaveJpeg2000(stream, bitmap, params, progress, 0);
}

void WriteJ2kFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  SaveJpeg2000(stream, bitmap, params, progress, 1);
}

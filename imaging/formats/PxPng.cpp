#include "imaging/formats/PxPng.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "imaging/formats/quantize/PxQuantizer.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxColorReduce.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"

namespace {

// ---------------------------------------------------------------------------
// Library callbacks. They never let a C++ exception into a library frame: a
// stream exception is kept in the context and the library is stopped with
// png_error, which jumps back to the wrapper that made the call.

struct TPngContext {
  TStream* Stream = nullptr;
  TPxProgressRec* Progress = nullptr;
  std::exception_ptr Error;  // a stream exception to raise once out of the library
  // The largest block the library may allocate: a damaged chunk length must
  // not make it reserve (and clear) hundreds of megabytes.
  size_t AllocLimit = size_t(64) << 20;
  // Text chunks the library could not read (damaged or too large).
  int TextsLost = 0;
};

png_voidp PngAlloc(png_structp png, png_alloc_size_t size) {
  auto* ctx = static_cast<TPngContext*>(png_get_mem_ptr(png));
  if (ctx && size > ctx->AllocLimit) return nullptr;
  return std::malloc(size);
}

void PngFree(png_structp, png_voidp p) { std::free(p); }

void PngError(png_structp png, png_const_charp) {
  auto* ctx = static_cast<TPngContext*>(png_get_error_ptr(png));
  if (ctx && ctx->Progress) ctx->Progress->SetAborting();
  png_longjmp(png, 1);
}

// Warnings name the chunk they are about: a text chunk that the library
// skips is counted, so the reader can say it.
void PngWarning(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<TPngContext*>(png_get_error_ptr(png));
  if (!ctx || !message) return;
  const std::string m(message);
  if (m.rfind("tEXt", 0) == 0 || m.rfind("zTXt", 0) == 0 || m.rfind("iTXt", 0) == 0) ++ctx->TextsLost;
}

// Appends the texts the library holds past the first `from` to the
// parameters, with their forms.
void CollectPngTexts(png_structp png, png_infop info, TPxIOParams& params, int from, bool afterImage) {
  png_textp texts = nullptr;
  int count = 0;
  if (png_get_text(png, info, &texts, &count) <= 0 || !texts) return;
  for (int i = from; i < count; ++i) {
    const png_text& t = texts[i];
    const bool international = t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
    const size_t length = international ? t.itxt_length : t.text_length;
    params.PngTextKeys.emplace_back(t.key ? t.key : "");
    params.PngTextValues.emplace_back(t.text ? std::string(t.text, length) : "");
    TPxIOParams::TPngTextForm form;
    form.International = international;
    form.Compressed = t.compression == PNG_TEXT_COMPRESSION_zTXt || t.compression == PNG_ITXT_COMPRESSION_zTXt;
    form.AfterImage = afterImage;
    if (international) {
      form.Language = t.lang ? t.lang : "";
      form.TranslatedKey = t.lang_key ? t.lang_key : "";
    }
    params.PngTextForms.push_back(std::move(form));
  }
}

void PngReadData(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<TPngContext*>(png_get_io_ptr(png));
  size_t got = 0;
  try {
    while (got < length) {
      const int64_t n = ctx->Stream->Read(data + got, static_cast<int64_t>(length - got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  } catch (...) {
    ctx->Error = std::current_exception();
  }
  // A file that ends early is damaged: the image is incomplete.
  if (got < length) png_error(png, "unexpected end of PNG data");
}

void PngWriteData(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<TPngContext*>(png_get_io_ptr(png));
  int64_t n = -1;
  try {
    n = ctx->Stream->Write(data, static_cast<int64_t>(length));
  } catch (...) {
    n = -1;
  }
  if (n != static_cast<int64_t>(length)) ctx->Progress->SetAborting();
}

void PngFlush(png_structp) {}

void PngWriteError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// ---------------------------------------------------------------------------
// Wrappers: each holds the jump target for one library call and keeps only
// plain values in its frame.

struct TPngHeader {
  png_uint_32 Width = 0, Height = 0;
  int Depth = 0, ColorType = 0, Interlace = 0;
};

bool PngReadInfo(png_structp png, png_infop info, TPngHeader* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_get_IHDR(png, info, &h->Width, &h->Height, &h->Depth, &h->ColorType, &h->Interlace, nullptr, nullptr);
  return true;
}

enum : unsigned {
  tfExpand = 1,
  tfStrip16 = 2,
  tfPacking = 4,
  tfGrayToRgb = 8,
  tfBgr = 16,
  tfSwap = 32,
};

// Installs the transformations, updates the info; returns the passes (0 on
// a library error).
int PngSetup(png_structp png, png_infop info, unsigned flags) {
  if (setjmp(png_jmpbuf(png))) return 0;
  if (flags & tfExpand) png_set_expand(png);
  if (flags & tfStrip16) png_set_strip_16(png);
  if (flags & tfPacking) png_set_packing(png);
  if (flags & tfGrayToRgb) png_set_gray_to_rgb(png);
  if (flags & tfBgr) png_set_bgr(png);
  if (flags & tfSwap) png_set_swap(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return passes;
}

bool PngReadRow(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

bool PngReadEnd(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, info);
  return true;
}

struct TPngWriteSetup {
  png_uint_32 Width = 0, Height = 0;
  int Depth = 8, ColorType = 0;
  bool Interlaced = false;
  png_uint_32 PpmX = 0, PpmY = 0;
  int Filter = -1;  // -1: the library's default
  png_color_16 Background{};
  bool HasBackground = false;
  const png_color* Plte = nullptr;
  int PlteCount = 0;
  bool TransparentEntry0 = false;
  // Alpha of the first TrnsCount palette entries (a tRNS chunk), when set.
  const png_byte* Trns = nullptr;
  int TrnsCount = 0;
  double Gamma = 0;  // a gAMA chunk when above 0
  int Level = 6;
  bool Bgr = false;
  const png_text* Texts = nullptr;
  int TextCount = 0;
  // Texts written after the image data.
  const png_text* LateTexts = nullptr;
  int LateTextCount = 0;
};

// Header chunks up to png_write_info; returns the passes (0 on an error).
int PngWriteHead(png_structp png, png_infop info, const TPngWriteSetup* s) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_set_IHDR(png, info, s->Width, s->Height, s->Depth, s->ColorType,
               s->Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, s->PpmX, s->PpmY, PNG_RESOLUTION_METER);
  if (s->Filter >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, s->Filter);
  if (s->Plte) png_set_PLTE(png, info, s->Plte, s->PlteCount);
  if (s->TransparentEntry0) {
    png_byte alpha0 = 0;
    png_set_tRNS(png, info, &alpha0, 1, nullptr);
  } else if (s->Trns && s->TrnsCount > 0) {
    png_set_tRNS(png, info, s->Trns, s->TrnsCount, nullptr);
  }
  if (s->Gamma > 0) png_set_gAMA(png, info, s->Gamma);
  if (s->HasBackground) png_set_bKGD(png, info, &s->Background);
  png_set_compression_level(png, s->Level);
  if (s->Bgr) png_set_bgr(png);
  if (s->TextCount > 0) png_set_text(png, info, s->Texts, s->TextCount);
  png_write_info(png, info);
  return png_set_interlace_handling(png);
}

bool PngWriteRow(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, row);
  return true;
}

bool PngWriteEnd(png_structp png, png_infop info, const TPngWriteSetup* s) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (s->LateTextCount > 0) png_set_text(png, info, s->LateTexts, s->LateTextCount);
  png_write_end(png, info);
  return true;
}

// Frees the read structures on every way out of LoadPng.
struct TPngReadGuard {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~TPngReadGuard() {
    if (Png) png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr);
  }
};

struct TPngWriteGuard {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~TPngWriteGuard() {
    if (Png) png_destroy_write_struct(&Png, Info ? &Info : nullptr);
  }
};

// Largest ancillary chunk held in memory (texts, profiles).
constexpr png_alloc_size_t kMaxPngChunk = 16 * 1024 * 1024;
// Deflate packs at most 1032 bytes into one: larger promises are damage.
constexpr int64_t kMaxInflateRatio = 1032;

// A text's keyword as PNG allows it: 1 to 79 Latin-1 characters, printable
// ones only (others become spaces), no space at either end or two in a row.
// Empty when nothing is left.
std::string PngKeyword(const std::string& key) {
  std::string out;
  for (char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    const bool printable = (c >= 32 && c <= 126) || c >= 161;
    if (printable && c != ' ') {
      out += ch;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  if (out.size() > 79) out.resize(79);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Pixels per metre to dots per inch, ties to even; 0 stays 0.
int PpmToDpi(png_uint_32 ppm) { return static_cast<int>(std::nearbyint(ppm / 100.0 * 2.54)); }
png_uint_32 DpiToPpm(int dpi) {
  const double v = std::nearbyint(dpi * 100.0 / 2.54);
  return v <= 0 ? 0 : static_cast<png_uint_32>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading

void LoadPng(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly) {
  TPngContext ctx;
  ctx.Stream = &stream;
  ctx.Progress = &progress;
  TPngReadGuard g;
  g.Png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &ctx, PngError, PngWarning, &ctx, PngAlloc, PngFree);
  if (g.Png) g.Info = png_create_info_struct(g.Png);
  if (!g.Png || !g.Info) {
    progress.SetAborting();
    return;
  }
  png_set_read_fn(g.Png, &ctx, PngReadData);
  png_set_chunk_malloc_max(g.Png, kMaxPngChunk);

  auto fail = [&]() {
    if (ctx.Error) std::rethrow_exception(ctx.Error);
    progress.SetAborting();
  };

  TPngHeader h;
  if (!PngReadInfo(g.Png, g.Info, &h)) return fail();

  params.PngTextKeys.clear();
  params.PngTextValues.clear();
  params.PngTextForms.clear();
  CollectPngTexts(g.Png, g.Info, params, 0, false);
  const int textsBefore = static_cast<int>(params.PngTextKeys.size());

  const bool palette = h.ColorType == PNG_COLOR_TYPE_PALETTE;
  const bool gray = h.ColorType == PNG_COLOR_TYPE_GRAY;
  const bool native = params.NativePixelFormat && (h.Depth == 8 || h.Depth == 16) && (palette || gray);
  // A transparency chunk (alpha of palette entries, or the one gray or RGB
  // value that is transparent) turns into a real alpha channel; native
  // pixels stay as stored.
  const bool keyed = !native && png_get_valid(g.Png, g.Info, PNG_INFO_tRNS) != 0 &&
                     h.ColorType != PNG_COLOR_TYPE_GRAY_ALPHA && h.ColorType != PNG_COLOR_TYPE_RGB_ALPHA;
  unsigned flags = 0;
  if (!native) {
    if ((palette && h.Depth >= 2) || (gray && h.Depth >= 2 && h.Depth <= 7) || keyed) flags |= tfExpand;
    if (h.Depth == 16) flags |= tfStrip16;
    if (h.Depth >= 2 && h.Depth <= 7) flags |= tfPacking;
    if ((gray || h.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA) && (h.Depth > 1 || keyed)) flags |= tfGrayToRgb;
    if (h.Depth > 1 || keyed) flags |= tfBgr;
  } else if (h.Depth == 16) {
    flags |= tfSwap;
  }
  // Row buffers grow with the width; nothing else needs more than the limit.
  ctx.AllocLimit += static_cast<size_t>(h.Width) * 8 * 4;
  const int passes = PngSetup(g.Png, g.Info, flags);
  if (passes <= 0) return fail();

  const int width = static_cast<int>(h.Width), height = static_cast<int>(h.Height);
  params.Width = width;
  params.Height = height;
  params.BitsPerSample = h.Depth;
  switch (h.ColorType) {
    case PNG_COLOR_TYPE_RGB: params.SamplesPerPixel = 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: params.SamplesPerPixel = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: params.SamplesPerPixel = 4; break;
    default: params.SamplesPerPixel = 1; break;
  }
  const int dpiX = PpmToDpi(png_get_x_pixels_per_meter(g.Png, g.Info));
  const int dpiY = PpmToDpi(png_get_y_pixels_per_meter(g.Png, g.Info));
  params.SetDpiX(dpiX != 0 ? dpiX : DefaultDpiX);
  params.SetDpiY(dpiY != 0 ? dpiY : DefaultDpiY);

  params.FreePalette();
  // The palette the pixels index: zero-padded to 256 entries, so that an
  // index the file's palette does not hold reads black.
  TRGBColor lookup[256] = {};
  if (palette) {
    png_colorp plte = nullptr;
    int count = 0;
    if (png_get_PLTE(g.Png, g.Info, &plte, &count) && plte && count > 0) {
      if (count > 256) count = 256;
      std::vector<TRGBColor> bgr(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) {
        bgr[static_cast<size_t>(i)] = TRGBColor{plte[i].blue, plte[i].green, plte[i].red};
        lookup[i] = bgr[static_cast<size_t>(i)];
      }
      params.SetPalette(bgr.data(), count);
    }
  }
  params.PngInterlaced = h.Interlace != PNG_INTERLACE_NONE;
  {
    double gamma = 0;
    params.PngGamma = png_get_gAMA(g.Png, g.Info, &gamma) && std::isfinite(gamma) && gamma > 0 && gamma < 100 ? gamma : 0;
  }
  if (paramsOnly || !bitmap) return;

  // An image its data cannot hold is refused before anything is allocated.
  const int64_t remaining = stream.Size() - stream.Position();
  const int64_t imageBytes = static_cast<int64_t>(png_get_rowbytes(g.Png, g.Info) + 1) * height;
  if (imageBytes > (remaining + 1) * kMaxInflateRatio + (int64_t(1) << 20)) return fail();

  TPxBitmapPixelFormat format = px24RGB;
  if (h.Depth == 1 && !palette && !keyed)
    format = px1g;
  else if (native)
    format = palette ? px8p : h.Depth == 8 ? px8g : px16g;
  bitmap->Allocate(width, height, format);
  if (format == px8p) {
    for (int i = 0; i < 256; ++i) bitmap->SetPaletteColor(i, PackRGBColor(lookup[i]));
    bitmap->SetPaletteColorCount(1 << h.Depth);
  }

  const int channels = png_get_channels(g.Png, g.Info);
  const size_t rowBytes = png_get_rowbytes(g.Png, g.Info);
  const bool withAlpha = channels == 4;
  const bool onePalette = palette && h.Depth == 1 && !keyed;
  const bool interlaced = passes > 1;
  // The rows the library delivers must fit where they go.
  size_t expected = 0;
  if (withAlpha)
    expected = 4 * static_cast<size_t>(width);
  else if (onePalette || format == px1g)
    expected = (static_cast<size_t>(width) + 7) / 8;
  else
    expected = static_cast<size_t>(width) * (format == px24RGB ? 3 : format == px16g ? 2 : 1);
  if (rowBytes != expected) return fail();

  TPxBitmap* alpha = nullptr;
  std::vector<uint8_t> work;
  if (withAlpha || onePalette) {
    alpha = withAlpha ? bitmap->GetAlphaChannel() : nullptr;
    if (alpha) alpha->SetFull(false);
    // Later passes of an interlaced image add to the earlier passes' pixels,
    // so the whole image is kept; sizes are computed in 64 bits.
    const uint64_t rows = interlaced ? static_cast<uint64_t>(height) : 1;
    work.assign(static_cast<size_t>(rows * rowBytes), 0);
  }

  progress.SetUnits(height * passes);
  progress.Count = 0;
  for (int pass = 0; pass < passes && !progress.Aborted(); ++pass) {
    for (int r = 0; r < height; ++r) {
      if (withAlpha || onePalette) {
        uint8_t* src = work.data() + (interlaced ? static_cast<size_t>(r) * rowBytes : 0);
        if (!PngReadRow(g.Png, src)) return fail();
        uint8_t* dst = bitmap->ScanLine(r);
        if (withAlpha) {
          uint8_t* a = alpha->ScanLine(r);
          for (int x = 0; x < width; ++x) {
            dst[3 * x] = src[4 * x];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x + 2];
            a[x] = src[4 * x + 3];
          }
        } else {
          for (int x = 0; x < width; ++x) {
            const TRGBColor& c = lookup[(src[x >> 3] >> (7 - (x & 7))) & 1];
            dst[3 * x] = c.b;
            dst[3 * x + 1] = c.g;
            dst[3 * x + 2] = c.r;
          }
        }
      } else if (!PngReadRow(g.Png, bitmap->ScanLine(r))) {
        return fail();
      }
      progress.Step();
      if (progress.Aborted()) break;
    }
  }
  if (!progress.Aborted() && !PngReadEnd(g.Png, g.Info)) return fail();
  // Texts after the image data come with the end.
  CollectPngTexts(g.Png, g.Info, params, textsBefore, true);
  if (ctx.TextsLost > 0) {
    const std::string note = std::to_string(ctx.TextsLost) +
                             (ctx.TextsLost == 1 ? " text of the file could not be read and was" : " texts of the file could not be read and were") +
                             " left out";
    params.ReadMessage = params.ReadMessage.empty() ? note : params.ReadMessage + "; " + note;
  }
}

bool IsPngSignature(TStream& stream) { return PxIsPngSignature(stream); }

// ---------------------------------------------------------------------------
// Writing

void SavePng(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress, TPxMask* mask) {
  TPngContext ctx;
  ctx.Stream = &stream;
  ctx.Progress = &progress;
  TPngWriteGuard g;
  g.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, PngWriteError, PngWarning);
  if (!g.Png) throw EInvalidGraphic("Error on creating PNG");
  g.Info = png_create_info_struct(g.Png);
  if (!g.Info) throw EInvalidGraphic("Error on creating PNG");
  png_set_write_fn(g.Png, &ctx, PngWriteData, PngFlush);

  if (params.SamplesPerPixel == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 &&
      params.BitsPerSample != 16)
    params.BitsPerSample = 8;

  // The working image.
  std::unique_ptr<TPxBitmap> own;
  TPxBitmap* work = &bitmap;
  auto copyAs = [&](TPxBitmapPixelFormat f) {
    auto c = std::make_unique<TPxBitmap>();
    c->Assign(static_cast<TPxBaseBitmap*>(work));
    c->SetPixelFormat(f);
    own = std::move(c);
    work = own.get();
  };
  // Two colours other than black and white: a 1-bit palette of those two
  // (the darker is index 0, as in the 1-bit image).
  // (A page with transparency takes the palette road with its alpha below.)
  bool twoColors = false;
  png_color twoPlte[2] = {};
  const bool withMask = mask && !mask->Full() && mask->Width() == bitmap.Width() &&
                        mask->Height() == bitmap.Height() && mask->BitsPerPixel() == 8;
  if (params.BitsPerSample == 1 && withMask) {
    // One bit holds no transparency: the picture takes the palette road
    // with its alpha (a 1-bit palette picture with tRNS, an icon's mask).
    if (work->PixelFormat() == px1g) copyAs(px24RGB);
  } else if (params.BitsPerSample == 1) {
    if (work->PixelFormat() != px1g) {
      TRGBColor first{}, second{};
      auto two = ConvertFewColorBitmap(work, first, second);
      if (two) {
        own = std::move(two), work = own.get();
        if (!(first == TRGBColor{0, 0, 0} && second == TRGBColor{255, 255, 255})) {
          twoColors = true;
          twoPlte[0] = png_color{first.r, first.g, first.b};
          twoPlte[1] = png_color{second.r, second.g, second.b};
        }
      } else {
        copyAs(px1g);
      }
    }
  } else if (work->PixelFormat() == px1g) {
    copyAs(px24RGB);
  }

  const int width = work->Width(), height = work->Height();
  const bool alpha = mask && !mask->Full() && mask->Width() == width && mask->Height() == height &&
                     mask->BitsPerPixel() == 8;
  TPngWriteSetup s;
  s.Width = static_cast<png_uint_32>(width);
  s.Height = static_cast<png_uint_32>(height);
  if (twoColors) {
    s.ColorType = PNG_COLOR_TYPE_PALETTE;
    s.Depth = 1;
    s.Plte = twoPlte;
    s.PlteCount = 2;
  } else if (params.SamplesPerPixel == 1) {
    if (work->PixelFormat() == px1g) {
      s.ColorType = PNG_COLOR_TYPE_GRAY;
      s.Depth = 1;
    } else {
      s.ColorType = PNG_COLOR_TYPE_PALETTE;
      s.Depth = params.BitsPerSample;
    }
  } else {
    s.ColorType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    s.Depth = 8;
  }
  // A picture of at most 256 colour-and-alpha pairs (a palette image with
  // transparent entries, as read) is written with exactly those entries, the
  // transparent ones first and their alpha in a tRNS chunk: nothing is
  // quantized away.
  png_color ownPlte[256] = {};
  png_byte ownTrns[256];
  bool keepPalette = false;
  bool paletteAlpha = false;
  std::unordered_map<uint32_t, int> exact;
  const auto pairAt = [&](const uint8_t* src, const uint8_t* m, int x) {
    TRGBColor c;
    if (work->PixelFormat() == px8p)
      c = work->Palette()[src[x]];
    else
      c = reinterpret_cast<const TRGBColor*>(src)[x];
    return uint32_t(c.r) << 24 | uint32_t(c.g) << 16 | uint32_t(c.b) << 8 | m[x];
  };
  if (alpha && s.ColorType == PNG_COLOR_TYPE_PALETTE &&
      ((work->PixelFormat() == px8p && work->Palette()) || work->PixelFormat() == px24RGB)) {
    std::vector<uint32_t> order;
    keepPalette = true;
    // Runs of one pair (most of a picture) pass without a look-up.
    uint32_t last = 0;
    bool haveLast = false;
    for (int y = 0; y < height && keepPalette; ++y) {
      const uint8_t* src = work->ScanLine(y);
      const uint8_t* m = mask->ScanLine(y);
      for (int x = 0; x < width; ++x) {
        const uint32_t k = pairAt(src, m, x);
        if (haveLast && k == last) continue;
        last = k;
        haveLast = true;
        if (exact.emplace(k, 0).second) {
          order.push_back(k);
          if (order.size() > 256) {
            keepPalette = false;
            break;
          }
        }
      }
    }
    // Only clear and opaque pixels, at most 255 opaque colours: entry 0 is
    // the background, transparent, for every clear pixel, and the opaque
    // colours follow as they are (the palette padded to its usual size).
    int opaque = 0;
    bool clearOrOpaque = keepPalette;
    for (uint32_t k : order) {
      if ((k & 0xFF) == 255) ++opaque;
      else if ((k & 0xFF) != 0) clearOrOpaque = false;
    }
    if (clearOrOpaque && opaque <= 255) {
      const TRGBColor bg = params.PngBackground;
      ownPlte[0] = png_color{bg.r, bg.g, bg.b};
      int n = 1;
      for (uint32_t k : order) {
        if ((k & 0xFF) != 255) {
          exact[k] = 0;
          continue;
        }
        exact[k] = n;
        ownPlte[n++] = png_color{uint8_t(k >> 24), uint8_t(k >> 16), uint8_t(k >> 8)};
      }
      s.Depth = 8;
      s.Plte = ownPlte;
      s.PlteCount = std::max(n, std::min((1 << std::min(params.BitsPerSample, 8)) + 1, 256));
      s.TransparentEntry0 = true;
      paletteAlpha = true;
    } else if (keepPalette) {
      std::stable_sort(order.begin(), order.end(), [](uint32_t l, uint32_t r) {
        return ((l & 0xFF) == 255) < ((r & 0xFF) == 255);
      });
      int transparent = 0;
      for (size_t i = 0; i < order.size(); ++i) {
        const uint32_t k = order[i];
        exact[k] = int(i);
        ownPlte[i] = png_color{uint8_t(k >> 24), uint8_t(k >> 16), uint8_t(k >> 8)};
        ownTrns[i] = uint8_t(k);
        if ((k & 0xFF) != 255) transparent = int(i) + 1;
      }
      s.Depth = 8;
      s.Plte = ownPlte;
      s.PlteCount = int(order.size());
      s.Trns = ownTrns;
      s.TrnsCount = transparent;
    } else {
      exact.clear();
    }
  }
  // Rows are built from px24RGB for colour output and for a palette with
  // transparency; palette and gray output also take px8p, px8g and px16g.
  if (!twoColors && !keepPalette) {
    const TPxBitmapPixelFormat f = work->PixelFormat();
    if (s.ColorType == PNG_COLOR_TYPE_RGB || s.ColorType == PNG_COLOR_TYPE_RGB_ALPHA ||
        (s.ColorType == PNG_COLOR_TYPE_PALETTE && alpha)) {
      if (f != px24RGB) copyAs(px24RGB);
    } else if (s.ColorType == PNG_COLOR_TYPE_PALETTE && f != px8p && f != px8g && f != px16g && f != px24RGB) {
      copyAs(px24RGB);
    }
  }

  std::unique_ptr<TPxQuantizer> quantizer;
  TRGBColor qpal[256] = {};
  png_color plte[256] = {};
  if (s.ColorType == PNG_COLOR_TYPE_PALETTE && !twoColors && !keepPalette) {
    if (alpha) {
      s.Depth = 8;
      const int colors = std::min(1 << std::min(params.BitsPerSample, 8), 255);
      quantizer = std::make_unique<TPxQuantizer>(work, qpal, colors);
      plte[0] = png_color{params.PngBackground.r, params.PngBackground.g, params.PngBackground.b};
      for (int i = 1; i < 256; ++i) plte[i] = png_color{qpal[i - 1].r, qpal[i - 1].g, qpal[i - 1].b};
      s.Plte = plte;
      s.PlteCount = std::min((1 << std::min(params.BitsPerSample, 8)) + 1, 256);
      s.TransparentEntry0 = true;
      paletteAlpha = true;
    } else {
      quantizer = std::make_unique<TPxQuantizer>(work, qpal, 256);
      if (quantizer->IsGray()) {
        s.ColorType = PNG_COLOR_TYPE_GRAY;
        const TPxBitmapPixelFormat f = work->PixelFormat();
        s.Depth = params.BitsPerSample == 16 && f != px8g && f != px8p ? 16 : 8;
      } else {
        // A palette holds at most 256 entries: 8 bits per index.
        s.Depth = 8;
        for (int i = 0; i < 256; ++i) plte[i] = png_color{qpal[i].r, qpal[i].g, qpal[i].b};
        s.Plte = plte;
        s.PlteCount = 256;
      }
    }
  }
  const TPxBitmapPixelFormat wf = work->PixelFormat();
  auto colorIndex = [&](const TRGBColor& c) {
    const int i = quantizer ? quantizer->ColorIndex(c) : 0;
    return static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
  };

  s.Interlaced = params.PngInterlaced;
  s.Gamma = params.PngGamma;
  s.PpmX = DpiToPpm(params.DpiX());
  s.PpmY = DpiToPpm(params.DpiY());
  switch (params.PngFilter) {
    case 0: s.Filter = PNG_FILTER_NONE; break;
    case 1: s.Filter = PNG_FILTER_SUB; break;
    case 2: s.Filter = PNG_FILTER_PAETH; break;
    default: s.Filter = -1; break;
  }
  // The background in the image's own terms and sample depth.
  const TRGBColor bg = params.PngBackground;
  s.HasBackground = true;
  if (s.ColorType == PNG_COLOR_TYPE_PALETTE) {
    s.Background.index = paletteAlpha ? 0 : colorIndex(bg);
  } else if (s.ColorType == PNG_COLOR_TYPE_GRAY) {
    const int level = (bg.r * GrayWeightRed + bg.g * GrayWeightGreen + bg.b * GrayWeightBlue) / 100;
    s.Background.gray = static_cast<png_uint_16>(s.Depth == 1 ? (level >= 128 ? 1 : 0)
                                                 : s.Depth == 16 ? level * 257 : level);
  } else {
    s.Background.red = bg.r;
    s.Background.green = bg.g;
    s.Background.blue = bg.b;
  }
  s.Level = std::clamp(params.PngCompressionLevel, 0, 9);
  s.Bgr = s.ColorType == PNG_COLOR_TYPE_RGB || s.ColorType == PNG_COLOR_TYPE_RGB_ALPHA;
  // Texts as PNG takes them (texts read from damaged files may not be):
  // keywords repaired, texts without a keyword left out, and both said.
  const size_t textCount = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
  std::vector<std::string> keys, values;
  std::vector<TPxIOParams::TPngTextForm> forms;
  int repaired = 0, droppedTexts = 0;
  for (size_t i = 0; i < textCount; ++i) {
    std::string key = PngKeyword(params.PngTextKeys[i]);
    std::string value = params.PngTextValues[i].substr(0, params.PngTextValues[i].find('\0'));
    if (key.empty()) {
      ++droppedTexts;
      continue;
    }
    if (key != params.PngTextKeys[i] || value.size() != params.PngTextValues[i].size()) ++repaired;
    keys.push_back(std::move(key));
    values.push_back(std::move(value));
    forms.push_back(i < params.PngTextForms.size() ? params.PngTextForms[i] : TPxIOParams::TPngTextForm());
  }
  // Each text in the form the file held it: tEXt, zTXt or iTXt, before or
  // after the image data.
  std::vector<png_text> texts, lateTexts;
  for (size_t i = 0; i < keys.size(); ++i) {
    png_text t{};
    const TPxIOParams::TPngTextForm& f = forms[i];
    t.key = const_cast<png_charp>(keys[i].c_str());
    t.text = const_cast<png_charp>(values[i].c_str());
    if (f.International) {
      t.compression = f.Compressed ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
      t.itxt_length = values[i].size();
      t.lang = const_cast<png_charp>(f.Language.c_str());
      t.lang_key = const_cast<png_charp>(f.TranslatedKey.c_str());
    } else {
      t.compression = f.Compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
      t.text_length = values[i].size();
    }
    (f.AfterImage ? lateTexts : texts).push_back(t);
  }
  s.Texts = texts.empty() ? nullptr : texts.data();
  s.TextCount = static_cast<int>(texts.size());
  s.LateTexts = lateTexts.empty() ? nullptr : lateTexts.data();
  s.LateTextCount = static_cast<int>(lateTexts.size());
  if (repaired > 0 || droppedTexts > 0) {
    std::string note;
    if (repaired > 0) note = std::to_string(repaired) + (repaired == 1 ? " text was" : " texts were") +
                             " repaired to what PNG allows";
    if (droppedTexts > 0)
      note += (note.empty() ? "" : "; ") + std::to_string(droppedTexts) +
              (droppedTexts == 1 ? " text without a keyword was" : " texts without a keyword were") + " left out";
    params.WriteMessage = params.WriteMessage.empty() ? note : params.WriteMessage + "; " + note;
  }

  const int passes = PngWriteHead(g.Png, g.Info, &s);
  if (passes <= 0) throw EInvalidGraphic("Error on creating PNG");

  const size_t bytesPerPixel = s.ColorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : s.ColorType == PNG_COLOR_TYPE_RGB ? 3
                               : s.Depth == 16                           ? 2
                                                                         : 1;
  std::vector<uint8_t> row(static_cast<size_t>(width) * bytesPerPixel + 8, 0);
  progress.SetUnits(height * passes);
  progress.Count = 0;
  for (int pass = 0; pass < passes && !progress.Aborted(); ++pass) {
    for (int r = 0; r < height; ++r) {
      const uint8_t* src = work->ScanLine(r);
      uint8_t* out = row.data();
      const uint8_t* m = alpha ? mask->ScanLine(r) : nullptr;
      if (s.ColorType == PNG_COLOR_TYPE_RGB || (s.ColorType == PNG_COLOR_TYPE_GRAY && s.Depth == 1) || twoColors) {
        out = const_cast<uint8_t*>(src);
      } else if (s.ColorType == PNG_COLOR_TYPE_RGB_ALPHA) {
        for (int x = 0; x < width; ++x) {
          out[4 * x] = src[3 * x];
          out[4 * x + 1] = src[3 * x + 1];
          out[4 * x + 2] = src[3 * x + 2];
          out[4 * x + 3] = m[x];
        }
      } else if (s.ColorType == PNG_COLOR_TYPE_PALETTE) {
        if (keepPalette) {
          uint32_t last = 0;
          uint8_t index = 0;
          for (int x = 0; x < width; ++x) {
            const uint32_t k = pairAt(src, m, x);
            if (x == 0 || k != last) {
              last = k;
              index = static_cast<uint8_t>(exact[k]);
            }
            out[x] = index;
          }
        } else if (paletteAlpha) {
          const TRGBColor* p = reinterpret_cast<const TRGBColor*>(src);
          for (int x = 0; x < width; ++x) out[x] = m[x] == 255 ? static_cast<uint8_t>(std::min(colorIndex(p[x]) + 1, 255)) : 0;
        } else if (wf == px8p) {
          std::memcpy(out, src, static_cast<size_t>(width));
        } else {
          const TRGBColor* p = reinterpret_cast<const TRGBColor*>(src);
          for (int x = 0; x < width; ++x) out[x] = colorIndex(p[x]);
        }
      } else {
        // Gray, 8 or 16 bits; 16-bit samples big-endian with all their bits.
        for (int x = 0; x < width; ++x) {
          unsigned v16 = 0;
          switch (wf) {
            case px8g: v16 = src[x] * 257u; break;
            case px16g: {
              uint16_t w;
              std::memcpy(&w, src + 2 * x, 2);
              v16 = w;
              break;
            }
            case px8p: {
              const TRGBColor c = work->GetPaletteColor(src[x]);
              v16 = c.g * 257u;
              break;
            }
            default: v16 = colorIndex(reinterpret_cast<const TRGBColor*>(src)[x]) * 257u; break;
          }
          if (s.Depth == 16) {
            out[2 * x] = static_cast<uint8_t>(v16 >> 8);
            out[2 * x + 1] = static_cast<uint8_t>(v16);
          } else {
            out[x] = static_cast<uint8_t>(v16 >> 8);
          }
        }
      }
      if (!PngWriteRow(g.Png, out)) throw EInvalidGraphic("Error on creating PNG");
      progress.Step();
      if (progress.Aborted()) break;
    }
  }
  if (!progress.Aborted() && !PngWriteEnd(g.Png, g.Info, &s)) throw EInvalidGraphic("Error on creating PNG");
}

// ---------------------------------------------------------------------------
// Fronts

void ReadPngFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  if (progress.Sender && !paramsOnly) params.PngBackground = ColorToRGBColor(progress.Sender->Background());
  LoadPng(stream, bitmap, params, progress, paramsOnly);
  // A worker never touches the view that the background would go to.
  if (progress.Sender && !paramsOnly && !progress.Sender->InWorkerThread()) {
    const TRGBColor c = params.PngBackground;
    progress.Sender->SetBackground(static_cast<TColor>(c.r | c.g << 8 | c.b << 16));
  }
}

void WritePngFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  std::unique_ptr<TPxMask> mask;
  if (bitmap.HasAlphaChannel()) {
    mask = std::make_unique<TPxMask>();
    bitmap.GetAlphaChannel()->CopyToMask(mask.get());
  }
  SavePng(stream, bitmap, params, progress, mask.get());
}

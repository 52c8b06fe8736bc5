/*
 * Reads and writes GIF streams block by block. LoadGif walks a stream once, decodes the one wanted
 * image to an index per pixel and turns the indices into bitmap rows and an alpha mask.
 * ReadGifFile calls it from the start again for each frame up to the target and merges the frames
 * on a canvas, applying a frame's disposal just before the next is drawn. SaveGif goes the other
 * way: it settles the colour table, maps pixels to indices, then emits the blocks in file order.
 * Loading and saving report failure through the progress record.
 */
#include "imaging/formats/PxGif.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "imaging/formats/PxGifCanvas.h"
#include "imaging/formats/quantize/PxQuantizer.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxStreams.h"
#include "imaging/proc/PxColorReduce.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"

namespace {

// Largest frame or canvas decoded, in pixels (8192 x 8192).
constexpr int64_t kMaxGifPixels = int64_t(1) << 26;
// No LZW code stands for more than 4096 pixels, and a code takes at least
// three bits: a frame needs at least one data byte per 4096 x 8 / 3 pixels.
constexpr int64_t kMaxPixelsPerDataByte = 4096 * 8 / 3 + 1;

// GIF stores its 16-bit numbers low byte first: the bytes 0x40 0x01 give 0x40 + 0x100 = 320.
inline int Le16(const uint8_t* p) { return p[0] | p[1] << 8; }

bool ReadByte(TStream& s, uint8_t& b) { return s.Read(&b, 1) == 1; }

// A stream may return fewer bytes than asked for, so the read repeats until n bytes are in. False
// means the end or an error came first, and buf may then be partly filled.
bool ReadExact(TStream& s, void* buf, int64_t n) {
  int64_t got = 0;
  while (got < n) {
    const int64_t r = s.Read(static_cast<uint8_t*>(buf) + got, n - got);
    if (r <= 0) return false;
    got += r;
  }
  return true;
}

// Skips data sub-blocks up to and including the empty one (or the end).
void SkipSubBlocks(TStream& s) {
  uint8_t len = 0;
  while (ReadByte(s, len) && len != 0) s.Seek(len, soCurrent);
}

// A colour table of 2^(size + 1) entries, in blue-green-red order.
bool ReadColorTable(TStream& s, int sizeBits, std::vector<TRGBColor>& table) {
  // The size field is three bits and callers mask it with 7, so n runs from 2 to 256 and the
  // 768-byte buffer holds the largest table. A field of 2 gives 8 entries, 24 bytes.
  const int n = 2 << sizeBits;
  uint8_t rgb[256 * 3];
  if (!ReadExact(s, rgb, 3 * n)) return false;
  table.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) table[static_cast<size_t>(i)] = TRGBColor{rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i]};
  return true;
}

// The colour as a TColor (red in the low byte).
uint32_t Packed(const TRGBColor& c) { return c.r | c.g << 8 | c.b << 16; }

}  // namespace

// ---------------------------------------------------------------------------
// Reading

void LoadGif(TStream& stream, TPxBitmap* bitmap, int& imageCount, TPxIOParams& params, TPxProgressRec& progress,
             bool paramsOnly, std::unique_ptr<TPxMask>& alphaMask, bool ignoreAlpha) {
  imageCount = 0;
  progress.Percent(0);
  if (progress.Aborted()) return;
  uint8_t head[13];
  // The head is the six-character signature followed by the seven-byte screen descriptor. The
  // first three letters alone are tested, so a file of any version is read.
  if (!ReadExact(stream, head, 13) || std::memcmp(head, "GIF", 3) != 0) return progress.SetAborting();
  params.GifVersion.assign(reinterpret_cast<const char*>(head), 6);
  params.GifWinWidth = Le16(head + 6);
  params.GifWinHeight = Le16(head + 8);
  params.GifRatio = head[12];
  params.SetDpiX(DefaultDpiX);
  params.SetDpiY(DefaultDpiY);
  params.SamplesPerPixel = 1;
  params.GifComments.clear();
  std::vector<TRGBColor> global;
  int globalBits = 0;
  // The high bit of the flags says that a global table follows, and the low three bits give its
  // size. A background index past the end of that table falls back to a default colour instead of
  // reading outside it.
  if (head[10] & 0x80) {
    globalBits = (head[10] & 7) + 1;
    if (!ReadColorTable(stream, head[10] & 7, global)) return progress.SetAborting();
    params.GifBackground = head[11] < global.size() ? global[head[11]] : TRGBColor{};
  }

  const int wanted = params.GifImageIndex();
  bool found = false;
  int disposal = 0, delay = 0, transIndex = 0;
  bool transparent = false;
  uint8_t b = 0;
  // The loop runs on after the wanted image is found, so that imageCount covers the whole file and
  // comments behind the image are collected too. It ends at the trailer 0x3B, at the end of the
  // data or on an abort.
  while (!progress.Aborted() && ReadByte(stream, b)) {
    if (b == 0x3B) break;
    if (b == 0x21) {
      uint8_t label = 0;
      if (!ReadByte(stream, label)) break;
      // A graphic control block stands before the image it describes. At this point imageCount is
      // the number of images already passed, so equality means that the next image is the wanted
      // one; the control blocks of other images are skipped below.
      if (label == 0xF9 && imageCount == wanted) {
        uint8_t len = 0;
        if (!ReadByte(stream, len)) break;
        // The length is a single byte, so 255 bytes hold any block. The four fields are taken when
        // at least four bytes are there; longer blocks are accepted and the surplus is ignored.
        uint8_t gce[255];
        if (!ReadExact(stream, gce, len)) break;
        if (len >= 4) {
          transparent = gce[0] & 1;
          disposal = (gce[0] >> 2) & 7;
          delay = Le16(gce + 1);
          transIndex = gce[3];
        }
        SkipSubBlocks(stream);
      } else if (label == 0xFE) {
        uint8_t len = 0;
        char text[256];
        // Each sub-block becomes a comment of its own, which matches SaveGif writing one sub-block
        // per comment.
        while (ReadByte(stream, len) && len != 0) {
          if (!ReadExact(stream, text, len)) break;
          params.GifComments.emplace_back(text, len);
        }
      } else {
        SkipSubBlocks(stream);
      }
      continue;
    }
    if (b != 0x2C) continue;  // stray bytes are passed over
    uint8_t desc[9];
    if (!ReadExact(stream, desc, 9)) break;
    std::vector<TRGBColor> local;
    int localBits = 0;
    if (desc[8] & 0x80) {
      localBits = (desc[8] & 7) + 1;
      if (!ReadColorTable(stream, desc[8] & 7, local)) break;
    }
    // The count rises before the image is examined, so images that are merely skipped are counted
    // as well. A local colour table has already been read by now, which leaves the stream at the
    // code size byte.
    const int index = imageCount++;
    if (index != wanted) {
      uint8_t codeSize = 0;
      if (ReadByte(stream, codeSize)) SkipSubBlocks(stream);
      continue;
    }
    found = true;
    progress.Percent(30);
    if (progress.Aborted()) break;
    // The frame's palette, padded to 256 entries so that no index reads past
    // it; a frame without any colour table gets a gray ramp.
    const std::vector<TRGBColor>& table = localBits ? local : global;
    int bits = localBits ? localBits : globalBits;
    TRGBColor pal[256] = {};
    if (bits == 0) {
      bits = 8;
      for (int i = 0; i < 256; ++i) pal[i] = TRGBColor{uint8_t(i), uint8_t(i), uint8_t(i)};
    } else {
      std::copy(table.begin(), table.end(), pal);
    }
    params.GifTranspColor = pal[transIndex];
    params.GifXPos = Le16(desc);
    params.GifYPos = Le16(desc + 2);
    const int width = Le16(desc + 4), height = Le16(desc + 6);
    params.Width = width;
    params.Height = height;
    params.GifDelayTime = delay;
    params.GifTransparent = transparent;
    params.GifInterlaced = (desc[8] & 0x40) != 0;
    params.GifDisposal = static_cast<uint8_t>(disposal);
    params.BitsPerSample = bits;
    params.SetPalette(pal, 1 << bits);
    // The data is stepped over rather than decoded, and the walk goes on so that the image count
    // is still complete.
    if (paramsOnly) {
      uint8_t codeSize = 0;
      if (ReadByte(stream, codeSize)) SkipSubBlocks(stream);
      continue;
    }
    const int64_t pixelCount = int64_t(width) * height;
    const int64_t remaining = stream.Size() - stream.Position();
    // Only a table of exactly black then white qualifies, because then an index is also the bit
    // value in a 1-bit row. White then black, or two other colours, takes the palette or 24-bit
    // path.
    const bool twoColor = bits == 1 && Packed(pal[0]) == 0 && Packed(pal[1]) == 0xFFFFFF;
    // The size is checked before the index buffer is allocated, so a tiny file cannot claim a huge
    // frame. With 99 bytes remaining, at most 100 x 10923 = 1092300 pixels are accepted. The
    // product is formed in 64 bits since two 16-bit sides can exceed an int.
    if (pixelCount <= 0 || pixelCount > kMaxGifPixels || pixelCount > (remaining + 1) * kMaxPixelsPerDataByte ||
        (!twoColor && (width > 65000 || height > 65000) && remaining < 2000)) {
      progress.SetAborting();
      break;
    }
    // A decoder set in the parameters takes precedence over the process-wide one. It starts at the
    // code size byte, which has not been consumed here.
    TGifLzwDecodeProc decode = params.GifLzwDecompress ? params.GifLzwDecompress : GifLzwDecodeProc;
    if (!decode || !bitmap) {
      progress.SetAborting();
      break;
    }
    // Zero filling gives pixels that the decoder never reaches, as in truncated data, the defined
    // index 0.
    std::vector<uint8_t> indices(static_cast<size_t>(pixelCount), 0);
    const int64_t before = stream.Position();
    decode(stream, height, width, params.GifInterlaced, indices.data());
    // The decoder returns no result that is looked at; a stream position that has not moved is
    // taken as the sign that it failed.
    if (stream.Position() == before) {
      progress.SetAborting();
      break;
    }
    progress.Percent(70);
    if (progress.Aborted()) break;

    const TPxBitmapPixelFormat format = twoColor ? px1g : params.NativePixelFormat ? px8p : px24RGB;
    bitmap->Allocate(width, height, format);
    if (!ignoreAlpha) {
      // The mask starts fully opaque and the row loop clears just the pixels that carry the
      // transparent index.
      if (!alphaMask) alphaMask = std::make_unique<TPxMask>();
      alphaMask->AllocateBits(width, height, 8);
      alphaMask->Fill(255);
    }
    if (format == px8p) {
      for (int i = 0; i < 256; ++i) bitmap->SetPaletteColor(i, PackRGBColor(pal[i]));
      bitmap->SetPaletteColorCount(1 << bits);
    }
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = indices.data() + int64_t(y) * width;
      uint8_t* row = bitmap->ScanLine(y);
      if (format == px8p) {
        std::memcpy(row, src, static_cast<size_t>(width));
      } else if (format == px24RGB) {
        TRGBColor* out = reinterpret_cast<TRGBColor*>(row);
        for (int x = 0; x < width; ++x) out[x] = pal[src[x]];
      } else {
        std::memset(row, 0, static_cast<size_t>((width + 7) / 8));
        // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x80 >> 2 = 0x20 in byte
        // 1. The row is zeroed first because bits are only ever set here.
        for (int x = 0; x < width; ++x)
          if (src[x] == 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
      if (transparent && !ignoreAlpha)
        for (int x = 0; x < width; ++x)
          if (src[x] == transIndex) alphaMask->SetPixel(x, y, 0);
    }
    if (!ignoreAlpha) {
      alphaMask->SyncFull();
      // A null mask tells the caller that the image is opaque, even when its control block
      // declared a transparent index that no pixel uses.
      if (alphaMask->Full()) alphaMask.reset();
    }
  }
  if (!found) progress.SetAborting();
  params.SetImageCount(imageCount);
  if (!progress.Aborted()) progress.Percent(100);
}

// ---------------------------------------------------------------------------
// Writing

void SaveGif(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  progress.Percent(0);
  if (progress.Aborted()) return;
  const int width = bitmap.Width(), height = bitmap.Height();
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return progress.SetAborting();
  // GIF tables have 2 to 256 entries, so a depth of 24 becomes 8 here.
  int bits = std::clamp(params.BitsPerSample, 1, 8);
  const bool alpha = bitmap.HasAlphaChannel();
  TPxBitmap* alphaChannel = alpha ? bitmap.GetAlphaChannel() : nullptr;
  // Pixels of alpha below half are transparent, the others opaque.
  const auto clearRow = [&](int y) -> const uint8_t* { return alphaChannel ? alphaChannel->ScanLine(y) : nullptr; };
  // One bit leaves no entry for transparency: two bits hold black, white and
  // the transparent entry.
  if (alpha && bits == 1) bits = 2;

  std::unique_ptr<TPxBitmap> own;
  TPxBitmap* work = &bitmap;
  // Conversions are made on a private copy, so the caller's picture keeps its pixel format. The
  // new copy is finished before own is replaced, because work may point to the bitmap that own
  // holds.
  auto copyAs = [&](TPxBitmapPixelFormat f) {
    auto c = std::make_unique<TPxBitmap>();
    c->Assign(static_cast<TPxBaseBitmap*>(work));
    c->SetPixelFormat(f);
    own = std::move(c);
    work = own.get();
  };
  // The two colours of a 1-bit picture (black and white unless the picture
  // has one or two colours of its own).
  TRGBColor mono[2] = {TRGBColor{0, 0, 0}, TRGBColor{255, 255, 255}};
  if (bits == 1) {
    if (work->PixelFormat() != px1g) {
      auto two = ConvertFewColorBitmap(work, mono[0], mono[1]);
      if (two) {
        own = std::move(two), work = own.get();
      } else {
        // The failed attempt was given mono to fill in, so black and white are put back before the
        // plain 1-bit conversion.
        mono[0] = TRGBColor{0, 0, 0};
        mono[1] = TRGBColor{255, 255, 255};
        copyAs(px1g);
      }
    }
  } else if (work->PixelFormat() != px8p && work->PixelFormat() != px24RGB) {
    copyAs(px24RGB);
  }
  const TPxBitmapPixelFormat wf = work->PixelFormat();
  const auto colourAt = [&](const uint8_t* row, int x) {
    return wf == px8p ? work->GetPaletteColor(row[x]) : reinterpret_cast<const TRGBColor*>(row)[x];
  };
  // The colours of the opaque pixels, when a table holds them all (a palette
  // picture, or a picture of few colours): they are written as they are,
  // nothing quantized away. A table one entry short of the transparent one
  // grows by a bit.
  std::unordered_map<uint32_t, int> exact;
  std::vector<TRGBColor> exactColours;
  if (wf != px1g) {
    const auto key = [](const TRGBColor& c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; };
    bool fits = true;
    for (int y = 0; y < height && fits; ++y) {
      const uint8_t* row = work->ScanLine(y);
      const uint8_t* a = clearRow(y);
      // A colour key has 24 bits, so this start value equals none of them and the first opaque
      // pixel is always looked up. Remembering the last key saves a map lookup along runs of one
      // colour.
      uint32_t last = 0xFFFFFFFF;
      for (int x = 0; x < width; ++x) {
        if (a && a[x] < 128) continue;
        const TRGBColor c = colourAt(row, x);
        const uint32_t k = key(c);
        if (k == last) continue;
        last = k;
        if (exact.emplace(k, int(exactColours.size())).second) {
          exactColours.push_back(c);
          // A table has at most 256 entries and transparency takes one of them, hence 255 colours
          // with alpha. The scan stops at the first colour too many.
          if (exactColours.size() > size_t(alpha ? 255 : 256)) {
            fits = false;
            break;
          }
        }
      }
    }
    const int needed = int(exactColours.size()) + (alpha ? 1 : 0);
    // Only alpha can make needed exceed the number of colours, so this applies when the colours
    // alone fill the table. Four colours plus transparency need 5 entries: bits goes from 2 to 3
    // and the table from 4 to 8. If the entries still do not fit, the exact list is dropped and
    // the quantizer takes over.
    if (fits && needed > (1 << bits) && int(exactColours.size()) <= (1 << bits) && bits < 8) ++bits;
    if (!fits || needed > (1 << bits)) {
      exact.clear();
      exactColours.clear();
    }
  }
  const int tableSize = 1 << bits;
  int n = tableSize;
  if (alpha) {
    // Colours use the entries 0 to n - 1, and index n, the last one, is kept for transparent
    // pixels. With 2 bits that is three colours and transparent index 3.
    n = tableSize - 1;
    params.GifTransparent = true;
  }

  TRGBColor pal[256] = {};
  std::unique_ptr<TPxQuantizer> quantizer;
  const bool useExact = !exactColours.empty();
  if (wf == px1g) {
    pal[0] = mono[0];
    pal[1] = mono[1];
  } else if (useExact) {
    std::copy(exactColours.begin(), exactColours.end(), pal);
  } else {
    quantizer = std::make_unique<TPxQuantizer>(work, pal, n);
  }
  const bool plainMono = mono[0] == TRGBColor{0, 0, 0} && mono[1] == TRGBColor{255, 255, 255};
  // The index of a colour among the n usable entries.
  auto indexOf = [&](const TRGBColor& c) {
    // For plain black and white any colour other than black counts as white. With two colours of
    // the picture's own, the nearer one is chosen.
    if (wf == px1g) return plainMono ? ((c.r | c.g | c.b) ? 1 : 0) : NearestPaletteIndex(pal, 2, c);
    if (useExact) {
      const auto it = exact.find(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
      // Opaque pixels are found in the map; the fallback serves colours from the parameters, such
      // as the background, which need not occur in the picture.
      return it != exact.end() ? it->second : NearestPaletteIndex(pal, int(exactColours.size()), c);
    }
    int i = quantizer->ColorIndex(c);
    // An index outside the usable entries would break the table or collide with the transparent
    // entry n, so the nearest colour replaces it.
    if (i < 0 || i >= n) i = NearestPaletteIndex(pal, n, c);
    return i;
  };

  // The area is computed in 64 bits: sides of 65535 each pass the check above, and their product
  // does not fit an int.
  std::vector<uint8_t> indices(static_cast<size_t>(int64_t(width) * height));
  for (int y = 0; y < height; ++y) {
    uint8_t* out = indices.data() + int64_t(y) * width;
    const uint8_t* row = work->ScanLine(y);
    if (wf == px1g) {
      for (int x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (wf == px8p && !useExact) {
      for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(row[x] < n ? row[x] : indexOf(work->GetPaletteColor(row[x])));
    } else {
      for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(indexOf(colourAt(row, x)));
    }
    // This comes after the colour mapping and overrides it: an alpha of 127 becomes transparent,
    // 128 stays opaque.
    if (const uint8_t* a = clearRow(y))
      for (int x = 0; x < width; ++x)
        if (a[x] < 128) out[x] = static_cast<uint8_t>(n);
  }
  progress.Percent(30);
  if (progress.Aborted()) return;

  bool failed = false;
  // The failed flag collects the outcome of all block writes, so it is tested at two points rather
  // than after each call.
  auto put = [&](const void* data, int64_t count) { StreamWriteChecked(stream, failed, data, count); };
  uint8_t head[13];
  std::string version = params.GifVersion.size() >= 6 && params.GifVersion.compare(0, 3, "GIF") == 0
                            ? params.GifVersion.substr(0, 6)
                            : std::string("GIF89a");
  std::memcpy(head, version.data(), 6);
  head[6] = uint8_t(width);
  head[7] = uint8_t(width >> 8);
  head[8] = uint8_t(height);
  head[9] = uint8_t(height >> 8);
  // The flags hold the global table bit, the colour resolution and the table size, the last two
  // both as bits - 1. Eight bits give 0x80 + 7 x 16 + 7 = 0xF7.
  head[10] = static_cast<uint8_t>(0x80 + (bits - 1) * 16 + (bits - 1));
  head[11] = static_cast<uint8_t>(indexOf(params.GifBackground));
  head[12] = 0;
  put(head, 13);
  uint8_t table[256 * 3] = {};
  for (int i = 0; i < tableSize; ++i) {
    table[3 * i] = pal[i].r;
    table[3 * i + 1] = pal[i].g;
    table[3 * i + 2] = pal[i].b;
  }
  put(table, 3 * tableSize);
  // Without alpha the parameters may still name a transparent colour; it is mapped to its nearest
  // entry and takes effect only if GifTransparent is set.
  const int transIndex = alpha ? n : indexOf(params.GifTranspColor);
  // The disposal sits above the two lowest bits and the transparency flag is bit 0: disposal 2
  // with transparency gives 2 x 4 + 1 = 9. The delay follows low byte first, and the final 0 ends
  // the block.
  const uint8_t gce[8] = {0x21, 0xF9, 4, static_cast<uint8_t>((params.GifDisposal & 7) * 4 + (params.GifTransparent ? 1 : 0)),
                          uint8_t(params.GifDelayTime), uint8_t(params.GifDelayTime >> 8), uint8_t(transIndex), 0};
  put(gce, 8);
  // The flags announce no local table, so the frame uses the global table just written.
  const uint8_t desc[10] = {0x2C, uint8_t(params.GifXPos), uint8_t(params.GifXPos >> 8), uint8_t(params.GifYPos),
                            uint8_t(params.GifYPos >> 8), uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                            uint8_t(height >> 8), static_cast<uint8_t>(params.GifInterlaced ? 0x40 : 0)};
  put(desc, 10);
  if (failed) return progress.SetAborting();
  progress.Percent(70);
  if (progress.Aborted()) return;
  TGifLzwEncodeProc encode = params.GifLzwCompress ? params.GifLzwCompress : GifLzwEncodeProc;
  if (!encode) return progress.SetAborting();
  // Nothing here writes the code size byte or the empty sub-block that ends the image data, so the
  // encoder has to produce both.
  encode(stream, height, width, params.GifInterlaced, indices.data(), bits);
  std::vector<uint8_t> comments = {0x21, 0xFE};
  for (const std::string& c : params.GifComments) {
    // An empty comment would write a zero length, which ends the extension and would turn the
    // comments after it into stray bytes. Longer comments are cut to the 255 bytes that one
    // sub-block can hold.
    if (c.empty()) continue;
    const size_t len = std::min<size_t>(c.size(), 255);
    comments.push_back(static_cast<uint8_t>(len));
    comments.insert(comments.end(), c.begin(), c.begin() + static_cast<std::ptrdiff_t>(len));
  }
  comments.push_back(0);
  put(comments.data(), static_cast<int64_t>(comments.size()));
  const uint8_t trailer = 0x3B;
  put(&trailer, 1);
  if (failed) return progress.SetAborting();
  progress.Percent(100);
}

void SaveGifFile(const std::string& fileName, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  TSafeFileStream fs(fileName);
  SaveGif(fs, bitmap, params, progress);
  // Commit is not reached after an abort, so the existing file is replaced only by a complete one.
  // A failed commit is reported as an abort too.
  if (progress.Aborted() || !fs.Commit()) {
    fs.Discard();
    progress.SetAborting();
  }
}

// ---------------------------------------------------------------------------
// Deleting and counting

int GifDeleteImage(const std::string& fileName, int imageIndex, bool write) {
  std::vector<uint8_t> copy;
  int kept = 0;
  bool complete = false;
  {
    // The inner block closes this stream before the same name is replaced below. The new contents
    // are gathered in memory, so nothing is written until the whole input has been walked.
    TFileStream in(fileName, fmOpenRead | fmShareDenyNone);
    uint8_t head[13];
    if (!ReadExact(in, head, 13) || std::memcmp(head, "GIF", 3) != 0) return 0;
    std::memcpy(head + 3, "89a", 3);
    copy.assign(head, head + 13);
    auto copyBytes = [&](int64_t n) {
      const size_t at = copy.size();
      copy.resize(at + static_cast<size_t>(n));
      const int64_t got = in.Read(copy.data() + at, n);
      copy.resize(at + static_cast<size_t>(got > 0 ? got : 0));
      return got == n;
    };
    // Copies sub-blocks through the empty one; false when the file ends first.
    auto copySubBlocks = [&]() {
      uint8_t len = 0;
      for (;;) {
        if (!ReadByte(in, len)) return false;
        copy.push_back(len);
        if (len == 0) return true;
        if (!copyBytes(len)) return false;
      }
    };
    if (head[10] & 0x80) copyBytes(3 * (2 << (head[10] & 7)));
    int i = 0;
    uint8_t b = 0;
    while (ReadByte(in, b)) {
      if (b == 0x21) {
        uint8_t label = 0;
        if (!ReadByte(in, label)) break;
        // The control block belongs to the image that follows, so it must go with it; otherwise
        // its delay and transparency would apply to the next image. Comments and other extensions
        // are kept.
        if (label == 0xF9 && i == imageIndex) {
          SkipSubBlocks(in);
          continue;
        }
        copy.push_back(b);
        copy.push_back(label);
        copySubBlocks();
      } else if (b == 0x2C) {
        uint8_t desc[9];
        // A file cut off inside an image returns the number of images copied whole so far and is
        // never rewritten.
        if (!ReadExact(in, desc, 9)) return kept;
        const int64_t table = (desc[8] & 0x80) ? 3 * (2 << (desc[8] & 7)) : 0;
        if (i == imageIndex) {
          in.Seek(table, soCurrent);
          uint8_t codeSize = 0;
          if (ReadByte(in, codeSize)) SkipSubBlocks(in);
        } else {
          copy.push_back(b);
          copy.insert(copy.end(), desc, desc + 9);
          if (!copyBytes(table)) return kept;
          uint8_t codeSize = 0;
          if (!ReadByte(in, codeSize)) return kept;
          copy.push_back(codeSize);
          if (!copySubBlocks()) return kept;
          // Images are counted only once their data is complete, while i advances for the omitted
          // one too, so imageIndex refers to positions in the original file.
          ++kept;
        }
        ++i;
      } else if (b == 0x3B) {
        copy.push_back(b);
        complete = true;
        break;
      }
    }
  }
  // Only a file read through to its trailer is replaced; one that ends early leaves complete false
  // and stays as it is.
  if (complete && write) {
    TSafeFileStream out(fileName);
    out.WriteBuffer(copy.data(), static_cast<int64_t>(copy.size()));
    if (!out.Commit()) throw EWriteError("Cannot write " + fileName);
  }
  return kept;
}

int GifFileImageCount(const std::string& fileName) {
  try {
    // No image has index -1, so this walks the file, leaves nothing out and writes nothing.
    return GifDeleteImage(fileName, -1, false);
  } catch (...) {
    return 0;
  }
}

// ---------------------------------------------------------------------------
// Fronts

void ReadGifFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  int count = 0;
  std::unique_ptr<TPxMask> mask;
  if (paramsOnly || !bitmap) {
    LoadGif(stream, nullptr, count, params, progress, true, mask, true);
    return;
  }
  const int target = params.GifImageIndex();
  const int64_t start = stream.Position();
  std::unique_ptr<TPxBitmap> canvas;
  int prevDisposal = 0, prevX = 0, prevY = 0, prevW = 0, prevH = 0;
  TPxGifUnder under;  // what a frame of disposal 3 covered
  std::unique_ptr<TPxBitmap> result;
  for (int i = 0;; ++i) {
    // Each pass parses the file from its start, because LoadGif finds an image by counting. It
    // also clears the comment list, so repeated passes do not duplicate comments.
    stream.Seek(start, soBeginning);
    params.SetImageIndex(i);
    auto frame = std::make_unique<TPxBitmap>();
    mask.reset();
    if (i == target) {
      LoadGif(stream, frame.get(), count, params, progress, false, mask, false);
    } else {
      // Earlier frames report no progress of their own.
      TPxProgressRec quiet;
      // The quiet record takes over the caller's abort state, and a failure in an earlier frame is
      // passed back below, since later frames build on it.
      quiet.Aborting = progress.Aborting;
      LoadGif(stream, frame.get(), count, params, quiet, false, mask, false);
      if (quiet.Aborted()) progress.SetAborting();
    }
    if (progress.Aborted()) break;
    if (mask) frame->GetAlphaChannel()->CopyFromMask(mask.get());
    const int screenW = std::max(params.GifWinWidth, frame->Width());
    const int screenH = std::max(params.GifWinHeight, frame->Height());
    // A file with a single image skips the canvas and keeps the frame's own size and pixel format.
    if (count > 1) {
      // The canvas only grows: its size is the largest of every frame's.
      const int canvasW = std::max(screenW, canvas ? canvas->Width() : 0);
      const int canvasH = std::max(screenH, canvas ? canvas->Height() : 0);
      if (int64_t(canvasW) * canvasH > kMaxGifPixels) {
        progress.SetAborting();
        break;
      }
      const TColor bg = static_cast<TColor>(Packed(params.GifBackground));
      // Disposal describes what happens after a frame was shown, so it is carried out here, before
      // the next one is drawn. The corners are inclusive, hence the - 1; the area becomes
      // background colour and fully transparent.
      if (canvas && prevDisposal == 2 && prevW > 0 && prevH > 0) {
        canvas->FillRect(prevX, prevY, prevX + prevW - 1, prevY + prevH - 1, bg);
        canvas->GetAlphaChannel()->FillRect(prevX, prevY, prevX + prevW - 1, prevY + prevH - 1, 0);
      }
      if (canvas && prevDisposal == 3) GifRestoreUnder(*canvas, under);
      under = TPxGifUnder{};
      if (!canvas) {
        canvas = std::make_unique<TPxBitmap>(screenW, screenH, px24RGB);
        canvas->Fill(bg);
        canvas->GetAlphaChannel()->Fill(0);
      } else if (canvas->Width() < screenW || canvas->Height() < screenH) {
        canvas->ResizeCanvas(std::max(canvas->Width(), screenW), std::max(canvas->Height(), screenH), bg, 0, 0, 0);
      }
      // Opaque frame pixels replace the canvas; transparent ones show what
      // lies below, which keeps its own opacity.
      if (frame->PixelFormat() != px24RGB) frame->SetPixelFormat(px24RGB);
      const int fx = params.GifXPos, fy = params.GifYPos;
      // The covered area has to be saved before the merge below overwrites it.
      if (params.GifDisposal == 3) GifKeepUnder(*canvas, fx, fy, frame->Width(), frame->Height(), under);
      TPxBitmap* fa = frame->HasAlphaChannel() ? frame->GetAlphaChannel() : nullptr;
      TPxBitmap* ca = canvas->GetAlphaChannel();
      for (int y = 0; y < frame->Height() && fy + y < canvas->Height(); ++y) {
        const TRGBColor* src = reinterpret_cast<const TRGBColor*>(frame->ScanLine(y));
        const uint8_t* a = fa ? fa->ScanLine(y) : nullptr;
        TRGBColor* dst = reinterpret_cast<TRGBColor*>(canvas->ScanLine(fy + y));
        uint8_t* da = ca->ScanLine(fy + y);
        for (int x = 0; x < frame->Width() && fx + x < canvas->Width(); ++x) {
          const uint8_t v = a ? a[x] : 255;
          if (v == 0) continue;
          dst[fx + x] = src[x];
          da[fx + x] = std::max(da[fx + x], v);
        }
      }
      // The frame's placement is remembered before the parameters are changed to describe the
      // composed picture, which starts at 0, 0 and covers the whole canvas.
      prevDisposal = params.GifDisposal;
      prevX = fx;
      prevY = fy;
      prevW = frame->Width();
      prevH = frame->Height();
      params.GifDisposal = 2;
      params.GifXPos = 0;
      params.GifYPos = 0;
      result.reset();
    } else {
      result = std::move(frame);
    }
    if (count > 0 && target > 0) progress.Percent(i * 100 / count);
    // A target beyond the last image ends at the last image, which is then the one returned.
    if (i >= target || i >= count - 1) break;
  }
  params.SetImageIndex(target);
  if (progress.Aborted()) return;
  TPxBitmap* done = result ? result.get() : canvas.get();
  if (!done) return progress.SetAborting();
  bitmap->FreeAlphaChannel();
  bitmap->Assign(static_cast<TPxBaseBitmap*>(done));
  if (done->HasAlphaChannel()) {
    TPxBitmap* a = done->GetAlphaChannel();
    a->SyncFullAlpha();
    // The alpha channel is handed over only when some pixel is not opaque, so an opaque picture
    // arrives without one.
    if (!a->Full()) bitmap->GetAlphaChannel()->Assign(static_cast<TPxBaseBitmap*>(a));
  }
  params.Width = bitmap->Width();
  params.Height = bitmap->Height();
  if (!result) {
    // A composed frame is a colour picture, whatever depth its own table had.
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
  }
  // A worker never touches the view that the background would go to.
  if (progress.Sender && !progress.Sender->InWorkerThread())
    progress.Sender->SetBackground(
        static_cast<TColor>(Packed(params.GifTransparent ? params.GifTranspColor : params.GifBackground)));
}

void WriteGifFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  // SaveGif keeps just two levels of alpha, so the loss is noted before the picture is written.
  if (PxHasPartialTransparency(bitmap)) AddWriteNote(params, NotePartialTransparency(SavedFileKind(params, ".gif")));
  SaveGif(stream, bitmap, params, progress);
}

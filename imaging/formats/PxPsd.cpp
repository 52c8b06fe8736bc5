/*
 * Reads and writes Photoshop documents. Loading walks the file's sections in order: header,
 * colour-mode data, resources, layers, composite; each length is checked against the stream, and a
 * failure anywhere is thrown as an exception that LoadPsd turns into the aborting flag. Channel
 * rows are unpacked one at a time and put into the bitmap in its own sample layout, and saving
 * runs the same conversions backwards. Saving builds the headers in memory, packs the layer
 * channels into buffers and patches the section lengths in before anything is written. A layer
 * list keeps a mask directly behind the layer it belongs to, and both directions depend on that.
 */
#include "imaging/formats/PxPsd.h"

#include <cstring>
#include <functional>
#include <vector>

#include "imaging/formats/PxFormatIO.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxMarkers.h"
#include "imaging/proc/PxResample.h"
#include "platform/core/Streams.h"

namespace {

enum : int { kBitmap = 0, kGray = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kDuotone = 8, kLab = 9 };

// The pixel format of a mode and depth, pxNone when there is none.
TPxBitmapPixelFormat FormatOf(int mode, int depth) {
  switch (mode) {
    case kBitmap: return depth == 1 ? px1g : pxNone;
    case kGray:
    // A duotone image is loaded as the plain gray image its channel holds.
    case kDuotone: return depth == 8 ? px8g : depth == 16 ? px16g : pxNone;
    case kIndexed: return depth == 8 ? px8p : pxNone;
    case kRgb: return depth == 8 ? px24RGB : depth == 16 ? pxRGB48 : pxNone;
    // There is no 16-bit form of CMYK or Lab in memory, so both depths map to the same format and
    // Place keeps the high byte of a 16-bit sample.
    case kCmyk: return depth == 8 || depth == 16 ? pxCMYK : pxNone;
    case kLab: return depth == 8 || depth == 16 ? pxCIELab : pxNone;
    default: return pxNone;
  }
}

// This is the least number of channels a file of the mode must have, and also the index of the
// first channel past the colours, where transparency may follow.
int ColourChannels(int mode) { return mode == kRgb || mode == kLab ? 3 : mode == kCmyk ? 4 : 1; }

struct THeader {
  int Channels = 0, Depth = 0, Mode = 0;
  // The sides are 64 bits wide so that products such as width times depth do not overflow before
  // they have been checked.
  int64_t Width = 0, Height = 0;
};

// A big-endian reader over the stream that remembers the total size, so that lengths found in the
// file can be tested before memory is allocated or data is read for them.
class TPsdIn {
public:
  explicit TPsdIn(TStream& s) : S(s), Size(s.Size()) {}
  TStream& S;
  int64_t Size;
  // Throws unless n more bytes are left. A negative n, which a bad length can produce, is refused
  // too.
  void Need(int64_t n) {
    if (n < 0 || S.Position() + n > Size) throw EReadError("PSD data ends early");
  }
  uint32_t U8() {
    uint8_t b;
    S.ReadBuffer(&b, 1);
    return b;
  }
  uint32_t U16() {
    uint8_t b[2];
    S.ReadBuffer(b, 2);
    return pxfmt::GetBe16(b);
  }
  uint32_t U32() {
    uint8_t b[4];
    S.ReadBuffer(b, 4);
    return pxfmt::GetBe32(b);
  }
  int32_t S32() { return static_cast<int32_t>(U32()); }
  // The length is checked before the vector is made, so a false length cannot cause a huge
  // allocation.
  std::vector<uint8_t> Bytes(int64_t n) {
    Need(n);
    std::vector<uint8_t> v(static_cast<size_t>(n));
    if (n > 0) S.ReadBuffer(v.data(), n);
    return v;
  }
  int64_t Pos() { return S.Position(); }
  // A target past the end is cut back to the end of the stream, so skipping over a section with a
  // wrong length does not leave the position outside the data.
  void To(int64_t p) {
    if (p > Size) p = Size;
    S.Seek(p, soBeginning);
  }
};

// PackBits into exactly n bytes (the rest zero); never reads past src.
void UnpackBits(const uint8_t* src, size_t len, uint8_t* dst, size_t n) {
  // A control byte from 0 to 127 is followed by that many plus one literal bytes; a negative one
  // repeats the next byte 1 - c times; -128 does nothing. FE AA gives AA three times, since FE is
  // -2. Both loops also test the input and the output, so a damaged row ends early.
  size_t i = 0, o = 0;
  while (i < len && o < n) {
    const int c = static_cast<int8_t>(src[i++]);
    if (c >= 0) {
      for (int k = 0; k <= c && i < len && o < n; ++k) dst[o++] = src[i++];
    } else if (c != -128) {
      if (i >= len) break;
      const uint8_t v = src[i++];
      for (int k = 0; k < 1 - c && o < n; ++k) dst[o++] = v;
    }
  }
  if (o < n) std::memset(dst + o, 0, n - o);
}

// Packs one row. The bytes 7 7 7 7 9 become FD 07 00 09: a run of four (1 - 4 = -3) and then one
// literal. A run is at most 128 long, so the control byte goes down to -127 and never becomes the
// -128 that means nothing.
void PackBits(const uint8_t* src, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && src[i + run] == src[i]) ++run;
    // Runs of two or three are left to the literals, because breaking a literal for them would
    // save nothing. At the very end of the row a short run is taken, as no literal has to be
    // restarted after it.
    if (run >= 4 || (run >= 2 && i + run == n)) {
      out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
      out.push_back(src[i]);
      i += run;
      continue;
    }
    // Literals are collected until a run of four begins or 128 are held. The first byte always
    // qualifies, because a run of four at this place was taken above, so lit is at least 1 and the
    // loop moves on.
    size_t lit = 0;
    while (i + lit < n && lit < 128) {
      size_t r = 1;
      while (i + lit + r < n && r < 4 && src[i + lit + r] == src[i + lit]) ++r;
      if (r >= 4) break;
      ++lit;
    }
    out.push_back(static_cast<uint8_t>(lit - 1));
    out.insert(out.end(), src + i, src + i + lit);
    i += lit;
  }
}

// Puts one decoded channel row into the image. role: 0.. colour channel, -1
// alpha; others are dropped by the caller.
void Place(TPxBitmap& b, int mode, int depth, int role, int y, const uint8_t* row, int transparentIndex) {
  const int w = b.Width();
  if (role < 0) {
    uint8_t* a = b.GetAlphaChannel()->ScanLine(y);
    // Alpha is 8 bits in memory: a 16-bit sample gives its first, high byte, and a one-bit
    // document counts as opaque.
    for (int x = 0; x < w; ++x) a[x] = depth == 16 ? row[x * 2] : depth == 1 ? 255 : row[x];
    return;
  }
  uint8_t* dst = b.ScanLine(y);
  switch (b.PixelFormat()) {
    case px1g:
      // A set bit is black in the file and white in memory, so every byte is inverted.
      for (int i = 0; i < (w + 7) / 8; ++i) dst[i] = static_cast<uint8_t>(~row[i]);
      break;
    case px8g:
      std::memcpy(dst, row, static_cast<size_t>(w));
      break;
    case px16g:
      for (int x = 0; x < w; ++x) {
        // The file stores the high byte first and memory the low byte first.
        dst[x * 2] = row[x * 2 + 1];
        dst[x * 2 + 1] = row[x * 2];
      }
      break;
    case px8p:
      std::memcpy(dst, row, static_cast<size_t>(w));
      if (transparentIndex >= 0) {
        uint8_t* a = b.GetAlphaChannel()->ScanLine(y);
        // The transparent palette entry becomes alpha 0 and every other entry 255. An index above
        // 255 matches no pixel.
        for (int x = 0; x < w; ++x) a[x] = row[x] == transparentIndex ? 0 : 255;
      }
      break;
    case px24RGB:
      // Pixels are stored blue, green, red, so channel 0 (red) goes to offset 2 and channel 2
      // (blue) to offset 0.
      for (int x = 0; x < w; ++x) dst[x * 3 + 2 - role] = row[x];
      break;
    case pxRGB48: {
      auto* px = reinterpret_cast<uint16_t*>(dst);
      for (int x = 0; x < w; ++x) px[x * 3 + role] = static_cast<uint16_t>(row[x * 2] << 8 | row[x * 2 + 1]);
      break;
    }
    case pxCMYK:
      // The file holds ink as 255 - amount.
      for (int x = 0; x < w; ++x) dst[x * 4 + role] = static_cast<uint8_t>(255 - (depth == 16 ? row[x * 2] : row[x]));
      break;
    case pxCIELab:
      for (int x = 0; x < w; ++x) {
        const uint8_t v = depth == 16 ? row[x * 2] : row[x];
        // Lightness is kept as it is. The other two are offset by 128 in the file and signed in
        // memory, so 128 becomes 0 and 0 becomes -128.
        dst[x * 3 + role] = role == 0 ? v : static_cast<uint8_t>(v - 128);
      }
      break;
    default:
      break;
  }
  (void)mode;
}

// Reads h rows of one channel (rowBytes each) given their byte counts.
void ReadChannelRows(TPsdIn& in, int compression, const std::vector<uint32_t>& counts, size_t firstCount, int h,
                     int64_t rowBytes, const std::function<void(int, const uint8_t*)>& put) {
  // One row buffer serves the whole channel, so put has to use or copy the row before it returns.
  // Rows nobody wants must still be read, since the next channel starts right behind them.
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int y = 0; y < h; ++y) {
    if (compression == 0) {
      in.Need(rowBytes);
      in.S.ReadBuffer(row.data(), rowBytes);
    } else {
      // firstCount selects this channel's part of the table: the composite has a single table for
      // all its channels, while a layer channel has its own and passes 0.
      const auto packed = in.Bytes(counts[firstCount + static_cast<size_t>(y)]);
      UnpackBits(packed.data(), packed.size(), row.data(), row.size());
    }
    put(y, row.data());
  }
}

// Compression word and, for PackBits, `rows` 16-bit byte counts.
int ReadCompression(TPsdIn& in, int64_t rows, std::vector<uint32_t>& counts) {
  const int compression = static_cast<int>(in.U16());
  if (compression > 1) throw EReadError("PSD compression not supported");
  counts.clear();
  if (compression == 1) {
    // The table is known to be present before the vector is sized. For the composite, rows is the
    // height times the number of channels.
    in.Need(rows * 2);
    counts.resize(static_cast<size_t>(rows));
    for (auto& c : counts) c = in.U16();
  }
  return compression;
}

void ReadResources(TPsdIn& in, int64_t end, TPxIOParams& params, int& transparentIndex, bool& thumbnailFound) {
  // Twelve bytes are the smallest block: signature 4, id 2, empty name 2, length 4.
  while (in.Pos() + 12 <= end) {
    if (in.Pos() & 1) in.To(in.Pos() + 1);
    uint8_t sig[4];
    in.S.ReadBuffer(sig, 4);
    if (std::memcmp(sig, "8BIM", 4) != 0) break;
    const uint32_t id = in.U16();
    const uint32_t nameLen = in.U8();
    // The name has a length byte in front and the two together are padded to an even size. An
    // empty name skips one pad byte; a name of five makes six bytes and skips none.
    in.To(in.Pos() + nameLen + ((nameLen + 1) & 1));
    const uint32_t size = in.U32();
    if (size == 0 || in.Pos() + size > end) break;
    const auto data = in.Bytes(size);
    if (size & 1) in.To(in.Pos() + 1);
    switch (id) {
      case 1005:
        if (size >= 16) {
          // The resolution is a 16.16 fixed-point number, and only the whole part is kept:
          // 00480000 hex gives 72. The vertical value starts at byte 8, behind the horizontal one
          // and its two unit words.
          params.SetDpiX(static_cast<int>(pxfmt::GetBe32(data.data()) >> 16));
          params.SetDpiY(static_cast<int>(pxfmt::GetBe32(data.data() + 8) >> 16));
        }
        break;
      case 1028: params.IptcInfo().LoadFromBuffer(data.data(), size); break;
      case 1039: params.InputProfile().LoadFromBuffer(data.data(), static_cast<int>(size)); break;
      case 1047:
        if (size >= 2) transparentIndex = pxfmt::GetBe16(data.data());
        break;
      case 1060: params.Xmp.assign(data.begin(), data.end()); break;
      case 1036:
        // A 28-byte header stands before the JPEG data. The thumbnail is decoded with parameters
        // and progress of its own, so neither its properties nor a failure reaches the main image.
        if (size > 28) {
          TReadOnlyMemoryStream jpeg(data.data() + 28, int64_t(size) - 28);
          TPxIOParams tp;
          TPxProgressRec rec;
          TPxBitmap& thumb = params.GetExifThumbnail();
          LoadJpeg(jpeg, nullptr, &thumb, tp, rec, false, false, false, false, false, -1);
          thumbnailFound = !rec.Aborted() && !thumb.IsEmpty();
        }
        break;
      default: break;
    }
  }
  // However the loop ended, the position moves to the end of the section, where the caller goes on
  // reading.
  in.To(end);
}

void ReadLayers(TPsdIn& in, int64_t end, const THeader& h, TPxLayerList& layers, bool all) {
  // The file holds the records of all layers first and then the channel data of all layers in the
  // same order, so the records are collected before any pixels are read. Returning early is
  // harmless, because LoadPsd moves to the end of the section itself.
  const int64_t infoLen = in.U32();
  if (infoLen < 2 || in.Pos() + infoLen > end) return;
  // The sign is a flag about the composite's transparency and not part of the number, so -3 means
  // three layers.
  int count = static_cast<int16_t>(in.U16());
  if (count < 0) count = -count;
  // A record takes at least 34 bytes: rectangle 16, channel count 2, signature and blend mode 8,
  // four single bytes, extra length 4. A count the section cannot hold is refused before the
  // vector is made.
  if (count > 8000 || int64_t(count) * 34 > infoLen) throw EReadError("PSD layer count");
  // Without a request for the layers only a single one is worth reading.
  if (count > 1 && !all) return;
  struct TRecord {
    int64_t Top, Left, Bottom, Right;
    std::vector<std::pair<int, uint32_t>> Channels;
    int Opacity, Clipping, Flags;
    int64_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
    std::string Name;
  };
  std::vector<TRecord> records(static_cast<size_t>(count));
  const TPxBitmapPixelFormat format = FormatOf(h.Mode, h.Depth);
  for (TRecord& r : records) {
    // The edges are signed, as a layer may begin outside the page. They are kept in 64 bits so
    // that the differences tested below cannot overflow.
    r.Top = in.S32();
    r.Left = in.S32();
    r.Bottom = in.S32();
    r.Right = in.S32();
    // The rectangle must be a sane one before anything is made of it.
    if (r.Bottom < r.Top || r.Right < r.Left || r.Bottom - r.Top > pxfmt::kMaxSide ||
        r.Right - r.Left > pxfmt::kMaxSide)
      throw EReadError("PSD layer rectangle");
    const int channels = static_cast<int>(in.U16());
    if (channels > 56) throw EReadError("PSD layer channels");
    for (int c = 0; c < channels; ++c) {
      const int id = static_cast<int16_t>(in.U16());
      r.Channels.emplace_back(id, in.U32());
    }
    uint8_t sig[8];
    in.S.ReadBuffer(sig, 8);
    r.Opacity = static_cast<int>(in.U8());
    r.Clipping = static_cast<int>(in.U8());
    r.Flags = static_cast<int>(in.U8());
    in.U8();
    const int64_t extra = in.U32();
    // The extra data holds the mask, the blending ranges, the name and possibly more. Each part is
    // left by jumping to its computed end, so fields this reader does not know are passed over.
    const int64_t extraEnd = in.Pos() + extra;
    if (extraEnd > end) throw EReadError("PSD layer record");
    const int64_t maskLen = in.U32();
    const int64_t maskEnd = in.Pos() + maskLen;
    if (maskLen >= 16) {
      r.MaskTop = in.S32();
      r.MaskLeft = in.S32();
      r.MaskBottom = in.S32();
      r.MaskRight = in.S32();
      if (r.MaskBottom < r.MaskTop || r.MaskRight < r.MaskLeft || r.MaskBottom - r.MaskTop > pxfmt::kMaxSide ||
          r.MaskRight - r.MaskLeft > pxfmt::kMaxSide)
        throw EReadError("PSD layer mask rectangle");
    }
    in.To(maskEnd);
    const int64_t blend = in.U32();
    in.To(in.Pos() + blend);
    if (in.Pos() < extraEnd) {
      const uint32_t nameLen = in.U8();
      // The name is cut to what remains of the record, so a wrong length byte cannot reach into
      // the next one.
      const auto name = in.Bytes(std::min<int64_t>(nameLen, extraEnd - in.Pos()));
      r.Name.assign(name.begin(), name.end());
    }
    in.To(extraEnd);
  }
  // All layers together may not claim more memory than the data can stand
  // for (each channel is checked on its own as well).
  int64_t budget = (int64_t(64) << 20) + (end - in.Pos()) * 64;
  // Charges a bitmap before it is allocated, with rows rounded up to 4 bytes: 10 pixels of 24 bits
  // are 240 bits and cost 32 bytes. The factor 64 in the budget is the best PackBits can do, 128
  // bytes out of 2.
  auto spend = [&](int64_t w, int64_t h, TPxBitmapPixelFormat f) {
    budget -= (w * BitsOfFormat(f) + 31) / 32 * 4 * h;
    if (budget < 0) throw EReadError("PSD layers too large for their data");
  };
  // Channel image data, layer by layer.
  for (size_t i = 0; i < records.size(); ++i) {
    const TRecord& r = records[i];
    auto layer = std::make_unique<TPxLayer>();
    layer->PosX = static_cast<int>(r.Left);
    layer->PosY = static_cast<int>(r.Top);
    layer->Transparency = r.Opacity;
    layer->Name = r.Name;
    // Bit 1 of the flags marks a hidden layer; SavePsd writes the same bit.
    layer->Visible = (r.Flags & 2) == 0;
    layer->Cropped = r.Clipping == 0;
    const int64_t lw = r.Right - r.Left, lh = r.Bottom - r.Top;
    std::unique_ptr<TPxLayer> mask;
    // A layer whose channels are coded in a way this reader does not decode
    // (ZIP) is passed over; the composite image still holds the picture.
    bool undecodable = false;
    for (const auto& ch : r.Channels) {
      // The recorded length leads to the next channel whether this one is decoded, passed over or
      // ends early.
      const int64_t start = in.Pos();
      const int64_t next = start + ch.second;
      if (next > end) throw EReadError("PSD channel data");
      const bool isMask = ch.first == -2;
      const int64_t cw = isMask ? r.MaskRight - r.MaskLeft : lw, chh = isMask ? r.MaskBottom - r.MaskTop : lh;
      const int role = ch.first == -1 ? -1 : ch.first;
      // Channel -2 is the mask, -1 the transparency, and 0 upwards the colours. Further channels
      // have no place in the bitmap and are skipped.
      const bool placed = isMask || role == -1 || (role >= 0 && role < ColourChannels(h.Mode));
      if (placed && cw > 0 && chh > 0 && ch.second >= 2) {
        const int depth = isMask ? 8 : h.Depth;
        if (!pxfmt::SizeFits(cw, chh, depth, ch.second)) throw EReadError("PSD channel size");
        TPxBitmap* target;
        if (isMask) {
          mask = std::make_unique<TPxLayer>();
          mask->PosX = static_cast<int>(r.MaskLeft);
          mask->PosY = static_cast<int>(r.MaskTop);
          mask->IsMask = true;
          mask->Visible = false;
          spend(cw, chh, px8g);
          mask->Bitmap()->Allocate(static_cast<int>(cw), static_cast<int>(chh), px8g);
          target = mask->Bitmap();
        } else {
          // The first placed channel creates the bitmap, be it a colour or the transparency; the
          // later ones fill the same bitmap.
          if (layer->Bitmap()->IsEmpty()) {
            spend(cw, chh, format);
            layer->Bitmap()->Allocate(static_cast<int>(cw), static_cast<int>(chh), format);
          }
          // Place creates the alpha channel on first use, so its memory is charged here
          // beforehand.
          if (role == -1 && !layer->Bitmap()->HasAlphaChannel()) spend(cw, chh, px8g);
          target = layer->Bitmap();
        }
        in.Need(2);
        // The compression word is read ahead of time because ReadCompression would throw on an
        // unknown value and end the whole load. Here only the layer is given up; otherwise the
        // position goes back and the word is read again.
        const int64_t at = in.Pos();
        if (in.U16() > 1) {
          undecodable = true;
          in.To(next);
          continue;
        }
        in.To(at);
        std::vector<uint32_t> counts;
        const int compression = ReadCompression(in, chh, counts);
        const int64_t rowBytes = (cw * depth + 7) / 8;
        ReadChannelRows(in, compression, counts, 0, static_cast<int>(chh), rowBytes, [&](int y, const uint8_t* row) {
          if (isMask)
            std::memcpy(target->ScanLine(y), row, static_cast<size_t>(cw));
          else
            Place(*target, h.Mode, h.Depth, role, y, row, -1);
        });
      }
      in.To(next);
    }
    if (layer->Bitmap()->HasAlphaChannel()) layer->Bitmap()->GetAlphaChannel()->SyncFullAlpha();
    // A layer without pixels goes, and so does its mask.
    if (!layer->Bitmap()->IsEmpty() && !undecodable) {
      // The mask follows its layer directly. SavePsd finds a layer's mask by looking at the next
      // entry.
      layers.push_back(std::move(layer));
      if (mask) layers.push_back(std::move(mask));
    }
  }
}

// One-bit images stay as they are; everything else that is not yet 24-bit is converted.
void Convert24(TPxBitmap& b) {
  if (!b.IsEmpty() && b.PixelFormat() != px24RGB && b.PixelFormat() != px1g) b.ConvertPixelFormat(px24RGB);
}

}  // namespace

// The bitmap receives the composite, unless the thumbnail is asked for and found, or layers are
// asked for and at least one was read; in that last case it is left alone. With loadLayers false,
// a list still receives the layer of a file that has just one.
void LoadPsd(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly,
             bool loadLayers, TPxLayerList* layers) {
  progress.Percent(0);
  try {
    TPsdIn in(stream);
    uint8_t hb[26];
    in.Need(26);
    stream.ReadBuffer(hb, 26);
    THeader h;
    h.Channels = pxfmt::GetBe16(hb + 12);
    h.Height = pxfmt::GetBe32(hb + 14);
    h.Width = pxfmt::GetBe32(hb + 18);
    h.Depth = pxfmt::GetBe16(hb + 22);
    h.Mode = pxfmt::GetBe16(hb + 24);
    const TPxBitmapPixelFormat format = FormatOf(h.Mode, h.Depth);
    // Signature, version, mode and depth must be known, there must be a channel for each colour,
    // and the size must be believable for the bytes that follow. All of this is settled before any
    // memory is taken for the image.
    if (std::memcmp(hb, "8BPS", 4) != 0 || pxfmt::GetBe16(hb + 4) != 1 || h.Channels < 1 || h.Channels > 24 ||
        format == pxNone || h.Channels < ColourChannels(h.Mode) ||
        !pxfmt::SizeFits(h.Width, h.Height, h.Depth * h.Channels, in.Size - 26)) {
      progress.SetAborting();
      return;
    }
    params.Width = static_cast<int>(h.Width);
    params.Height = static_cast<int>(h.Height);
    params.BitsPerSample = h.Depth;
    params.SamplesPerPixel = h.Channels;
    // The default resolution is set before the resources are read, so that a resolution block in
    // the file replaces it.
    params.SetDpiX(96);
    params.SetDpiY(96);
    // Colour-mode data.
    const int64_t cmLen = in.U32();
    in.Need(cmLen);
    std::vector<uint8_t> palette;
    // Only a table of 768 bytes is a palette. Colour-mode data of another length is skipped.
    if (cmLen == 768) palette = in.Bytes(768);
    else in.To(in.Pos() + cmLen);
    // Resources.
    const int64_t resLen = in.U32();
    in.Need(resLen);
    int transparentIndex = -1;
    bool thumbnail = false;
    ReadResources(in, in.Pos() + resLen, params, transparentIndex, thumbnail);
    // Size, resolution, profile and metadata are complete at this point, so a request for
    // parameters alone needs no pixels.
    if (paramsOnly || !bitmap) return;
    const bool useThumbnail = params.LoadThumbnail() && thumbnail;
    if (useThumbnail) {
      bitmap->Assign(params.ExifThumbnail());
      loadLayers = false;
    }
    // Layers.
    const int64_t lmLen = in.U32();
    in.Need(lmLen);
    const int64_t lmEnd = in.Pos() + lmLen;
    if (lmLen > 0 && layers && !useThumbnail) {
      // Layers are brought to 24 bits just as the composite is below, which keeps the two formats
      // equal for ReadPsdFile. Masks stay 8-bit gray.
      ReadLayers(in, lmEnd, h, *layers, loadLayers);
      if (!params.NativePixelFormat)
        for (auto& l : *layers)
          if (!l->IsMask) Convert24(*l->Bitmap());
    }
    in.To(lmEnd);
    if (useThumbnail) return;
    if (loadLayers && layers && !layers->empty()) return;
    // The composite.
    bitmap->Allocate(static_cast<int>(h.Width), static_cast<int>(h.Height), format);
    // The palette is stored as 256 reds, then 256 greens, then 256 blues, while a colour in memory
    // starts with blue.
    if (format == px8p && palette.size() == 768)
      for (int i = 0; i < 256; ++i) bitmap->Palette()[i] = TRGBColor{palette[512 + i], palette[256 + i], palette[i]};
    std::vector<uint32_t> counts;
    const int compression = ReadCompression(in, int64_t(h.Channels) * h.Height, counts);
    const int64_t rowBytes = (h.Width * h.Depth + 7) / 8;
    const int colours = ColourChannels(h.Mode);
    progress.Count = 0;
    progress.SetUnits(h.Channels);
    for (int c = 0; c < h.Channels && !progress.Aborted(); ++c) {
      // Channels past the colours and the one alpha are read over.
      const int role = c < colours ? c : c == colours && h.Mode != kIndexed ? -1 : -2;
      // The counts of channel c begin at c times the height: with 100 rows, channel 2 starts at
      // entry 200.
      ReadChannelRows(in, compression, counts, static_cast<size_t>(c) * h.Height, static_cast<int>(h.Height),
                      rowBytes, [&](int y, const uint8_t* row) {
                        if (role >= -1) Place(*bitmap, h.Mode, h.Depth, role, y, row, transparentIndex);
                      });
      progress.Step();
    }
    // The alpha rows were filled after the channel was made (full).
    if (bitmap->HasAlphaChannel()) bitmap->GetAlphaChannel()->SyncFullAlpha();
    if (!params.NativePixelFormat) Convert24(*bitmap);
  } catch (const std::exception&) {
    progress.SetAborting();
  }
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Collects big-endian output in memory, so that a length can be reserved as zero and filled in
// once the section is complete.
class TOut {
public:
  std::vector<uint8_t> B;
  void U8(uint32_t v) { B.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
  }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    B.insert(B.end(), b, b + n);
  }
  void Put(const std::vector<uint8_t>& v) { B.insert(B.end(), v.begin(), v.end()); }
  // Overwrites four bytes that are already there and does not lengthen the buffer.
  void SetU32(size_t at, uint32_t v) {
    B[at] = static_cast<uint8_t>(v >> 24);
    B[at + 1] = static_cast<uint8_t>(v >> 16);
    B[at + 2] = static_cast<uint8_t>(v >> 8);
    B[at + 3] = static_cast<uint8_t>(v);
  }
};

int ModeOf(TPxBitmapPixelFormat f) {
  switch (f) {
    case px1g: return kBitmap;
    case px8p: return kIndexed;
    case px8g:
    case px16g: return kGray;
    case px24RGB:
    case pxRGB48: return kRgb;
    case pxCMYK: return kCmyk;
    case pxCIELab: return kLab;
    default: return -1;
  }
}

// Bits per sample: 24 bits over 3 channels give 8, 48 over 3 give 16.
int DepthOf(TPxBitmapPixelFormat f) { return BitsOfFormat(f) / ChannelsOfFormat(f); }

// One channel row in file order (big-endian samples).
void ChannelRow(TPxBitmap& b, int t, int y, std::vector<uint8_t>& row) {
  const int w = b.Width();
  const uint8_t* src = b.ScanLine(y);
  switch (b.PixelFormat()) {
    case px1g: {
      const int n = (w + 7) / 8;
      row.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(~src[i]);
      // The bits behind the last pixel are cleared, as the inversion would otherwise turn zero
      // padding into black. With 10 pixels the last byte keeps two bits (mask C0).
      if (w % 8) row.back() &= static_cast<uint8_t>(0xFF << (8 - w % 8));
      break;
    }
    case px8g:
    case px8p: row.assign(src, src + w); break;
    case px16g:
      row.resize(static_cast<size_t>(w) * 2);
      for (int x = 0; x < w; ++x) {
        row[x * 2] = src[x * 2 + 1];
        row[x * 2 + 1] = src[x * 2];
      }
      break;
    case px24RGB:
      row.resize(static_cast<size_t>(w));
      for (int x = 0; x < w; ++x) row[x] = src[x * 3 + 2 - t];
      break;
    case pxRGB48: {
      const auto* px = reinterpret_cast<const uint16_t*>(src);
      row.resize(static_cast<size_t>(w) * 2);
      for (int x = 0; x < w; ++x) {
        row[x * 2] = static_cast<uint8_t>(px[x * 3 + t] >> 8);
        row[x * 2 + 1] = static_cast<uint8_t>(px[x * 3 + t]);
      }
      break;
    }
    case pxCMYK:
      row.resize(static_cast<size_t>(w));
      for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(255 - src[x * 4 + t]);
      break;
    case pxCIELab:
      // a and b are signed in memory and offset by 128 in the file.
      row.resize(static_cast<size_t>(w));
      for (int x = 0; x < w; ++x) row[x] = t == 0 ? src[x * 3] : static_cast<uint8_t>(src[x * 3 + t] + 128);
      break;
    default: row.clear(); break;
  }
}

// One layer channel: compression 1, its row counts, the packed rows. The
// rows are packed straight into the result, which has room for rows that do
// not pack at all, so it never moves.
std::vector<uint8_t> LayerChannel(int h, const std::function<void(int, std::vector<uint8_t>&)>& rowOf) {
  const size_t table = 2;
  // The compression word and the table are laid out first as zeros; out[1] makes the word 1, and
  // each count is entered when its row has been packed.
  std::vector<uint8_t> out(table + static_cast<size_t>(h) * 2);
  out[1] = 1;
  std::vector<uint8_t> row;
  for (int y = 0; y < h; ++y) {
    rowOf(y, row);
    // The row length is known only after the first row has been fetched. PackBits adds at most one
    // control byte per 128 bytes and one more, which this allowance covers.
    if (y == 0) out.reserve(out.size() + static_cast<size_t>(h) * (row.size() + row.size() / 128 + 2));
    const size_t before = out.size();
    PackBits(row.data(), row.size(), out);
    const size_t packed = out.size() - before;
    out[table + y * 2] = static_cast<uint8_t>(packed >> 8);
    out[table + y * 2 + 1] = static_cast<uint8_t>(packed);
  }
  return out;
}

// Blends one composite channel row (as ChannelRow gives it) with white by
// the image's alpha: how PSD readers expect a composite with transparency.
// White is the full value in every file channel (CMYK rows hold 255 - ink),
// except the a and b of Lab, whose white is the middle.
void BlendRowWithWhite(TPxBitmap& b, int t, int y, int depth, std::vector<uint8_t>& row) {
  const uint8_t* a = b.GetAlphaChannel()->ScanLine(y);
  const bool middle = b.PixelFormat() == pxCIELab && t > 0;
  const int w = b.Width();
  // Fully opaque pixels are left exactly as they are. With alpha 128 a sample of 100 becomes (100
  // * 128 + 255 * 127 + 127) / 255 = 177; with alpha 0 it becomes white.
  for (int x = 0; x < w; ++x) {
    const int al = a[x];
    if (al == 255) continue;
    if (depth == 16) {
      const size_t i = static_cast<size_t>(x) * 2;
      if (i + 1 >= row.size()) break;
      const int v = row[i] << 8 | row[i + 1];
      const int m = (v * al + (middle ? 32768 : 65535) * (255 - al) + 127) / 255;
      row[i] = static_cast<uint8_t>(m >> 8);
      row[i + 1] = static_cast<uint8_t>(m);
    } else {
      const size_t i = static_cast<size_t>(x);
      if (i >= row.size()) break;
      row[i] = static_cast<uint8_t>((row[i] * al + (middle ? 128 : 255) * (255 - al) + 127) / 255);
    }
  }
}

void Resource(TOut& o, int id, const std::vector<uint8_t>& data) {
  // Blocks start at an even offset. The buffer begins with the first byte of the file, so its size
  // can stand for the file position.
  if (o.B.size() & 1) o.U8(0);
  o.Put("8BIM", 4);
  o.U16(static_cast<uint32_t>(id));
  o.U16(0);  // empty name
  // The length is that of the data alone; the pad byte that may follow is not counted.
  o.U32(static_cast<uint32_t>(data.size()));
  o.Put(data);
  if (data.size() & 1) o.U8(0);
}

}  // namespace

// A PSD file has one mode and depth for all its layers, so every layer is converted to the page's
// format, or to the first layer's when there is no page. Pixels are also resampled to the size the
// layer is shown at. The caller's layers are changed in place, and masks are left out.
void NormalizePsdLayers(TPxBitmap* bitmap, TPxLayerList& layers) {
  TPxBitmapPixelFormat target = pxNone;
  if (bitmap && !bitmap->IsEmpty()) target = bitmap->PixelFormat();
  else if (!layers.empty()) target = layers[0]->Bitmap()->PixelFormat();
  if (ModeOf(target) < 0) return;
  for (auto& l : layers) {
    if (l->IsMask) continue;
    TPxBitmap* b = l->Bitmap();
    if (b->IsEmpty()) continue;
    if (b->PixelFormat() != target) b->ConvertPixelFormat(target);
    const int lw = l->LayerWidth(), lh = l->LayerHeight();
    if (lw > 0 && lh > 0 && (b->Width() != lw || b->Height() != lh)) {
      TPxBitmap resized(lw, lh, b->PixelFormat());
      // The filter works on 24-bit pixels; other formats take the nearest pixel, which also keeps
      // palette indexes valid.
      if (l->UseResampleFilter && b->PixelFormat() == px24RGB && l->ResampleFilter > 0)
        ResampleFiltered24(b, &resized, static_cast<TResampleFilter>(l->ResampleFilter));
      else
        ResampleNearest(b, &resized);
      // The resized bitmap is a new one, so the palette its indexes refer to has to be copied
      // over.
      if (b->PixelFormat() == px8p)
        for (int i = 0; i < 256; ++i) resized.Palette()[i] = b->Palette()[i];
      b->Assign(&resized);
    }
  }
}

void SavePsd(TStream& stream, TPxIOParams& params, TPxProgressRec& progress, TPxBitmap* bitmap,
             TPxLayerList& layers) {
  // The page bitmap is needed even when layers are given, because the composite is made from it.
  if (!bitmap || bitmap->IsEmpty() || ModeOf(bitmap->PixelFormat()) < 0) {
    progress.SetAborting();
    return;
  }
  NormalizePsdLayers(bitmap, layers);
  TPxBitmap& b = *bitmap;
  const TPxBitmapPixelFormat f = b.PixelFormat();
  const int mode = ModeOf(f), depth = DepthOf(f), colourChannels = ChannelsOfFormat(f);
  // Transparency goes into the composite too, as the channel after the
  // colours (the composite is what most readers show); bitmap and indexed
  // documents have no room for it.
  const bool compositeAlpha = f != px1g && f != px8p && PxHasTransparency(b);
  if (!compositeAlpha && PxHasTransparency(b) && layers.empty())
    AddWriteNote(params, NoteTransparencyDropped(f == px1g ? "a black-and-white PSD file" : "an indexed PSD file"));
  const int channels = colourChannels + (compositeAlpha ? 1 : 0);
  const int w = b.Width(), h = b.Height();
  TOut o;
  o.Put("8BPS", 4);
  o.U16(1);
  o.Put("\0\0\0\0\0\0", 6);
  o.U16(static_cast<uint32_t>(channels));
  o.U32(static_cast<uint32_t>(h));
  o.U32(static_cast<uint32_t>(w));
  o.U16(static_cast<uint32_t>(depth));
  o.U16(static_cast<uint32_t>(mode));
  // The colours go out plane by plane, all reds first, the order in which LoadPsd reads them.
  if (f == px8p) {
    o.U32(768);
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 256; ++i) {
        const TRGBColor c = b.Palette()[i];
        o.U8(k == 0 ? c.r : k == 1 ? c.g : c.b);
      }
  } else {
    o.U32(0);
  }
  // Image resources.
  const size_t resLenAt = o.B.size();
  // The length is unknown until the blocks are written, so a zero holds its place.
  o.U32(0);
  {
    TOut r;
    // The whole dpi value goes into the upper 16 bits of the fixed-point number: 300 becomes
    // 012C0000 hex.
    r.U32(static_cast<uint32_t>(params.DpiX()) << 16);
    r.U16(1);
    r.U16(1);
    r.U32(static_cast<uint32_t>(params.DpiY()) << 16);
    r.U16(1);
    r.U16(1);
    Resource(o, 1005, r.B);
    if (f == px8p) Resource(o, 1047, {0, 255});
    if (params.IptcInfo().Count() > 0) Resource(o, 1028, params.IptcInfo().SaveToBuffer(false));
    if (params.InputIcc() && params.InputIcc()->ProfileLength() > 0) {
      const uint8_t* p = params.InputIcc()->ProfileData();
      Resource(o, 1039, std::vector<uint8_t>(p, p + params.InputIcc()->ProfileLength()));
    }
    if (params.ExifThumbnail() && !params.ExifThumbnail()->IsEmpty()) {
      TPxBitmap thumb;
      // A copy is converted to 24 bits, so the thumbnail in the parameters keeps its format.
      thumb.Assign(params.ExifThumbnail());
      thumb.SetPixelFormat(px24RGB);
      TMemoryStream jpeg;
      TPxIOParams tp;
      TPxProgressRec rec;
      SaveJpeg(jpeg, thumb, tp, rec);
      // A thumbnail that cannot be coded is left out and does not stop the save.
      if (!rec.Aborted()) {
        TOut t;
        const uint32_t tw = static_cast<uint32_t>(thumb.Width()), th = static_cast<uint32_t>(thumb.Height());
        // Six 4-byte and two 2-byte fields make the 28 bytes that ReadResources skips before the
        // JPEG data.
        t.U32(1);
        t.U32(tw);
        t.U32(th);
        t.U32(tw * 3);
        t.U32(tw * 3 * th);
        t.U32(static_cast<uint32_t>(jpeg.Size()));
        t.U16(24);
        t.U16(1);
        t.Put(jpeg.Memory(), static_cast<size_t>(jpeg.Size()));
        Resource(o, 1036, t.B);
      }
    }
    if (!params.Xmp.empty()) {
      std::vector<uint8_t> x(params.Xmp.begin(), params.Xmp.end());
      x.push_back(0);
      Resource(o, 1060, x);
    }
  }
  // The pad byte is added before the length is computed and is therefore part of the section.
  if (o.B.size() & 1) o.U8(0);
  o.SetU32(resLenAt, static_cast<uint32_t>(o.B.size() - resLenAt - 4));

  // Layer and mask information.
  TPxLayerList own;
  TPxLayerList* list = &layers;
  // Without layers the page is written as a layer of its own, which keeps its colours unblended
  // and its alpha at full value. The local list then takes the place of the caller's.
  if (layers.empty()) {
    own.push_back(std::make_unique<TPxLayer>(bitmap));
    list = &own;
  }
  const size_t lmAt = o.B.size();
  o.U32(0);
  const size_t liAt = o.B.size();
  o.U32(0);
  int count = 0;
  // The test is the same as the one that skips entries in the loop below. If they differed, the
  // count would not match the records.
  for (auto& l : *list)
    if (!l->IsMask && !l->Bitmap()->IsEmpty()) ++count;
  // A negative count says that the composite's first extra channel is its
  // transparency.
  o.U16(static_cast<uint32_t>(static_cast<uint16_t>(compositeAlpha ? -count : count)));
  std::vector<std::vector<uint8_t>> channelData;
  // Where the page's own channels are in channelData, when it is its layer.
  std::vector<size_t> compositeFrom;
  int done = 0;
  for (size_t i = 0; i < list->size(); ++i) {
    TPxLayer& l = *(*list)[i];
    if (l.IsMask || l.Bitmap()->IsEmpty()) continue;
    TPxBitmap& lb = *l.Bitmap();
    // A mask belongs to the entry right before it; one anywhere else in the list is not written.
    TPxLayer* mask = i + 1 < list->size() && (*list)[i + 1]->IsMask && !(*list)[i + 1]->Bitmap()->IsEmpty()
                         ? (*list)[i + 1].get()
                         : nullptr;
    const int lh = lb.Height();
    std::vector<std::pair<int, std::vector<uint8_t>>> chans;
    // Alpha goes first as channel -1, then the colours from 0, then the mask as -2. The data must
    // follow in the same order as the ids in the record, which channelData keeps.
    if (lb.HasAlphaChannel()) {
      TPxBitmap* a = lb.GetAlphaChannel();
      chans.emplace_back(-1, LayerChannel(lh, [&](int y, std::vector<uint8_t>& row) {
                           const uint8_t* src = a->ScanLine(y);
                           row.clear();
                           for (int x = 0; x < lb.Width(); ++x) {
                             row.push_back(src[x]);
                             if (depth == 16) row.push_back(src[x]);  // v x 257
                           }
                         }));
    }
    for (int t = 0; t < ChannelsOfFormat(lb.PixelFormat()); ++t)
      chans.emplace_back(t, LayerChannel(lh, [&](int y, std::vector<uint8_t>& row) { ChannelRow(lb, t, y, row); }));
    if (mask) {
      TPxBitmap mg;
      // The mask is copied before it is turned into 8-bit gray, so the caller's bitmap stays
      // unchanged.
      mg.Assign(mask->Bitmap());
      mg.SetPixelFormat(px8g);
      chans.emplace_back(-2, LayerChannel(mg.Height(), [&](int y, std::vector<uint8_t>& row) {
                           const uint8_t* src = mg.ScanLine(y);
                           row.assign(src, src + mg.Width());
                         }));
    }
    o.U32(static_cast<uint32_t>(l.PosY));
    o.U32(static_cast<uint32_t>(l.PosX));
    o.U32(static_cast<uint32_t>(l.PosY + lh));
    o.U32(static_cast<uint32_t>(l.PosX + lb.Width()));
    o.U16(static_cast<uint32_t>(chans.size()));
    for (auto& c : chans) {
      o.U16(static_cast<uint32_t>(static_cast<uint16_t>(c.first)));
      // The length includes the compression word and the row counts, as the reader adds it to the
      // channel's start to find the next one.
      o.U32(static_cast<uint32_t>(c.second.size()));
      // The colour channels are noted in the order 0, 1, 2 and so on, which is the order of the
      // composite. Alpha and mask have negative ids and are passed by.
      if (list == &own && &lb == &b && c.first >= 0 && c.first == static_cast<int>(compositeFrom.size()))
        compositeFrom.push_back(channelData.size());
      channelData.push_back(std::move(c.second));
    }
    o.Put("8BIMnorm", 8);
    o.U8(static_cast<uint32_t>(l.Transparency));
    o.U8(0);
    o.U8(l.Visible ? 0 : 2);
    o.U8(0);
    const size_t extraAt = o.B.size();
    o.U32(0);
    if (mask) {
      // The mask data is 20 bytes: a rectangle of 16, two single bytes and two bytes of padding.
      o.U32(20);
      o.U32(static_cast<uint32_t>(mask->PosY));
      o.U32(static_cast<uint32_t>(mask->PosX));
      o.U32(static_cast<uint32_t>(mask->PosY + mask->Bitmap()->Height()));
      o.U32(static_cast<uint32_t>(mask->PosX + mask->Bitmap()->Width()));
      o.U8(0);
      o.U8(0);
      o.U16(0);
    } else {
      o.U32(0);
    }
    o.U32(0);  // blending ranges
    // One byte holds the length, hence the cut to 255. The name with its length byte is then
    // padded to a multiple of 4: three characters need no padding, four need three bytes.
    const std::string name = l.Name.substr(0, 255);
    o.U8(static_cast<uint32_t>(name.size()));
    o.Put(name.data(), name.size());
    while ((o.B.size() - extraAt - 4) % 4) o.U8(1);
    o.SetU32(extraAt, static_cast<uint32_t>(o.B.size() - extraAt - 4));
    progress.Percent(static_cast<int>(int64_t(done++) * 100 / std::max(count, 1)));
  }
  // The headers are built in memory; the channel data is written from the
  // buffers it was packed into.
  uint64_t channelBytes = 0;
  // The channel data is not in the header buffer, so its size is added up to work out the section
  // lengths before they are written.
  for (const auto& c : channelData) channelBytes += c.size();
  const uint64_t layersEnd = o.B.size() + channelBytes;
  const bool padLayers = ((layersEnd - liAt - 4) & 1) != 0;
  // Each length leaves out its own four bytes. With the layer field at 100 and the data ending at
  // 251, 147 bytes follow it; one pad byte makes that 148. The outer length also covers the inner
  // field and the four bytes of global mask information.
  o.SetU32(liAt, static_cast<uint32_t>(layersEnd + padLayers - liAt - 4));
  o.SetU32(lmAt, static_cast<uint32_t>(layersEnd + padLayers + 4 - lmAt - 4));
  bool failed = false;
  StreamWriteChecked(stream, failed, o.B.data(), static_cast<int64_t>(o.B.size()));
  // Once a write has failed, the remaining ones are skipped, and the flag is passed on at the end.
  for (const auto& c : channelData)
    if (!failed) StreamWriteChecked(stream, failed, c.data(), static_cast<int64_t>(c.size()));
  TOut tail;
  if (padLayers) tail.U8(0);
  tail.U32(0);  // global layer mask information

  // The composite: PackBits, channel after channel. When the page went out
  // as its own layer, its channels were packed from the same rows: their
  // row counts and rows are reused.
  tail.U16(1);
  // A composite with transparency is blended with white (as Photoshop
  // stores it), so its colour rows differ from the layer's.
  if (compositeAlpha) compositeFrom.clear();
  if (compositeFrom.size() == static_cast<size_t>(channels)) {
    // A layer channel is a compression word, its counts and its rows, while the composite has one
    // word, the counts of all channels and then all rows. The pieces are therefore written in two
    // passes: counts from byte 2, rows from behind them.
    const size_t rows = static_cast<size_t>(h) * 2;
    for (size_t i : compositeFrom) tail.Put(channelData[i].data() + 2, rows);
    if (!failed) StreamWriteChecked(stream, failed, tail.B.data(), static_cast<int64_t>(tail.B.size()));
    for (size_t i : compositeFrom)
      if (!failed)
        StreamWriteChecked(stream, failed, channelData[i].data() + 2 + rows,
                           static_cast<int64_t>(channelData[i].size() - 2 - rows));
  } else {
    // The layer buffers have been written and are not needed here, so their memory is released
    // before the composite is packed.
    channelData.clear();
    const size_t table = tail.B.size();
    // Space for the counts of all channels is set aside first, since they stand before the first
    // row. They are reached by index and not by pointer, because the buffer may move as rows are
    // added.
    tail.B.resize(table + static_cast<size_t>(channels) * h * 2);
    std::vector<uint8_t> row;
    for (int t = 0; t < channels; ++t)
      for (int y = 0; y < h; ++y) {
        // The colours are blended with white when there is transparency; the alpha channel that
        // follows them is stored as it is, doubled to 16 bits where the depth asks for it.
        if (t < colourChannels) {
          ChannelRow(b, t, y, row);
          if (compositeAlpha) BlendRowWithWhite(b, t, y, depth, row);
        } else {
          const uint8_t* a = b.GetAlphaChannel()->ScanLine(y);
          row.clear();
          for (int x = 0; x < w; ++x) {
            row.push_back(a[x]);
            if (depth == 16) row.push_back(a[x]);
          }
        }
        const size_t before = tail.B.size();
        PackBits(row.data(), row.size(), tail.B);
        const size_t packed = tail.B.size() - before;
        // The counts run channel by channel: row 5 of channel 1 in an image 100 rows high is entry
        // 105, at byte 210 of the table.
        const size_t at = table + (static_cast<size_t>(t) * h + y) * 2;
        tail.B[at] = static_cast<uint8_t>(packed >> 8);
        tail.B[at + 1] = static_cast<uint8_t>(packed);
      }
    if (!failed) StreamWriteChecked(stream, failed, tail.B.data(), static_cast<int64_t>(tail.B.size()));
  }
  if (failed) progress.SetAborting();
  progress.Percent(100);
}

void ReadPsdFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  TPxLayerList layers;
  // The list is passed although no layers are requested, so that ReadLayers returns a lone layer
  // along with the composite.
  LoadPsd(stream, bitmap, params, progress, paramsOnly, false, paramsOnly ? nullptr : &layers);
  if (!bitmap || paramsOnly || progress.Aborted()) return;
  // The alpha of a single layer covering the page becomes the image's own.
  if (layers.size() == 1) {
    TPxLayer& l = *layers[0];
    TPxBitmap* lb = l.Bitmap();
    // The layer must lie exactly on the page, since its rows are copied one to one.
    if (lb->HasAlphaChannel() && l.PosX == 0 && l.PosY == 0 && lb->Width() == bitmap->Width() &&
        lb->Height() == bitmap->Height()) {
      TPxBitmap* src = lb->GetAlphaChannel();
      TPxBitmap* dst = bitmap->GetAlphaChannel();
      for (int y = 0; y < bitmap->Height(); ++y)
        std::memcpy(dst->ScanLine(y), src->ScanLine(y), static_cast<size_t>(bitmap->Width()));
      dst->SyncFullAlpha();
      // A composite with transparency is stored blended with white; the
      // layer holds the page's own colours.
      if (lb->PixelFormat() == bitmap->PixelFormat() && lb->RowLength() == bitmap->RowLength())
        for (int y = 0; y < bitmap->Height(); ++y)
          std::memcpy(bitmap->ScanLine(y), lb->ScanLine(y), static_cast<size_t>(bitmap->RowLength()));
    }
  }
}

void WritePsdFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  // The empty list makes SavePsd write the bitmap both as the composite and as its single layer,
  // the form from which ReadPsdFile can take back the alpha.
  TPxLayerList none;
  SavePsd(stream, params, progress, &bitmap, none);
}

/*
 * Turns the frames of a video file into packed DIBs in memory. Open gives the file to a
 * TPxMediaInput and keeps its frame count and rate; GetFrame turns an index into a time, has the
 * input decode the frame there and writes header, colour table and rows into the caller's buffer.
 * Frames whose size and pixel format fit a DIB directly are copied, and the others go through a
 * swscale context that is kept between calls. Until Open has succeeded, GetFrame returns false.
 */
#include "imaging/io/PxAviFile.h"

#include "imaging/io/PxAvLibs.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "imaging/io/PxMediaInput.h"

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header and colour table of a packed DIB with bottom-up rows; returns the
// offset of the rows and the row length.
size_t BeginDib(std::vector<uint8_t>& dib, int w, int h, int bits, int colors, int& stride) {
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 gives
  // 4 words, so the stride is 16 bytes.
  stride = ((w * bits + 31) / 32) * 4;
  const size_t header = 40 + static_cast<size_t>(colors) * 4;
  // The zero fill also sets the header fields not written below and the padding at the end of each
  // row.
  dib.assign(header + static_cast<size_t>(stride) * h, 0);
  uint8_t* p = dib.data();
  Put32(p, 40);
  Put32(p + 4, static_cast<uint32_t>(w));
  // A positive height is what marks the rows as bottom-up.
  Put32(p + 8, static_cast<uint32_t>(h));
  Put16(p + 12, 1);
  Put16(p + 14, static_cast<uint16_t>(bits));
  Put32(p + 16, 0);
  Put32(p + 20, static_cast<uint32_t>(stride) * static_cast<uint32_t>(h));
  Put32(p + 32, static_cast<uint32_t>(colors));
  return header;
}

}  // namespace

TPxAviFile::TPxAviFile() = default;

TPxAviFile::~TPxAviFile() {
  // A context can only have been made through the loaded table, so PxAv is usable here.
  if (FSws) PxAv().sws_freeContext(FSws);
}

bool TPxAviFile::Open(const std::string& fileName, std::string& error) {
  FInput = std::make_unique<TPxMediaInput>();
  FInfo = TPxAviStreamInfo{};
  if (!FInput->Open(fileName, true, error)) {
    FInput.reset();
    return false;
  }
  if (FInput->FrameCount() > INT_MAX) {
    error = "too many frames: " + fileName;
    FInput.reset();
    return false;
  }
  FInfo.dwLength = static_cast<uint32_t>(FInput->FrameCount());
  FInfo.dwRate = static_cast<uint32_t>(FInput->Rate());
  FInfo.dwScale = static_cast<uint32_t>(FInput->Scale());
  return true;
}

bool TPxAviFile::GetFrame(uint32_t index, std::vector<uint8_t>& dib, int& depth) {
  dib.clear();
  depth = 0;
  if (!FInput || index >= FInfo.dwLength) return false;
  const AVFrame* f =
      FInput->FrameAt(FInput->FrameIndexTime(index), std::chrono::steady_clock::now() + std::chrono::seconds(5));
  if (!f || f->width <= 0 || f->height <= 0) return false;
  const int w = FInput->Width(), h = FInput->Height();
  // The DIB has the stream's size, so a frame of another size must be scaled and cannot be copied
  // by rows.
  const bool sameSize = f->width == w && f->height == h;
  const auto fmt = static_cast<AVPixelFormat>(f->format);
  int stride = 0;
  // Frames in a depth of their own are copied row by row (the picture's
  // last row first).
  auto copyRows = [&](int bits, int colors, int rowBytes) {
    const size_t at = BeginDib(dib, w, h, bits, colors, stride);
    // Only rowBytes are copied, so the decoder's own row padding stays out of the DIB. The signed
    // offset also allows a negative linesize.
    for (int y = 0; y < h; ++y)
      std::memcpy(dib.data() + at + static_cast<size_t>(h - 1 - y) * stride, f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0],
                  static_cast<size_t>(rowBytes));
    return at;
  };
  if (sameSize) {
    switch (fmt) {
      case AV_PIX_FMT_BGR24:
        copyRows(24, 0, w * 3);
        depth = 24;
        return true;
      case AV_PIX_FMT_BGRA:
      case AV_PIX_FMT_BGR0:
        copyRows(32, 0, w * 4);
        depth = 32;
        return true;
      case AV_PIX_FMT_RGB555LE:
        copyRows(16, 0, w * 2);
        // The header says 16 bits per pixel; 15 tells the caller that the layout is 5-5-5.
        depth = 15;
        return true;
      case AV_PIX_FMT_PAL8: {
        copyRows(8, 256, w);
        // The palette entries are 32-bit words blue in the low byte: the
        // colour table's own byte order.
        std::memcpy(dib.data() + 40, f->data[1], 256 * 4);
        // The palette travels with the first packet only; after a seek the
        // stream header's colour table stands in.
        bool empty = true;
        for (int i = 0; i < 256 * 4 && empty; ++i) empty = dib[40 + i] == 0;
        if (empty && FInput->ExtradataSize() >= 4) {
          // The table is taken from the end of the extradata: 64 bytes give n = 16 and fill
          // entries 0 to 15, while more than 1024 bytes give their last 1024.
          const int n = std::min(256, FInput->ExtradataSize() / 4);
          std::memcpy(dib.data() + 40, FInput->Extradata() + FInput->ExtradataSize() - 4 * n,
                      static_cast<size_t>(n) * 4);
        }
        // The fourth byte is reserved in a DIB but may hold alpha in the decoded palette. It is
        // cleared after the emptiness test, so an opaque all-black palette still counts as
        // present.
        for (int i = 0; i < 256; ++i) dib[40 + 4 * i + 3] = 0;
        depth = 8;
        return true;
      }
      case AV_PIX_FMT_MONOWHITE:
      case AV_PIX_FMT_MONOBLACK: {
        copyRows(1, 2, (w + 7) / 8);
        // The bits are copied unchanged and the colour table gives them meaning: in MONOWHITE a 0
        // bit is white, so entry 0 gets 255 and entry 1, at offset 44, gets 0.
        const uint8_t zero = fmt == AV_PIX_FMT_MONOWHITE ? 255 : 0;
        for (int c = 0; c < 3; ++c) {
          dib[40 + c] = zero;
          dib[44 + c] = static_cast<uint8_t>(255 - zero);
        }
        depth = 1;
        return true;
      }
      default:
        break;
    }
  }
  // The call reuses the context when the parameters match and otherwise frees it and returns
  // another, so the result must replace FSws.
  FSws = PxAv().sws_getCachedContext(FSws, f->width, f->height, fmt, w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                              nullptr);
  if (!FSws) return false;
  const size_t at = BeginDib(dib, w, h, 24, 0, stride);
  // Starting at the last row with a negative stride flips the picture: with h = 3 and a stride of
  // 16, the rows go to offsets 32, 16 and 0 after the header.
  uint8_t* dst[4] = {dib.data() + at + static_cast<size_t>(stride) * (h - 1), nullptr, nullptr, nullptr};
  int dstStride[4] = {-stride, 0, 0, 0};
  if (PxAv().sws_scale(FSws, f->data, f->linesize, 0, f->height, dst, dstStride) <= 0) {
    dib.clear();
    return false;
  }
  depth = 24;
  return true;
}

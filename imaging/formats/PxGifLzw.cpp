#include "imaging/formats/PxGifLzw.h"

#include <cstring>
#include <vector>

#include "platform/core/Streams.h"

namespace {

// Walks the rows in file order: 0, 8, 16, ...; 4, 12, ...; 2, 6, ...; 1, 3,
// ... when interlaced, else 0, 1, 2, .... Row() is height once every row was
// visited.
class TGifRowOrder {
public:
  TGifRowOrder(int height, bool interlaced) : FHeight(height), FInterlaced(interlaced) {
    if (FRow >= FHeight) FRow = FHeight;
  }
  int Row() const { return FRow; }
  void Next() {
    if (!FInterlaced) {
      ++FRow;
      return;
    }
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    FRow += kStep[FPass];
    while (FRow >= FHeight) {
      if (++FPass > 3) {
        FRow = FHeight;
        return;
      }
      FRow = kStart[FPass];
    }
  }

private:
  int FHeight;
  bool FInterlaced;
  int FPass = 0;
  int FRow = 0;
};

}  // namespace

void GifLzwDecode(TStream& stream, int height, int width, bool interlaced, uint8_t* pixels) {
  const int64_t start = stream.Position();
  auto putBack = [&]() { stream.Seek(start, soBeginning); };
  uint8_t sizeByte = 0;
  if (stream.Read(&sizeByte, 1) != 1) return putBack();
  const int minSize = sizeByte;
  // Sizes past 8 only widen the codes: such a stream is read as long as every
  // literal it codes is a byte.
  if (minSize < 2 || minSize > 11) return putBack();

  // Gather the sub-blocks.
  std::vector<uint8_t> data;
  for (;;) {
    uint8_t len = 0;
    if (stream.Read(&len, 1) != 1 || len == 0) break;
    const size_t at = data.size();
    data.resize(at + len);
    const int64_t got = stream.Read(data.data() + at, len);
    if (got < len) {
      data.resize(at + static_cast<size_t>(got > 0 ? got : 0));
      break;
    }
  }
  if (data.empty()) return;

  const int clear = 1 << minSize;
  const int eoi = clear + 1;
  int width_ = minSize + 1;
  int limit = 1 << width_;
  int next = eoi + 1;
  int prev = -1;
  uint16_t prefix[4096];
  uint8_t suffix[4096];
  uint8_t stack[4097];
  for (int i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = static_cast<uint8_t>(i);
  }

  const int64_t totalBits = static_cast<int64_t>(data.size()) * 8;
  int64_t bitPos = 0;
  auto readCode = [&](int& code) {
    if (bitPos + width_ > totalBits) return false;
    uint32_t v = 0;
    int64_t byte = bitPos >> 3;
    const int shift = static_cast<int>(bitPos & 7);
    for (int k = 0; k < 3 && byte + k < static_cast<int64_t>(data.size()); ++k)
      v |= static_cast<uint32_t>(data[static_cast<size_t>(byte + k)]) << (8 * k);
    code = static_cast<int>((v >> shift) & ((1u << width_) - 1));
    bitPos += width_;
    return true;
  };

  const bool hasPixels = width > 0 && height > 0 && pixels;
  TGifRowOrder rows(hasPixels ? height : 0, interlaced);
  int col = 0;
  auto emit = [&](const uint8_t* s, int n) {
    for (int i = 0; i < n && rows.Row() < (hasPixels ? height : 0); ++i) {
      pixels[static_cast<int64_t>(rows.Row()) * width + col] = s[i];
      if (++col == width) {
        col = 0;
        rows.Next();
      }
    }
  };

  int code = 0;
  while (readCode(code)) {
    // Once every pixel is there the rest of the data is passed over: a full
    // table's codes can go on for as long as the data does.
    if (hasPixels && rows.Row() >= height) break;
    if (code == clear) {
      width_ = minSize + 1;
      limit = 1 << width_;
      next = eoi + 1;
      // Further Clear codes are passed over.
      bool more = true;
      do {
        more = readCode(code);
      } while (more && code == clear);
      if (!more) break;
      if (code == eoi) {
        // A Clear + end pair with data after it is not image data.
        if ((bitPos + 7) / 8 < static_cast<int64_t>(data.size())) return putBack();
        break;
      }
      if (code >= 256 && code < clear) return putBack();
      // Right after a Clear only literals are defined; anything else reads 0.
      uint8_t lit = static_cast<uint8_t>(code < clear ? code : 0);
      emit(&lit, 1);
      prev = code < clear ? code : 0;
      continue;
    }
    if (code == eoi) break;
    // Once the table is full the codes stay 12 bits wide and add nothing to
    // it until the next Clear (writers may defer that Clear as long as they
    // like).
    if (code > next || (code >= 256 && code < clear)) return putBack();
    // The string of the code (or of prev plus its first byte) on the stack.
    int n = 0;
    int c = code;
    if (code == next) {
      if (prev < 0) return putBack();
      c = prev;
      n = 1;  // the first byte goes last; filled below
    }
    int depth = 0;
    while (c >= clear) {
      if (c >= next || depth >= 4095) return putBack();
      stack[4096 - (++depth)] = suffix[c];
      c = prefix[c];
    }
    stack[4096 - (++depth)] = static_cast<uint8_t>(c);
    const uint8_t first = static_cast<uint8_t>(c);
    const uint8_t* str = stack + 4096 - depth;
    if (n) {
      stack[4096] = first;
      ++depth;
    }
    emit(str, depth);
    if (prev >= 0 && next < 4096) {
      prefix[next] = static_cast<uint16_t>(prev);
      suffix[next] = first;
      ++next;
      if (next == limit) {
        if (width_ < 12) {
          ++width_;
          limit <<= 1;
        }
      }
    }
    prev = code;
  }
}

void GifLzwEncode(TStream& stream, int height, int width, bool interlaced, const uint8_t* pixels, int bitsPerPixel) {
  const int codeSize = bitsPerPixel <= 1 ? 2 : bitsPerPixel > 8 ? 8 : bitsPerPixel;
  const uint8_t sizeByte = static_cast<uint8_t>(codeSize);
  stream.Write(&sizeByte, 1);
  const int initWidth = codeSize + 1;
  const int clear = 1 << codeSize;
  const int eoi = clear + 1;
  const int valueMask = clear - 1;
  int width_ = initWidth;
  int maxCode = (1 << width_) - 1;
  int next = clear + 2;
  constexpr int kHashSize = 5003;
  std::vector<int32_t> hashKeys(kHashSize, -1);
  std::vector<uint16_t> hashCodes(kHashSize, 0);

  uint8_t block[256];
  int fill = 0;
  uint32_t acc = 0;
  int accBits = 0;
  auto flushBlock = [&]() {
    if (fill == 0) return;
    block[0] = static_cast<uint8_t>(fill);
    stream.Write(block, fill + 1);
    fill = 0;
  };
  auto putByte = [&](uint8_t b) {
    block[1 + fill++] = b;
    if (fill == 254) flushBlock();
  };
  auto output = [&](int code) {
    acc |= static_cast<uint32_t>(code) << accBits;
    accBits += width_;
    while (accBits >= 8) {
      putByte(static_cast<uint8_t>(acc));
      acc >>= 8;
      accBits -= 8;
    }
    if (code == clear) {
      width_ = initWidth;
      maxCode = (1 << width_) - 1;
    } else if (next > maxCode && width_ < 12) {
      ++width_;
      maxCode = width_ == 12 ? 4096 : (1 << width_) - 1;
    }
  };

  output(clear);
  const int64_t total = width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
  if (total > 0) {
    TGifRowOrder rows(height, interlaced);
    int col = 0;
    auto pixelAt = [&]() {
      const int v = pixels[static_cast<int64_t>(rows.Row()) * width + col] & valueMask;
      if (++col == width) {
        col = 0;
        rows.Next();
      }
      return v;
    };
    int prefix = pixelAt();
    for (int64_t i = 1; i < total; ++i) {
      const int c = pixelAt();
      const int32_t key = (c << 12) + prefix;
      int slot = (c << 4) ^ prefix;
      bool found = false;
      if (hashKeys[static_cast<size_t>(slot)] == key) {
        prefix = hashCodes[static_cast<size_t>(slot)];
        continue;
      }
      if (hashKeys[static_cast<size_t>(slot)] >= 0) {
        const int disp = slot == 0 ? 1 : kHashSize - slot;
        do {
          slot -= disp;
          if (slot < 0) slot += kHashSize;
          if (hashKeys[static_cast<size_t>(slot)] == key) {
            prefix = hashCodes[static_cast<size_t>(slot)];
            found = true;
            break;
          }
        } while (hashKeys[static_cast<size_t>(slot)] >= 0);
      }
      if (found) continue;
      output(prefix);
      prefix = c;
      if (next > 4095) {
        std::fill(hashKeys.begin(), hashKeys.end(), -1);
        next = clear + 2;
        output(clear);
      } else {
        hashKeys[static_cast<size_t>(slot)] = key;
        hashCodes[static_cast<size_t>(slot)] = static_cast<uint16_t>(next++);
      }
    }
    output(prefix);
  }
  output(eoi);
  if (accBits > 0) putByte(static_cast<uint8_t>(acc));
  flushBlock();
  const uint8_t zero = 0;
  stream.Write(&zero, 1);
}

/*
 * Keeps the listeners that want to hear of a picture's end, and rewrites bitmaps as 24-bit pixels.
 * The base destructor notifies too, but by then a derived holder's members are gone, so the
 * derived destructor has to notify first; the second call then finds an empty list.
 */
#include "platform/core/PictureHolder.h"

#include <array>
#include <cstring>

// --- TPictureHolder

TPictureHolder::~TPictureHolder() { NotifyPictureFree(); }

int TPictureHolder::AddFreeNotification(std::function<void(TPictureHolder*)> listener) {
  // Ids count upwards and are not reused after a removal, so a stale id cannot remove a later
  // listener.
  const int id = FNextFreeId++;
  FFreeListeners.emplace_back(id, std::move(listener));
  return id;
}

void TPictureHolder::RemoveFreeNotification(int id) {
  for (auto it = FFreeListeners.begin(); it != FFreeListeners.end(); ++it)
    if (it->first == id) {
      FFreeListeners.erase(it);
      return;
    }
}

void TPictureHolder::NotifyPictureFree() {
  // Each listener is unlinked before it is called, so one that removes
  // itself or another while being told changes nothing here.
  while (!FFreeListeners.empty()) {
    auto listener = std::move(FFreeListeners.front().second);
    FFreeListeners.erase(FFreeListeners.begin());
    if (listener) listener(this);
  }
}

// --- conversion to 24 bits

void ConvertBitmapTo24(TBitmap& bitmap) {
  const TPixelFormat from = bitmap.PixelFormat();
  if (from == pf24bit) return;
  const int w = bitmap.Width(), h = bitmap.Height();
  const std::array<TRGBQuad, 256> colors = bitmap.ColorTable();
  // The converted pixels are gathered here without row padding, because changing the format zeroes
  // the bitmap's own rows.
  std::vector<uint8_t> out(static_cast<size_t>(w) * 3 * static_cast<size_t>(h > 0 ? h : 0));
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = bitmap.ScanLine(y);
    uint8_t* d = out.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
    for (int x = 0; x < w; ++x, d += 3) {
      uint8_t b = 0, g = 0, r = 0;
      auto fromTable = [&](int index) {
        const TRGBQuad q = colors[static_cast<size_t>(index & 255)];
        b = q.rgbBlue;
        g = q.rgbGreen;
        r = q.rgbRed;
      };
      switch (from) {
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 7 - 2 = 5.
        case pf1bit: fromTable((s[x >> 3] >> (7 - (x & 7))) & 1); break;
        // Even columns sit in the high four bits, odd ones in the low four.
        case pf4bit: fromTable((x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4)); break;
        case pf8bit: fromTable(s[x]); break;
        case pf15bit:
        case pf16bit: {
          const unsigned v = s[2 * x] | (unsigned(s[2 * x + 1]) << 8);
          // 5-5-5 or 5-6-5, red highest; each widened by repeating its top bits.
          auto widen5 = [](unsigned c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); };
          if (from == pf16bit) {
            const unsigned g6 = (v >> 5) & 63;
            r = widen5((v >> 11) & 31);
            g = static_cast<uint8_t>((g6 << 2) | (g6 >> 4));
          } else {
            r = widen5((v >> 10) & 31);
            g = widen5((v >> 5) & 31);
          }
          b = widen5(v & 31);
          break;
        }
        default:  // 32 bits: blue, green, red, unused
          b = s[4 * x];
          g = s[4 * x + 1];
          r = s[4 * x + 2];
          break;
      }
      d[0] = b;
      d[1] = g;
      d[2] = r;
    }
  }
  // Has to follow the loop above, which still reads the old rows. The rows are then fetched again,
  // since their address and length changed: at width 3 a row has 9 bytes in out but 12 in the
  // bitmap.
  bitmap.SetPixelFormat(pf24bit);
  for (int y = 0; y < h; ++y)
    std::memcpy(bitmap.ScanLine(y), out.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3,
                static_cast<size_t>(w) * 3);
}

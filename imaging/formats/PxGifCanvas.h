// The canvas on which the frames of an animated GIF are composed one after
// the other, the way a player shows them: disposal to the background,
// transparent pixels showing what lies below. Positions and sizes come from
// the file: every copy and fill is clipped to the canvas, and a canvas past
// the readers' pixel limit is refused. A frame of disposal 3 gives the
// canvas back as it was before the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TPxBitmap;
class TPxIOParams;

// What a frame of disposal 3 ("restore to previous") covered on a px24RGB
// canvas with an alpha channel, kept until the next frame is placed.
struct TPxGifUnder {
  int X = 0, Y = 0, W = 0, H = 0;  // clipped to the canvas
  std::vector<uint8_t> Pixels, Alpha;
};

// Keeps the canvas's pixels and alpha inside (x, y, w, h); Restore puts them
// back. Both clip to the canvas.
void GifKeepUnder(TPxBitmap& canvas, int64_t x, int64_t y, int64_t w, int64_t h, TPxGifUnder& under);
void GifRestoreUnder(TPxBitmap& canvas, const TPxGifUnder& under);

class TPxGifCanvas {
public:
  TPxGifCanvas();
  ~TPxGifCanvas();
  TPxGifCanvas(const TPxGifCanvas&) = delete;
  TPxGifCanvas& operator=(const TPxGifCanvas&) = delete;

  // Places the next frame (as the GIF reader returned it, alpha channel
  // included; it may be converted to 24 bits) at params' position and
  // returns the full frame composed so far (the caller owns it), in the
  // frame's own pixel format (1-bit frames come back in 24 bits) with the
  // canvas's alpha channel. params then describes a full frame: disposal
  // 2, position 0, the canvas's width and height. nil when the canvas would
  // exceed MaxPixels.
  std::unique_ptr<TPxBitmap> Place(TPxBitmap& frame, TPxIOParams& params);

  static constexpr int64_t MaxPixels = int64_t(1) << 26;

private:
  std::unique_ptr<TPxBitmap> FCanvas;
  int FPrevDisposal = 0, FPrevX = 0, FPrevY = 0, FPrevW = 0, FPrevH = 0;
  TPxGifUnder FUnder;
};

// The canvas on which the frames of an animated GIF are composed one after
// the other, the way a player shows them: disposal to the background,
// transparent pixels showing what lies below. Positions and sizes come from
// the file: every copy and fill is clipped to the canvas, and a canvas past
// the readers' pixel limit is refused.
#pragma once

#include <cstdint>
#include <memory>

class TPxBitmap;
class TPxIOParams;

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
};

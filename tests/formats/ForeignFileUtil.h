// Helpers of the tests of image files written by other programs: the
// committed fixtures (tests/formats/fixtures, made by make_foreign.py and
// make_foreign.sh there) read through the same road as the program's own
// File > Open, as top-down RGBA bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "tests/formats/ImageFormatTestUtil.h"

namespace fmttest {

inline std::string ForeignFixture(const std::string& name) {
  return std::string(QUILLET_SOURCE_DIR) + "/tests/formats/fixtures/" + name;
}

struct TForeignRead {
  bool Ok = false;
  std::string Error;    // LastError when the reading failed
  std::string Message;  // the reader's message (also on success)
  int Width = 0, Height = 0;
  int BitsPerSample = 0, SamplesPerPixel = 0;  // as the reader describes the file
  bool HasAlpha = false;
  std::vector<uint8_t> Rgba;  // top-down, alpha 255 without an alpha channel (or a full one)
  const uint8_t* At(int x, int y) const { return &Rgba[(size_t(y) * Width + x) * 4]; }
};

// Reads a fixture (frame `frame` of a multi-image file) the way the program
// opens a file; setup may change the parameters first.
inline TForeignRead ReadForeign(const std::string& name, int frame = 0,
                                const std::function<void(TPxIOParams&)>& setup = {}) {
  TForeignRead r;
  TImagoIO io;
  io.Params().SetImageIndex(frame);
  if (setup) setup(io.Params());
  io.LoadFromFileAuto(ForeignFixture(name));
  r.Message = io.Params().ReadMessage;
  r.BitsPerSample = io.Params().BitsPerSample;
  r.SamplesPerPixel = io.Params().SamplesPerPixel;
  if (io.Aborting() != 0) {
    r.Error = io.LastError();
    return r;
  }
  TPxBitmap& b = *io.PxBitmap();
  r.Ok = true;
  r.Width = b.Width();
  r.Height = b.Height();
  // An alpha channel flagged full is opaque to every writer and view.
  r.HasAlpha = b.HasAlphaChannel() && !b.GetAlphaChannel()->Full();
  const std::vector<uint8_t> rgb = RgbOf(b);
  r.Rgba.resize(size_t(r.Width) * r.Height * 4);
  for (int y = 0; y < r.Height; ++y)
    for (int x = 0; x < r.Width; ++x) {
      const size_t i = size_t(y) * r.Width + x;
      r.Rgba[4 * i] = rgb[3 * i];
      r.Rgba[4 * i + 1] = rgb[3 * i + 1];
      r.Rgba[4 * i + 2] = rgb[3 * i + 2];
      r.Rgba[4 * i + 3] = r.HasAlpha ? b.GetAlphaChannel()->ScanLine(y)[x] : 255;
    }
  return r;
}

}  // namespace fmttest

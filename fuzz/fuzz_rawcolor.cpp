// The RAW developing steps on random working images and options: balance,
// demosaicing, conversion, output, the 45-degree turn and the Foveon
// interpolation. The first 16 bytes choose sizes and options; the rest
// fills the samples.
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/formats/PxRawColor.h"
#include "imaging/model/PxBitmap.h"

// The order matters: sizes are set before the allocation, samples are filled before balancing, and
// the histogram from the conversion is handed to the output step. An EPxRawException from a step
// ends the run quietly; other exceptions escape.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || size > (1 << 16)) return 0;
  const uint8_t* h = data;
  CameraRawContext c;
  c.height = 1 + h[0] % 40;
  c.width = 1 + h[1] % 40;
  static const uint32_t patterns[] = {0,           0x94949494u, 0x61616161u, 0x16161616u, 0xB4B4B4B4u,
                                      0xE1E4E1E4u, 0x1E4E1E4Eu, 0x8D8D8D8Du};
  c.filters = patterns[h[2] & 7];
  c.colors = 1 + (h[2] >> 3) % 4;
  c.black = h[3] * 64;
  // Ranges from -3616 to 47384, so it may be negative or lie below the black level.
  c.maximum = 0x4000 + int(h[4]) * 200 - 20000;
  c.autoWhiteBalance = h[5] & 1;
  c.cameraWhiteBalance = h[5] & 2;
  c.cameraRed = (h[5] & 4) ? -1.0f : float(h[6]) / 7;
  c.cameraBlue = float(h[7]) / 13;
  float f[4];
  std::memcpy(f, h + 8, 8);  // gamma and brightness: any float, NaN too
  c.gamma = f[0];
  c.brightness = f[1];
  c.xmag = 1 + (h[5] >> 3 & 1);
  c.ymag = 1 + (h[5] >> 4 & 1);
  c.isCMY = h[5] >> 5 & 1;
  if (h[5] & 0x40) {
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 4; ++k) c.matrix[r][k] = float(int(h[(r * 4 + k) % 16]) - 128) / 37;
    c.useMatrix = 1;
  }
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) c.whiteSample[r][k] = uint16_t(h[(r + k) % 16] * 97);
  RawAllocImage(c);
  size_t at = 16;
  for (auto& px : c.image)
    for (auto& v : px) {
      // Little-endian pairs; once fewer than two bytes are left the samples are zero, so with size
      // 19 the lone byte 18 is dropped.
      v = at + 1 < size ? uint16_t(data[at] | data[at + 1] << 8) : 0;
      at += 2;
    }
  // h[12] is also the first byte of the brightness float, so these switches and that value change
  // together.
  const bool foveon = h[12] & 1;
  const bool bits48 = h[12] & 2;
  try {
    if (foveon) {
      FoveonInterpolate(c);
    } else {
      ScaleRawColors(c);
    }
    c.trim = 0;
    if (c.filters) {
      c.trim = 1;
      RawDemosaic(c);
    }
    // With a trim of 1 a width of 2 leaves no columns and stops here, while a width of 3 leaves
    // one.
    if (c.width - 2 * c.trim <= 0 || c.height - 2 * c.trim <= 0) return 0;
    std::vector<uint32_t> hist;
    ConvertRawToRgb(c, hist);
    TPxBitmap out;
    WriteRawOutput(c, hist, out, bits48);
    if (h[12] & 4) FujiRotate(out);
  } catch (const EPxRawException&) {
  }
  return 0;
}

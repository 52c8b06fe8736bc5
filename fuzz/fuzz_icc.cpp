// Feeds arbitrary bytes to the colour-profile loader (tag table walk and
// texts, then LittleCMS) and converts a few pixels when a profile opens.
#include <cstdint>
#include <vector>

#include "imaging/model/PxICC.h"
#include "imaging/model/PxModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    return true;
  }();
  (void)init;
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> input(data, data + size);
  TPxICC icc;
  icc.LoadFromBuffer(input.data(), static_cast<int>(input.size()));
  if (icc.NoticeText().size() >= 1000 || icc.DescriptionText().size() >= 1000) __builtin_trap();
  if (icc.IsValid()) {
    static TPxICC* srgb = [] {
      auto* p = new TPxICC;
      p->LoadSRGB();
      return p;
    }();
    const uint8_t pixels[12] = {0, 0, 0, 255, 255, 255, 10, 200, 30, 128, 128, 128};
    uint8_t out[12] = {};
    icc.TransformPixels(srgb, iccRGB24, iccBGR24, pixels, out, 4);
    icc.TransformPixels(srgb, iccGray8, iccBGR24, pixels, out, 4);
  }
  return 0;
}

// The preset list (see PxVectPresets.h); the pictures are in
// PxVectPresetsData.cpp.
#include "imaging/views/PxVectPresets.h"

// Gathers four picture arrays defined in another source file into one table. Each array's length
// appears twice, in its declaration and as its row's DataSize, and the two must agree.
extern const uint8_t PxVectPreset1[9376];
extern const uint8_t PxVectPreset2[1055];
extern const uint8_t PxVectPreset3[1252];
extern const uint8_t PxVectPreset4[3329];

const std::vector<TPxPresetImage>& PxPresetImages() {
  static const std::vector<TPxPresetImage> list = {
      {9376, PxVectPreset1, 8, 18, 29, 140, 119},
      {1055, PxVectPreset2, 8, 13, 1, 95, 98},
      {1252, PxVectPreset3, 8, 30, 14, 147, 92},
      {3329, PxVectPreset4, 8, 17, 17, 131, 131},
  };
  return list;
}

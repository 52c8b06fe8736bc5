// The soft shadow settings shared by annotation objects and thumbnail cells.
#pragma once

#include <cstdint>

struct TPxVSoftShadow {
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
};

// A photo-like picture as a binary PPM, the same bytes on every run (smooth
// colour fields with a checkered shift and a grain of noise, made from
// integers only), for JPEG files that tests damage in set places: pictures
// drawn by outside tools may differ from run to run.
#pragma once

#include <random>
#include <string>

inline std::string PhotoPpm(int w, int h) {
  std::string p = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::mt19937 grain(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int n = static_cast<int>(grain() % 24);
      p += static_cast<char>((x * 255 / w + n) & 0xFF);
      p += static_cast<char>(((x + y) * 255 / (w + h) + ((x / 40 + y / 30) % 2) * 60 + n) & 0xFF);
      p += static_cast<char>(((x * y) / 97 + n) & 0xFF);
    }
  return p;
}

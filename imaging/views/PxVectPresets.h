// The built-in preset pictures of the annotation layer: four PNG pictures
// kept in the program, each with a rectangle marking an area of it in
// picture pixels. Nothing in the program reads them yet.
#pragma once

#include <cstdint>
#include <vector>

struct TPxPresetImage {
  int32_t DataSize = 0;
  const uint8_t* Data = nullptr;  // program constant data, not owned
  int FileType = 8;               // PNG
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The list, in its fixed order (built on first use, lives until exit).
const std::vector<TPxPresetImage>& PxPresetImages();

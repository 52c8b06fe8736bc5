// TPxQuantizer: chooses a palette of at most ColorCount colours for one image
// and maps colours to palette entries.
//
// Strategy by image: a palette image keeps its own palette; a gray image gets
// an even gray ramp; a 24-bit image with no more distinct colours than wanted
// gets exactly its colours (in first-seen order); any other 24-bit image goes
// through a variance box splitter below 128 colours and through a neural
// network (a one-dimensional self-organising map) at 128 colours or more.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/model/PxCore.h"

class TPxBitmap;

class TPxQuantizer {
public:
  // bitmap: the source image; it must outlive the quantizer. palette: room for
  // at least colorCount entries; the constructor writes the palette there
  // (entries the strategy does not produce keep their content). colorCount:
  // 1..1024 (clamped). quality: -1 for an automatic sampling factor, or
  // 0..100 for the neural network (100 samples every pixel).
  TPxQuantizer(TPxBitmap* bitmap, TRGBColor* palette, int colorCount, int quality = -1);
  ~TPxQuantizer();
  TPxQuantizer(const TPxQuantizer&) = delete;
  TPxQuantizer& operator=(const TPxQuantizer&) = delete;

  // The palette index standing for the colour; -1 when the exact-colours
  // strategy does not hold it.
  int ColorIndex(const TRGBColor& color);

  // For a gray image that is not a palette image, for writers whose palette
  // is theirs to choose: the palette becomes the image's own gray levels when
  // it has no more than ColorCount of them (rising; the rest of the entries
  // repeat the last), else ColorCount levels spread over the whole range
  // with black and white at the ends (sixteen levels are 17 apart, as
  // readers widen 4-bit samples), and ColorIndex answers in it. The even ramp
  // of the constructor stops short of white (0, 16, ... 240). False, with
  // nothing changed, for other images. HasExactColors then tells whether the
  // image's own levels were kept.
  bool SpreadGrayLevels(TRGBColor* palette);

  // 0 neural network, 1 box splitter (meaningful when HasAlgorithmState).
  int Algorithm() const { return FAlgorithm; }
  bool HasAlgorithmState() const { return FNeural != nullptr || FBoxes != nullptr; }
  bool IsGray() const { return FGray; }
  bool HasExactColors() const { return FHasExact; }
  int ExactColorCount() const { return static_cast<int>(FExact.size()); }
  int ColorCount() const { return FColorCount; }
  // Boxes made by the box splitter (0 for the other strategies).
  int BoxCount() const;
  // Sampling factor the neural network learned with (0 for the others).
  int SamplingFactor() const;

  struct TNeuralState;
  struct TBoxState;

private:
  bool CollectExactColors(TRGBColor* palette);
  int ExactIndex(uint32_t packed) const;

  int FAlgorithm = 0;
  std::unique_ptr<TNeuralState> FNeural;
  std::unique_ptr<TBoxState> FBoxes;
  bool FGray = false;
  bool FHasExact = false;
  std::vector<TRGBColor> FExact;
  // Open-addressed lookup of the exact colours: packed colour + 1 (0 = free)
  // and its index.
  std::vector<uint32_t> FExactKeys;
  std::vector<int> FExactIndex;
  int FColorCount = 0;
  TPxBitmap* FImage = nullptr;
  bool FImageIsPalette = false;
  std::vector<TRGBColor> FImagePalette;
  // Entry of each gray level after SpreadGrayLevels (empty before).
  std::vector<uint8_t> FGrayIndex;
};

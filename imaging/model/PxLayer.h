// One layer of a layered page: an image placed on the page at PosX, PosY,
// with its opacity, visibility and name. The PSD reader fills these records
// and the PSD writer reads them; the page view shows them and adds its own
// drawing state on top.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"

class TPxLayer {
public:
  TPxLayer() : FBitmap(new TPxBitmap()), FOwnsBitmap(true) {}
  // A layer that shows an image it does not own (the image must outlive it).
  explicit TPxLayer(TPxBitmap* shared) : FBitmap(shared), FOwnsBitmap(false) {}
  virtual ~TPxLayer() {
    if (FOwnsBitmap) delete FBitmap;
  }
  TPxLayer(const TPxLayer&) = delete;
  TPxLayer& operator=(const TPxLayer&) = delete;

  TPxBitmap* Bitmap() const { return FBitmap; }
  bool OwnsBitmap() const { return FOwnsBitmap; }

  // Size of the layer on the page; the image is resampled to it on saving
  // when the two differ. 0 means the image's own size.
  int LayerWidth() const { return FLayerWidth > 0 ? FLayerWidth : FBitmap->Width(); }
  int LayerHeight() const { return FLayerHeight > 0 ? FLayerHeight : FBitmap->Height(); }
  void SetLayerSize(int width, int height) {
    FLayerWidth = width;
    FLayerHeight = height;
  }

  int PosX = 0;
  int PosY = 0;
  int Transparency = 255;  // opacity, 0..255
  bool Visible = true;
  std::string Name;
  // This layer is the user mask of the layer before it.
  bool IsMask = false;
  bool Cropped = false;
  bool UseResampleFilter = false;
  int ResampleFilter = 0;

private:
  TPxBitmap* FBitmap;
  bool FOwnsBitmap;
  int FLayerWidth = 0, FLayerHeight = 0;
};

using TPxLayerList = std::vector<std::unique_ptr<TPxLayer>>;

// One layer of a layered page: an image placed on the page at PosX, PosY,
// with its opacity, visibility and name. The PSD reader fills these records
// and the PSD writer reads them; the page view shows them and adds its own
// drawing state on top.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "platform/core/Types.h"

class TImagoView;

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
  // Shows another image: the old one is freed when owned (and not the new
  // one); owns tells whether the layer frees the new one.
  void SetBitmap(TPxBitmap* bitmap, bool owns) {
    if (FOwnsBitmap && FBitmap != bitmap) delete FBitmap;
    FBitmap = bitmap;
    FOwnsBitmap = owns;
  }
  // Hands the image to the caller: the layer no longer frees it.
  TPxBitmap* ReleaseBitmap() {
    FOwnsBitmap = false;
    return FBitmap;
  }
  // The explicit size (0: the image's own).
  int Width() const { return FLayerWidth; }
  int Height() const { return FLayerHeight; }
  void SetWidth(int w) { FLayerWidth = w; }
  void SetHeight(int h) { FLayerHeight = h; }

  // Every drawing field back to its default; the owner, the image, its
  // ownership, the resampling choice and the name stay.
  void ResetLayer() {
    FLayerWidth = FLayerHeight = 0;
    Visible = true;
    VisibleBox = true;
    Transparency = 255;
    PosX = PosY = 0;
    ClientRect = {};
    Cropped = false;
    Locked = false;
    Selectable = true;
    Magnify = false;
    MagnifyFactor = 2.0;
    MagnifyShape = 0;
    MagnifySource = 1;
    Operation = 0;
    DataBlock.reset();
    DataSize = 0;
    IsMask = false;
    for (int& g : DrawnGeometry) g = 0;
    DrawOuter = false;
  }
  // Copies the other layer's fields and pixels (into this layer's own
  // image). The caller's data block is shared, not copied: it is freed with
  // the last layer that refers to it.
  void CopyFrom(const TPxLayer& other) {
    FLayerWidth = other.FLayerWidth;
    FLayerHeight = other.FLayerHeight;
    if (other.FBitmap != FBitmap) FBitmap->Assign(other.FBitmap);
    Visible = other.Visible;
    VisibleBox = other.VisibleBox;
    Selectable = other.Selectable;
    Transparency = other.Transparency;
    PosX = other.PosX;
    PosY = other.PosY;
    ClientRect = other.ClientRect;
    Cropped = other.Cropped;
    Locked = other.Locked;
    Magnify = other.Magnify;
    MagnifyFactor = other.MagnifyFactor;
    MagnifyShape = other.MagnifyShape;
    MagnifySource = other.MagnifySource;
    Operation = other.Operation;
    DataBlock = other.DataBlock;
    DataSize = other.DataSize;
    ResampleFilter = other.ResampleFilter;
    UseResampleFilter = other.UseResampleFilter;
    Name = other.Name;
    IsMask = other.IsMask;
    DrawOuter = other.DrawOuter;
  }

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

  // The page view's drawing state (a layer built by a reader leaves these
  // at their defaults). Owner: the view showing the layer, nil otherwise.
  TImagoView* Owner = nullptr;
  bool VisibleBox = true;
  // Where the layer was drawn last, in the view's client pixels.
  TRect ClientRect;
  bool Locked = false;
  bool Selectable = true;
  bool Magnify = false;
  double MagnifyFactor = 2.0;
  uint8_t MagnifyShape = 0;   // 0 rectangle, 1 ellipse
  uint8_t MagnifySource = 1;  // 0 the page image, 1 what is on screen
  uint8_t Operation = 0;      // blend mode of the drawing
  // A caller's data, shared by copies and freed with the last of them.
  std::shared_ptr<void> DataBlock;
  int DataSize = 0;
  // Destination x, y, width, height and source x, y, width, height of the
  // last drawing.
  int DrawnGeometry[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  bool DrawOuter = false;

private:
  TPxBitmap* FBitmap;
  bool FOwnsBitmap;
  int FLayerWidth = 0, FLayerHeight = 0;
};

using TPxLayerList = std::vector<std::unique_ptr<TPxLayer>>;

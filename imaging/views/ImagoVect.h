// TImagoVect: the page view with an annotation layer. It keeps the layer's
// objects (TPxVectCore: storage, accessors, drawing, stream and object
// undo) over the page image, burns them into the image and copies them
// from and to another layer.
//
// Until the page view is in place this class holds the page image itself
// (Image(), owned); the view's painting, zoom and undo hooks attach here.
//
// Ownership: the layer owns its image and objects. Threads: user-interface
// thread.
#pragma once

#include <functional>
#include <memory>

#include "imaging/views/PxVectObjects.h"

class TPxBitmap;

// Makes the memo layout measure glyphs with the windowing layer's fonts
// (every TImagoVect does this when created).
void InstallVectGlyphMetrics();

class TImagoVect : public TPxVectCore {
public:
  TImagoVect();
  ~TImagoVect() override;

  // The page image (owned).
  TPxBitmap* Image() { return FImage.get(); }
  TPxBitmap* GetImageBitmap() { return FImage.get(); }

  // The image, then (for a layer) every object and the scale; the
  // selection is not copied. nullptr removes every object. Assigning a
  // layer to itself does nothing.
  void Assign(const TImagoVect* source);

  // Draws every object into the page image, then tells OnImageChange. The
  // objects stay on the layer.
  void BurnObjectsIntoImage(bool antialias);

  std::function<void(TImagoVect* sender)> OnImageChange;
  // Called by Refresh (the view repaints).
  std::function<void(TImagoVect* sender)> OnRefresh;

  void Refresh() override {
    if (OnRefresh) OnRefresh(this);
  }

private:
  std::unique_ptr<TPxBitmap> FImage;
};

// TImagoVect (see ImagoVect.h).
#include "imaging/views/ImagoVect.h"

#include "imaging/model/PxBitmap.h"

TImagoVect::TImagoVect() : FImage(std::make_unique<TPxBitmap>()) {}

TImagoVect::~TImagoVect() = default;

void TImagoVect::Assign(const TImagoVect* source) {
  if (source == this) return;
  if (source) FImage->Assign(const_cast<TImagoVect*>(source)->FImage.get());
  AssignObjects(source);
}

void TImagoVect::BurnObjectsIntoImage(bool antialias) {
  DrawObjectsToBitmap(FImage.get(), antialias, -1);
  Refresh();
  if (OnImageChange) OnImageChange(this);
}

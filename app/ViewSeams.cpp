/*
 * Copies a grid item's file name, texts and read parameters into a plain struct, and appends a new
 * item from such a struct. Both directions use the same grid slots, so a field added to one must
 * be added to the other.
 */
#include "app/ViewSeams.h"

#include "imaging/io/PxIOParams.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"

TGridItem GridItemOf(TImagoMView* grid, int i) {
  TGridItem r;
  if (!grid || i < 0 || i >= grid->ImageCount()) return r;
  r.FileName = grid->GetImageFileName(i);
  r.Caption = grid->GetBottomText(i)->Caption();
  r.Identity = grid->GetInfoText(i)->Caption();
  // Without a parameter record the struct's defaults stay: size 0 x 0, 3 samples of 8 bits.
  if (TPxIOParams* p = grid->GetMIO()->GetParams(i)) {
    r.Width = p->Width;
    r.Height = p->Height;
    r.SamplesPerPixel = p->SamplesPerPixel;
    r.BitsPerSample = p->BitsPerSample;
    r.DpiX = p->DpiX();
    r.DpiY = p->DpiY();
  }
  return r;
}

int AppendGridItem(TImagoMView* grid, const TGridItem& item) {
  const int i = grid->AppendImage();
  grid->SetImageFileName(i, item.FileName);
  grid->SetImageFlag(i, item.FileName.empty() ? 0 : 1);
  grid->GetBottomText(i)->SetCaption(item.Caption);
  grid->GetInfoText(i)->SetCaption(item.Identity);
  if (TPxIOParams* p = grid->GetMIO()->GetParams(i)) {
    p->Width = item.Width;
    p->Height = item.Height;
    p->SamplesPerPixel = item.SamplesPerPixel;
    p->BitsPerSample = item.BitsPerSample;
    p->SetDpiX(item.DpiX);
    p->SetDpiY(item.DpiY);
  }
  return i;
}

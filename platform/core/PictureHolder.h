// TPictureHolder: the non-visual side of an image control, so that the byte
// and pixel libraries can load into and save from a control's picture
// without knowing the windowing layer; and the conversion of a system bitmap
// to 24 bits those libraries read in place.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "platform/core/Graphics.h"

// Something on screen that shows a system bitmap it owns (the windowing
// layer's TImage). Components that load into or save from that picture
// attach here and ask to be told when it goes. The holder calls
// NotifyPictureFree() at the start of its destructor, while the bitmap still
// exists; listeners may remove themselves (or others) while being told.
// Threads: the holder's thread only.
class TPictureHolder {
public:
  TPictureHolder() = default;
  virtual ~TPictureHolder();
  TPictureHolder(const TPictureHolder&) = delete;
  TPictureHolder& operator=(const TPictureHolder&) = delete;

  // The picture's bitmap, owned by the holder (never null). Setting its
  // Modified flag shows the new pixels.
  virtual TBitmap* PictureBitmap() = 0;

  // Returns an id for RemoveFreeNotification.
  int AddFreeNotification(std::function<void(TPictureHolder* sender)> listener);
  void RemoveFreeNotification(int id);

protected:
  // Tells every listener once and forgets them.
  void NotifyPictureFree();

private:
  std::vector<std::pair<int, std::function<void(TPictureHolder*)>>> FFreeListeners;
  int FNextFreeId = 0;
};

// Converts bitmap to pf24bit in place, keeping what it shows (a colour table
// is resolved; 15-, 16- and 32-bit pixels are reduced to their colour). A
// pf24bit bitmap is left alone.
void ConvertBitmapTo24(TBitmap& bitmap);

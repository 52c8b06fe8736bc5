/*
 * Keeps a list of I/O parameter objects in step with the images of an attached view. Attaching
 * registers a change listener and tops the list up to the image count; after that GridChanged
 * repeats the view's inserts, deletes and moves on FParams, so an index means the same image in
 * both. The same notifications shift AcquirePosition while an acquisition runs.
 */
#include "imaging/views/ImagoMIO.h"

#include "imaging/io/PxTwain.h"
#include "imaging/io/PxView.h"
#include "imaging/io/PxWia.h"
#include "imaging/views/ImagoMView.h"

TImagoMIO::TImagoMIO() = default;

TImagoMIO::~TImagoMIO() {
  // The listener captures this, so it must not outlive the object.
  if (FGrid && FListener >= 0) FGrid->RemoveChangeListener(FListener);
  while (!FParams.empty()) FParams.pop_back();
}

void TImagoMIO::SetAttachedMView(TImagoMView* grid) {
  if (FGrid && FListener >= 0) FGrid->RemoveChangeListener(FListener);
  FListener = -1;
  FGrid = grid;
  if (!grid) return;
  FListener = grid->AddChangeListener([this](void*, TPxView*, int code) { GridChanged(code); }, this);
  while (ParamsCount() < grid->ImageCount()) FParams.push_back(std::make_unique<TPxIOParams>());
}

void TImagoMIO::GridChanged(int code) {
  // Code 1 drops the view without unregistering, so the destructor and a later attach no longer
  // touch it.
  if (code == 1) {
    FGrid = nullptr;
    FListener = -1;
    return;
  }
  if (!FGrid) return;
  const int at = FGrid->LastChangeIndex();
  // While an acquisition runs, its next position follows the user's
  // inserts, deletes and moves before it, so that its pages stay together
  // and in order (an item put at the position itself goes after them).
  const bool follow = FAcquiring && !FReceiving;
  switch (FGrid->LastChangeKind()) {
    case 1:
      InsertParams(at);
      if (follow && at < AcquirePosition) ++AcquirePosition;
      break;
    case 2:
      DeleteParams(at);
      if (follow && at < AcquirePosition) --AcquirePosition;
      break;
    case 3: {
      const int to = FGrid->LastChangeNewIndex();
      MoveParams(at, to);
      if (follow && at != to && to >= 0) {
        // The target index counts positions after the removal, so it is compared with the already
        // lowered position: with 5, a move from 2 to 7 gives 4, and one from 7 to 2 gives 6.
        if (at < AcquirePosition) --AcquirePosition;
        if (to < AcquirePosition) ++AcquirePosition;
      }
      break;
    }
    default: break;
  }
}

TPxIOParams* TImagoMIO::GetParams(int index) {
  return index >= 0 && index < ParamsCount() ? FParams[static_cast<size_t>(index)].get() : nullptr;
}

void TImagoMIO::InsertParams(int index) {
  auto p = std::make_unique<TPxIOParams>();
  if (!FParams.empty()) {
    // Compression comes from the entry now at index, or from the last one when index is out of
    // range.
    const int from = index >= 0 && index < ParamsCount() ? index : ParamsCount() - 1;
    p->AssignCompression(*FParams[static_cast<size_t>(from)]);
  }
  if (index < 0) index = 0;
  if (index >= ParamsCount())
    FParams.push_back(std::move(p));
  else
    FParams.insert(FParams.begin() + index, std::move(p));
}

void TImagoMIO::DeleteParams(int index) {
  if (index < 0 || index >= ParamsCount()) return;
  FParams.erase(FParams.begin() + index);
}

void TImagoMIO::MoveParams(int index, int newIndex) {
  if (index < 0 || index >= ParamsCount() || newIndex < 0 || newIndex == index) return;
  auto p = std::move(FParams[static_cast<size_t>(index)]);
  FParams.erase(FParams.begin() + index);
  // Tested after the erase: of 4 entries, moving 1 to 3 leaves 3, so the entry is appended.
  if (newIndex < ParamsCount())
    FParams.insert(FParams.begin() + newIndex, std::move(p));
  else
    FParams.push_back(std::move(p));
}

void TImagoMIO::CopyParamsToAll() {
  // Starting at 1 also keeps an empty list from reaching FParams[0].
  for (int i = 1; i < ParamsCount(); ++i) FParams[static_cast<size_t>(i)]->AssignCompression(*FParams[0]);
}

void TImagoMIO::SetDefaultDpi(TPxIOParams& params) {
  // Values below 2 count as unset, separately for each axis.
  if (params.DpiX() < 2) params.SetDpiX(DefaultDpiX);
  if (params.DpiY() < 2) params.SetDpiY(DefaultDpiY);
}

void TImagoMIO::UpdateGrid() {
  if (FGrid) FGrid->Update();
}

void TImagoMIO::DoFinishWork() {
  // Handlers receive a null view if it has gone meanwhile.
  if (OnProgress) OnProgress(FGrid, 100);
  if (OnFinishWork) OnFinishWork(FGrid);
}

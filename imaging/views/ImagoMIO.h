// TImagoMIO: the multi-image I/O component of a thumbnail grid. It keeps one
// TPxIOParams per grid item, always in step with the grid's item list
// (through the grid's change listener: inserts, deletes and moves), and is
// the place where multi-page loads and saves of a grid are built.
//
// It lives with the views because it follows a grid; the image I/O library
// below knows nothing of it.
//
// Ownership: the grid that created it (TImagoMView::GetMIO) owns it; it owns
// its records. Threads: user-interface thread only (the grid creates it
// there before any background load writes into a record, and background
// writes hold ImagingLock).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/io/PxIOParams.h"

class TImagoMView;
class TPxView;

class TImagoMIO {
public:
  TImagoMIO();
  ~TImagoMIO();
  TImagoMIO(const TImagoMIO&) = delete;
  TImagoMIO& operator=(const TImagoMIO&) = delete;

  TImagoMView* AttachedMView() const { return FGrid; }
  // Unregisters from the old grid, registers with the new one and appends
  // default records until there is one per item (never removes records).
  void SetAttachedMView(TImagoMView* grid);
  // The grid's change notification: code 1 the grid is gone; otherwise the
  // grid's last change (1 insert, 2 delete, 3 move) is applied to the records.
  void GridChanged(int code);
  int ParamsCount() const { return static_cast<int>(FParams.size()); }
  // nil out of range.
  TPxIOParams* GetParams(int index);
  void InsertParams(int index);
  void DeleteParams(int index);
  void MoveParams(int index, int newIndex);
  // Copies the encoding options of item 0's record into every other record.
  void CopyParamsToAll();
  // A resolution below 2 becomes the default resolution.
  static void SetDefaultDpi(TPxIOParams& params);
  // The grid's Update.
  void UpdateGrid();
  // OnProgress (100), then OnFinishWork.
  virtual void DoFinishWork();

  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool SimplifiedParamsDialogs = true;
  uint8_t DitherMethod = 1;
  int AcquirePosition = 0;
  std::atomic<uint8_t> Aborting{0};
  int ListenerHandle() const { return FListener; }
  std::function<void(TPxView*, int)> OnProgress;
  std::function<void(TPxView*)> OnFinishWork;

private:
  TImagoMView* FGrid = nullptr;
  int FListener = -1;
  std::vector<std::unique_ptr<TPxIOParams>> FParams;
};

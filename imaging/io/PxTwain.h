// The scanner acquisition engine: scanner parameters (TPxTWainParams), the
// connection to the source manager (states 1 to 7, source list, capability
// negotiation, the modal event loop) and the transfers that turn each
// scanned page into a TPxBitmap handed to a page sink.
//
// The source manager is reached through platform/scan's
// TwainSourceManagerEntry (SANE devices on this platform). There are no
// system windows at this floor: the proxy window is a token kept in the
// shared record, and the modal loop polls the source for its messages and
// runs the tasks posted to the user-interface thread meanwhile.
//
// Threads: one at a time. The engine may run on the user-interface thread
// (its modal loop then runs the tasks posted there) or on the scanner thread
// (platform/scan's ScanThread.h), where the source manager's calls run
// without a hop. PxTW_RequestCancel may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/PxLists.h"
#include "platform/scan/TwainTypes.h"

class TPxBitmap;
class TPxIOParams;
struct TPxProgressRec;
struct TPxTWainConnection;
class TPxTWainParams;
bool PxTW_SetCapabilities(TPxTWainConnection& c);
bool ReadSourceCapabilities(TPxTWainParams& params, bool sendFirst);

// Receives one scanned page. The bitmap is freed when the sink returns: the
// sink copies what it keeps, and may hand back (through params) a parameter
// record the engine fills for the page.
using TPxTWainPageSink = std::function<void(TPxBitmap* bitmap, TPxIOParams*& params)>;

// Kept between acquisitions of one component: the loaded source manager and
// the proxy window.
struct TPxTWainShared {
  bool Library = false;
  DSMENTRYPROC Entry = nullptr;
  void* ProxyWindow = nullptr;
};

class TPxTWainParams {
public:
  // ownerIsMultiImage: the owner is a multi-image component (feeder, auto
  // feed and duplex start enabled).
  explicit TPxTWainParams(void* owner = nullptr, bool ownerIsMultiImage = false);
  ~TPxTWainParams();
  TPxTWainParams(const TPxTWainParams&) = delete;
  TPxTWainParams& operator=(const TPxTWainParams&) = delete;

  void* Owner() const { return FOwner; }
  bool VisibleDialog = true;
  bool TransferAsHandle = true;
  std::string AppInfo, AppManufacturer, AppProductFamily, AppProductName;

  int SourceCount();
  // The product name of source index; empty when index is not below the count.
  std::string SourceName(int index);
  int SelectedSource() const { return FSelectedSource; }
  // Stores a new index and reads that source's capabilities at once.
  void SelectSource(int index);
  // Reads the selected source's capabilities once (until SelectSource).
  void ReadCapabilities();
  // Opens the source, sends the current parameters and reads every value
  // back; false when the source could not be opened.
  bool UpdateCapabilities();
  void FreeResources();

  TPxDoubleList& XResolution() { ReadCapabilities(); return FXResolution; }
  TPxDoubleList& YResolution() { ReadCapabilities(); return FYResolution; }
  TPxDoubleList& XScaling() { ReadCapabilities(); return FXScaling; }
  TPxDoubleList& YScaling() { ReadCapabilities(); return FYScaling; }
  TPxDoubleList& Contrast() { ReadCapabilities(); return FContrast; }
  TPxDoubleList& Brightness() { ReadCapabilities(); return FBrightness; }
  TPxDoubleList& Threshold() { ReadCapabilities(); return FThreshold; }
  TPxDoubleList& Rotation() { ReadCapabilities(); return FRotation; }
  TPxIntegerList& PixelType() { ReadCapabilities(); return FPixelType; }
  TPxIntegerList& BitDepth() { ReadCapabilities(); return FBitDepth; }
  TPxIntegerList& Orientation() { ReadCapabilities(); return FOrientation; }
  TPxIntegerList& SupportedSizes() { ReadCapabilities(); return FSupportedSizes; }
  bool FeederEnabled() { ReadCapabilities(); return FFeederEnabled; }
  void SetFeederEnabled(bool v) { FFeederEnabled = v; }
  bool AutoFeed() { ReadCapabilities(); return FAutoFeed; }
  void SetAutoFeed(bool v) { FAutoFeed = v; }
  bool DuplexEnabled() { ReadCapabilities(); return FDuplexEnabled; }
  void SetDuplexEnabled(bool v) { FDuplexEnabled = v; }
  bool AcquireFrameEnabled() { ReadCapabilities(); return FAcquireFrameEnabled; }
  void SetAcquireFrameEnabled(bool v) { FAcquireFrameEnabled = v; }
  bool ProgressIndicators() { ReadCapabilities(); return FProgressIndicators; }
  void SetProgressIndicators(bool v) { FProgressIndicators = v; }
  bool AutoDeskew() { ReadCapabilities(); return FAutoDeskew; }
  bool AutoBorderDetection() { ReadCapabilities(); return FAutoBorderDetection; }
  bool AutoBright() { ReadCapabilities(); return FAutoBright; }
  bool AutoRotate() { ReadCapabilities(); return FAutoRotate; }
  uint8_t Filter() { ReadCapabilities(); return FFilter; }
  bool BufferedTransfer() const { return FBufferedTransfer; }
  void SetBufferedTransfer(bool v) { FBufferedTransfer = v; }
  // side 0 left, 1 top, 2 right, 3 bottom (inches).
  double GetAcquireFrame(int side);
  void SetAcquireFrame(int side, double value);

  double Gamma() const { return FGamma; }
  double PhysicalWidth() const { return FPhysicalWidth; }
  double PhysicalHeight() const { return FPhysicalHeight; }
  bool FeederLoaded() const { return FFeederLoaded; }
  bool DuplexSupported() const { return FDuplexSupported; }
  bool PaperDetectable() const { return FPaperDetectable; }
  bool CapabilitiesRead() const { return FCapabilitiesRead; }
  TPxTWainShared& Shared() { return FShared; }
  const std::vector<TW_IDENTITY>& SourceList() { SourceCount(); return FSourceList; }

private:
  friend struct TPxTWainAccess;
  friend bool PxTW_SetCapabilities(TPxTWainConnection& c);
  friend bool ReadSourceCapabilities(TPxTWainParams& params, bool sendFirst);
  void ReadSourceList();

  void* FOwner;
  std::vector<TW_IDENTITY> FSourceList;
  int FSelectedSource = 0;
  bool FSourceListRead = false;
  bool FCapabilitiesRead = false;
  TPxDoubleList FXResolution, FYResolution, FXScaling, FYScaling;
  TPxIntegerList FPixelType, FBitDepth;
  double FGamma = 2.2;
  double FPhysicalHeight = 0, FPhysicalWidth = 0;
  bool FFeederEnabled;
  TPxIntegerList FOrientation;
  bool FProgressIndicators = true;
  double FAcquireFrame[4] = {0, 0, 0, 0};
  bool FBufferedTransfer = true;
  bool FDuplexEnabled;
  bool FAcquireFrameEnabled = false;
  bool FFeederLoaded = false, FDuplexSupported = false, FPaperDetectable = false;
  TPxDoubleList FContrast, FBrightness, FThreshold, FRotation;
  TPxIntegerList FSupportedSizes;
  bool FAutoFeed;
  bool FAutoDeskew = false, FAutoBorderDetection = false, FAutoBright = false, FAutoRotate = false;
  uint8_t FFilter = 0;
  TPxTWainShared FShared;
};

// One operation's connection to the source manager and a source.
struct TPxTWainConnection {
  int State = 1;
  DSMENTRYPROC Entry = nullptr;
  void* ParentWindow = nullptr;
  TW_UINT16 ReturnCode = TWRC_SUCCESS;
  TW_IDENTITY AppIdentity{};
  TW_IDENTITY SourceIdentity{};
  TW_USERINTERFACE UserInterface{};
  bool HideUI = false;
  TW_PENDINGXFERS Pending{};
  TPxTWainPageSink PageSink;
  // Called after the engine filled the record the sink handed back.
  std::function<void()> PageFilled;
  bool CloseAfterTransfer = false;
  TPxTWainParams* Params = nullptr;
  TPxIOParams* PageParams = nullptr;
  uint8_t TransferMode = 0;  // 0 native, 1 memory
  bool Done = false;
  bool StopLoop = false;
  std::unique_ptr<TPxBitmap> PageBitmap;
  TPxProgressRec* Progress = nullptr;
  TPxTWainShared* Shared = nullptr;
  void* OwnerWindow = nullptr;
  bool InvertOneBit = false;
  bool ModalUI = true;
  bool InTransfer = false;
  // A transfer failed: the feeder loop stops before the next page (also
  // when the caller gave no progress record whose flag could say so).
  bool TransferFailed = false;

  TPxTWainConnection();
  ~TPxTWainConnection();
};

// ----- connection routines (true on success)
bool PxTW_LoadSourceManager(TPxTWainConnection& c);
void PxTW_UnloadSourceManager(TPxTWainConnection& c, bool unload);
bool PxTW_OpenSourceManager(TPxTWainConnection& c, void* window);
bool PxTW_CloseSourceManager(TPxTWainConnection& c);
bool PxTW_OpenSource(TPxTWainConnection& c);
bool PxTW_CloseSource(TPxTWainConnection& c);
bool PxTW_EnableSource(TPxTWainConnection& c, void* window);
bool PxTW_DisableSource(TPxTWainConnection& c);
void PxTW_AbortAllPendingXfers(TPxTWainConnection& c);
// Offers a message (nullptr: "anything for me?") to the source; true when
// the source consumed it.
bool PxTW_MessageHook(TPxTWainConnection& c, void* message);
void PxTW_ModalEventLoop(TPxTWainConnection& c);
bool PxTW_SetCapabilities(TPxTWainConnection& c);
// One triplet; the return code lands in c.ReturnCode.
TW_UINT16 PxTW_Call(TPxTWainConnection& c, bool toSource, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

// The whole acquisition: true when at least one page was transferred.
// pageFilled (may be empty) is called after each page's record is filled.
// A set aborting flag of the progress record ends the batch between pages
// and a memory transfer between strips (the page in transfer is dropped).
bool PxTW_Acquire(TPxTWainParams& params, void* ownerWindow, TPxTWainShared& shared, TPxProgressRec* progress,
                  const TPxTWainPageSink& sink, const std::function<void()>& pageFilled = nullptr);
// The Cancel of the source's own progress indicator: the transfer running
// now ends as cancelled (a native transfer too, which the engine cannot
// stop between strips). Any thread.
void PxTW_RequestCancel();
void GetSourceList(std::vector<TW_IDENTITY>& list, TPxTWainShared& shared, void* ownerWindow,
                   TPxTWainParams* params = nullptr);
bool ReadSourceCapabilities(TPxTWainParams& params, bool sendFirst);
void ReleaseSourceManager(TPxTWainShared& shared, void* ownerWindow);

// ----- capability routines
bool GetFix32asDouble(TPxTWainConnection& c, TW_UINT16 cap, TPxDoubleList& list);
bool GetUINT16asInteger(TPxTWainConnection& c, TW_UINT16 cap, TPxIntegerList& list);
bool GetOneFIX32asDouble(TPxTWainConnection& c, TW_UINT16 cap, double& value);
bool GetOneBool(TPxTWainConnection& c, TW_UINT16 cap, bool& value);
bool GetOneUINT16(TPxTWainConnection& c, TW_UINT16 cap, int& value);
bool SetOnBoolCapability(TPxTWainConnection& c, TW_UINT16 cap, bool value);
bool SetOneUINT16Capability(TPxTWainConnection& c, TW_UINT16 cap, int value);
bool SetIntegerAsUINT16Capability(TPxTWainConnection& c, TW_UINT16 cap, TPxIntegerList& list);
bool SetDoubleAsFIX32Capability(TPxTWainConnection& c, TW_UINT16 cap, TPxDoubleList& list);
bool GetAcquireFrame(TPxTWainConnection& c, double frame[4]);
bool SetAcquireFrame(TPxTWainConnection& c, const double frame[4]);

// ----- transfers
// The feeder loop run when the source reports a page ready.
void PxTW_XferReadyMulti(TPxTWainConnection& c);
// Copies one strip of a memory transfer (block of blockSize bytes) into the
// page at the depth; rows, columns and bytes outside the page or the block
// are left out.
void CopyBuffer(TPxBitmap* page, const TW_IMAGEMEMXFER& strip, const uint8_t* block, size_t blockSize,
                int bitsPerPixel);

// Acquisition through the image-acquisition device manager (platform/scan's
// Wia.h, over SANE on this platform): lists the devices, opens one and builds
// its item tree, writes device and item properties, and runs a banded data
// transfer whose pages are decoded one by one into the work bitmap and
// handed to a page sink.
//
// Threads: one at a time (the window's scan runs it on the scanner thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/scan/Wia.h"

class TPxBitmap;
class TPxIOParams;
class TImagoIO;

struct TPxWiaDeviceInfo {
  std::string DeviceName, DeviceId;
  uint8_t DeviceKind = 0;  // 0 scanner, 1 camera, 2 video
  std::string DriverVersion, PortName, ServerName, VendorDescription;
};

// A node of the open device's item tree (the item is owned by the tree of
// the device manager's root; this node only refers to it).
struct TPxWiaItem {
  TWiaItem* ItemInterface = nullptr;
  std::vector<std::unique_ptr<TPxWiaItem>> SubItems;
  uint32_t Kinds = 0;  // bit k + 1 for item-type flag bit k
  bool Has(uint32_t flag) const;
};

class TPxWia {
public:
  // parentIO: the I/O component that owns this one, whose parameters also
  // receive each decoded page's parameters (nullptr for none).
  explicit TPxWia(void* owner = nullptr, TImagoIO* parentIO = nullptr);
  ~TPxWia();
  TPxWia(const TPxWia&) = delete;
  TPxWia& operator=(const TPxWia&) = delete;

  void EnumerateDevices();
  TPxWiaDeviceInfo* DeviceInfo(int index);
  int DeviceCount();
  bool SelectDevice(int index);
  void RefreshItemTree();
  TPxWiaItem* RootItem() const { return FRootItem.get(); }
  TPxWiaItem* FirstImageItem(TPxWiaItem* item);
  TPxWiaItem* LastImageItem(TPxWiaItem* item);
  bool SetItemProperty(uint32_t id, int32_t value);
  // A 38-character class-id text is written as a class id.
  bool WriteItemProperty(uint32_t id, const std::string& value, TWiaItem* item);
  bool WriteItemProperty(uint32_t id, int32_t value, TWiaItem* item);
  // Transfers the item (or the first image item); false when nothing could
  // be transferred.
  bool Transfer(TPxWiaItem* item, bool multiPage);

  std::function<void(TPxBitmap* bitmap, TPxIOParams*& params)> PageSink;
  // Called after the record PageSink handed back was filled.
  std::function<void()> PageFilled;
  std::function<bool(int percent)> ProgressSink;
  std::function<void(TPxWia* sender)> OnTreeChanged;
  bool CaptureFirst = true;
  bool DeleteCaptured = false;
  std::string RawCopyFileName;
  uint8_t RequestedFormat = 0;  // 0 device default, 1 memory bitmap, 2 JPEG
  int SelectedDevice() const { return FSelectedDevice; }
  uint8_t LastDeviceEvent() const { return FLastDeviceEvent; }
  TPxBitmap* WorkBitmap = nullptr;
  int PageResolutionX() const { return FPageResolution[0]; }
  int PageResolutionY() const { return FPageResolution[1]; }
  int PagesSkipped() const { return FPagesSkipped; }

  // Decodes one transferred page (format by the header's id) into the work
  // bitmap and hands it to the sink; false when the page cannot be decoded
  // (it is then skipped and counted, never replaced by an earlier page).
  bool DecodeTransferredPage(const TWiaDataHeader& header, const uint8_t* data, size_t size);

private:
  void FillItemTree(TPxWiaItem* item);
  void DeviceEvent(const std::string& eventId);

  std::unique_ptr<TWiaDevMgr> FDeviceManager;
  std::vector<TPxWiaDeviceInfo> FDeviceList;
  std::unique_ptr<TWiaItem> FDevice;
  std::unique_ptr<TPxWiaItem> FRootItem;
  void* FOwner;
  TImagoIO* FParentIO;
  int FSelectedDevice = 0;
  uint8_t FLastDeviceEvent = 0;
  int FPageResolution[2] = {0, 0};
  int FRegistrations[3] = {0, 0, 0};
  int FPagesSkipped = 0;
};

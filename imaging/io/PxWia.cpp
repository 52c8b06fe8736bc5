/*
 * Drives an imaging device from the device list to decoded pages. Opening a device builds a tree
 * of nodes that hold bare pointers into it, so the tree must be dropped before the device. A
 * transfer picks an image node, after taking a picture first if so set, gathers the banded bytes
 * of a page in a buffer and decodes them when the page ends. The decoded page goes to the page
 * sink, and its parameters are then copied to the sink's record and to the parent. Transfers, root
 * property writes and the device count try to open device 0 when none is open.
 */
#include "imaging/io/PxWia.h"

#include <cstring>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxDib.h"
#include "platform/core/Files.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"

// The flag must be a single bit: zero or a combination matches no k and gives false. The answer is
// read one place above the flag's own bit, as KindsOf stores it, so flag 0x2 (k = 1) looks at bit
// 2 of Kinds.
bool TPxWiaItem::Has(uint32_t flag) const {
  for (int k = 0; k < 32; ++k)
    if (flag == (1u << k)) return (Kinds >> (k + 1)) & 1u;
  return false;
}

namespace {
uint32_t KindsOf(uint32_t type) {
  uint32_t kinds = 0;
  // Bit 31 is left out because one place higher does not fit in 32 bits. A type of 0x5 has bits 0
  // and 2 set and becomes 0xA.
  for (int k = 0; k < 31; ++k)
    if (type & (1u << k)) kinds |= 1u << (k + 1);
  return kinds;
}
}  // namespace

TPxWia::TPxWia(void* owner, TImagoIO* parentIO) : FOwner(owner), FParentIO(parentIO) {
  FDeviceManager = TWiaDevMgr::Create();
  if (FDeviceManager) {
    const char* events[3] = {WIA_EVENT_ITEM_CREATED, WIA_EVENT_ITEM_DELETED, WIA_EVENT_TREE_UPDATED};
    // The callbacks capture this, so the registrations are kept for the destructor to withdraw.
    for (int i = 0; i < 3; ++i)
      FRegistrations[i] =
          FDeviceManager->RegisterEventCallback(events[i], [this](const std::string& id) { DeviceEvent(id); });
  }
  CaptureFirst = true;
}

TPxWia::~TPxWia() {
  // Unregistering comes first, since a later event would call into a destroyed object.
  if (FDeviceManager)
    for (int r : FRegistrations) FDeviceManager->UnregisterEventCallback(r);
  FRootItem.reset();
  FDevice.reset();
}

// An id other than the three registered ones changes nothing and does not reach OnTreeChanged. The
// code is stored before the call, so the handler can read it through LastDeviceEvent.
void TPxWia::DeviceEvent(const std::string& id) {
  if (id == WIA_EVENT_TREE_UPDATED)
    FLastDeviceEvent = 1;
  else if (id == WIA_EVENT_ITEM_CREATED)
    FLastDeviceEvent = 2;
  else if (id == WIA_EVENT_ITEM_DELETED)
    FLastDeviceEvent = 3;
  else
    return;
  if (OnTreeChanged) OnTreeChanged(this);
}

void TPxWia::EnumerateDevices() {
  if (!FDeviceManager) return;
  // Pointers handed out earlier by DeviceInfo are invalid from here on.
  FDeviceList.clear();
  for (const auto& d : FDeviceManager->EnumDeviceInfo()) {
    auto text = [&](uint32_t id) {
      auto it = d.Props.find(id);
      return it == d.Props.end() ? std::string() : it->second.Text;
    };
    auto type = d.Props.find(WIA_DIP_DEV_TYPE);
    if (type == d.Props.end() || text(WIA_DIP_DEV_ID).empty()) continue;  // a device whose read fails is skipped
    TPxWiaDeviceInfo info;
    info.DeviceId = text(WIA_DIP_DEV_ID);
    info.DeviceName = text(WIA_DIP_DEV_NAME);
    // The kind sits in the upper 16 bits: 0x00020001 gives 2, which is stored as 1 (camera).
    // Values other than 2 and 3 are stored as 0.
    const int kind = (type->second.Number >> 16) & 0xFFFF;
    info.DeviceKind = uint8_t(kind == 2 ? 1 : kind == 3 ? 2 : 0);
    info.DriverVersion = text(WIA_DIP_DRIVER_VERSION);
    info.PortName = text(WIA_DIP_PORT_NAME);
    info.ServerName = text(WIA_DIP_SERVER_NAME);
    info.VendorDescription = text(WIA_DIP_VEND_DESC);
    FDeviceList.push_back(std::move(info));
  }
}

TPxWiaDeviceInfo* TPxWia::DeviceInfo(int index) {
  if (FDeviceList.empty()) EnumerateDevices();
  if (index < 0 || index >= int(FDeviceList.size())) return nullptr;
  return &FDeviceList[size_t(index)];
}

int TPxWia::DeviceCount() {
  // Asking for the count has a side effect: the attempt to open device 0 also sets the selected
  // index to 0.
  if (!FRootItem) SelectDevice(0);
  if (FDeviceList.empty()) EnumerateDevices();
  return int(FDeviceList.size());
}

// The open device is closed before the new index is checked, so a failed call leaves none open
// while FSelectedDevice already holds the requested index.
bool TPxWia::SelectDevice(int index) {
  if (!FDeviceManager) return false;
  FRootItem.reset();
  FDevice.reset();
  FSelectedDevice = index;
  TPxWiaDeviceInfo* info = DeviceInfo(index);
  if (!info) return false;
  FDevice = FDeviceManager->CreateDevice(info->DeviceId.substr(0, 255));
  if (!FDevice) return false;
  FRootItem = std::make_unique<TPxWiaItem>();
  FRootItem->ItemInterface = FDevice.get();
  // Set anew for each device opened, so a caller that wants another value must assign it after
  // selecting.
  CaptureFirst = info->DeviceKind == 1;
  FillItemTree(FRootItem.get());
  return true;
}

// Nodes are appended, so the item must come in without children. Kinds is filled before Has is
// asked, and only folders are descended into.
void TPxWia::FillItemTree(TPxWiaItem* item) {
  item->Kinds = KindsOf(item->ItemInterface->ItemType());
  for (const auto& child : item->ItemInterface->Children()) {
    auto node = std::make_unique<TPxWiaItem>();
    node->ItemInterface = child.get();
    node->Kinds = KindsOf(child->ItemType());
    if (node->Has(WiaItemTypeFolder)) FillItemTree(node.get());
    item->SubItems.push_back(std::move(node));
  }
}

void TPxWia::RefreshItemTree() {
  if (!FRootItem) return;
  // The root node itself survives, but pointers to nodes below it dangle after this.
  FRootItem->SubItems.clear();
  FillItemTree(FRootItem.get());
}

// Searches depth first in tree order and tests the descendants, not the item passed in. A node
// that is both image and folder is returned itself.
TPxWiaItem* TPxWia::FirstImageItem(TPxWiaItem* item) {
  if (!item) return nullptr;
  for (auto& sub : item->SubItems) {
    if (sub->Has(WiaItemTypeImage)) return sub.get();
    if (sub->Has(WiaItemTypeFolder))
      if (TPxWiaItem* found = FirstImageItem(sub.get())) return found;
  }
  return nullptr;
}

// Mirror of FirstImageItem, walking backwards. Transfer uses it after a capture, relying on the
// new picture being last in the tree.
TPxWiaItem* TPxWia::LastImageItem(TPxWiaItem* item) {
  if (!item) return nullptr;
  for (auto it = item->SubItems.rbegin(); it != item->SubItems.rend(); ++it) {
    if ((*it)->Has(WiaItemTypeImage)) return it->get();
    if ((*it)->Has(WiaItemTypeFolder))
      if (TPxWiaItem* found = LastImageItem(it->get())) return found;
  }
  return nullptr;
}

bool TPxWia::SetItemProperty(uint32_t id, int32_t value) {
  if (!FRootItem && !SelectDevice(0)) return false;
  return WriteItemProperty(id, value, FRootItem->ItemInterface);
}

bool TPxWia::WriteItemProperty(uint32_t id, const std::string& value, TWiaItem* item) {
  if (!item) return false;
  uint8_t guid[16];
  // Class-id text is 38 characters with braces and hyphens. Text of that length that does not
  // parse is written unchanged as a plain string.
  if (value.size() == 38 && WiaGuidFromText(value, guid)) return item->WriteProperty(id, TWiaValue::Of(WiaGuidToText(guid)));
  return item->WriteProperty(id, TWiaValue::Of(value));
}

bool TPxWia::WriteItemProperty(uint32_t id, int32_t value, TWiaItem* item) {
  return item && item->WriteProperty(id, TWiaValue::Of(value));
}

bool TPxWia::Transfer(TPxWiaItem* item, bool multiPage) {
  if (!FDeviceManager) return false;
  if (!FRootItem && !SelectDevice(0)) return false;
  if (!item) item = FirstImageItem(FRootItem.get());
  // With CaptureFirst set a missing item is no failure yet, as the picture about to be taken may
  // supply it.
  if (!item && !CaptureFirst) return false;
  if (CaptureFirst) {
    FLastDeviceEvent = 0;
    TWiaItem* created = nullptr;
    FRootItem->ItemInterface->DeviceCommand("take picture", &created);
    // The new item has no node until the tree is rebuilt. If nothing was created, the item chosen
    // above is transferred instead.
    if (created) {
      RefreshItemTree();
      item = LastImageItem(FRootItem.get());
    }
  }
  if (!item) return false;
  TWiaItem* w = item->ItemInterface;
  // The second value is written for a single page, and also as the fallback when the device
  // refuses the multi-page one.
  if (!multiPage || !w->WriteProperty(WIA_IPA_TYMED, TWiaValue::Of(0x200))) w->WriteProperty(WIA_IPA_TYMED, TWiaValue::Of(0x80));
  if (RequestedFormat == 1) WriteItemProperty(WIA_IPA_FORMAT, std::string(WiaImgFmt_MEMORYBMP), w);
  if (RequestedFormat == 2) WriteItemProperty(WIA_IPA_FORMAT, std::string(WiaImgFmt_JPEG), w);

  // The banded data of each page: the buffer starts afresh at every data
  // header, so that every page decodes its own bytes.
  TWiaDataHeader header;
  // Keeps a page from being decoded twice: a termination that directly follows a new-page message
  // finds no fresh header and decodes nothing.
  bool headerReceived = false;
  std::vector<uint8_t> buffer;
  auto callback = [&](int message, int percent, int, int length, const uint8_t* data) {
    bool go = true;
    if (message == IT_MSG_DATA_HEADER && data && length >= int(sizeof header)) {
      std::memcpy(&header, data, sizeof header);
      headerReceived = true;
      buffer.clear();
    } else if (message == IT_MSG_DATA && data && length > 0) {
      buffer.insert(buffer.end(), data, data + length);
    } else if (message == IT_MSG_TERMINATION || message == IT_MSG_NEW_PAGE) {
      // A page that cannot be decoded is skipped; the transfer goes on.
      if (headerReceived) DecodeTransferredPage(header, buffer.data(), buffer.size());
      headerReceived = false;
      buffer.clear();
    }
    if (ProgressSink && !ProgressSink(percent)) go = false;
    return go;
  };
  // Skipped pages do not turn this result false; PagesSkipped tells of them.
  return w->GetBandedData(callback);
}

bool TPxWia::DecodeTransferredPage(const TWiaDataHeader& header, const uint8_t* data, size_t size) {
  uint8_t memBmp[16], bmp[16], jpeg[16];
  WiaGuidFromText(WiaImgFmt_MEMORYBMP, memBmp);
  WiaGuidFromText(WiaImgFmt_BMP, bmp);
  WiaGuidFromText(WiaImgFmt_JPEG, jpeg);
  TPxBitmap scratch;
  // Without a work bitmap the page lives in a local one, so the sink must not keep the pointer
  // beyond its call.
  TPxBitmap* target = WorkBitmap ? WorkBitmap : &scratch;
  TPxIOParams params;
  bool ok = false;
  bool isJpeg = false;
  if (size > 0 && std::memcmp(header.FormatId, memBmp, 16) == 0) {
    ok = DIBToPxBitmap(data, size, target) != 0;
  } else if (size > 14 && std::memcmp(header.FormatId, bmp, 16) == 0 && data[0] == 'B' && data[1] == 'M') {
    // A BMP file starts with a 14-byte file header that a memory bitmap lacks, so the DIB begins
    // after it.
    ok = DIBToPxBitmap(data + 14, size - 14, target) != 0;
  } else if (size > 0 && std::memcmp(header.FormatId, jpeg, 16) == 0) {
    const TPxFileFormatInfo* rec = FileFormatByType(ioJPEG);
    if (rec && rec->Reader) {
      TMemoryStream stream;
      stream.WriteBuffer(data, size);
      stream.SetPosition(0);
      TPxProgressRec progress;
      rec->Reader(stream, target, params, false, progress);
      // A reader that was aborted or left the target empty counts as a failed page.
      ok = !progress.Aborted() && !target->IsEmpty();
      isJpeg = true;
    }
  }
  if (!ok) {
    // An unknown format or a damaged page is skipped and counted; the work
    // bitmap's earlier page is never handed on in its place.
    ++FPagesSkipped;
    return false;
  }
  if (!RawCopyFileName.empty()) {
    TSafeFileStream raw(RawCopyFileName);
    raw.WriteBuffer(data, size);
    raw.Commit();
  }
  if (!isJpeg) {
    params.Width = target->Width();
    params.Height = target->Height();
    params.BitsPerSample = target->PixelFormat() == px1g ? 1 : 8;
    params.SamplesPerPixel = target->PixelFormat() == px24RGB ? 3 : 1;
    int32_t ppm[2] = {0, 0};
    // In a BITMAPINFOHEADER the horizontal and vertical pixels per metre are two 32-bit values
    // from offset 24.
    const uint8_t* dib = std::memcmp(header.FormatId, bmp, 16) == 0 ? data + 14 : data;
    std::memcpy(ppm, dib + 24, 8);
    // Metres to inches, rounded: 11811 * 0.0254 + 0.5 is about 300.5 and gives 300.
    params.SetDpiX(int(ppm[0] * 0.0254 + 0.5));
    params.SetDpiY(int(ppm[1] * 0.0254 + 0.5));
  }
  auto copyInto = [&](TPxIOParams& r) {
    // The JPEG reader was given the whole parameter record, so all of it is passed on. For a DIB
    // just the fields worked out above are copied, and the rest of the receiver stays as it was.
    if (isJpeg) {
      r.Assign(params);
      return;
    }
    r.SetDpiX(params.DpiX());
    r.SetDpiY(params.DpiY());
    r.BitsPerSample = params.BitsPerSample;
    r.SamplesPerPixel = params.SamplesPerPixel;
    r.Width = params.Width;
    r.Height = params.Height;
  };
  if (PageSink) {
    TPxIOParams* record = nullptr;
    // The sink may leave the record null when it wants no parameters; PageFilled is called even
    // then.
    PageSink(target, record);
    if (record) copyInto(*record);
    if (PageFilled) PageFilled();
  }
  FPageResolution[0] = params.DpiX();
  FPageResolution[1] = params.DpiY();
  if (FParentIO) copyInto(FParentIO->Params());
  return true;
}

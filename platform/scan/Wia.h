// The image-acquisition device manager of this platform, shaped after the
// system service the WIA engine talks to (device manager, item tree,
// property storage, banded data transfer, device events), over the SANE
// devices of ScanDevice.h. Property ids, item flags, format ids and message
// numbers are those the WIA 1.0 interface defines.
//
// A SANE device is a scanner: its root item has one child, the image item
// the pages come from. Properties: on the root, the document handling
// select (1 feeder, 2 flatbed) and the page count (0 all pages); on the
// image item, the transfer medium, the format (MEMORYBMP, BMP or JPEG; only
// MEMORYBMP and BMP are produced), the resolutions and the data type (0
// black and white, 2 gray, 3 colour). A transfer delivers per page status
// messages with the page's progress while the device delivers it (when its
// length is known), a data header, the page's bytes in bands and a new-page
// message, then one termination message.
//
// Threads: one at a time; the device's calls run on the scanner thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TScanDevice;

// Property ids.
constexpr uint32_t WIA_DIP_DEV_ID = 2;
constexpr uint32_t WIA_DIP_VEND_DESC = 3;
constexpr uint32_t WIA_DIP_DEV_DESC = 4;
constexpr uint32_t WIA_DIP_DEV_TYPE = 5;
constexpr uint32_t WIA_DIP_PORT_NAME = 6;
constexpr uint32_t WIA_DIP_DEV_NAME = 7;
constexpr uint32_t WIA_DIP_SERVER_NAME = 8;
constexpr uint32_t WIA_DIP_DRIVER_VERSION = 15;
constexpr uint32_t WIA_DPS_DOCUMENT_HANDLING_SELECT = 3088;
constexpr uint32_t WIA_DPS_PAGES = 3096;
constexpr uint32_t WIA_IPA_DATATYPE = 4103;
constexpr uint32_t WIA_IPA_FORMAT = 4106;
constexpr uint32_t WIA_IPA_TYMED = 4108;
constexpr uint32_t WIA_IPS_XRES = 6147;
constexpr uint32_t WIA_IPS_YRES = 6148;

// Item type flags.
constexpr uint32_t WiaItemTypeFree = 0x0;
constexpr uint32_t WiaItemTypeImage = 0x1;
constexpr uint32_t WiaItemTypeFile = 0x2;
constexpr uint32_t WiaItemTypeFolder = 0x4;
constexpr uint32_t WiaItemTypeRoot = 0x8;
constexpr uint32_t WiaItemTypeDevice = 0x40;

// Banded transfer messages.
constexpr int IT_MSG_DATA_HEADER = 1;
constexpr int IT_MSG_DATA = 2;
constexpr int IT_MSG_STATUS = 3;
constexpr int IT_MSG_TERMINATION = 4;
constexpr int IT_MSG_NEW_PAGE = 5;

// Format ids as their 38-character texts.
extern const char* const WiaImgFmt_MEMORYBMP;
extern const char* const WiaImgFmt_BMP;
extern const char* const WiaImgFmt_JPEG;
// Device events.
extern const char* const WIA_EVENT_ITEM_CREATED;
extern const char* const WIA_EVENT_ITEM_DELETED;
extern const char* const WIA_EVENT_TREE_UPDATED;

// A property value: a number or a text (class ids are texts).
struct TWiaValue {
  bool IsText = false;
  int32_t Number = 0;
  std::string Text;
  static TWiaValue Of(int32_t n) { return {false, n, {}}; }
  static TWiaValue Of(const std::string& s) { return {true, 0, s}; }
};

// The 28-byte data header of a banded transfer.
#pragma pack(push, 4)
struct TWiaDataHeader {
  int32_t Size = 28;
  uint8_t FormatId[16] = {};
  int32_t BufferSize = 0;
  int32_t PageCount = 0;
};
#pragma pack(pop)
static_assert(sizeof(TWiaDataHeader) == 28, "data header as the interface lays it out");

// Converts between a class id's 38-character text and its 16 bytes.
bool WiaGuidFromText(const std::string& text, uint8_t out[16]);
std::string WiaGuidToText(const uint8_t id[16]);

// Answers each message of a banded transfer; false asks to stop.
using TWiaDataCallback =
    std::function<bool(int message, int percent, int offset, int length, const uint8_t* data)>;

class TWiaItem {
public:
  TWiaItem(uint32_t type, std::shared_ptr<TScanDevice> device);
  ~TWiaItem();
  uint32_t ItemType() const { return FType; }
  const std::vector<std::unique_ptr<TWiaItem>>& Children() const { return FChildren; }
  TWiaItem* AddChild(uint32_t type);

  bool ReadProperty(uint32_t id, TWiaValue& value) const;
  bool WriteProperty(uint32_t id, const TWiaValue& value);
  // Device commands ("take picture", "synchronize"): scanners have none.
  bool DeviceCommand(const std::string& command, TWiaItem** newItem);
  // The banded transfer of this image item: true when every page was
  // delivered (also when the callback stopped it after the last one).
  bool GetBandedData(const TWiaDataCallback& callback);

private:
  uint32_t FType;
  std::shared_ptr<TScanDevice> FDevice;
  TWiaItem* FRoot = nullptr;
  std::map<uint32_t, TWiaValue> FProps;
  std::vector<std::unique_ptr<TWiaItem>> FChildren;
};

struct TWiaDeviceInfoProps {
  std::map<uint32_t, TWiaValue> Props;
};

class TWiaDevMgr {
public:
  // nullptr when no scanner service is available.
  static std::unique_ptr<TWiaDevMgr> Create();
  std::vector<TWiaDeviceInfoProps> EnumDeviceInfo();
  // The device's root item (with its children), or nullptr.
  std::unique_ptr<TWiaItem> CreateDevice(const std::string& deviceId);
  // Device events are never raised by SANE devices; registrations are kept.
  int RegisterEventCallback(const std::string& eventId, std::function<void(const std::string&)> callback);
  void UnregisterEventCallback(int registration);

private:
  std::map<int, std::function<void(const std::string&)>> FCallbacks;
  int FNext = 1;
};

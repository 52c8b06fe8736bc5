/*
 * Presents SANE scanners as a small tree of WIA items and delivers scanned pages to a callback as
 * DIB or BMP bytes. The device manager lists the scanners and opens one by its id; the root item
 * and its image child then share that one device. Some properties are read from and written to
 * SANE options directly, the others live in a map of the item. A transfer on the image item reads
 * the feeder choice and page count from the root, so those have to be written before it starts.
 * Each page is collected whole, converted, and only then sent out in bands.
 */
#include "platform/scan/Wia.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/scan/ScanDevice.h"

// WriteProperty and GetBandedData compare format ids as plain text, so the same id in lower-case
// digits would not match.
const char* const WiaImgFmt_MEMORYBMP = "{B96B3CAA-0728-11D3-9D7B-0000F81EF32E}";
const char* const WiaImgFmt_BMP = "{B96B3CAB-0728-11D3-9D7B-0000F81EF32E}";
const char* const WiaImgFmt_JPEG = "{B96B3CAE-0728-11D3-9D7B-0000F81EF32E}";
const char* const WIA_EVENT_ITEM_CREATED = "{4C8F4EF5-E14F-11D2-B326-00C04F68CE61}";
const char* const WIA_EVENT_ITEM_DELETED = "{1D22A559-E14F-11D2-B326-00C04F68CE61}";
const char* const WIA_EVENT_TREE_UPDATED = "{C9859B91-4AB2-4CD6-A1FC-582EEC55E585}";

namespace {

// Gives -1 for anything that is not a hex digit. The cast to unsigned char is needed because
// toupper is undefined for negative char values.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Used to match SANE source and mode names without regard to case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; the first three groups are
// stored little-endian, the last two as written.
bool WiaGuidFromText(const std::string& t, uint8_t out[16]) {
  // The length is tested first, which keeps the fixed indexes after it in range.
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-')
    return false;
  std::string hex;
  for (size_t i = 1; i < 37; ++i)
    if (t[i] != '-') hex += t[i];
  // The 36 inner characters less 4 dashes leave 32 digits; a further dash in place of a digit
  // makes the count fall short here.
  if (hex.size() != 32) return false;
  // Bytes are gathered here first, so out stays untouched when a bad digit turns up.
  uint8_t raw[16];
  for (int i = 0; i < 16; ++i) {
    const int hi = Hex(hex[size_t(2 * i)]), lo = Hex(hex[size_t(2 * i + 1)]);
    if (hi < 0 || lo < 0) return false;
    raw[i] = uint8_t(hi * 16 + lo);
  }
  // The order swaps bytes within the first three groups: a first group "01020304" is stored as 04
  // 03 02 01. The permutation is its own inverse, and WiaGuidToText uses the same one.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = raw[order[i]];
  return true;
}

std::string WiaGuidToText(const uint8_t id[16]) {
  // The text takes 38 characters and a terminator, so 40 bytes are enough.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id[3], id[2],
                id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
  return buf;
}

// ----- items

TWiaItem::TWiaItem(uint32_t type, std::shared_ptr<TScanDevice> device) : FType(type), FDevice(std::move(device)) {
  // Only a root can set FRoot itself; any other item keeps it null until AddChild fills it in.
  if (type & WiaItemTypeRoot) {
    FRoot = this;
    FProps[WIA_DPS_DOCUMENT_HANDLING_SELECT] = TWiaValue::Of(2);
    FProps[WIA_DPS_PAGES] = TWiaValue::Of(1);
  } else {
    FProps[WIA_IPA_TYMED] = TWiaValue::Of(0x80);
    FProps[WIA_IPA_FORMAT] = TWiaValue::Of(std::string(WiaImgFmt_MEMORYBMP));
  }
}

TWiaItem::~TWiaItem() = default;

// The parent owns the child, and the returned pointer stays valid when more children are added,
// because the vector holds pointers. The child refers back to the root by raw pointer, so it must
// not be used after the root is gone.
TWiaItem* TWiaItem::AddChild(uint32_t type) {
  FChildren.push_back(std::make_unique<TWiaItem>(type, FDevice));
  FChildren.back()->FRoot = FRoot;
  return FChildren.back().get();
}

// On an image item, resolution and data type are asked of the device each time, so they show what
// it really uses. Everything else comes from the map. On failure value is left as it was.
bool TWiaItem::ReadProperty(uint32_t id, TWiaValue& value) const {
  if (!FDevice) return false;
  if (!(FType & WiaItemTypeRoot)) {
    double v = 0;
    std::string mode;
    switch (id) {
      case WIA_IPS_XRES:
      case WIA_IPS_YRES:
        if (!FDevice->GetNumber(SANE_NAME_SCAN_RESOLUTION, v)) return false;
        // Rounds to the nearest whole number: 299.6 becomes 300.
        value = TWiaValue::Of(int32_t(v + 0.5));
        return true;
      case WIA_IPA_DATATYPE: {
        if (!FDevice->GetString(SANE_NAME_SCAN_MODE, mode)) return false;
        const std::string l = Lower(mode);
        double depth = 8;
        FDevice->GetNumber(SANE_NAME_BIT_DEPTH, depth);
        // "colo" matches both "Color" and "Colour" and is tested first, so a colour mode stays 3
        // at any depth. A gray mode gives 0 at depth 1 and 2 at depth 8 or 16.
        value = TWiaValue::Of(l.find("colo") != std::string::npos ? 3
                              : (l.find("lineart") != std::string::npos || depth == 1) ? 0 : 2);
        return true;
      }
      default:
        break;
    }
  }
  auto it = FProps.find(id);
  if (it == FProps.end()) return false;
  value = it->second;
  return true;
}

bool TWiaItem::WriteProperty(uint32_t id, const TWiaValue& value) {
  if (!FDevice) return false;
  if (FType & WiaItemTypeRoot) {
    if (id == WIA_DPS_DOCUMENT_HANDLING_SELECT) {
      if (value.IsText || (value.Number != 1 && value.Number != 2)) return false;
      // Select the device's feeder or flatbed source.
      const bool feeder = value.Number == 1;
      bool found = false;
      // Takes the first source name of the wanted kind that is not a duplex one: for a feeder,
      // "ADF Duplex" is passed over and "ADF Front" chosen. Names with neither "feeder" nor "adf"
      // count as flatbed.
      for (const auto& s : FDevice->StringList(SANE_NAME_SCAN_SOURCE)) {
        const std::string l = Lower(s);
        const bool isFeeder = l.find("feeder") != std::string::npos || l.find("adf") != std::string::npos;
        if (isFeeder == feeder && l.find("duplex") == std::string::npos) {
          found = FDevice->SetString(SANE_NAME_SCAN_SOURCE, s);
          break;
        }
      }
      // Leaving before the map is written keeps the earlier selection when no source matches or
      // the device refuses it.
      if (!found) return false;
    } else if (id == WIA_DPS_PAGES) {
      if (value.IsText || value.Number < 0) return false;
    } else {
      return false;
    }
    FProps[id] = value;
    return true;
  }
  switch (id) {
    case WIA_IPA_TYMED:
      if (value.IsText || (value.Number != 0x80 && value.Number != 0x200)) return false;
      break;
    case WIA_IPA_FORMAT:
      // JPEG is refused although its id exists, since GetBandedData can build only the two bitmap
      // forms.
      if (!value.IsText || (value.Text != WiaImgFmt_MEMORYBMP && value.Text != WiaImgFmt_BMP)) return false;
      break;
    case WIA_IPS_XRES:
    case WIA_IPS_YRES:
      // Both axes share one SANE option, so writing either changes both. Nothing goes into the
      // map, as ReadProperty asks the device.
      return !value.IsText && value.Number > 0 && FDevice->SetNumber(SANE_NAME_SCAN_RESOLUTION, value.Number);
    case WIA_IPA_DATATYPE: {
      if (value.IsText) return false;
      std::string want = value.Number == 3 ? "colo" : "gray";
      // A matching mode that the device refuses does not end the search; the next matching name is
      // tried.
      for (const auto& m : FDevice->StringList(SANE_NAME_SCAN_MODE))
        if (Lower(m).find(want) != std::string::npos && FDevice->SetString(SANE_NAME_SCAN_MODE, m)) {
          FDevice->SetNumber(SANE_NAME_BIT_DEPTH, value.Number == 0 ? 1 : 8);
          return true;
        }
      return false;
    }
    default:
      return false;
  }
  FProps[id] = value;
  return true;
}

bool TWiaItem::DeviceCommand(const std::string&, TWiaItem** newItem) {
  if (newItem) *newItem = nullptr;
  return false;
}

// What a stop by the callback returns depends on the moment: during the status messages or at the
// header, true if an earlier page was delivered; within the bands, false; at the new-page message,
// true. A stop sends no termination message, whereas a read failure and the normal end do.
bool TWiaItem::GetBandedData(const TWiaDataCallback& callback) {
  if (!FDevice || !(FType & WiaItemTypeImage) || !callback) return false;
  TWiaValue format, pages, handling;
  ReadProperty(WIA_IPA_FORMAT, format);
  const bool withFileHeader = format.IsText && format.Text == WiaImgFmt_BMP;
  int maxPages = 1;
  if (FRoot) {
    FRoot->ReadProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, handling);
    FRoot->ReadProperty(WIA_DPS_PAGES, pages);
    // The page count matters only for the feeder: handling 2 with 5 pages still scans one. A count
    // of 0 becomes a limit too high to reach, so the loop ends when StartPage no longer succeeds.
    if (handling.Number == 1) maxPages = pages.Number == 0 ? 1 << 30 : pages.Number;
  }
  int delivered = 0;
  for (int page = 0; page < maxPages; ++page) {
    const TScanStatus s = FDevice->StartPage();
    if (s != TScanStatus::Good) break;
    std::vector<uint8_t> rows;
    TScanPageInfo info = FDevice->PageInfo();
    std::vector<uint8_t> strip(size_t(info.BytesPerRow) * 64);
    bool eof = false;
    TScanStatus status = TScanStatus::Good;
    int lines = 0;
    while (!eof && status == TScanStatus::Good) {
      const int n = FDevice->ReadRows(strip.data(), 64, eof, status);
      // Only the n rows really read are appended, as a read may return fewer than 64.
      rows.insert(rows.end(), strip.begin(), strip.begin() + size_t(n) * size_t(info.BytesPerRow));
      lines += n;
      // The page's progress while the device delivers it; the answer may
      // stop the transfer there.
      if (!eof && status == TScanStatus::Good && info.Lines > 0 &&
          !callback(IT_MSG_STATUS, std::min(99, lines * 100 / info.Lines), 0, 0, nullptr)) {
        FDevice->Cancel();
        return delivered > 0;
      }
    }
    // A page without any rows counts as a failure too, and the result is false even when earlier
    // pages were delivered.
    if (status != TScanStatus::Good || lines == 0) {
      FDevice->Cancel();
      callback(IT_MSG_TERMINATION, 100, 0, 0, nullptr);
      return false;
    }
    // Asked again now that the page is complete; the counted lines are passed along because
    // info.Lines may be unknown.
    info = FDevice->PageInfo();
    std::vector<uint8_t> dib = ScanPageToDib(info, rows, lines);
    if (withFileHeader) {
      uint8_t fh[14] = {'B', 'M'};
      const uint32_t size = uint32_t(dib.size() + 14);
      uint32_t colours = 0;
      // Offset 32 of the DIB is the colour count of its 40-byte header. The pixels start after the
      // palette: 256 colours give 14 + 40 + 1024 = 1078, none gives 54. This has to be read before
      // the file header is inserted, which shifts everything by 14.
      std::memcpy(&colours, dib.data() + 32, 4);
      const uint32_t offBits = 14 + 40 + colours * 4;
      std::memcpy(fh + 2, &size, 4);
      std::memcpy(fh + 10, &offBits, 4);
      dib.insert(dib.begin(), fh, fh + 14);
    }
    TWiaDataHeader header;
    WiaGuidFromText(withFileHeader ? WiaImgFmt_BMP : WiaImgFmt_MEMORYBMP, header.FormatId);
    header.BufferSize = int32_t(dib.size());
    header.PageCount = 1;
    if (!callback(IT_MSG_DATA_HEADER, 0, 0, int(sizeof header), reinterpret_cast<const uint8_t*>(&header))) {
      FDevice->Cancel();
      return delivered > 0;
    }
    const size_t band = 65536;
    // Offsets count from the first byte of the page, file header included. A page of 150000 bytes
    // goes out as 65536, 65536 and 18928 bytes, at 43, 87 and 100 percent. The data belongs to a
    // buffer of this page, so the callback must copy what it wants to keep.
    for (size_t at = 0; at < dib.size(); at += band) {
      const size_t n = std::min(band, dib.size() - at);
      const int percent = int((at + n) * 100 / dib.size());
      if (!callback(IT_MSG_DATA, percent, int(at), int(n), dib.data() + at)) {
        FDevice->Cancel();
        return false;
      }
    }
    // Counted before the callback is asked, so stopping after a page still reports it as
    // delivered.
    ++delivered;
    if (!callback(IT_MSG_NEW_PAGE, 100, 0, 0, nullptr)) {
      FDevice->Cancel();
      return true;
    }
  }
  FDevice->Cancel();
  callback(IT_MSG_TERMINATION, 100, 0, 0, nullptr);
  return delivered > 0;
}

// ----- device manager

std::unique_ptr<TWiaDevMgr> TWiaDevMgr::Create() { return std::make_unique<TWiaDevMgr>(); }

std::vector<TWiaDeviceInfoProps> TWiaDevMgr::EnumDeviceInfo() {
  std::vector<TWiaDeviceInfoProps> out;
  for (const auto& d : TScanDevice::List()) {
    TWiaDeviceInfoProps info;
    // The id is the unchanged SANE name, because CreateDevice passes it on to open the device.
    info.Props[WIA_DIP_DEV_ID] = TWiaValue::Of(d.Name);
    info.Props[WIA_DIP_DEV_NAME] = TWiaValue::Of(d.Vendor + " " + d.Model);
    info.Props[WIA_DIP_DEV_DESC] = TWiaValue::Of(d.Model);
    info.Props[WIA_DIP_DEV_TYPE] = TWiaValue::Of(int32_t(1 << 16));  // scanner
    info.Props[WIA_DIP_DRIVER_VERSION] = TWiaValue::Of(std::string("SANE"));
    // Only the first colon splits the name: "net:host:test" gives the port "host:test", and a name
    // without a colon is used whole.
    const size_t colon = d.Name.find(':');
    info.Props[WIA_DIP_PORT_NAME] = TWiaValue::Of(colon == std::string::npos ? d.Name : d.Name.substr(colon + 1));
    info.Props[WIA_DIP_SERVER_NAME] = TWiaValue::Of(std::string("local"));
    info.Props[WIA_DIP_VEND_DESC] = TWiaValue::Of(d.Vendor);
    out.push_back(std::move(info));
  }
  return out;
}

std::unique_ptr<TWiaItem> TWiaDevMgr::CreateDevice(const std::string& deviceId) {
  // Shared ownership lets root and child use one device, which is released with the last item
  // holding it.
  std::shared_ptr<TScanDevice> device(TScanDevice::Open(deviceId).release());
  if (!device) return nullptr;
  auto root = std::make_unique<TWiaItem>(WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice, device);
  root->AddChild(WiaItemTypeImage | WiaItemTypeFile);
  return root;
}

int TWiaDevMgr::RegisterEventCallback(const std::string&, std::function<void(const std::string&)> callback) {
  // Registration numbers start at 1 and are not reused after a removal, so an old number cannot
  // remove a newer callback.
  FCallbacks[FNext] = std::move(callback);
  return FNext++;
}

void TWiaDevMgr::UnregisterEventCallback(int registration) { FCallbacks.erase(registration); }

/*
 * Plays a TWAIN source manager and its data sources on top of TScanDevice. An application's call
 * enters SaneDSM_Entry, moves to the scanner thread, and goes either to the manager (listing,
 * opening, closing) or to one open source. A source steps through states: 4 open, 5 enabled, 6
 * page ready, 7 transferring. Capabilities are settable in state 4 and map to SANE options.
 * Enabling starts a page and queues an event, and fetching that event allows the transfer. Only
 * the cancel flag, the problem text and the override are used outside the scanner thread.
 */
#include "platform/scan/TwainDsm.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/scan/ScanDevice.h"
#include "platform/scan/ScanThread.h"

// ----- FIX32

TW_FIX32 DoubleToFix32(double v) {
  // Values that do not fit the signed 16.16 format, and NaN or infinity, become 0 instead of
  // overflowing the cast below.
  TW_FIX32 f{0, 0};
  if (!std::isfinite(v) || v > 32767.99 || v < -32768) return f;
  // Half a unit is added away from zero before truncating, which rounds to the nearest 1/65536:
  // 2.54 gives 166461, so Whole 2 and Frac 35389.
  const int32_t raw = v >= 0 ? static_cast<int32_t>(std::trunc(v * 65536 + 0.5))
                             : static_cast<int32_t>(std::trunc(v * 65536 - 0.5));
  // The whole part is the floor and the fraction is never negative: -1.5 is raw -98304, split into
  // Whole -2 and Frac 32768.
  f.Whole = static_cast<TW_INT16>(raw >> 16);
  f.Frac = static_cast<TW_UINT16>(raw & 0xFFFF);
  return f;
}

// Adding the fraction is right for negative values too, as Whole is already rounded down: -2 +
// 32768/65536 = -1.5.
double Fix32ToDouble(TW_FIX32 f) { return double(f.Whole) + double(f.Frac) / 65536.0; }

TW_UINT32 Fix32ToItem(TW_FIX32 f) { return (TW_UINT32(uint16_t(f.Whole)) << 16) | f.Frac; }

TW_FIX32 ItemToFix32(TW_UINT32 item) {
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(static_cast<uint16_t>(item >> 16));
  f.Frac = static_cast<TW_UINT16>(item & 0xFFFF);
  return f;
}

namespace {

// Null means that the built-in SaneDSM_Entry is used.
DSMENTRYPROC gOverride = nullptr;

// The Cancel of the transfer running now (SaneDSM_RequestCancel).
std::atomic<bool> gCancelRequested{false};

// Why the last page asked for did not come (SaneDSM_LastProblem).
std::mutex gProblemLock;
// Guarded by gProblemLock, since it is written on the scanner thread and read by whoever calls
// SaneDSM_LastProblem. It is emptied when a source opens and when a source is enabled.
std::string gProblem;

void NoteProblem(const std::string& why) {
  std::lock_guard<std::mutex> lock(gProblemLock);
  gProblem = why;
}

// Expects a failed start: Good would fall through to the last text, so callers test for it first.
std::string StartProblem(TScanStatus s) {
  return s == TScanStatus::NoDocuments ? "it has no document to scan (its feeder is empty)"
         : s == TScanStatus::Cancelled ? "the scan was cancelled at the scanner"
                                       : "it could not start a page";
}

// ----- containers

template <typename T>
HGLOBAL NewContainer(size_t size, T** out) {
  // The handle comes back locked, with *out pointing at its memory; the caller fills that and
  // unlocks. Testing *out covers both a failed allocation and a failed lock.
  HGLOBAL h = GlobalAlloc(size);
  *out = h ? static_cast<T*>(GlobalLock(h)) : nullptr;
  return h;
}

// The item is stored as raw bits whatever its type, so fixed-point values must pass through
// Fix32ToItem first. The returned handle is unlocked and passes to the application with the
// capability; nothing here keeps it.
HGLOBAL OneValue(TW_UINT16 type, TW_UINT32 item) {
  TW_ONEVALUE* v = nullptr;
  HGLOBAL h = NewContainer(sizeof(TW_ONEVALUE), &v);
  if (!v) return nullptr;
  v->ItemType = type;
  v->Item = item;
  GlobalUnlock(h);
  return h;
}

// current and def are indexes into items, not values. Items are packed at the width of their type,
// so three TWTY_UINT16 items take 6 bytes after the header. An empty list still gets room for one
// item.
HGLOBAL Enumeration(TW_UINT16 type, const std::vector<TW_UINT32>& items, TW_UINT32 current, TW_UINT32 def) {
  const size_t itemSize = (type == TWTY_UINT16 || type == TWTY_BOOL) ? 2 : 4;
  TW_ENUMERATION* e = nullptr;
  HGLOBAL h = NewContainer(offsetof(TW_ENUMERATION, ItemList) + itemSize * std::max<size_t>(1, items.size()), &e);
  if (!e) return nullptr;
  e->ItemType = type;
  e->NumItems = TW_UINT32(items.size());
  e->CurrentIndex = current;
  e->DefaultIndex = def;
  for (size_t i = 0; i < items.size(); ++i) {
    if (itemSize == 2) {
      const uint16_t v = uint16_t(items[i]);
      // Copied bytewise because the item list is raw bytes and promises no alignment for wider
      // types.
      std::memcpy(e->ItemList + i * 2, &v, 2);
    } else {
      std::memcpy(e->ItemList + i * 4, &items[i], 4);
    }
  }
  GlobalUnlock(h);
  return h;
}

// All five numbers are raw items of the given type; for TWTY_FIX32 each is a packed fixed-point
// value.
HGLOBAL Range(TW_UINT16 type, TW_UINT32 mn, TW_UINT32 mx, TW_UINT32 step, TW_UINT32 def, TW_UINT32 cur) {
  TW_RANGE* r = nullptr;
  HGLOBAL h = NewContainer(sizeof(TW_RANGE), &r);
  if (!r) return nullptr;
  *r = TW_RANGE{type, mn, mx, step, def, cur};
  GlobalUnlock(h);
  return h;
}

// The value a MSG_SET container asks for: a one-value's item, an
// enumeration's current item, a range's current value.
bool RequestedValue(const TW_CAPABILITY& cap, TW_UINT32& value) {
  // The container comes from the application, so each branch checks the real size of the block
  // before reading. On false, value may not have been set.
  if (!cap.hContainer) return false;
  const size_t size = GlobalSize(cap.hContainer);
  const uint8_t* p = static_cast<const uint8_t*>(GlobalLock(cap.hContainer));
  bool ok = false;
  if (cap.ConType == TWON_ONEVALUE && size >= sizeof(TW_ONEVALUE)) {
    TW_ONEVALUE v;
    std::memcpy(&v, p, sizeof v);
    // A 16-bit type uses only the low half of Item; the high half may hold anything and is masked
    // off so that comparisons with constants work.
    value = (v.ItemType == TWTY_UINT16 || v.ItemType == TWTY_BOOL || v.ItemType == TWTY_INT16) ? (v.Item & 0xFFFF) : v.Item;
    ok = true;
  } else if (cap.ConType == TWON_ENUMERATION && size >= offsetof(TW_ENUMERATION, ItemList)) {
    TW_ENUMERATION e;
    std::memcpy(&e, p, offsetof(TW_ENUMERATION, ItemList));
    const size_t itemSize = (e.ItemType == TWTY_UINT16 || e.ItemType == TWTY_BOOL || e.ItemType == TWTY_INT16) ? 2 : 4;
    // CurrentIndex is widened before multiplying, then checked against both NumItems and the block
    // size, so an index or count larger than the block reads nothing.
    const size_t at = offsetof(TW_ENUMERATION, ItemList) + size_t(e.CurrentIndex) * itemSize;
    if (e.CurrentIndex < e.NumItems && at + itemSize <= size) {
      // Cleared first, as a 2-byte item overwrites only half of value.
      value = 0;
      std::memcpy(&value, p + at, itemSize);
      ok = true;
    }
  } else if (cap.ConType == TWON_RANGE && size >= sizeof(TW_RANGE)) {
    TW_RANGE r;
    std::memcpy(&r, p, sizeof r);
    value = r.CurrentValue;
    ok = true;
  }
  GlobalUnlock(cap.hContainer);
  return ok;
}

std::string Lower(std::string s) {
  // Through unsigned char, because tolower is undefined for negative values other than EOF, which
  // plain char can give for non-ASCII names.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// SANE source names are free text, so they are matched by substring. Every duplex source also
// counts as a feeder, which ApplySource relies on: "ADF Duplex" is both, "ADF" only a feeder,
// "Flatbed" neither.
bool IsFeederSource(const std::string& s) {
  const std::string l = Lower(s);
  return l.find("feeder") != std::string::npos || l.find("adf") != std::string::npos ||
         l.find("duplex") != std::string::npos;
}
bool IsDuplexSource(const std::string& s) { return Lower(s).find("duplex") != std::string::npos; }

// ----- the source manager's state

struct TSource {
  // The identity handed out at MSG_OPENDS, including the Id by which later calls find this source.
  TW_IDENTITY Identity{};
  std::unique_ptr<TScanDevice> Device;
  // Enable moves 4 to 5, fetching MSG_XFERREADY moves 5 to 6, and a transfer moves to 7. Ending a
  // page goes back to 6 while more may follow, else to 5; disabling returns to 4.
  int State = 4;
  TW_UINT16 Units = TWUN_INCHES;
  TW_UINT16 XferMech = TWSX_NATIVE;
  // What the application asked for. UsingFeeder below is what was last selected on the device, and
  // it is the one that decides whether a batch goes on.
  bool FeederEnabled = false;
  bool DuplexEnabled = false;
  bool AutoFeed = false;
  bool Indicators = true;
  // Filled by Enable and emptied one at a time by MSG_PROCESSEVENT, so the application learns of a
  // ready page only when it asks.
  std::deque<TW_UINT16> Events;
  TW_UINT16 Condition = TWCC_SUCCESS;
  bool UsingFeeder = false;   // the device's document source is a feeder
  bool FeedPending = false;   // the next sheet is fed when its page is asked for
  bool PageDone = false;      // between the end of a page and MSG_ENDXFER
  TScanPageInfo DoneInfo;     // that page
};

// Lives on the scanner thread alone, hence no lock. Devices are listed once, at MSG_OPENDSM, and
// keep that order until the manager is opened again; indexes into the list stay valid in between.
struct TManager {
  bool Open = false;
  std::vector<TScanDeviceInfo> Devices;
  std::vector<std::string> ProductNames;  // parallel to Devices
  // Position of the MSG_GETFIRST / MSG_GETNEXT walk, shared by all callers.
  size_t Next = 0;
  // Counts up for each source opened and is not wound back on close, so an old identity does not
  // reach a source opened later.
  TW_UINT32 NextId = 1;
  // Owns the open sources. Erasing one destroys its TScanDevice as well.
  std::map<TW_UINT32, std::unique_ptr<TSource>> Sources;
  TW_UINT16 Condition = TWCC_SUCCESS;
};

TManager& Manager() {
  static TManager m;
  return m;
}

// Cuts at 33 characters, so the last byte stays the zero that memset put there.
void CopyName(char (&dst)[34], const std::string& s) {
  std::memset(dst, 0, sizeof dst);
  std::memcpy(dst, s.data(), std::min<size_t>(s.size(), 33));
}

// Product names unique within the list and at most 33 characters.
void ListDevices(TManager& m) {
  // Names must be unique because MSG_OPENDS finds a device by its product name alone.
  m.Devices = TScanDevice::List();
  m.ProductNames.clear();
  for (size_t i = 0; i < m.Devices.size(); ++i) {
    std::string name = m.Devices[i].Name.substr(0, 33);
    for (int n = 2; std::find(m.ProductNames.begin(), m.ProductNames.end(), name) != m.ProductNames.end(); ++n) {
      const std::string suffix = "~" + std::to_string(n);
      // Each try starts again from the device name, so suffixes do not pile up, and room is made
      // for the suffix within 33 characters. If two names share their first 33 characters, the
      // second becomes its first 31 plus "~2", a third one "~3".
      name = m.Devices[i].Name.substr(0, 33 - suffix.size()) + suffix;
    }
    m.ProductNames.push_back(name);
  }
}

// Clears the whole identity, Id included, so an Id has to be assigned after this call. i must be a
// valid index into the device list.
void FillIdentity(TManager& m, size_t i, TW_IDENTITY* id) {
  std::memset(id, 0, sizeof *id);
  id->Version.MajorNum = 1;
  id->Version.Language = 13;
  id->Version.Country = 1;
  CopyName(id->Version.Info, "SANE");
  id->ProtocolMajor = 1;
  id->ProtocolMinor = 9;
  id->SupportedGroups = DG_CONTROL | DG_IMAGE;
  CopyName(id->Manufacturer, m.Devices[i].Vendor);
  CopyName(id->ProductFamily, m.Devices[i].Model);
  CopyName(id->ProductName, m.ProductNames[i]);
}

// ----- capabilities over the device's options

double UnitsPerInch(const TSource& s) { return s.Units == TWUN_CENTIMETERS ? 2.54 : 1.0; }

// Devices with one resolution for both axes have only the common option, so there setting either
// axis sets both. The common name is returned unchecked; reading or setting it fails when the
// device has none.
std::string ResolutionOption(const TScanDevice& d, bool y) {
  if (d.HasOption(y ? SANE_NAME_SCAN_Y_RESOLUTION : SANE_NAME_SCAN_X_RESOLUTION))
    return y ? SANE_NAME_SCAN_Y_RESOLUTION : SANE_NAME_SCAN_X_RESOLUTION;
  return SANE_NAME_SCAN_RESOLUTION;
}

// what must be lower case, since only the device's mode names are lowered before the search.
bool HasMode(const TScanDevice& d, const char* what) {
  for (const auto& m : d.StringList(SANE_NAME_SCAN_MODE))
    if (Lower(m).find(what) != std::string::npos) return true;
  return false;
}

// Returns the first match in the device's own spelling, which is what SetString has to be given;
// empty when there is none.
std::string ModeNamed(const TScanDevice& d, const char* what) {
  for (const auto& m : d.StringList(SANE_NAME_SCAN_MODE))
    if (Lower(m).find(what) != std::string::npos) return m;
  return "";
}

// Only a list of values yields depths. For a range, or with no constraint, the result is empty and
// callers fall back to 8 bits per sample.
std::vector<int> Depths(const TScanDevice& d) {
  std::vector<int> out;
  for (double v : d.NumberConstraint(SANE_NAME_BIT_DEPTH).Values) out.push_back(int(v));
  return out;
}

// Colour is tested first, so a colour mode stays colour whatever its depth. A gray mode set to
// depth 1 counts as black and white, and a mode that cannot be read or is not recognised counts as
// gray.
int CurrentPixelType(const TScanDevice& d) {
  std::string mode;
  d.GetString(SANE_NAME_SCAN_MODE, mode);
  const std::string l = Lower(mode);
  if (l.find("color") != std::string::npos || l.find("colour") != std::string::npos) return TWPT_RGB;
  if (l.find("lineart") != std::string::npos || l.find("binary") != std::string::npos) return TWPT_BW;
  double depth = 8;
  if (d.GetNumber(SANE_NAME_BIT_DEPTH, depth) && depth == 1) return TWPT_BW;
  return TWPT_GRAY;
}

// Black and white is offered either as a mode of its own or, lacking one, as a gray mode whose
// depth list contains 1. SetPixelType takes the same two routes.
std::vector<TW_UINT32> PixelTypes(const TScanDevice& d) {
  std::vector<TW_UINT32> out;
  const auto depths = Depths(d);
  const bool gray = HasMode(d, "gray") || HasMode(d, "grey");
  if (HasMode(d, "lineart") || HasMode(d, "binary") || (gray && std::count(depths.begin(), depths.end(), 1)))
    out.push_back(TWPT_BW);
  if (gray) out.push_back(TWPT_GRAY);
  if (HasMode(d, "color") || HasMode(d, "colour")) out.push_back(TWPT_RGB);
  return out;
}

bool SetPixelType(TScanDevice& d, TW_UINT32 type) {
  if (type == TWPT_BW) {
    std::string lineart = ModeNamed(d, "lineart");
    if (lineart.empty()) lineart = ModeNamed(d, "binary");
    if (!lineart.empty()) return d.SetString(SANE_NAME_SCAN_MODE, lineart);
    std::string gray = ModeNamed(d, "gray");
    // The mode is set before the depth, because setting one SANE option can change which others
    // are active and what they hold.
    if (gray.empty() || !d.SetString(SANE_NAME_SCAN_MODE, gray)) return false;
    return d.SetNumber(SANE_NAME_BIT_DEPTH, 1);
  }
  const std::string mode = type == TWPT_GRAY ? ModeNamed(d, "gray") : type == TWPT_RGB ? ModeNamed(d, "colo") : "";
  if (mode.empty() || !d.SetString(SANE_NAME_SCAN_MODE, mode)) return false;
  // A depth of 1 left from black and white would make CurrentPixelType report gray as black and
  // white, so it is raised to 8. Other depths, such as 16, are kept.
  double depth = 8;
  if (d.GetNumber(SANE_NAME_BIT_DEPTH, depth) && depth == 1) d.SetNumber(SANE_NAME_BIT_DEPTH, 8);
  return true;
}

// A device option rescaled to the protocol's range [lo, hi].
struct TScaled {
  const char* Option;
  double Lo, Hi;
};

// Finds the device's own limits, from a range or from the extremes of a value list. False when
// both limits are equal, which spares the callers a division by zero.
bool ScaledRange(const TScanDevice& d, const TScaled& s, double& mn, double& mx) {
  const TScanNumberConstraint c = d.NumberConstraint(s.Option);
  if (c.IsRange) {
    mn = c.Min;
    mx = c.Max;
  } else if (!c.Values.empty()) {
    mn = *std::min_element(c.Values.begin(), c.Values.end());
    mx = *std::max_element(c.Values.begin(), c.Values.end());
  } else {
    return false;
  }
  return mx > mn;
}

TW_UINT16 GetScaled(TSource& src, const TScaled& s, TW_CAPABILITY& cap, bool currentOnly) {
  double mn, mx, v;
  if (!src.Device->HasOption(s.Option) || !ScaledRange(*src.Device, s, mn, mx) || !src.Device->GetNumber(s.Option, v))
    return TWRC_FAILURE;
  // Linear mapping from device to protocol. With contrast running from -100 to 100 on the device,
  // a value of 25 becomes -1000 + 125 * 2000 / 200 = 250.
  const double scaled = s.Lo + (v - mn) * (s.Hi - s.Lo) / (mx - mn);
  if (currentOnly) {
    cap.ConType = TWON_ONEVALUE;
    cap.hContainer = OneValue(TWTY_FIX32, Fix32ToItem(DoubleToFix32(scaled)));
  } else {
    cap.ConType = TWON_RANGE;
    // The default reported is the middle of the protocol's range, 0 for contrast and 127.5 for
    // threshold; it is not asked from the device.
    const double mid = (s.Lo + s.Hi) / 2;
    cap.hContainer = Range(TWTY_FIX32, Fix32ToItem(DoubleToFix32(s.Lo)), Fix32ToItem(DoubleToFix32(s.Hi)),
                           Fix32ToItem(DoubleToFix32(1)), Fix32ToItem(DoubleToFix32(mid)),
                           Fix32ToItem(DoubleToFix32(scaled)));
  }
  return cap.hContainer ? TWRC_SUCCESS : TWRC_FAILURE;
}

bool SetScaled(TSource& src, const TScaled& s, double value) {
  double mn, mx;
  if (!src.Device->HasOption(s.Option) || !ScaledRange(*src.Device, s, mn, mx)) return false;
  // Values outside the range are pulled to its ends and not refused: a contrast of 1500 is set as
  // 1000. The next line inverts GetScaled, so 250 goes back to 25 on a device running from -100 to
  // 100.
  value = std::clamp(value, s.Lo, s.Hi);
  return src.Device->SetNumber(s.Option, mn + (value - s.Lo) * (mx - mn) / (s.Hi - s.Lo));
}

const TScaled kContrast{SANE_NAME_CONTRAST, -1000, 1000};
const TScaled kBrightness{SANE_NAME_BRIGHTNESS, -1000, 1000};
const TScaled kThreshold{SANE_NAME_THRESHOLD, 0, 255};

std::vector<std::string> Sources(const TScanDevice& d) { return d.StringList(SANE_NAME_SCAN_SOURCE); }

// Asks the device itself, so it is for use outside a running batch; during one, UsingFeeder holds
// the answer.
bool CurrentlyFeeder(const TScanDevice& d) {
  std::string s;
  return d.GetString(SANE_NAME_SCAN_SOURCE, s) && IsFeederSource(s);
}

bool HasFeeder(const TScanDevice& d) {
  for (const auto& s : Sources(d))
    if (IsFeederSource(s)) return true;
  return false;
}

bool HasDuplex(const TScanDevice& d) {
  for (const auto& s : Sources(d))
    if (IsDuplexSource(s)) return true;
  return false;
}

// Selects the document source that the feeder and duplex settings ask for.
bool ApplySource(TSource& src) {
  const auto list = Sources(*src.Device);
  // A device without a source list has nothing to select: fine while the feeder is off, a failure
  // when it is wanted.
  if (list.empty()) return !src.FeederEnabled;
  std::string pick;
  for (const auto& s : list) {
    // The first fitting source wins. With "Flatbed", "ADF" and "ADF Duplex", feeder off picks
    // "Flatbed", feeder on picks "ADF", and feeder with duplex picks "ADF Duplex". Duplex without
    // the feeder still picks "Flatbed".
    const bool feeder = IsFeederSource(s), duplex = IsDuplexSource(s);
    if (!src.FeederEnabled && !feeder) {
      pick = s;
      break;
    }
    if (src.FeederEnabled && feeder && duplex == (src.DuplexEnabled && HasDuplex(*src.Device))) {
      pick = s;
      break;
    }
  }
  // Nothing fits, for example when the feeder is turned off on a device that has only a feeder.
  // The device's source and UsingFeeder stay as they were.
  if (pick.empty()) return false;
  if (!src.Device->SetString(SANE_NAME_SCAN_SOURCE, pick)) return false;
  src.UsingFeeder = IsFeederSource(pick);
  return true;
}

TW_UINT16 GetResolution(TSource& src, bool y, TW_CAPABILITY& cap, bool currentOnly) {
  const std::string opt = ResolutionOption(*src.Device, y);
  double v;
  if (!src.Device->GetNumber(opt, v)) return TWRC_FAILURE;
  const TW_UINT32 cur = Fix32ToItem(DoubleToFix32(v));
  const TScanNumberConstraint c = src.Device->NumberConstraint(opt);
  // With no constraint there is nothing to list, so even a full query gets just the current value.
  if (currentOnly || (!c.IsRange && c.Values.empty())) {
    cap.ConType = TWON_ONEVALUE;
    cap.hContainer = OneValue(TWTY_FIX32, cur);
  } else if (c.IsRange) {
    cap.ConType = TWON_RANGE;
    // A step of 0 means continuous values; 1 is reported instead, to give the application a usable
    // step.
    cap.hContainer = Range(TWTY_FIX32, Fix32ToItem(DoubleToFix32(c.Min)), Fix32ToItem(DoubleToFix32(c.Max)),
                           Fix32ToItem(DoubleToFix32(c.Step > 0 ? c.Step : 1)), cur, cur);
  } else {
    std::vector<TW_UINT32> items;
    TW_UINT32 index = 0;
    for (size_t i = 0; i < c.Values.size(); ++i) {
      items.push_back(Fix32ToItem(DoubleToFix32(c.Values[i])));
      // If the current value is not in the list, the index stays at the first entry. The index
      // serves as both current and default below.
      if (c.Values[i] == v) index = TW_UINT32(i);
    }
    cap.ConType = TWON_ENUMERATION;
    cap.hContainer = Enumeration(TWTY_FIX32, items, index, index);
  }
  return cap.hContainer ? TWRC_SUCCESS : TWRC_FAILURE;
}

// Answers with just the current value, or with the whole list. In the list the first item is the
// default, and also counts as current when current is not among the items.
TW_UINT16 EnumOf(TW_CAPABILITY& cap, TW_UINT16 type, const std::vector<TW_UINT32>& items, TW_UINT32 current,
                 bool currentOnly) {
  if (currentOnly) {
    cap.ConType = TWON_ONEVALUE;
    cap.hContainer = OneValue(type, current);
  } else {
    TW_UINT32 index = 0;
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == current) index = TW_UINT32(i);
    cap.ConType = TWON_ENUMERATION;
    cap.hContainer = Enumeration(type, items, index, 0);
  }
  return cap.hContainer ? TWRC_SUCCESS : TWRC_FAILURE;
}

TW_UINT16 One(TW_CAPABILITY& cap, TW_UINT16 type, TW_UINT32 item) {
  cap.ConType = TWON_ONEVALUE;
  cap.hContainer = OneValue(type, item);
  return cap.hContainer ? TWRC_SUCCESS : TWRC_FAILURE;
}

// Builds a new container for each answer; on success it belongs to the application. Black is
// reported as 0 and samples as chunky, with no alternative, because that is how TScanDevice lays
// out its rows.
TW_UINT16 GetCap(TSource& src, TW_CAPABILITY& cap, bool currentOnly) {
  TScanDevice& d = *src.Device;
  switch (cap.Cap) {
    case ICAP_UNITS:
      return EnumOf(cap, TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS}, src.Units, currentOnly);
    case ICAP_PIXELFLAVOR:
      return EnumOf(cap, TWTY_UINT16, {TWPF_CHOCOLATE}, TWPF_CHOCOLATE, currentOnly);
    case ICAP_PLANARCHUNKY:
      return EnumOf(cap, TWTY_UINT16, {TWPC_CHUNKY}, TWPC_CHUNKY, currentOnly);
    case ICAP_XFERMECH:
      return EnumOf(cap, TWTY_UINT16, {TWSX_NATIVE, TWSX_MEMORY}, src.XferMech, currentOnly);
    case ICAP_PIXELTYPE: {
      const auto types = PixelTypes(d);
      if (types.empty()) return TWRC_FAILURE;
      return EnumOf(cap, TWTY_UINT16, types, TW_UINT32(CurrentPixelType(d)), currentOnly);
    }
    case ICAP_BITDEPTH: {
      const int type = CurrentPixelType(d);
      std::vector<TW_UINT32> items;
      double cur = 8;
      d.GetNumber(SANE_NAME_BIT_DEPTH, cur);
      if (type == TWPT_BW) {
        items = {1};
        // Black and white has one depth whatever the device's depth option says, as a lineart mode
        // may have no such option or leave it at another value.
        cur = 1;
      } else {
        // The protocol counts bits per pixel here and SANE bits per sample, so colour depths are
        // tripled: 8 and 16 become 24 and 48. Depth 1 is left out, since it belongs to the black
        // and white pixel type.
        for (int v : Depths(d))
          if (v != 1) items.push_back(TW_UINT32(type == TWPT_RGB ? v * 3 : v));
        if (items.empty()) items.push_back(type == TWPT_RGB ? 24 : 8);
        if (type == TWPT_RGB) cur *= 3;
      }
      return EnumOf(cap, TWTY_UINT16, items, TW_UINT32(cur), currentOnly);
    }
    case ICAP_XRESOLUTION:
      return GetResolution(src, false, cap, currentOnly);
    case ICAP_YRESOLUTION:
      return GetResolution(src, true, cap, currentOnly);
    case ICAP_XSCALING:
    case ICAP_YSCALING:
      return One(cap, TWTY_FIX32, Fix32ToItem(DoubleToFix32(1.0)));
    case ICAP_GAMMA:
      return One(cap, TWTY_FIX32, Fix32ToItem(DoubleToFix32(2.2)));
    case ICAP_ORIENTATION:
      return One(cap, TWTY_UINT16, 0);
    case ICAP_CONTRAST:
      return GetScaled(src, kContrast, cap, currentOnly);
    case ICAP_BRIGHTNESS:
      return GetScaled(src, kBrightness, cap, currentOnly);
    case ICAP_THRESHOLD:
      return GetScaled(src, kThreshold, cap, currentOnly);
    case ICAP_PHYSICALWIDTH:
    case ICAP_PHYSICALHEIGHT: {
      // The largest position of the bottom-right corner is taken as the size of the scan area. A
      // maximum of 215.9 mm gives 8.5 in inches or 21.59 in centimetres.
      const char* opt = cap.Cap == ICAP_PHYSICALWIDTH ? SANE_NAME_SCAN_BR_X : SANE_NAME_SCAN_BR_Y;
      const TScanNumberConstraint c = d.NumberConstraint(opt);
      if (!c.IsRange || !d.IsMillimetres(opt)) return TWRC_FAILURE;
      return One(cap, TWTY_FIX32, Fix32ToItem(DoubleToFix32(c.Max / 25.4 * UnitsPerInch(src))));
    }
    case CAP_FEEDERENABLED:
      if (!HasFeeder(d)) return TWRC_FAILURE;
      return One(cap, TWTY_BOOL, CurrentlyFeeder(d) ? 1 : 0);
    case CAP_FEEDERLOADED:
      // Answers by the selected source alone. CAP_PAPERDETECTABLE is 0, so an empty feeder shows
      // up only when a page is started.
      if (!HasFeeder(d)) return TWRC_FAILURE;
      return One(cap, TWTY_BOOL, CurrentlyFeeder(d) ? 1 : 0);
    case CAP_AUTOFEED:
      if (!HasFeeder(d)) return TWRC_FAILURE;
      return One(cap, TWTY_BOOL, src.AutoFeed ? 1 : 0);
    case CAP_PAPERDETECTABLE:
      return One(cap, TWTY_BOOL, 0);
    case CAP_DUPLEX:
      return One(cap, TWTY_UINT16, HasDuplex(d) ? 1 : 0);
    case CAP_DUPLEXENABLED:
      if (!HasDuplex(d)) return TWRC_FAILURE;
      return One(cap, TWTY_BOOL, src.DuplexEnabled ? 1 : 0);
    case CAP_INDICATORS:
      return One(cap, TWTY_BOOL, src.Indicators ? 1 : 0);
    default:
      return TWRC_FAILURE;
  }
}

// Runs in state 4 only, which SourceCall checks. Settings with a SANE option go straight to the
// device; the others are kept in the source. Capabilities with one possible value accept exactly
// that value.
TW_UINT16 SetCap(TSource& src, TW_CAPABILITY& cap) {
  TScanDevice& d = *src.Device;
  TW_UINT32 v = 0;
  if (!RequestedValue(cap, v)) {
    src.Condition = TWCC_BADVALUE;
    return TWRC_FAILURE;
  }
  // Decoded for every capability but meaningful only for the fixed-point ones: the raw item
  // 0x012C0000 is 300.0.
  const double fix = Fix32ToDouble(ItemToFix32(v));
  bool ok = false;
  switch (cap.Cap) {
    case ICAP_UNITS:
      ok = v == TWUN_INCHES || v == TWUN_CENTIMETERS;
      if (ok) src.Units = TW_UINT16(v);
      break;
    case ICAP_PIXELFLAVOR:
      ok = v == TWPF_CHOCOLATE;
      break;
    case ICAP_PLANARCHUNKY:
      ok = v == TWPC_CHUNKY;
      break;
    case ICAP_XFERMECH:
      ok = v == TWSX_NATIVE || v == TWSX_MEMORY;
      if (ok) src.XferMech = TW_UINT16(v);
      break;
    case ICAP_PIXELTYPE:
      ok = SetPixelType(d, v);
      break;
    case ICAP_BITDEPTH: {
      const int type = CurrentPixelType(d);
      if (type == TWPT_BW) {
        ok = v == 1;
      } else {
        // Undoes the tripling of GetCap, so 24 bits per pixel asks for 8 per sample.
        const int perSample = type == TWPT_RGB ? int(v) / 3 : int(v);
        const auto depths = Depths(d);
        // One bit is refused here, as it would turn gray into black and white; that is chosen
        // through ICAP_PIXELTYPE. Without a depth list only 8 is accepted, and nothing is sent to
        // the device.
        ok = perSample != 1 && (depths.empty() ? perSample == 8
                                               : std::count(depths.begin(), depths.end(), perSample) > 0 &&
                                                     d.SetNumber(SANE_NAME_BIT_DEPTH, perSample));
      }
      break;
    }
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION:
      ok = fix > 0 && d.SetNumber(ResolutionOption(d, cap.Cap == ICAP_YRESOLUTION), fix);
      break;
    case ICAP_XSCALING:
    case ICAP_YSCALING:
      // The tolerance is about six steps of the fixed-point format, which allows for rounding by
      // the application.
      ok = std::fabs(fix - 1.0) < 1e-4;
      break;
    case ICAP_ORIENTATION:
      ok = v == 0;
      break;
    case ICAP_CONTRAST:
      ok = SetScaled(src, kContrast, fix);
      break;
    case ICAP_BRIGHTNESS:
      ok = SetScaled(src, kBrightness, fix);
      break;
    case ICAP_THRESHOLD:
      ok = SetScaled(src, kThreshold, fix);
      break;
    case CAP_FEEDERENABLED:
      // Turning the feeder off is accepted even on a device without one, so applications can do it
      // unconditionally.
      if (HasFeeder(d) || v == 0) {
        src.FeederEnabled = v != 0;
        ok = ApplySource(src);
      }
      break;
    case CAP_AUTOFEED:
      ok = HasFeeder(d);
      if (ok) src.AutoFeed = v != 0;
      break;
    case CAP_DUPLEXENABLED:
      if (HasDuplex(d) || v == 0) {
        // Kept even while the feeder is off; it then takes effect when the feeder is enabled, as
        // ApplySource looks at both settings each time.
        src.DuplexEnabled = v != 0;
        ok = ApplySource(src);
      }
      break;
    case CAP_INDICATORS:
      src.Indicators = v != 0;
      ok = true;
      break;
    default:
      ok = false;
  }
  if (!ok) src.Condition = TWCC_BADVALUE;
  return ok ? TWRC_SUCCESS : TWRC_FAILURE;
}

// ----- layout

TW_UINT16 Layout(TSource& src, TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
  TScanDevice& d = *src.Device;
  const char* names[4] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y};
  // All four corners must exist in millimetres before anything is set, so a device measuring in
  // pixels is refused untouched.
  for (const char* n : names)
    if (!d.HasOption(n) || !d.IsMillimetres(n)) return TWRC_FAILURE;
  // 25.4 when working in inches and 10 in centimetres.
  const double k = 25.4 / UnitsPerInch(src);  // millimetres per unit
  TW_FIX32* sides[4] = {&layout->Frame.Left, &layout->Frame.Top, &layout->Frame.Right, &layout->Frame.Bottom};
  if (msg == MSG_SET) {
    // Bottom-right first, so that the top-left never passes it on the way.
    for (int i : {2, 3, 0, 1}) d.SetNumber(names[i], Fix32ToDouble(*sides[i]) * k);
  } else if (msg != MSG_GET && msg != MSG_GETCURRENT) {
    return TWRC_FAILURE;
  }
  // Cleared only after the sides were used for MSG_SET, because sides points into this same
  // structure. The frame is then filled from the device, so a value it rounded or refused shows up
  // in what the application gets back.
  std::memset(layout, 0, sizeof *layout);
  for (int i = 0; i < 4; ++i) {
    double mm = 0;
    d.GetNumber(names[i], mm);
    *sides[i] = DoubleToFix32(mm / k);
  }
  layout->DocumentNumber = 1;
  layout->PageNumber = 1;
  layout->FrameNumber = 1;
  return TWRC_SUCCESS;
}

// ----- pages

void FillImageInfo(const TScanPageInfo& p, bool lengthKnown, TW_IMAGEINFO* info) {
  std::memset(info, 0, sizeof *info);
  info->XResolution = DoubleToFix32(p.XResolution);
  info->YResolution = DoubleToFix32(p.YResolution);
  info->ImageWidth = p.Width;
  // The protocol uses -1 for a length not known yet, as with a device that finds the end of the
  // sheet only while scanning.
  info->ImageLength = lengthKnown ? p.Lines : -1;
  info->SamplesPerPixel = TW_INT16(p.Channels);
  for (int c = 0; c < p.Channels; ++c) info->BitsPerSample[c] = TW_INT16(p.Depth);
  // Three channels of 8 bits give 24. The depth is that of the rows read, so a 16-bit page says 16
  // here although its DIB keeps only the high bytes.
  info->BitsPerPixel = TW_INT16(p.Depth * p.Channels);
  info->Planar = 0;
  info->PixelType = TW_INT16(p.Channels == 3 ? TWPT_RGB : p.Depth == 1 ? TWPT_BW : TWPT_GRAY);
  info->Compression = TWCP_NONE;
}

// Returns an unlocked handle that the application takes over from the native transfer, or null
// when memory runs out.
HGLOBAL PageToDib(const TScanPageInfo& p, const std::vector<uint8_t>& rows, int lines) {
  const std::vector<uint8_t> dib = ScanPageToDib(p, rows, lines);
  HGLOBAL h = GlobalAlloc(dib.size());
  if (!h) return nullptr;
  std::memcpy(GlobalLock(h), dib.data(), dib.size());
  GlobalUnlock(h);
  return h;
}

// Ends the page just transferred: the next page is fed when the feeder is
// in use, else the batch ends.
TW_UINT16 EndTransfer(TSource& src, TW_PENDINGXFERS* pending) {
  if (src.State != 6 && src.State != 7) {
    src.Condition = TWCC_SEQERROR;
    return TWRC_FAILURE;
  }
  src.PageDone = false;
  TW_UINT16 count = 0;
  // Backends answer no option questions while a batch runs: the source
  // remembers whether it feeds. The next sheet is fed only when its page is
  // asked for, so that a batch the application ends here (MSG_RESET) never
  // starts a page just to cancel it; until then the count is unknown.
  if (src.UsingFeeder && !gCancelRequested) {
    // A page not read to its end has to be stopped before the next one can be started.
    if (src.Device->PageActive()) src.Device->Cancel();
    src.FeedPending = true;
    // The protocol's value for an unknown number of pages, which keeps the application asking
    // until a feed fails.
    count = 0xFFFF;
  } else {
    src.Device->Cancel();
  }
  if (pending) {
    pending->Count = count;
    pending->Reserved = 0;
  }
  src.State = count ? 6 : 5;
  return TWRC_SUCCESS;
}

// Feeds the sheet MSG_ENDXFER left pending; false when none came (the
// feeder is empty or jammed): the batch has ended.
bool FeedIfPending(TSource& src) {
  // Called by whatever needs the new page first: image info, buffer sizes or either transfer.
  // Later calls for the same page find the flag cleared and do nothing.
  if (!src.FeedPending) return true;
  // Cleared before starting, so a failed feed is not tried again; the transfers then refuse
  // because no page is active.
  src.FeedPending = false;
  const TScanStatus s = src.Device->StartPage();
  if (s == TScanStatus::Good) return true;
  NoteProblem(StartProblem(s));
  src.Condition = TWCC_OPERATIONERROR;
  return false;
}

// Hands over one strip per call. The application repeats the call until TWRC_XFERDONE, which can
// come together with the last rows, and must then send MSG_ENDXFER before another page.
TW_UINT16 MemoryTransfer(TSource& src, TW_IMAGEMEMXFER* x) {
  if (src.State != 6 && src.State != 7) {
    src.Condition = TWCC_SEQERROR;
    return TWRC_FAILURE;
  }
  if (!FeedIfPending(src)) return TWRC_FAILURE;
  const TScanPageInfo& p = src.Device->PageInfo();
  // Comes after the feed, which may only just have made the page active.
  if (src.PageDone || !src.Device->PageActive()) {
    src.Condition = TWCC_SEQERROR;
    return TWRC_FAILURE;
  }
  if (gCancelRequested) {
    src.Device->Cancel();
    src.State = 7;
    return TWRC_CANCEL;
  }
  uint8_t* mem = nullptr;
  HGLOBAL handle = nullptr;
  if (x->Memory.Flags & TWMF_HANDLE) {
    handle = static_cast<HGLOBAL>(x->Memory.TheMem);
    mem = static_cast<uint8_t*>(GlobalLock(handle));
    // The length stated by the application must not exceed the block behind the handle, or the
    // read would run past its end.
    if (mem && GlobalSize(handle) < x->Memory.Length) {
      GlobalUnlock(handle);
      src.Condition = TWCC_BADVALUE;
      return TWRC_FAILURE;
    }
  } else {
    mem = static_cast<uint8_t*>(x->Memory.TheMem);
  }
  // The buffer must hold at least one whole row, since ReadRows hands out nothing smaller.
  if (!mem || p.BytesPerRow <= 0 || x->Memory.Length < TW_UINT32(p.BytesPerRow)) {
    if (handle) GlobalUnlock(handle);
    src.Condition = TWCC_BADVALUE;
    return TWRC_FAILURE;
  }
  // Any remainder stays unused: 65536 bytes with rows of 2550 hold 25 rows, or 63750 bytes.
  const int maxRows = int(x->Memory.Length / TW_UINT32(p.BytesPerRow));
  // Taken before reading, as ReadRows moves the count on; it becomes the strip's YOffset in the
  // page.
  const int before = src.Device->RowsRead();
  bool eof = false;
  TScanStatus status = TScanStatus::Good;
  const int rows = src.Device->ReadRows(mem, maxRows, eof, status, &gCancelRequested);
  // Unlocked before the status is looked at, so that every way out below leaves the handle
  // unlocked.
  if (handle) GlobalUnlock(handle);
  x->Compression = TWCP_NONE;
  x->BytesPerRow = TW_UINT32(p.BytesPerRow);
  x->Columns = TW_UINT32(p.Width);
  x->Rows = TW_UINT32(rows);
  x->XOffset = 0;
  x->YOffset = TW_UINT32(before);
  x->BytesWritten = TW_UINT32(rows * p.BytesPerRow);
  src.State = 7;
  if (status == TScanStatus::Cancelled) {
    src.Device->Cancel();
    return TWRC_CANCEL;
  }
  if (status == TScanStatus::Failed) {
    NoteProblem("it failed while sending the page");
    src.Device->Cancel();
    src.State = 6;
    src.Condition = TWCC_OPERATIONERROR;
    return TWRC_FAILURE;
  }
  if (eof) {
    // A page that ended before its first row is no page: the native
    // transfer refuses it too.
    if (src.Device->RowsRead() == 0) {
      NoteProblem("it ended the page before sending any of it");
      src.Device->Cancel();
      src.State = 6;
      src.Condition = TWCC_OPERATIONERROR;
      return TWRC_FAILURE;
    }
    src.PageDone = true;
    // Copied once the page has ended, when Lines is known, so that image info can give the true
    // length after the transfer.
    src.DoneInfo = src.Device->PageInfo();
    return TWRC_XFERDONE;
  }
  return TWRC_SUCCESS;
}

// Reads the whole page within one call and keeps all its rows in memory until the DIB is built. It
// starts only from state 6, so a page already begun by memory transfer is refused.
TW_UINT16 NativeTransfer(TSource& src, TW_HANDLE* out) {
  if (src.State == 6 && !FeedIfPending(src)) return TWRC_FAILURE;
  if (src.State != 6 || !src.Device->PageActive() || !out) {
    src.Condition = TWCC_SEQERROR;
    return TWRC_FAILURE;
  }
  TScanPageInfo p = src.Device->PageInfo();
  std::vector<uint8_t> rows;
  std::vector<uint8_t> strip(size_t(p.BytesPerRow) * 64);
  bool eof = false;
  TScanStatus status = TScanStatus::Good;
  int lines = 0;
  while (!eof) {
    // The Cancel of the source's progress indicator ends the page.
    if (gCancelRequested) {
      status = TScanStatus::Cancelled;
      break;
    }
    const int n = src.Device->ReadRows(strip.data(), 64, eof, status, &gCancelRequested);
    // Rows that came along with an error or the end of the page are still added, so the status is
    // tested only afterwards.
    rows.insert(rows.end(), strip.begin(), strip.begin() + size_t(n) * size_t(p.BytesPerRow));
    lines += n;
    if (status != TScanStatus::Good) break;
  }
  if (status == TScanStatus::Cancelled) {
    src.Device->Cancel();
    src.State = 7;
    return TWRC_CANCEL;
  }
  if (status == TScanStatus::Failed || lines == 0) {
    NoteProblem(status == TScanStatus::Failed ? "it failed while sending the page"
                                              : "it ended the page before sending any of it");
    src.Device->Cancel();
    src.Condition = TWCC_OPERATIONERROR;
    return TWRC_FAILURE;
  }
  // Fetched again because the copy made before reading may still have Lines at -1.
  p = src.Device->PageInfo();
  *out = PageToDib(p, rows, lines);
  if (!*out) {
    src.Condition = TWCC_LOWMEMORY;
    return TWRC_FAILURE;
  }
  src.State = 7;
  src.PageDone = true;
  src.DoneInfo = p;
  // The rows actually received are what counts for image info from here on.
  src.DoneInfo.Lines = lines;
  return TWRC_XFERDONE;
}

// Starts the first page at once, so that its size is known when the application hears of it. The
// call succeeds even if no page came; the queued event tells the difference, and MSG_CLOSEDSREQ
// asks the application to disable the source.
TW_UINT16 Enable(TSource& src) {
  if (src.State != 4) {
    src.Condition = TWCC_SEQERROR;
    return TWRC_FAILURE;
  }
  src.State = 5;
  src.Events.clear();
  src.FeedPending = false;
  // Cleared before the page starts, so a cancel left from an earlier batch does not stop this one,
  // while one made during the start still counts.
  gCancelRequested = false;
  NoteProblem(std::string());
  const TScanStatus s = src.Device->StartPage();
  if (s != TScanStatus::Good) NoteProblem(StartProblem(s));
  src.Events.push_back(s == TScanStatus::Good ? MSG_XFERREADY : MSG_CLOSEDSREQ);
  return TWRC_SUCCESS;
}

// Routes a call to one open source and enforces the states in which it is allowed.
TW_UINT16 SourceCall(TManager& m, TSource& src, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  src.Condition = TWCC_SUCCESS;
  if (dg == DG_CONTROL) {
    switch (dat) {
      case DAT_CAPABILITY: {
        auto* cap = static_cast<TW_CAPABILITY*>(data);
        if (!cap) return TWRC_FAILURE;
        if (msg == MSG_GET || msg == MSG_GETCURRENT || msg == MSG_GETDEFAULT) {
          // Emptied first, so a query that fails leaves no old handle for the application to free.
          cap->hContainer = nullptr;
          // Anything but MSG_GET gets a single value, and MSG_GETDEFAULT is answered with the
          // current one.
          const TW_UINT16 rc = GetCap(src, *cap, msg != MSG_GET);
          if (rc != TWRC_SUCCESS) src.Condition = TWCC_CAPUNSUPPORTED;
          return rc;
        }
        if (msg == MSG_SET) {
          if (src.State != 4) {
            src.Condition = TWCC_SEQERROR;
            return TWRC_FAILURE;
          }
          return SetCap(src, *cap);
        }
        src.Condition = TWCC_BADPROTOCOL;
        return TWRC_FAILURE;
      }
      case DAT_EVENT: {
        auto* ev = static_cast<TW_EVENT*>(data);
        if (!ev || msg != MSG_PROCESSEVENT) return TWRC_FAILURE;
        // The window message in the structure is not looked at; the source's own queue alone
        // decides the answer.
        if (src.Events.empty()) {
          ev->TWMessage = MSG_NULL;
          return TWRC_NOTDSEVENT;
        }
        ev->TWMessage = src.Events.front();
        src.Events.pop_front();
        // State 6 begins when the application fetches the event, not when the page started, so
        // transfers before that are refused.
        if (ev->TWMessage == MSG_XFERREADY) src.State = 6;
        return TWRC_DSEVENT;
      }
      case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS) return Enable(src);
        if (msg == MSG_DISABLEDS) {
          if (src.State < 5) {
            src.Condition = TWCC_SEQERROR;
            return TWRC_FAILURE;
          }
          // Allowed from any enabled state: a page still running or waiting is dropped, together
          // with events not fetched yet.
          src.Device->Cancel();
          src.Events.clear();
          src.PageDone = false;
          src.FeedPending = false;
          src.State = 4;
          return TWRC_SUCCESS;
        }
        return TWRC_FAILURE;
      case DAT_SETUPMEMXFER: {
        auto* s = static_cast<TW_SETUPMEMXFER*>(data);
        if (!s || msg != MSG_GET) return TWRC_FAILURE;
        // The row length is known only once a page has started, so a pending sheet is fed here.
        if (src.State == 6 && !src.PageDone && !FeedIfPending(src)) return TWRC_FAILURE;
        // Without an active page 4096 stands in; the lower bound of 1 keeps the divisions below
        // valid.
        const int bpr = std::max(1, src.Device->PageActive() ? src.Device->PageInfo().BytesPerRow : 4096);
        s->MinBufSize = TW_UINT32(bpr);
        // Sizes are whole rows: for rows of 2550 bytes, 63750 preferred and 1048050 at most. A row
        // longer than 64 KB makes the preferred size one row.
        s->Preferred = TW_UINT32(std::max(bpr, (65536 / bpr) * bpr));
        s->MaxBufSize = TW_UINT32(std::max(bpr, (1 << 20) / bpr * bpr));
        return TWRC_SUCCESS;
      }
      case DAT_PENDINGXFERS:
        if (msg == MSG_ENDXFER) return EndTransfer(src, static_cast<TW_PENDINGXFERS*>(data));
        if (msg == MSG_RESET) {
          // Drops the pages still to come. A sheet left pending was not fed yet, so it stays in
          // the feeder.
          if (src.State != 6) {
            src.Condition = TWCC_SEQERROR;
            return TWRC_FAILURE;
          }
          src.Device->Cancel();
          src.PageDone = false;
          src.FeedPending = false;
          if (auto* p = static_cast<TW_PENDINGXFERS*>(data)) p->Count = 0;
          src.State = 5;
          return TWRC_SUCCESS;
        }
        if (msg == MSG_GET) {
          if (auto* p = static_cast<TW_PENDINGXFERS*>(data)) p->Count = src.State >= 6 ? 0xFFFF : 0;
          return TWRC_SUCCESS;
        }
        return TWRC_FAILURE;
      case DAT_STATUS:
        if (auto* st = static_cast<TW_STATUS*>(data)) {
          st->ConditionCode = src.Condition;
          st->Reserved = 0;
        }
        return TWRC_SUCCESS;
      default:
        src.Condition = TWCC_BADPROTOCOL;
        return TWRC_FAILURE;
    }
  }
  if (dg == DG_IMAGE) {
    switch (dat) {
      case DAT_IMAGEINFO: {
        auto* info = static_cast<TW_IMAGEINFO*>(data);
        if (!info || msg != MSG_GET || src.State < 6) {
          src.Condition = TWCC_SEQERROR;
          return TWRC_FAILURE;
        }
        // A finished page is described from DoneInfo until MSG_ENDXFER; only before that point can
        // a pending sheet have to be fed.
        if (!src.PageDone && !FeedIfPending(src)) return TWRC_FAILURE;
        if (src.PageDone)
          FillImageInfo(src.DoneInfo, true, info);
        else
          FillImageInfo(src.Device->PageInfo(), src.Device->PageInfo().Lines >= 0, info);
        return TWRC_SUCCESS;
      }
      case DAT_IMAGELAYOUT:
        if (!data) return TWRC_FAILURE;
        if (msg == MSG_SET && src.State != 4) {
          src.Condition = TWCC_SEQERROR;
          return TWRC_FAILURE;
        }
        return Layout(src, msg, static_cast<TW_IMAGELAYOUT*>(data));
      case DAT_IMAGEMEMXFER:
        if (!data || msg != MSG_GET) return TWRC_FAILURE;
        return MemoryTransfer(src, static_cast<TW_IMAGEMEMXFER*>(data));
      case DAT_IMAGENATIVEXFER:
        if (msg != MSG_GET) return TWRC_FAILURE;
        return NativeTransfer(src, static_cast<TW_HANDLE*>(data));
      default:
        src.Condition = TWCC_BADPROTOCOL;
        return TWRC_FAILURE;
    }
  }
  (void)m;
  return TWRC_FAILURE;
}

}  // namespace

namespace {

// Runs on the scanner thread. Without a destination the call is for the manager, otherwise for the
// source with that Id. Exceptions are turned into a failure here, so none reaches the application
// through the entry point.
TW_UINT16 EntryHere(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                    TW_MEMREF data) {
  TManager& m = Manager();
  if (!origin) return TWRC_FAILURE;
  m.Condition = TWCC_SUCCESS;
  try {
    if (!dest) {
      if (dg != DG_CONTROL) return TWRC_FAILURE;
      if (dat == DAT_PARENT) {
        if (msg == MSG_OPENDSM) {
          if (m.Open) {
            m.Condition = TWCC_SEQERROR;
            return TWRC_FAILURE;
          }
          m.Open = true;
          ListDevices(m);
          return TWRC_SUCCESS;
        }
        if (msg == MSG_CLOSEDSM) {
          // Refused while a source is open, so the application has to close each one first.
          if (!m.Open || !m.Sources.empty()) {
            m.Condition = TWCC_SEQERROR;
            return TWRC_FAILURE;
          }
          m.Open = false;
          return TWRC_SUCCESS;
        }
        return TWRC_FAILURE;
      }
      if (dat == DAT_STATUS) {
        if (auto* st = static_cast<TW_STATUS*>(data)) st->ConditionCode = m.Condition;
        return TWRC_SUCCESS;
      }
      if (dat != DAT_IDENTITY || !m.Open) {
        m.Condition = TWCC_SEQERROR;
        return TWRC_FAILURE;
      }
      auto* id = static_cast<TW_IDENTITY*>(data);
      if (!id) return TWRC_FAILURE;
      if (msg == MSG_GETFIRST || msg == MSG_GETNEXT) {
        if (msg == MSG_GETFIRST) m.Next = 0;
        // Reaching the end leaves the position there; MSG_GETFIRST starts over.
        if (m.Next >= m.Devices.size()) return TWRC_ENDOFLIST;
        FillIdentity(m, m.Next++, id);
        return TWRC_SUCCESS;
      }
      if (msg == MSG_GETDEFAULT) {
        if (m.Devices.empty()) {
          m.Condition = TWCC_NODS;
          return TWRC_FAILURE;
        }
        FillIdentity(m, 0, id);
        return TWRC_SUCCESS;
      }
      if (msg == MSG_OPENDS) {
        // One past the last index stands for "not found", which also covers an empty device list.
        size_t index = m.Devices.size();
        if (id->ProductName[0] == 0 && !m.Devices.empty()) {
          index = 0;  // the default source
        } else {
          // The length is bounded by the field, as an application may fill it without a closing
          // zero.
          const std::string want(id->ProductName, strnlen(id->ProductName, sizeof id->ProductName));
          for (size_t i = 0; i < m.Devices.size(); ++i)
            if (m.ProductNames[i] == want) index = i;
        }
        if (index >= m.Devices.size()) {
          NoteProblem("it is not there any more");
          m.Condition = TWCC_NODS;
          return TWRC_FAILURE;
        }
        auto src = std::make_unique<TSource>();
        src->Device = TScanDevice::Open(m.Devices[index].Name);
        if (!src->Device) {
          NoteProblem("it cannot be opened (it may be in use or unplugged)");
          m.Condition = TWCC_OPERATIONERROR;
          return TWRC_FAILURE;
        }
        NoteProblem(std::string());
        FillIdentity(m, index, id);
        // Assigned after FillIdentity, which clears the Id. The application must pass this
        // identity as the destination of its later calls.
        const TW_UINT32 newId = m.NextId++;
        id->Id = newId;
        src->Identity = *id;
        // The settings start from what the device has selected already, so a feeder chosen by
        // default works without CAP_FEEDERENABLED being set.
        src->FeederEnabled = src->UsingFeeder = CurrentlyFeeder(*src->Device);
        m.Sources[newId] = std::move(src);
        return TWRC_SUCCESS;
      }
      if (msg == MSG_CLOSEDS) {
        const TW_UINT32 closing = id->Id;  // a packed field: read by value
        auto it = m.Sources.find(closing);
        // Only a disabled source can be closed, so no page is running when its device goes.
        if (it == m.Sources.end() || it->second->State != 4) {
          m.Condition = TWCC_SEQERROR;
          return TWRC_FAILURE;
        }
        m.Sources.erase(it);
        return TWRC_SUCCESS;
      }
      return TWRC_FAILURE;
    }
    const TW_UINT32 target = dest->Id;  // a packed field: read by value
    auto it = m.Sources.find(target);
    if (it == m.Sources.end()) {
      m.Condition = TWCC_BADDEST;
      return TWRC_FAILURE;
    }
    return SourceCall(m, *it->second, dg, dat, msg, data);
  } catch (...) {
    m.Condition = TWCC_BUMMER;
    return TWRC_FAILURE;
  }
}

}  // namespace

TW_UINT16 SaneDSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                        TW_MEMREF data) {
  // The source manager's state and its devices live on the scanner thread.
  TW_UINT16 rc = TWRC_FAILURE;
  // False means that the task was not run, because another one held the thread too long. Capturing
  // by reference is sound for that reason: the wait ends only after the task has run or been
  // withdrawn.
  if (!RunOnScanThread([&] { rc = EntryHere(origin, dest, dg, dat, msg, data); })) return TWRC_FAILURE;
  return rc;
}

// Sets the flag directly instead of queueing a task, as the scanner thread may be busy with the
// very transfer to be stopped. ReadRows looks at the flag before each read from the device, so a
// read under way finishes first.
void SaneDSM_RequestCancel() { gCancelRequested = true; }

// Returns a copy made under the lock, so the scanner thread may replace the text meanwhile.
std::string SaneDSM_LastProblem() {
  std::lock_guard<std::mutex> lock(gProblemLock);
  return gProblem;
}

DSMENTRYPROC TwainSourceManagerEntry() { return gOverride ? gOverride : &SaneDSM_Entry; }

// Null brings back the built-in manager. The override affects only entries fetched afterwards, not
// a pointer the caller already holds.
void SetTwainSourceManagerOverride(DSMENTRYPROC entry) { gOverride = entry; }

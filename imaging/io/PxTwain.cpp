/*
 * Drives a TWAIN source through its numbered states and turns what it delivers into page bitmaps.
 * A connection object lives for one operation: state 1 is prepared, 2 has the manager's entry, 3
 * the manager open, 4 the source open, 5 enabled, 6 a transfer ready, 7 a transfer to be ended.
 * The step functions check the state before they act, so steps must be taken in order and undone
 * in reverse. Calls go through PxTW_Call, and the manager's entry is kept between operations in
 * the shared record. During an acquisition the modal loop polls the source, and
 * PxTW_XferReadyMulti fetches the pages.
 */
#include "imaging/io/PxTwain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxBits.h"
#include "imaging/proc/PxDib.h"
#include "imaging/proc/PxGrayRows.h"
#include "platform/core/Sync.h"
#include "platform/core/UiQueue.h"
#include "platform/scan/TwainDsm.h"

namespace {

// The proxy window of this platform: a token that marks the shared record
// as holding one (there is no system window to create at this floor).
char gProxyToken;

// Copies at most 33 bytes into the zeroed field, so the last byte stays a terminator: a
// 40-character name is cut to 33.
void CopyText(char (&dst)[34], const std::string& s) {
  std::memset(dst, 0, sizeof dst);
  std::memcpy(dst, s.data(), std::min<size_t>(s.size(), 33));
}

// The name is measured within its field, so one that fills the field without a terminator is not
// read past its end.
std::string ProductName(const TW_IDENTITY& id) {
  return std::string(id.ProductName, strnlen(id.ProductName, sizeof id.ProductName));
}

// Brings a connection to state 1 and describes the application to the manager. The connection
// keeps only pointers to params and shared, so both must outlive it.
void PrepareConnection(TPxTWainConnection& c, TPxTWainParams& params, void* ownerWindow, TPxTWainShared& shared) {
  c.State = 1;
  c.Params = &params;
  c.HideUI = !params.VisibleDialog;
  c.ModalUI = true;
  c.Done = false;
  // 1 asks for memory transfer, 0 for native transfer. Later steps only ever lower it to 0, when
  // the source or the page does not suit memory transfer.
  c.TransferMode = params.BufferedTransfer() ? 1 : 0;
  c.OwnerWindow = ownerWindow;
  c.Shared = &shared;
  TW_IDENTITY& a = c.AppIdentity;
  std::memset(&a, 0, sizeof a);
  a.Id = 0;
  a.Version.MajorNum = 1;
  a.Version.MinorNum = 0;
  a.Version.Language = 13;
  a.Version.Country = 1;
  CopyText(a.Version.Info, params.AppInfo);
  a.ProtocolMajor = 1;
  a.ProtocolMinor = 9;
  a.SupportedGroups = DG_CONTROL | DG_IMAGE;
  CopyText(a.Manufacturer, params.AppManufacturer);
  CopyText(a.ProductFamily, params.AppProductFamily);
  CopyText(a.ProductName, params.AppProductName);
}

void* CreateProxyWindow(TPxTWainConnection& c) {
  if (!c.Shared->ProxyWindow) c.Shared->ProxyWindow = &gProxyToken;
  return c.Shared->ProxyWindow;
}

// Reads a capability's container; nullptr when the source has none.
HGLOBAL GetCapability(TPxTWainConnection& c, TW_UINT16 capId, TW_UINT16 msg, TW_UINT16& conType) {
  // The container is allocated by the source and passes to the caller, who must free it once it
  // has been read.
  TW_CAPABILITY cap{capId, TWON_DONTCARE16, nullptr};
  if (PxTW_Call(c, true, DG_CONTROL, DAT_CAPABILITY, msg, &cap) != TWRC_SUCCESS) {
    // A container left by a failed call is freed here, because the caller gets only nullptr.
    GlobalFree(cap.hContainer);
    return nullptr;
  }
  conType = cap.ConType;
  return cap.hContainer;
}

// Bytes per item in a container's list. The 0 for other types makes ReadContainer refuse the
// container before it would divide by the size.
size_t ItemSizeOf(TW_UINT16 type) {
  switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8:
      return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
      return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
      return 4;
    default:
      return 0;
  }
}

// The items of a container of the expected item type; false when the
// container is damaged (counts past its block, a current index outside the
// items, another item type).
struct TContainerItems {
  // Raw 32-bit values as found in the container; FIX32 items keep their bit pattern until a caller
  // converts them. For a range this stays empty, and the bounds are in Range.
  std::vector<TW_UINT32> Items;
  bool HasRange = false;
  TW_RANGE Range{};
  bool HasCurrent = false;
  TW_UINT32 Current = 0;
};

// Checks and unpacks one of the four container kinds. The handle stays the caller's to free. On
// false, out may already hold some items, so its contents count only after true.
bool ReadContainer(HGLOBAL h, TW_UINT16 conType, TW_UINT16 expected, TContainerItems& out) {
  const size_t size = GlobalSize(h);
  const uint8_t* p = static_cast<const uint8_t*>(GlobalLock(h));
  if (!p) return false;
  // Items are copied out with memcpy because list entries need not be aligned for their type.
  // Smaller items are widened with zeros.
  auto item = [&](const uint8_t* base, size_t i, size_t itemSize) {
    TW_UINT32 v = 0;
    if (itemSize == 2) {
      uint16_t s;
      std::memcpy(&s, base + i * 2, 2);
      v = s;
    } else if (itemSize == 1) {
      v = base[i];
    } else {
      std::memcpy(&v, base + i * 4, 4);
    }
    return v;
  };
  bool ok = false;
  if (conType == TWON_ONEVALUE && size >= sizeof(TW_ONEVALUE)) {
    TW_ONEVALUE v;
    std::memcpy(&v, p, sizeof v);
    // A single value typed BOOL is also accepted where UINT16 is expected, both being 16 bits
    // wide. The list and range kinds below need the exact type.
    if (v.ItemType == expected || (expected == TWTY_UINT16 && v.ItemType == TWTY_BOOL)) {
      TW_UINT32 value = v.Item;
      // Only the low half of the 32-bit field belongs to a two-byte value: 0xABCD0002 becomes 2.
      if (ItemSizeOf(v.ItemType) == 2) value &= 0xFFFF;
      out.Items = {value};
      out.HasCurrent = true;
      out.Current = value;
      ok = true;
    }
  } else if (conType == TWON_ENUMERATION && size >= offsetof(TW_ENUMERATION, ItemList)) {
    TW_ENUMERATION e;
    // Copies just the fixed head, since the item list has a length of its own.
    std::memcpy(&e, p, offsetof(TW_ENUMERATION, ItemList));
    const size_t is = ItemSizeOf(e.ItemType);
    // Dividing the room by the item size, rather than multiplying the count, keeps a huge count
    // from overflowing. With 20 bytes after the head and 4-byte items, up to 5 items pass. The
    // test of the size comes first, so there is no division by zero.
    if (e.ItemType == expected && is && e.NumItems <= (size - offsetof(TW_ENUMERATION, ItemList)) / is) {
      for (size_t i = 0; i < e.NumItems; ++i) out.Items.push_back(item(p + offsetof(TW_ENUMERATION, ItemList), i, is));
      if (e.CurrentIndex < e.NumItems) {
        out.HasCurrent = true;
        out.Current = out.Items[e.CurrentIndex];
        ok = true;
      }
    }
  } else if (conType == TWON_ARRAY && size >= offsetof(TW_ARRAY, ItemList)) {
    TW_ARRAY a;
    std::memcpy(&a, p, offsetof(TW_ARRAY, ItemList));
    const size_t is = ItemSizeOf(a.ItemType);
    if (a.ItemType == expected && is && a.NumItems <= (size - offsetof(TW_ARRAY, ItemList)) / is) {
      for (size_t i = 0; i < a.NumItems; ++i) out.Items.push_back(item(p + offsetof(TW_ARRAY, ItemList), i, is));
      // An array has no current item, so HasCurrent stays false and callers set no current value.
      ok = true;
    }
  } else if (conType == TWON_RANGE && size >= sizeof(TW_RANGE)) {
    std::memcpy(&out.Range, p, sizeof(TW_RANGE));
    if (out.Range.ItemType == expected) {
      out.HasRange = true;
      out.HasCurrent = true;
      out.Current = out.Range.CurrentValue;
      ok = true;
    }
  }
  GlobalUnlock(h);
  return ok;
}

// Takes over the container and frees it whether or not the source accepts the value. A null handle
// from a failed allocation simply gives false, so the New functions can be nested in the call.
bool SetContainer(TPxTWainConnection& c, TW_UINT16 capId, TW_UINT16 conType, HGLOBAL h) {
  if (!h) return false;
  TW_CAPABILITY cap{capId, conType, h};
  const bool ok = PxTW_Call(c, true, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap) == TWRC_SUCCESS;
  GlobalFree(h);
  return ok;
}

HGLOBAL NewOneValue(TW_UINT16 type, TW_UINT32 item) {
  HGLOBAL h = GlobalAlloc(sizeof(TW_ONEVALUE));
  if (!h) return nullptr;
  auto* v = static_cast<TW_ONEVALUE*>(GlobalLock(h));
  v->ItemType = type;
  v->Item = item;
  GlobalUnlock(h);
  return h;
}

// Builds the container for a list of choices; current is an index into items, not a value. Only
// two- and four-byte types may be passed, because any size other than 2 is written as four bytes.
HGLOBAL NewEnumeration(TW_UINT16 type, const std::vector<TW_UINT32>& items, TW_UINT32 current) {
  const size_t is = ItemSizeOf(type);
  // Room for at least one item is reserved, even for an empty list. Three UINT16 items need the
  // head plus 6 bytes.
  HGLOBAL h = GlobalAlloc(offsetof(TW_ENUMERATION, ItemList) + is * std::max<size_t>(1, items.size()));
  if (!h) return nullptr;
  auto* e = static_cast<TW_ENUMERATION*>(GlobalLock(h));
  e->ItemType = type;
  e->NumItems = TW_UINT32(items.size());
  e->CurrentIndex = current;
  e->DefaultIndex = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (is == 2) {
      const uint16_t v = uint16_t(items[i]);
      std::memcpy(e->ItemList + i * 2, &v, 2);
    } else {
      std::memcpy(e->ItemList + i * 4, &items[i], 4);
    }
  }
  GlobalUnlock(h);
  return h;
}

// Makes sure the source measures in inches, switching it when it reports another unit. A source
// whose unit cannot be read is left as it is and gives true.
bool ReadUnits(TPxTWainConnection& c) {
  int units = 0;
  // This succeeds only for a one-value answer; a source that answers with a list falls through to
  // the second reading.
  if (GetOneUINT16(c, ICAP_UNITS, units))
    return units == TWUN_INCHES || SetOneUINT16Capability(c, ICAP_UNITS, TWUN_INCHES);
  // An enumeration of units: look at its current value.
  TW_UINT16 conType = 0;
  if (HGLOBAL h = GetCapability(c, ICAP_UNITS, MSG_GET, conType)) {
    TContainerItems items;
    const bool ok = ReadContainer(h, conType, TWTY_UINT16, items);
    GlobalFree(h);
    if (ok && items.HasCurrent && items.Current != TWUN_INCHES) return SetOneUINT16Capability(c, ICAP_UNITS, TWUN_INCHES);
  }
  return true;
}

}  // namespace

// ===== parameters

TPxTWainParams::TPxTWainParams(void* owner, bool ownerIsMultiImage)
    : FOwner(owner), FFeederEnabled(ownerIsMultiImage), FDuplexEnabled(ownerIsMultiImage), FAutoFeed(ownerIsMultiImage) {}

TPxTWainParams::~TPxTWainParams() { ReleaseSourceManager(FShared, nullptr); }

// Lists the sources once and keeps the result, an empty one too. The listing opens and closes the
// manager on a connection of its own.
void TPxTWainParams::ReadSourceList() {
  if (FSourceListRead) return;
  FSourceList.clear();
  GetSourceList(FSourceList, FShared, nullptr, this);
  FSourceListRead = true;
}

int TPxTWainParams::SourceCount() {
  ReadSourceList();
  return static_cast<int>(FSourceList.size());
}

std::string TPxTWainParams::SourceName(int index) {
  ReadSourceList();
  // The empty name for an index out of range is what makes PxTW_OpenSource choose the default
  // source.
  if (index < 0 || index >= static_cast<int>(FSourceList.size())) return "";
  return ProductName(FSourceList[size_t(index)]);
}

void TPxTWainParams::SelectSource(int index) {
  if (index == FSelectedSource) return;
  FSelectedSource = index;
  // Without this the next call would return at once and the lists would still describe the
  // previous source.
  FCapabilitiesRead = false;
  ReadCapabilities();
}

void TPxTWainParams::ReadCapabilities() {
  if (FCapabilitiesRead) return;
  FCapabilitiesRead = true;  // set first: the reading itself uses the getters' fields
  ReadSourceCapabilities(*this, false);
}

// Sends the changed settings to the source and reads back what it made of them. Afterwards the
// settings count as read even on failure, so getters do not open the source again.
bool TPxTWainParams::UpdateCapabilities() {
  const bool ok = ReadSourceCapabilities(*this, true);
  FCapabilitiesRead = true;
  return ok;
}

void TPxTWainParams::FreeResources() {
  ReleaseSourceManager(FShared, nullptr);
  FShared = TPxTWainShared{};
}

double TPxTWainParams::GetAcquireFrame(int side) {
  ReadCapabilities();
  // Sides 0 to 3 are left, top, right and bottom, the order in which the layout functions below
  // fill the array.
  return side >= 0 && side < 4 ? FAcquireFrame[side] : 0;
}

void TPxTWainParams::SetAcquireFrame(int side, double value) {
  if (side >= 0 && side < 4) FAcquireFrame[side] = value;
}

// Gives the engine's routines the parameter fields without widening the
// public interface.
struct TPxTWainAccess {
  static TPxTWainParams& P(TPxTWainConnection& c) { return *c.Params; }
};

// ===== connection

TPxTWainConnection::TPxTWainConnection() = default;
TPxTWainConnection::~TPxTWainConnection() = default;

// Single way into the manager's entry. A null destination addresses the manager itself, otherwise
// the open source. An exception or a missing entry becomes TWRC_FAILURE, so the callers need to
// look only at the return code, which also stays in the connection.
TW_UINT16 PxTW_Call(TPxTWainConnection& c, bool toSource, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (!c.Entry) {
    c.ReturnCode = TWRC_FAILURE;
    return c.ReturnCode;
  }
  try {
    c.ReturnCode = c.Entry(&c.AppIdentity, toSource ? &c.SourceIdentity : nullptr, dg, dat, msg, data);
  } catch (...) {
    c.ReturnCode = TWRC_FAILURE;
  }
  return c.ReturnCode;
}

// Takes state 1 to 2. The entry is looked up once and stored in the shared record, where the next
// connection finds it; a connection already past this step succeeds at once.
bool PxTW_LoadSourceManager(TPxTWainConnection& c) {
  if (c.State >= 2) return true;
  TPxTWainShared& s = *c.Shared;
  if (!s.Library || !s.Entry) {
    s.Entry = TwainSourceManagerEntry();
    s.Library = s.Entry != nullptr;
    if (!s.Library) return false;
  }
  c.Entry = s.Entry;
  c.State = 2;
  return true;
}

// With unload false only this connection lets go of the entry, from state 2 back to 1, and the
// shared record keeps it for later. With true the shared record forgets it too. The operations
// below pass false.
void PxTW_UnloadSourceManager(TPxTWainConnection& c, bool unload) {
  if (unload && c.Shared && c.Shared->Library) {
    c.Shared->Library = false;
    c.Shared->Entry = nullptr;
    c.Entry = nullptr;
    c.State = 1;
  } else if (!unload && c.State == 2) {
    c.Entry = nullptr;
    c.State = 1;
  }
}

bool PxTW_OpenSourceManager(TPxTWainConnection& c, void* window) {
  if (c.State != 2) return false;
  // Kept because the closing call must name the same window as the opening one.
  c.ParentWindow = window;
  void* parent = window;
  if (PxTW_Call(c, false, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) return false;
  c.State = 3;
  return true;
}

// The source's messages to the application are only ever taken by the
// modal loop; nothing waits in a queue here. Tasks posted to the
// user-interface thread run when the engine runs there.
static void PxTW_EmptyMessageQueue(TPxTWainConnection&) {
  if (IsMainThread()) ProcessPostedTasks();
}

// Works only from state 3, so the source has to be closed first; otherwise nothing is sent and the
// result is false.
bool PxTW_CloseSourceManager(TPxTWainConnection& c) {
  if (c.State != 3) return false;
  PxTW_EmptyMessageQueue(c);
  void* parent = c.ParentWindow;
  if (PxTW_Call(c, false, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent) != TWRC_SUCCESS) return false;
  c.State = 2;
  return true;
}

// Takes state 3 to 4. The selected source is looked up again by its product name among those the
// manager lists now, so the identity passed on is a current one.
bool PxTW_OpenSource(TPxTWainConnection& c) {
  if (c.State != 3) return false;
  TPxTWainParams& p = *c.Params;
  const std::string name = p.SourceName(p.SelectedSource());
  std::memset(&c.SourceIdentity, 0, sizeof c.SourceIdentity);
  if (!name.empty()) {
    TW_IDENTITY id{};
    TW_UINT16 rc = PxTW_Call(c, false, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
    bool found = false;
    while (rc == TWRC_SUCCESS) {
      if (ProductName(id) == name) {
        found = true;
        break;
      }
      // Cleared so that nothing of the previous identity remains in the record.
      std::memset(&id, 0, sizeof id);
      rc = PxTW_Call(c, false, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
    }
    // A name found nowhere opens the default source.
    if (found) c.SourceIdentity = id;
    else std::memset(&c.SourceIdentity, 0, sizeof c.SourceIdentity);
  }
  // The manager completes the identity while opening, and PxTW_Call then uses it as the
  // destination of calls to the source.
  if (PxTW_Call(c, false, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &c.SourceIdentity) != TWRC_SUCCESS) return false;
  c.State = 4;
  return true;
}

// An enabled source is disabled first. If that fails, or a transfer is still open in state 6 or 7,
// the source stays open and the result is false, so pending transfers have to be aborted
// beforehand.
bool PxTW_CloseSource(TPxTWainConnection& c) {
  c.StopLoop = true;
  if (c.State == 5) PxTW_DisableSource(c);
  if (c.State != 4) return false;
  if (PxTW_Call(c, false, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &c.SourceIdentity) != TWRC_SUCCESS) return false;
  c.State = 3;
  return true;
}

bool PxTW_EnableSource(TPxTWainConnection& c, void* window) {
  if (c.State != 4) return false;
  c.UserInterface.ShowUI = c.HideUI ? 0 : 0xFFFF;
  c.UserInterface.ModalUI = c.ModalUI ? 0xFFFF : 0;
  c.UserInterface.hParent = window;
  const TW_UINT16 rc = PxTW_Call(c, true, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &c.UserInterface);
  // Only failure and cancel count as refusal. TWRC_CHECKSTATUS, with which a source says that it
  // is enabled but could not follow the wish about its dialog, still leads to state 5.
  if (rc == TWRC_FAILURE || rc == TWRC_CANCEL) return false;
  c.State = 5;
  return true;
}

// Takes state 5 to 4 and tells the modal loop to end. In other states nothing is sent and the
// result is true, so repeated calls do no harm.
bool PxTW_DisableSource(TPxTWainConnection& c) {
  c.StopLoop = true;
  bool ok = true;
  if (c.State == 5) {
    ok = PxTW_Call(c, true, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &c.UserInterface) == TWRC_SUCCESS;
    if (ok) c.State = 4;
  }
  PxTW_EmptyMessageQueue(c);
  return ok;
}

// Brings a connection in state 7 or 6 down to 5. The two tests run in sequence: with 3 pages still
// pending, ending the current transfer gives state 6, and the reset then discards the rest. In
// lower states only the loop is stopped.
void PxTW_AbortAllPendingXfers(TPxTWainConnection& c) {
  c.StopLoop = true;
  if (c.State == 7) {
    if (PxTW_Call(c, true, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &c.Pending) == TWRC_SUCCESS)
      c.State = c.Pending.Count != 0 ? 6 : 5;
  }
  if (c.State == 6) {
    if (PxTW_Call(c, true, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &c.Pending) == TWRC_SUCCESS) c.State = 5;
  }
  PxTW_EmptyMessageQueue(c);
}

bool PxTW_MessageHook(TPxTWainConnection& c, void* message) {
  if (c.State < 5) return false;
  // Preset to MSG_NULL, so a source that fills in nothing is not taken to have announced an event.
  TW_EVENT ev{message, MSG_NULL};
  const bool consumed = PxTW_Call(c, true, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev) == TWRC_DSEVENT;
  if (ev.TWMessage == MSG_XFERREADY) {
    // Posted tasks can run while pages are being fetched and may lead back here; the flag keeps a
    // second announcement from starting a transfer inside the first.
    if (!c.InTransfer) {
      c.InTransfer = true;
      c.State = 6;
      PxTW_XferReadyMulti(c);
      // By now the transfers have been wound down to state 5, the only one from which the source
      // can be disabled.
      if (c.CloseAfterTransfer) PxTW_DisableSource(c);
      c.InTransfer = false;
    }
  } else if (ev.TWMessage == MSG_CLOSEDSREQ) {
    // Falls to state 4, which also ends the modal loop.
    PxTW_DisableSource(c);
  }
  return consumed;
}

// Polls the source until it is disabled, a page is done or a stop is asked for. Done does not cut
// a stack short: PxTW_XferReadyMulti works through all pending pages within a single hook call,
// before this condition is tested again.
void PxTW_ModalEventLoop(TPxTWainConnection& c) {
  c.StopLoop = false;
  while (c.State > 4 && !c.Done && !c.StopLoop) {
    bool consumed = false;
    try {
      // An exception from a page callback ends here, so the loop can go on to an orderly close.
      consumed = PxTW_MessageHook(c, nullptr);
    } catch (...) {
    }
    if (!consumed) {
      try {
        // Waits 1 ms when there was neither an event nor a task, so idle polling does not occupy a
        // processor. Off the main thread no tasks are run and every idle turn sleeps.
        if (!IsMainThread() || ProcessPostedTasks() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } catch (...) {
      }
    }
  }
  c.StopLoop = false;
}

// ===== capabilities

bool GetFix32asDouble(TPxTWainConnection& c, TW_UINT16 capId, TPxDoubleList& list) {
  // Cleared before asking, so a capability the source lacks leaves an empty list rather than old
  // values.
  list.Clear();
  TW_UINT16 conType = 0;
  HGLOBAL h = GetCapability(c, capId, MSG_GET, conType);
  if (!h) return false;
  TContainerItems items;
  const bool ok = ReadContainer(h, conType, TWTY_FIX32, items);
  GlobalFree(h);
  if (!ok) return false;
  auto d = [](TW_UINT32 v) { return Fix32ToDouble(ItemToFix32(v)); };
  // A range adds no items, so callers have to look at the bounds instead of the count.
  if (items.HasRange) {
    list.SetRangeMin(d(items.Range.MinValue));
    list.SetRangeMax(d(items.Range.MaxValue));
    list.SetRangeStep(d(items.Range.StepSize));
    list.SetCurrentValue(d(items.Range.CurrentValue));
    return true;
  }
  for (TW_UINT32 v : items.Items) list.Add(d(v));
  if (items.HasCurrent) {
    double cur = d(items.Current);
    // A negative resolution is replaced by 300, in the item and in the current value alike. Item 0
    // exists because a one-value container always yields exactly one.
    if (conType == TWON_ONEVALUE && (capId == ICAP_XRESOLUTION || capId == ICAP_YRESOLUTION) && cur < 0) {
      cur = 300;
      list.SetItem(0, cur);
    }
    list.SetCurrentValue(cur);
  }
  return true;
}

bool GetUINT16asInteger(TPxTWainConnection& c, TW_UINT16 capId, TPxIntegerList& list) {
  list.Clear();
  TW_UINT16 conType = 0;
  HGLOBAL h = GetCapability(c, capId, MSG_GET, conType);
  if (!h) return false;
  TContainerItems items;
  const bool ok = ReadContainer(h, conType, TWTY_UINT16, items);
  GlobalFree(h);
  if (!ok) return false;
  if (items.HasRange) {
    list.SetRangeMin(int32_t(items.Range.MinValue));
    list.SetRangeMax(int32_t(items.Range.MaxValue));
    list.SetRangeStep(items.Range.StepSize);
    list.SetCurrentValue(int32_t(items.Range.CurrentValue));
    return true;
  }
  for (TW_UINT32 v : items.Items) list.Add(int32_t(v));
  if (items.HasCurrent) list.SetCurrentValue(int32_t(items.Current));
  return true;
}

namespace {
// The item of a one-value container of the item type.
bool GetOneItem(TPxTWainConnection& c, TW_UINT16 capId, TW_UINT16 type, TW_UINT32& item) {
  TW_UINT16 conType = 0;
  HGLOBAL h = GetCapability(c, capId, MSG_GET, conType);
  if (!h) return false;
  TContainerItems items;
  // Other container kinds are refused even when they hold just one item. On failure item is
  // untouched, and the three readers below then leave the caller's value as it was.
  const bool ok = conType == TWON_ONEVALUE && ReadContainer(h, conType, type, items);
  GlobalFree(h);
  if (ok) item = items.Current;
  return ok;
}
}  // namespace

bool GetOneFIX32asDouble(TPxTWainConnection& c, TW_UINT16 capId, double& value) {
  TW_UINT32 item = 0;
  if (!GetOneItem(c, capId, TWTY_FIX32, item)) return false;
  value = Fix32ToDouble(ItemToFix32(item));
  return true;
}

bool GetOneBool(TPxTWainConnection& c, TW_UINT16 capId, bool& value) {
  TW_UINT32 item = 0;
  if (!GetOneItem(c, capId, TWTY_BOOL, item)) return false;
  value = item != 0;
  return true;
}

bool GetOneUINT16(TPxTWainConnection& c, TW_UINT16 capId, int& value) {
  TW_UINT32 item = 0;
  if (!GetOneItem(c, capId, TWTY_UINT16, item)) return false;
  value = int(item);
  return true;
}

bool SetOnBoolCapability(TPxTWainConnection& c, TW_UINT16 capId, bool value) {
  return SetContainer(c, capId, TWON_ONEVALUE, NewOneValue(TWTY_BOOL, value ? 1 : 0));
}

bool SetOneUINT16Capability(TPxTWainConnection& c, TW_UINT16 capId, int value) {
  return SetContainer(c, capId, TWON_ONEVALUE, NewOneValue(TWTY_UINT16, TW_UINT32(value & 0xFFFF)));
}

// Sends only what was changed: the items as an enumeration, then the current value on its own. The
// result is that of the last container sent, and false when nothing had changed.
bool SetIntegerAsUINT16Capability(TPxTWainConnection& c, TW_UINT16 capId, TPxIntegerList& list) {
  bool result = false;
  if (list.Changed() & pxlcItems) {
    std::vector<TW_UINT32> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(TW_UINT32(list.GetItem(i)));
    int index = list.IndexOf(list.CurrentValue());
    // A current value missing from the items gives a negative index, which is raised to 0, the
    // first item.
    result = SetContainer(c, capId, TWON_ENUMERATION, NewEnumeration(TWTY_UINT16, items, TW_UINT32(std::max(index, 0))));
  }
  if (list.Changed() & pxlcCurrent)
    result = SetContainer(c, capId, TWON_ONEVALUE, NewOneValue(TWTY_UINT16, TW_UINT32(list.CurrentValue() & 0xFFFF)));
  return result;
}

bool SetDoubleAsFIX32Capability(TPxTWainConnection& c, TW_UINT16 capId, TPxDoubleList& list) {
  auto item = [](double v) { return Fix32ToItem(DoubleToFix32(v)); };
  bool result = false;
  if (list.Changed() & pxlcItems) {
    std::vector<TW_UINT32> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(item(list.GetItem(i)));
    const int index = list.IndexOf(list.CurrentValue());
    result = SetContainer(c, capId, TWON_ENUMERATION, NewEnumeration(TWTY_FIX32, items, TW_UINT32(std::max(index, 0))));
  }
  if (list.Changed() & pxlcCurrent)
    result = SetContainer(c, capId, TWON_ONEVALUE, NewOneValue(TWTY_FIX32, item(list.CurrentValue())));
  if (list.Changed() & pxlcRange) {
    HGLOBAL h = GlobalAlloc(sizeof(TW_RANGE));
    if (h) {
      auto* r = static_cast<TW_RANGE*>(GlobalLock(h));
      *r = TW_RANGE{TWTY_FIX32, item(list.RangeMin()), item(list.RangeMax()), item(list.RangeStep()), item(0),
                    item(list.CurrentValue())};
      GlobalUnlock(h);
    }
    // Sent last, so it decides the result when items or current value went out too. A failed
    // allocation arrives as a null handle and gives false.
    result = SetContainer(c, capId, TWON_RANGE, h);
  }
  return result;
}

// Reads the scan area as left, top, right, bottom in the source's current unit, which ReadUnits
// has set to inches where the source allowed it.
bool GetAcquireFrame(TPxTWainConnection& c, double frame[4]) {
  TW_IMAGELAYOUT layout{};
  if (PxTW_Call(c, true, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout) != TWRC_SUCCESS) return false;
  frame[0] = Fix32ToDouble(layout.Frame.Left);
  frame[1] = Fix32ToDouble(layout.Frame.Top);
  frame[2] = Fix32ToDouble(layout.Frame.Right);
  frame[3] = Fix32ToDouble(layout.Frame.Bottom);
  return true;
}

bool SetAcquireFrame(TPxTWainConnection& c, const double frame[4]) {
  TW_IMAGELAYOUT layout{};
  layout.Frame.Left = DoubleToFix32(frame[0]);
  layout.Frame.Top = DoubleToFix32(frame[1]);
  layout.Frame.Right = DoubleToFix32(frame[2]);
  layout.Frame.Bottom = DoubleToFix32(frame[3]);
  return PxTW_Call(c, true, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout) == TWRC_SUCCESS;
}

// Negotiates the settings with an open source that is not yet enabled. Refused settings are passed
// over and the result is always true; what does depend on the answers is kept in InvertOneBit and
// TransferMode.
bool PxTW_SetCapabilities(TPxTWainConnection& c) {
  TPxTWainParams& p = TPxTWainAccess::P(c);
  // Comes first because resolutions and the acquire frame are expressed in this unit.
  ReadUnits(c);
  SetOneUINT16Capability(c, ICAP_PIXELFLAVOR, TWPF_CHOCOLATE);
  {
    TPxIntegerList flavor;
    // The request may be refused, so the setting is read back. If the source stays with
    // TWPF_VANILLA, one-bit pages are inverted after their transfer.
    c.InvertOneBit = GetUINT16asInteger(c, ICAP_PIXELFLAVOR, flavor) && flavor.CurrentValue() == TWPF_VANILLA;
  }
  if (p.FContrast.Changed()) SetDoubleAsFIX32Capability(c, ICAP_CONTRAST, p.FContrast);
  if (p.FBrightness.Changed()) SetDoubleAsFIX32Capability(c, ICAP_BRIGHTNESS, p.FBrightness);
  if (p.FThreshold.Changed()) SetDoubleAsFIX32Capability(c, ICAP_THRESHOLD, p.FThreshold);
  if (p.FRotation.Changed()) SetDoubleAsFIX32Capability(c, ICAP_ROTATION, p.FRotation);
  // Types beyond RGB are lowered to RGB before sending, since pages are built here only as one-bit
  // or 24-bit bitmaps.
  if (p.FPixelType.CurrentValue() > TWPT_RGB) p.FPixelType.SetCurrentValue(TWPT_RGB);
  const bool pixelTypeSent = SetIntegerAsUINT16Capability(c, ICAP_PIXELTYPE, p.FPixelType);
  // Follows the pixel type because a source offers its bit depths for the pixel type in force.
  if (p.FBitDepth.Changed()) SetIntegerAsUINT16Capability(c, ICAP_BITDEPTH, p.FBitDepth);
  if (p.FXResolution.Changed()) SetDoubleAsFIX32Capability(c, ICAP_XRESOLUTION, p.FXResolution);
  if (p.FYResolution.Changed()) SetDoubleAsFIX32Capability(c, ICAP_YRESOLUTION, p.FYResolution);
  if (p.FXScaling.Changed()) SetDoubleAsFIX32Capability(c, ICAP_XSCALING, p.FXScaling);
  if (p.FYScaling.Changed()) SetDoubleAsFIX32Capability(c, ICAP_YSCALING, p.FYScaling);
  // Memory transfer is possible only with interleaved samples, as CopyBuffer expects them. It also
  // depends on the pixel type having been sent and accepted: when that call gives false, the page
  // comes by native transfer.
  bool chunky = pixelTypeSent;
  {
    TPxIntegerList planar;
    if (GetUINT16asInteger(c, ICAP_PLANARCHUNKY, planar) && planar.CurrentValue() != TWPC_CHUNKY && pixelTypeSent &&
        p.FPixelType.CurrentValue() == TWPT_RGB)
      chunky = SetOneUINT16Capability(c, ICAP_PLANARCHUNKY, TWPC_CHUNKY);
  }
  if (c.TransferMode == 1 && chunky) {
    TPxIntegerList mech;
    bool memory = false;
    // The source must list memory transfer, accept it and report it as current afterwards. If any
    // of the three fails, native transfer is used.
    if (GetUINT16asInteger(c, ICAP_XFERMECH, mech) && mech.IndexOf(TWSX_MEMORY) >= 0 &&
        SetOneUINT16Capability(c, ICAP_XFERMECH, TWSX_MEMORY)) {
      TPxIntegerList after;
      memory = GetUINT16asInteger(c, ICAP_XFERMECH, after) && after.CurrentValue() == TWSX_MEMORY;
    }
    if (!memory) c.TransferMode = 0;
  } else {
    c.TransferMode = 0;
  }
  SetOnBoolCapability(c, CAP_FEEDERENABLED, p.FFeederEnabled);
  // These options are sent only when wanted, which leaves the source's own default alone
  // otherwise. Feeder, indicators and duplex are sent as on or off.
  if (p.FAutoFeed) SetOnBoolCapability(c, CAP_AUTOFEED, true);
  if (p.FAutoDeskew) SetOnBoolCapability(c, ICAP_AUTOMATICDESKEW, true);
  if (p.FAutoBorderDetection) SetOnBoolCapability(c, ICAP_AUTOMATICBORDERDETECTION, true);
  if (p.FAutoBright) SetOnBoolCapability(c, ICAP_AUTOBRIGHT, true);
  if (p.FAutoRotate) SetOnBoolCapability(c, ICAP_AUTOMATICROTATE, true);
  // The field holds the source's value plus one, so that 0 can mean no filter setting: a source
  // value of 2 is kept as 3 and sent as 2.
  if (p.FFilter != 0) SetOneUINT16Capability(c, ICAP_FILTER, p.FFilter - 1);
  if (p.FSupportedSizes.Changed()) SetIntegerAsUINT16Capability(c, ICAP_SUPPORTEDSIZES, p.FSupportedSizes);
  if (p.FOrientation.Changed()) SetIntegerAsUINT16Capability(c, ICAP_ORIENTATION, p.FOrientation);
  SetOnBoolCapability(c, CAP_INDICATORS, p.FProgressIndicators);
  SetOnBoolCapability(c, CAP_DUPLEXENABLED, p.FDuplexEnabled);
  if (p.FAcquireFrameEnabled) SetAcquireFrame(c, p.FAcquireFrame);
  return true;
}

// ===== whole operations

void GetSourceList(std::vector<TW_IDENTITY>& list, TPxTWainShared& shared, void* ownerWindow, TPxTWainParams* params) {
  list.clear();
  // A connection needs parameters even when the caller has none. Declared before the connection,
  // these outlive it.
  TPxTWainParams fallback;
  TPxTWainConnection c;
  PrepareConnection(c, params ? *params : fallback, ownerWindow, shared);
  void* proxy = CreateProxyWindow(c);
  if (!PxTW_LoadSourceManager(c)) return;
  if (!PxTW_OpenSourceManager(c, proxy)) {
    PxTW_UnloadSourceManager(c, false);
    return;
  }
  TW_IDENTITY id{};
  TW_UINT16 rc = PxTW_Call(c, false, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
  while (rc == TWRC_SUCCESS) {
    // Identities without a name are left out, so an index counts only the named sources.
    if (id.ProductName[0]) list.push_back(id);
    std::memset(&id, 0, sizeof id);
    rc = PxTW_Call(c, false, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
  }
  PxTW_CloseSourceManager(c);
  PxTW_UnloadSourceManager(c, false);
}

// Opens the source, reads all its settings into p and closes it again. With sendFirst the wishes
// in p go out first, so what is read back is the source's answer to them.
bool ReadSourceCapabilities(TPxTWainParams& p, bool sendFirst) {
  // The source list is read (once) before this connection opens the source
  // manager: listing opens and closes the manager itself.
  p.SourceCount();
  TPxTWainConnection c;
  PrepareConnection(c, p, nullptr, p.Shared());
  void* proxy = CreateProxyWindow(c);
  if (!PxTW_LoadSourceManager(c)) return false;
  if (!PxTW_OpenSourceManager(c, proxy)) {
    PxTW_UnloadSourceManager(c, false);
    return false;
  }
  if (!PxTW_OpenSource(c)) {
    PxTW_CloseSourceManager(c);
    PxTW_UnloadSourceManager(c, false);
    return false;
  }
  if (sendFirst) PxTW_SetCapabilities(c);
  TPxList* lists[] = {&p.FXResolution, &p.FYResolution, &p.FXScaling,  &p.FYScaling, &p.FPixelType,
                      &p.FBitDepth,    &p.FOrientation, &p.FContrast,  &p.FBrightness, &p.FSupportedSizes,
                      &p.FThreshold,   &p.FRotation};
  uint8_t flags[12];
  // Filling the lists below can alter their change flags, so these are noted first. The count 12
  // here must match the array above and the loop that puts the flags back.
  for (int i = 0; i < 12; ++i) flags[i] = lists[i]->Changed();
  ReadUnits(c);
  GetFix32asDouble(c, ICAP_XRESOLUTION, p.FXResolution);
  GetFix32asDouble(c, ICAP_YRESOLUTION, p.FYResolution);
  // A source without scaling counts as offering exactly 1.0.
  for (auto [cap, list] : {std::pair{ICAP_XSCALING, &p.FXScaling}, std::pair{ICAP_YSCALING, &p.FYScaling}})
    if (!GetFix32asDouble(c, cap, *list)) {
      list->Clear();
      list->Add(1.0);
    }
  GetFix32asDouble(c, ICAP_CONTRAST, p.FContrast);
  GetFix32asDouble(c, ICAP_BRIGHTNESS, p.FBrightness);
  GetFix32asDouble(c, ICAP_THRESHOLD, p.FThreshold);
  GetFix32asDouble(c, ICAP_ROTATION, p.FRotation);
  GetUINT16asInteger(c, ICAP_PIXELTYPE, p.FPixelType);
  GetUINT16asInteger(c, ICAP_BITDEPTH, p.FBitDepth);
  if (!GetOneFIX32asDouble(c, ICAP_GAMMA, p.FGamma)) p.FGamma = 2.2;
  if (!GetOneFIX32asDouble(c, ICAP_PHYSICALHEIGHT, p.FPhysicalHeight)) p.FPhysicalHeight = 0;
  if (!GetOneFIX32asDouble(c, ICAP_PHYSICALWIDTH, p.FPhysicalWidth)) p.FPhysicalWidth = 0;
  auto boolCap = [&](TW_UINT16 cap, bool& field) {
    // An option the source does not report is switched off, so no earlier wish remains as if it
    // were in force.
    if (!GetOneBool(c, cap, field)) field = false;
  };
  boolCap(CAP_FEEDERENABLED, p.FFeederEnabled);
  boolCap(CAP_AUTOFEED, p.FAutoFeed);
  boolCap(ICAP_AUTOMATICDESKEW, p.FAutoDeskew);
  boolCap(ICAP_AUTOMATICBORDERDETECTION, p.FAutoBorderDetection);
  boolCap(ICAP_AUTOBRIGHT, p.FAutoBright);
  boolCap(ICAP_AUTOMATICROTATE, p.FAutoRotate);
  {
    int filter = 0;
    // The plus one leaves 0 free for a source that reports no filter.
    p.FFilter = GetOneUINT16(c, ICAP_FILTER, filter) ? uint8_t(filter + 1) : 0;
  }
  boolCap(CAP_FEEDERLOADED, p.FFeederLoaded);
  boolCap(CAP_PAPERDETECTABLE, p.FPaperDetectable);
  boolCap(CAP_DUPLEXENABLED, p.FDuplexEnabled);
  {
    int duplex = 0;
    p.FDuplexSupported = GetOneUINT16(c, CAP_DUPLEX, duplex) && duplex != 0;
  }
  if (!GetUINT16asInteger(c, ICAP_ORIENTATION, p.FOrientation)) {
    p.FOrientation.Clear();
    p.FOrientation.Add(0);
  }
  GetUINT16asInteger(c, ICAP_SUPPORTEDSIZES, p.FSupportedSizes);
  if (!GetOneBool(c, CAP_INDICATORS, p.FProgressIndicators)) p.FProgressIndicators = true;
  if (p.FAcquireFrameEnabled) {
    double frame[4];
    if (GetAcquireFrame(c, frame)) std::copy(frame, frame + 4, p.FAcquireFrame);
  }
  // After a plain reading nothing counts as changed, so values that came from the source are not
  // sent back. After sending, the flags return and the wishes go out again at the next
  // acquisition.
  for (int i = 0; i < 12; ++i) lists[i]->SetChanged(sendFirst ? flags[i] : 0);
  PxTW_CloseSource(c);
  PxTW_CloseSourceManager(c);
  PxTW_UnloadSourceManager(c, false);
  return true;
}

// Only forgets the shared record and makes no call to the manager, so connections must have closed
// it before. The next load looks the entry up afresh.
void ReleaseSourceManager(TPxTWainShared& shared, void* /*ownerWindow*/) {
  shared.ProxyWindow = nullptr;
  shared.Library = false;
  shared.Entry = nullptr;
}

// Runs a whole acquisition and returns once the source is closed. Each failed step undoes the
// earlier ones in reverse order before returning false.
bool PxTW_Acquire(TPxTWainParams& params, void* ownerWindow, TPxTWainShared& shared, TPxProgressRec* progress,
                  const TPxTWainPageSink& sink, const std::function<void()>& pageFilled) {
  // Fills the source list now; otherwise looking up the selected name would open and close the
  // manager in the middle of this connection.
  params.SourceCount();
  TPxTWainConnection c;
  PrepareConnection(c, params, ownerWindow, shared);
  c.Progress = progress;
  c.PageSink = sink;
  c.PageFilled = pageFilled;
  void* proxy = CreateProxyWindow(c);
  if (!PxTW_LoadSourceManager(c)) return false;
  if (!PxTW_OpenSourceManager(c, proxy)) {
    PxTW_UnloadSourceManager(c, false);
    return false;
  }
  if (!PxTW_OpenSource(c)) {
    PxTW_CloseSourceManager(c);
    PxTW_UnloadSourceManager(c, false);
    return false;
  }
  PxTW_SetCapabilities(c);
  if (!PxTW_EnableSource(c, proxy)) {
    PxTW_CloseSource(c);
    PxTW_CloseSourceManager(c);
    PxTW_UnloadSourceManager(c, false);
    return false;
  }
  try {
    PxTW_ModalEventLoop(c);
  } catch (...) {
  }
  // Winds down from whatever state the loop left: 7 or 6 to 5, then 4, 3, 2 and 1. Each call acts
  // only in its own state, so the sequence also suits a source that is already disabled.
  PxTW_AbortAllPendingXfers(c);
  PxTW_DisableSource(c);
  PxTW_CloseSource(c);
  PxTW_CloseSourceManager(c);
  PxTW_UnloadSourceManager(c, false);
  // True once at least one page transfer was completed, even if a later page failed or was
  // cancelled.
  return c.Done;
}

// ===== transfers

void CopyBuffer(TPxBitmap* page, const TW_IMAGEMEMXFER& strip, const uint8_t* block, size_t blockSize,
                int bitsPerPixel) {
  // A strip may arrive without a page to receive it; it is then dropped without an error.
  if (!page || page->IsEmpty() || !block) return;
  const int64_t width = page->Width(), height = page->Height();
  const int64_t bpr = strip.BytesPerRow;
  const int64_t x0 = strip.XOffset, y0 = strip.YOffset;
  if (x0 >= width || y0 >= height || bpr <= 0) return;
  // Only what lies on the page and inside the block is copied.
  const int64_t columns = std::min<int64_t>(strip.Columns, width - x0);
  const int64_t bytesNeeded = (columns * bitsPerPixel + 7) / 8;
  // Rows too short for their columns would make the copy read into the next row, so such a strip
  // is skipped altogether.
  if (columns <= 0 || bytesNeeded > bpr) return;
  const int64_t rowsInBlock = int64_t(blockSize) / bpr;
  // The smallest of three limits wins: 64 rows announced, 50 left on the page and 60 in the block
  // copy 50. A part row at the block's end is not counted.
  const int64_t rows = std::min<int64_t>({int64_t(strip.Rows), height - y0, rowsInBlock});
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* src = block + r * bpr;
    uint8_t* dst = page->ScanLine(int(y0 + r));
    switch (bitsPerPixel) {
      case 1:
        // One-bit pages are px1g, so x0 is a bit position here. The other depths go to 24-bit
        // pages, where a pixel starts at x0 * 3.
        CopyBits(dst, src, int(x0), int(bpr), int(columns), 0);
        break;
      case 8:
        PxGrayRowToBgr(src, int(columns), dst + x0 * 3);
        break;
      case 16:
        for (int64_t c = 0; c < columns; ++c) {
          uint16_t s;
          std::memcpy(&s, src + c * 2, 2);
          uint8_t* p = dst + (x0 + c) * 3;
          // Keeps the high byte of the 16-bit gray value, 0xABCD becoming 0xAB, and repeats it in
          // the three channels.
          p[0] = p[1] = p[2] = uint8_t(s >> 8);
        }
        break;
      case 24:
        for (int64_t c = 0; c < columns; ++c) {
          uint8_t* p = dst + (x0 + c) * 3;
          // The source sends red, green, blue, whereas the page stores blue first, so the outer
          // two change places.
          p[0] = src[c * 3 + 2];
          p[1] = src[c * 3 + 1];
          p[2] = src[c * 3];
        }
        break;
      case 48:
        for (int64_t c = 0; c < columns; ++c) {
          uint16_t s[3];
          std::memcpy(s, src + c * 6, 6);
          uint8_t* p = dst + (x0 + c) * 3;
          p[0] = uint8_t(s[2] >> 8);
          p[1] = uint8_t(s[1] >> 8);
          p[2] = uint8_t(s[0] >> 8);
        }
        break;
      default:
        // A depth not listed leaves the page as it was allocated.
        return;
    }
  }
}

namespace {

struct TPage {
  TW_IMAGEINFO Info{};
  // Set when the source reports a negative width or length, meaning that it does not know yet. The
  // bitmap can then be made only after the data has arrived.
  bool SizePending = false;
};

// Reads the image information and prepares the page bitmap.
bool ImageInfo(TPxTWainConnection& c, TPage& page) {
  try {
    // Every path that returns false has already aborted the pending transfers, so the caller only
    // has to leave.
    if (PxTW_Call(c, true, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &page.Info) != TWRC_SUCCESS) {
      PxTW_AbortAllPendingXfers(c);
      return false;
    }
    // CopyBuffer understands neither compressed nor planar strips nor pixel types beyond RGB, so
    // such pages are fetched natively. The change lasts for the following pages too.
    if (c.TransferMode == 1 && (page.Info.PixelType > TWPT_RGB || page.Info.Planar != 0 || page.Info.Compression != TWCP_NONE))
      c.TransferMode = 0;
    page.SizePending = page.Info.ImageWidth < 0 || page.Info.ImageLength < 0;
    c.PageBitmap.reset();
    if (page.SizePending) return true;
    if (page.Info.ImageWidth == 0 || page.Info.ImageLength == 0) {
      PxTW_AbortAllPendingXfers(c);
      return false;
    }
    c.PageBitmap = std::make_unique<TPxBitmap>();
    // One-bit pages keep their depth; every other depth is converted to 24 bits as it is copied.
    c.PageBitmap->Allocate(page.Info.ImageWidth, page.Info.ImageLength, page.Info.BitsPerPixel == 1 ? px1g : px24RGB);
    return true;
  } catch (...) {
    c.PageBitmap.reset();
    PxTW_AbortAllPendingXfers(c);
    return false;
  }
}

// One page by native transfer; true when it ended in TWRC_XFERDONE.
bool NativeTransfer(TPxTWainConnection& c) {
  TW_HANDLE dib = nullptr;
  const TW_UINT16 rc = PxTW_Call(c, true, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
  if (rc == TWRC_XFERDONE) {
    // No bitmap exists yet for a page of unknown size; the conversion takes the size from the DIB.
    if (!c.PageBitmap) c.PageBitmap = std::make_unique<TPxBitmap>();
    const int ok = DIBToPxBitmap(dib, c.PageBitmap.get());
    // The handed-over DIB belongs to the application and must be freed even when its conversion
    // failed.
    GlobalFree(dib);
    // Set before the conversion result is looked at, because the source has finished its part and
    // waits for MSG_ENDXFER in either case.
    c.State = 7;
    if (!ok) return false;
    c.Done = true;
    return true;
  }
  GlobalFree(dib);
  if (rc == TWRC_CANCEL) {
    c.StopLoop = true;
    // A cancelled transfer still has to be ended, hence state 7, while a failed one below stays
    // ready in state 6.
    c.State = 7;
    // With the dialog hidden the user has no way to close the source, so it is disabled after the
    // transfer.
    if (c.HideUI) c.CloseAfterTransfer = true;
  } else if (rc == TWRC_FAILURE) {
    c.State = 6;
    if (c.HideUI) c.CloseAfterTransfer = true;
    if (c.Progress) c.Progress->SetAborting();
    // Noted besides the progress record, which may be absent; either one makes the page loop abort
    // the remaining transfers.
    c.TransferFailed = true;
  } else {
    c.State = 6;
  }
  return false;
}

struct TKeptStrip {
  TW_IMAGEMEMXFER Strip;
  // A copy of the strip's bytes, since the transfer block is overwritten by the next strip.
  std::vector<uint8_t> Data;
};

// One page by memory transfer; true when it ended in TWRC_XFERDONE.
bool MemoryTransfer(TPxTWainConnection& c, TPage& page) {
  std::vector<TKeptStrip> kept;
  TW_SETUPMEMXFER setup{};
  if (PxTW_Call(c, true, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS || setup.Preferred == 0)
    setup.Preferred = 64 * 1024;
  TGlobalBlockHolder block(GlobalAlloc(setup.Preferred));
  if (!block.Get()) return false;
  TW_IMAGEMEMXFER x{};
  x.Compression = TWON_DONTCARE16;
  // Marks the fields as not filled in. The code below treats a mark left in the row size, row
  // count or byte count as zero.
  x.BytesPerRow = x.Columns = x.Rows = x.XOffset = x.YOffset = x.BytesWritten = TWON_DONTCARE32;
  x.Memory.Flags = TWMF_APPOWNS | (c.Params->TransferAsHandle ? TWMF_HANDLE : TWMF_POINTER);
  x.Memory.Length = setup.Preferred;
  // The source gets either the handle or a pointer. In the pointer case the block stays locked for
  // the whole transfer and is unlocked after the loop.
  x.Memory.TheMem = c.Params->TransferAsHandle ? static_cast<void*>(block.Get()) : GlobalLock(block.Get());
  // With the length unknown there is nothing to measure progress against.
  const double factor = (!page.SizePending && page.Info.ImageLength > 0) ? 100.0 / page.Info.ImageLength : 0.0;
  bool first = true;
  TW_UINT32 firstY = 0;
  bool done = false;
  int64_t extent = 0;
  auto take = [&](TW_IMAGEMEMXFER& s) {
    const uint8_t* mem = static_cast<const uint8_t*>(GlobalLock(block.Get()));
    // Never more than the block holds, whatever number of bytes the source claims to have written.
    const size_t bytes = std::min<size_t>(s.BytesWritten == TWON_DONTCARE32 ? 0 : s.BytesWritten, setup.Preferred);
    // Rows the strip really holds: a source that ends a page early says so
    // only by the rows it sent.
    const int64_t bpr = s.BytesPerRow == TWON_DONTCARE32 ? 0 : int64_t(s.BytesPerRow);
    // The announced rows are limited by the bytes that came: 8000 bytes at 100 a row are 80 rows,
    // even if the strip says 128.
    const int64_t rows = s.Rows == TWON_DONTCARE32 || bpr <= 0 ? 0 : std::min<int64_t>(s.Rows, int64_t(bytes) / bpr);
    if (rows > 0) extent = std::max<int64_t>(extent, int64_t(s.YOffset) + rows);
    if (page.SizePending) {
      kept.push_back({s, std::vector<uint8_t>(mem, mem + bytes)});
    } else {
      CopyBuffer(c.PageBitmap.get(), s, mem, bytes, page.Info.BitsPerPixel);
    }
    GlobalUnlock(block.Get());
  };
  auto report = [&](const TW_IMAGEMEMXFER& s) {
    if (c.Progress && factor > 0) c.Progress->Percent(int((double(s.YOffset) + s.Rows) * factor));
  };
  for (;;) {
    if (c.Progress && c.Progress->Aborted()) {
      // Stopped by the user within the page: the page is dropped, the pages
      // before it stay. After a strip the transfer is ended (state 7).
      c.StopLoop = true;
      if (!first) c.State = 7;
      break;
    }
    // Each request starts from the unfilled record, so no value of the previous strip can pass for
    // a new one.
    TW_IMAGEMEMXFER s = x;
    const TW_UINT16 rc = PxTW_Call(c, true, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &s);
    if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
      if (first) {
        firstY = s.YOffset;
        first = false;
      }
      // Offsets are counted from the page's first strip, for a source that does not start at zero:
      // 3000 and 3128 become 0 and 128. One below the first becomes 0.
      s.YOffset = s.YOffset >= firstY ? s.YOffset - firstY : 0;
    }
    if (rc == TWRC_SUCCESS) {
      take(s);
      report(s);
      continue;
    }
    if (rc == TWRC_XFERDONE) {
      // The final return code comes with a strip of its own, so its rows are taken before the page
      // is judged.
      take(s);
      c.State = 7;
      done = true;
      if (page.SizePending) {
        // The page's own length, taken before the transfer is ended (after
        // MSG_ENDXFER the information describes the next page).
        TW_IMAGEINFO info{};
        if (PxTW_Call(c, true, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS && info.ImageWidth > 0 &&
            info.ImageLength > 0)
          page.Info = info;
        if (page.Info.ImageWidth <= 0) {
          TW_UINT32 cols = 0;
          // The width is the furthest right edge of the strips: one at 0 with 800 columns and one
          // at 800 with 400 make 1200.
          for (const auto& k : kept) cols = std::max(cols, k.Strip.XOffset + k.Strip.Columns);
          page.Info.ImageWidth = TW_INT32(cols);
        }
        if (page.Info.ImageLength <= 0) page.Info.ImageLength = TW_INT32(extent);
        if (page.Info.ImageWidth > 0 && page.Info.ImageLength > 0) {
          // With the size settled, the page is allocated and the kept strips are copied in the
          // order they came.
          c.PageBitmap = std::make_unique<TPxBitmap>();
          c.PageBitmap->Allocate(page.Info.ImageWidth, page.Info.ImageLength,
                                 page.Info.BitsPerPixel == 1 ? px1g : px24RGB);
          for (const auto& k : kept)
            CopyBuffer(c.PageBitmap.get(), k.Strip, k.Data.data(), k.Data.size(), page.Info.BitsPerPixel);
        } else {
          done = false;
        }
      } else if (extent < page.Info.ImageLength && c.PageBitmap) {
        // The page ended before its announced length: the rows that came
        // are the page, as a native transfer hands them over; a page
        // without a single row is no page.
        if (extent > 0) {
          c.PageBitmap->SetHeight(int(extent));
          page.Info.ImageLength = TW_INT32(extent);
        } else {
          done = false;
        }
      }
      if (done) {
        c.Done = true;
      } else {
        // Nothing to hand over: the transfer failed, as a native transfer
        // without data does.
        if (c.Progress) c.Progress->SetAborting();
        c.TransferFailed = true;
      }
      break;
    }
    if (rc == TWRC_FAILURE) {
      // The failed transfer is still pending, so the abort that follows resets it from state 6.
      c.State = 6;
      if (c.HideUI) c.CloseAfterTransfer = true;
      if (c.Progress) c.Progress->SetAborting();
      c.TransferFailed = true;
      break;
    }
    if (rc == TWRC_CANCEL) {
      c.StopLoop = true;
      c.State = 7;
      if (c.HideUI) c.CloseAfterTransfer = true;
      break;
    }
    report(s);
  }
  if (!c.Params->TransferAsHandle) GlobalUnlock(block.Get());
  return done;
}

}  // namespace

void PxTW_RequestCancel() { SaneDSM_RequestCancel(); }

// Fetches the pending pages, one a turn, starting in state 6. It ends when no page is left, a
// transfer fails or the user stops, and leaves the source ready to be disabled.
void PxTW_XferReadyMulti(TPxTWainConnection& c) {
  for (;;) {
    // Tested before each page, so pages already handed on are kept while the rest are discarded.
    if ((c.Progress && c.Progress->Aborted()) || c.TransferFailed) {
      PxTW_AbortAllPendingXfers(c);
      return;
    }
    TPage page;
    if (!ImageInfo(c, page)) {
      c.CloseAfterTransfer = true;
      return;
    }
    // The mode is looked at only now, because ImageInfo may just have changed it for this page.
    const bool complete = c.TransferMode == 1 ? MemoryTransfer(c, page) : NativeTransfer(c);
    // Only a page whose transfer completed is handed on: a failed or
    // cancelled transfer leaves no page behind.
    if (complete && c.PageBitmap && !c.PageBitmap->IsEmpty()) {
      if (c.PageBitmap->PixelFormat() == px1g && c.InvertOneBit) InvertBitmap(c.PageBitmap.get());
      // A natively transferred page of unknown length has its size now.
      if (page.Info.ImageWidth <= 0 || page.Info.ImageLength <= 0) {
        page.Info.ImageWidth = c.PageBitmap->Width();
        page.Info.ImageLength = c.PageBitmap->Height();
      }
      c.PageParams = nullptr;
      // The bitmap is dropped at the end of this turn, so the sink has to take what it needs
      // during the call. It may also name a parameter record to be filled; without one the next
      // block is skipped.
      if (c.PageSink) c.PageSink(c.PageBitmap.get(), c.PageParams);
      if (c.PageParams) {
        TPxIOParams& r = *c.PageParams;
        const int bpp = page.Info.BitsPerPixel;
        // Up to 8 bits count as one sample and 24 bits as three of 8. For other depths, such as 16
        // or 48, both fields keep what the record held.
        if (bpp >= 1 && bpp <= 8) {
          r.BitsPerSample = bpp;
          r.SamplesPerPixel = 1;
        } else if (bpp == 24) {
          r.BitsPerSample = 8;
          r.SamplesPerPixel = 3;
        }
        // Resolutions arrive as fixed-point numbers and are rounded to whole dots: 299.97 becomes
        // 300.
        r.SetDpiX(int(std::nearbyint(Fix32ToDouble(page.Info.XResolution))));
        r.SetDpiY(int(std::nearbyint(Fix32ToDouble(page.Info.YResolution))));
        r.Width = page.Info.ImageWidth;
        r.Height = page.Info.ImageLength;
        r.FreePalette();
        r.FileName.clear();
      }
      // Called after the parameters are set, so the receiver sees the page together with its size
      // and resolution.
      if (c.PageFilled) c.PageFilled();
    }
    c.PageBitmap.reset();
    if (c.State == 7) {
      // Ends this page's transfer, after which the source tells how many are pending. Any count
      // but zero leads back to state 6 and another turn.
      if (PxTW_Call(c, true, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &c.Pending) == TWRC_SUCCESS)
        c.State = c.Pending.Count != 0 ? 6 : 5;
    }
    if (c.State == 6) continue;
    c.StopLoop = true;
    // Also reached in state 7 when ending the transfer failed, in which case the ending is tried
    // once more.
    PxTW_AbortAllPendingXfers(c);
    return;
  }
}

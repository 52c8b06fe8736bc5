// TImagoMView: item list, settings, layout, painting and item images.
#include "imaging/views/ImagoMView.h"

#include <QFocusEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxFilters.h"
#include "imaging/proc/PxResample.h"
#include "imaging/views/ImagoMIO.h"
#include "platform/gui/GuiCanvas.h"

// One function serves every view, and an empty one is skipped. Painting only records the keys of
// items to report; RunPageSelectHooks makes the calls later from the event loop.
std::function<void(TImagoMView*, int)> TImagoMView::PageSelectHook;

namespace {
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);
constexpr TColor clHighlight = static_cast<TColor>(0xFF00000D);
constexpr TColor clHighlightText = static_cast<TColor>(0xFF00000E);
}  // namespace

// ---------------------------------------------------------------- texts

TPxMText::TPxMText(TImagoMView* owner, int position)
    : Background(owner ? owner->Background() : clBtnFace), Position(position), FOwner(owner) {}

// Besides keeping the text, this widens the gap that the owner reserves in each cell, so the
// caption has room. The gaps only grow here: a shorter or empty caption leaves them as they are.
// Position 0 is the top text and 1 the bottom one; the info text, 2, reserves nothing.
void TPxMText::SetCaption(const std::string& text) {
  FCaption = text;
  if (!FOwner || text.empty() || Position > 1) return;
  TCanvas* c = FOwner->Canvas();
  // The height is measured with this text's own Font, so the font has to be set before the caption
  // for the gap to match it.
  c->Font() = Font;
  const int h = c->TextHeight(text);
  if (Position == 0) {
    if (FOwner->FUpperGap < h + 2) FOwner->FUpperGap = h + 2;
  } else {
    // For a text 13 pixels high the bottom gap becomes at least 17 in pxmsACD style and 15
    // otherwise.
    const int want = FOwner->FStyle == pxmsACD ? h + 4 : h + 2;
    if (FOwner->FBottomGap < want) FOwner->FBottomGap = want;
  }
}

// ---------------------------------------------------------------- life

TImagoMView::TImagoMView(QWidget* parent) : TPxViewControl(parent) {
  // The flag is shared, so code that holds a copy can still read it after the view is gone. The
  // destructor sets it to false as its last step.
  FAliveFlag = std::make_shared<std::atomic<bool>>(true);
  FTransition = std::make_unique<TPxTransitionEffects>(this);
  resize(180, 90);
  setFocusPolicy(Qt::StrongFocus);
  FIO = std::make_unique<TImagoIO>();
  FImageList = std::make_unique<TPxVirtualImageList>("ILIST");
  FImageList->SetMaxMapped(FImageCacheSize);
  FCacheList = std::make_unique<TPxVirtualImageList>("ICACHE");
  FBackBuffer = std::make_unique<TBitmap>();
  FBackBuffer->SetPixelFormat(pf24bit);
  FPlayTimer = std::make_unique<TTimer>();
  FPlayTimer->SetEnabled(false);
  FPlayTimer->OnTimer = [this](TTimer*) { PlayFrame(); };
}

TImagoMView::~TImagoMView() {
  // From here on UpdateEx returns at once, so the calls below cannot start a new layout or notify
  // listeners through it.
  FDestroying = true;
  FTransition.reset();
  CancelDrag();
  FPlayTimer->SetEnabled(false);
  DeselectNoUpdate();
  StopLoading();
  // Every load is aborted; wait for each worker before anything is freed.
  ShutDownLoading();
  FLoader.reset();
  FFileIOs.clear();
  FMIO.reset();
  FProc.reset();
  {
    TLockGuard g(*ImagingLock);
    // The items only point to entries of FImageList and FCacheList, so the entries are deleted
    // before the items. FreeItemImage also gives the registered keepers their last chance to take
    // a copy.
    for (int i = ImageCount() - 1; i >= 0; --i) FreeItemImage(FItems[static_cast<size_t>(i)].get());
    FItems.clear();
  }
  FAliveFlag->store(false);
}

// An index out of range gives nullptr, which the getters below turn into their default values. The
// pointer survives insertions and moves, because the list holds owning pointers, but not the
// deletion of the item.
TPxMViewItem* TImagoMView::Item(int index) const {
  return index >= 0 && index < ImageCount() ? FItems[static_cast<size_t>(index)].get() : nullptr;
}

// A negative ForceFocus means the widget's real focus counts; 1 makes the view act as focused, and
// 0 as unfocused.
bool TImagoMView::Focused() const { return ForceFocus >= 0 ? ForceFocus == 1 : hasFocus(); }

// ---------------------------------------------------------------- item list

std::unique_ptr<TPxMViewItem> TImagoMView::NewItem() {
  auto it = std::make_unique<TPxMViewItem>();
  it->Owner = this;
  // Keys count up and are not reused after a deletion, so a key still names the same item when
  // insertions, deletions or moves have changed its index.
  it->Key = ++FNextKey;
  it->Background = Background();
  it->TopText = std::make_unique<TPxMText>(this, 0);
  it->BottomText = std::make_unique<TPxMText>(this, 1);
  it->InfoText = std::make_unique<TPxMText>(this, 2);
  return it;
}

// Gives 0 when there is no such item, a value that IndexOfKey refuses to search for.
uint64_t TImagoMView::ItemKey(int index) const {
  const TPxMViewItem* it = Item(index);
  return it ? it->Key : 0;
}

// Tries the hint and its two neighbours first, since one insertion or deletion shifts an item by a
// single place, then scans the whole list. A hint outside the list just leads to the scan, because
// ItemKey gives 0 there. The result is -1 when the item is gone.
int TImagoMView::IndexOfKey(uint64_t key, int hint) const {
  if (key == 0) return -1;
  for (int i = hint - 1; i <= hint + 1; ++i)
    if (ItemKey(i) == key) return i;
  for (int i = 0; i < ImageCount(); ++i)
    if (FItems[static_cast<size_t>(i)]->Key == key) return i;
  return -1;
}

// Registers callbacks that FreeItemImage asks before it discards an image. The returned number is
// the one RemoveImageKeeper takes; a number that is not registered removes nothing there.
int TImagoMView::AddImageKeeper(TImageKeeper keeper) {
  FKeepers.emplace_back(++FNextKeeper, std::move(keeper));
  return FNextKeeper;
}

void TImagoMView::RemoveImageKeeper(int id) {
  FKeepers.erase(std::remove_if(FKeepers.begin(), FKeepers.end(), [id](const auto& k) { return k.first == id; }),
                 FKeepers.end());
}

// Leaves the selection on the same items instead of selecting the new one: each remembered index
// at or after the insertion point goes up by one. With 2 and 5 selected, an insertion at 3 leaves
// 2 and 6 selected.
void TImagoMView::InsertImageNoSelect(int index) {
  StopPlaying();
  auto it = NewItem();
  if (index < 0) index = 0;
  {
    // The list and the indices of the running loads change within one hold of the lock, so another
    // thread that takes it never finds them out of step.
    TLockGuard g(*ImagingLock);
    if (index >= ImageCount()) {
      FItems.push_back(std::move(it));
    } else {
      FItems.insert(FItems.begin() + index, std::move(it));
      RemapLoadsInsert(index);
      for (int& s : FSelection)
        if (s >= index) ++s;
      if (FSelectedIndex >= index) ++FSelectedIndex;
      if (FAnchor >= index) ++FAnchor;
    }
  }
  ++FContentEdition;
  FLastChangeKind = 1;
  FLastChangeIndex = index;
  CallChangeListeners();
  UpdateEx(false);
}

// Does the same as InsertImageNoSelect, but then drops the old selection and selects the new item.
// A negative index inserts at the front, one past the end appends.
void TImagoMView::InsertImage(int index) {
  StopPlaying();
  if (index < 0) index = 0;
  auto it = NewItem();
  {
    TLockGuard g(*ImagingLock);
    if (index >= ImageCount()) {
      FItems.push_back(std::move(it));
      // An index past the end is replaced by the place where the item landed, because SelectItem
      // below needs its real index.
      index = ImageCount() - 1;
    } else {
      FItems.insert(FItems.begin() + index, std::move(it));
      RemapLoadsInsert(index);
      for (int& s : FSelection)
        if (s >= index) ++s;
      if (FSelectedIndex >= index) ++FSelectedIndex;
      if (FAnchor >= index) ++FAnchor;
    }
  }
  ++FContentEdition;
  DeselectNoUpdate();
  SelectItem(index);
  // Set after SelectItem and directly before the notification: CallChangeListeners resets the kind
  // to 0, so any notification in between would wipe it out.
  FLastChangeKind = 1;
  FLastChangeIndex = FSelectedIndex;
  CallChangeListeners();
  UpdateEx(false);
}

// The index is worked out after the insertion, so it is that of the last item; the change
// listeners have run by then.
int TImagoMView::AppendImage() {
  InsertImage(ImageCount());
  return ImageCount() - 1;
}

void TImagoMView::DeleteImage(int index) {
  if (RemoveItem(index)) UpdateEx(false);
}

// Takes the item out without laying out or repainting, which lets PaintBackBuffer call it in the
// middle of a paint; DeleteImage adds the update. An index out of range returns false and changes
// no item.
bool TImagoMView::RemoveItem(int index) {
  StopPlaying();
  if (index < 0 || index >= ImageCount()) return false;
  // The selection is copied before DeselectNoUpdate, and the new one is built from these copies
  // further down.
  const int sel = FSelectedIndex;
  std::vector<int> list = FSelection;
  DeselectNoUpdate();
  {
    TLockGuard g(*ImagingLock);
    // FreeItemImage looks the item up in FItems, so it has to run before the erase, which also
    // destroys the item.
    FreeItemImage(Item(index));
    FItems.erase(FItems.begin() + index);
    RemapLoadsDelete(index);
  }
  ++FContentEdition;
  if (FAnchor == index) FAnchor = -1;
  else if (FAnchor > index) --FAnchor;
  // Keep the other selected items (shifted); the removed one leaves.
  std::vector<int> remapped;
  for (int s : list)
    if (s != index) remapped.push_back(s > index ? s - 1 : s);
  int newSel = -1;
  // When the current item is removed, the one that moves into its place becomes current, or the
  // new last one if there is none. Of three items, removing current item 2 makes 1 current;
  // removing current item 0 keeps index 0, which is now the former item 1. An emptied list gives
  // -1.
  if (sel == index) newSel = index < ImageCount() ? index : ImageCount() - 1;
  else if (sel >= 0) newSel = sel > index ? sel - 1 : sel;
  if (FEnableMultiSelect && !remapped.empty()) {
    // The other selected items stay selected, and a new current item joins them. With five items,
    // 1 and 3 selected and 3 current, removing 3 leaves 1 in the list; then 3, the former item 4,
    // is added and becomes current.
    FSelection = remapped;
    if (sel == index) {
      if (newSel >= 0 && !IsSelected(newSel)) FSelection.push_back(newSel);
    }
    FSelectedIndex = newSel >= 0 ? newSel : FSelection.back();
  } else if (newSel >= 0) {
    FSelectedIndex = newSel;
    if (FEnableMultiSelect) FSelection = {newSel};
  }
  if (FSelectedIndex < 0 && FSelection.empty()) CancelDrag();
  FLastChangeKind = 2;
  FLastChangeIndex = index;
  CallChangeListeners();
  return true;
}

// The new index counts in the list after the item has been taken out: moving 1 to 3 in A B C D E
// gives A C D B E. A bad index, a negative target or a move to the same place does nothing.
void TImagoMView::MoveImage(int index, int newIndex) {
  const int n = ImageCount();
  if (index < 0 || index >= n || newIndex < 0 || newIndex == index) return;
  StopPlaying();
  // Where the item really ends up when the target lies past the end; the remapping below and the
  // running loads need this place, not the number passed in.
  const int landing = newIndex >= n ? n - 1 : newIndex;
  // Turns an index from before the move into the one after it. For a move from 1 to 3, index 1
  // becomes 3, 2 becomes 1, 3 becomes 2, and both 0 and 4 stay.
  auto remap = [&](int a) {
    if (a == index) return landing;
    int b = a > index ? a - 1 : a;
    if (b >= landing) ++b;
    return b;
  };
  std::vector<int> remapped;
  for (int s : FSelection) remapped.push_back(remap(s));
  const bool movedSelected = FSelectedIndex == index;
  const int oldSel = FSelectedIndex;
  {
    TLockGuard g(*ImagingLock);
    auto rec = std::move(FItems[static_cast<size_t>(index)]);
    FItems.erase(FItems.begin() + index);
    if (newIndex >= static_cast<int>(FItems.size()))
      FItems.push_back(std::move(rec));
    else
      FItems.insert(FItems.begin() + newIndex, std::move(rec));
    RemapLoadsMove(index, landing);
  }
  ++FContentEdition;
  // The anchor follows its item; -1 means there is none and must not be remapped.
  if (FAnchor >= 0) FAnchor = remap(FAnchor);
  FLastChangeKind = 3;
  FLastChangeIndex = index;
  FLastChangeNewIndex = newIndex;
  CallChangeListeners();
  if (movedSelected || FSelection.size() > 1) {
    if (!remapped.empty()) {
      FSelection = remapped;
      FSelectedIndex = remapped.front();
    } else {
      // No selection list (single selection): the moved item stays selected.
      FSelectedIndex = landing;
    }
  } else if (oldSel >= 0) {
    FSelectedIndex = remap(oldSel);
    if (FEnableMultiSelect) FSelection = remapped;
  }
  UpdateEx(false);
}

// Empties the list, then replaces both image lists and drops the file readers. Changing the
// content edition is skipped when the list was empty already, since nothing changed.
void TImagoMView::Clear() {
  ++FListingTicket;
  if (!FItems.empty()) ++FContentEdition;
  FItemsBeforeClear = FItems.size();
  CancelDrag();
  DeselectNoUpdate();
  StopLoading();
  {
    TLockGuard g(*ImagingLock);
    // Going from the back keeps the remaining indices valid, and each step tells the running loads
    // that their item has left.
    for (int i = ImageCount() - 1; i >= 0; --i) {
      FreeItemImage(Item(i));
      FItems.pop_back();
      RemapLoadsDelete(i);
    }
  }
  FSelection.clear();
  FSelectedIndex = -1;
  FAnchor = -1;
  // Listeners hear of one deletion per former item, from the last index down, although the list is
  // already empty at the first call. They must not look up the item by the index they are given.
  for (int i = static_cast<int>(FItemsBeforeClear) - 1; i >= 0; --i) {
    FLastChangeKind = 2;
    FLastChangeIndex = i;
    CallChangeListeners();
  }
  {
    TLockGuard g(*ImagingLock);
    // New lists can replace the old ones because no item points into them any more. The limit on
    // mapped images belongs to the list object, so it is set again.
    FImageList = std::make_unique<TPxVirtualImageList>("ILIST");
    FImageList->SetMaxMapped(FImageCacheSize);
    FCacheList = std::make_unique<TPxVirtualImageList>("ICACHE");
  }
  FFileIOs.clear();
  Update();
}

// The kind is 1 for an insertion, 2 for a deletion and 3 for a move, set by the caller just
// before. It goes back to 0 afterwards, so that a later notification about something else is not
// taken for another list change.
void TImagoMView::CallChangeListeners() {
  TPxView::CallChangeListeners();
  FLastChangeKind = 0;
}

// Deletes the item's stored image and its rendering and sets both pointers to null, so a second
// call finds nothing to do. The callers hold ImagingLock while it runs.
void TImagoMView::FreeItemImage(TPxMViewItem* item) {
  if (!item) return;
  if (item->Image && !FKeepers.empty()) {
    // Roads that will still read the image get their copy first.
    std::vector<TImageKeeper> wanting;
    for (const auto& k : FKeepers)
      if (k.second.Wants && k.second.Keep && k.second.Wants(item->Key)) wanting.push_back(k.second);
    if (!wanting.empty()) {
      auto image = std::make_unique<TPxBitmap>();
      FImageList->CopyTo(item->Image, image.get());
      // The last argument of Keep says whether the copy has the full content. It is false after a
      // failed load, for an empty image, and for one with fewer pixels than its source, such as
      // 160 x 120 kept from 4000 x 3000. An unknown source size of 0 does not count as reduced.
      // The products are 64-bit, as large images would overflow an int.
      const int64_t sw = item->Image->SourceWidth, sh = item->Image->SourceHeight;
      const bool reduced = sw > 0 && sh > 0 && int64_t(image->Width()) * image->Height() < sw * sh;
      const bool whole = !item->LoadFailed && !reduced && image->Width() > 0;
      for (size_t k = 0; k < wanting.size(); ++k) {
        std::unique_ptr<TPxBitmap> mine;
        // Each keeper owns the bitmap it gets. The last one takes the first copy itself, so three
        // keepers need only two further copies.
        if (k + 1 < wanting.size()) {
          mine = std::make_unique<TPxBitmap>();
          mine->Assign(image.get());
        } else {
          mine = std::move(image);
        }
        wanting[k].Keep(item->Key, std::move(mine), whole);
      }
    }
  }
  if (item->Image) {
    // FSelectedBitmap points at the checked-out image in FImageList, so it is cleared before that
    // entry is deleted; otherwise GetImageBitmap would go on returning a dead pointer. Only the
    // item is known here, hence the search for its index.
    if (FSelectedBitmap && FImageList->IsCheckedOut(item->Image)) {
      const int idx = [&] {
        for (int i = 0; i < ImageCount(); ++i)
          if (FItems[static_cast<size_t>(i)].get() == item) return i;
        return -1;
      }();
      if (idx == FSelectedIndex) FSelectedBitmap = nullptr;
    }
    FImageList->Delete(item->Image);
    item->Image = nullptr;
  }
  if (item->Cache) {
    FCacheList->Delete(item->Cache);
    item->Cache = nullptr;
  }
}

void TImagoMView::DropCache(TPxMViewItem* item) {
  if (item && item->Cache) {
    FCacheList->Delete(item->Cache);
    item->Cache = nullptr;
  }
}

void TImagoMView::DropAllCache() {
  TLockGuard g(*ImagingLock);
  for (auto& it : FItems) DropCache(it.get());
}

void TImagoMView::DropCheckedOutCache() {
  TLockGuard g(*ImagingLock);
  for (auto& it : FItems)
    if (it->Cache && it->Image && FImageList->IsCheckedOut(it->Image)) DropCache(it.get());
}

// ---------------------------------------------------------------- attributes

void TImagoMView::SetImageFileName(int index, const std::string& name) {
  TLockGuard g(*ImagingLock);
  if (auto* it = Item(index)) {
    // Setting the same name again is not a change of content, so the edition stays.
    if (it->FileName != name) ++FContentEdition;
    it->FileName = name;
    // A new name resets the ID, so a caller that wants both has to set the ID after the name.
    it->ID = -1;
  }
}

// Differs from SetImageFileName in that the content edition does not change: the item is the same,
// only found under another name.
void TImagoMView::RepointImageFile(int index, const std::string& name) {
  TLockGuard g(*ImagingLock);
  if (auto* it = Item(index)) {
    it->FileName = name;
    it->ID = -1;
  }
}
std::string TImagoMView::GetImageFileName(int index) const {
  TLockGuard g(*ImagingLock);
  auto* it = Item(index);
  return it ? it->FileName : std::string();
}
void TImagoMView::SetImageID(int index, int id) {
  if (auto* it = Item(index)) it->ID = id;
}
int TImagoMView::GetImageID(int index) const {
  auto* it = Item(index);
  return it ? it->ID : -1;
}
void TImagoMView::SetImageBackground(int index, TColor color) {
  if (auto* it = Item(index)) {
    TLockGuard g(*ImagingLock);
    it->Background = color;
    // The background colour is not among the settings that DrawThumbnail compares, so the
    // rendering has to be dropped here.
    DropCache(it);
  }
  UpdateEx(false);
}
TColor TImagoMView::GetImageBackground(int index) const {
  auto* it = Item(index);
  return it ? it->Background : 0;
}
void TImagoMView::SetImageDelay(int index, int ms) {
  if (auto* it = Item(index)) it->Delay = ms;
}
int TImagoMView::GetImageDelay(int index) const {
  auto* it = Item(index);
  return it ? it->Delay : 0;
}
// The size of the pixels held now, which ReduceForStore may have made smaller; 0 when nothing is
// stored. ImageSourceWidth gives the width before that reduction.
int TImagoMView::StoredImageWidth(int index) {
  TLockGuard g(*ImagingLock);
  auto* it = Item(index);
  return it && it->Image ? FImageList->Width(it->Image) : 0;
}
int TImagoMView::StoredImageHeight(int index) {
  TLockGuard g(*ImagingLock);
  auto* it = Item(index);
  return it && it->Image ? FImageList->Height(it->Image) : 0;
}
int TImagoMView::ImageSourceWidth(int index) {
  TLockGuard g(*ImagingLock);
  auto* it = Item(index);
  return it && it->Image ? it->Image->SourceWidth : 0;
}
int TImagoMView::ImageSourceHeight(int index) {
  TLockGuard g(*ImagingLock);
  auto* it = Item(index);
  return it && it->Image ? it->Image->SourceHeight : 0;
}
void TImagoMView::SetImageSourceWidth(int index, int w) {
  TLockGuard g(*ImagingLock);
  if (auto* it = Item(index)) FImageList->SetSourceWidth(it->Image, w);
}
void TImagoMView::SetImageSourceHeight(int index, int h) {
  TLockGuard g(*ImagingLock);
  if (auto* it = Item(index)) FImageList->SetSourceHeight(it->Image, h);
}
int TImagoMView::ImageRow(int index) const {
  auto* it = Item(index);
  return it ? it->Row : -1;
}
int TImagoMView::ImageCol(int index) const {
  auto* it = Item(index);
  return it ? it->Col : -1;
}
// The position comes from the last CalcGrid and is measured in the whole content; subtract FViewX
// to get the place in the client area.
int TImagoMView::ImageX(int index) const {
  auto* it = Item(index);
  return it ? it->X : 0;
}
int TImagoMView::ImageY(int index) const {
  auto* it = Item(index);
  return it ? it->Y : 0;
}
uint8_t TImagoMView::GetImageFlag(int index) const {
  auto* it = Item(index);
  return it ? it->Flag : 0;
}
void TImagoMView::SetImageFlag(int index, uint8_t flag) {
  if (auto* it = Item(index)) it->Flag = flag;
}
TPxMText* TImagoMView::GetTopText(int index) {
  auto* it = Item(index);
  return it ? it->TopText.get() : nullptr;
}
TPxMText* TImagoMView::GetBottomText(int index) {
  auto* it = Item(index);
  return it ? it->BottomText.get() : nullptr;
}
TPxMText* TImagoMView::GetInfoText(int index) {
  auto* it = Item(index);
  return it ? it->InfoText.get() : nullptr;
}
bool TImagoMView::HasStoredImage(int index) const {
  TLockGuard g(*ImagingLock);
  auto* it = Item(index);
  return it && it->Image;
}
bool TImagoMView::HasCachedImage(int index) const {
  TLockGuard g(*ImagingLock);
  auto* it = Item(index);
  return it && it->Cache;
}
// The rectangle is relative to the corner of the drawn picture, not to the cell or the view.
// DrawThumbnail sets it, and with a soft shadow it leaves the shadow's margin out.
TRect TImagoMView::ImageRect(int index) const {
  auto* it = Item(index);
  if (!it) return {};
  return {it->ImageLeft, it->ImageTop, it->ImageRight, it->ImageBottom};
}

// ---------------------------------------------------------------- settings

void TImagoMView::SetThumbWidth(int v) {
  FThumbWidth = v;
  Update();
}
void TImagoMView::SetThumbHeight(int v) {
  FThumbHeight = v;
  Update();
}
void TImagoMView::SetImageCacheSize(int v) {
  // Remembered here as well, because Clear makes a new image list and has to give it the same
  // limit.
  FImageCacheSize = v;
  TLockGuard g(*ImagingLock);
  FImageList->SetMaxMapped(v);
}
void TImagoMView::SetDisplayMode(TPxMDisplayMode v) {
  if (FPlaying) {
    // While frames play, the mode in use must not change under the player, so the wish is only
    // noted.
    FSavedDisplayMode = v;
    return;
  }
  FDisplayMode = v;
  Update();
}
void TImagoMView::SetBackground(TColor color) {
  TPxViewControl::SetBackground(color);
  Update();
}
void TImagoMView::SetScrollBars(TScrollStyle v) {
  FScrollBars = v;
  // A bar that is ruled out is hidden at once. Whether an allowed one is shown is decided in
  // UpdateEx, which hides it when there is nothing to scroll.
  if (v != ssBoth && v != ssHorizontal) ShowScrollBar(SB_HORZ, false);
  if (v != ssBoth && v != ssVertical) ShowScrollBar(SB_VERT, false);
  Update();
}
void TImagoMView::UnlockUpdate() {
  // Locks nest, so only the last unlock brings the view up to date. The count does not go below
  // zero, and an unlock without a lock simply updates.
  if (FLockCount > 0) --FLockCount;
  if (FLockCount == 0) Update();
}

TImagoMIO* TImagoMView::GetMIO() {
  if (!FMIO) {
    FMIO = std::make_unique<TImagoMIO>();
    FMIO->SetAttachedMView(this);
    // The handlers are copied, so a later change has to go through SetOnProgress or
    // SetOnFinishWork, which pass it on to an object that already exists.
    FMIO->OnProgress = OnProgress;
    FMIO->OnFinishWork = OnFinishWork;
  }
  return FMIO.get();
}
TImagoProc* TImagoMView::GetProc() {
  if (!FProc) FProc = std::make_unique<TImagoProc>(this);
  return FProc.get();
}
void TImagoMView::SetOnProgress(std::function<void(TPxView*, int)> handler) {
  OnProgress = std::move(handler);
  if (FMIO) FMIO->OnProgress = OnProgress;
}
void TImagoMView::SetOnFinishWork(std::function<void(TPxView*)> handler) {
  OnFinishWork = std::move(handler);
  if (FMIO) FMIO->OnFinishWork = OnFinishWork;
}

// ---------------------------------------------------------------- geometry

int TImagoMView::Columns() const {
  // With -1 the grid takes as many columns as fit. In a client width of 500 with a border of 4 and
  // cells 100 wide, (500 - 4) / 104 gives 4 columns. A result of 0 makes CalcGrid put the items in
  // one endless row.
  if (FGridWidth == -1) {
    const int c = (ClientWidth() - FHorizBorder) / std::max(1, FHorizBorder + FThumbWidth);
    return std::max(0, c);
  }
  return std::max(0, FGridWidth);
}

// Gives each item its column, row and position, filling row after row. With 4 columns, cells of
// 100 x 80 and borders of 4 in mdGrid, item 5 gets column 1, row 1, X = 104 + 4 = 108 and Y = 84 +
// 4 = 88. Only mdGrid has the leading border.
void TImagoMView::CalcGrid() {
  TLockGuard g(*ImagingLock);
  const int cols = Columns();
  int c = 0, r = 0, maxX = -1, maxY = -1;
  for (auto& it : FItems) {
    it->X = c * (FThumbWidth + FHorizBorder);
    it->Y = r * (FThumbHeight + FVertBorder);
    if (FDisplayMode == mdGrid) {
      it->X += FHorizBorder;
      it->Y += FVertBorder;
    }
    it->Row = r;
    it->Col = c;
    maxX = std::max(maxX, it->X);
    maxY = std::max(maxY, it->Y);
    ++c;
    if (FDisplayMode == mdSingle) {
      // In single mode the items all share the first cell, so the extent is that of one cell.
      c = r = 0;
    } else if (cols > 0 && c >= cols) {
      c = 0;
      ++r;
    }
  }
  if (FItems.empty()) {
    FExtentW = FThumbWidth + FHorizBorder;
    FExtentH = FThumbHeight + FVertBorder;
  } else {
    // The far edge of the last cell plus one border. Four columns as above end at 316 + 100 + 4 =
    // 420.
    FExtentW = maxX + FThumbWidth + FHorizBorder;
    FExtentH = maxY + FThumbHeight + FVertBorder;
  }
}

// Divides to find the cell's column and row, then checks that the point is inside the cell and not
// in the border before it. With cells 100 wide and borders of 4, content x = 210 gives column 2,
// but that cell starts at 212, so the result is -1.
int TImagoMView::ImageAt(int x, int y) const {
  const int px = x + FViewX, py = y + FViewY;
  if (px < 0 || py < 0) return -1;
  const int col = px / std::max(1, FHorizBorder + FThumbWidth);
  const int row = py / std::max(1, FVertBorder + FThumbHeight);
  const int cols = Columns();
  int index;
  if (FDisplayMode == mdSingle) {
    index = 0;
  } else if (cols > 0) {
    // Without this test, a point to the right of the last column would count as an item of the
    // next row.
    if (col >= cols) return -1;
    index = col + row * cols;
  } else {
    if (row > 0) return -1;
    index = col;
  }
  if (index < 0 || index >= ImageCount()) return -1;
  const TPxMViewItem* it = Item(index);
  const int cx = it->X - FViewX, cy = it->Y - FViewY;
  if (x < cx || x > cx + FThumbWidth - 1 || y < cy || y > cy + FThumbHeight) return -1;
  return index;
}

// Unlike ImageAt, this gives an index for any point, borders and empty space included, limited to
// the range 0 to the item count.
int TImagoMView::InsertionIndexAt(int x, int y) const {
  int col = (x + FViewX) / std::max(1, FHorizBorder + FThumbWidth);
  int row = (y + FViewY) / std::max(1, FVertBorder + FThumbHeight);
  col = std::max(col, 0);
  row = std::max(row, 0);
  const int cols = Columns();
  // The column may equal the column count: a point right of the last cell means the place after
  // it. With 4 columns, column 4 in row 1 gives 8, the start of the next row.
  if (cols > 0) col = std::min(col, cols);
  // Computed in 64 bits, so that a point far outside does not overflow before the result is
  // limited to the item count.
  const int64_t idx = static_cast<int64_t>(col) + static_cast<int64_t>(row) * cols;
  return static_cast<int>(std::min<int64_t>(idx, ImageCount()));
}

// Gives 2 when the whole cell is inside the client area, 1 when only part of it is, and 0 when it
// is outside or the item does not exist.
int TImagoMView::IsImageVisible(int index) const {
  auto* it = Item(index);
  if (!it) return 0;
  const int x = it->X - FViewX, y = it->Y - FViewY;
  const int w = ClientWidth(), h = ClientHeight();
  if (x >= 0 && y >= 0 && x + FThumbWidth <= w && y + FThumbHeight <= h) return 2;
  if (x + FThumbWidth > 0 && y + FThumbHeight > 0 && x < w && y < h) return 1;
  return 0;
}

bool TImagoMView::CellVisible(const TPxMViewItem* it) const {
  // Uses the snapshot of the visible area (any thread, under ImagingLock).
  const int x = it->X - FSnapX, y = it->Y - FSnapY;
  return x + FThumbWidth > 0 && y + FThumbHeight > 0 && x <= FSnapW - 1 && y <= FSnapH - 1;
}

int TImagoMView::MaxViewX() const { return std::max(0, FExtentW - ClientWidth()); }
int TImagoMView::MaxViewY() const { return std::max(0, FExtentH - ClientHeight()); }

// Limits the position to the scrollable range and does nothing when it stays the same, so no
// needless repaint follows.
void TImagoMView::SetViewXY(int x, int y) {
  x = std::clamp(x, 0, MaxViewX());
  y = std::clamp(y, 0, MaxViewY());
  if (x == FViewX && y == FViewY) return;
  {
    // The position and its snapshot change in one hold of the lock, since CellVisible reads the
    // snapshot from other threads.
    TLockGuard g(*ImagingLock);
    FViewX = x;
    FViewY = y;
    FSnapX = x;
    FSnapY = y;
  }
  Invalidate();
  // The scale turns pixels into bar units and is worked out in UpdateEx when the bar is shown, so
  // it is only used while the bar is visible.
  if (ScrollBarVisible(SB_HORZ)) TCustomControl::SetScrollPos(SB_HORZ, static_cast<int>(std::lround(FViewX / FHScale)));
  if (ScrollBarVisible(SB_VERT)) TCustomControl::SetScrollPos(SB_VERT, static_cast<int>(std::lround(FViewY / FVScale)));
}
void TImagoMView::SetViewX(int v) { SetViewXY(v, FViewY); }
void TImagoMView::SetViewY(int v) { SetViewXY(FViewX, v); }

// ---------------------------------------------------------------- update

void TImagoMView::UpdateEx(bool dropCache) {
  // FUpdating stops recursion: showing a scroll bar can resize the view, and Resize calls back
  // into this method. A call made while the view is locked is dropped, and UnlockUpdate makes up
  // for it.
  if (FLockCount > 0 || FUpdating || FDestroying) {
    return;
  }
  FUpdating = true;
  // A rendering stays valid while its item's image and the settings it was
  // made with stay: every replacement of an image drops its rendering, and
  // a cell drawn with other settings is rendered anew (DrawThumbnail). Only
  // an image checked out may have been changed in place.
  if (dropCache) DropCheckedOutCache();
  CalcGrid();
  // Showing or hiding one bar changes the client size, and with it the need for the other bar. The
  // passes repeat until the size holds still; the limit ends a case where the bars keep switching
  // each other.
  for (int pass = 0; pass < 9; ++pass) {
    const int cw = ClientWidth(), ch = ClientHeight();
    const int mx = std::max(0, FExtentW - cw), my = std::max(0, FExtentH - ch);
    // The view may have been scrolled further than the content now reaches, for example after
    // deletions, and is pulled back.
    const int nx = std::clamp(FViewX, 0, mx), ny = std::clamp(FViewY, 0, my);
    if (nx != FViewX || ny != FViewY) {
      {
        TLockGuard g(*ImagingLock);
        FViewX = nx;
        FViewY = ny;
      }
      DoViewChange(0);
    }
    auto bar = [&](int which, int maxScroll, int client, int view, double& scale, bool allowed) {
      if (!allowed || maxScroll == 0) {
        ShowScrollBar(which, false);
        return;
      }
      // Content pixels per bar unit, so that the bar's fixed range of 0 to 65535 covers any
      // extent. For a client size of 500 and a scroll range of 1500, the scale is 1999 / 65536,
      // about 0.0305, and the page is 16392 units.
      scale = (client + maxScroll - 1) / 65536.0;
      TScrollInfo si;
      si.Min = 0;
      si.Max = 65535;
      si.Page = static_cast<int>(std::lround(client / scale));
      si.Pos = static_cast<int>(std::lround(view / scale));
      TCustomControl::SetScrollInfo(which, si);
      ShowScrollBar(which, true);
    };
    bar(SB_HORZ, mx, cw, FViewX, FHScale, FScrollBars == ssBoth || FScrollBars == ssHorizontal);
    bar(SB_VERT, my, ch, FViewY, FVScale, FScrollBars == ssBoth || FScrollBars == ssVertical);
    if (ClientWidth() == cw && ClientHeight() == ch) break;
  }
  {
    // Taken once the bars have settled, so the visibility test on other threads works with the
    // final client size.
    TLockGuard g(*ImagingLock);
    FSnapX = FViewX;
    FSnapY = FViewY;
    FSnapW = ClientWidth();
    FSnapH = ClientHeight();
  }
  // FUpdating is still set here, so a listener that asks for an update does not start another
  // layout.
  CallChangeListeners();
  FUpdating = false;
  Invalidate();
}

void TImagoMView::Resize() {
  TPxViewControl::Resize();
  UpdateEx(false);
}

// ---------------------------------------------------------------- painting

void TImagoMView::Paint() {
  if (FLockCount > 0 || ClientWidth() <= 0 || ClientHeight() <= 0) return;
  if (FBackBuffer->Width() != ClientWidth() || FBackBuffer->Height() != ClientHeight())
    FBackBuffer->SetSize(ClientWidth(), ClientHeight());
  PaintBackBuffer(FBackBuffer.get());
  Canvas()->Draw(0, 0, FBackBuffer.get());
}

void TImagoMView::RunPageSelectHooks() {
  FHookPosted = false;
  std::vector<uint64_t> calls;
  // The list is emptied before any hook runs. A hook that causes a new paint then adds to a fresh
  // list, and that paint can post the next run because FHookPosted is already false.
  calls.swap(FHookCalls);
  // Items inserted or deleted since the paint moved the painted item: it
  // is found by its key (a deleted one is not selected any more).
  for (uint64_t key : calls) {
    const int idx = IndexOfKey(key);
    if (idx >= 0 && PageSelectHook) PageSelectHook(this, idx);
  }
}

// Draws the background and the visible cells into the bitmap, sizing it first. It also steers
// loading: it asks for the images it lacks, requests some ahead, and gives up stored images far
// from the visible range.
void TImagoMView::PaintBackBuffer(TBitmap* bitmap) {
  const int cw = ClientWidth(), ch = ClientHeight();
  if (bitmap->Width() != cw || bitmap->Height() != ch) {
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(cw, ch);
  }
  {
    TLockGuard g(*ImagingLock);
    FSnapX = FViewX;
    FSnapY = FViewY;
    FSnapW = cw;
    FSnapH = ch;
  }
  TPxBackgroundParams bp;
  bp.Canvas = bitmap->Canvas();
  bp.Bitmap = bitmap;
  bp.Width = cw;
  bp.Height = ch;
  bp.Background = Background();
  bp.Style = FBackgroundStyle;
  bp.ChessboardSize = ChessboardSize;
  bp.ChessboardMode = static_cast<TBrushStyle>(ChessboardMode);
  bp.GradientEndColor = GradientEndColor;
  bp.WallPaper = FWallPaper;
  bp.WallPaperStyle = FWallPaperStyle;
  PaintViewBackground(bp);

restart:
  const int count = ImageCount();
  if (count == 0) {
    FAllDisplayed = true;
    return;
  }
  int start = 0, total = count;
  if (FDisplayMode == mdSingle || FPlaying) {
    // Only one item is drawn in single mode or while playing: the current frame, or else the
    // selected item, with the first one standing in when none is selected.
    start = FPlaying ? std::clamp(FFrame, 0, count - 1) : std::clamp(std::max(FSelectedIndex, 0), 0, count - 1);
    total = 1;
  }
  const bool prevAll = FAllDisplayed;
  bool allNow = true, missingAtStart = false;
  int first = -1, last = -1;
  bool ended = false;
  for (int n = 0; n < total; ++n) {
    const int i = (start + n) % count;
    if (total > 1 && OnDrawProgress) OnDrawProgress(this, static_cast<int>(std::lround(n * 100.0 / total)), i);
    TPxMViewItem* it = Item(i);
    const int x = it->X - FViewX, y = it->Y - FViewY;
    const bool overlaps = x + FThumbWidth > 0 && y + FThumbHeight > 0 && x <= cw - 1 && y <= ch - 1;
    if (!overlaps) {
      if (first >= 0 && !ended) {
        // The visible range ends before the first hidden item that follows a visible one; later
        // visible items do not extend it. If the run reaches the end of the list, the last index
        // is filled in after the loop.
        ended = true;
        last = i - 1;
      }
      continue;
    }
    if (first < 0) first = i;
    bool hasImage;
    {
      TLockGuard g(*ImagingLock);
      hasImage = it->Image || it->Cache;
    }
    if (!hasImage) {
      missingAtStart = true;
      bool ok = true;
      // The selected item is loaded right here, as is any item when there are no worker threads or
      // the request is refused. Others load in the background, and their cells are drawn without
      // an image for now.
      if (i == FSelectedIndex || ThreadPoolSize == 0 || !RequestLoad(i)) ok = FetchImage(i);
      if (!ok && RemoveCorrupted) {
        // The removal shifts the indices and the layout, so the loop cannot go on and starts over.
        // Each restart has one item less, which makes the repetition end.
        RemoveItem(i);
        CalcGrid();
        goto restart;
      }
    }
    const bool selected = (i == FSelectedIndex || (FEnableMultiSelect && IsSelected(i))) && FVisibleSelection &&
                          FDisplayMode == mdGrid;
    {
      // Checked again, because the fetch above may have brought the image in the meantime.
      TLockGuard g(*ImagingLock);
      if (!it->Image && !it->Cache) allNow = false;
    }
    DrawThumbnail(bitmap, it, i, selected);
  }
  if (first >= 0 && last < 0) last = count - 1;
  {
    TLockGuard g(*ImagingLock);
    FFirstVisible = first;
    FLastVisible = last;
  }
  // Look-ahead.
  if (LookAhead > 0 && ThreadPoolSize > 0 && last >= 0) {
    {
      TLockGuard g(*ImagingLock);
      // Rebuilt at this point of a paint, so it names just the missing items behind the present
      // visible range. With 11 as the last visible item and LookAhead at 5, these come from 12 to
      // 16.
      FLookAheadList.clear();
    }
    for (int i = last + 1; i < count && i <= last + LookAhead; ++i) {
      TPxMViewItem* it = Item(i);
      bool has;
      {
        TLockGuard g(*ImagingLock);
        has = it->Image || it->Cache;
        if (!has) FLookAheadList.push_back(i);
      }
      if (!has) RequestLoad(i);
    }
  }
  // Keep range: far items give up their stored image when it can be reloaded.
  if (KeepRange >= 0 && first >= 0) {
    // The range is never narrower than LookAhead, or the images just requested ahead would be
    // given up again. With 10 to 19 visible, LookAhead 5 and KeepRange 0, items 5 to 24 keep
    // theirs.
    const int r = std::max(LookAhead, KeepRange);
    TLockGuard g(*ImagingLock);
    for (int i = 0; i < count; ++i) {
      if (i >= first - r && i <= last + r) continue;
      TPxMViewItem* it = Item(i);
      if (!it->Image || !CanReload(i)) continue;
      if (FImageList->IsCheckedOut(it->Image)) continue;  // the selected bitmap lives there
      // The rendering in item->Cache stays, so the cell can still be drawn without a new load as
      // long as the settings match.
      FImageList->Delete(it->Image);
      it->Image = nullptr;
    }
  }
  if (total > 1 && OnDrawProgress) OnDrawProgress(this, 100, start);
  FAllDisplayed = allNow;
  // Reports the moment when nothing is missing any more: the last paint was incomplete or this one
  // had to fetch something. Plain repaints of a complete view do not report again.
  if (allNow && (!prevAll || missingAtStart) && OnAllDisplayed) OnAllDisplayed(this);
  if (!FHookCalls.empty() && !FHookPosted) {
    // One pending call serves the keys of several paints. The zero timer lets it run after the
    // paint has returned, outside ImagingLock.
    FHookPosted = true;
    QPointer<TImagoMView> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->RunPageSelectHooks();
    });
  }
}

// Side 0 cuts the end and side 1 the start; any other value leaves the text whole. For "abcdef"
// the first tries are "abcd..." and "...bcdef", and each further try drops one more character. The
// last try is returned even when it is still too wide.
std::string TImagoMView::ShortenText(TCanvas* canvas, const std::string& text, int width, int side) {
  if (canvas->TextWidth(text) <= width || (side != 0 && side != 1)) return text;
  std::string s = text;
  const int len = static_cast<int>(text.size());
  for (int k = 1;; ++k) {
    if (len < 2) break;
    if (side == 0) {
      const int keep = len - k - 1;
      if (keep <= 0) break;
      s = text.substr(0, static_cast<size_t>(keep)) + "...";
    } else {
      if (k >= len - 1) break;
      s = "..." + text.substr(static_cast<size_t>(k));
    }
    if (canvas->TextWidth(s) <= width) break;
  }
  return s;
}

void TImagoMView::DrawThumbnail(TBitmap* bitmap, TPxMViewItem* item, int index, bool selected) {
  // Held for the whole cell, so no other thread that takes the lock can replace the image or
  // rendering halfway. The drawing callbacks run under it too and should be short.
  TLockGuard g(*ImagingLock);
  TCanvas* c = bitmap->Canvas();
  const int ug = FTextsVisible ? FUpperGap : FSavedUpperGap;
  const int bg = FTextsVisible ? FBottomGap : FSavedBottomGap;
  int x = item->X - FViewX, y = item->Y - FViewY, w = FThumbWidth, h = FThumbHeight;
  if (OnBeforeImageDraw) OnBeforeImageDraw(this, index, c, x, y);
  if (FrameBitmap && FrameBitmapSelected) {
    c->StretchDraw({x, y, x + w, y + h}, selected ? FrameBitmapSelected : FrameBitmap);
    // FrameInner is relative to the cell's corner. From here on the inner rectangle stands for the
    // cell, so the texts and borders below go inside the frame.
    x += FrameInner.Left;
    y += FrameInner.Top;
    w = FrameInner.Right - FrameInner.Left;
    h = FrameInner.Bottom - FrameInner.Top;
  }
  if (OnBeforeImageDrawEx) {
    TRect inner{x, y, x + w, y + h};
    OnBeforeImageDrawEx(this, index, x, y, bitmap, inner);
    // The handler may change the rectangle, and what it leaves is where the rest of the cell is
    // drawn.
    x = inner.Left, y = inner.Top, w = inner.Right - inner.Left, h = inner.Bottom - inner.Top;
  }
  // At least 1, so that gaps higher than the cell still leave a height to scale to.
  const int H = std::max(1, h - ug - bg);
  const TColor fill = selected && FSelectionStyle == pxssACD ? clHighlight
                      : FDrawImageBackground                 ? item->Background
                                                             : ThumbnailsBackground;
  if (FFillThumbBackground) {
    TPxBackgroundParams bp;
    bp.Canvas = c;
    bp.Bitmap = bitmap;
    bp.Left = x;
    bp.Top = y;
    bp.Width = w;
    bp.Height = h;
    bp.Background = fill;
    bp.Style = FThumbBackgroundStyle;
    if (FThumbBackgroundStyle == pxbsSolid) {
      c->Brush().Color = fill;
      c->Brush().Style = bsSolid;
      c->FillRect({x, y, x + w, y + h});
    } else {
      PaintViewBackground(bp);
    }
  }
  int iw = 0, ih = 0, ix = 0, iy = 0;
  bool drawn = false;
  // Holds the settings that shape the rendered pixels. A new setting of that sort has to be added
  // here, or old renderings would still be drawn after it changes.
  TPxMCellKey key;
  key.Width = w;
  key.Height = H;
  key.Enlarge = EnlargeToFit;
  key.Filter = CellFilter;
  key.RoundDivisor = RoundCornerDivisor;
  key.Shadow = SoftShadow;
  if (item->Cache && !(item->CacheKey == key)) {
    DropCache(item);
    // An item whose image was given up shows nothing now and is loaded
    // again by the next paint.
    if (!item->Image) Invalidate();
  }
  if (!item->Cache && item->Image && item->Image->Width > 0) {
    const int sw = FImageList->Width(item->Image), sh = FImageList->Height(item->Image);
    iw = sw, ih = sh;
    // Fits the image into the cell and keeps its proportions; it is only enlarged when
    // EnlargeToFit is set. A 400 x 300 image in a space of 100 x 60 gets the factor 0.2 and
    // becomes 80 x 60, centred 10 pixels in. A very flat image keeps at least one pixel each way.
    if (EnlargeToFit || sw > w || sh > H) {
      const double f = std::min(static_cast<double>(w) / sw, static_cast<double>(H) / sh);
      iw = std::max(1, static_cast<int>(std::lround(sw * f)));
      ih = std::max(1, static_cast<int>(std::lround(sh * f)));
    }
    ix = x + std::abs(w - iw) / 2;
    iy = y + ug + std::abs(H - ih) / 2;
    TPxBitmap src;
    FImageList->ReadInto(item->Image, &src);
    if (src.Width() > 0) {
      TPxBitmap cell;
      // A 1-bit image has only two values, so it is reduced into a 24-bit one, where blended
      // pixels can be grey.
      if (src.PixelFormat() == px1g && (iw < sw || ih < sh)) {
        cell.Allocate(iw, ih, px24RGB);
        ResampleBitmap(&src, &cell, rfFastLinear);
      } else if (iw == sw && ih == sh) {
        cell.Assign(&src);
      } else {
        cell.Allocate(iw, ih, src.PixelFormat());
        ResampleBitmap(&src, &cell, static_cast<TResampleFilter>(CellFilter));
      }
      if (cell.PixelFormat() != px24RGB && cell.PixelFormat() != px1g) cell.ConvertPixelFormat(px24RGB);
      if (RoundCornerDivisor > 0) {
        const int rad = std::min(w, h) / RoundCornerDivisor;
        RoundAlphaCorners(&cell, rad, rad);
      }
      item->ImageLeft = 0, item->ImageTop = 0, item->ImageRight = iw, item->ImageBottom = ih;
      if (SoftShadow.Enabled) {
        if (cell.PixelFormat() != px24RGB) cell.ConvertPixelFormat(px24RGB);
        if (!FShadowCache.Apply(&cell, SoftShadow.OffsetX, SoftShadow.OffsetY, SoftShadow.Radius))
          AddSoftShadow(&cell, SoftShadow.OffsetX, SoftShadow.OffsetY, TRGBColor{}, true, SoftShadow.Radius);
        // The shadow changes the bitmap's size, so it is scaled back to fit the cell, and the
        // picture's rectangle within it is worked out. If a picture 80 wide comes back 100 wide,
        // the margin is 10 and the scale 0.8: the left edge is 8 and the right edge 72 + 1 = 73.
        const int shw = cell.Width(), shh = cell.Height();
        TPxBitmap back;
        back.Allocate(iw, ih, px24RGB);
        ResampleBitmap(&cell, &back, rfTriangle);
        const double sx = static_cast<double>(iw) / shw, sy = static_cast<double>(ih) / shh;
        const double mx = (shw - iw) / 2.0, my = (shh - ih) / 2.0;
        item->ImageLeft = static_cast<int>(std::lround(mx * sx));
        item->ImageTop = static_cast<int>(std::lround(my * sy));
        item->ImageRight = static_cast<int>(std::lround((iw + mx) * sx)) + 1;
        item->ImageBottom = static_cast<int>(std::lround((ih + my) * sy)) + 1;
        cell.Assign(&back);
      }
      cell.StretchRectToTBitmap(bitmap, nullptr, ix, iy, iw, ih, 0, 0, iw, ih, FEnableAlpha, 255, 0, 0);
      drawn = true;
      if (CacheRenderedThumbnails) {
        item->Cache = FCacheList->AddBitmap(&cell);
        item->CacheKey = key;
        // The list may give no entry; the cell is then rendered again by the next paint. The
        // source size is copied because the stored image may be given up while the rendering
        // stays.
        if (item->Cache) {
          item->Cache->SourceWidth = item->Image->SourceWidth;
          item->Cache->SourceHeight = item->Image->SourceHeight;
        }
      }
    }
  } else if (item->Cache) {
    TPxBitmap cell;
    FCacheList->ReadInto(item->Cache, &cell);
    // The rendering already has its final size and only needs centring. The item's picture
    // rectangle still holds from when this rendering was made.
    iw = cell.Width(), ih = cell.Height();
    ix = x + std::abs(w - iw) / 2;
    iy = y + ug + std::abs(H - ih) / 2;
    if (iw > 0) {
      cell.StretchRectToTBitmap(bitmap, nullptr, ix, iy, iw, ih, 0, 0, iw, ih, FEnableAlpha, 255, 0, 0);
      drawn = true;
    }
  }
  if (drawn) {
    if (FInternalBorder) {
      c->Brush().Style = bsClear;
      c->Pen().Color = ThumbnailsInternalBorderColor;
      c->Pen().Width = 1;
      // Drawn one pixel outside the picture's rectangle, so with a soft shadow the line follows
      // the picture and not the shadow.
      c->Rectangle(ix + item->ImageLeft - 1, iy + item->ImageTop - 1, ix + item->ImageRight + 1,
                   iy + item->ImageBottom + 1);
      c->Brush().Style = bsSolid;
    }
  }
  if (FTextsVisible) {
    c->Brush().Style = bsSolid;
    if (!item->TopText->Caption().empty()) {
      TPxMText* t = item->TopText.get();
      // The font is set before ShortenText, which measures with the canvas's current font.
      c->Font() = t->Font;
      const bool hi = selected && FSelectionStyle == pxssACD;
      c->Font().Color = hi ? clHighlightText : t->Font.Color;
      c->Brush().Color = hi ? clHighlight : t->Background;
      c->Brush().Style = t->BackgroundStyle == 0 ? bsSolid : bsClear;
      const std::string s = ShortenText(c, t->Caption(), w, t->TruncSide);
      c->TextOut(x + (w - c->TextWidth(s)) / 2, y, s);
    }
    if (!item->BottomText->Caption().empty()) {
      TPxMText* t = item->BottomText.get();
      c->Font() = t->Font;
      const bool hi = selected && FSelectionStyle == pxssACD;
      c->Font().Color = hi ? clHighlightText : t->Font.Color;
      c->Brush().Color = hi ? clHighlight : t->Background;
      const std::string s = ShortenText(c, t->Caption(), w, t->TruncSide);
      const int th = c->TextHeight(s);
      if (t->BackgroundStyle == 0) {
        c->Brush().Style = bsSolid;
        // The strip spans the cell's width at its bottom edge. With a height of 80 and text 13
        // high, it goes from 65 to 80, and the text starts at 66.
        c->FillRect({x, y + h - th - 2, x + w, y + h});
      } else {
        c->Brush().Style = bsClear;
      }
      c->TextOut(x + (w - (c->TextWidth(s) + 2)) / 2 + 1, y + h - th - 1, s);
    }
    c->Brush().Style = bsSolid;
  }
  if (FStyle == pxmsACD && drawn) {
    c->Pen().Width = 1;
    // Grey on the left and top and white on the right and bottom make the picture look sunken. The
    // path starts at the lower left and runs once around it.
    c->Pen().Color = 0x808080;
    c->MoveTo(ix - 1, iy + ih);
    c->LineTo(ix - 1, iy - 1);
    c->LineTo(ix + iw, iy - 1);
    c->Pen().Color = clWhite;
    c->LineTo(ix + iw, iy + ih);
    c->LineTo(ix - 1, iy + ih);
  }
  if (OnImageDraw) OnImageDraw(this, index, c, x, y);
  c->Brush().Style = bsClear;
  c->Pen().Width = 1;
  if (FBorderW > 0) {
    c->Pen().Color = FBorderColor;
    // Each ring lies one pixel further out, so the border grows into the space between the cells
    // and does not cover the picture.
    for (int i = 1; i <= FBorderW; ++i) {
      if (RoundCornerDivisor > 0) {
        const int r = std::min(w, h) / RoundCornerDivisor;
        c->RoundRect(x - i, y - i, x + w + i, y + h + i, r, r);
      } else {
        c->Rectangle(x - i, y - i, x + w + i, y + h + i);
      }
    }
  }
  // With frame bitmaps the selected frame already shows the selection, so no rings are drawn, and
  // no hook call is recorded either.
  if (selected && FSelectionStyle == pxssAround && !OnBeforeImageDrawEx && !(FrameBitmap && FrameBitmapSelected)) {
    c->Pen().Color = FSelectionColor;
    int width = UnfocusedSelectionWidth;
    if (Focused()) {
      width = FSelectionWidth;
      // The page-select hook runs after this paint, outside the lock.
      FHookCalls.push_back(item->Key);
    }
    for (int i = 1; i <= width; ++i) c->Rectangle(x - i, y - i, x + w + i, y + h + i);
  }
  c->Brush().Style = bsSolid;
}

// Fills the bitmap with a placeholder, from the handler or else a drawn question mark.
// FWrongPicture remembers which bitmap it was, and StoreImageAs compares it to mark the item as
// failed.
void TImagoMView::DoWrongImage(TPxBitmap* bitmap, int index) {
  if (!bitmap) return;
  if (OnWrongImage) {
    // The handler gets a bitmap of cell size to paint on. If it leaves handled at false, its
    // drawing is replaced by the question mark.
    bitmap->Allocate(FThumbWidth, FThumbHeight, px24RGB);
    bool handled = false;
    OnWrongImage(this, bitmap, index, handled);
    if (handled) {
      FWrongPicture = bitmap;
      return;
    }
  }
  TBitmap pic;
  pic.SetPixelFormat(pf24bit);
  pic.SetSize(std::max(1, FThumbWidth), std::max(1, FThumbHeight));
  TCanvas* c = pic.Canvas();
  c->Brush().Color = clWhite;
  c->Brush().Style = bsSolid;
  c->FillRect({0, 0, pic.Width(), pic.Height()});
  c->Brush().Style = bsClear;
  TFont f;
  f.Name = "Arial";
  f.Weight = 700;
  f.SetSize(std::max(1, FThumbHeight / 2));
  c->Font() = f;
  const int tw = c->TextWidth("?"), th = c->TextHeight("?");
  const int cx = (pic.Width() - tw) / 2, cy = (pic.Height() - th) / 2;
  // The grey mark goes 3 pixels right and down and is drawn first, so the coloured one on top
  // seems to cast a shadow.
  c->Font().Color = 0x808080;
  c->TextOut(cx + 3, cy + 3, "?");
  c->Font().Color = 0xFF0000;
  c->TextOut(cx, cy, "?");
  // An alpha channel from earlier content would not fit the new pixels.
  bitmap->FreeAlphaChannel();
  bitmap->CopyFromTBitmap(&pic);
  FWrongPicture = bitmap;
}

// ---------------------------------------------------------------- item images

TPxBitmap* TImagoMView::ReduceForStore(TPxBitmap* bitmap, bool fromLoader) {
  // Returns the same pointer when no change of size is needed, and otherwise a new bitmap that the
  // caller must delete. Callers tell the two cases apart by comparing pointers.
  const int bw = bitmap->Width(), bh = bitmap->Height();
  // Full images are kept in the normal store type, and also for as long as FFullImageHolds is
  // above zero.
  if (StoreType == pxtNormal || FFullImageHolds > 0) return bitmap;
  if (!EnlargeToFit && bw <= FThumbWidth && bh <= FThumbHeight) return bitmap;
  int tw = FThumbWidth, th = FThumbHeight;
  if (bw > 0 && bh > 0) {
    // The smaller of the two factors keeps the whole picture inside the cell. For 4000 x 3000 and
    // cells of 160 x 160 it is 0.04, which gives 160 x 120.
    const double f = std::min(static_cast<double>(FThumbWidth) / bw, static_cast<double>(FThumbHeight) / bh);
    tw = std::max(1, static_cast<int>(std::lround(bw * f)));
    th = std::max(1, static_cast<int>(std::lround(bh * f)));
  }
  if (tw == bw && th == bh) return bitmap;
  auto* target = new TPxBitmap();
  const TPxBitmapPixelFormat pf = bitmap->PixelFormat();
  if (pf == px1g) {
    target->Allocate(tw, th, px24RGB);
    Resample1BitToGray(bitmap, 0, 0, target, bh - 1, bw - 1);
  } else if (pf == px24RGB || fromLoader) {
    TPxBitmap* src = bitmap;
    TPxBitmap conv;
    if (pf != px24RGB) {
      conv.Assign(bitmap);
      conv.ConvertPixelFormat(px24RGB);
      src = &conv;
    } else if (bitmap->HasAlphaChannel() && !fromLoader) {
      conv.Assign(bitmap);
      // The filter mixes neighbouring pixels, so the hidden colours of transparent ones would
      // bleed into the visible edge. They are made grey first, in a copy, which leaves the
      // caller's bitmap as it was.
      FillTransparentPixels(&conv, MakeRGBColor(128, 128, 128));
      src = &conv;
    }
    target->Allocate(tw, th, px24RGB);
    if (ThumbnailFilter == 0)
      ResampleNearest(src, target);
    else
      ResampleFiltered24(src, target, static_cast<TResampleFilter>(ThumbnailFilter));
  } else {
    target->Allocate(tw, th, pf);
    // Picks existing pixels instead of mixing them, because palette indices cannot be averaged.
    // The palette is then copied so the indices keep their meaning.
    ResampleNearest(bitmap, target);
    if (pf == px8p && bitmap->Palette() && target->Palette())
      std::copy(bitmap->Palette(), bitmap->Palette() + 256, target->Palette());
  }
  if (bitmap->HasAlphaChannel()) {
    TPxBitmap* sa = bitmap->GetAlphaChannel();
    TPxBitmap* ta = target->GetAlphaChannel();
    // The alpha channel is scaled on its own with a smooth filter, even when ThumbnailFilter asks
    // for nearest pixels in the colours.
    ResampleFiltered8(sa, ta, ThumbnailFilter ? static_cast<TResampleFilter>(ThumbnailFilter) : rfFastLinear);
    ta->SetFull(sa->Full());
  }
  return target;
}

// The caller must hold ImagingLock. Freeing the old image drops its rendering too, so the next
// paint renders the new one.
void TImagoMView::StoreImageLocked(int index, TPxBitmap* reduced, bool postListeners, bool taking) {
  TPxMViewItem* it = Item(index);
  if (!it) return;
  FreeItemImage(it);
  it->Image = taking ? FImageList->AddBitmapTaking(reduced) : FImageList->AddBitmap(reduced);
  if (index == FSelectedIndex) {
    // Points to the image just replaced; GetImageBitmap checks out the new one when next asked.
    FSelectedBitmap = nullptr;
    if (postListeners) {
      // Posted, since the lock is held here and listeners should not run under it.
      PostCall([](TPxView* v) { v->CallChangeListeners(); });
    }
  }
}

void TImagoMView::StoreImage(int index, TPxBitmap* bitmap) { StoreImageAs(index, bitmap, false); }

void TImagoMView::StoreImageTaking(int index, TPxBitmap* bitmap) { StoreImageAs(index, bitmap, true); }

void TImagoMView::StoreImageAs(int index, TPxBitmap* bitmap, bool taking) {
  if (!bitmap || !Item(index)) return;
  TPxBitmap* reduced = ReduceForStore(bitmap, false);
  // The source size is taken first: a bitmap given away is empty after.
  const int sourceWidth = bitmap->Width(), sourceHeight = bitmap->Height();
  {
    TLockGuard g(*ImagingLock);
    const bool wasSelected = index == FSelectedIndex;
    // A page held in memory is the image itself; a file's item only keeps
    // what was loaded from the file.
    if (Item(index)->FileName.empty()) ++FContentEdition;
    // Only the caller's own bitmap can be given away, and only if it was not reduced. A reduced
    // copy is added as usual and deleted below.
    StoreImageLocked(index, reduced, false, taking && reduced == bitmap);
    if (auto* it = Item(index)) it->LoadFailed = bitmap == FWrongPicture;
    // Cleared after each store, so a later bitmap that happens to have the same address is not
    // taken for a failed load.
    FWrongPicture = nullptr;
    if (auto* it = Item(index); it && it->Image) {
      // The size before the reduction, which FreeItemImage later compares to tell whether a kept
      // copy is complete.
      it->Image->SourceWidth = sourceWidth;
      it->Image->SourceHeight = sourceHeight;
    }
    if (reduced != bitmap) delete reduced;
    if (!wasSelected) return;
  }
  // Reached only for the selected item, and after the lock has been released.
  CallChangeListeners();
}

// Adds layout and repaint to StoreImage, which does neither; a caller storing many images can use
// that one and update once.
void TImagoMView::SetImage(int index, TPxBitmap* bitmap) {
  if (!bitmap) return;
  StoreImage(index, bitmap);
  UpdateEx(false);
}

void TImagoMView::SetImageFromTBitmap(int index, TBitmap* bitmap) {
  if (!bitmap) return;
  TPxBitmap tmp;
  tmp.CopyFromTBitmap(bitmap);
  SetImage(index, &tmp);
}

void TImagoMView::StoreTBitmap(int index, TBitmap* bitmap) {
  if (!bitmap) return;
  TPxBitmap tmp;
  tmp.CopyFromTBitmap(bitmap);
  StoreImage(index, &tmp);
}

// Loads the image first when none is stored, and the caller waits for it. After a failed load the
// bitmap may hold the placeholder while the result is false, so the result has to be checked.
bool TImagoMView::CopyImageTo(int index, TPxBitmap* bitmap) {
  if (!Item(index) || !bitmap) return false;
  if (!HasStoredImage(index)) FetchImage(index);
  TLockGuard g(*ImagingLock);
  auto* it = Item(index);
  if (!it || !it->Image) return false;
  FImageList->CopyTo(it->Image, bitmap);
  return !it->LoadFailed;
}

// The image stays in FImageList and is only lent out; ReleaseBitmap gives it back. Until then the
// keep range in PaintBackBuffer leaves it alone.
TPxBitmap* TImagoMView::GetBitmap(int index) {
  if (!Item(index)) return nullptr;
  if (!HasStoredImage(index)) FetchImage(index);
  TLockGuard g(*ImagingLock);
  auto* it = Item(index);
  return it && it->Image ? FImageList->CheckOut(it->Image) : nullptr;
}

void TImagoMView::ReleaseBitmap(int index) {
  TLockGuard g(*ImagingLock);
  auto* it = Item(index);
  if (!it || !it->Image) return;
  // When the last check-out ends, the remembered pointer for the selected item must not be used
  // any more, so it is cleared before the release.
  const bool last = FImageList->CheckOutCount(it->Image) == 1;
  if (last && index == FSelectedIndex && FSelectedBitmap) FSelectedBitmap = nullptr;
  FImageList->ReleaseEntry(it->Image, true);
  // The borrower may have changed the pixels, so the rendering is made anew.
  DropCache(it);
}

void TImagoMView::RefreshImage(int index) {
  {
    TLockGuard g(*ImagingLock);
    auto* it = Item(index);
    // An image that cannot be loaded again stays, as dropping it would lose it. A dropped one is
    // requested by the next paint that shows the item.
    if (it && CanReload(index)) FreeItemImage(it);
  }
  Update();
}

void TImagoMView::ReserveCacheSpace(int count, int width, int height, int bits) {
  TLockGuard g(*ImagingLock);
  FImageList->ReserveSpace(width, height, bits, count);
}

TPxBitmap* TImagoMView::GetImageBitmap() {
  if (FSelectedIndex < 0) return nullptr;
  // The pointer is kept, so repeated calls do not check the image out again.
  if (!FSelectedBitmap) FSelectedBitmap = GetBitmap(FSelectedIndex);
  return FSelectedBitmap;
}

TBitmap* TImagoMView::GetVclBitmap() {
  TPxBitmap* b = GetImageBitmap();
  return b ? b->GetTBitmap() : nullptr;
}

// Clears the pointer only; the check-out itself is not ended here.
void TImagoMView::ForgetSelectedBitmap() { FSelectedBitmap = nullptr; }

void TImagoMView::focusInEvent(QFocusEvent* e) {
  TPxViewControl::focusInEvent(e);
  // The width of the selection rings depends on the focus, so the view is repainted when it comes
  // or goes.
  Invalidate();
}
void TImagoMView::focusOutEvent(QFocusEvent* e) {
  TPxViewControl::focusOutEvent(e);
  Invalidate();
}

// TImagoMView: the thumbnail grid. A scrollable control showing a list of
// items, each one page image, as cells with optional texts above and below.
//
// Each item either holds its image in the grid's image store "ILIST" or
// names the file it is loaded from on demand ("name::n" is page n of a
// multi-page file). "ICACHE" keeps each drawn cell's finished rendering.
// Items that name a file are loaded in the background by a loader thread
// (at most ThreadPoolSize loads, each on an I/O worker of its TImagoIO) or
// synchronously (the selected item, pages of multi-page files, ThreadPoolSize
// 0).
//
// Files: ImagoMView.cpp (items, layout, painting, item images),
// ImagoMViewLoad.cpp (loading), ImagoMViewInput.cpp (selection, keys, mouse,
// drag, scrolling, playback).
//
// Threads: everything runs on the user-interface thread except the loader
// thread and the load workers. Those touch the queue, the running loads and
// the stores only under ImagingLock; every user-interface-thread write to
// items, stores or TImagoMIO records holds ImagingLock as well, and list
// changes remap the queue and running loads. Workers never do UI work: they
// post it (PostCall) to the user-interface thread.
//
// The page-select hook (PageSelectHook, installed by the application) runs
// after the paint that drew a selected cell of a focused grid, once per such
// cell in drawing order, never inside the paint or under ImagingLock.
//
// Ownership: Qt's parent owns the grid; the grid owns its items, stores,
// I/O components, TImagoMIO, TImagoProc and loader thread.
#pragma once

#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/ImagoIO.h"
#include "imaging/proc/PxFilters.h"
#include "imaging/views/ImagoView.h"  // TScrollStyle, shared with the page view
#include "imaging/views/PxImageStore.h"
#include "imaging/views/PxTransitionEffects.h"
#include "imaging/views/PxViewBackground.h"
#include "imaging/views/PxSoftShadow.h"
#include "imaging/views/PxViewControl.h"
#include "platform/core/Graphics.h"
#include "platform/core/Sync.h"

class TImagoMView;
class TImagoMIO;
class TImagoProc;
class TImagoMView;

// The grid's loader thread: starts queued loads and collects finished ones.
// It sleeps on its event; every request and every finished load sets it.
class TPxStarter : public TThread {
public:
  explicit TPxStarter(TImagoMView* grid) : TThread(true), FGrid(grid) {}
  TEvent Wake{false, false};

protected:
  void Execute() override;

private:
  TImagoMView* FGrid;
};

enum TPxStoreType : uint8_t { pxtNormal, pxtThumb };
enum TPxMDisplayMode : uint8_t { mdGrid, mdSingle };
enum TPxMStyle : uint8_t { pxmsFlat, pxmsACD };
enum TPxSStyle : uint8_t { pxssAround, pxssACD };
enum : uint8_t { mmiScroll = 1, mmiSelect = 2 };
enum : uint8_t { mkiMoveSelected = 1 };
enum : uint8_t { pxmoRegion = 1, pxmoSelectOnMouseUp = 2 };
using TPxMMouseInteract = uint8_t;
using TPxMKeyInteract = uint8_t;
using TPxMultiSelectionOptions = uint8_t;

// One item text (top, bottom, info).
class TPxMText {
public:
  TPxMText(TImagoMView* owner, int position);
  const std::string& Caption() const { return FCaption; }
  // Raises the owner's UpperGap (top) or BottomGap (bottom) to fit the text.
  void SetCaption(const std::string& text);
  TFont Font;
  TColor Background;
  uint8_t BackgroundStyle = 0;  // 0 solid, 1 clear
  int Position;                 // 0 top, 1 bottom, 2 info
  int TruncSide = 1;            // 0 keep the start, 1 keep the end

private:
  TImagoMView* FOwner;
  std::string FCaption;
};

// What a cell rendering in ICACHE was made with, besides the item's image:
// a rendering made with other settings is not shown.
struct TPxMCellKey {
  int Width = -1, Height = -1;  // the cell's image area
  bool Enlarge = false;
  uint8_t Filter = 0;
  int RoundDivisor = 0;
  TPxVSoftShadow Shadow;
  bool operator==(const TPxMCellKey& o) const {
    return Width == o.Width && Height == o.Height && Enlarge == o.Enlarge && Filter == o.Filter &&
           RoundDivisor == o.RoundDivisor && Shadow.Enabled == o.Shadow.Enabled &&
           (!Shadow.Enabled || (Shadow.Radius == o.Shadow.Radius && Shadow.OffsetX == o.Shadow.OffsetX &&
                                Shadow.OffsetY == o.Shadow.OffsetY));
  }
};

struct TPxMViewItem {
  TImagoMView* Owner = nullptr;
  TPxStoreEntry* Image = nullptr;  // in ILIST
  TPxStoreEntry* Cache = nullptr;  // in ICACHE
  TPxMCellKey CacheKey;            // the settings Cache was rendered with
  int X = 0, Y = 0;
  int Row = 0, Col = 0;
  TColor Background = 0;
  std::string FileName;  // empty: the image lives in memory
  int ID = -1;
  // The item's own number in its grid, never reused: it names the item
  // whatever inserts, moves and deletions do to its index.
  uint64_t Key = 0;
  int Delay = 0;
  std::unique_ptr<TPxMText> TopText, BottomText, InfoText;
  uint8_t Flag = 0;
  // The stored image is the wrong-image picture of a failed load.
  bool LoadFailed = false;
  int ImageLeft = 0, ImageTop = 0, ImageRight = 0, ImageBottom = 0;
};


class TImagoMView : public TPxViewControl {
  Q_OBJECT
public:
  explicit TImagoMView(QWidget* parent = nullptr);
  ~TImagoMView() override;

  // The main window's page-select hook (grid, index).
  static std::function<void(TImagoMView*, int)> PageSelectHook;

  // ----- Item list -----
  int ImageCount() const { return static_cast<int>(FItems.size()); }
  void InsertImage(int index);
  void InsertImageNoSelect(int index);
  int AppendImage();
  void DeleteImage(int index);
  bool RemoveItem(int index);
  void MoveImage(int index, int newIndex);
  void Clear();
  // The key of item `index` (0 when there is none) and the index of the item
  // with a key (-1 when it is gone); `hint` is tried first.
  uint64_t ItemKey(int index) const;
  int IndexOfKey(uint64_t key, int hint = -1) const;
  // A road that reads items later (a save, a print) keeps what it will
  // read: before the grid lets go of an item's stored image (the item is
  // deleted or cleared, its image replaced or dropped for a reload), every
  // keeper that wants the item's key is handed a copy of the image; `whole`
  // is false for a reduced copy or the picture of a failed load. Keepers
  // run on the user-interface thread under ImagingLock and must not call
  // back into the grid.
  struct TImageKeeper {
    std::function<bool(uint64_t key)> Wants;
    std::function<void(uint64_t key, std::unique_ptr<TPxBitmap> image, bool whole)> Keep;
  };
  int AddImageKeeper(TImageKeeper keeper);
  void RemoveImageKeeper(int id);
  int LastChangeKind() const { return FLastChangeKind; }
  int LastChangeIndex() const { return FLastChangeIndex; }
  int LastChangeNewIndex() const { return FLastChangeNewIndex; }
  void CallChangeListeners() override;

  void SetImageFileName(int index, const std::string& name);
  // The item goes on showing the same page, read from another file (a
  // private copy of the file it read, made before that file is replaced):
  // not a change of the grid's pages.
  void RepointImageFile(int index, const std::string& name);
  std::string GetImageFileName(int index) const;
  // Counts the changes of the grid's pages: an item inserted, removed or
  // moved, an image stored for an item held in memory, an item's file
  // changed. Loads of thumbnails and repointing do not count. A road that
  // ends compares it with what it was when the road began.
  uint64_t ContentEdition() const { return FContentEdition; }
  void SetImageID(int index, int id);
  int GetImageID(int index) const;
  void SetImageBackground(int index, TColor color);
  TColor GetImageBackground(int index) const;
  void SetImageDelay(int index, int ms);
  int GetImageDelay(int index) const;
  int StoredImageWidth(int index);
  int StoredImageHeight(int index);
  int ImageSourceWidth(int index);
  int ImageSourceHeight(int index);
  void SetImageSourceWidth(int index, int w);
  void SetImageSourceHeight(int index, int h);
  int ImageRow(int index) const;
  int ImageCol(int index) const;
  int ImageX(int index) const;
  int ImageY(int index) const;
  uint8_t GetImageFlag(int index) const;
  void SetImageFlag(int index, uint8_t flag);
  TPxMText* GetTopText(int index);
  TPxMText* GetBottomText(int index);
  TPxMText* GetInfoText(int index);
  bool HasStoredImage(int index) const;
  bool HasCachedImage(int index) const;
  TRect ImageRect(int index) const;

  // ----- Item images -----
  void SetImage(int index, TPxBitmap* bitmap);
  void SetImageFromTBitmap(int index, TBitmap* bitmap);
  void StoreImage(int index, TPxBitmap* bitmap);
  // StoreImage of a bitmap the caller gives away: a memory image stored
  // whole (full images) moves into the store without a copy and the bitmap
  // is left empty; otherwise it is copied.
  void StoreImageTaking(int index, TPxBitmap* bitmap);
  void StoreTBitmap(int index, TBitmap* bitmap);
  // Loads a file-backed item first. False when the item has no image (the
  // bitmap is left untouched) or holds the wrong-image picture of a failed
  // load (the picture is copied): not a page to be written anywhere.
  bool CopyImageTo(int index, TPxBitmap* bitmap);
  TPxBitmap* GetBitmap(int index);
  void ReleaseBitmap(int index);
  void RefreshImage(int index);
  void ReserveCacheSpace(int count, int width, int height, int bits);
  TPxBitmap* GetImageBitmap() override;
  TBitmap* GetVclBitmap() override;
  TPxVirtualImageList* ImageList() { return FImageList.get(); }
  TPxVirtualImageList* CacheList() { return FCacheList.get(); }

  // The caption shortened with "..." until it fits width on the canvas:
  // side 0 keeps the start, 1 the end, others do not shorten.
  static std::string ShortenText(TCanvas* canvas, const std::string& text, int width, int side);

  // ----- Geometry -----
  int ImageAt(int x, int y) const;
  int InsertionIndexAt(int x, int y) const;
  int IsImageVisible(int index) const;
  int Columns() const;
  int ExtentWidth() const { return FExtentW; }
  int ExtentHeight() const { return FExtentH; }
  int ViewX() const { return FViewX; }
  int ViewY() const { return FViewY; }
  void SetViewX(int v);
  void SetViewY(int v);
  void SetViewXY(int x, int y);
  int MaxViewX() const;
  int MaxViewY() const;

  // ----- Look and refresh -----
  void Update() override { UpdateEx(true); }
  void UpdateEx(bool dropCache);
  void LockUpdate() override { ++FLockCount; }
  void UnlockUpdate() override;
  void UnlockUpdateNoRefresh() override {
    if (FLockCount > 0) --FLockCount;
  }
  int LockCount() const { return FLockCount; }
  // Draws the whole client area into a 24-bit bitmap of the client size.
  void PaintBackBuffer(TBitmap* bitmap);
  void SetBackground(TColor color) override;

  // ----- Published settings -----
  TScrollStyle ScrollBars() const { return FScrollBars; }
  virtual void SetScrollBars(TScrollStyle v);
  TPxStoreType StoreType = pxtNormal;
  // While at least one road that puts whole pages in holds it (a scan, the
  // pages of a file coming in), images are stored whole whatever StoreType
  // says; roads that run side by side each hold and let go of their own.
  void HoldFullImages() { ++FFullImageHolds; }
  void ReleaseFullImages() {
    if (FFullImageHolds > 0) --FFullImageHolds;
  }
  int ThumbWidth() const { return FThumbWidth; }
  void SetThumbWidth(int v);
  int ThumbHeight() const { return FThumbHeight; }
  void SetThumbHeight(int v);
  int HorizBorder() const { return FHorizBorder; }
  void SetHorizBorder(int v) { FHorizBorder = v, Update(); }
  int VertBorder() const { return FVertBorder; }
  void SetVertBorder(int v) { FVertBorder = v, Update(); }
  int UpperGap() const { return FUpperGap; }
  void SetUpperGap(int v) { FUpperGap = FSavedUpperGap = v, Update(); }
  int BottomGap() const { return FBottomGap; }
  void SetBottomGap(int v) { FBottomGap = FSavedBottomGap = v, Update(); }
  bool VisibleSelection() const { return FVisibleSelection; }
  void SetVisibleSelection(bool v) { FVisibleSelection = v, Update(); }
  TPxMMouseInteract MouseInteract() const { return FMouseInteract; }
  virtual void SetMouseInteract(TPxMMouseInteract v) { FMouseInteract = v; }
  TPxMKeyInteract KeyInteract() const { return FKeyInteract; }
  virtual void SetKeyInteract(TPxMKeyInteract v) { FKeyInteract = v; }
  TPxMDisplayMode DisplayMode() const { return FDisplayMode; }
  void SetDisplayMode(TPxMDisplayMode v);
  int GridWidth() const { return FGridWidth; }
  void SetGridWidth(int v) { FGridWidth = v, Update(); }
  int SelectionWidth() const { return FSelectionWidth; }
  void SetSelectionWidth(int v) { FSelectionWidth = v, Update(); }
  TColor SelectionColor() const { return FSelectionColor; }
  void SetSelectionColor(TColor v) { FSelectionColor = v, Update(); }
  bool RemoveCorrupted = false;
  bool DrawImageBackground() const { return FDrawImageBackground; }
  void SetDrawImageBackground(bool v) { FDrawImageBackground = v, Update(); }
  int ImageCacheSize() const { return FImageCacheSize; }
  void SetImageCacheSize(int v);
  TPxTransitionType TransitionEffect = pxttNone;
  int TransitionDuration = 1000;
  // The grid's transition engine (made with the grid, freed first and
  // quietly by its destructor); the grid itself never starts a transition.
  TPxTransitionEffects* Transition() const { return FTransition.get(); }
  TPxMStyle Style() const { return FStyle; }
  void SetStyle(TPxMStyle v) {
    if (v != FStyle) FStyle = v, Update();
  }
  TPxSStyle SelectionStyle() const { return FSelectionStyle; }
  void SetSelectionStyle(TPxSStyle v) {
    if (v != FSelectionStyle) FSelectionStyle = v, Update();
  }
  TColor ThumbnailsBackground = static_cast<TColor>(0xFF00000F);
  bool EnableMultiSelect() const { return FEnableMultiSelect; }
  void SetEnableMultiSelect(bool v) {
    if (v != FEnableMultiSelect) FEnableMultiSelect = v, Update();
  }
  TPxMultiSelectionOptions MultiSelectionOptions = 0;
  int ThumbnailsBorderWidth() const { return FBorderW; }
  void SetThumbnailsBorderWidth(int v) {
    if (v != FBorderW) FBorderW = v, Update();
  }
  TColor ThumbnailsBorderColor() const { return FBorderColor; }
  void SetThumbnailsBorderColor(TColor v) {
    if (v != FBorderColor) FBorderColor = v, Update();
  }
  bool ThumbnailsInternalBorder() const { return FInternalBorder; }
  void SetThumbnailsInternalBorder(bool v) {
    if (v != FInternalBorder) FInternalBorder = v, Update();
  }
  TColor ThumbnailsInternalBorderColor = clBlack;
  // Borrowed picture behind the cells.
  const TBitmap* WallPaper() const { return FWallPaper; }
  void SetWallPaper(const TBitmap* v) {
    if (v != FWallPaper) FWallPaper = v, Update();
  }
  TPxWallPaperStyle WallPaperStyle() const { return FWallPaperStyle; }
  void SetWallPaperStyle(TPxWallPaperStyle v) {
    if (v != FWallPaperStyle) FWallPaperStyle = v, Update();
  }
  int ThreadPoolSize = 5;
  bool EnableAlphaChannel() const { return FEnableAlpha; }
  void SetEnableAlphaChannel(bool v) { FEnableAlpha = v, Update(); }
  TPxBackgroundStyle BackgroundStyle() const { return FBackgroundStyle; }
  void SetBackgroundStyle(TPxBackgroundStyle v) { FBackgroundStyle = v, Update(); }
  TPxBackgroundStyle ThumbnailsBackgroundStyle() const { return FThumbBackgroundStyle; }
  void SetThumbnailsBackgroundStyle(TPxBackgroundStyle v) { FThumbBackgroundStyle = v, Update(); }
  bool FlatScrollBars() const { return FFlatScrollBars; }
  void SetFlatScrollBars(bool v) { FFlatScrollBars = v; }

  // ----- Further state -----
  uint8_t ThumbnailFilter = 9;
  uint8_t CellFilter = 0;
  bool EnlargeToFit = true;
  bool LoadEmbeddedThumbnails = true;
  bool AdjustOrientation = false;
  bool FillThumbnailBackground() const { return FFillThumbBackground; }
  void SetFillThumbnailBackground(bool v) { FFillThumbBackground = v, Update(); }
  bool TextsVisible() const { return FTextsVisible; }
  void SetTextsVisible(bool v) { FTextsVisible = v, Update(); }
  bool CacheRenderedThumbnails = true;
  int RoundCornerDivisor = 0;
  // Off, radius 3, offsets 3 and 3 in a grid.
  TPxVSoftShadow SoftShadow{false, 3.0, 3, 3};
  int ChessboardSize = 16;
  int ChessboardMode = 0;
  void SetChessboardStyle(int size, int mode) { ChessboardSize = size, ChessboardMode = mode; }
  TColor GradientEndColor = 0xFF0000;
  int UnfocusedSelectionWidth = 1;
  int KeepRange = 15;
  int LookAhead = 0;
  // Optional pictures drawn behind each cell (borrowed), with their inner rectangle.
  const TBitmap* FrameBitmap = nullptr;
  const TBitmap* FrameBitmapSelected = nullptr;
  TRect FrameInner{0, 0, 0, 0};
  // Raised (with the user-action flag) by the grid's own focus logic; tests
  // may pretend the focus.
  bool Focused() const;
  int ForceFocus = -1;  // -1 ask the window, 0 no, 1 yes

  // ----- Companions -----
  TImagoMIO* GetMIO();
  bool HasMIO() const { return FMIO != nullptr; }
  TImagoProc* GetProc();
  TImagoIO* OwnIO() { return FIO.get(); }
  void SetOnProgress(std::function<void(TPxView*, int)> handler);
  void SetOnFinishWork(std::function<void(TPxView*)> handler);

  // ----- Loading -----
  bool RequestLoad(int index);
  bool FetchImage(int index);
  bool LoadItemFromFile(int index, const std::string& fileName);
  bool LoadItemFromFileOrStream(int index, TStream* stream, const std::string& fileName);
  // One item per page or frame of the file, named "file::n", each loaded
  // when first needed. A video's frames are counted by decoding it whole:
  // on the user-interface thread that runs on a worker while the window's
  // messages go on, and the items come once the count is known. A clearing
  // of the grid or another listing meanwhile wins: the count is dropped.
  void LoadFromFileOnDemand(const std::string& fileName);
  virtual void StopLoading();
  int RunningLoadCount();
  int QueuedLoadCount();
  // Loads actually running on a worker (not yet finished).
  int ActiveLoadCount();
  bool CanReload(int index) const;
  int PerFileIOCount() const { return static_cast<int>(FFileIOs.size()); }

  // ----- Selection -----
  int SelectedIndex() const { return FSelectedIndex; }
  void SetSelectedIndex(int index);
  void SelectItem(int index);
  void DeselectNoUpdate();
  void DeselectAll();
  void SelectAll();
  int MultiSelectedCount() const { return static_cast<int>(FSelection.size()); }
  int GetMultiSelected(int i) const;
  bool IsSelected(int index) const;
  void SelectAt(int x, int y, uint16_t shift);
  int Anchor() const { return FAnchor; }
  bool StartDragging(bool immediate, int threshold);
  void EndDragging();
  bool Dragging() const { return FDragging; }
  void MoveSelection(int kind);
  bool Playing() const { return FPlaying; }
  void SetPlaying(bool on);
  void PlayFrame();
  int CurrentFrame() const { return FFrame; }
  TPxScrollBarParams HorzScrollBarParams, VertScrollBarParams;

  // ----- Events -----
  std::function<void(TImagoMView*, int code)> OnViewChange;
  std::function<void(TImagoMView*, int id, TBitmap*& bitmap)> OnImageIDRequest;
  std::function<void(TImagoMView*, int id, TPxBitmap*& bitmap)> OnImageIDRequestEx;
  std::function<void(TImagoMView*, int index, TCanvas*, int left, int top)> OnBeforeImageDraw;
  std::function<void(TImagoMView*, int index, int left, int top, TBitmap* dest, TRect& inner)> OnBeforeImageDrawEx;
  std::function<void(TImagoMView*, int index, TCanvas*, int left, int top)> OnImageDraw;
  std::function<void(TImagoMView*, int index)> OnImageSelect;
  std::function<void(TImagoMView*, int index)> OnImageDeselect;
  std::function<void(TImagoIO*, int percent)> OnIOProgress;
  std::function<void(TImagoMView*, int percent, int index)> OnDrawProgress;
  std::function<void(TImagoMView*, TPxBitmap*, int index, bool& handled)> OnWrongImage;
  std::function<void(TImagoMView*)> OnAllDisplayed;
  std::function<void(TImagoMView*)> OnDblClick;
  // The in-process drag between controls: OnStartDrag when a drag begins;
  // on the control under the mouse OnDragOver (source, x, y, accept) and,
  // at the drop, OnDragDrop (source, x, y); finally OnEndDrag on the source
  // (target or nil, x, y).
  std::function<void(TImagoMView*)> OnStartDrag;
  std::function<void(TImagoMView* self, TImagoMView* source, int x, int y, bool& accept)> OnDragOver;
  std::function<void(TImagoMView* self, TImagoMView* source, int x, int y)> OnDragDrop;
  std::function<void(TImagoMView* self, TImagoMView* target, int x, int y)> OnEndDrag;

  void DoViewChange(int code);
  void DoImageSelect(int index);
  void DoImageDeselect(int index);
  // Makes the wrong-image picture (or what OnWrongImage draws) in bitmap.
  void DoWrongImage(TPxBitmap* bitmap, int index);

  // Used by the loader thread and load workers.
  void LoaderPass(bool& sleepLong);
  void LoadFinished(TImagoIO* sender);

protected:
  void Paint() override;
  void Resize() override;
  void MouseDown(TMouseButton button, uint16_t shift, int x, int y) override;
  void MouseMove(uint16_t shift, int x, int y) override;
  void MouseUp(TMouseButton button, uint16_t shift, int x, int y) override;
  void DblClick() override;
  void KeyDown(int& key, uint16_t shift) override;
  bool MouseWheel(uint16_t shift, int delta, int x, int y) override;
  void Scroll(int bar, int code, int position) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

private:
  friend class TPxStarter;
  friend class TPxMText;
  std::unique_ptr<TPxTransitionEffects> FTransition;
  // One background load: its I/O component and bitmap are freed only after
  // its worker has ended.
  struct TLoad {
    std::unique_ptr<TImagoIO> IO;
    std::unique_ptr<TPxBitmap> Bitmap;
    std::string FileName;
  };
  void ShutDownLoading();
  size_t FItemsBeforeClear = 0;
  // Raised by every clearing: an on-demand listing that waited for a count
  // meanwhile adds nothing.
  unsigned FListingTicket = 0;
  void CalcGrid();
  void DrawThumbnail(TBitmap* bitmap, TPxMViewItem* item, int index, bool selected);
  void DropCache(TPxMViewItem* item);
  void DropAllCache();
  // Drops the renderings of images checked out for editing in place.
  void DropCheckedOutCache();
  void FreeItemImage(TPxMViewItem* item);
  void ForgetSelectedBitmap();
  bool CellVisible(const TPxMViewItem* item) const;
  TPxMViewItem* Item(int index) const;
  void StopPlaying() { SetPlaying(false); }
  void ApplyLoadSettings(TImagoIO* io, TPxMViewItem* item);
  void EndLoadSteps(int index, TImagoIO* io, TPxBitmap* bitmap);
  TImagoIO* IOForFile(const std::string& baseName);
  void LoadFrame(TImagoIO* io, int page, int& delay);
  void PruneQueue();
  void PruneRunning();
  void WakeLoader();
  // Remaps queue, look-ahead, running tags: indexes >= from shift by delta;
  // the removed index (when >= 0) has its load aborted.
  void RemapLoadsInsert(int index);
  void RemapLoadsDelete(int index);
  void RemapLoadsMove(int index, int newIndex);
  TPxBitmap* ReduceForStore(TPxBitmap* bitmap, bool fromLoader);
  void StoreImageLocked(int index, TPxBitmap* bitmap, bool postListeners, bool taking = false);
  void StoreImageAs(int index, TPxBitmap* bitmap, bool taking);
  void SelectRange(int from, int to);
  void ScrollIntoView(int kind, int index);
  void CancelDrag();
  void RunPageSelectHooks();

  std::vector<std::unique_ptr<TPxMViewItem>> FItems;
  uint64_t FNextKey = 0;
  uint64_t FContentEdition = 0;
  int FFullImageHolds = 0;
  std::unique_ptr<TPxMViewItem> NewItem();
  std::vector<std::pair<int, TImageKeeper>> FKeepers;
  int FNextKeeper = 0;
  std::unique_ptr<TPxVirtualImageList> FImageList, FCacheList;
  // Shadow alpha per cell image size (used under the imaging lock).
  TPxSoftShadowCache FShadowCache;
  std::unique_ptr<TImagoIO> FIO;
  std::unique_ptr<TImagoMIO> FMIO;
  std::unique_ptr<TImagoProc> FProc;
  std::unique_ptr<TBitmap> FBackBuffer;

  TScrollStyle FScrollBars = ssBoth;
  int FThumbWidth = 100, FThumbHeight = 100;
  int FHorizBorder = 4, FVertBorder = 4;
  int FUpperGap = 0, FBottomGap = 0, FSavedUpperGap = 0, FSavedBottomGap = 0;
  bool FVisibleSelection = true;
  TPxMMouseInteract FMouseInteract = mmiSelect;
  TPxMKeyInteract FKeyInteract = mkiMoveSelected;
  TPxMDisplayMode FDisplayMode = mdGrid;
  int FGridWidth = 0;
  int FSelectionWidth = 3;
  TColor FSelectionColor = 255;
  bool FDrawImageBackground = false;
  int FImageCacheSize = 10;
  TPxMStyle FStyle = pxmsACD;
  TPxSStyle FSelectionStyle = pxssAround;
  bool FEnableMultiSelect = false;
  int FBorderW = 0;
  TColor FBorderColor = clBlack;
  bool FInternalBorder = false;
  const TBitmap* FWallPaper = nullptr;
  TPxWallPaperStyle FWallPaperStyle = pxwoNormal;
  bool FEnableAlpha = true;
  TPxBackgroundStyle FBackgroundStyle = pxbsSolid, FThumbBackgroundStyle = pxbsSolid;
  bool FFlatScrollBars = false;
  bool FFillThumbBackground = true;
  bool FTextsVisible = true;

  int FViewX = 0, FViewY = 0;
  int FExtentW = 0, FExtentH = 0;
  double FHScale = 1.0, FVScale = 1.0;
  int FLockCount = 0;
  bool FUpdating = false;
  bool FDestroying = false;
  int FLastChangeKind = 0, FLastChangeIndex = 0, FLastChangeNewIndex = 0;
  // The picture DoWrongImage made last, until it is stored (marks the item).
  const TPxBitmap* FWrongPicture = nullptr;
  bool FAllDisplayed = false;

  // Selection and input.
  int FSelectedIndex = -1;
  std::vector<int> FSelection;
  TPxBitmap* FSelectedBitmap = nullptr;
  bool FMultiMode = false, FNoToggle = false, FSelectionChanged = false;
  int FAnchor = -1;
  int FPressItem = -1, FLastOver = -1;
  int FPressX = 0, FPressY = 0, FPressViewX = 0, FPressViewY = 0;
  bool FRangeByDrag = false, FMouseDown = false, FDoubleClick = false;
  bool FDragging = false, FDragPending = false;
  int FDragThreshold = 5;
  bool FUserAction = false;
  int FWheelAccum = 0;
  std::vector<uint64_t> FHookCalls;  // item keys
  bool FHookPosted = false;

  // Playback.
  bool FPlaying = false;
  int FFrame = 0;
  TPxMDisplayMode FSavedDisplayMode = mdGrid;
  int FSavedSelected = -1;
  bool FInPlayFrame = false;
  std::unique_ptr<TTimer> FPlayTimer;

  // Loading (guarded by ImagingLock).
  std::vector<int> FQueue;
  std::vector<int> FLookAheadList;
  std::vector<std::unique_ptr<TLoad>> FRunning;
  std::vector<std::unique_ptr<TImagoIO>> FFileIOs;
  std::unique_ptr<TPxStarter> FLoader;
  std::atomic<bool> FLoaderStop{false};
  std::shared_ptr<std::atomic<bool>> FAliveFlag;
  // Visible range of the last paint (for PruneQueue from other threads).
  int FFirstVisible = -1, FLastVisible = -2;
  // The visible area as last laid out (read by the loader thread).
  int FSnapX = 0, FSnapY = 0, FSnapW = 0, FSnapH = 0;
};

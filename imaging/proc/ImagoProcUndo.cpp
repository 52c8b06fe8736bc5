// TImagoProc: attachment to a page view or a picture, and the undo and redo
// history.
#include <cstring>
#include <limits>

#include "imaging/proc/ImagoProc.h"
#include "platform/core/Graphics.h"
#include "platform/core/Streams.h"

// ---------------------------------------------------------------- attachment

TColor TImagoProc::Background() const { return FAttachedImago ? FAttachedImago->HolderBackground() : FBackground; }

// With a view attached the colour goes to the view alone. FBackground keeps its former value and
// counts again after detaching.
void TImagoProc::SetBackground(TColor v) {
  if (FAttachedImago) FAttachedImago->SetHolderBackground(v);
  else FBackground = v;
}

// Cuts the links only. FWorkBitmap and its ownership flag stay as they are, so the pointer may
// still be the view's image on return.
void TImagoProc::Detach() {
  if (FAttachedImago && FViewRegistration >= 0) FAttachedImago->RemoveHolderListener(FViewRegistration);
  FViewRegistration = -1;
  FAttachedImago = nullptr;
  FAttachedTImage = nullptr;
}

void TImagoProc::SetAttachedImago(TPxProcHolder* view) {
  if (view == FAttachedImago) return;
  Detach();
  if (!view) {
    if (!FWorkBitmapOwned) {
      FWorkBitmap = new TPxBitmap;
      FWorkBitmapOwned = true;
    }
    return;
  }
  // An own bitmap is deleted before the pointer is overwritten; a borrowed one is just let go. A
  // view without an image gets an own, empty bitmap as a substitute until Ready or ViewChanged
  // finds a real one.
  if (FWorkBitmapOwned) delete FWorkBitmap;
  FWorkBitmapOwned = false;
  FWorkBitmap = view->HolderImage();
  if (!FWorkBitmap) {
    FWorkBitmap = new TPxBitmap;
    FWorkBitmapOwned = true;
  }
  FAttachedImago = view;
  // Registered last, when the work bitmap and FAttachedImago are set, because ViewChanged ignores
  // calls while no view is attached.
  FViewRegistration = view->AddHolderListener([this](int code) { ViewChanged(code); });
}

void TImagoProc::ViewChanged(int code) {
  if (!FAttachedImago) return;
  if (code == 1) {
    // The view is going and its image with it: back to an own, empty one.
    FViewRegistration = -1;
    FAttachedImago = nullptr;
    if (!FWorkBitmapOwned) {
      FWorkBitmap = new TPxBitmap;
      FWorkBitmapOwned = true;
    }
    return;
  }
  // A view with no image at the moment leaves the work bitmap as it was. Only an own substitute is
  // deleted on the switch, never a layer image of the view.
  if (TPxBitmap* b = FAttachedImago->HolderImage()) {
    if (b != FWorkBitmap) {
      if (FWorkBitmapOwned) delete FWorkBitmap;
      FWorkBitmap = b;
      FWorkBitmapOwned = false;
    }
  }
}

void TImagoProc::SetAttachedTImage(TBitmap* picture) {
  Detach();
  if (!picture) {
    // The work bitmap keeps a copy of what the picture showed.
    if (FWorkBitmapOwned && FWorkBitmap && FWorkBitmap->Location() == pxTBitmap) FWorkBitmap->SetLocation(pxMemory);
    return;
  }
  // A borrowed bitmap stays with its owner. The picture is attached to an own bitmap object, so
  // FWorkBitmapOwned is true here although the pixels belong to the picture; RestoreEntry
  // therefore tests FAttachedTImage as well.
  if (!FWorkBitmapOwned) {
    FWorkBitmap = new TPxBitmap;
    FWorkBitmapOwned = true;
  }
  FWorkBitmap->AttachTBitmap(picture, true);
  FAttachedTImage = picture;
}

// Re-reads the view's image, so a change of layer between two operations is noticed even if no
// listener call came.
bool TImagoProc::Ready() {
  if (FAttachedImago) {
    if (TPxBitmap* b = FAttachedImago->HolderImage()) {
      if (b != FWorkBitmap) {
        if (FWorkBitmapOwned) delete FWorkBitmap;
        FWorkBitmap = b;
        FWorkBitmapOwned = false;
      }
    }
  } else if (FAttachedTImage && FWorkBitmap) {
    // Changes made to the picture outside are seen.
    FWorkBitmap->AttachTBitmap(FAttachedTImage, false);
  }
  return FWorkBitmap != nullptr;
}

void TImagoProc::UpdateAttachedView() {
  if (FAttachedTImage && FWorkBitmap && FWorkBitmap->Location() == pxTBitmap)
    FWorkBitmap->RemoveAlphaChannel(false, Background());
  if (FAttachedImago) {
    FAttachedImago->HolderChanged();
  } else if (FAttachedTImage) {
    FAttachedTImage->SetModified(true);
  }
}

// ---------------------------------------------------------------- history

std::unique_ptr<TPxBitmap> TImagoProc::Snapshot(TPxBitmap* source) {
  auto img = std::make_unique<TPxBitmap>();
  // Threshold 0: every snapshot keeps its pixels in a temporary file (the
  // image model falls back to memory when no file can be made).
  img->SetMemoryThreshold(FUndoLocation == pxFile ? 0 : std::numeric_limits<int64_t>::max());
  img->SetLocation(FUndoLocation);
  img->Assign(source);
  img->SetPixelFormat(source->PixelFormat());
  return img;
}

// The newest entry is at the back. With a limit of 3, adding D to A, B, C leaves B, C, D. A
// lowered limit takes effect at the next push, not when it is set.
void TImagoProc::Push(std::vector<std::unique_ptr<TPxUndoEntry>>& list, std::unique_ptr<TPxUndoEntry> entry) {
  // The new entry is complete: only now the oldest ones go.
  list.push_back(std::move(entry));
  while (static_cast<int>(list.size()) > FUndoLimit) list.erase(list.begin());
}

// Builds an entry for either history; false means nothing was added. A pending snapshot is used up
// in place of a new one, so the entry holds the image from before the automatic conversion. The
// other list is not touched: a new undo entry leaves the redo entries standing.
bool TImagoProc::SaveState(int kind, bool redo) {
  auto e = std::make_unique<TPxUndoEntry>();
  e->Kind = kind;
  if (kind == 1) {
    if (!Ready() || FWorkBitmap->Width() < 2 || FWorkBitmap->Height() < 2) return false;
    // A failure here frees the half-made entry (and its file) and leaves
    // the history alone.
    e->Image = FPendingSnapshot ? std::move(FPendingSnapshot) : Snapshot(FWorkBitmap);
    FPendingSnapshot.reset();
    e->Layer = FAttachedImago ? FAttachedImago->HolderCurrentLayer() : -1;
    // Redo entries carry no annotation objects, and RestoreRedoState passes false to match. Giving
    // back their null would tell the view that it has none.
    if (FAttachedImago && !redo) e->Objects = FAttachedImago->TakeUndoObjects();
  } else if (kind == 2) {
    if (!FAttachedImago) return false;
    TMemoryStream ms;
    if (!FAttachedImago->HolderSaveSelection(ms)) return false;
    e->Selection.resize(static_cast<size_t>(ms.Size()));
    if (!e->Selection.empty()) std::memcpy(e->Selection.data(), ms.Memory(), e->Selection.size());
  } else {
    return false;
  }
  Push(redo ? FRedo : FUndo, std::move(e));
  return true;
}

void TImagoProc::SaveUndoState(int kind) { SaveState(kind, false); }

void TImagoProc::SaveRedoState(int kind) { SaveState(kind, true); }

void TImagoProc::SaveUndoCaptioned(const std::string& caption, int kind) {
  if (!Ready()) return;
  if (kind == 1 && (FWorkBitmap->Width() < 2 || FWorkBitmap->Height() < 2)) return;
  if (!SaveState(kind, false)) return;
  // The back entry is the one just pushed: the limit is at least 1, so Push cannot have dropped
  // it.
  FUndo.back()->Caption = caption;
  FLastUndoCaption = caption;
}

void TImagoProc::RestoreEntry(TPxUndoEntry& e, bool withObjects) {
  if (e.Kind == 2) {
    if (!FAttachedImago) return;
    TMemoryStream ms;
    if (!e.Selection.empty()) ms.WriteBuffer(e.Selection.data(), static_cast<int64_t>(e.Selection.size()));
    // Writing left the position at the end, and the view has to read from the start.
    ms.SetPosition(0);
    FAttachedImago->HolderLoadSelection(ms, 1);
    return;
  }
  if (!e.Image) return;
  if (FAttachedImago) {
    int index = -1;
    // Layers may have been removed since the snapshot: recorded layer 4 in a view that now has 3
    // layers becomes 2. An entry made without a view (-1) goes to the current layer.
    if (e.Layer >= 0) index = std::clamp(e.Layer, 0, std::max(0, FAttachedImago->HolderLayerCount() - 1));
    TPxBitmap* target = index >= 0 ? FAttachedImago->HolderLayerImage(index) : FAttachedImago->HolderImage();
    // The whole image is built apart; a failure raises before anything
    // of the page changed.
    auto fresh = std::make_unique<TPxBitmap>();
    if (target) {
      // The new image takes over the settings of the layer it replaces, not the undo storage of
      // the entry. They are set before Assign brings in the pixels.
      fresh->SetMemoryThreshold(target->MemoryThreshold());
      if (target->Location() == pxTBitmap && !PxSystemBitmapRefusal(e.Image->PixelFormat()))
        fresh->SetLocation(pxTBitmap);
      fresh->SetBWConversion(target->BWConversion());
    }
    fresh->Assign(e.Image.get());
    FAttachedImago->HolderReplaceLayerImage(index, std::move(fresh));
    if (withObjects) FAttachedImago->GiveBackUndoObjects(e.Objects.get());
    // The replaced image belonged to the view and may be gone, so the pointer is read again before
    // UpdateAttachedView. It is the current layer's image, which need not be the layer just
    // restored.
    FWorkBitmap = FAttachedImago->HolderImage();
    FWorkBitmapOwned = false;
  } else if (FWorkBitmapOwned && !FAttachedTImage) {
    auto fresh = std::make_unique<TPxBitmap>();
    fresh->SetMemoryThreshold(FWorkBitmap->MemoryThreshold());
    fresh->Assign(e.Image.get());
    // The old bitmap goes only after the copy has succeeded. Pointers obtained earlier from
    // WorkBitmap() are invalid from here on.
    delete FWorkBitmap;
    FWorkBitmap = fresh.release();
  } else {
    // A caller's image or a picture's pixels are copied into in place; the
    // copy is checked apart first.
    TPxBitmap check;
    check.Assign(e.Image.get());
    FWorkBitmap->Assign(&check);
  }
  UpdateAttachedView();
}

// Index 0 is the back of the list: of 3 entries, index 0 reads FUndo[2] and index 2 reads
// FUndo[0]. No redo entry is made here and the entry stays, so a caller stepping back saves the
// redo state first and calls DiscardLastUndo afterwards.
void TImagoProc::RestoreUndoState(int index) {
  if (!Ready() || index < 0 || index >= UndoDepth()) return;
  RestoreEntry(*FUndo[static_cast<size_t>(UndoDepth() - index - 1)], true);
}

void TImagoProc::RestoreRedoState(int index) {
  if (!Ready() || index < 0 || index >= RedoDepth()) return;
  RestoreEntry(*FRedo[static_cast<size_t>(RedoDepth() - index - 1)], false);
}

// Drops the newest entry together with its stored image; an empty history is left alone.
void TImagoProc::DiscardLastUndo() {
  if (!FUndo.empty()) FUndo.pop_back();
}

void TImagoProc::DiscardLastRedo() {
  if (!FRedo.empty()) FRedo.pop_back();
}

void TImagoProc::ClearUndoHistory() { FUndo.clear(); }

void TImagoProc::ClearRedoHistory() { FRedo.clear(); }

std::string TImagoProc::UndoCaption(int index) const {
  if (index < 0 || index >= UndoDepth()) return {};
  return FUndo[static_cast<size_t>(UndoDepth() - index - 1)]->Caption;
}

std::string TImagoProc::RedoCaption(int index) const {
  if (index < 0 || index >= RedoDepth()) return {};
  return FRedo[static_cast<size_t>(RedoDepth() - index - 1)]->Caption;
}

// Besides an index out of range, -1 also comes from selection entries and from images saved
// without a view.
int TImagoProc::UndoLayer(int index) const {
  if (index < 0 || index >= UndoDepth()) return -1;
  return FUndo[static_cast<size_t>(UndoDepth() - index - 1)]->Layer;
}

// TImagoVect: the page view with an annotation layer. It is a TImagoView
// (image, layers, zoom, scroll, painting) and a TPxVectCore (the objects:
// storage, accessors, drawing, stream and object undo). Objects live in
// bitmap coordinates and are drawn over the page in the view's back buffer,
// with the grips of the selected ones; BurnObjectsIntoImage draws them into
// the page image itself.
//
// Image undo: an undo entry of the view's processing component takes a copy
// of the objects (TakeUndoObjects) and gives it back on restore
// (GiveBackUndoObjects), so undoing a page command brings the annotations of
// that moment back.
//
// The mouse work, in-place editors, rulers, angles and the measure hint
// come with the editing layer: it overrides the hooks of TPxVectCore
// (CloseTextEditor, DrawMeasureObject, MoveResizeInProgress).
//
// Ownership: Qt's parent owns the control; the layer owns its objects.
// Threads: user-interface thread only.
#pragma once

#include <functional>
#include <memory>

#include "imaging/views/ImagoView.h"
#include "imaging/views/PxVectObjects.h"

// Makes the memo layout measure glyphs with the windowing layer's fonts
// (every TImagoVect does this when created).
void InstallVectGlyphMetrics();

// The layer's private clipboard formats, registered when the first layer is
// made: "IMAGO VECT" (nothing puts objects on the clipboard yet) and the
// memo editor's "IMAGO TEXTMEMO". 0 before that.
unsigned ImagoVectClipboardFormat();
unsigned ImagoTextMemoClipboardFormat();

class TImagoVect : public TImagoView, public TPxVectCore {
  Q_OBJECT
public:
  explicit TImagoVect(QWidget* parent = nullptr);
  ~TImagoVect() override;

  // The view's Assign (image, background, resolution); then, from another
  // layer, every object and the scale (the selection is not copied; handles
  // are renumbered from 0 in the source's z-order). nullptr removes every
  // object. Assigning a layer to itself does nothing.
  void Assign(TImagoView* source) override;

  // Draws every object into the page image, refreshes and raises
  // OnImageChange. The objects stay on the layer.
  void BurnObjectsIntoImage(bool antialias);

  // The view's operations this layer extends.
  void Update() override;
  void SetDpiX(int value) override;
  void SetDpiY(int value) override;
  void SetMouseInteract(TPxMouseInteract set) override;
  void ViewChange(int change) override;
  void OffsetSelection(int dx, int dy) override;
  // The view's composition, then the objects in client coordinates clipped
  // to the visible image area, then the grips of the selected objects.
  void PaintTo(TPxBitmap* target, bool drawExtras, bool drawBackground, const TRect* clip) override;

  // Image undo hooks.
  std::unique_ptr<TPxUndoObjects> TakeUndoObjects() override;
  void GiveBackUndoObjects(const TPxUndoObjects* objects) override;

  // TPxVectCore: refreshing repaints the view.
  void Refresh() override { Update(); }
  void SetAntialiasedDrawing(bool v) override;
  TFont TemplateFont() const override;

  // The drawing area of the screen: the view's bitmap-to-client mapping and
  // zoom, limited to the visible image.
  TPxVectDrawArea ScreenArea() const;

  // The layer's remembered mouse position (moved with the selection).
  TPoint MousePosition() const { return FMousePos; }

private:
  TPoint FMousePos;
};

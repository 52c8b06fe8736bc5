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
// Mouse work (ImagoVectMouse.cpp): the object-interaction set picks one
// mode at a time (creating each kind by dragging or clicking, selecting,
// moving and resizing by grips, polyline point editing); rubber shapes are
// drawn into the back buffer (no inverted drawing on the window). The
// in-place editors (text and memo) are TPxTextEditor states of the layer:
// keys reach the layer and every change is written straight into the
// object, so drawing, burn-in, copies and the stream always see the typed
// text; the edited object is drawn with its caret.
//
// Ownership: Qt's parent owns the control; the layer owns its objects.
// Threads: user-interface thread only.
#pragma once

#include <functional>
#include <memory>

#include "imaging/views/ImagoView.h"
#include "imaging/views/PxVectObjects.h"
#include "imaging/views/PxTextEditor.h"
#include "imaging/views/PxVectText.h"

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

  // ----- Mouse work
  // Object-interaction modes (bits of ObjectInteraction).
  enum : uint16_t {
    oiMeasureArea = 1, oiMeasureLength = 2, oiLine = 4, oiBox = 8, oiEllipse = 0x10, oiBitmap = 0x20,
    oiText = 0x40, oiSelect = 0x80, oiDragLength = 0x100, oiRuler = 0x200, oiPolyline = 0x400,
    oiAngle = 0x800, oiMemo = 0x1000, oiLineLabel = 0x2000, oiPointEdit = 0x4000, oiDragRequired = 0x8000
  };
  uint16_t GetObjectInteraction() const { return FObjInteract; }
  void SetObjectInteraction(uint16_t set);
  // The nearest object of any style to a client point, -3 when none.
  int FindObjectAt(int x, int y) const;
  // The nearest object to a bitmap point (selectable ones only when asked),
  // -3 when none.
  int NearestObject(double bx, double by, bool selectableOnly) const;
  // Distance of a bitmap point to an object (-1 for kind 0 and unknown
  // kinds: nearer than anything).
  double ObjectDistance(int h, double bx, double by) const;
  // The grip of the selected objects under a client point (0 none), and
  // the object it belongs to.
  int GripAt(int x, int y, int* hobj = nullptr) const;
  bool MoveResizeInProgress() const override { return FMoving; }

  // ----- Editors
  // Opens the in-place editor of a text or memo object (nothing unless the
  // object is editable).
  void OpenTextEditor(int h);
  // Commits the open editor into its object and closes it.
  void CloseTextEditor() override;
  virtual void PlaceTextEditor();
  // The open editor (nullptr when none).
  TPxTextEditor* TextEditor() { return FEditedObject >= 0 ? &FEditor : nullptr; }
  // Ctrl+F and Ctrl+G of a memo that is not uniform: the font and colour
  // dialogs for the selected characters and the current format.
  void ChooseEditorFont();
  void ChooseEditorBackColor();
  // The character set an opened editor gives its object's font: 161 for a
  // Greek user, 204 for a Russian one, 0 (unchanged) otherwise.
  static uint8_t EditorCharset();
  // Client position and height of the caret of the open editor.
  bool CaretRect(TRect& r);

  // ----- Measuring (PxVectMeasure.cpp)
  // "pixels", "inches", "km", "mt", "cm", "mm", "microns", "nanometers".
  static const char* UnitName(TPxUnits unit);
  // The size of one bitmap pixel in the unit, by the view's resolution
  // (300 dpi when it is not positive), times the scale.
  double UnitSizeX(TPxUnits unit) const;
  double UnitSizeY(TPxUnits unit) const;
  // A value in fixed notation with FloatDigits digits after the point.
  std::string FormatMeasure(double value) const;
  // The distance of a drag between two client points, in MUnit (both end
  // pixels counted).
  double DragLength(TPoint from, TPoint to) const;
  // A ruler's length in its unit, and its label.
  double RulerLength(const TPxVObject& o) const;
  std::string RulerText(const TPxVObject& o) const;
  // The angle at v from the arm towards a to the arm towards b, in degrees
  // [0, 360): counter-clockwise on screen (y down) below 180.
  static double AngleDegrees(TPoint a, TPoint v, TPoint b);
  bool DrawMeasureObject(TPxVObject& o, int h, TCanvas* canvas, const TPxVectDrawArea& area) override;
  // The measure hint: shown in the measuring and drag-length modes.
  bool MeasureHintShown() const { return FHintShown; }
  double MeasuredValue() const { return FMeasureValue; }
  std::string MeasureHintText() const;
  // The page view's selection measured in MUnit: its area (the polygon's,
  // else the set pixels of a 1-bit mask) and its length (the segments, the
  // closing one once drawn, or the one to the mouse, a bitmap point, while
  // the polygon is drawn).
  double SelectionArea() const;
  double SelectionLength(TPoint mouse) const;
  std::function<void(void* sender, std::string& text, double value)> OnMeasureHint;
  // Ticks the last graduated ruler drew (for tests and benchmarks).
  int LastRulerTicks() const { return FLastRulerTicks; }

  // ----- Events
  std::function<void(void* sender, int hobj, int grip, int& dx, int& dy)> OnObjectMoveResize;
  TPxVObjectEvent OnObjectClick, OnObjectDblClick, OnObjectOver;
  std::function<void(void* sender, double value)> OnDragLenEnd;
  std::function<void(void* sender)> OnActivateTextEdit, OnDeactivateTextEdit;
  std::function<void(void* sender, int& key, uint16_t shift)> OnTextKeyDown;

protected:
  void MouseDown(TMouseButton button, uint16_t shift, int x, int y) override;
  void MouseMove(uint16_t shift, int x, int y) override;
  void MouseUp(TMouseButton button, uint16_t shift, int x, int y) override;
  void KeyDown(int& key, uint16_t shift) override;
  void KeyPress(char32_t& key) override;
  void Resize() override;
  void focusOutEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  // True while nothing the layer draws stays fixed in the window (measure
  // hint, rubber shapes, live measures, an open editor, a press in
  // progress) and every object moves with the page pixel for pixel: a
  // scroll then shifts the back buffer and renders the uncovered strips.
  bool PaintsOnlyLayers() const override;

private:
  void ClickSelect(int x, int y, uint16_t shift, bool atDown);
  void UserDeselectOthers(int keep);
  void ResizeByGrip(TPxVObject& o, int grip, int dx, int dy, uint16_t shift);
  void EndCreation(uint16_t shift);
  void ConstrainEnd(int& ex, int& ey, uint16_t shift);
  int EditorIndexAt(int x, int y);
  void DrawRubber(TCanvas* c);
  void DrawEditedObject(TBitmap* dest, const TPxVectDrawArea& area);
  bool EditorKey(int key, uint16_t shift);
  void EditorChanged();
  TPxTextControl MemoLayout(const TPxVObject& o);
  void DrawMeasureHint(TCanvas* c);
  void UpdateMeasureHint(int x, int y);
  bool PointEditHit(int x, int y, int& point, int& segment) const;
  std::vector<TPoint> PolylineClientPoints(int h) const;
  void DrawPointHandles(TCanvas* c);
  TPoint SnapToPrevious(TPoint p, uint16_t shift) const;
  void DrawLiveMeasure(TCanvas* c, const TPxVectDrawArea& area);

  TPoint FMousePos;
  uint16_t FObjInteract = 0;
  uint8_t FCreating = 0;      // creation kind in progress (0 none)
  int FGrip = 0;              // grip being dragged
  int FGripObject = -1;
  int FPolyObj = -1, FAngleObj = -1, FAngleStep = 0;
  TPoint FDown{0, 0}, FLast{0, 0}, FCur{0, 0};  // client
  TPoint FDownBmp{0, 0};
  int FAppliedX = 0, FAppliedY = 0;
  int FPickedPoint = -1, FInsertSeg = -1;
  bool FPressed = false, FMoved = false, FDeferredClick = false, FSkipMove = false, FMoving = false;
  bool FBanding = false;
  bool FEditorDrag = false;
  bool FSkipKeyPress = false;
  uint16_t FDownShift = 0;
  TPxTextEditor FEditor;
  bool FHintShown = false;
  double FMeasureValue = 0;
  TPoint FHintPos{0, 0};
  int FLastRulerTicks = 0;
};

// The annotation layer's objects: the object record, the memo character
// format, and TPxVectCore, the object storage of a layer (handles, z-order,
// selection, the template object, the shared bitmap pool), every property
// accessor, adding, removing, copying and turning objects, drawing them onto
// a canvas or into an image, and the layer's "PxV" stream with its object
// undo snapshots.
//
// Handles: an object is addressed by the index of its record in the object
// array; -1 is the template object, -2 the last record of the array. A
// removed handle addresses nothing: setters given one do nothing and getters
// give 0, "" or nullptr. Only the last record's index is reused by the next
// new object; any other removed index stays empty until RemoveAllObjects.
//
// Events fire after the storage is consistent again: a handler may remove
// objects (walks run over snapshots of the z-order and skip dead handles).
//
// Ownership: the core owns every record, its texts, fonts, formats and
// points, and every pooled bitmap; GetObjBitmap lends the pooled bitmap.
// Threads: user-interface thread (drawing text needs the windowing layer's
// canvas); the storage alone runs anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/model/PxCore.h"
#include "imaging/proc/PxResample.h"
#include "imaging/views/PxSoftShadow.h"
#include "platform/core/Canvas.h"
#include "platform/core/Types.h"

class TBitmap;
class TPxBitmap;
class TPxTextControl;
class TMemoryStream;
class TStream;

enum TPxVObjectKind : uint8_t {
  vokNone = 0,
  vokLine = 1,
  vokBox = 2,
  vokEllipse = 3,
  vokArc = 4,
  vokBitmap = 5,
  vokText = 6,
  vokRuler = 7,
  vokPolyline = 8,
  vokAngle = 9,
  vokMemo = 10,
  vokLineLabel = 11,
};
constexpr uint8_t PxVObjectKindCount = 12;

// Style bits of an object.
enum : uint8_t { vosSelectable = 1, vosMovable = 2, vosResizable = 4, vosVisible = 8 };

enum TPxUnits : uint8_t {
  pxuPIXELS, pxuINCHES, pxuKM, pxuMETERS, pxuCENTIMETERS, pxuMILLIMETERS, pxuMICRONS, pxuNANOMETERS
};


// The memo's character format, 280 bytes as it travels in the object, on the
// clipboard and in the layer stream. Two formats are equal when the 276
// bytes from FaceName on are equal.
#pragma pack(push, 1)
struct TPxCharFormat {
  int32_t RefCount = 0;
  uint8_t FaceName[256] = {};  // length byte, then up to 255 characters
  int32_t Height = 0;          // negative: character height
  uint8_t Style = 0;           // fsBold, fsItalic, fsUnderline, fsStrikeOut
  uint8_t Pad1[3] = {};
  int32_t Color = 0;
  int32_t BackColor = 0xFFFFFF;
  uint8_t BackStyle = 0;  // TBrushStyle
  uint8_t Align = 0;      // 0 left, 1 right, 2 centre, 3 justified
  uint8_t Filler[2] = {};

  std::string Name() const;
  void SetName(const std::string& name);
  bool SameAs(const TPxCharFormat& other) const;
};
#pragma pack(pop)
static_assert(sizeof(TPxCharFormat) == 280);

// One annotation object. Texts are UTF-8; memo format indexes count
// characters (code points).
struct TPxVObject {
  int32_t Left = 0, Top = 0, Right = 63, Bottom = 63;
  uint8_t Kind = vokNone;
  int32_t Transparency = 255;
  std::vector<uint8_t> UserData;
  bool KeepAspect = false;
  uint8_t BeginShape = 0, EndShape = 0;
  int32_t ShapeWidth = 10, ShapeHeight = 20;
  TCanvasColor LabelBrushColor = 0xFFFFFF;
  uint8_t LabelBrushStyle = bsSolid;
  uint8_t LabelPosition = 1;
  TCanvasColor PenColor = 0;
  uint8_t PenStyle = psSolid;
  int32_t PenWidth = 1;
  TCanvasColor BrushColor = 0xFFFFFF;
  uint8_t BrushStyle = bsClear;
  bool Highlight = false;
  double ArcStart = 0, ArcEnd = 6.283185307179586;
  int32_t BitmapIndex = -1;
  bool BitmapBorder = false;
  std::optional<std::string> Text;
  std::optional<TLogFont> LogFont;
  uint8_t TextAlign = 0;
  bool TextAutoSize = false;
  bool MemoUniformFormat = true;
  std::vector<double> CurvePoints;  // x, y pairs (fractions of the box)
  int32_t CurveCharAngle = -10;
  bool TextEditable = true;
  std::optional<std::vector<int32_t>> MemoFormatIndexes;
  std::vector<TPxCharFormat> MemoFormats;
  int32_t MemoLineSpacing = 0;
  TCanvasColor MemoBorderColor = 0xFFFFFF;
  uint8_t MemoBorderStyle = psSolid;
  int32_t MemoLineHeight = 0;
  bool MemoHasBitmap = false;
  double MemoMargins[4] = {0, 0, 0, 0};
  uint8_t MemoTextBrushStyle = bsSolid;
  std::string Name;
  int32_t Tag = 0;
  uint8_t Style = vosSelectable | vosMovable | vosResizable | vosVisible;
  uint8_t RulerUnit = pxuPIXELS;
  uint8_t RulerType = 2;
  std::vector<TPoint> PolyPoints;
  int32_t PolyBase[4] = {0, 0, 0, 0};
  bool PolyClosed = false;
  std::vector<TPoint> PolyScreenPoints;
  TPoint AnglePoints[3] = {{0, 0}, {50, 0}, {50, 50}};
  TRect DragStartRect;
  TRect DrawnBounds;
  int32_t DrawnPenWidth = 1;
  TPxVSoftShadow SoftShadow;

  int CurvePointCount() const { return static_cast<int>(CurvePoints.size() / 2); }
};

// Where and how objects are drawn: bitmap coordinates map to drawing
// coordinates by x * ZoomX + OriginX (likewise y). Burning in uses zoom 1
// and origin 0.
// A page view maps through its own rule instead (MapX, MapY: bitmap pixel
// -> client pixel); the zoom factors then still scale pen widths and fonts.
struct TPxVectDrawArea {
  double ZoomX = 1, ZoomY = 1;
  double OriginX = 0, OriginY = 0;
  std::function<int(int)> MapX, MapY;
  bool Screen = false;
  TRect Visible{-2000000000, -2000000000, 2000000000, 2000000000};  // drawing coordinates
  int ToX(double x) const;
  int ToY(double y) const;
};

// Event signatures.
using TPxVObjectEvent = std::function<void(void* sender, int hobj)>;
using TPxDrawObjectEvent =
    std::function<void(void* sender, int hobj, TBitmap* dest, const TRect& destRect, bool drawingAlpha, bool& handled)>;

class TPxVectCore {
public:
  TPxVectCore();
  virtual ~TPxVectCore();
  TPxVectCore(const TPxVectCore&) = delete;
  TPxVectCore& operator=(const TPxVectCore&) = delete;

  // --- layer properties
  TPxUnits MUnit() const { return FMUnit; }
  void SetMUnit(TPxUnits unit);
  int FloatDigits() const { return FFloatDigits; }
  void SetFloatDigits(int v) { FFloatDigits = v; }
  int FloatPrecision() const { return FFloatPrecision; }
  void SetFloatPrecision(int v) { FFloatPrecision = v; }
  bool ShareBitmaps() const { return FShareBitmaps; }
  void SetShareBitmaps(bool v) { FShareBitmaps = v; }
  bool ZoomObjectsWidth() const { return FZoomObjectsWidth; }
  void SetZoomObjectsWidth(bool v);
  TResampleFilter BitmapResampleFilter() const { return FBitmapResampleFilter; }
  void SetBitmapResampleFilter(TResampleFilter f);
  int ObjUndoLimit() const { return FObjUndoLimit; }
  void SetObjUndoLimit(int v) { FObjUndoLimit = v < 1 ? 1 : v; }
  bool ObjAutoUndo() const { return FObjAutoUndo; }
  void SetObjAutoUndo(bool v) { FObjAutoUndo = v; }
  bool ObjAntialias() const { return FObjAntialias; }
  void SetObjAntialias(bool v);
  bool SelectOnMouseDown() const { return FSelectOnMouseDown; }
  void SetSelectOnMouseDown(bool v) { FSelectOnMouseDown = v; }
  double Scale() const { return FScale; }
  virtual void SetScale(double scale);
  // The object whose in-place editor is open, -1 when none.
  int EditedObject() const { return FEditedObject; }

  // --- events
  std::function<void(void* sender)> OnSelectObject;
  TPxVObjectEvent OnUserSelectObject, OnUserDeselectObject, OnNewObject;
  std::function<void(void* sender)> OnVectorialChanged, OnBeforeVectorialChanged;
  TPxDrawObjectEvent OnBeforeDrawObject, OnAfterDrawObject;

  // --- objects
  int AddNewObject();
  void RemoveObject(int hobj);
  void RemoveAllObjects();
  int ObjectsCount() const { return static_cast<int>(FZOrder.size()); }
  // The n-th handle of the z-order, -1 outside it.
  int GetObjectHandle(int n) const;
  // Whether the handle addresses a live object (or the template for -1).
  bool IsObject(int hobj) const { return Obj(hobj) != nullptr; }
  // Size of the object array (removed records included).
  int ObjectArrayCount() const { return static_cast<int>(FObjects.size()); }

  // --- selection
  int SelObjectsCount() const { return static_cast<int>(FSelection.size()); }
  int GetSelectedObject(int n) const;
  bool IsSelObject(int hobj) const;
  void AddSelObject(int hobj);
  void UnSelObject(int hobj);
  void UnSelAllObjects();

  // --- accessors (see the header comment for dead handles)
  uint8_t GetObjKind(int h) const;
  void SetObjKind(int h, uint8_t kind);
  TRect GetObjRect(int h) const;
  void SetObjRect(int h, const TRect& r);
  TCanvasColor GetObjPenColor(int h) const;
  void SetObjPenColor(int h, TCanvasColor c);
  uint8_t GetObjPenStyle(int h) const;
  void SetObjPenStyle(int h, uint8_t style);
  int GetObjPenWidth(int h) const;
  void SetObjPenWidth(int h, int w);
  TCanvasColor GetObjBrushColor(int h) const;
  void SetObjBrushColor(int h, TCanvasColor c);
  uint8_t GetObjBrushStyle(int h) const;
  void SetObjBrushStyle(int h, uint8_t style);
  bool GetObjHighlight(int h) const;
  void SetObjHighlight(int h, bool v);
  int GetObjTransparency(int h) const;
  void SetObjTransparency(int h, int v);
  void SetObjBeginShape(int h, uint8_t shape);
  void SetObjEndShape(int h, uint8_t shape);
  void SetObjMemoBorderStyle(int h, uint8_t style);
  // The background behind a memo's text lines (bsClear: the page shows
  // through).
  uint8_t GetObjMemoTextBrushStyle(int h) const;
  void SetObjMemoTextBrushStyle(int h, uint8_t style);
  void SetObjMemoUniformFormat(int h, bool v);
  void SetObjTextAlign(int h, uint8_t align);
  std::string GetObjText(int h) const;
  // Frees the memo's formats and indexes; every CR is dropped.
  void SetObjText(int h, const std::string& text);
  // Gives the object a font when it has none; PenColor := the font colour.
  void SetObjFont(int h, const TFont& font);
  int GetObjFontHeight(int h) const;
  void SetObjFontHeight(int h, int height);
  std::string GetObjFontName(int h) const;
  void SetObjFontName(int h, const std::string& name);
  uint8_t GetObjFontStyles(int h) const;
  void SetObjFontStyles(int h, uint8_t styles);
  void SetObjTextAngle(int h, double degrees);
  // The pooled bitmap (lent), nullptr when none.
  TPxBitmap* GetObjBitmap(int h) const;
  // The caller keeps its bitmap; equal bitmaps share an entry with
  // ShareBitmaps. Passing the object's own pooled bitmap changes nothing.
  void SetObjBitmap(int h, TPxBitmap* bitmap);
  // Draws the named system icon (PxMakeSystemIconBitmap) at width x height
  // and gives it to the object as SetObjBitmap does. False (nothing
  // changed) for a dead handle or a name that is no system icon.
  bool SetObjBitmapFromIcon(int h, const std::string& iconName, int width, int height);
  int GetObjPolylinePointCount(int h) const;
  TPoint GetObjPolylinePoint(int h, int index) const;
  void SetObjPolylinePoints(int h, const std::vector<TPoint>& points);
  std::string GetObjName(int h) const;
  void SetObjName(int h, const std::string& name);
  int GetObjTag(int h) const;
  void SetObjTag(int h, int tag);
  uint8_t GetObjStyle(int h) const;
  void SetObjStyle(int h, uint8_t style);

  // Direct read access to a record (nullptr for a dead handle); writers
  // that bypass the accessors call Refresh themselves.
  const TPxVObject* ObjectRecord(int h) const { return Obj(h); }
  TPxVObject* MutableObjectRecord(int h) { return Obj(h); }

  // --- bitmap pool
  int PoolCount() const { return static_cast<int>(FPool.size()); }
  TPxBitmap* PoolBitmap(int i) const;
  int PoolRefCount(int i) const;

  // --- copies and turning
  // Copies every object, in z-order, into dest (the copies are renumbered
  // there from its next index); copying into itself copies a snapshot.
  void CopyObjectsTo(TPxVectCore* dest);
  // The new handle in dest, -1 for a dead handle.
  int CopyObjectTo(int h, TPxVectCore* dest);
  // Removes everything, then copies source's objects and scale; nothing for
  // source == this. nullptr only removes.
  void AssignObjects(const TPxVectCore* source);
  // Turns every object by the angle (degrees, counter-clockwise). Mode 1
  // turns with the page before the page (pageWidth x pageHeight) turns by
  // the same angle; any other mode turns each object about its own centre.
  void RotateAllObjects(uint8_t mode, double angle, int pageWidth, int pageHeight);
  // Turns every object by the angle (degrees, counter-clockwise) about the
  // page point (cx, cy), which lands on (ox, oy): for a page that is turned
  // and then cut or grown by its own rule.
  void TurnAllObjectsAbout(double angle, double cx, double cy, double ox, double oy);

  // --- drawing
  // Draws every object in z-order (or only hobj when >= 0 or -2) onto a
  // 24-bit system bitmap. Returns the union of the drawn bounds. With the
  // alpha-drawing flag each object goes through the work bitmap: its
  // Transparency and soft shadow apply, and antialias draws it twice as
  // large and blends it back smoothed.
  TRect DrawObjectsTo(TBitmap* dest, const TPxVectDrawArea& area, int hobj = -1, bool antialias = false);
  // Draws the objects into an image in bitmap coordinates. A 24-bit image
  // takes the drawing as it is; other formats take the painted pixels
  // converted back (1-bit by a fixed mid-level threshold): pixels no object
  // painted keep their exact values.
  void DrawObjectsToBitmap(TPxBitmap* image, bool antialias, int hobj = -1);
  // The grips of the selected objects.
  void DrawGrips(TCanvas* canvas, const TPxVectDrawArea& area);
  int GripHalfSize() const { return FGripHalfSize; }
  // The picture drawn centred on each grip instead of the black square
  // (empty: none). Half its larger side becomes the grip half-size.
  const TBitmap* GripImage() const { return FGripImage.get(); }
  void SetGripImage(const TBitmap* picture);
  bool AntialiasedDrawing() const { return FAlphaDrawing; }
  virtual void SetAntialiasedDrawing(bool v);

  // --- stream and object undo
  // Appends the "PxV" stream at the stream's position.
  void SaveObjectsToStream(TStream& stream);
  // Reads a "PxV" stream at the stream's position. The objects, pool and
  // scale are replaced only when the whole stream checks out; false (and
  // nothing changed) otherwise.
  bool LoadObjectsFromStream(TStream& stream);
  void SaveObjectsUndo();
  void DropLastObjectsUndo();
  void ClearObjectsUndo();
  // Restores the newest snapshot and drops it; false when there is none or
  // it does not read back.
  bool UndoObjects();
  int ObjectsUndoCount() const { return static_cast<int>(FUndo.size()); }
  // A press and its release (the mouse work of the layer): with ObjAutoUndo
  // a snapshot is kept from the press and pushed at the release only when
  // the layer changed in between.
  void BeginObjectsEdit();
  void EndObjectsEdit();

  // Marks the layer as changed and fires OnVectorialChanged.
  virtual void DoVectorialChanged();
  void DoVectorialChangedOnce();

  // --- hooks of the page view and the editing layer
  // Refreshes the view (nothing here).
  virtual void Refresh() {}
  // Closes an open in-place editor (nothing here).
  virtual void CloseTextEditor() {}
  // Draws a ruler (kind 7) or an angle (kind 9); true when something was
  // drawn. Nothing here.
  virtual bool DrawMeasureObject(TPxVObject& /*o*/, int /*h*/, TCanvas* /*canvas*/, const TPxVectDrawArea& /*area*/) {
    return false;
  }
  // The font the template takes at creation (the control's canvas font).
  virtual TFont TemplateFont() const;
  // Whether a move or resize is in progress (bitmaps then draw unfiltered).
  virtual bool MoveResizeInProgress() const { return false; }

protected:
  // Turns every object about a page point (cx, cy) landing on (ox, oy), or,
  // without `aboutPoint`, each object about its own centre.
  void TurnObjects(double angle, bool aboutPoint, double cx, double cy, double ox, double oy);
  TPxVObject* Obj(int h);
  const TPxVObject* Obj(int h) const;
  // Refreshes unless h is the template.
  void Changed(int h) {
    if (h != -1) Refresh();
  }
  void FreeObjectData(TPxVObject& o);
  void ReleasePoolEntry(int index);
  int FreePoolEntry();
  // A new record made from src by the copy rules; bitmapIndex replaces the
  // shared-entry rule when >= 0.
  int AddObjectFrom(const TPxVObject& src, const TPxVectCore* srcLayer, int bitmapIndex);
  void InitTemplate();
  void CompactPool();
  bool BurnBoxesDirectly(TPxBitmap* image, int hobj);
  bool DrawOneObject(TPxVObject& o, int h, TBitmap* dest, const TPxVectDrawArea& area, bool alphaPass = false);
  TRect DrawObjectsAlpha(TBitmap* dest, const TPxVectDrawArea& area, const std::vector<int>& list, int m);
  void DrawTextObject(TPxVObject& o, TCanvas* c, const TPxVectDrawArea& area, const TRect& box);
  void DrawMemoObject(TPxVObject& o, TCanvas* c, const TPxVectDrawArea& area, const TRect& box);
  // A memo's text control set up from the object (font, colours, formats,
  // spacing, frame, margins), the same for drawing and for the editor's
  // layout; and the size its box is laid out at.
  TPxTextControl MemoControl(const TPxVObject& o) const;
  static TSize MemoBoxSize(const TPxVObject& o);
  void DrawBitmapObject(TPxVObject& o, TBitmap* dest, const TPxVectDrawArea& area, TRect box, int penWidth);
  void DrawLineLabel(TPxVObject& o, TCanvas* c, const TPxVectDrawArea& area, TPoint p1, TPoint p2);

  std::vector<std::unique_ptr<TPxVObject>> FObjects;
  std::vector<int> FZOrder;
  std::vector<int> FSelection;
  TPxVObject FTemplate;
  struct PoolEntry {
    std::unique_ptr<TPxBitmap> Bitmap;
    int Count = 0;
  };
  std::vector<PoolEntry> FPool;
  std::vector<std::unique_ptr<TMemoryStream>> FUndo;
  // The work bitmaps of alpha drawing (kept between drawings).
  std::unique_ptr<TPxBitmap> FWork;
  std::unique_ptr<TBitmap> FWorkMask;
  bool FInAlphaPass = false;
  std::unique_ptr<TMemoryStream> FPressSnapshot;
  bool FChangedSincePress = false;
  bool FChangedOnce = false;
  int FEditedObject = -1;
  TPxUnits FMUnit = pxuPIXELS;
  int FFloatDigits = 2;
  int FFloatPrecision = 15;
  bool FShareBitmaps = true;
  bool FZoomObjectsWidth = true;
  TResampleFilter FBitmapResampleFilter = rfNone;
  int FObjUndoLimit = 1;
  bool FObjAutoUndo = false;
  bool FObjAntialias = false;
  bool FSelectOnMouseDown = true;
  bool FAlphaDrawing = false;
  double FScale = 1.0;
  int FGripHalfSize = 4;
  std::unique_ptr<TBitmap> FGripImage;
  bool FInitialized = false;
};

// Text helpers shared by the drawing and the conversions.
std::u32string PxUtf8ToU32(const std::string& s);
std::string PxU32ToUtf8(const std::u32string& s);
// Number of characters (code points) of a UTF-8 text.
int PxUtf8Length(const std::string& s);
// The memo's format counts recomputed from its indexes; an index outside
// the list reads as 0 (and is set to 0).
void PxRecountMemoFormats(std::vector<TPxCharFormat>& formats, std::vector<int32_t>& indexes, int textLength);
// A 64 x 64 24-bit picture of the error (hand) icon: a red disc with a white
// cross.
std::unique_ptr<TPxBitmap> PxMakeHandIconBitmap(int size = 64);
// The layer's own pictures of the system icons, 24-bit, width x height (32
// when not positive, at most 1024): "IDI_APPLICATION" (a window),
// "IDI_HAND"/"IDI_ERROR" (the hand icon), "IDI_QUESTION" (a blue disc with a
// question mark), "IDI_EXCLAMATION"/"IDI_WARNING" (a yellow triangle with an
// exclamation mark), "IDI_ASTERISK"/"IDI_INFORMATION" (a blue disc with an
// "i"), "IDI_WINLOGO" (four coloured panes); the numbers 32512 to 32517 name
// them too. Case does not matter. nullptr for any other name.
std::unique_ptr<TPxBitmap> PxMakeSystemIconBitmap(const std::string& name, int width, int height);

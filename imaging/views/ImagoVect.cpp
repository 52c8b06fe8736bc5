// TImagoVect (see ImagoVect.h).
#include "imaging/views/ImagoVect.h"

#include <QFontMetrics>
#include <QString>

#include <cstring>
#include <map>
#include <typeinfo>
#include <tuple>

#include "imaging/model/PxBitmap.h"
#include "imaging/views/PxVectText.h"
#include "platform/core/Streams.h"
#include "platform/gui/Application.h"
#include "platform/gui/GuiCanvas.h"

namespace {

// Glyph measures of the memo layout by Qt's font metrics (one metrics
// object per font, kept for the process).
TPxGlyphMetrics QtGlyphMetrics(const TFont& font, char32_t c) {
  using Key = std::tuple<std::string, int, int, uint8_t>;
  static std::map<Key, std::unique_ptr<QFontMetrics>> fonts;
  auto& m = fonts[Key{font.Name, font.Height, font.Weight, font.Style}];
  if (!m) m = std::make_unique<QFontMetrics>(ToQFont(font));
  TPxGlyphMetrics g;
  g.Width = m->horizontalAdvance(QString::fromUcs4(&c, 1));
  g.Ascent = m->ascent();
  g.Descent = m->descent();
  return g;
}

// An undo entry's copy of the objects: the layer's stream.
class TVectUndoObjects : public TPxUndoObjects {
public:
  TMemoryStream Stream;
};

unsigned gVectFormat = 0, gTextMemoFormat = 0;

}  // namespace

unsigned ImagoVectClipboardFormat() { return gVectFormat; }
unsigned ImagoTextMemoClipboardFormat() { return gTextMemoFormat; }

void InstallVectGlyphMetrics() { SetVectGlyphMetricsProc(QtGlyphMetrics); }

TImagoVect::TImagoVect(QWidget* parent) : TImagoView(parent) {
  InstallVectGlyphMetrics();
  if (!gVectFormat) {
    gVectFormat = Clipboard()->RegisterFormat("IMAGO VECT");
    gTextMemoFormat = Clipboard()->RegisterFormat("IMAGO TEXTMEMO");
  }
  // The template's font follows the control's canvas font (named Arial).
  InitTemplate();
}

TImagoVect::~TImagoVect() {
  // Owned data goes with the core; the view closes after it. An open
  // editor's text is already in its object.
  FEditedObject = -1;
  OnActivateTextEdit = OnDeactivateTextEdit = nullptr;
  OnSelectObject = nullptr;
  OnVectorialChanged = nullptr;
}

TFont TImagoVect::TemplateFont() const {
  TFont f = const_cast<TImagoVect*>(this)->Canvas()->Font();
  f.Name = "Arial";
  return f;
}

void TImagoVect::Assign(TImagoView* source) {
  if (source == this) return;
  TImagoView::Assign(source);
  auto* layer = dynamic_cast<TImagoVect*>(source);
  if (!source || layer) AssignObjects(layer);
}

void TImagoVect::BurnObjectsIntoImage(bool antialias) {
  CloseTextEditor();
  DrawObjectsToBitmap(GetImageBitmap(), antialias, -1);
  Update();
  ImageChange();
}

void TImagoVect::Update() { TImagoView::Update(); }

void TImagoVect::SetDpiX(int value) {
  TImagoView::SetDpiX(value);
  Update();
}

void TImagoVect::SetDpiY(int value) {
  TImagoView::SetDpiY(value);
  Update();
}

void TImagoVect::ViewChange(int change) { TImagoView::ViewChange(change); }

void TImagoVect::OffsetSelection(int dx, int dy) {
  TImagoView::OffsetSelection(dx, dy);
  FMousePos.X += dx;
  FMousePos.Y += dy;
}

void TImagoVect::SetAntialiasedDrawing(bool v) { TPxVectCore::SetAntialiasedDrawing(v); }

TPxVectDrawArea TImagoVect::ScreenArea() const {
  TPxVectDrawArea a;
  a.ZoomX = ZoomX() / 100.0;
  a.ZoomY = ZoomY() / 100.0;
  a.MapX = [this](int c) { return BitmapToClientX(c); };
  a.MapY = [this](int r) { return BitmapToClientY(r); };
  a.Screen = true;
  a.Visible = {OffsetX(), OffsetY(), OffsetX() + std::max(0, DrawWidth()) - 1, OffsetY() + std::max(0, DrawHeight()) - 1};
  return a;
}

void TImagoVect::PaintTo(TPxBitmap* target, bool drawExtras, bool drawBackground, const TRect* clip) {
  TImagoView::PaintTo(target, drawExtras, drawBackground, clip);
  if (!target || target->IsEmpty() || target->PixelFormat() != px24RGB) return;
  const TPxVectDrawArea area = ScreenArea();
  if (area.Visible.Left > area.Visible.Right || area.Visible.Top > area.Visible.Bottom) return;
  auto draw = [&](TBitmap* dest) {
    TCanvas* c = dest->Canvas();
    c->SetClipRect({area.Visible.Left, area.Visible.Top, area.Visible.Right + 1, area.Visible.Bottom + 1});
    DrawObjectsTo(dest, area, -1, ObjAntialias());
    DrawEditedObject(dest, area);
    c->ClearClip();
    DrawGrips(c, area);
    DrawPointHandles(c);
    DrawRubber(c);
    DrawLiveMeasure(c, area);
    DrawMeasureHint(c);
  };
  const bool partial = clip && (clip->Left > 0 || clip->Top > 0 || clip->Right < target->Width() ||
                                 clip->Bottom < target->Height());
  if (partial) {
    // Only the clip was rendered: the objects are drawn on a copy exactly as
    // over the whole target (every drawing step reads and writes the pixel
    // it changes only), and the clip's pixels go back.
    const int x1 = std::max(clip->Left, 0), y1 = std::max(clip->Top, 0);
    const int x2 = std::min(clip->Right, target->Width()), y2 = std::min(clip->Bottom, target->Height());
    if (x2 <= x1 || y2 <= y1) return;
    const size_t n = static_cast<size_t>(x2 - x1) * 3;
    TBitmap copy;
    copy.SetPixelFormat(pf24bit);
    copy.SetSize(target->Width(), target->Height());
    for (int y = y1; y < y2; ++y) std::memcpy(copy.ScanLine(y) + int64_t(x1) * 3, target->ScanLine(y) + int64_t(x1) * 3, n);
    draw(&copy);
    for (int y = y1; y < y2; ++y) std::memcpy(target->ScanLine(y) + int64_t(x1) * 3, copy.ScanLine(y) + int64_t(x1) * 3, n);
    return;
  }
  if (target->Location() == pxTBitmap && target->GetTBitmap()) {
    draw(target->GetTBitmap());
    return;
  }
  // A target in other storage: drawn through a system bitmap copy.
  TBitmap copy;
  copy.SetPixelFormat(pf24bit);
  copy.SetSize(target->Width(), target->Height());
  for (int y = 0; y < target->Height(); ++y)
    std::memcpy(copy.ScanLine(y), target->ScanLine(y), static_cast<size_t>(target->Width()) * 3);
  draw(&copy);
  for (int y = 0; y < target->Height(); ++y)
    std::memcpy(target->ScanLine(y), copy.ScanLine(y), static_cast<size_t>(target->Width()) * 3);
}

bool TImagoVect::PaintsOnlyLayers() const {
  // A class built on this one may draw more of its own.
  if (typeid(*this) != typeid(TImagoVect)) return false;
  // Drawn at the mouse or the window: stays where it is when the page moves.
  if (FHintShown || FPressed || FBanding || FMoving || FEditedObject >= 0 || FPolyObj >= 0 || FAngleObj >= 0)
    return false;
  // A handler may draw anything.
  if (OnBeforeDrawObject || OnAfterDrawObject) return false;
  for (int h : FZOrder) {
    const TPxVObject* o = ObjectRecord(h);
    if (!o || !(o->Style & vosVisible)) continue;
    // A soft shadow is limited to the window, hatching is aligned to it.
    if (o->SoftShadow.Enabled) return false;
    auto hatched = [](uint8_t style) { return style != bsSolid && style != bsClear; };
    if (hatched(o->BrushStyle) || hatched(o->LabelBrushStyle) || hatched(o->MemoTextBrushStyle)) return false;
    for (const TPxCharFormat& f : o->MemoFormats)
      if (hatched(f.BackStyle)) return false;
  }
  return true;
}

std::unique_ptr<TPxUndoObjects> TImagoVect::TakeUndoObjects() {
  auto u = std::make_unique<TVectUndoObjects>();
  SaveObjectsToStream(u->Stream);
  return u;
}

void TImagoVect::GiveBackUndoObjects(const TPxUndoObjects* objects) {
  const auto* u = dynamic_cast<const TVectUndoObjects*>(objects);
  if (!u) return;
  TMemoryStream& src = const_cast<TMemoryStream&>(u->Stream);
  TReadOnlyMemoryStream s(src.Memory(), src.Size());
  LoadObjectsFromStream(s);
}

// TImagoVect (see ImagoVect.h).
#include "imaging/views/ImagoVect.h"

#include <QFontMetrics>
#include <QString>

#include <map>
#include <tuple>

#include "imaging/model/PxBitmap.h"
#include "imaging/views/PxVectText.h"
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

}  // namespace

void InstallVectGlyphMetrics() { SetVectGlyphMetricsProc(QtGlyphMetrics); }

TImagoVect::TImagoVect() : FImage(std::make_unique<TPxBitmap>()) { InstallVectGlyphMetrics(); }

TImagoVect::~TImagoVect() = default;

void TImagoVect::Assign(const TImagoVect* source) {
  if (source == this) return;
  if (source) FImage->Assign(const_cast<TImagoVect*>(source)->FImage.get());
  AssignObjects(source);
}

void TImagoVect::BurnObjectsIntoImage(bool antialias) {
  DrawObjectsToBitmap(FImage.get(), antialias, -1);
  Refresh();
  if (OnImageChange) OnImageChange(this);
}

// TFontDialog and TColorDialog over Qt's dialogs (see CommonDialogs.h).
#include "platform/gui/CommonDialogs.h"

#include <QColorDialog>
#include <QFontDialog>

#include "platform/gui/GuiCanvas.h"

namespace {

// A function-local static is built on first use, so a hook can be installed even while other
// static objects are still being constructed.
std::function<bool(TFont&)>& FontHook() {
  static std::function<bool(TFont&)> hook;
  return hook;
}

std::function<bool(TCanvasColor&)>& ColorHook() {
  static std::function<bool(TCanvasColor&)> hook;
  return hook;
}

}  // namespace

void SetFontDialogHook(std::function<bool(TFont& font)> hook) { FontHook() = std::move(hook); }
void SetColorDialogHook(std::function<bool(TCanvasColor& color)> hook) { ColorHook() = std::move(hook); }

bool TFontDialog::Execute(QWidget* parent) {
  if (FontHook()) return FontHook()(Font);
  QFontDialog dialog(ToQFont(Font), parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  TFont chosen = FromQFont(dialog.selectedFont());
  // These three values come from the old Font, so they are copied before Font is overwritten; a
  // cancelled dialog has already returned and leaves Font as it was.
  chosen.Color = Font.Color;
  chosen.Charset = Font.Charset;
  chosen.Escapement = Font.Escapement;
  Font = chosen;
  return true;
}

bool TColorDialog::Execute(QWidget* parent) {
  if (ColorHook()) return ColorHook()(Color);
  const TCanvasColor c = ResolveCanvasColor(Color);
  // Red is in the low byte, then green, then blue: 0x00FF8000 opens the dialog with red 0, green
  // 128 and blue 255.
  QColorDialog dialog(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF), parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QColor q = dialog.selectedColor();
  Color = q.red() | (q.green() << 8) | (q.blue() << 16);
  return true;
}

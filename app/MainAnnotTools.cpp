// TForm1: the "Annotations and Effects" toolbar. Its buttons put the page
// view into one interaction mode (select annotations, move the image, zoom,
// or draw a highlight box, a white-out rectangle, a memo or an angled text);
// the drop-down halves choose the colour or font, which is stored in the
// settings and given to the drawing template and to every selected object.
// Delete in the page view removes the selected objects.
#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QCheckBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <cctype>
#include <climits>

#include "app/MainForm.h"
#include "app/RegForm.h"
#include "app/SmallForms.h"
#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"
#include "platform/gui/GuiCanvas.h"

namespace {

constexpr TColor kFontColours[15] = {0x000000, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080, 0xC0C0C0,
                                     0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
const char* const kFontColourNames[15] = {"Black", "Green",  "Olive", "Navy",    "Purple", "Teal", "Gray", "Silver",
                                          "Red",   "Lime",   "Yellow", "Blue",   "Fuchsia", "Aqua", "White"};
constexpr TColor kMaroon = 0x000080;

void Guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    Application()->HandleException(std::current_exception());
  }
}

TColor FromQColor(const QColor& q) { return static_cast<TColor>(q.red() | (q.green() << 8) | (q.blue() << 16)); }

// A whole integer text (optional sign, digits, spaces around); false else.
bool IntegerText(const std::string& text, int& value) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  if (a == b) return false;
  size_t i = a;
  bool neg = false;
  if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
  if (i == b) return false;
  long long v = 0;
  for (; i < b; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    v = v * 10 + (text[i] - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (neg) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// The font dialog: Qt's own, a window of its own, with family, style and
// size, the effects, and the colour from the basic colours (the fifteen of
// the table and maroon) beside the effects.
bool RunFontDialog(QWidget* parent, TFont& font) {
  // The dialog shows the family the font is drawn with (a name that is not
  // installed is drawn with a substitute).
  QFont shown = ToQFont(font);
  shown.setFamily(QFontInfo(shown).family());
  QFontDialog d(shown, parent);
  d.setOption(QFontDialog::DontUseNativeDialog);
  d.setWindowTitle(QStringLiteral("Font"));
  auto* colours = new QComboBox(&d);
  colours->setObjectName(QStringLiteral("FontColour"));
  for (int i = 0; i < 15; ++i) colours->addItem(QString::fromLatin1(kFontColourNames[i]));
  colours->addItem(QStringLiteral("Maroon"));
  const int index = AnnotFontColorIndex(font.Color);
  colours->setCurrentIndex(index >= 0 ? index : font.Color == kMaroon ? 15 : 0);
  auto* label = new QLabel(QStringLiteral("&Color:"), &d);
  label->setBuddy(colours);
  // The effects box holds the underline and strike-out choices; the colour
  // joins them there, else it goes below the dialog's grid.
  QLayout* effects = nullptr;
  for (QGroupBox* g : d.findChildren<QGroupBox*>())
    if (g->layout() && !g->findChildren<QCheckBox*>().isEmpty()) effects = g->layout();
  if (effects) {
    effects->addWidget(label);
    effects->addWidget(colours);
  } else if (auto* grid = qobject_cast<QGridLayout*>(d.layout())) {
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(colours, row, 1);
  }
  if (d.exec() != QDialog::Accepted) return false;
  TFont chosen = FromQFont(d.selectedFont());
  const int c = colours->currentIndex();
  chosen.Color = c >= 0 && c < 15 ? kFontColours[c] : kMaroon;
  font = chosen;
  return true;
}

}  // namespace

TColor AnnotFontColor(int index) { return index >= 0 && index < 15 ? kFontColours[index] : 0; }

int AnnotFontColorIndex(TColor colour) {
  for (int i = 0; i < 15; ++i)
    if (kFontColours[i] == (colour & 0xFFFFFF)) return i;
  return -1;
}

uint8_t FontStylesFromText(const std::string& text) {
  static const uint8_t bits[4] = {fsBold, fsItalic, fsUnderline, fsStrikeOut};
  uint8_t r = 0;
  for (size_t i = 0; i < 4 && i < text.size(); ++i)
    if (text[i] == '1') r |= bits[i];
  return r;
}

std::string FontStyleText(uint8_t styles) {
  std::string r = "0000";
  if (styles & fsBold) r[0] = '1';
  if (styles & fsItalic) r[1] = '1';
  if (styles & fsUnderline) r[2] = '1';
  if (styles & fsStrikeOut) r[3] = '1';
  return r;
}

void TForm1::InstallAnnotTools() {
  auto bind = [this](const char* name, std::function<void()> f) {
    connect(Buttons[name], &QAction::triggered, this, [f] { Guarded(f); });
  };
  bind("NormalButton", [this] { BigImageInteract(); });
  bind("MoveButton", [this] { BigImageInteract(); });
  bind("ZoomButton", [this] { BigImageInteract(); });
  bind("HightlightButton", [this] { Highlight(); });
  bind("WhiteOutbutton", [this] { WhiteOut(); });
  bind("MemoButton", [this] { MemoClick(); });
  bind("TextButton", [this] { TextButtonClick(); });
  // The drop-down halves of the drawing buttons.
  struct {
    const char* button;
    std::vector<std::pair<const char*, std::function<void()>>> items;
  } drops[] = {
      {"HightlightButton", {{"Highlight Color", [this] { HightlightButtonDropdown(); }}}},
      {"WhiteOutbutton", {{"White-Out Color", [this] { WhiteOutButtonDropdown(); }}}},
      {"MemoButton", {{"Memo Font", [this] { MemoButtonDropdown(); }}}},
      {"TextButton", {{"Text Font", [this] { TextFont1Click(); }}, {"Rotate Text Angle", [this] { RotateTextAngle1Click(); }}}},
  };
  for (auto& d : drops) {
    QAction* a = Buttons[d.button];
    auto* menu = new QMenu(this);
    if (std::string(d.button) == "TextButton") menu->setObjectName(QStringLiteral("TextAnnotation"));
    for (auto& item : d.items) {
      QAction* m = menu->addAction(QString::fromLatin1(item.first));
      auto f = item.second;
      connect(m, &QAction::triggered, this, [f] { Guarded(f); });
    }
    // The menu goes to the tool button only: given to the checkable action
    // as well, Qt (6.4) no longer passes the action's enabled state on to
    // the button, which then stays disabled for good once the action was.
    if (auto* tb = qobject_cast<QToolButton*>(Toolbar971->widgetForAction(a))) {
      tb->setMenu(menu);
      tb->setPopupMode(QToolButton::MenuButtonPopup);
    }
  }
  ImagoVect1->OnKeyDown = [this](TImagoView*, int& key, uint16_t) { ImagoVect1KeyDown(key); };
}

void TForm1::BigImageInteract() {
  if (Buttons["MoveButton"]->isChecked()) {
    ImagoVect1->SetObjectInteraction(0);
    ImagoVect1->SetMouseInteract(miScroll);
    ImagoVect1->SetViewCursor(1782);
  } else if (Buttons["ZoomButton"]->isChecked()) {
    ImagoVect1->SetObjectInteraction(0);
    ImagoVect1->SetMouseInteract(miZoom | miScroll);
    ImagoVect1->SetViewCursor(1779);
  } else if (Buttons["NormalButton"]->isChecked()) {
    ImagoVect1->SetObjectInteraction(TImagoVect::oiSelect);
    ImagoVect1->SetViewCursor(crDefault);
  }
}

void TForm1::Highlight() {
  ImagoVect1->SetViewCursor(1784);
  ImagoVect1->SetObjectInteraction(TImagoVect::oiBox);
  ImagoVect1->SetObjHighlight(-1, true);
  ImagoVect1->SetObjBrushColor(-1, static_cast<TCanvasColor>(RegForm->AnnotateHighLightColor));
  ImagoVect1->SetObjBrushStyle(-1, bsSolid);
}

void TForm1::WhiteOut() {
  ImagoVect1->SetViewCursor(1784);
  ImagoVect1->SetObjectInteraction(TImagoVect::oiBox);
  ImagoVect1->SetObjHighlight(-1, false);
  ImagoVect1->SetObjBrushColor(-1, static_cast<TCanvasColor>(RegForm->AnnotateWhiteOutColor));
  ImagoVect1->SetObjPenColor(-1, static_cast<TCanvasColor>(RegForm->AnnotateWhiteOutColor));
  ImagoVect1->SetObjBrushStyle(-1, bsSolid);
}

void TForm1::MemoClick() {
  ImagoVect1->SetViewCursor(1784);
  SetMemoAnnotationFonts();
  ImagoVect1->SetObjFont(-1, FontDialog1);
  ImagoVect1->SetObjectInteraction(TImagoVect::oiMemo);
  ImagoVect1->SetObjMemoUniformFormat(-1, true);
  ImagoVect1->SetObjMemoBorderStyle(-1, psClear);
  ImagoVect1->SetObjBrushColor(-1, 0xFFFFFF);
  // No background, neither the box's nor the text lines': the page shows
  // through the memo on screen, burnt in, printed and saved.
  ImagoVect1->SetObjBrushStyle(-1, bsClear);
  ImagoVect1->SetObjMemoTextBrushStyle(-1, bsClear);
}

void TForm1::TextButtonClick() {
  ImagoVect1->SetViewCursor(1784);
  SetTextAnnotationFonts();
  ImagoVect1->SetObjFont(-1, FontDialog1);
  ImagoVect1->SetObjectInteraction(TImagoVect::oiText);
  ImagoVect1->SetObjBrushColor(-1, 0xFFFFFF);
  ImagoVect1->SetObjBrushStyle(-1, bsClear);
  ImagoVect1->SetObjTextAngle(-1, RegForm->AnnotateTextFontAngle);
}

// The colour drop-downs of the highlight and white-out buttons: only the
// brush changes, for the template and every selected object (two edits
// each); the pen follows the next press of the button.
void TForm1::PickAnnotationBrushColor(TColor& stored) {
  TColor c = stored;
  bool ok = false;
  if (ColorDialogHook) {
    ok = ColorDialogHook(c);
  } else {
    const QColor q = QColorDialog::getColor(ToQColor(static_cast<TCanvasColor>(c)), this);
    ok = q.isValid();
    if (ok) c = FromQColor(q);
  }
  if (!ok) return;
  ImagoVect1->SetObjBrushColor(-1, static_cast<TCanvasColor>(c));
  for (int i = 0; i < ImagoVect1->SelObjectsCount(); ++i) {
    ImagoVect1->SetObjBrushColor(ImagoVect1->GetSelectedObject(i), static_cast<TCanvasColor>(c));
    EditCount += 2;
  }
  stored = c;
}

void TForm1::HightlightButtonDropdown() { PickAnnotationBrushColor(RegForm->AnnotateHighLightColor); }

void TForm1::WhiteOutButtonDropdown() { PickAnnotationBrushColor(RegForm->AnnotateWhiteOutColor); }

namespace {

// Runs the font dialog on `font` (the hook in tests); stores what changed
// with `store`. Returns whether the dialog was accepted.
bool ChooseFont(TForm1* f, TFont& font, const std::function<void(const TFont&)>& store) {
  const TFont before = font;
  const bool ok = f->FontDialogHook ? f->FontDialogHook(font) : RunFontDialog(f, font);
  if (!ok) {
    font = before;
    return false;
  }
  if (font.Name != before.Name || font.Size() != before.Size() || font.Color != before.Color ||
      font.Styles() != before.Styles())
    store(font);
  return true;
}

}  // namespace

void TForm1::MemoButtonDropdown() {
  SetMemoAnnotationFonts();
  bool changed = false;
  const bool ok = ChooseFont(this, FontDialog1, [this, &changed](const TFont& font) {
    changed = true;
    RegForm->AnnotateMemoFontName = font.Name;
    RegForm->AnnotateMemoFontSize = font.Size();
    // A colour outside the table keeps the stored index.
    const int index = AnnotFontColorIndex(font.Color);
    if (index >= 0) RegForm->AnnotateMemoFontColor = index;
    RegForm->AnnotateMemoFontStyle = FontStyleText(font.Styles());
  });
  if (changed) SetMemoAnnotationFonts();
  if (!ok) return;
  ImagoVect1->SetObjFont(-1, FontDialog1);
  for (int i = 0; i < ImagoVect1->SelObjectsCount(); ++i) {
    ImagoVect1->SetObjFont(ImagoVect1->GetSelectedObject(i), FontDialog1);
    EditCount += 2;
  }
}

void TForm1::TextFont1Click() {
  SetTextAnnotationFonts();
  bool changed = false;
  ChooseFont(this, FontDialog1, [this, &changed](const TFont& font) {
    changed = true;
    RegForm->AnnotateTextFontName = font.Name;
    RegForm->AnnotateTextFontSize = font.Size();
    const int index = AnnotFontColorIndex(font.Color);
    if (index >= 0) RegForm->AnnotateTextFontColor = index;
    RegForm->AnnotateTextFontStyle = FontStyleText(font.Styles());
  });
  if (!changed) return;
  SetTextAnnotationFonts();
  ImagoVect1->SetObjFont(-1, FontDialog1);
  ImagoVect1->SetObjTextAngle(-1, RegForm->AnnotateTextFontAngle);
}

void TForm1::RotateTextAngle1Click() {
  if (!FRotateCustom) FRotateCustom = new TRotateCustom(this);
  const QString remembered = FRotateCustom->Edit1->text();
  struct TRestore {
    TRotateCustom* r;
    QString text;
    ~TRestore() {
      r->setWindowTitle(QStringLiteral("Custom Rotate"));
      r->Edit1->setText(text);
    }
  } restore{FRotateCustom, remembered};
  FRotateCustom->setWindowTitle(QStringLiteral("Rotate Text Angle"));
  std::string text = std::to_string(RegForm->AnnotateTextFontAngle);
  FRotateCustom->Edit1->setText(QString::fromStdString(text));
  bool ok = false;
  if (TextAngleHook) {
    ok = TextAngleHook(text);
  } else {
    ok = FRotateCustom->exec() == QDialog::Accepted;
    text = FRotateCustom->Edit1->text().toStdString();
  }
  if (!ok) return;
  int angle = 0;
  if (IntegerText(text, angle)) {
    RegForm->AnnotateTextFontAngle = angle;
    ImagoVect1->SetObjTextAngle(-1, angle);
  } else {
    RegForm->AnnotateTextFontAngle = 45;
  }
}

namespace {

void LoadFont(TFont& font, const std::string& name, int size, int colourIndex, const std::string& style) {
  if (!name.empty()) font.Name = name;
  font.SetSize(size);
  if (colourIndex >= 0 && colourIndex < 15) font.Color = AnnotFontColor(colourIndex);
  font.SetStyles(FontStylesFromText(style));
}

}  // namespace

void TForm1::SetMemoAnnotationFonts() {
  LoadFont(FontDialog1, RegForm->AnnotateMemoFontName, RegForm->AnnotateMemoFontSize, RegForm->AnnotateMemoFontColor,
           RegForm->AnnotateMemoFontStyle);
}

void TForm1::SetTextAnnotationFonts() {
  LoadFont(FontDialog1, RegForm->AnnotateTextFontName, RegForm->AnnotateTextFontSize, RegForm->AnnotateTextFontColor,
           RegForm->AnnotateTextFontStyle);
}

void TForm1::ImagoVect1KeyDown(int& key) {
  if (key != VK_DELETE) return;
  std::vector<int> selected;
  for (int i = 0; i < ImagoVect1->SelObjectsCount(); ++i) selected.push_back(ImagoVect1->GetSelectedObject(i));
  // Each removal counts 2 (not the change event's 1 besides).
  auto handler = ImagoVect1->OnVectorialChanged;
  ImagoVect1->OnVectorialChanged = nullptr;
  struct TRebind {
    TImagoVect* v;
    std::function<void(void*)> h;
    ~TRebind() { v->OnVectorialChanged = h; }
  } rebind{ImagoVect1, handler};
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    ImagoVect1->RemoveObject(*it);
    EditCount += 2;
  }
  ImagoVect1->Update();
}

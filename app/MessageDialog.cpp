/*
 * Turns the properties of a TMessageDialog into a modal box and runs it. CreateBox measures the
 * text, derives the window size from it and the visible buttons, and places icon, label, buttons
 * and check box at fixed positions. Execute shows that box, returns the result its button passed
 * to done, and writes the check box back to AskNoMore.Checked, which makes later calls return
 * without a box. The window keeps the message and button captions so that CopyText can write them
 * out for Ctrl+C. The name, result and caption tables are indexed by TMsgButton and must keep its
 * order.
 */
#include "app/MessageDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include "app/QuilletUtils.h"
#include "platform/gui/Application.h"

namespace {

// Used as object names, not as captions. CreateBox finds the default button by the name "OK", so
// renaming that entry would leave the box without one.
const char* const kNames[cmbCount] = {"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "NoToAll",
                                      "YesToAll", "Help"};
const int kResults[cmbCount] = {mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrAll, mrNoToAll,
                                mrYesToAll, 0};

// Removes the shortcut marks for the copied text: "N&o to All" becomes "No to All".
std::string StripAmp(const std::string& s) {
  std::string o;
  for (char c : s)
    if (c != '&') o.push_back(c);
  return o;
}

class TMessageBoxWindow : public QDialog {
public:
  explicit TMessageBoxWindow(QWidget* parent) : QDialog(parent) {}
  // What Escape returns; -1 makes Escape do nothing. CreateBox sets it from the visible buttons.
  int CancelResult = -1;
  std::string Message;
  std::vector<std::string> ButtonCaptions;

  // Qt closes a dialog through reject, so the title bar's close button gives mrCancel even on a
  // box without a Cancel button. Escape does not come this way; keyPressEvent handles it.
  void reject() override { done(mrCancel); }

protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) {
      if (CancelResult >= 0) done(CancelResult);
      return;
    }
    if (e->matches(QKeySequence::Copy)) {
      Beep();
      QApplication::clipboard()->setText(QString::fromStdString(TMessageDialog::CopyText(this)));
      return;
    }
    QDialog::keyPressEvent(e);
  }
};

}  // namespace

TButtons::TButtons() {
  const char* caps[cmbCount] = {"&Yes", "&No", "OK", "Cancel", "&Abort", "&Retry", "&Ignore", "&All",
                                "N&o to All", "Yes to &All", "Help"};
  // Only OK starts visible; a caller switches the others on.
  for (int i = 0; i < cmbCount; ++i) Items[i] = TButtonProperty{caps[i], i == cmbOK, 50};
}

TMessageDialog::TMessageDialog() : Font(QApplication::font()) {
  // Without a screen Width.Width stays 0, and CreateBox raises the measuring width to at least 1.
  if (QScreen* s = QGuiApplication::primaryScreen()) Width.Width = s->geometry().width() / 2;
}

const char* TMessageDialog::ButtonObjectName(TMsgButton b) { return kNames[b]; }
int TMessageDialog::ButtonResult(TMsgButton b) { return kResults[b]; }

std::unique_ptr<QDialog> TMessageDialog::CreateBox() {
  auto box = std::make_unique<TMessageBoxWindow>(QApplication::activeWindow());
  QDialog* d = box.get();
  Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint;
  if (DialogCaption.CloseButton.Visible && DialogCaption.CloseButton.Enable) flags |= Qt::WindowCloseButtonHint;
  d->setWindowFlags(flags);
  d->setWindowTitle(QString::fromStdString(DialogCaption.Caption));
  d->setFont(Font);
  const QFontMetrics fm(Font);
  // Sizes follow the font in dialog units: a quarter of the average letter width across, an eighth
  // of the font height down. With cx 8 and cy 16 the margins are 18 and 14, both spacings 20, and
  // the buttons 28 high.
  const int cx = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
  const int cy = fm.height();
  const int hMargin = MulDiv(9, cx, 4), vMargin = MulDiv(7, cy, 8), hSpacing = MulDiv(10, cx, 4),
            vSpacing = MulDiv(10, cy, 8), buttonHeight = MulDiv(14, cy, 8), buttonSpacing = MulDiv(4, cx, 4);

  int groupWidth = 0;
  for (int i = 0; i < cmbCount; ++i)
    if (Buttons.Items[i].Visible) groupWidth += Buttons.Items[i].Width + buttonSpacing;

  // With dwButtons the text wraps at the width of the button group; the other two rules replace
  // that width.
  int measureWidth = groupWidth;
  if (Width.DefaultWidth == dwCustom) measureWidth = Width.Width;
  if (Width.DefaultWidth == dwScreenDivTwo) {
    QScreen* s = QGuiApplication::primaryScreen();
    measureWidth = s ? s->geometry().width() / 2 : Width.Width;
  }
  const QString text = QString::fromStdString(Text);
  // The height of 32 is no limit: the returned rectangle grows with the wrapped lines, and a
  // single long word can make it wider than asked.
  QRect textRect = fm.boundingRect(QRect(0, 0, std::max(1, measureWidth), 32),
                                   Qt::TextWordWrap | Qt::TextExpandTabs | Qt::AlignLeft, text);
  int textW = textRect.width(), textH = std::max(textRect.height(), 0);

  QIcon icon;
  QStyle* st = QApplication::style();
  switch (MessageType) {
    case mtWarning: icon = st->standardIcon(QStyle::SP_MessageBoxWarning); break;
    case mtError: icon = st->standardIcon(QStyle::SP_MessageBoxCritical); break;
    case mtInformation: icon = st->standardIcon(QStyle::SP_MessageBoxInformation); break;
    case mtConfirmation: icon = st->standardIcon(QStyle::SP_MessageBoxQuestion); break;
    case mtCustom: break;
    case mtCustomWithGlyph: icon = Glyph; break;
  }
  // With those units, a 200 by 16 text beside an icon takes 252 by 32. One 50 pixel button then
  // gives a client area of 288 by 108, with the button at 119, 66.
  int iconTextW = textW, iconTextH = textH;
  if (!icon.isNull()) {
    iconTextW += 32 + hSpacing;
    iconTextH = std::max(iconTextH, 32);
  }
  int clientW = std::max(iconTextW, groupWidth) + 2 * hMargin;
  const int clientH = iconTextH + buttonHeight + vSpacing + 2 * vMargin;

  if (!icon.isNull()) {
    auto* il = new QLabel(d);
    il->setObjectName(QStringLiteral("Image"));
    il->setPixmap(icon.pixmap(32, 32));
    il->setGeometry(hMargin, vMargin, 32, 32);
  }
  auto* label = new QLabel(text, d);
  label->setObjectName(QStringLiteral("Message"));
  label->setWordWrap(true);
  // Plain text keeps Qt from reading tags in the message as formatting.
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  Qt::Alignment al = Qt::AlignLeft;
  if (TextAlignment == taRightJustify) al = Qt::AlignRight;
  if (TextAlignment == taCenter) al = Qt::AlignHCenter;
  label->setAlignment(al | Qt::AlignTop);
  const int labelW = textW + buttonSpacing;
  label->setGeometry(hMargin + iconTextW - textW, vMargin, labelW, std::max(textH, 1));

  std::vector<QPushButton*> buttons;
  auto* w = static_cast<TMessageBoxWindow*>(d);
  w->Message = Text;
  for (int i = 0; i < cmbCount; ++i) {
    const TButtonProperty& bp = Buttons.Items[i];
    if (!bp.Visible) continue;
    auto* b = new QPushButton(QString::fromStdString(bp.Name), d);
    b->setObjectName(QString::fromLatin1(kNames[i]));
    // Qt makes dialog push buttons auto-default, so a focused one would answer Enter; this is
    // switched off here and set again for OK alone.
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setFont(Font);
    const int result = kResults[i];
    if (i == cmbHelp) {
      QObject::connect(b, &QPushButton::clicked, d, [] {});
    } else {
      QObject::connect(b, &QPushButton::clicked, d, [d, result] { d->done(result); });
    }
    b->resize(bp.Width, buttonHeight);
    buttons.push_back(b);
    w->ButtonCaptions.push_back(StripAmp(bp.Name));
  }
  // Escape answers with Cancel, else No, else OK. A box with none of these, such as Abort and
  // Retry, keeps -1 and ignores Escape.
  if (Buttons[cmbCancel].Visible)
    w->CancelResult = mrCancel;
  else if (Buttons[cmbNo].Visible)
    w->CancelResult = mrNo;
  else if (Buttons[cmbOK].Visible)
    w->CancelResult = mrOk;

  // Only the OK button may be the default one.
  for (QPushButton* b : buttons)
    if (b->objectName() == QLatin1String("OK")) {
      b->setDefault(true);
      b->setAutoDefault(true);
      b->setFocus();
    }

  // Buttons: 4 pixels apart, centred; a box narrower than its buttons is
  // widened so that they keep 8 pixels to both edges.
  int total = 0;
  for (size_t i = 0; i < buttons.size(); ++i) total += buttons[i]->width() + (i ? 4 : 0);
  int left = (clientW - total) / 2;
  if (left < 0) {
    clientW += 2 * (-left) + 16;
    left = 8;
  }
  const int top = iconTextH + vMargin + vSpacing;
  for (QPushButton* b : buttons) {
    b->move(left, top);
    left += b->width() + 4;
  }

  int height = clientH;
  // Made even when it is not shown, so Execute finds it in each box; a hidden one stays unchecked.
  // A visible one lies below clientH, and the window grows by its height plus 8.
  auto* check = new QCheckBox(QString::fromStdString(AskNoMore.Caption), d);
  check->setObjectName(QStringLiteral("AskNoMore"));
  check->setChecked(false);
  check->setGeometry(16, clientH, std::max(1, clientW - 32), check->sizeHint().height());
  if (AskNoMore.Visible)
    height += check->height() + 8;
  else
    check->hide();
  d->setFixedSize(clientW, height);

  // A negative coordinate centres the box even under poDesigned.
  if (Positions.DefaultPos == poScreenCenter || Positions.X < 0 || Positions.Y < 0) {
    CentreOnScreen(d, QSize(clientW, height));
  } else {
    d->move(Positions.X, Positions.Y);
  }
  return std::unique_ptr<QDialog>(box.release());
}

// Any other kind of dialog yields its title between the dashes, with message and captions empty.
std::string TMessageDialog::CopyText(const QDialog* box) {
  const auto* w = dynamic_cast<const TMessageBoxWindow*>(box);
  const std::string dashes(27, '-');
  std::string s = dashes + "\n" + box->windowTitle().toStdString() + "\n" + dashes + "\n";
  s += (w ? w->Message : std::string()) + "\n" + dashes + "\n";
  if (w)
    for (const std::string& c : w->ButtonCaptions) s += c + "   ";
  s += "\n" + dashes + "\n";
  return s;
}

int TMessageDialog::Execute() {
  if (Sound) Beep();
  // Tested after the beep, so a suppressed box still sounds when Sound is set. OnClose is not
  // called on this path.
  if (AskNoMore.Checked) return mrOk;
  std::unique_ptr<QDialog> box = CreateBox();
  if (OnShown) {
    QDialog* d = box.get();
    auto hook = OnShown;
    // A zero timer fires once exec runs the event loop, so the hook sees the box open. With d as
    // context the call is dropped if the box is gone.
    QTimer::singleShot(0, d, [d, hook] { hook(d); });
  }
  const int result = box->exec();
  if (auto* check = box->findChild<QCheckBox*>(QStringLiteral("AskNoMore"))) AskNoMore.Checked = check->isChecked();
  if (OnClose) OnClose(this, AskNoMore.Checked);
  return result;
}

/*
 * Builds four small fixed-size windows in pixel coordinates: a wait window, a splash window, an
 * about box and a dialog for a rotation angle. The splash window and the about box paint a
 * generated tile over their whole area, and their labels are translucent so that it shows through.
 * The first two centre themselves when the program shows them. A click on the about box's address
 * goes through an event filter to Label9Click, which uses an opener shared by the whole process or
 * else the desktop's own mail handler.
 */
#include "app/SmallForms.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSettings>
#include <QToolButton>
#include <QUrl>
#include <functional>

#include "app/QuilletUtils.h"
#include "platform/core/Exceptions.h"
#include "platform/gui/Application.h"

namespace {

const char* const kVersion = "Version 1.03h";
const char* const kNotice = "Scan, sort and file your paper documents.";

// Created on first use and returned by reference, so SetUrlOpener can replace it in place. It
// starts empty, which Label9Click takes as the sign to use the desktop services.
std::function<bool(const std::string&)>& UrlOpener() {
  static std::function<bool(const std::string&)> f;
  return f;
}

// The parent owns the label, so callers may drop the returned pointer.
QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int w, int h, Qt::Alignment al) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(x, y, w, h);
  l->setAlignment(al);
  l->setAttribute(Qt::WA_TranslucentBackground);
  return l;
}

// Sized in pixels, as the labels that use it have a fixed height of 28 pixels.
QFont TitleFont() {
  QFont f(QStringLiteral("Tahoma"));
  f.setBold(true);
  f.setPixelSize(19);
  return f;
}

}  // namespace

// Qt::CustomizeWindowHint with only the title hint asks for a title bar without a close button.
TWaitForm::TWaitForm(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                                                            Qt::CustomizeWindowHint) {
  setWindowTitle(QStringLiteral("Please Wait"));
  setFixedSize(212, 71);
  Label1 = MakeLabel(this, QStringLiteral("Loading PDF file. Please Wait..."), 0, 16, 212, 20, Qt::AlignCenter);
  ProgressBar = new TMacProgressBar(this);
  // The bar leaves 9 pixels free on both sides: 9 + 194 + 9 = 212.
  ProgressBar->SetBounds(9, 48, 194, 12);
}

void TWaitForm::showEvent(QShowEvent* e) {
  // Placed before the window is mapped, each time it is shown.
  if (!e->spontaneous()) CentreOnScreen(this);
  QWidget::showEvent(e);
}

QImage BackgroundTile() {
  QImage tile(96, 96, QImage::Format_RGB32);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      // Squares of 8 pixels alternate between two greys, and up to 4 is taken off as grain: (0, 0)
      // gives 236 and (8, 0) gives 236 + 6 - 1 = 241. The squares repeat every 16 pixels, which
      // divides 96, so their pattern runs on across tile borders.
      const int v = 236 + ((x / 8 + y / 8) % 2) * 6 - (x * 7 + y * 3) % 5;
      tile.setPixel(x, y, qRgb(v, v, std::min(255, v + 6)));
    }
  return tile;
}

void PaintTiles(QPainter& p, const QImage& tile, const QSize& size) {
  // A null tile has height and width 0, so the loops below would never advance.
  if (tile.isNull()) return;
  // Tiles that reach past the right or bottom edge are clipped by the painter; 353 x 165 takes
  // four columns and two rows.
  for (int y = 0; y < size.height(); y += tile.height())
    for (int x = 0; x < size.width(); x += tile.width()) p.drawImage(x, y, tile);
}

TfrmSplash::TfrmSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setFixedSize(353, 165);
  QFont tahoma(QStringLiteral("Tahoma"));
  setFont(tahoma);
  Label2 = MakeLabel(this, QStringLiteral("Quillet "), 0, 20, 353, 28, Qt::AlignCenter);
  Label2->setFont(TitleFont());
  Label3 = MakeLabel(this, QString::fromLatin1(kVersion), 0, 52, 353, 18, Qt::AlignCenter);
  Label4 = MakeLabel(this, QString::fromLatin1(kNotice), 0, 76, 353, 18, Qt::AlignCenter);
  Label1 = MakeLabel(this, QStringLiteral("Starting application... please wait..."), 24, 116, 305, 18,
                     Qt::AlignLeft | Qt::AlignVCenter);
  ProgressBar = new TMacProgressBar(this);
  ProgressBar->SetBounds(24, 140, 305, 12);
  SetProgress(0);
}

void TfrmSplash::SetProgress(int percent) {
  ProgressBar->SetProgress(percent);
  // Repaints the whole window at once, labels included, so it stays drawn while start-up work
  // keeps the event loop from running.
  if (isVisible()) repaint();
}

void TfrmSplash::showEvent(QShowEvent* e) {
  // A spontaneous show comes from the window system, for example on restoring the window, and
  // leaves the position as it is.
  if (!e->spontaneous()) CentreOnScreen(this);
  QWidget::showEvent(e);
}

void TfrmSplash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintTiles(p, BackgroundTile(), size());
  // The frame bevel over the whole client area.
  p.setPen(palette().color(QPalette::Light));
  // The pen lines come after the tiles, which would cover them otherwise. The dark right and
  // bottom lines are drawn last and take the corners they share with the light ones.
  p.drawLine(0, height() - 1, 0, 0);
  p.drawLine(0, 0, width() - 1, 0);
  p.setPen(palette().color(QPalette::Dark));
  p.drawLine(width() - 1, 0, width() - 1, height() - 1);
  p.drawLine(width() - 1, height() - 1, 0, height() - 1);
}

// Reads the setting at each call; a missing or empty value yields the built-in address.
std::string SupportAddress() {
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("Quillet"));
  const QString v = s.value(QStringLiteral("SupportAddress")).toString();
  return v.isEmpty() ? std::string("support@quillet.example") : v.toStdString();
}

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Quillet"));
  setFixedSize(346, 342);
  auto* l2 = MakeLabel(this, QStringLiteral("Quillet "), 0, 100, 346, 28, Qt::AlignCenter);
  l2->setFont(TitleFont());
  MakeLabel(this, QString::fromLatin1(kVersion), 0, 132, 346, 18, Qt::AlignCenter);
  MakeLabel(this, QString::fromLatin1(kNotice), 0, 156, 346, 18, Qt::AlignCenter);
  auto* l8 = MakeLabel(this, QStringLiteral("For Support, Suggestions or Custom Work Please Contact:"), 10, 200, 326,
                       36, Qt::AlignCenter);
  l8->setWordWrap(true);
  Label9 = MakeLabel(this, QString::fromStdString(SupportAddress()), 0, 240, 346, 18, Qt::AlignCenter);
  QFont u = Label9->font();
  u.setUnderline(true);
  Label9->setFont(u);
  Label9->setCursor(Qt::PointingHandCursor);
  // A QLabel has no clicked signal, so this window watches the label's events itself.
  Label9->installEventFilter(this);
  auto* logo = new QLabel(this);
  logo->setGeometry(138, 20, 69, 69);
  QImage img(69, 69, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, so it is cleared before the icon is drawn.
  img.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is turned into a pixmap.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 90, 160));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRect(8, 4, 50, 61), 6, 6);
    p.setBrush(Qt::white);
    // Five bars at y = 14, 23, 32, 41 and 50, all within the sheet drawn above.
    for (int i = 0; i < 5; ++i) p.drawRect(QRect(16, 14 + i * 9, 34, 3));
  }
  logo->setPixmap(QPixmap::fromImage(img));
  Button2 = new QPushButton(QStringLiteral("Exit"), this);
  Button2->setGeometry(136, 296, 75, 25);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

// The opener applies to every about box of the process; passing an empty function brings back the
// desktop services.
void TAboutForm::SetUrlOpener(std::function<bool(const std::string&)> opener) { UrlOpener() = std::move(opener); }

void TAboutForm::Label9Click() {
  const std::string url = "mailto:" + SupportAddress();
  // Stored before the attempt, so it holds the address even when opening fails; the result of the
  // opener is not used.
  LastOpened = url;
  if (UrlOpener())
    UrlOpener()(url);
  else
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool TAboutForm::eventFilter(QObject* o, QEvent* e) {
  // The release of any mouse button counts. Returning true keeps the event from the label.
  if (o == Label9 && e->type() == QEvent::MouseButtonRelease) {
    Label9Click();
    return true;
  }
  return QDialog::eventFilter(o, e);
}

void TAboutForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintTiles(p, BackgroundTile(), size());
}

TRotateCustom::TRotateCustom(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Custom Rotate"));
  setFixedSize(218, 105);
  setFont(QFont(QStringLiteral("Tahoma")));
  MakeLabel(this, QStringLiteral("Rotate:"), 12, 20, 50, 21, Qt::AlignLeft | Qt::AlignVCenter);
  // The starting angle; UpDown1Click changes this text, so the field itself holds the current
  // value.
  Edit1 = new QLineEdit(QStringLiteral("180"), this);
  Edit1->setGeometry(62, 20, 60, 21);
  UpButton = new QToolButton(this);
  UpButton->setArrowType(Qt::UpArrow);
  UpButton->setGeometry(124, 20, 16, 10);
  DownButton = new QToolButton(this);
  DownButton->setArrowType(Qt::DownArrow);
  DownButton->setGeometry(124, 31, 16, 10);
  MakeLabel(this, QStringLiteral("Degrees"), 146, 20, 60, 21, Qt::AlignLeft | Qt::AlignVCenter);
  Button1 = new QPushButton(QStringLiteral("Ok"), this);
  Button1->setGeometry(30, 64, 75, 25);
  // Makes Enter accept the dialog.
  Button1->setDefault(true);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setGeometry(113, 64, 75, 25);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  // An error here reaches the application's handler, as from any event.
  connect(UpButton, &QToolButton::clicked, this, [this] {
    // Caught here because Qt does not support exceptions that leave a slot.
    try {
      UpDown1Click(true);
    } catch (...) {
      Application()->HandleException(std::current_exception());
    }
  });
  connect(DownButton, &QToolButton::clicked, this, [this] {
    try {
      UpDown1Click(false);
    } catch (...) {
      Application()->HandleException(std::current_exception());
    }
  });
}

// Steps the angle by one degree. Blanks around the number are accepted, but an empty field or
// "12.5" throws before the text is changed. The value does not wrap at a full turn: 359 goes up to
// 360, and 0 goes down to -1.
void TRotateCustom::UpDown1Click(bool up) {
  bool ok = false;
  const int v = Edit1->text().trimmed().toInt(&ok);
  if (!ok) throw EConvertError("'" + Edit1->text().toStdString() + "' is not a valid integer value");
  Edit1->setText(QString::number(up ? v + 1 : v - 1));
}

void TRotateCustom::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Puts the keyboard focus in the angle field at each show, so typing can start at once.
  Edit1->setFocus();
}

// The main window as its widgets show it: the command states reach the tool
// buttons, their drop-down halves and the menu items the user clicks (also
// after a page went and came back); a click on a tool button runs its
// command; a click in the page view changes the zoom shown in the status
// bar; the status panels are wide enough for their texts; the Save Image
// button opens the image save dialog with "Advanced"; each tool button's
// hint and icon of its own; the open dialog's filter; the memo font window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QMouseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFontDialog>
#include <QFontInfo>
#include <QRegularExpression>
#include <QGroupBox>
#include <QLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <fstream>

#include "app/CommandIcons.h"
#include "app/ImageQual.h"
#include "app/MainForm.h"
#include "app/RegForm.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/views/PxImageDialogs.h"
#include "tests/app/AppTestEnv.h"

namespace {

// The tool button the user clicks for a command (nullptr when none).
QToolButton* ToolButton(TForm1& form, const char* name) {
  QAction* a = form.Button(name);
  if (!a) return nullptr;
  for (QToolBar* tb : {form.MainToolbar, form.Toolbar971})
    if (auto* b = qobject_cast<QToolButton*>(tb->widgetForAction(a))) return b;
  return nullptr;
}

// The menu of the menu bar that holds a menu item (nullptr when none).
QMenu* MenuHolding(TForm1& form, QAction* item) {
  for (QAction* top : form.menuBar()->actions())
    if (QMenu* m = top->menu(); m && m->actions().contains(item)) return m;
  return nullptr;
}

// A press and release at a point of a widget, as the window system sends them.
void Click(QWidget* w, Qt::MouseButton button, QPoint at = QPoint(-1, -1)) {
  if (at.x() < 0) at = w->rect().center();
  const QPointF local(at), global(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
  QApplication::processEvents();
}

// Runs `act` once, on the first tick that finds a visible window of type T
// for which `ready` holds (the modal loops run the ticks).
template <class T>
void WhenShown(std::function<void(T*)> act, std::function<bool(T*)> ready = nullptr) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act, ready] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* t = dynamic_cast<T*>(w); t && t->isVisible() && (!ready || ready(t))) {
        timer->stop();
        timer->deleteLater();
        act(t);
        return;
      }
  });
  timer->start();
}

void Show(TForm1& form, int w, int h) {
  form.resize(w, h);
  form.show();
  PumpUntil([&] { return form.isVisible() && form.ImagoVect1->width() > 100; }, kHangMs);
}

void ShowPage(TForm1& form, int w, int h) {
  form.ImagoVect1->GetImageBitmap()->Allocate(w, h, px24RGB);
  form.ImagoVect1->GetImageBitmap()->Fill(0xC0C0C0);
  form.ImagoVect1->Update();
  form.UpdateControls();
}

// The angled-text button is hidden (its commands are complete).
const char* const kPageButtons[] = {"NormalButton",      "MoveButton",      "ZoomButton",   "HightlightButton",
                                    "WhiteOutbutton",    "MemoButton",      "RotateNegativeNinty",
                                    "RotateNintyButton", "DeSpeckleButton", "DeSkewButton", "CustomRotateButton",
                                    "AutoCropButton",    "SaveButton",      "PrintButton"};
const char* const kDropDowns[] = {"HightlightButton", "WhiteOutbutton", "MemoButton", "TextButton"};
const char* const kTargetItems[] = {"Save Target to File", "Email Target ", "Print Target"};

}  // namespace

TEST(MainWindowWidgets, CommandStatesReachTheToolButtonsAndMenuItems) {
  TAppTestEnv env;
  TBoxes boxes;
  TForm1 form;
  Show(form, 1200, 760);

  // Each state of the table, checked on what the user clicks: the buttons,
  // their drop-down halves (a menu with its commands) and the menu items in
  // their menus. The states are passed through twice: a command that was
  // disabled once must come back.
  auto check = [&](bool page, bool target, const char* when) {
    SCOPED_TRACE(when);
    for (const char* n : kPageButtons) {
      QToolButton* b = ToolButton(form, n);
      ASSERT_NE(b, nullptr) << n;
      EXPECT_EQ(form.Button(n)->isEnabled(), page) << n;
      EXPECT_EQ(b->isEnabled(), page) << n << " (the tool button)";
    }
    EXPECT_FALSE(ToolButton(form, "TextButton")->isVisible());
    for (const char* n : kDropDowns) {
      QToolButton* b = ToolButton(form, n);
      ASSERT_NE(b->menu(), nullptr) << n;
      EXPECT_EQ(b->popupMode(), QToolButton::MenuButtonPopup) << n;
      ASSERT_FALSE(b->menu()->actions().isEmpty()) << n;
      for (QAction* m : b->menu()->actions()) EXPECT_TRUE(m->isEnabled()) << n << " " << m->text().toStdString();
    }
    for (const char* m : kTargetItems) {
      QAction* item = form.MenuItem(m);
      QMenu* menu = MenuHolding(form, item);
      ASSERT_NE(menu, nullptr) << m;
      EXPECT_TRUE(menu->isEnabled()) << m;
      EXPECT_TRUE(item->isVisible()) << m;
      EXPECT_EQ(item->isEnabled(), target) << m;
    }
  };
  form.UpdateControls();
  check(false, false, "at start");
  AppendGridItem(form.ImagoMView2, {"", "", "Scanned", 40, 30, 3, 8, 300, 300});
  ShowPage(form, 40, 30);
  check(true, true, "a page shown, one Target page");
  form.ImagoVect1->Blank();
  form.UpdateControls();
  check(false, true, "the view blanked");
  ShowPage(form, 40, 30);
  check(true, true, "a page shown again");

  // A click on a drawing button (at its left half, away from the arrow)
  // puts the page view into its mode; the drop-down's command runs.
  for (const char* n : {"WhiteOutbutton", "HightlightButton"}) {
    QToolButton* b = ToolButton(form, n);
    Click(b, Qt::LeftButton, QPoint(b->height() / 2, b->height() / 2));
    EXPECT_TRUE(form.Button(n)->isChecked()) << n;
    EXPECT_EQ(form.ImagoVect1->GetObjectInteraction(), TImagoVect::oiBox) << n;
  }
  QToolButton* memo = ToolButton(form, "MemoButton");
  Click(memo, Qt::LeftButton, QPoint(memo->height() / 2, memo->height() / 2));
  EXPECT_EQ(form.ImagoVect1->GetObjectInteraction(), TImagoVect::oiMemo);
  int asked = 0;
  form.ColorDialogHook = [&asked](TColor& c) {
    ++asked;
    c = 0x00FF00;
    return true;
  };
  QMenu* colours = ToolButton(form, "HightlightButton")->menu();
  ASSERT_NE(colours, nullptr);
  colours->actions().first()->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(form.RegForm->AnnotateHighLightColor, 0x00FF00u);
}

TEST(MainWindowWidgets, ClicksInThePageViewChangeTheZoomShown) {
  TAppTestEnv env;
  TBoxes boxes;
  TForm1 form;
  Show(form, 1200, 760);
  ShowPage(form, 600, 900);
  form.MyFitToWidth();
  const std::string fitted = form.StatusText(6);
  ASSERT_EQ(fitted.rfind("Zoom: ", 0), 0u) << fitted;
  ASSERT_TRUE(form.Button("ZoomButton")->isChecked());
  const QPoint mid(form.ImagoVect1->width() / 2, form.ImagoVect1->height() / 2);
  // Left click zooms in, right click out; the panel follows the view.
  Click(form.ImagoVect1, Qt::LeftButton, mid);
  const std::string in = form.StatusText(6);
  EXPECT_NE(in, fitted);
  EXPECT_EQ(in, "Zoom: " + std::to_string(std::lround(form.ImagoVect1->ZoomX())) + "%");
  Click(form.ImagoVect1, Qt::RightButton, mid);
  Click(form.ImagoVect1, Qt::RightButton, mid);
  EXPECT_NE(form.StatusText(6), in);
  EXPECT_EQ(form.StatusText(6), "Zoom: " + std::to_string(std::lround(form.ImagoVect1->ZoomX())) + "%");
}

TEST(MainWindowWidgets, StatusPanelsHoldTheirTexts) {
  TAppTestEnv env;
  TBoxes boxes;
  // A long short-date format ("Date: 17.12.2026").
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TForm1 form;
  Show(form, 1600, 1000);
  const std::string doc = env.Root + "Document.tif";
  std::ofstream(doc) << std::string(3000000, 'x');
  // Five-digit sizes, 24 bits at 300 dpi, a document with a date and a size.
  AppendGridItem(form.ImagoMView1, {"/gone/QuilletTmp7.tif", doc + "_1", "Document.tif", 24800, 35080, 3, 8, 300, 300});
  form.DescribeItem(form.ImagoMView1, 0);
  form.StatusBar->layout()->activate();
  QApplication::processEvents();
  for (int i = 0; i <= 5; ++i) {
    QLabel* p = form.StatusPanels[static_cast<size_t>(i)];
    ASSERT_FALSE(p->text().isEmpty()) << i;
    const int need = p->fontMetrics().horizontalAdvance(p->text());
    EXPECT_LE(need, p->contentsRect().width()) << "panel " << i << " cuts \"" << p->text().toStdString() << "\"";
    const int design[6] = {80, 100, 100, 100, 143, 190};
    EXPECT_GE(p->width(), design[i]) << i;
  }
  EXPECT_EQ(form.StatusText(2), "Dim: 24800 x 35080");
  EXPECT_EQ(form.StatusText(4), "16.777.216 Colors (24 bit)");
  // The last panel takes the rest, and the progress bar covers panel 5.
  QLabel* last = form.StatusPanels[6];
  EXPECT_GE(last->width(), 50);
  EXPECT_LE(last->geometry().right(), form.StatusBar->width());
  form.ProgressBar1->show();
  EXPECT_EQ(form.ProgressBar1->geometry().left(), form.StatusPanels[5]->geometry().left());
  EXPECT_EQ(form.ProgressBar1->width(), form.StatusPanels[5]->width());
  QLocale::setDefault(QLocale::system());
}

TEST(MainWindowWidgets, SaveImageButtonRunsTheImageSaveDialog) {
  TAppTestEnv env;
  PxFormatsInitialize();
  TBoxes boxes;
  TForm1 form;
  boxes.Texts.clear();  // the start's word on Ghostscript
  Show(form, 1200, 760);
  ShowPage(form, 40, 30);
  QToolButton* save = ToolButton(form, "SaveButton");
  ASSERT_TRUE(save && save->isEnabled());

  // The dialog: a save dialog whose "Advanced" is shown, enabled for a PDF
  // name, and opens the output settings in their PDF layout.
  const std::string out = env.Root + "home/page.png";
  bool sawDialog = false, sawAdvanced = false;
  std::string layout, pdfNote, pngNote;
  WhenShown<QFileDialog>([&](QFileDialog* w) {
    sawDialog = w->acceptMode() == QFileDialog::AcceptSave;
    auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    QPushButton* advanced = nullptr;
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->text().startsWith("Advanced")) advanced = b;
    ASSERT_NE(advanced, nullptr) << "no Advanced button";
    edit->setText(QString::fromStdString(env.Root + "home/page.pdf"));
    // The dialog looks at the typed name on its timer.
    PumpUntil([&] { return advanced->isEnabled(); }, kHangMs);
    sawAdvanced = advanced->isVisible() && advanced->isEnabled();
    WhenShown<QDialog>(
        [&layout](QDialog* d) {
          if (auto* q = qobject_cast<TImageQual*>(d))
            layout = std::string(q->GroupBox1->isVisible() ? "pdf" : "") + (q->GroupBox2->isVisible() ? "tiff" : "");
          else
            layout = "other: " + d->windowTitle().toStdString();
          d->reject();
        },
        [w](QDialog* d) { return d != w && d->isModal(); });
    if (sawAdvanced) advanced->click();
    // What the save does with the marks, said for the type typed.
    auto* note = w->findChild<QLabel*>("NoteLabel");
    EXPECT_NE(note, nullptr) << "the dialog says nothing of the marks";
    if (note)
      PumpUntil([&] { return (pdfNote = note->text().toStdString()).find("burnt") != std::string::npos; }, kHangMs);
    edit->setText(QString::fromStdString(out));
    if (note)
      PumpUntil([&] { return (pngNote = note->text().toStdString()).find("cannot") != std::string::npos; }, kHangMs);
    QMetaObject::invokeMethod(w, "accept");
  });
  Click(save, Qt::LeftButton);
  EXPECT_TRUE(sawDialog);
  EXPECT_TRUE(sawAdvanced);
  EXPECT_EQ(layout, "pdf");
  EXPECT_NE(pdfNote.find("burnt into the page"), std::string::npos) << pdfNote;
  EXPECT_NE(pngNote.find("cannot hold marks"), std::string::npos) << pngNote;
  std::ifstream f(out, std::ios::binary);
  char sig[8] = {};
  f.read(sig, 8);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG") << "nothing written at " << out;
  EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts.front();
}

// Every tool button says what it does and shows an icon of its own that
// fills the toolbar's icon size: the desktop theme's where it has one and
// the drawn one (what a desktop without an icon theme shows).
TEST(MainWindowWidgets, EachToolButtonHasItsHintAndAnIconOfItsOwn) {
  TAppTestEnv env;
  TBoxes boxes;
  TForm1 form;
  Show(form, 1200, 760);
  const std::pair<const char*, const char*> hints[] = {
      {"UndoButton", "Undo"},
      {"RotateNegativeNinty", "Rotate Left"},
      {"RotateNintyButton", "Rotate Right"},
      {"CustomRotateButton", "Rotate Custom"},
      {"DeSpeckleButton", "Despeckle Image (B&W Only)"},
      {"DeSkewButton", "Deskew Image"},
      {"AutoCropButton", "Remove Borders"},
      {"PrintButton", "Print Image"},
      {"SaveButton", "Save Image"},
      {"NormalButton", "Select Annotations"},
      {"MoveButton", "Move Image Around"},
      {"ZoomButton", "Enlarge/Shrink Image"},
      {"HightlightButton", "Add Highlight Annotation"},
      {"WhiteOutbutton", "Add Solid Rectangle Annotation"},
      {"MemoButton", "Add Memo Annotation"},
      {"TextButton", "Add Angled Text Annotation"},
  };
  const QSize size = form.MainToolbar->iconSize();
  ASSERT_EQ(form.Toolbar971->iconSize(), size);
  ASSERT_GE(size.width(), 16);
  for (bool drawn : {false, true}) {
    SCOPED_TRACE(drawn ? "drawn" : "as shown");
    std::vector<std::pair<std::string, QImage>> icons;
    for (const auto& [name, hint] : hints) {
      SCOPED_TRACE(name);
      QAction* a = form.Button(name);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->toolTip().toStdString(), hint);
      const QIcon icon = drawn ? DrawnCommandIcon(name) : a->icon();
      const QImage img = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
      ASSERT_FALSE(img.isNull());
      // Not a small glyph in the middle: what it draws spans most of the
      // icon's width and height.
      int left = img.width(), right = -1, top = img.height(), bottom = -1;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
          if (qAlpha(img.pixel(x, y)) > 64) {
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
          }
      EXPECT_GE(right - left + 1, img.width() * 6 / 10) << "a glyph too narrow for the button";
      EXPECT_GE(bottom - top + 1, img.height() * 6 / 10) << "a glyph too low for the button";
      icons.emplace_back(name, img);
    }
    // No two commands share an icon: at least a tenth of the pixels differ.
    for (size_t i = 0; i < icons.size(); ++i)
      for (size_t j = i + 1; j < icons.size(); ++j) {
        const QImage &a = icons[i].second, &b = icons[j].second;
        int differ = 0;
        for (int y = 0; y < std::min(a.height(), b.height()); ++y)
          for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            differ += std::abs(qAlpha(p) - qAlpha(q)) > 60 || std::abs(qGray(p) - qGray(q)) > 60;
          }
        EXPECT_GT(differ, a.width() * a.height() / 10) << icons[i].first << " and " << icons[j].first << " look alike";
      }
  }
}

// File > Open File offers every extension the readers take in its first,
// combined entry, and PDF files in an entry of their own.
TEST(MainWindowWidgets, OpenFileOffersEveryReadableExtensionAndPdf) {
  TAppTestEnv env;
  PxFormatsInitialize();
  TBoxes boxes;
  TForm1 form;
  Show(form, 1200, 760);
  QAction* open = form.MenuItem("Open File");
  ASSERT_TRUE(open && open->isEnabled());
  QStringList filters;
  QString chosen;
  WhenShown<QFileDialog>([&](QFileDialog* w) {
    filters = w->nameFilters();
    chosen = w->selectedNameFilter();
    w->reject();
  });
  open->trigger();
  ASSERT_FALSE(filters.isEmpty()) << "no open dialog";
  // (The dialog adds each entry's masks again in both cases: the last
  // parentheses hold what it matches.)
  EXPECT_TRUE(chosen.startsWith("Common Graphic Files")) << chosen.toStdString();
  EXPECT_TRUE(filters.first().startsWith(chosen)) << "the combined entry is not the one shown first";
  bool pdfEntry = false;
  for (const QString& f : filters) pdfEntry |= f.startsWith("PDF") && f.contains("(*.pdf)");
  EXPECT_TRUE(pdfEntry) << filters.join(" | ").toStdString();
  const QString combined = filters.first();
  const QStringList masks =
      combined.mid(combined.lastIndexOf('(') + 1).chopped(1).split(QRegularExpression("[; ]"), Qt::SkipEmptyParts);
  for (const char* name : {"two.pdf", "scan.tiff", "scan.tif", "photo.jpeg", "photo.jpg", "gray.pgm", "colour.ppm",
                           "bits.pbm", "old.dib", "pic.bmp", "pic.png", "pic.gif", "pic.jp2"})
    EXPECT_TRUE(QDir::match(masks, QString::fromLatin1(name))) << name << " is hidden by " << chosen.toStdString();
}

// The drop-down half of Add Memo Annotation, then Memo Font: Qt's font
// dialog as a window of its own (family, style, size, effects and the
// colour); what is chosen is kept in the memo font's settings and drawn by
// the next memo.
TEST(MainWindowWidgets, MemoFontChoosesFamilySizeAndColourInAFontWindow) {
  TAppTestEnv env;
  TBoxes boxes;
  TForm1 form;
  Show(form, 1200, 760);
  ShowPage(form, 400, 300);
  QToolButton* memo = ToolButton(form, "MemoButton");
  ASSERT_TRUE(memo && memo->menu());
  QAction* item = nullptr;
  for (QAction* a : memo->menu()->actions())
    if (a->text() == "Memo Font") item = a;
  ASSERT_NE(item, nullptr);
  const QString family = QFontInfo(QApplication::font()).family();
  bool shown = false;
  QSize windowSize;
  WhenShown<QFontDialog>([&](QFontDialog* d) {
    shown = d->isWindow();
    windowSize = d->size();
    QFont f(family);
    f.setPointSize(20);
    f.setBold(true);
    d->setCurrentFont(f);
    auto* colour = d->findChild<QComboBox*>("FontColour");
    ASSERT_NE(colour, nullptr) << "no colour choice";
    colour->setCurrentIndex(8);  // red
    d->accept();
  });
  // A dialog that never shows Qt's font window is closed, for the test to
  // fail rather than wait.
  QTimer::singleShot(20000, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
  });
  item->trigger();
  ASSERT_TRUE(shown) << "no font window";
  EXPECT_GE(windowSize.width(), 300);
  EXPECT_GE(windowSize.height(), 200);
  EXPECT_EQ(form.RegForm->AnnotateMemoFontName, family.toStdString());
  EXPECT_EQ(form.RegForm->AnnotateMemoFontSize, 20);
  EXPECT_EQ(form.RegForm->AnnotateMemoFontStyle, "1000");
  EXPECT_EQ(form.RegForm->AnnotateMemoFontColor, 8);
  // The next memo takes it.
  form.MemoClick();
  EXPECT_EQ(form.ImagoVect1->GetObjFontName(-1), family.toStdString());
  EXPECT_EQ(form.ImagoVect1->GetObjFontStyles(-1), fsBold);
  EXPECT_EQ(form.ImagoVect1->GetObjPenColor(-1), 0x0000FFu);
}

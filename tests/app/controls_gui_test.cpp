// The small controls and windows: pixel probes of the percent bar, the
// centred gradient's rows, the tone helper's sink, the message box (Esc, no
// default button, widening, the Ctrl+C text, AskNoMore) and the custom-rotate
// window's up/down buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QPainter>
#include <QStatusBar>
#include <QToolButton>

#include "app/MessageDialog.h"
#include "app/SmallControls.h"
#include "app/SmallForms.h"
#include "platform/core/Exceptions.h"
#include "tests/app/AppTestEnv.h"

namespace {

// Checks small widgets by drawing them into images and probing pixels, and dialogs by running them
// and answering from inside. Painted controls are read through Buffer or Render, so they need not
// be shown. A modal box is driven through its OnShown hook, which runs while Execute waits and has
// to end the box, or the test would hang. The beep sink and the address opener outlive a test, so
// the tests that set them put nullptr back before their locals go. Face is the background gray
// expected wherever neither fill nor frame is painted.
QColor Face() { return QColor(0xF0, 0xF0, 0xF0); }

// Looks at rows 1 to 10 of a 12-row bar; rows 0 and 11 are left out because the frame's lines run
// there.
bool ColumnIs(const QImage& img, int x, const QColor& c) {
  for (int y = 1; y < 11; ++y)
    if (img.pixelColor(x, y) != c) return false;
  return true;
}

TEST(ProgressBar, ValuesOutOfRangeShowAnEmptyBar) {
  Application();
  for (int v : {150, -5}) {
    TMacProgressBar bar;
    // Asks for a height of 30 on purpose: the bar keeps its own height of 12.
    bar.SetBounds(0, 0, 100, 30);
    EXPECT_EQ(bar.height(), 12);
    // Starts from a half-full bar, so the value out of range has to clear a fill already painted.
    // 150 must give 0, not 100 and not the old 50.
    bar.SetProgress(50);
    bar.SetProgress(v);
    EXPECT_EQ(bar.Progress(), 0) << v;
    const QImage img = bar.Buffer();
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 100; ++x) ASSERT_EQ(img.pixelColor(x, y), Face()) << v << " at " << x << "," << y;
  }
}

TEST(ProgressBar, FillWidthAndFrame) {
  Application();
  TMacProgressBar bar;
  bar.SetBounds(0, 0, 227, 12);
  bar.SetProgress(1);
  EXPECT_EQ(bar.FillWidth(), 3);  // round(2.27) = 2, painted as 3
  QImage img = bar.Buffer();
  // Only the stretched body: it starts at x 0 and the caps are not drawn.
  EXPECT_NE(img.pixelColor(0, 5), Face());
  // Not black either, so the pixel is the fill's and not the frame's left edge.
  EXPECT_NE(img.pixelColor(0, 5), QColor(Qt::black));
  EXPECT_TRUE(ColumnIs(img, 5, Face()));
  // The sunken frame outside a status bar: black top and left, white right.
  EXPECT_EQ(img.pixelColor(100, 0), QColor(Qt::black));
  EXPECT_EQ(img.pixelColor(226, 5), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(100, 11), QColor(Qt::white));

  bar.SetProgress(50);
  img = bar.Buffer();
  EXPECT_EQ(bar.FillWidth(), 114);  // 113.5 rounds to even
  EXPECT_NE(img.pixelColor(112, 5), Face());
  // The fill takes columns 0 to 113, so 112 is inside it and 120 is well past its end.
  EXPECT_TRUE(ColumnIs(img, 120, Face()));
  // Back to a lower value: nothing of the longer fill stays behind.
  bar.SetProgress(10);
  img = bar.Buffer();
  EXPECT_TRUE(ColumnIs(img, 60, Face()));

  QStatusBar status;
  // Declared after its parent, so it is destroyed first and leaves the status bar's child list. In
  // the other order the status bar would delete an object that lives on the stack.
  TMacProgressBar inStatus(&status);
  inStatus.SetBounds(0, 0, 227, 12);
  inStatus.SetProgress(1);
  img = inStatus.Buffer();
  EXPECT_EQ(img.pixelColor(100, 0), Face());
  EXPECT_EQ(img.pixelColor(226, 5), Face());
}

TEST(GradientPanel, VerticalCentreRowsAndRepaints) {
  Application();
  TKPanelMvGrad p;
  p.resize(40, 18);
  // Without a bevel the outermost rows belong to the gradient and can be probed too.
  p.SetBevelOuter(bvNone);
  p.SetBeginColor(0x000000);
  p.SetEndColor(0xFFFFFF);
  p.SetGradientStyle(gsVerticalCenter);
  const QImage img = p.Render();
  EXPECT_EQ(img.pixelColor(5, 0), QColor(0, 0, 0));
  EXPECT_EQ(img.pixelColor(5, 17), QColor(0, 0, 0));
  EXPECT_EQ(img.pixelColor(5, 8), QColor(255, 255, 255));
  EXPECT_EQ(img.pixelColor(5, 9), QColor(255, 255, 255));
  // Steps 0..9: row i and row 17 - i share c(i, 9); step 9 paints the two
  // middle rows last.
  for (int i = 0; i <= 7; ++i) {
    // Row 3, for example, gets 3 * 255 / 9 = 85, and so does row 14. The loop stops at 7 because
    // rows 8 and 9 end up white from the last step.
    const int v = MulDiv(i, 255, 9);
    EXPECT_EQ(img.pixelColor(5, i), QColor(v, v, v)) << i;
    EXPECT_EQ(img.pixelColor(5, 17 - i), QColor(v, v, v)) << i;
  }
  // Setting a style or colour that is already set must ask for no repaint, and a real change for
  // exactly one.
  const int before = p.RepaintRequests();
  p.SetGradientStyle(gsVerticalCenter);
  p.SetBeginColor(0x000000);
  EXPECT_EQ(p.RepaintRequests(), before);
  p.SetGradientStyle(gsHorizontal);
  EXPECT_EQ(p.RepaintRequests(), before + 1);
  const QImage h = p.Render();
  // 256 strips over 40 columns: column 0 is strip 3's (strips 0..2 are
  // empty), column 39 strip 252's.
  EXPECT_EQ(h.pixelColor(0, 9), QColor(3, 3, 3));
  // Strip edges are i * 40 / 256, rounded: strip 3 runs from 0.47 to 0.63, so from 0 to 1, and
  // strip 252 from 39.38 to 39.53, so from 39 to 40.
  EXPECT_EQ(h.pixelColor(39, 9), QColor(252, 252, 252));
}

TEST(Bleep, GoesToThePlatformBeep) {
  Application();
  std::vector<std::pair<int, int>> tones;
  SetBeepSink([&](int f, int d) { tones.push_back({f, d}); });
  Bleep(1049, 100);
  Bleep(30000, 100);
  // A negative duration reaches the sink as 0, while the high frequency above passes unchanged.
  Bleep(440, -7);
  SetBeepSink(nullptr);
  EXPECT_EQ(tones, (std::vector<std::pair<int, int>>{{1049, 100}, {30000, 100}, {440, 0}}));
}

// Builds the save question with Yes, No and Cancel. OK has to be hidden explicitly, and the tests
// vary the copy they get.
TMessageDialog Confirm() {
  TMessageDialog d;
  d.DialogCaption.Caption = "Confirm";
  d.Buttons[cmbOK].Visible = false;
  d.Buttons[cmbYes].Visible = d.Buttons[cmbNo].Visible = d.Buttons[cmbCancel].Visible = true;
  d.MessageType = mtConfirmation;
  d.Sound = false;
  d.Width.DefaultWidth = dwScreenDivTwo;
  d.Text = "Do you want to save the Target images?";
  return d;
}

// sendEvent delivers the key before it returns and does not take the event over, so an event on
// the stack is enough.
void SendKey(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
}

TEST(MessageBox, EscapeNoDefaultAndCopyText) {
  Application();
  TMessageDialog d = Confirm();
  // CreateBox hands over a box that is not yet run, so its buttons and text can be examined
  // without a modal loop.
  std::unique_ptr<QDialog> box = d.CreateBox();
  for (QPushButton* b : box->findChildren<QPushButton*>()) EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
  ASSERT_TRUE(box->findChild<QPushButton*>(QStringLiteral("Yes")));
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirm"));
  EXPECT_EQ(TMessageDialog::CopyText(box.get()),
            "---------------------------\nConfirm\n---------------------------\n"
            "Do you want to save the Target images?\n---------------------------\n"
            "Yes   No   Cancel   \n---------------------------\n");

  // Esc in the shown box gives 2; Ctrl+C puts the text on the clipboard.
  d.OnShown = [](QDialog* b) {
    // The copy has to come first, since Esc ends the box.
    SendKey(b, Qt::Key_C, Qt::ControlModifier);
    SendKey(b, Qt::Key_Escape);
  };
  EXPECT_EQ(d.Execute(), mrCancel);
  // 36 characters cover the rule of 27 dashes, "Confirm" and their two line breaks.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString().substr(0, 36),
            "---------------------------\nConfirm\n");
  // Without Cancel, Esc presses No; closing the window gives 2.
  TMessageDialog yn = Confirm();
  yn.Buttons[cmbCancel].Visible = false;
  yn.OnShown = [](QDialog* b) { SendKey(b, Qt::Key_Escape); };
  EXPECT_EQ(yn.Execute(), mrNo);
  // The same dialog object is run again with another hook; each Execute gives the result of its
  // own run. Closing gives mrCancel even though no Cancel button is visible.
  yn.OnShown = [](QDialog* b) { b->close(); };
  EXPECT_EQ(yn.Execute(), mrCancel);
  // A click gives the button's result.
  yn.OnShown = [](QDialog* b) { b->findChild<QPushButton*>(QStringLiteral("Yes"))->click(); };
  EXPECT_EQ(yn.Execute(), mrYes);
}

TEST(MessageBox, NarrowBoxWidensForItsButtons) {
  Application();
  TMessageDialog d;
  d.Sound = false;
  d.MessageType = mtCustom;
  d.Text = "x";
  d.Width.DefaultWidth = dwCustom;
  // Far too narrow for five buttons of 120, so the box has to grow beyond the width asked for.
  d.Width.Width = 10;
  d.Buttons[cmbOK].Visible = false;
  for (TMsgButton b : {cmbYes, cmbNo, cmbCancel, cmbAbort, cmbRetry}) {
    d.Buttons[b].Visible = true;
    d.Buttons[b].Width = 120;
  }
  std::unique_ptr<QDialog> box = d.CreateBox();
  int minX = 1 << 20, maxX = 0;
  for (QPushButton* b : box->findChildren<QPushButton*>()) {
    minX = std::min(minX, b->x());
    maxX = std::max(maxX, b->x() + b->width());
  }
  EXPECT_GE(minX, 8);
  EXPECT_LE(maxX, box->width() - 8);
  // Five buttons and four gaps of 4 make 616 pixels; with the margins of 8 the box is at least 632
  // wide.
  EXPECT_EQ(maxX - minX, 5 * 120 + 4 * 4);
}

TEST(MessageBox, CheckedAskNoMoreReturnsOneUnshown) {
  Application();
  TMessageDialog d = Confirm();
  d.AskNoMore.Visible = true;
  int closes = 0;
  // Counts the calls, so that the second Execute can be shown not to make one.
  d.OnClose = [&](TMessageDialog*, bool checked) {
    ++closes;
    EXPECT_TRUE(checked);
  };
  d.OnShown = [](QDialog* b) {
    b->findChild<QCheckBox*>(QStringLiteral("AskNoMore"))->setChecked(true);
    b->findChild<QPushButton*>(QStringLiteral("No"))->click();
  };
  EXPECT_EQ(d.Execute(), mrNo);
  EXPECT_TRUE(d.AskNoMore.Checked);
  EXPECT_EQ(closes, 1);
  bool shown = false;
  d.OnShown = [&](QDialog* b) {
    shown = true;
    // Ends the box should it appear after all, so a failure is reported instead of leaving Execute
    // waiting.
    b->done(mrNo);
  };
  // The result is mrOk although the earlier answer was No and the OK button is hidden: the
  // remembered tick does not bring back the last answer.
  EXPECT_EQ(d.Execute(), mrOk);
  EXPECT_FALSE(shown);
  EXPECT_EQ(closes, 1);
}

TEST(SmallWindows, CustomRotateUpDownAndSplashProgress) {
  Application();
  TRotateCustom r;
  // Three steps up end at 183, so the field starts at 180.
  for (int i = 0; i < 3; ++i) r.UpButton->click();
  EXPECT_EQ(r.Edit1->text(), QStringLiteral("183"));
  r.DownButton->click();
  EXPECT_EQ(r.Edit1->text(), QStringLiteral("182"));
  r.Edit1->setText(QStringLiteral("4000"));
  r.UpDown1Click(true);
  EXPECT_EQ(r.Edit1->text(), QStringLiteral("4001"));  // not limited to a range
  r.Edit1->setText(QStringLiteral("abc"));
  // The conversion fails before the field is written, so the text typed stays as it was.
  EXPECT_THROW(r.UpDown1Click(true), EConvertError);
  EXPECT_EQ(r.Edit1->text(), QStringLiteral("abc"));

  TfrmSplash s;
  EXPECT_EQ(s.ProgressBar->Progress(), 0);
  s.SetProgress(40);
  EXPECT_EQ(s.ProgressBar->Progress(), 40);

  // Tiles cover a window that is not a whole number of tiles.
  QImage canvas(200, 130, QImage::Format_RGB32);
  // Black beforehand, so that a strip the tiles miss would keep a colour of its own.
  canvas.fill(Qt::black);
  {
    // The inner block ends the painter before the canvas is read.
    QPainter p(&canvas);
    PaintTiles(p, BackgroundTile(), canvas.size());
  }
  const QImage tile = BackgroundTile();
  // 192 and 96 are whole numbers of tiles, so the last pixel shows tile pixel (7, 33), in a tile
  // cut off by both edges.
  EXPECT_EQ(canvas.pixel(199, 129), tile.pixel(199 - 192, 129 - 96));
  EXPECT_EQ(canvas.pixel(100, 10), tile.pixel(4, 10));
}

TEST(SmallWindows, AboutOpensTheSupportAddress) {
  TAppTestEnv env;
  std::string opened;
  // Catches the address instead of opening it. The lambda refers to the local string, so it must
  // be removed before the test returns.
  TAboutForm::SetUrlOpener([&](const std::string& u) {
    opened = u;
    return true;
  });
  TAboutForm a;
  a.Label9Click();
  TAboutForm::SetUrlOpener(nullptr);
  EXPECT_EQ(opened, "mailto:" + SupportAddress());
  EXPECT_EQ(a.windowTitle(), QStringLiteral("About Quillet"));
}

}  // namespace

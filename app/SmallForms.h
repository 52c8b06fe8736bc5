// Quillet's four small windows: the wait window, the splash window, the About
// window and the custom-rotate window. None does work of its own: the main
// window shows them, sets their texts and progress and reads their values.
//
// Ownership: owned by the Qt parent given (the program keeps the splash and
// the wait window until exit). Threads: user-interface thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QWidget>
#include <string>

#include "app/SmallControls.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// "Please Wait": a label and a percent bar; shown without being modal.
// Both it and the splash open in the middle of the screen.
class TWaitForm : public QWidget {
public:
  explicit TWaitForm(QWidget* parent = nullptr);
  QLabel* Label1 = nullptr;
  TMacProgressBar* ProgressBar = nullptr;

protected:
  void showEvent(QShowEvent*) override;
};

// The tile both the splash and the About window paint their background with.
QImage BackgroundTile();
// Tiles `tile` from the top-left corner in rows until `size` is covered.
void PaintTiles(QPainter& p, const QImage& tile, const QSize& size);

class TfrmSplash : public QWidget {
public:
  explicit TfrmSplash(QWidget* parent = nullptr);
  // Sets the bar and repaints the window at once.
  void SetProgress(int percent);
  TMacProgressBar* ProgressBar = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;

protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
};

// The address the About window shows and opens (kept here as the setting's
// default; the settings key "SupportAddress" overrides it).
std::string SupportAddress();

class TAboutForm : public QDialog {
public:
  explicit TAboutForm(QWidget* parent = nullptr);
  QLabel* Label9 = nullptr;
  QPushButton* Button2 = nullptr;
  // Opens "mailto:" + the support address with the desktop's URL opener.
  void Label9Click();
  // The address Label9Click last opened (for tests).
  std::string LastOpened;
  // Test hook: replaces the desktop's URL opener.
  static void SetUrlOpener(std::function<bool(const std::string&)> opener);

protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* o, QEvent* e) override;
};

class TRotateCustom : public QDialog {
public:
  explicit TRotateCustom(QWidget* parent = nullptr);
  QLineEdit* Edit1 = nullptr;
  QToolButton* UpButton = nullptr;
  QToolButton* DownButton = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  // The up/down buttons: the edit's integer + 1 or - 1 written back; a text
  // that is not an integer raises EConvertError and stays as it was.
  void UpDown1Click(bool up);

protected:
  void showEvent(QShowEvent*) override;
};

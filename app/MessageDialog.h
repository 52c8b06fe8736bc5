// TMessageDialog: a component that shows a modal message box whose buttons,
// captions, widths, icon, width rule and position are properties, and
// returns the modal result of the button pressed.
//
// The title bar belongs to the window manager here: the caption is always
// handed to it as the window title (the behaviour the class's SystemSettings
// switch selects); the title font and colours are kept as properties but not
// painted.
//
// Ownership: plain value object; each Execute builds the box, shows it and
// frees it. Threads: user-interface thread only.
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/SmallControls.h"

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom, mtCustomWithGlyph };
enum TDefaultWidth { dwCustom, dwScreenDivTwo, dwButtons };
enum TPosition { poDesigned, poScreenCenter };

// Modal results.
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
             mrAll = 8, mrNoToAll = 9, mrYesToAll = 10 };

struct TCloseButton {
  bool Enable = true;
  bool Visible = true;
};

struct TDialogCaption {
  std::string FontName = "NQASans Serif";
  std::string Caption = "Quillet";  // the program's name unless a caller names the box
  TCloseButton CloseButton;
  TColor ActiveColor = 0x000000;
  TColor InActiveColor = 0x000000;
  TColor ShadowColor = 0x8F170A;
  bool SystemSettings = false;
};

struct TButtonProperty {
  std::string Name;
  bool Visible = false;
  int Width = 50;
};

// The buttons in their fixed order (also the order on the box).
enum TMsgButton { cmbYes, cmbNo, cmbOK, cmbCancel, cmbAbort, cmbRetry, cmbIgnore, cmbAll, cmbNoToAll, cmbYesToAll,
                  cmbHelp, cmbCount };

struct TButtons {
  TButtons();
  std::array<TButtonProperty, cmbCount> Items;
  TButtonProperty& operator[](TMsgButton b) { return Items[b]; }
  const TButtonProperty& operator[](TMsgButton b) const { return Items[b]; }
};

struct TAskNoMore {
  std::string Caption = "Don't show this dialog again";
  bool Visible = false;
  bool Checked = false;
};

struct TPositions {
  int X = -1;
  int Y = -1;
  TPosition DefaultPos = poScreenCenter;
};

struct TMetrics {
  TDefaultWidth DefaultWidth = dwButtons;
  int Width = 0;  // half the screen width at creation
};

class TMessageDialog {
public:
  TMessageDialog();

  TDialogCaption DialogCaption;
  TButtons Buttons;
  QIcon Glyph;
  std::string Text = "Text";
  TAlignment TextAlignment = taLeftJustify;
  TMsgDlgType MessageType = mtInformation;
  int HelpContext = 0;
  QFont Font;
  TAskNoMore AskNoMore;
  std::function<void(TMessageDialog* sender, bool askNoMoreChecked)> OnClose;
  TPositions Positions;
  bool Unicode = false;
  bool Sound = true;
  TMetrics Width;

  // Shows the box modally; the pressed button's result, 2 when closed by the
  // window's close button. With AskNoMore.Checked nothing is shown and the
  // result is 1.
  int Execute();

  // Builds the box without showing it (Execute shows what this builds).
  std::unique_ptr<QDialog> CreateBox();
  // The text Ctrl+C puts on the clipboard for a built box.
  static std::string CopyText(const QDialog* box);
  // Test hook: called with the box once it is shown and running modally.
  std::function<void(QDialog* box)> OnShown;

  static const char* ButtonObjectName(TMsgButton b);
  static int ButtonResult(TMsgButton b);
};

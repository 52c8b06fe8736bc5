// TForm: a top-level window in the class library's shape - a caption,
// Show/Hide/Close with OnCloseQuery and OnClose, and ShowModal, which runs
// the event loop until ModalResult is set or the window is closed.
//
// A TForm is a TCustomControl (its client area is the drawing surface) made
// as a window of its own. Ownership: Qt's parent owns a form made with a
// parent; otherwise its creator does (closing never deletes it).
// Threads: user-interface thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/gui/Controls.h"

enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };
enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };

class TForm : public TCustomControl {
  Q_OBJECT
public:
  explicit TForm(QWidget* parent = nullptr);

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  void Show();
  void Hide();
  // Asks OnCloseQuery, then OnClose (default action caHide; caFree and
  // caHide hide the window, caMinimize minimises it, caNone keeps it).
  // Returns whether the window went away.
  bool Close();
  // Shows the form application-modal and runs the event loop until
  // ModalResult becomes non-zero or the form is closed (then mrCancel);
  // returns that result and hides the form. A form already showing modally
  // returns mrNone at once.
  int ShowModal();
  int ModalResult() const { return FModalResult; }
  void SetModalResult(int result);
  bool Modal() const { return FModal; }

  std::function<void(TForm*, bool& canClose)> OnCloseQuery;
  std::function<void(TForm*, TCloseAction& action)> OnClose;
  std::function<void(TForm*)> OnShow;

protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

private:
  int FModalResult = mrNone;
  bool FModal = false;
  bool FClosing = false;
};

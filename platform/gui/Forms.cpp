/*
 * A form closes through Close() whether the program calls it or the user presses the close button,
 * since closeEvent refuses Qt's own close and calls Close() instead. ShowModal pumps events in
 * place, and FModalResult and the window's visibility are the state that ends its loop.
 */
#include "platform/gui/Forms.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QCoreApplication>

TForm::TForm(QWidget* parent) : TCustomControl(parent) { setWindowFlag(Qt::Window); }

std::string TForm::Caption() const { return windowTitle().toStdString(); }

void TForm::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

void TForm::Show() {
  show();
  raise();
}

void TForm::Hide() { hide(); }

bool TForm::Close() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return false;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  switch (action) {
    case caNone: return false;
    case caMinimize: showMinimized(); break;
    default:
      FClosing = true;
      hide();
      FClosing = false;
      break;
  }
  // A result that OnCloseQuery or OnClose has already set is kept; only an unanswered modal form
  // becomes mrCancel.
  if (FModal && FModalResult == mrNone) SetModalResult(mrCancel);
  return true;
}

void TForm::SetModalResult(int result) {
  FModalResult = result;
  // ShowModal may be asleep in WaitForMoreEvents; without this wake-up it would test the new
  // result only after some later event.
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) d->wakeUp();
}

int TForm::ShowModal() {
  if (FModal) return mrNone;
  FModal = true;
  FModalResult = mrNone;
  setWindowModality(Qt::ApplicationModal);
  Show();
  while (FModalResult == mrNone && isVisible())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  // Reached without a result when the form was hidden by other means than Close(), such as Hide().
  if (FModalResult == mrNone) FModalResult = mrCancel;
  hide();
  setWindowModality(Qt::NonModal);
  FModal = false;
  return FModalResult;
}

void TForm::closeEvent(QCloseEvent* e) {
  if (FClosing) {
    e->accept();
    return;
  }
  // The window's close button goes through the same questions.
  e->ignore();
  Close();
}

void TForm::showEvent(QShowEvent* e) {
  TCustomControl::showEvent(e);
  if (OnShow) OnShow(this);
}

#include "imaging/io/PxView.h"

#include "platform/core/UiQueue.h"

int ScreenDpiX = 96, ScreenDpiY = 96;
int DefaultDpiX = 300, DefaultDpiY = 300;

TPxView::TPxView() : FAlive(std::make_shared<TPxView*>(this)) {}

TPxView::~TPxView() {
  *FAlive = nullptr;
  // Listeners may remove themselves while being told.
  std::vector<TListener> listeners;
  listeners.swap(FListeners);
  for (auto& l : listeners)
    if (l.Callback) l.Callback(l.Object, this, 1);
}

int TPxView::AddChangeListener(TPxViewChangeProc callback, void* object) {
  const int id = FNextListenerId++;
  FListeners.push_back({id, std::move(callback), object});
  return id;
}

void TPxView::RemoveChangeListener(int registration) {
  if (registration < 0) return;
  for (auto it = FListeners.begin(); it != FListeners.end(); ++it)
    if (it->Id == registration) {
      FListeners.erase(it);
      return;
    }
}

void TPxView::NotifyChange() {
  // A copy, so that a listener may add or remove registrations.
  const std::vector<TListener> listeners = FListeners;
  for (const auto& l : listeners)
    if (l.Callback) l.Callback(l.Object, this, 0);
}

void TPxView::SetDpiX(int value) {
  if (value != 0) FDpiX = value;
}

void TPxView::SetDpiY(int value) {
  if (value != 0) FDpiY = value;
}

void TPxView::PostCall(std::function<void(TPxView*)> call) {
  std::weak_ptr<TPxView*> alive = FAlive;
  PostToMainThread([alive, call = std::move(call)] {
    auto p = alive.lock();
    if (p && *p) call(*p);
  });
}

void TPxView::PostMessage(unsigned msg, intptr_t wParam, intptr_t lParam) {
  PostCall([msg, wParam, lParam](TPxView* v) { v->HandleMessage(msg, wParam, lParam); });
}

void TPxView::HandleMessage(unsigned msg, intptr_t wParam, intptr_t) {
  switch (msg) {
    case PXM_REFRESH:
      Update();
      break;
    case PXM_PROGRESS:
      if (OnProgress) OnProgress(this, static_cast<int>(wParam));
      break;
    case PXM_FINISHWORK:
      if (OnFinishWork) OnFinishWork(this);
      break;
    default:
      break;
  }
}

#include "imaging/io/PxView.h"

#include <algorithm>

#include "platform/core/UiQueue.h"

int ScreenDpiX = 96, ScreenDpiY = 96;
int DefaultDpiX = 300, DefaultDpiY = 300;

TPxView::TPxView() : FAlive(std::make_shared<TPxView*>(this)) {}

TPxView::~TPxView() {
  *FAlive = nullptr;
  // Each registration is unlinked before it is told, so that a listener that
  // unregisters itself (or another) meanwhile frees nothing twice.
  while (!FListeners.empty()) {
    TListener first = std::move(FListeners.front());
    FListeners.erase(FListeners.begin());
    if (first.Callback) first.Callback(first.Object, this, 1);
  }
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

void TPxView::CallChangeListeners() {
  // The registrations present now, in order; one removed meanwhile is
  // skipped, and the callback is called from a copy so that it may
  // unregister itself.
  std::vector<int> ids;
  ids.reserve(FListeners.size());
  for (const auto& l : FListeners) ids.push_back(l.Id);
  for (int id : ids) {
    auto it = std::find_if(FListeners.begin(), FListeners.end(), [id](const TListener& l) { return l.Id == id; });
    if (it == FListeners.end() || !it->Callback) continue;
    const TPxViewChangeProc callback = it->Callback;
    void* object = it->Object;
    callback(object, this, 0);
  }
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

// The view side of the image I/O: what an I/O component needs of the page
// view or thumbnail grid it is attached to. The views derive from TPxView.
//
// A view lives on the user-interface thread. Work running on a worker thread
// reaches it only through PostMessage, which hands the message to the
// user-interface thread (platform/core/UiQueue.h); a message posted to a view
// that is gone by then is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/model/PxCore.h"

class TBitmap;
class TCanvas;
class TPxBitmap;
class TPxView;

// Messages an I/O component posts to its view from a worker thread.
enum : unsigned {
  PXM_REFRESH = 8024,      // the view runs Update
  PXM_DSHOWFRAME = 8025,   // a new video frame (lParam: the capture object)
  PXM_DSHOWEVENT = 8026,   // a video graph event (lParam: the capture object)
  PXM_PROGRESS = 8027,     // OnProgress (view, wParam as the percent)
  PXM_FINISHWORK = 8028,   // OnFinishWork (view)
};

// Screen resolution, and the resolution given to images whose file carries
// none (300 x 300 from start-up).
extern int ScreenDpiX, ScreenDpiY;
extern int DefaultDpiX, DefaultDpiY;

// Change listener: called with (object, view, code); code 0 after every
// change, 1 when the view is destroyed (the registration is then freed by
// the view). A listener may add or remove registrations, its own included,
// while it is being called: a registration removed before its turn is not
// called, and every registration hears of the view's end exactly once, in
// registration order.
using TPxViewChangeProc = std::function<void(void* object, TPxView* view, int code)>;

class TPxView {
public:
  TPxView();
  virtual ~TPxView();
  TPxView(const TPxView&) = delete;
  TPxView& operator=(const TPxView&) = delete;

  // Returns the registration (>= 0).
  int AddChangeListener(TPxViewChangeProc callback, void* object);
  // Nothing for an unknown or negative registration.
  void RemoveChangeListener(int registration);
  // Tells every listener (code 0); the same as CallChangeListeners.
  void NotifyChange() { CallChangeListeners(); }
  virtual void CallChangeListeners();
  int ChangeListenerCount() const { return static_cast<int>(FListeners.size()); }

  // Store a resolution when it is not 0.
  virtual void SetDpiX(int value);
  virtual void SetDpiY(int value);
  void SetDpi(int x, int y) {
    SetDpiX(x);
    SetDpiY(y);
  }
  int DpiX() const { return FDpiX; }
  int DpiY() const { return FDpiY; }

  // The view's image, nil for the base view.
  virtual TPxBitmap* GetImageBitmap() { return nullptr; }
  // The view's system bitmap, nil for the base view.
  virtual TBitmap* GetVclBitmap() { return nullptr; }
  virtual void ImageChanged() {}
  // The view's image's alpha channel (nil, false and nothing for the base).
  virtual TPxBitmap* GetAlphaChannel() { return nullptr; }
  virtual bool HasAlphaChannel() { return false; }
  virtual void RemoveAlphaChannel() {}
  // Painting held back while locked (nothing for the base view).
  virtual void LockUpdate() {}
  virtual void UnlockUpdate() {}
  virtual void UnlockUpdateNoRefresh() {}
  // The control's drawing canvas (nil for a view without a window).
  virtual TCanvas* ViewCanvas() { return nullptr; }
  virtual void SetBackground(TColor color) { FBackground = color; }
  TColor Background() const { return FBackground; }
  // Relayout and repaint.
  virtual void Update() {}
  // A page view (as opposed to a thumbnail grid).
  virtual bool IsPageView() const { return false; }
  // Whether the view sits in a window that can receive messages.
  virtual bool HasParentWindow() const { return true; }

  // Thread-safe: the message is handled on the user-interface thread by
  // HandleMessage, unless the view has been destroyed by then.
  void PostMessage(unsigned msg, intptr_t wParam, intptr_t lParam);
  // Thread-safe: runs call(view) on the user-interface thread, unless the
  // view has been destroyed by then.
  void PostCall(std::function<void(TPxView*)> call);
  // Handles 8024, 8027 and 8028; views override for their other messages.
  virtual void HandleMessage(unsigned msg, intptr_t wParam, intptr_t lParam);

  std::function<void(TPxView* sender, int percent)> OnProgress;
  std::function<void(TPxView* sender)> OnFinishWork;

private:
  struct TListener {
    int Id;
    TPxViewChangeProc Callback;
    void* Object;
  };
  std::vector<TListener> FListeners;
  int FNextListenerId = 0;
  int FDpiX = 0, FDpiY = 0;
  TColor FBackground = static_cast<TColor>(0xFF00000F);  // button face
  // Cleared by the destructor; posted messages check it before running.
  std::shared_ptr<TPxView*> FAlive;
};

/*
 * Wraps Qt's application object, screen, cursors, beeps and clipboard behind process-wide objects
 * created on first use. Creating the application installs a dispatcher, so a task posted from any
 * thread enters a locked queue and a queued Qt call runs it on the application's thread.
 * Exceptions from tasks and idle handlers end in HandleException instead of passing through Qt's
 * event loop. The clipboard part translates between numbered formats and Qt's MIME data, and
 * private formats must be registered before they can be stored or read.
 */
#include "platform/gui/Application.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/core/UiQueue.h"
#include "platform/gui/GuiCanvas.h"

namespace {

// QApplication keeps references to argc and argv, so both need static storage.
int GArgc = 1;
char GArgv0[] = "quillet";
char* GArgv[] = {GArgv0, nullptr};
// Process-lifetime objects, never freed: Qt's own global state is torn down
// at exit in an order we do not control, so the application object must not
// be destroyed after it.
TApplication* GApplication = nullptr;
TScreen* GScreen = nullptr;
TClipboard* GClipboard = nullptr;

// Tasks posted from any thread wait here; each queued wake-up runs the
// oldest one. The tasks travel through our own lock rather than inside Qt's
// queued call, so the hand-over from a worker is a synchronisation the
// thread checkers can see (Qt's own queue locks are invisible to them).
std::mutex gUiTasksMutex;
std::deque<TUiTask> gUiTasks;

// Each wake-up takes one task, matching the one push made per post. The lock is released before
// the task runs, so a task may post others.
void RunOldestUiTask() {
  TUiTask task;
  {
    std::lock_guard<std::mutex> lock(gUiTasksMutex);
    if (gUiTasks.empty()) return;
    task = std::move(gUiTasks.front());
    gUiTasks.pop_front();
  }
  try {
    task();
  } catch (...) {
    if (GApplication) GApplication->HandleException(std::current_exception());
  }
}

std::string MimeOf(const std::string& name) { return "application/x-quillet-" + name; }

}  // namespace

// Calls OnIdle when the event loop is about to wait.
class TIdleWatch : public QObject {
public:
  explicit TIdleWatch(TApplication* app) : FApp(app) {
    if (auto* d = QAbstractEventDispatcher::instance())
      connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        // OnIdle may run a nested event loop, which would signal again before it returns; FBusy
        // stops that recursion.
        if (FBusy || !FApp->OnIdle) return;
        FBusy = true;
        bool done = true;
        try {
          FApp->OnIdle(done);
        } catch (...) {
          FApp->HandleException(std::current_exception());
        }
        FBusy = false;
        // With done set to false, an empty queued call gives the loop something to process, so it
        // does not sleep and OnIdle soon gets another turn.
        if (!done) QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection);
      });
  }

private:
  TApplication* FApp;
  bool FBusy = false;
};

TApplication::TApplication() {
  // An existing QApplication is borrowed. FOwnedApp then stays empty, and the destructor leaves
  // Qt's object alone.
  FApp = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!FApp) {
    FOwnedApp = std::make_unique<QApplication>(GArgc, GArgv);
    FApp = FOwnedApp.get();
  }
  InstallGuiCanvas();
  // Posted tasks become queued calls on the application object.
  QApplication* app = FApp;
  SetUiDispatcher([app](TUiTask task) {
    {
      std::lock_guard<std::mutex> lock(gUiTasksMutex);
      gUiTasks.push_back(std::move(task));
    }
    // Sent after the push, so the wake-up finds its task. The queued connection runs it later in
    // the thread that app belongs to, never inside the post.
    QMetaObject::invokeMethod(app, [] { RunOldestUiTask(); }, Qt::QueuedConnection);
  });
  FIdle = new TIdleWatch(this);
}

TApplication::~TApplication() {
  // The dispatcher goes first because it holds a raw pointer to the application object; later
  // posts fall back to the built-in queue. The idle watch goes next, while Qt's application still
  // exists.
  SetUiDispatcher({});
  delete FIdle;
  FOwnedApp.reset();
}

void TApplication::ProcessMessages() {
  // Picks up tasks left in the built-in queue, such as those posted before the dispatcher was
  // installed.
  ProcessPostedTasks();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::sendPostedEvents();
}

void TApplication::Run() {
  // Cleared at entry so that Run can be used again after an earlier Terminate.
  FTerminated = false;
  while (!FTerminated) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  }
}

void TApplication::Terminate() {
  FTerminated = true;
  // Run may be asleep waiting for events and would not look at the flag until one came. instance()
  // gives the calling thread's dispatcher, so this wakes the loop when called on the thread that
  // runs it.
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) d->wakeUp();
}

void TApplication::HandleException(std::exception_ptr e) {
  std::string message = "Unknown error";
  try {
    // Rethrowing is the way to get at the type behind an exception_ptr. A null pointer, or an
    // exception not derived from std::exception, keeps the default message.
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    message = ex.what();
  } catch (...) {
  }
  if (OnException)
    OnException(message);
  else
    std::fprintf(stderr, "%s\n", message.c_str());
}

void TApplication::SetTitle(const std::string& t) {
  // Kept as the application's name only: given to Qt as the display name,
  // it would be appended to every window's title (" — Quillet").
  FTitle = t;
}

TApplication* Application() {
  // Creation is not locked, and Qt wants its application made on the main thread, so the first
  // call belongs there.
  if (!GApplication) GApplication = new TApplication;
  return GApplication;
}

// --- TScreen

int TScreen::PixelsPerInch() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? static_cast<int>(std::lround(s->logicalDotsPerInch())) : 96;
}

int TScreen::Width() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 0;
}

int TScreen::Height() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 0;
}

int TScreen::ColorDepth() const {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->depth() : 24;
}

TRect TScreen::WorkAreaRect() const {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return {};
  const QRect r = s->availableGeometry();
  // TRect excludes its right and bottom edges, while QRect::right() is left + width - 1. For left
  // 0 and width 1920 this gives 1920, not 1919.
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

QCursor TScreen::Cursor(int number) const {
  // Shapes registered with SetCursorShape win over the built-in ones, even for the same number.
  // Unknown numbers get the arrow.
  auto it = FCursors.find(number);
  if (it != FCursors.end()) return it->second;
  switch (number) {
    case crNone: return QCursor(Qt::BlankCursor);
    case crCross: return QCursor(Qt::CrossCursor);
    case crIBeam: return QCursor(Qt::IBeamCursor);
    case crSizeNESW: return QCursor(Qt::SizeBDiagCursor);
    case crSizeNS: return QCursor(Qt::SizeVerCursor);
    case crSizeNWSE: return QCursor(Qt::SizeFDiagCursor);
    case crSizeWE: return QCursor(Qt::SizeHorCursor);
    case crUpArrow: return QCursor(Qt::UpArrowCursor);
    case crHourGlass:
    case crSQLWait: return QCursor(Qt::WaitCursor);
    case crDrag:
    case crMultiDrag: return QCursor(Qt::DragCopyCursor);
    case crNoDrop:
    case crNo: return QCursor(Qt::ForbiddenCursor);
    case crHSplit: return QCursor(Qt::SplitHCursor);
    case crVSplit: return QCursor(Qt::SplitVCursor);
    case crAppStart: return QCursor(Qt::BusyCursor);
    case crHelp: return QCursor(Qt::WhatsThisCursor);
    case crHandPoint: return QCursor(Qt::PointingHandCursor);
    case crSizeAll: return QCursor(Qt::SizeAllCursor);
    default: return QCursor(Qt::ArrowCursor);
  }
}

void TScreen::SetCursorShape(int number, const QCursor& cursor) { FCursors[number] = cursor; }

bool TScreen::HasCursor(int number) const { return FCursors.count(number) != 0; }

// Keeps at most one entry of its own on Qt's override stack by removing the old one before pushing
// the next; crDefault pushes none. As an equal number returns early, a new shape registered for
// the current number shows only after switching away and back.
void TScreen::SetCursor(int number) {
  if (number == FCurrent) return;
  if (FCurrent != crDefault) QApplication::restoreOverrideCursor();
  FCurrent = number;
  if (number != crDefault) QApplication::setOverrideCursor(Cursor(number));
}

TScreen* Screen() {
  if (!GScreen) GScreen = new TScreen;
  return GScreen;
}

void Beep() { QApplication::beep(); }

namespace {
std::function<void(int, int)>& BeepSink() {
  static std::function<void(int, int)> sink;
  return sink;
}
}  // namespace

void SetBeepSink(std::function<void(int, int)> sink) { BeepSink() = std::move(sink); }

// Frequency and duration reach only an installed sink; the fallback is the system's plain beep.
void BeepTone(int frequency, int durationMs) {
  if (BeepSink()) {
    BeepSink()(frequency, durationMs);
    return;
  }
  QApplication::beep();
}

// --- TClipboard

unsigned TClipboard::RegisterFormat(const std::string& name) {
  auto it = FByName.find(name);
  if (it != FByName.end()) return it->second;
  // Numbers follow the count of names registered so far, so the third new name gets 0xC002.
  // Removing entries would make numbers repeat.
  const unsigned n = 0xC000u + static_cast<unsigned>(FByName.size());
  FByName[name] = n;
  FByNumber[n] = name;
  return n;
}

// An empty result means the number was not registered; the methods below rely on that.
std::string TClipboard::FormatName(unsigned format) const {
  auto it = FByNumber.find(format);
  return it == FByNumber.end() ? std::string() : it->second;
}

bool TClipboard::HasFormat(unsigned format) const {
  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  if (!m) return false;
  switch (format) {
    case CF_TEXT:
    case CF_UNICODETEXT: return m->hasText();
    case CF_BITMAP:
    case CF_DIB: return m->hasImage();
    case CF_HDROP: return m->hasUrls();
    default: {
      const std::string name = FormatName(format);
      return !name.empty() && m->hasFormat(QString::fromStdString(MimeOf(name)));
    }
  }
}

std::string TClipboard::AsText() const { return QGuiApplication::clipboard()->text().toStdString(); }

void TClipboard::SetAsText(const std::string& text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

bool TClipboard::SetDIB(const void* dib, size_t size) {
  // The fixed fields read below end at byte 36, so 40 bytes cover them.
  if (!dib || size < 40) return false;
  // A BMP file is the DIB behind a 14-byte file header.
  const auto* p = static_cast<const uint8_t*>(dib);
  uint32_t header, colours = 0;
  uint16_t bits;
  std::memcpy(&header, p, 4);
  std::memcpy(&bits, p + 14, 2);
  std::memcpy(&colours, p + 32, 4);
  if (header < 40 || header > size) return false;
  // A count of 0 at 8 bits or fewer means a full palette. For 4 bits with a 40-byte header that is
  // 16 entries of 4 bytes, and the pixels start at 14 + 40 + 64 = 118.
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  if (colours > 256) return false;
  const uint32_t offset = 14 + header + colours * 4;
  QByteArray file(static_cast<qsizetype>(14 + size), 0);
  uint8_t* f = reinterpret_cast<uint8_t*>(file.data());
  f[0] = 'B';
  f[1] = 'M';
  const uint32_t total = static_cast<uint32_t>(file.size());
  std::memcpy(f + 2, &total, 4);
  std::memcpy(f + 10, &offset, 4);
  std::memcpy(f + 14, dib, size);
  QImage img;
  // The clipboard is not touched until the image has decoded, so a refused DIB leaves its contents
  // as they were.
  if (!img.loadFromData(file, "BMP") || img.isNull()) return false;
  auto* m = new QMimeData;
  m->setImageData(img);
  // The clipboard takes ownership of m, so it is not deleted here.
  QGuiApplication::clipboard()->setMimeData(m);
  return true;
}

HGLOBAL TClipboard::GetDIB() const {
  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  if (!m || !m->hasImage()) return nullptr;
  QImage img = qvariant_cast<QImage>(m->imageData()).convertToFormat(QImage::Format_RGB888);
  if (img.isNull()) return nullptr;
  const int w = img.width(), h = img.height();
  // DIB rows are padded to 4 bytes: a width of 5 needs 15 bytes and takes 16.
  const size_t row = ((static_cast<size_t>(w) * 24 + 31) / 32) * 4;
  HGLOBAL block = GlobalAlloc(40 + row * static_cast<size_t>(h));
  if (!block) return nullptr;
  auto* d = static_cast<uint8_t*>(GlobalLock(block));
  // Also sets the header fields not written below, and the row padding, to zero.
  std::memset(d, 0, 40 + row * static_cast<size_t>(h));
  const uint32_t hs = 40, ppm = 3780;
  const int32_t iw = w, ih = h;
  const uint16_t planes = 1, bc = 24;
  std::memcpy(d, &hs, 4);
  std::memcpy(d + 4, &iw, 4);
  std::memcpy(d + 8, &ih, 4);
  std::memcpy(d + 12, &planes, 2);
  std::memcpy(d + 14, &bc, 2);
  const uint32_t imageSize = static_cast<uint32_t>(row * static_cast<size_t>(h));
  std::memcpy(d + 20, &imageSize, 4);
  std::memcpy(d + 24, &ppm, 4);
  std::memcpy(d + 28, &ppm, 4);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = img.constScanLine(y);
    // A positive height means the bottom row comes first, so for h = 3 the image's row 0 goes to
    // row 2 of the block.
    uint8_t* o = d + 40 + row * static_cast<size_t>(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      // Qt's RGB888 stores red first, a 24-bit DIB blue first, so the outer two bytes are swapped.
      o[x * 3] = s[x * 3 + 2];
      o[x * 3 + 1] = s[x * 3 + 1];
      o[x * 3 + 2] = s[x * 3];
    }
  }
  GlobalUnlock(block);
  return block;
}

void TClipboard::SetFiles(const std::vector<std::string>& paths) {
  auto* m = new QMimeData;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  m->setUrls(urls);
  QGuiApplication::clipboard()->setMimeData(m);
}

std::vector<std::string> TClipboard::Files() const {
  std::vector<std::string> out;
  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  if (!m) return out;
  // Links that are not local files are dropped, so the result can be shorter than the clipboard's
  // list.
  for (const QUrl& u : m->urls())
    if (u.isLocalFile()) out.push_back(u.toLocalFile().toStdString());
  return out;
}

void TClipboard::SetFormatData(unsigned format, const std::vector<uint8_t>& data, bool add) {
  const std::string name = FormatName(format);
  if (name.empty()) return;
  // setMimeData replaces the whole contents, so with add set the existing formats are first copied
  // into the new object. The new data is stored last and thus wins over an older entry of the same
  // format.
  auto* m = new QMimeData;
  if (add)
    if (const QMimeData* old = QGuiApplication::clipboard()->mimeData())
      for (const QString& f : old->formats()) m->setData(f, old->data(f));
  m->setData(QString::fromStdString(MimeOf(name)),
             QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
  QGuiApplication::clipboard()->setMimeData(m);
}

std::vector<uint8_t> TClipboard::FormatData(unsigned format) const {
  const std::string name = FormatName(format);
  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  // An empty vector stands alike for an unregistered number, a format that is absent and data of
  // zero length.
  if (name.empty() || !m) return {};
  const QByteArray b = m->data(QString::fromStdString(MimeOf(name)));
  return std::vector<uint8_t>(b.begin(), b.end());
}

void TClipboard::Clear() { QGuiApplication::clipboard()->clear(); }

TClipboard* Clipboard() {
  // One shared object keeps one table of registered formats, so all callers agree on the numbers.
  if (!GClipboard) GClipboard = new TClipboard;
  return GClipboard;
}

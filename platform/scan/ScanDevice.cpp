/*
 * Drives scanners through the SANE library, which is loaded at run time, and turns scanned pages
 * into DIBs. Calls into the library are passed to one scanner thread through OnScanner or
 * RunOnScanThread, so a device's handle and page state are worked on there. A page runs from
 * StartPage, which reads the resolution, starts the device and takes the frame format, through
 * repeated ReadRows calls until eof, or to Cancel. Devices that are open are also listed in gOpen,
 * so that shutdown can close their handles before it ends the library.
 */
#include "platform/scan/ScanDevice.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/DynLib.h"
#include "platform/scan/ScanThread.h"

void ScanEndLibrary();

namespace {

// The scanner library, loaded when scanners are first asked for, so that
// programs that never scan do not load it (and its backends) at start-up.
struct TSane {
  // The pointer types are taken from the SANE header. decltype does not evaluate its operand, so
  // naming the functions here makes no link-time reference to the library.
  decltype(&::sane_init) init = nullptr;
  decltype(&::sane_exit) exit = nullptr;
  decltype(&::sane_get_devices) get_devices = nullptr;
  decltype(&::sane_open) open = nullptr;
  decltype(&::sane_close) close = nullptr;
  decltype(&::sane_get_option_descriptor) get_option_descriptor = nullptr;
  decltype(&::sane_control_option) control_option = nullptr;
  decltype(&::sane_get_parameters) get_parameters = nullptr;
  decltype(&::sane_start) start = nullptr;
  decltype(&::sane_read) read = nullptr;
  decltype(&::sane_cancel) cancel = nullptr;
  decltype(&::sane_get_select_fd) get_select_fd = nullptr;
};

// nullptr when the library cannot be loaded.
const TSane* LoadSane() {
  static TSane s;
  static bool ok = false;
  // The load is tried once per process; a failure is remembered and later calls return nullptr
  // without trying again.
  static std::once_flag once;
  std::call_once(once, [] {
    HMODULE lib = LoadLibrary("libsane.so.1");
    if (!lib) return;
    // One missing entry point makes the whole library unusable here, so callers need not test
    // single pointers.
    ok = GetProc(lib, "sane_init", s.init) &&
         GetProc(lib, "sane_exit", s.exit) &&
         GetProc(lib, "sane_get_devices", s.get_devices) &&
         GetProc(lib, "sane_open", s.open) &&
         GetProc(lib, "sane_close", s.close) &&
         GetProc(lib, "sane_get_option_descriptor", s.get_option_descriptor) &&
         GetProc(lib, "sane_control_option", s.control_option) &&
         GetProc(lib, "sane_get_parameters", s.get_parameters) &&
         GetProc(lib, "sane_start", s.start) &&
         GetProc(lib, "sane_read", s.read) &&
         GetProc(lib, "sane_cancel", s.cancel) &&
         GetProc(lib, "sane_get_select_fd", s.get_select_fd);
  });
  return ok ? &s : nullptr;
}

// The loaded library; only reached after EnsureInit succeeded.
const TSane& Sane() { return *LoadSane(); }

// Has no lock because it is read and changed on the scanner thread. ScanEndLibrary clears it,
// after which the next List or Open initialises the library again.
bool gInitialised = false;

// The devices open now. Ending the library unloads the backends that own
// their handles, so ScanShutdown closes them first and leaves each device
// without a handle: its later calls fail instead of jumping into a backend
// that is gone.
std::mutex gOpenLock;
std::set<TScanDevice*> gOpen;

// A failed start is not remembered, so the next call tries again. No authorisation callback is
// given to SANE.
bool EnsureInit() {
  if (gInitialised) return true;
  if (!LoadSane()) return false;
  SANE_Int version = 0;
  if (Sane().init(&version, nullptr) != SANE_STATUS_GOOD) return false;
  gInitialised = true;
  return true;
}

// SANE_Fixed holds a number in 1/65536 steps, so 1.5 is the word 98304. Other words are plain
// integers, and ToWord rounds to the nearest: 299.6 becomes 300.
double FromWord(SANE_Word w, SANE_Value_Type type) { return type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w); }
SANE_Word ToWord(double v, SANE_Value_Type type) {
  return type == SANE_TYPE_FIXED ? SANE_FIX(v) : static_cast<SANE_Word>(std::lround(v));
}

// Runs f on the scanner thread and hands back its result; `failed` when the
// thread is held by a device that does not answer.
template <class R, class F>
R OnScanner(R failed, F&& f) {
  R result = failed;
  // The lambda writes into this function's frame, so the code relies on RunOnScanThread being done
  // with it on return.
  if (!RunOnScanThread([&] { result = f(); })) return failed;
  return result;
}

// For calls without a result; the caller does not learn whether f ran.
template <class F>
void OnScanner(F&& f) {
  RunOnScanThread(f);
}

}  // namespace

std::vector<TScanDeviceInfo> TScanDevice::List() {
  return OnScanner(std::vector<TScanDeviceInfo>(), [] {
    std::vector<TScanDeviceInfo> out;
    if (!EnsureInit()) return out;
    const SANE_Device** list = nullptr;
    // SANE owns the list and its strings and may replace them at the next query, so they are
    // copied out here, on the scanner thread.
    if (Sane().get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return out;
    for (int i = 0; list[i]; ++i) {
      const SANE_Device* d = list[i];
      // Fields the backend leaves null become empty strings.
      out.push_back({d->name ? d->name : "", d->vendor ? d->vendor : "", d->model ? d->model : "", d->type ? d->type : ""});
    }
    return out;
  });
}

std::unique_ptr<TScanDevice> TScanDevice::Open(const std::string& name) {
  SANE_Handle h = nullptr;
  // The library is initialised in the same step as the open, so a device can be opened by name
  // without calling List first.
  const bool opened = OnScanner(false, [&] { return EnsureInit() && Sane().open(name.c_str(), &h) == SANE_STATUS_GOOD && h; });
  if (!opened) return nullptr;
  std::unique_ptr<TScanDevice> dev(new TScanDevice());
  dev->FHandle = h;
  dev->FName = name;
  // gOpen is changed on the caller's thread here and on the scanner thread at shutdown, hence the
  // lock.
  std::lock_guard<std::mutex> lock(gOpenLock);
  gOpen.insert(dev.get());
  return dev;
}

TScanDevice::~TScanDevice() {
  {
    // The lock ends with this block, before the scanner thread is asked to close the handle.
    // ScanEndLibrary takes the same lock on that thread, so holding it while waiting could block
    // both for ever.
    std::lock_guard<std::mutex> lock(gOpenLock);
    gOpen.erase(this);
  }
  // A device held by a scan that does not end keeps its handle: closing it
  // would wait for that scan.
  OnScanner([this] { CloseHandle(); });
}

// To be called on the scanner thread. An inactive option is reported like a missing one, because
// its value cannot be read or set at the moment.
int TScanDevice::FindOption(const std::string& name) const {
  SANE_Handle h = static_cast<SANE_Handle>(FHandle);
  if (!h) return -1;
  // Option 0 holds the number of options, so the search starts at 1; a null descriptor marks the
  // end.
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = Sane().get_option_descriptor(h, i);
    if (!d) return -1;
    if (d->name && name == d->name) return SANE_OPTION_IS_ACTIVE(d->cap) ? i : -1;
  }
}

bool TScanDevice::HasOption(const std::string& name) const {
  return OnScanner(false, [&] { return FindOption(name) > 0; });
}

bool TScanDevice::GetNumber(const std::string& name, double& value) const {
  return OnScanner(false, [&] {
    const int i = FindOption(name);
    if (i < 0) return false;
    SANE_Handle h = static_cast<SANE_Handle>(FHandle);
    const SANE_Option_Descriptor* d = Sane().get_option_descriptor(h, i);
    if (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) return false;
    // An option may be an array, and the backend fills all of it, so the buffer takes the full
    // size in bytes: 8 bytes make two words. The first element is the one returned.
    std::vector<SANE_Word> words(std::max<size_t>(1, size_t(d->size) / sizeof(SANE_Word)));
    if (Sane().control_option(h, i, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD) return false;
    value = FromWord(words[0], d->type);
    return true;
  });
}

bool TScanDevice::SetNumber(const std::string& name, double value) {
  return OnScanner(false, [&] {
    const int i = FindOption(name);
    if (i < 0) return false;
    SANE_Handle h = static_cast<SANE_Handle>(FHandle);
    const SANE_Option_Descriptor* d = Sane().get_option_descriptor(h, i);
    if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || !SANE_OPTION_IS_SETTABLE(d->cap)) return false;
    // Each element of an array option gets the same value.
    std::vector<SANE_Word> words(std::max<size_t>(1, size_t(d->size) / sizeof(SANE_Word)), ToWord(value, d->type));
    // The backend reports here when it rounded the value or changed other options. The flags are
    // not passed on, so true means accepted, not stored exactly; GetNumber tells the value in
    // force.
    SANE_Int info = 0;
    return Sane().control_option(h, i, SANE_ACTION_SET_VALUE, words.data(), &info) == SANE_STATUS_GOOD;
  });
}

bool TScanDevice::GetString(const std::string& name, std::string& value) const {
  return OnScanner(false, [&] {
    const int i = FindOption(name);
    if (i < 0) return false;
    SANE_Handle h = static_cast<SANE_Handle>(FHandle);
    const SANE_Option_Descriptor* d = Sane().get_option_descriptor(h, i);
    if (d->type != SANE_TYPE_STRING) return false;
    // One zero byte more than the option's size, so the text is terminated even if the backend
    // fills the buffer completely.
    std::vector<char> buf(size_t(d->size) + 1, 0);
    if (Sane().control_option(h, i, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD) return false;
    value = buf.data();
    return true;
  });
}

bool TScanDevice::SetString(const std::string& name, const std::string& value) {
  return OnScanner(false, [&] {
    const int i = FindOption(name);
    if (i < 0) return false;
    SANE_Handle h = static_cast<SANE_Handle>(FHandle);
    const SANE_Option_Descriptor* d = Sane().get_option_descriptor(h, i);
    if (d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap)) return false;
    // The option's size counts the terminating zero: "Gray" needs at least 5. The buffer below has
    // the full size, because the backend may use all of it.
    if (value.size() + 1 > size_t(d->size)) return false;
    std::vector<char> buf(size_t(d->size), 0);
    std::memcpy(buf.data(), value.data(), value.size());
    SANE_Int info = 0;
    return Sane().control_option(h, i, SANE_ACTION_SET_VALUE, buf.data(), &info) == SANE_STATUS_GOOD;
  });
}

bool TScanDevice::GetBool(const std::string& name, bool& value) const {
  return OnScanner(false, [&] {
    const int i = FindOption(name);
    if (i < 0) return false;
    SANE_Handle h = static_cast<SANE_Handle>(FHandle);
    const SANE_Option_Descriptor* d = Sane().get_option_descriptor(h, i);
    if (d->type != SANE_TYPE_BOOL) return false;
    // SANE_Bool is a whole word, so the backend cannot write straight into a C++ bool.
    SANE_Bool b = SANE_FALSE;
    if (Sane().control_option(h, i, SANE_ACTION_GET_VALUE, &b, nullptr) != SANE_STATUS_GOOD) return false;
    value = b == SANE_TRUE;
    return true;
  });
}

bool TScanDevice::SetBool(const std::string& name, bool value) {
  return OnScanner(false, [&] {
    const int i = FindOption(name);
    if (i < 0) return false;
    SANE_Handle h = static_cast<SANE_Handle>(FHandle);
    const SANE_Option_Descriptor* d = Sane().get_option_descriptor(h, i);
    if (d->type != SANE_TYPE_BOOL || !SANE_OPTION_IS_SETTABLE(d->cap)) return false;
    SANE_Bool b = value ? SANE_TRUE : SANE_FALSE;
    SANE_Int info = 0;
    return Sane().control_option(h, i, SANE_ACTION_SET_VALUE, &b, &info) == SANE_STATUS_GOOD;
  });
}

TScanNumberConstraint TScanDevice::NumberConstraint(const std::string& name) const {
  return OnScanner(TScanNumberConstraint(), [&] {
    // The untouched default, neither a range nor any values, is returned for a missing option and
    // for one without a numeric constraint.
    TScanNumberConstraint c;
    const int i = FindOption(name);
    if (i < 0) return c;
    const SANE_Option_Descriptor* d = Sane().get_option_descriptor(static_cast<SANE_Handle>(FHandle), i);
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
      c.IsRange = true;
      c.Min = FromWord(d->constraint.range->min, d->type);
      c.Max = FromWord(d->constraint.range->max, d->type);
      // A step of 0 means that the backend names no step.
      c.Step = FromWord(d->constraint.range->quant, d->type);
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
      const SANE_Word* w = d->constraint.word_list;
      // The first word is the count: {3, 75, 150, 300} gives 75, 150 and 300.
      for (int k = 1; k <= w[0]; ++k) c.Values.push_back(FromWord(w[k], d->type));
    }
    return c;
  });
}

std::vector<std::string> TScanDevice::StringList(const std::string& name) const {
  return OnScanner(std::vector<std::string>(), [&] {
    std::vector<std::string> out;
    const int i = FindOption(name);
    if (i < 0) return out;
    const SANE_Option_Descriptor* d = Sane().get_option_descriptor(static_cast<SANE_Handle>(FHandle), i);
    // The list ends at a null pointer. An option without a list gives the same empty result as a
    // missing option.
    if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list)
      for (int k = 0; d->constraint.string_list[k]; ++k) out.push_back(d->constraint.string_list[k]);
    return out;
  });
}

// SANE backends may measure the scan area in millimetres or in pixels; this tells the caller which
// applies to an option.
bool TScanDevice::IsMillimetres(const std::string& name) const {
  return OnScanner(false, [&] {
    const int i = FindOption(name);
    if (i < 0) return false;
    return Sane().get_option_descriptor(static_cast<SANE_Handle>(FHandle), i)->unit == SANE_UNIT_MM;
  });
}

// Takes over the format of the page just started and refuses what the row code cannot handle.
// FInfo is changed only after the first checks have passed.
bool TScanDevice::ReadFrameInfo() {
  SANE_Parameters p{};
  if (Sane().get_parameters(static_cast<SANE_Handle>(FHandle), &p) != SANE_STATUS_GOOD) return false;
  if (p.depth != 1 && p.depth != 8 && p.depth != 16) return false;
  if (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB && p.format != SANE_FRAME_RED &&
      p.format != SANE_FRAME_GREEN && p.format != SANE_FRAME_BLUE)
    return false;
  if (p.pixels_per_line <= 0 || p.bytes_per_line <= 0) return false;
  FInfo.Width = p.pixels_per_line;
  // -1 when the device does not know the length in advance; ReadRowsHere puts in the true count at
  // the end of the page.
  FInfo.Lines = p.lines;
  FInfo.Depth = p.depth;
  // A frame of a single colour counts as three channels, because ReadWholeThreePass joins the
  // three frames into one colour page.
  FInfo.Channels = p.format == SANE_FRAME_GRAY ? 1 : 3;
  if (p.depth == 1 && FInfo.Channels == 3) return false;  // 1-bit colour is not handed on
  // Rows are handed out packed to whole bytes, while the device may pad its lines, so both lengths
  // are kept. A 1-bit row of 1001 pixels takes (1001 + 7) / 8 = 126 bytes here even if the device
  // sends 128.
  FInfo.BytesPerRow = static_cast<int>((int64_t(FInfo.Width) * FInfo.Depth * FInfo.Channels + 7) / 8);
  FSaneBytesPerLine = p.bytes_per_line;
  // SANE's line-art has 1 = black; the engines take 0 = black.
  FInvertBits = p.depth == 1;
  return true;
}

// A started page is cancelled only once the device got going. Backends read
// the device on a reader of their own, started with the page, and cancelling
// stops that reader wherever it is: SANE's frontend-tester stops its reader
// thread at any instruction, and one stopped inside the allocator keeps the
// allocator's lock for good, so that the cancel, and any later allocation,
// waits for ever. A page that delivered bytes has a reader that got going.
// Otherwise a device with a select descriptor says when its reader delivers
// (the descriptor turns readable, or hangs up when the reader is done),
// waited for at most 2 s; a device without one is given 50 ms from the start
// of the page.
void TScanDevice::AwaitReader() {
  using TClock = std::chrono::steady_clock;
  if (FDelivered) return;
  SANE_Int fd = -1;
  if (Sane().get_select_fd(static_cast<SANE_Handle>(FHandle), &fd) == SANE_STATUS_GOOD && fd >= 0) {
    const TClock::time_point end = TClock::now() + std::chrono::seconds(2);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      // An interrupted wait goes on with the time left; any other error ends it, as does an event
      // on the descriptor.
      const int n = ::poll(&p, 1, int(std::min<long long>(left, 50)));
      if (n > 0 || (n < 0 && errno != EINTR)) break;
    }
  } else {
    // FStartedAt is a raw tick count of the steady clock. When the 50 ms have already passed, this
    // returns at once.
    std::this_thread::sleep_until(TClock::time_point(TClock::duration(FStartedAt)) + std::chrono::milliseconds(50));
  }
}

void TScanDevice::CancelDevice() {
  SANE_Handle h = static_cast<SANE_Handle>(FHandle);
  // After shutdown the handle is null and the library may be gone, so nothing is called.
  if (!h) return;
  if (FStarted) AwaitReader();
  // Cleared so that a second cancel does not wait for a reader again.
  FStarted = false;
  Sane().cancel(h);
}

// Also starts the second and third frame of a three-pass page, so the delivery mark and start time
// belong to the current frame. Returns the SANE_Status as an int.
int TScanDevice::StartDevice() {
  const SANE_Status s = Sane().start(static_cast<SANE_Handle>(FHandle));
  FStarted = s == SANE_STATUS_GOOD;
  FDelivered = false;
  FStartedAt = std::chrono::steady_clock::now().time_since_epoch().count();
  return s;
}

TScanStatus TScanDevice::StartPage() {
  return OnScanner(TScanStatus::Failed, [this] {
    SANE_Handle h = static_cast<SANE_Handle>(FHandle);
    if (!h) return TScanStatus::Failed;
    // State of the page before is dropped first; a start that fails then leaves the device
    // inactive and ReadRows reports eof.
    FActive = false;
    FEof = false;
    FRowsRead = 0;
    FCarryAt = FCarryEnd = 0;
    FWhole.clear();
    FWholeAt = 0;
    FFromWhole = false;
    // Options are read before the scan starts: backends may refuse them
    // while scanning.
    double res = 0;
    // GetNumber passes its work to the scanner thread although this code already runs there, so
    // this relies on such nested calls being run directly.
    if (!GetNumber(SANE_NAME_SCAN_RESOLUTION, res)) res = 0;
    double xr = res, yr = res;
    // GetNumber leaves its argument alone when it fails, so both directions fall back to the
    // common resolution. A device with a horizontal option of 600 and no vertical one gives 600 by
    // 600.
    if (GetNumber(SANE_NAME_SCAN_X_RESOLUTION, xr) && !GetNumber(SANE_NAME_SCAN_Y_RESOLUTION, yr)) yr = xr;
    const SANE_Status s = static_cast<SANE_Status>(StartDevice());
    FInfo.XResolution = xr;
    FInfo.YResolution = yr;
    // An empty feeder has its own status, so the caller can tell the end of a stack from a
    // failure.
    if (s == SANE_STATUS_NO_DOCS) {
      CancelDevice();
      return TScanStatus::NoDocuments;
    }
    if (s == SANE_STATUS_CANCELLED) return TScanStatus::Cancelled;
    if (s != SANE_STATUS_GOOD) {
      CancelDevice();
      return TScanStatus::Failed;
    }
    // The device is already running at this point, so a format that is refused has to be
    // cancelled.
    if (!ReadFrameInfo()) {
      CancelDevice();
      return TScanStatus::Failed;
    }
    FActive = true;
    SANE_Parameters p{};
    // Asked again because FInfo does not keep the frame format. A single-colour frame means three
    // passes, and the whole page is then read before StartPage returns.
    Sane().get_parameters(h, &p);
    if (p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE) {
      TScanStatus status = TScanStatus::Good;
      if (!ReadWholeThreePass(status)) {
        FActive = false;
        CancelDevice();
        return status;
      }
    }
    return TScanStatus::Good;
  });
}

// Reads the three frames of a three-pass colour page into one interleaved
// buffer. Each frame is a plane of one colour.
bool TScanDevice::ReadWholeThreePass(TScanStatus& status) {
  SANE_Handle h = static_cast<SANE_Handle>(FHandle);
  const int width = FInfo.Width;
  // 1 or 2: ReadFrameInfo has refused 1-bit colour.
  const int sampleBytes = FInfo.Depth / 8;
  std::vector<std::vector<uint8_t>> planes(3);
  int lines = -1;
  for (int frame = 0; frame < 3; ++frame) {
    SANE_Parameters p{};
    // StartPage has started the first frame; SANE wants a start of its own for each further one.
    if (frame > 0) {
      if (StartDevice() != SANE_STATUS_GOOD) {
        status = TScanStatus::Failed;
        return false;
      }
    }
    // Planes of different width or depth could not be laid over each other pixel by pixel.
    if (Sane().get_parameters(h, &p) != SANE_STATUS_GOOD || p.pixels_per_line != width || p.depth != FInfo.Depth) {
      status = TScanStatus::Failed;
      return false;
    }
    // The format, not the order of arrival, picks the plane, so the frames may come in any order.
    const int plane = p.format == SANE_FRAME_RED ? 0 : p.format == SANE_FRAME_GREEN ? 1 : p.format == SANE_FRAME_BLUE ? 2 : -1;
    if (plane < 0) {
      status = TScanStatus::Failed;
      return false;
    }
    std::vector<uint8_t>& data = planes[plane];
    std::vector<uint8_t> chunk(65536);
    for (;;) {
      SANE_Int len = 0;
      const SANE_Status s = Sane().read(h, chunk.data(), SANE_Int(chunk.size()), &len);
      if (s == SANE_STATUS_EOF) break;
      if (s != SANE_STATUS_GOOD) {
        status = s == SANE_STATUS_CANCELLED ? TScanStatus::Cancelled : TScanStatus::Failed;
        return false;
      }
      if (len > 0) FDelivered = true;
      data.insert(data.end(), chunk.begin(), chunk.begin() + len);
    }
    const int frameLines = static_cast<int>(data.size() / size_t(p.bytes_per_line));
    // The shortest frame sets the page's height, and a cut last line is dropped: frames of 1000,
    // 1000 and 998 lines make a page of 998.
    lines = lines < 0 ? frameLines : std::min(lines, frameLines);
    FSaneBytesPerLine = p.bytes_per_line;
    if (p.last_frame) break;
  }
  // A device that marks its last frame too early, or sends one colour twice, leaves a plane empty
  // and fails here.
  if (lines <= 0 || planes[0].empty() || planes[1].empty() || planes[2].empty()) {
    status = TScanStatus::Failed;
    return false;
  }
  FInfo.Lines = lines;
  FInfo.Channels = 3;
  FInfo.BytesPerRow = width * 3 * sampleBytes;
  FWhole.assign(size_t(lines) * size_t(FInfo.BytesPerRow), 0);
  // Sample c of pixel x goes to (x * 3 + c) * sampleBytes in its row. With 8-bit samples and a
  // width of 100, the green sample of pixel 5 in row 2 lands at 2 * 300 + 16 = 616.
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        std::memcpy(&FWhole[size_t(y) * FInfo.BytesPerRow + size_t(x * 3 + c) * sampleBytes],
                    &planes[c][size_t(y) * size_t(FSaneBytesPerLine) + size_t(x) * sampleBytes], size_t(sampleBytes));
  // From here ReadRowsHere serves the page from FWhole and does not ask the device.
  FFromWhole = true;
  FInvertBits = false;
  return true;
}

void TScanDevice::ConvertRow(uint8_t* row) const {
  if (!FInvertBits) return;
  for (int i = 0; i < FInfo.BytesPerRow; ++i) row[i] = static_cast<uint8_t>(~row[i]);
  // Inverting also sets the unused bits at the row's end, so they are cleared again. A width of 10
  // leaves 2 bits in the last byte, and 0xFF00 >> 2 cut to a byte is the mask 0xC0.
  if (FInfo.Width % 8) row[FInfo.BytesPerRow - 1] &= static_cast<uint8_t>(0xFF00 >> (FInfo.Width % 8));
}

int TScanDevice::ReadRows(uint8_t* dest, int maxRows, bool& eof, TScanStatus& status,
                          const std::atomic<bool>* stop) {
  eof = false;
  status = TScanStatus::Good;
  int rows = 0;
  // If the scanner thread cannot be had, eof stays false, so a reading loop has to look at status
  // as well.
  if (!RunOnScanThread([&] { rows = ReadRowsHere(dest, maxRows, eof, status, stop); })) {
    status = TScanStatus::Failed;
    return 0;
  }
  return rows;
}

// Hands out at most maxRows packed rows and may return fewer before the end. Bytes in dest past
// the returned rows may have been written to as well.
int TScanDevice::ReadRowsHere(uint8_t* dest, int maxRows, bool& eof, TScanStatus& status,
                              const std::atomic<bool>* stop) {
  // A page that has ended, failed or been cancelled reports eof on each further call; asking for
  // no rows on a live page does not.
  if (!FActive || maxRows <= 0) {
    eof = !FActive;
    return 0;
  }
  const int rowBytes = FInfo.BytesPerRow;
  int rows = 0;
  if (FFromWhole) {
    while (rows < maxRows && FWholeAt + size_t(rowBytes) <= FWhole.size()) {
      std::memcpy(dest + size_t(rows) * rowBytes, FWhole.data() + FWholeAt, size_t(rowBytes));
      FWholeAt += size_t(rowBytes);
      ++rows;
    }
    FRowsRead += rows;
    // eof comes together with the last rows, so the caller has to use the rows before it looks at
    // eof.
    if (FWholeAt + size_t(rowBytes) > FWhole.size()) {
      eof = true;
      FActive = false;
    }
    return rows;
  }
  SANE_Handle h = static_cast<SANE_Handle>(FHandle);
  const size_t lineBytes = size_t(FSaneBytesPerLine);
  // Bytes read and not handed out wait in the carry, at [FCarryAt,
  // FCarryEnd): a line cut by a read, or whole lines longer than the rows
  // (the rest of each line is dropped). Lines as long as the rows, with
  // nothing waiting, are read straight into the caller's rows.
  while (rows < maxRows && !FEof) {
    // Skipped while the length is unknown (-1); the device's own end of data then ends the page.
    if (FInfo.Lines >= 0 && FRowsRead + rows >= FInfo.Lines) {
      // Bytes past the announced length are no part of the page.
      FCarryAt = FCarryEnd = 0;
      FEof = true;
      break;
    }
    if (FCarryEnd - FCarryAt >= lineBytes) {
      uint8_t* row = dest + size_t(rows) * rowBytes;
      // Copies the row's bytes but steps on by the device's line length, which skips the padding.
      std::memcpy(row, FCarry.data() + FCarryAt, size_t(rowBytes));
      ConvertRow(row);
      FCarryAt += lineBytes;
      if (FCarryAt == FCarryEnd) FCarryAt = FCarryEnd = 0;
      ++rows;
      continue;
    }
    // What the device had at hand is handed out; the next call reads on.
    if (rows > 0) break;
    // Looked at before each read, also after one that brought no bytes, since the loop then comes
    // round again. A read already under way is not interrupted by it.
    if (stop && *stop) {
      status = TScanStatus::Cancelled;
      FEof = true;
      break;
    }
    SANE_Int len = 0;
    SANE_Status s;
    if (FCarryEnd == FCarryAt && lineBytes == size_t(rowBytes)) {
      uint8_t* at = dest + size_t(rows) * rowBytes;
      // At most 16 MiB a read, which also keeps the length within SANE_Int.
      const size_t room = std::min<size_t>(size_t(maxRows - rows) * lineBytes, size_t(1) << 24);
      s = Sane().read(h, at, SANE_Int(room), &len);
      if (s == SANE_STATUS_GOOD && len > 0) {
        FDelivered = true;
        // With lines of 100 bytes, a read of 250 gives 2 whole rows and 50 bytes for the carry.
        // The next call then completes that line through the other branch.
        int whole = int(size_t(len) / lineBytes);
        const size_t part = size_t(len) % lineBytes;
        if (FInfo.Lines >= 0 && FRowsRead + rows + whole > FInfo.Lines) {
          // With 1000 lines announced and 995 handed out, a read of 8 lines keeps 5 and ends the
          // page.
          whole = FInfo.Lines - FRowsRead - rows;
          FEof = true;
        } else if (part > 0) {
          if (FCarry.size() < lineBytes) FCarry.resize(std::max<size_t>(lineBytes, 32768));
          // The cut line lies in the caller's buffer, which need not be the same at the next call,
          // so it is moved to the carry now.
          std::memcpy(FCarry.data(), at + size_t(whole) * lineBytes, part);
          FCarryAt = 0;
          FCarryEnd = part;
        }
        for (int k = 0; k < whole; ++k) ConvertRow(at + size_t(k) * rowBytes);
        rows += whole;
      }
    } else {
      // The bytes waiting move to the front, so that the free space behind them is one piece.
      // Source and target may overlap, hence memmove.
      if (FCarryAt > 0) {
        std::memmove(FCarry.data(), FCarry.data() + FCarryAt, FCarryEnd - FCarryAt);
        FCarryEnd -= FCarryAt;
        FCarryAt = 0;
      }
      // Room for the lines still wanted, at least one line and 32 KiB (the
      // carry holds less than a line here); it only ever grows.
      const size_t want = std::max<size_t>({lineBytes * size_t(maxRows - rows), lineBytes, 32768});
      if (FCarry.size() < want) FCarry.resize(std::min<size_t>(want, FCarryEnd + (size_t(1) << 24)));
      // New bytes follow those waiting; the loop then comes back to the top and hands out the
      // lines that are complete.
      s = Sane().read(h, FCarry.data() + FCarryEnd, SANE_Int(FCarry.size() - FCarryEnd), &len);
      if (s == SANE_STATUS_GOOD && len > 0) {
        FDelivered = true;
        FCarryEnd += size_t(len);
      }
    }
    if (s == SANE_STATUS_EOF) {
      FEof = true;
      break;
    }
    // The device is read only while rows is 0, so a failure is not reported together with rows.
    if (s != SANE_STATUS_GOOD) {
      status = s == SANE_STATUS_CANCELLED ? TScanStatus::Cancelled : TScanStatus::Failed;
      FEof = true;
      break;
    }
  }
  FRowsRead += rows;
  // What is left is less than a line and is dropped.
  if (FEof && FCarryEnd - FCarryAt < lineBytes) {
    eof = true;
    FActive = false;
    // The length becomes the number of rows really delivered, so a page of unknown or wrongly
    // announced length ends with its true height.
    FInfo.Lines = FRowsRead;
    // Drain what the backend still has of the page (a page announced with
    // more lines than it sends ends here too).
    if (status == TScanStatus::Good) {
      std::vector<uint8_t> chunk(32768);
      SANE_Int len = 0;
      while (Sane().read(h, chunk.data(), SANE_Int(chunk.size()), &len) == SANE_STATUS_GOOD) {
      }
    }
  }
  return rows;
}

// To be called on the scanner thread. Shutdown may have closed the device before its destructor
// comes here; the null handle makes the second call harmless to the library.
void TScanDevice::CloseHandle() {
  if (FHandle) {
    CancelDevice();
    Sane().close(static_cast<SANE_Handle>(FHandle));
  }
  // With a null handle the option calls find no option and StartPage fails, so the object may
  // outlive the library.
  FHandle = nullptr;
  FActive = false;
  FEof = true;
}

void TScanDevice::Cancel() {
  // The handle stays open, so StartPage can begin another page afterwards; until then ReadRows
  // reports eof.
  OnScanner([this] {
    CancelDevice();
    FActive = false;
    FEof = true;
    FCarryAt = FCarryEnd = 0;
    FWhole.clear();
  });
}

// Closes every open device and ends the library; on the scanner thread.
void ScanEndLibrary() {
  // Without this, Sane() could be reached when the library was never loaded.
  if (!gInitialised) return;
  {
    std::lock_guard<std::mutex> lock(gOpenLock);
    // The objects still belong to their callers; their handles alone are closed. A destructor
    // running meanwhile waits at the lock to take itself off the list, so the device cannot vanish
    // during the loop.
    for (TScanDevice* d : gOpen) d->CloseHandle();
    gOpen.clear();
  }
  // Comes after the handles are closed, because it ends the backends behind them.
  Sane().exit();
  gInitialised = false;
}

void ScanShutdown() { OnScanner(ScanEndLibrary); }

bool ScanShutdownWithin(int ms) { return StopScanThread(ScanEndLibrary, ms); }

std::vector<uint8_t> ScanPageToDib(const TScanPageInfo& p, const std::vector<uint8_t>& rows, int lines) {
  // Samples of 16 bits are reduced to 8, so the result has 1, 8 or 24 bits a pixel.
  const int bits = p.Depth == 1 ? 1 : p.Channels == 3 ? 24 : 8;
  const int colours = bits == 1 ? 2 : bits == 8 ? 256 : 0;
  // DIB rows are padded to a multiple of 4 bytes: 101 pixels of 24 bits need 303 bytes and take
  // 304.
  const int64_t stride = ((int64_t(p.Width) * bits + 31) / 32) * 4;
  const size_t header = 40 + size_t(colours) * 4;
  // All zero at first, so the header fields not set below (such as the compression, 0 for none),
  // the fourth byte of each palette entry and the row padding are already right.
  std::vector<uint8_t> out(header + size_t(stride) * size_t(std::max(lines, 0)), 0);
  uint8_t* b = out.data();
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(b + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(b + at, &v, 2); };
  put32(0, 40);
  put32(4, uint32_t(p.Width));
  put32(8, uint32_t(lines));
  put16(12, 1);
  put16(14, uint16_t(bits));
  put32(20, uint32_t(stride * lines));
  // Dots per inch become dots per metre: 300 / 0.0254 rounds to 11811. An unknown resolution stays
  // 0.
  put32(24, uint32_t(std::lround(p.XResolution / 0.0254)));
  put32(28, uint32_t(std::lround(p.YResolution / 0.0254)));
  put32(32, uint32_t(colours));
  for (int i = 0; i < colours; ++i) {
    // Two colours make entry 0 black and entry 1 white, matching the 1-bit rows after ConvertRow;
    // 256 make a gray ramp where each sample is its own index.
    const uint8_t v = colours == 2 ? uint8_t(i * 255) : uint8_t(i);
    b[40 + i * 4] = b[40 + i * 4 + 1] = b[40 + i * 4 + 2] = v;
  }
  const int sampleBytes = p.Depth == 16 ? 2 : 1;
  for (int y = 0; y < lines; ++y) {
    const uint8_t* src = rows.data() + size_t(y) * size_t(p.BytesPerRow);
    // A DIB with a positive height is stored bottom-up: of 100 lines, the first goes to row 99.
    uint8_t* dst = b + header + size_t(lines - 1 - y) * size_t(stride);
    if (bits == 1) {
      std::memcpy(dst, src, size_t(p.BytesPerRow));
    } else if (bits == 8) {
      for (int x = 0; x < p.Width; ++x) {
        uint16_t s = src[x * sampleBytes];
        // Samples of 16 bits are in the machine's byte order, and the higher half is kept: 0xABCD
        // becomes 0xAB. memcpy is used because the row need not be aligned for uint16_t.
        if (sampleBytes == 2) std::memcpy(&s, src + x * 2, 2);
        dst[x] = sampleBytes == 2 ? uint8_t(s >> 8) : uint8_t(s);
      }
    } else {
      for (int x = 0; x < p.Width; ++x)
        for (int c = 0; c < 3; ++c) {
          uint16_t s = src[(x * 3 + c) * sampleBytes];
          if (sampleBytes == 2) std::memcpy(&s, src + (x * 3 + c) * 2, 2);
          // The page holds red, green, blue and the DIB wants blue first, so channel 0 goes to
          // byte 2 of the pixel.
          dst[x * 3 + (2 - c)] = sampleBytes == 2 ? uint8_t(s >> 8) : uint8_t(s);
        }
    }
  }
  return out;
}

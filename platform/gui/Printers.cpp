#include "platform/gui/Printers.h"

#include <sys/stat.h>

#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPolygon>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "platform/core/DynLib.h"
#include "platform/core/Graphics.h"
#include "platform/core/SafeFile.h"
#include "platform/gui/GuiCanvas.h"

namespace {

// Qt's CUPS print engine hands the name/value pairs of this property to CUPS
// as the job's options (the key is Qt's own, not in its public header).
constexpr QPrintEngine::PrintEnginePropertyKey kCupsJobOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// Asks CUPS for the colour mode the job was made in. Qt stores the pages in
// colour but tells CUPS nothing, so the queue's own default applies: a
// colour queue set to print black and white by default would turn every
// colour page gray.
void AskForColourMode(QPrinter& printer) {
  QPrintEngine* engine = printer.printEngine();
  QStringList options = engine->property(kCupsJobOptions).toStringList();
  for (qsizetype i = 0; i + 1 < options.size();) {
    if (options[i] == QLatin1String("print-color-mode"))
      options.remove(i, 2);
    else
      i += 2;
  }
  options << QStringLiteral("print-color-mode")
          << (printer.colorMode() == QPrinter::Color ? QStringLiteral("color") : QStringLiteral("monochrome"));
  engine->setProperty(kCupsJobOptions, options);
}

// The print system's library, which Qt's print support has loaded already
// for the queues: asked whether a queue takes jobs, how the request that
// sent the last job went, which job that was and how it ended. Its
// declarations are the few used here.
struct TCupsOption {
  char* Name;
  char* Value;
};
struct TCupsDest {
  char* Name;
  char* Instance;
  int IsDefault;
  int OptionCount;
  TCupsOption* Options;
};
struct TCupsJob {
  int Id;
  char* Dest;
  char* Title;
  char* User;
  char* Format;
  int State;
  int Size;
  int Priority;
  time_t CompletedTime;
  time_t CreationTime;
  time_t ProcessingTime;
};
struct TCups {
  TCupsDest* (*GetNamedDest)(void* http, const char* name, const char* instance) = nullptr;
  const char* (*GetOption)(const char* name, int count, TCupsOption* options) = nullptr;
  void (*FreeDests)(int count, TCupsDest* dests) = nullptr;
  int (*LastError)() = nullptr;
  const char* (*LastErrorString)() = nullptr;
  int (*GetJobs2)(void* http, TCupsJob** jobs, const char* name, int myJobs, int whichJobs) = nullptr;
  void (*FreeJobs)(int count, TCupsJob* jobs) = nullptr;
  const char* (*User)() = nullptr;
  // The messages of the print protocol (requests and their answers).
  void* (*NewRequest)(int operation) = nullptr;
  void* (*AddString)(void* message, int group, int valueTag, const char* name, const char* language,
                     const char* value) = nullptr;
  void* (*DoRequest)(void* http, void* request, const char* resource) = nullptr;
  void* (*FindAttribute)(void* message, const char* name, int valueTag) = nullptr;
  int (*GetCount)(void* attribute) = nullptr;
  int (*GetInteger)(void* attribute, int element) = nullptr;
  const char* (*GetString)(void* attribute, int element, const char** language) = nullptr;
  void (*Delete)(void* message) = nullptr;
};
// Statuses from here on are errors (the client and server error classes).
constexpr int CupsFirstError = 0x0400;
// The print protocol's numbers used here.
constexpr int IppGetJobAttributes = 0x0009;
constexpr int IppOperationGroup = 0x01;
constexpr int IppTagAny = 0x00, IppTagUri = 0x45, IppTagName = 0x42;
constexpr int JobHeld = 4, JobStopped = 6, JobCanceled = 7, JobAborted = 8, JobCompleted = 9;
constexpr int PrinterStoppedState = 5;
constexpr int AllJobs = -1;

// nullptr when the library is not there.
const TCups* Cups() {
  static const TCups* cups = []() -> const TCups* {
    static TCups c;
    HMODULE lib = LoadLibrary("libcups.so.2");
    if (!lib) return nullptr;
    const bool ok = GetProc(lib, "cupsGetNamedDest", c.GetNamedDest) && GetProc(lib, "cupsGetOption", c.GetOption) &&
                    GetProc(lib, "cupsFreeDests", c.FreeDests) && GetProc(lib, "cupsLastError", c.LastError) &&
                    GetProc(lib, "cupsLastErrorString", c.LastErrorString) &&
                    GetProc(lib, "cupsGetJobs2", c.GetJobs2) && GetProc(lib, "cupsFreeJobs", c.FreeJobs) &&
                    GetProc(lib, "cupsUser", c.User) && GetProc(lib, "ippNewRequest", c.NewRequest) &&
                    GetProc(lib, "ippAddString", c.AddString) && GetProc(lib, "cupsDoRequest", c.DoRequest) &&
                    GetProc(lib, "ippFindAttribute", c.FindAttribute) && GetProc(lib, "ippGetCount", c.GetCount) &&
                    GetProc(lib, "ippGetInteger", c.GetInteger) && GetProc(lib, "ippGetString", c.GetString) &&
                    GetProc(lib, "ippDelete", c.Delete);
    return ok ? &c : nullptr;
  }();
  return cups;
}

// What the print system says of a queue: known (it answered), and whether
// it takes jobs.
struct TQueueState {
  bool Known = false;
  bool Accepting = true;
  bool Stopped = false;
};

TQueueState QueueState(const std::string& name) {
  TQueueState state;
  const TCups* cups = Cups();
  if (!cups || name.empty()) return state;
  TCupsDest* dest = cups->GetNamedDest(nullptr, name.c_str(), nullptr);
  if (!dest) return state;
  state.Known = cups->LastError() < CupsFirstError;
  const char* accepting = cups->GetOption("printer-is-accepting-jobs", dest->OptionCount, dest->Options);
  if (accepting && std::strcmp(accepting, "false") == 0) state.Accepting = false;
  const char* printerState = cups->GetOption("printer-state", dest->OptionCount, dest->Options);
  if (printerState && std::atoi(printerState) == PrinterStoppedState) state.Stopped = true;
  cups->FreeDests(1, dest);
  return state;
}

// The newest of this user's jobs on `queue` whose id is above `after`,
// one titled `title` first; 0 when there is none (or no answer).
int FindJob(const std::string& queue, const std::string& title, int after) {
  const TCups* cups = Cups();
  if (!cups || queue.empty()) return 0;
  TCupsJob* jobs = nullptr;
  const int count = cups->GetJobs2(nullptr, &jobs, queue.c_str(), 1, AllJobs);
  int newest = 0, titled = 0;
  for (int i = 0; i < count; ++i) {
    const TCupsJob& j = jobs[i];
    if (j.Id <= after || !j.Dest || queue != j.Dest) continue;
    newest = std::max(newest, j.Id);
    if (!title.empty() && j.Title && title == j.Title) titled = std::max(titled, j.Id);
  }
  if (jobs) cups->FreeJobs(count, jobs);
  return titled ? titled : newest;
}

// What the print server says of a job on `queue` (asked on any thread: the
// library keeps a connection per thread).
struct TJobState {
  bool Known = false;  // the server answered with the job's state
  int State = 0;
  bool PrinterStopped = false;  // a waiting job's printer has stopped
  std::string Message;          // the printer's last word on the job
};

TJobState AskJob(int id, const std::string& queue) {
  TJobState s;
  const TCups* cups = Cups();
  if (!cups) return s;
  void* request = cups->NewRequest(IppGetJobAttributes);
  if (!request) return s;
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(id);
  cups->AddString(request, IppOperationGroup, IppTagUri, "job-uri", nullptr, uri.c_str());
  cups->AddString(request, IppOperationGroup, IppTagName, "requesting-user-name", nullptr, cups->User());
  void* answer = cups->DoRequest(nullptr, request, "/");  // frees the request
  if (!answer) return s;
  if (cups->LastError() < CupsFirstError) {
    if (void* a = cups->FindAttribute(answer, "job-state", IppTagAny)) {
      s.Known = true;
      s.State = cups->GetInteger(a, 0);
    }
    if (void* a = cups->FindAttribute(answer, "job-state-reasons", IppTagAny))
      for (int i = 0; i < cups->GetCount(a); ++i) {
        const char* reason = cups->GetString(a, i, nullptr);
        if (reason && std::strcmp(reason, "printer-stopped") == 0) s.PrinterStopped = true;
      }
    if (void* a = cups->FindAttribute(answer, "job-printer-state-message", IppTagAny))
      if (const char* m = cups->GetString(a, 0, nullptr)) s.Message = m;
  }
  cups->Delete(answer);
  if (s.Known && s.State <= JobHeld) s.PrinterStopped = s.PrinterStopped || QueueState(queue).Stopped;
  return s;
}

// The name by which the print engine writes into the safe-save stream's
// own file: through the process's handle of it where the system offers
// that (nothing planted at the file's name can then take the job), else the
// file's private name.
std::string PrintEngineFileName(const TSafeFileStream& part) {
  const std::string byHandle = "/proc/self/fd/" + std::to_string(part.Handle());
  struct stat mine {}, there {};
  if (::fstat(part.Handle(), &mine) == 0 && ::stat(byHandle.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
      mine.st_ino == there.st_ino)
    return byHandle;
  return part.TempName();
}

Qt::PenStyle PrinterPenStyle(TPenStyle s) {
  switch (s) {
    case psDash: return Qt::DashLine;
    case psDot: return Qt::DotLine;
    case psDashDot: return Qt::DashDotLine;
    case psDashDotDot: return Qt::DashDotDotLine;
    case psClear: return Qt::NoPen;
    default: return Qt::SolidLine;
  }
}

Qt::BrushStyle PrinterBrushStyle(TBrushStyle s) {
  switch (s) {
    case bsSolid: return Qt::SolidPattern;
    case bsClear: return Qt::NoBrush;
    case bsHorizontal: return Qt::HorPattern;
    case bsVertical: return Qt::VerPattern;
    case bsFDiagonal: return Qt::FDiagPattern;
    case bsBDiagonal: return Qt::BDiagPattern;
    case bsCross: return Qt::CrossPattern;
    case bsDiagCross: return Qt::DiagCrossPattern;
  }
  return Qt::SolidPattern;
}

QRect RectOf(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

// The rows of a bitmap as an image, without copying where Qt has the
// layout (1, 8, 24 and 32 bits); 4-bit rows are widened to 8 bits. A null
// image for formats without pixels here.
QImage ImageOfBitmap(const TBitmap* bitmap) {
  if (!bitmap || bitmap->Empty()) return {};
  const int w = bitmap->Width(), h = bitmap->Height();
  const auto bpl = static_cast<qsizetype>(bitmap->RowBytes());
  const uchar* bits = bitmap->ScanLine(0);
  auto table = [&](int count) {
    QList<QRgb> colours;
    for (int i = 0; i < count; ++i) {
      const TRGBQuad q = bitmap->GetColor(i);
      colours.append(qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue));
    }
    return colours;
  };
  switch (bitmap->PixelFormat()) {
    case pf1bit: {
      QImage img(bits, w, h, bpl, QImage::Format_Mono);
      img.setColorTable(table(2));
      return img;
    }
    case pf8bit: {
      QImage img(bits, w, h, bpl, QImage::Format_Indexed8);
      img.setColorTable(table(256));
      return img;
    }
    case pf4bit: {
      QImage img(w, h, QImage::Format_Indexed8);
      if (img.isNull()) return {};
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = bitmap->ScanLine(y);
        uchar* d = img.scanLine(y);
        for (int x = 0; x < w; ++x) d[x] = (x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4);
      }
      img.setColorTable(table(16));
      return img;
    }
    case pf24bit: return QImage(bits, w, h, bpl, QImage::Format_BGR888);
    case pf32bit: return QImage(bits, w, h, bpl, QImage::Format_RGB32);
    default: return {};
  }
}

}  // namespace

// The printer's canvas: a painter over the QPrinter while a job is open.
// Pixels cannot be read back from paper: GetPixel answers white, and
// inverting a pixel blackens it (the inverse of blank paper).
class TPrinterCanvas : public TCanvas {
public:
  explicit TPrinterCanvas(TPrinter* owner) : FOwner(owner) {}

  int Width() const override { return FOwner->PageWidth(); }
  int Height() const override { return FOwner->PageHeight(); }

  int GetDeviceCaps(int index) const override {
    const QPrinter* printer = FOwner->QtPrinter();
    const int res = printer->resolution();
    const QPageLayout layout = printer->pageLayout();
    switch (index) {
      case LOGPIXELSX:
      case LOGPIXELSY: return res;
      case HORZRES: return printer->width();
      case VERTRES: return printer->height();
      case HORZSIZE: return printer->widthMM();
      case VERTSIZE: return printer->heightMM();
      case PHYSICALWIDTH: return layout.fullRectPixels(res).width();
      case PHYSICALHEIGHT: return layout.fullRectPixels(res).height();
      case PHYSICALOFFSETX: return layout.paintRectPixels(res).left();
      case PHYSICALOFFSETY: return layout.paintRectPixels(res).top();
      default: return 0;
    }
  }

  void SetPixel(int x, int y, TCanvasColor color) override { P().fillRect(x, y, 1, 1, ToQColor(color)); }
  TCanvasColor GetPixel(int, int) const override {
    P();
    return 0xFFFFFF;
  }
  void InvertPixel(int x, int y) override { P().fillRect(x, y, 1, 1, Qt::black); }

  void LineTo(int x, int y) override {
    QPainter& p = P();
    if (FPen.Style != psClear) {
      UsePen(p);
      p.drawLine(FPenPos.X, FPenPos.Y, x, y);
    }
    FPenPos = {x, y};
  }
  void Polyline(const TPoint* points, int count) override {
    QPainter& p = P();
    if (!points || count < 2 || FPen.Style == psClear) return;
    UsePen(p);
    p.drawPolyline(ToPolygon(points, count));
  }
  void FillRect(const TRect& r) override {
    QPainter& p = P();
    if (r.Right <= r.Left || r.Bottom <= r.Top || FBrush.Style == bsClear) return;
    p.fillRect(RectOf(r), QBrush(ToQColor(FBrush.Color), PrinterBrushStyle(FBrush.Style)));
  }
  void FrameRect(const TRect& r) override {
    QPainter& p = P();
    if (r.Right <= r.Left || r.Bottom <= r.Top) return;
    const QColor c = ToQColor(FBrush.Color);
    p.fillRect(r.Left, r.Top, r.Right - r.Left, 1, c);
    p.fillRect(r.Left, r.Bottom - 1, r.Right - r.Left, 1, c);
    p.fillRect(r.Left, r.Top, 1, r.Bottom - r.Top, c);
    p.fillRect(r.Right - 1, r.Top, 1, r.Bottom - r.Top, c);
  }
  void Rectangle(int x1, int y1, int x2, int y2) override {
    QPainter& p = P();
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (x2 <= x1 || y2 <= y1) return;
    if (FBrush.Style != bsClear)
      p.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), QBrush(ToQColor(FBrush.Color), PrinterBrushStyle(FBrush.Style)));
    if (FPen.Style == psClear) return;
    // The outline inside x1..x2-1, y1..y2-1, as the class library draws it.
    const double w = std::max(FPen.Width, 1);
    UsePen(p);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(x1 + w / 2, y1 + w / 2, x2 - x1 - w, y2 - y1 - w));
  }
  void Polygon(const TPoint* points, int count) override {
    QPainter& p = P();
    if (!points || count < 2) return;
    UsePen(p);
    p.setBrush(FBrush.Style == bsClear ? QBrush(Qt::NoBrush)
                                       : QBrush(ToQColor(FBrush.Color), PrinterBrushStyle(FBrush.Style)));
    p.drawPolygon(ToPolygon(points, count), Qt::OddEvenFill);
  }
  void Ellipse(int x1, int y1, int x2, int y2) override {
    QPainter& p = P();
    UsePen(p);
    p.setBrush(FBrush.Style == bsClear ? QBrush(Qt::NoBrush)
                                       : QBrush(ToQColor(FBrush.Color), PrinterBrushStyle(FBrush.Style)));
    p.drawEllipse(QRect(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) - 1, std::abs(y2 - y1) - 1));
  }
  void StretchDrawRect(const TRect& dest, const TBitmap* bitmap, const TRect& source) override {
    QPainter& p = P();
    if (dest.Left == dest.Right || dest.Top == dest.Bottom) return;
    if (source.Right <= source.Left || source.Bottom <= source.Top) return;
    QImage img = ImageOfBitmap(bitmap);
    if (img.isNull()) return;
    const QRect src = QRect(source.Left, source.Top, source.Right - source.Left, source.Bottom - source.Top);
    if (!img.rect().contains(src)) return;
    const bool mirrorX = dest.Right < dest.Left, mirrorY = dest.Bottom < dest.Top;
    const QRect target(std::min(dest.Left, dest.Right), std::min(dest.Top, dest.Bottom),
                       std::abs(dest.Right - dest.Left), std::abs(dest.Bottom - dest.Top));
    if (mirrorX || mirrorY) {
      img = img.copy(src).mirrored(mirrorX, mirrorY);
      DrawImage(p, target, img);
    } else if (src == img.rect()) {
      // One image, scaled by the device.
      DrawImage(p, target, img);
    } else {
      DrawImage(p, target, img.copy(src));
    }
  }
  void CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect) override {
    auto* painted = dynamic_cast<TPainterCanvas*>(source);
    if (!painted || !painted->Image()) {
      TCanvas::CopyRect(dest, source, sourceRect);
      return;
    }
    QPainter& p = P();
    if (dest.Right <= dest.Left || dest.Bottom <= dest.Top) return;
    if (sourceRect.Right <= sourceRect.Left || sourceRect.Bottom <= sourceRect.Top) return;
    DrawImage(p, RectOf(dest), *painted->Image(), RectOf(sourceRect));
  }
  void TextOut(int x, int y, const std::string& text) override {
    QPainter& p = P();
    const QFont f = ToQFont(FFont);
    p.setFont(f);
    const QFontMetrics m(f, FOwner->QtPrinter());
    const QString s = QString::fromUtf8(text.c_str());
    if (FBrush.Style != bsClear)
      p.fillRect(QRect(x, y, m.horizontalAdvance(s), m.height()), ToQColor(FBrush.Color));
    p.setPen(ToQColor(FFont.Color));
    p.drawText(x, y + m.ascent(), s);
    FPenPos = {x + m.horizontalAdvance(s), y};
  }
  int TextWidth(const std::string& text) override {
    return QFontMetrics(ToQFont(FFont), FOwner->QtPrinter()).horizontalAdvance(QString::fromUtf8(text.c_str()));
  }
  int TextHeight(const std::string&) override {
    return QFontMetrics(ToQFont(FFont), FOwner->QtPrinter()).height();
  }
  void SetClipRect(const TRect& rect) override {
    TCanvas::SetClipRect(rect);
    if (QPainter* p = FOwner->Painter()) p->setClipRect(RectOf(rect));
  }
  void ClearClip() override {
    TCanvas::ClearClip();
    if (QPainter* p = FOwner->Painter()) p->setClipping(false);
  }

private:
  // An image (or its `source` part) goes into the job as its pixels are: in
  // a job that prints colour, one holding no colour is stored gray (one
  // channel, as a gray job stores every image).
  void DrawImage(QPainter& p, const QRect& target, const QImage& img, const QRect& source = QRect()) const {
    QPrinter* printer = FOwner->QtPrinter();
    const bool gray = printer->colorMode() == QPrinter::Color && img.allGray();
    QPrintEngine* engine = printer->printEngine();
    if (gray) engine->setProperty(QPrintEngine::PPK_ColorMode, QPrinter::GrayScale);
    p.drawImage(target, img, source.isNull() ? img.rect() : source);
    if (gray) engine->setProperty(QPrintEngine::PPK_ColorMode, QPrinter::Color);
  }
  QPainter& P() const {
    QPainter* p = FOwner->Painter();
    if (!p) throw EPrinter("Printing not in progress");
    return *p;
  }
  void UsePen(QPainter& p) const {
    if (FPen.Style == psClear) {
      p.setPen(Qt::NoPen);
      return;
    }
    QPen pen(ToQColor(FPen.Color), std::max(FPen.Width, 1), PrinterPenStyle(FPen.Style), Qt::FlatCap,
             Qt::MiterJoin);
    p.setPen(pen);
  }
  static QPolygon ToPolygon(const TPoint* points, int count) {
    QPolygon poly;
    for (int i = 0; i < count; ++i) poly << QPoint(points[i].X, points[i].Y);
    return poly;
  }

  TPrinter* FOwner;
};

bool PaperSizeByName(const std::string& name, TPaperSize& size) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n == "letter") size = {8.5, 11};
  else if (n == "legal") size = {8.5, 14};
  else if (n == "a4") size = {210 / 25.4, 297 / 25.4};
  else if (n == "a3") size = {297 / 25.4, 420 / 25.4};
  else if (n == "a5") size = {148 / 25.4, 210 / 25.4};
  else return false;
  return true;
}

TPrinter::TPrinter()
    : FPrinter(std::make_unique<QPrinter>(QPrinter::HighResolution)), FCanvas(std::make_unique<TPrinterCanvas>(this)) {
  Apply();
}

TPrinter::~TPrinter() {
  if (FPainter) {
    FPrinter->abort();
    FPainter->end();
  }
}

std::vector<std::string> TPrinter::Printers() const {
  std::vector<std::string> names;
  for (const QString& n : QPrinterInfo::availablePrinterNames()) names.push_back(n.toStdString());
  return names;
}

int TPrinter::PrinterIndex() const {
  if (!FPdfFile.empty()) return -1;
  return FIndex;
}

void TPrinter::SetPrinterIndex(int index) {
  CheckIdle("change the printer");
  if (index < -1 || index >= static_cast<int>(Printers().size())) throw EPrinter("Printer index out of range");
  FIndex = index;
  FPdfFile.clear();
  Apply();
}

std::string TPrinter::PrinterName() const {
  if (!FPdfFile.empty()) return {};
  const std::vector<std::string> names = Printers();
  if (FIndex >= 0 && FIndex < static_cast<int>(names.size())) return names[static_cast<size_t>(FIndex)];
  const std::string def = QPrinterInfo::defaultPrinterName().toStdString();
  if (!def.empty()) return def;
  return names.empty() ? std::string() : names.front();
}

void TPrinter::SetPaper(std::optional<TPaperSize> paper) {
  CheckIdle("change the paper");
  if (paper && !(paper->Width > 0 && paper->Height > 0 && paper->Width < 1000 && paper->Height < 1000))
    throw EPrinter("The paper size is not valid");
  FQueuePaper = paper;
  // Back to the queue's own paper: its defaults are taken again.
  if (!paper) FDefaultsOf.clear();
  Apply();
}

void TPrinter::SetOrientation(TPrinterOrientation value) {
  CheckIdle("change the orientation");
  FOrientation = value;
  Apply();
}

void TPrinter::SetResolution(int dpi) {
  CheckIdle("change the resolution");
  FResolution = std::max(dpi, 0);
  Apply();
}

void TPrinter::SetPdfFile(const std::string& fileName, TPaperSize paper, int dpi, double border) {
  CheckIdle("change the output");
  if (!fileName.empty()) {
    if (!(paper.Width > 0 && paper.Height > 0 && paper.Width < 1000 && paper.Height < 1000))
      throw EPrinter("The paper size is not valid");
    if (!(border >= 0 && 2 * border < std::min(paper.Width, paper.Height)))
      throw EPrinter("The border does not fit on the paper");
    if (dpi <= 0 || dpi > 9600) throw EPrinter("The resolution is not valid");
    FPaper = paper;
    FBorder = border;
    FResolution = dpi;
  }
  FPdfFile = fileName;
  Apply();
}

void TPrinter::CheckIdle(const char* what) const {
  if (Printing()) throw EPrinter(std::string("Cannot ") + what + " while printing");
}

void TPrinter::Apply() {
  const QPageLayout::Orientation orientation =
      FOrientation == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait;
  if (!FPdfFile.empty()) {
    FPrinter->setOutputFormat(QPrinter::PdfFormat);
    FPrinter->setOutputFileName(QString::fromStdString(FPdfFile));
    FPrinter->setFullPage(false);
    FPrinter->setResolution(FResolution);
    // The border is set explicitly: Qt's own PDF border would apply otherwise.
    const QPageLayout layout(QPageSize(QSizeF(FPaper.Width, FPaper.Height), QPageSize::Inch), orientation,
                             QMarginsF(FBorder, FBorder, FBorder, FBorder), QPageLayout::Inch);
    if (!FPrinter->setPageLayout(layout)) throw EPrinter("The paper and border cannot be set on the printer");
    FPrinter->setColorMode(QPrinter::Color);
    FDefaultsOf.clear();
  } else {
    FPrinter->setOutputFileName(QString());
    FPrinter->setOutputFormat(QPrinter::NativeFormat);
    const std::string name = PrinterName();
    if (!name.empty()) {
      FPrinter->setPrinterName(QString::fromStdString(name));
      TakeQueueDefaults(name);
    }
    FPrinter->setFullPage(false);
    if (FQueuePaper)
      FPrinter->setPageSize(QPageSize(QSizeF(FQueuePaper->Width, FQueuePaper->Height), QPageSize::Inch, QString(),
                                      QPageSize::FuzzyMatch));
    FPrinter->setPageOrientation(orientation);
    if (FResolution > 0) FPrinter->setResolution(FResolution);
  }
}

void TPrinter::TakeQueueDefaults(const std::string& name) {
  // Qt keeps the colour mode and paper of the queue chosen before (at first
  // the default queue's) where the new queue allows them.
  if (name == FDefaultsOf) return;
  FDefaultsOf = name;
  const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(name));
  // A queue without a printer description (no papers known either) passes
  // the document on as it is: its printer may well print colour.
  const bool colour = info.isNull() || info.supportedColorModes().contains(QPrinter::Color) ||
                      info.supportedPageSizes().isEmpty();
  FPrinter->setColorMode(colour ? QPrinter::Color : QPrinter::GrayScale);
  if (!FQueuePaper) {
    const QPageSize paper = info.defaultPageSize();
    if (paper.isValid()) FPrinter->setPageSize(paper);
  }
}

void TPrinter::BeginDoc() {
  if (Printing()) throw EPrinter("Printing in progress");
  Apply();
  std::unique_ptr<TSafeFileStream> part;
  if (!FPdfFile.empty()) {
    // The job is written into a new private file beside the file (or
    // beside the file its links lead to) and replaces it only when it ends
    // well: a failed or aborted job leaves an earlier file as it was.
    try {
      part = std::make_unique<TSafeFileStream>(FPdfFile);
    } catch (const Exception& e) {
      throw EPrinter("Cannot write the print file \"" + FPdfFile + "\": " + e.Message());
    }
    FPrinter->setOutputFileName(QString::fromStdString(PrintEngineFileName(*part)));
  } else if (PrinterName().empty()) {
    throw EPrinter("There is no default printer currently selected");
  } else if (!QueueState(PrinterName()).Accepting) {
    throw EPrinter("The printer \"" + PrinterName() + "\" does not accept jobs");
  }
  FPrinter->setDocName(QString::fromStdString(FTitle));
  FPrinter->setCreator(QStringLiteral("Quillet"));
  if (FPdfFile.empty()) AskForColourMode(*FPrinter);
  auto painter = std::make_unique<QPainter>();
  if (!painter->begin(FPrinter.get())) {
    const std::string where = FPdfFile.empty() ? "printer \"" + PrinterName() + "\"" : "file \"" + FPdfFile + "\"";
    throw EPrinter("The print job could not be started on the " + where);
  }
  // Images keep their pixels: without this Qt stores colour images as JPEG.
  painter->setRenderHint(QPainter::LosslessImageRendering, true);
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  FPainter = std::move(painter);
  FPart = std::move(part);
  FAborted = false;
  FPageNumber = 1;
}

void TPrinter::NewPage() {
  if (!Printing()) throw EPrinter("Printing not in progress");
  if (!FPrinter->newPage()) throw EPrinter("The printer could not start a new page");
  ++FPageNumber;
}

void TPrinter::EndDoc() {
  if (!Printing()) throw EPrinter("Printing not in progress");
  std::unique_ptr<TSafeFileStream> part = std::move(FPart);
  const std::string queue = FPdfFile.empty() ? PrinterName() : std::string();
  FJobQueue.clear();
  FJobId = 0;
  // This user's newest job on the queue so far: the job sent now is found
  // after it.
  const int before = FindJob(queue, std::string(), 0);
  // The queue is asked again just before the job goes: a queue that stopped
  // taking jobs meanwhile is a failure, and a successful question leaves no
  // earlier error behind for the check of the job's own request below.
  const TQueueState state = QueueState(queue);
  if (!state.Accepting) {
    FPrinter->abort();
    FPainter->end();
    FPainter.reset();
    FPageNumber = 0;
    throw EPrinter("The printer \"" + queue + "\" does not accept jobs");
  }
  const bool ended = FPainter->end();
  FPainter.reset();
  FPageNumber = 0;
  if (!ended || FPrinter->printerState() == QPrinter::Error)
    throw EPrinter("The print job could not be finished");
  if (state.Known) {
    // The job went to the queue by the print system's library on this
    // thread: its last request is the job's submission.
    const TCups* cups = Cups();
    if (cups && cups->LastError() >= CupsFirstError) {
      const char* why = cups->LastErrorString();
      throw EPrinter("The printer \"" + queue + "\" refused the print job" +
                     (why && *why ? std::string(": ") + why : std::string()));
    }
  }
  if (!queue.empty()) {
    FJobQueue = queue;
    FJobId = FindJob(queue, FTitle, before);
  }
  if (part) {
    struct stat st {};
    if (::fstat(part->Handle(), &st) != 0 || st.st_size == 0)
      throw EPrinter("The print file \"" + FPdfFile + "\" was not written");
    if (!part->Commit()) {
      const std::string cause = std::strerror(errno);
      throw EPrinter("The print file \"" + FPdfFile + "\" could not be written: " + cause);
    }
  }
}

void TPrinter::Abort() {
  if (!Printing()) throw EPrinter("Printing not in progress");
  FPrinter->abort();
  FPainter->end();
  FPainter.reset();
  FPart.reset();
  FPageNumber = 0;
  FAborted = true;
}

TPrintJobOutcome TPrinter::FollowLastJob(int ms, const std::function<void()>& idle) {
  if (FJobQueue.empty()) return {pjPrinted, {}};
  const std::string queue = FJobQueue;
  const int id = FJobId;
  const std::string sent = "The print job was sent to the printer \"" + queue + "\"";
  if (id <= 0 || !Cups()) return {pjSent, sent + "."};
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  // Shared with the asking thread, which may outlive this call when an
  // answer hangs past the deadline.
  struct TShared {
    std::mutex Lock;
    std::condition_variable Wake;
    bool Done = false, Stop = false;
    TJobState Last;
  };
  auto shared = std::make_shared<TShared>();
  std::thread asker([shared, id, queue, deadline] {
    for (;;) {
      const TJobState s = AskJob(id, queue);
      std::unique_lock<std::mutex> lock(shared->Lock);
      shared->Last = s;
      const bool ended = !s.Known || s.State >= JobCanceled || s.State == JobStopped || s.PrinterStopped;
      if (ended || shared->Stop || Clock::now() >= deadline) break;
      shared->Wake.wait_until(lock, std::min(Clock::now() + std::chrono::milliseconds(150), deadline),
                              [&] { return shared->Stop; });
      if (shared->Stop) break;
    }
    std::lock_guard<std::mutex> lock(shared->Lock);
    shared->Done = true;
    shared->Wake.notify_all();
  });
  bool done;
  TJobState s;
  {
    std::unique_lock<std::mutex> lock(shared->Lock);
    // A question under way at the deadline gets a few seconds more.
    while (!shared->Done && Clock::now() < deadline + std::chrono::seconds(5)) {
      if (idle) {
        lock.unlock();
        idle();
        lock.lock();
      }
      shared->Wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return shared->Done; });
    }
    done = shared->Done;
    s = shared->Last;
    shared->Stop = true;
    shared->Wake.notify_all();
  }
  if (done)
    asker.join();
  else
    asker.detach();
  const std::string said = s.Message.empty() ? std::string() : ": " + s.Message;
  if (s.Known && s.State == JobCompleted) return {pjPrinted, {}};
  if (s.Known && s.State == JobAborted)
    return {pjFailed, "The printer \"" + queue + "\" could not print the job" + said};
  if (s.Known && s.State == JobCanceled)
    return {pjFailed, "The print job on the printer \"" + queue + "\" was canceled" + said};
  if (s.Known && (s.PrinterStopped || s.State == JobStopped))
    return {pjSent, sent + ", which has stopped" + said + ". The job waits in its queue."};
  if (s.Known) return {pjSent, sent + "; it has not finished printing yet."};
  return {pjSent, sent + "."};
}

int TPrinter::PageWidth() { return FPrinter->width(); }
int TPrinter::PageHeight() { return FPrinter->height(); }
TCanvas* TPrinter::Canvas() { return FCanvas.get(); }

TPrinter* Printer() {
  // Never destroyed: the process's printer outlives every window.
  static TPrinter* printer = new TPrinter;
  return printer;
}

void InstallPrinter() {
  SetPrinterProc([]() -> TCustomPrinter* { return Printer(); });
}

// pxtool print / print-preview: one image through TImagoIO's printing onto
// the printer object, into a PDF file or a print queue, or into a preview
// picture of the page.
#ifdef QUILLET_PXTOOL_GUI

#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Graphics.h"
#include "platform/core/NumText.h"
#include "platform/gui/GuiCanvas.h"
#include "platform/gui/Printers.h"
#include "platform/core/Files.h"
#include "tools/pxtool/PxtoolArgs.h"
#include "tools/pxtool/PxtoolCommands.h"

namespace {

// How long pxtool print waits for a queue's job to end.
constexpr int FollowJobMs = 60000;

// Holds the defaults along with the parsed values, so a field that no option touches goes to the
// printing as it is set here. Both commands share it, but print reads Pdf and leaves Out, MaxW and
// MaxH alone, while print-preview does the reverse.
struct PrintOptions {
  std::string In, Out, Pdf, PrinterName;
  TPaperSize Paper;
  // Separates a paper named by --paper from the default one. SetUpPrinter needs the difference for
  // a queue, whose own paper applies when none was named.
  bool PaperGiven = false;
  bool Landscape = false;
  int Dpi = 300;
  double Border = 0;
  double Margins[4] = {0, 0, 0, 0};
  int SizeMode = 0, HPlace = 0, VPlace = 0;
  double SpecW = 0, SpecH = 0;
  double Gamma = 1;
  int Filter = 9;
  // Counts from 0 although --page counts from 1, so "--page 3" is stored as 2. LoadImage adds the
  // 1 back in its messages.
  int Page = 0;
  int MaxW = 305, MaxH = 305;
};

// Cuts the text at its commas and converts each part in turn. With count 4, "5" gives 5,5,5,5 and
// "1,2,3,4" one value each, while "1,2" is refused. The values are written during the parse, so
// after a false return the array may be partly changed and must not be used.
bool ParseNumbers(const std::string& text, double* values, int count) {
  size_t pos = 0;
  for (int i = 0; i < count; ++i) {
    const size_t comma = text.find(',', pos);
    const std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    char* end = nullptr;
    values[i] = std::strtod(part.c_str(), &end);
    // The empty test is needed because strtod also stops at the terminating zero for an empty
    // part, which would then pass as 0. For "5mm" it stops at the m, and the part is refused.
    if (part.empty() || *end != 0) return false;
    if (comma == std::string::npos) {
      // One value stands for all.
      for (int j = i + 1; j < count; ++j) values[j] = values[i];
      // By now the rest of the array is filled with this value, and only the position decides: a
      // lone value (i is 0) or the last of a full list is accepted, a list that ends early is not.
      return i == 0 || i == count - 1;
    }
    pos = comma + 1;
  }
  return pos >= text.size() || text.find(',', pos) == std::string::npos;
}

// Parses the options shared by both commands; positional arguments go to
// In and Out. Returns false with a message on a bad option.
bool ParseOptions(const char* command, const std::vector<std::string>& args, PrintOptions& o) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps i past the value so that the loop does not read it again as an option. The next
    // argument is taken whatever it looks like, and v stays empty when there is none, which the
    // messages below rely on.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    double d[4];
    bool ok = true;
    // Whole numbers are taken whole and in range only; a refusal names the
    // option, its value and the range.
    const char* range = nullptr;
    // Sets range before anything can fail, so that the refusal can quote it. The shift is
    // subtracted after the range check: --page 3 passes as 3 and is stored as 2. The target keeps
    // its old value on failure.
    auto whole = [&](long lo, long hi, int& to, long shift, const char* text) {
      long n = 0;
      range = text;
      if (!value(v) || !PxtoolWholeNumber(v, lo, hi, n)) return false;
      to = static_cast<int>(n - shift);
      return true;
    };
    // Each branch leaves its verdict in ok, and the report follows in one place after the chain.
    // --spec parses into d first, so SpecW and SpecH change only when the parse succeeds; a single
    // number serves for both, "--spec 100" giving 100 and 100.
    if (a == "--pdf") ok = value(o.Pdf);
    else if (a == "--printer") ok = value(o.PrinterName);
    else if (a == "--paper") ok = o.PaperGiven = value(v) && PaperSizeByName(v, o.Paper);
    else if (a == "--landscape") o.Landscape = true;
    else if (a == "--dpi") ok = whole(1, 9600, o.Dpi, 0, "a whole number from 1 to 9600");
    else if (a == "--border") ok = value(v) && ParseNumbers(v, &o.Border, 1);
    else if (a == "--margins") ok = value(v) && ParseNumbers(v, o.Margins, 4);
    else if (a == "--size-mode") ok = whole(0, 3, o.SizeMode, 0, "a whole number from 0 to 3");
    else if (a == "--hplace") ok = whole(0, 255, o.HPlace, 0, "a whole number from 0 to 255");
    else if (a == "--vplace") ok = whole(0, 255, o.VPlace, 0, "a whole number from 0 to 255");
    else if (a == "--spec") ok = value(v) && ParseNumbers(v, d, 2) && ((o.SpecW = d[0]), (o.SpecH = d[1]), true);
    else if (a == "--gamma") ok = value(v) && ParseNumbers(v, &o.Gamma, 1);
    else if (a == "--filter") ok = whole(0, 255, o.Filter, 0, "a whole number from 0 to 255");
    else if (a == "--page") ok = whole(1, 1000000, o.Page, 1, "a whole number from 1 to 1000000 (pages count from 1)");
    else if (a == "--max") {
      // The preview's largest width and height, each 1 to 10000 pixels.
      range = "W,H: two whole numbers from 1 to 10000";
      long w = 0, h = 0;
      // A missing value and a value without a comma both end as npos, so unlike --margins one
      // number is not enough here.
      const size_t comma = value(v) ? v.find(',') : std::string::npos;
      ok = comma != std::string::npos && PxtoolWholeNumber(v.substr(0, comma), 1, 10000, w) &&
           PxtoolWholeNumber(v.substr(comma + 1), 1, 10000, h);
      // Stored only when both numbers hold, so width and height never change singly.
      if (ok) o.MaxW = int(w), o.MaxH = int(h);
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "pxtool %s: unknown option %s\n", command, a.c_str());
      return false;
    } else {
      positional.push_back(a);
    }
    if (!ok) {
      // Only the whole-number options and --max set range; the others get the shorter message.
      if (range)
        std::fprintf(stderr, "pxtool %s: %s %s is not %s\n", command, a.c_str(), v.empty() ? "(no value)" : v.c_str(),
                     range);
      else
        std::fprintf(stderr, "pxtool %s: bad option %s%s%s\n", command, a.c_str(), v.empty() ? "" : " ", v.c_str());
      return false;
    }
  }
  // A name that was not given stays empty. Each command then checks for the names it needs.
  if (!positional.empty()) o.In = positional[0];
  if (positional.size() > 1) o.Out = positional[1];
  return true;
}

// The printer as the options set it: a PDF file, a named queue (on the
// queue's own paper unless --paper names one), or (for the preview without
// either) a PDF page of the paper, resolution and border.
bool SetUpPrinter(const char* command, const PrintOptions& o, TPrinter& printer, const std::string& pdf) {
  // Set before the branches because it applies to a queue and to a PDF page alike. The border, in
  // contrast, is passed on for a PDF page only.
  printer.SetOrientation(o.Landscape ? poLandscape : poPortrait);
  if (!o.PrinterName.empty()) {
    printer.SetPaper(o.PaperGiven ? std::optional<TPaperSize>(o.Paper) : std::nullopt);
    const std::vector<std::string> names = printer.Printers();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == o.PrinterName) {
        // The index is the queue's place in the list Printers() just returned, found by an exact
        // match of the name, upper and lower case included.
        printer.SetPrinterIndex(static_cast<int>(i));
        printer.SetResolution(o.Dpi);
        return true;
      }
    std::fprintf(stderr, "pxtool %s: no print queue named %s (%zu queues)\n", command, o.PrinterName.c_str(),
                 names.size());
    return false;
  }
  // A PDF has no paper of its own to fall back on, so the default paper is passed when --paper was
  // not given.
  printer.SetPdfFile(pdf, o.Paper, o.Dpi, o.Border);
  return true;
}

// 0 when the page is loaded, else the exit status (2: past the end).
int LoadImage(const char* command, const PrintOptions& o, TImagoIO& io) {
  // Page 0 needs no range check. A file that does not exist skips it too, so that the load below
  // reports the reason.
  if (o.Page > 0 && FileExists(o.In) && !PxtoolPageWithin(command, "--page", o.In, o.Page)) return 2;
  // Goes before the load, which reads the page this index selects.
  io.Params().SetImageIndex(o.Page);
  io.LoadFromFile(o.In);
  // An empty bitmap counts as a failed read even when no abort code is set, since there would be
  // nothing to print.
  if (io.Aborting() != 0 || io.PxBitmap()->IsEmpty()) {
    std::fprintf(stderr, "pxtool %s: cannot read %s: %s\n", command, o.In.c_str(), io.LastError().c_str());
    return 1;
  }
  // A damaged page can still have pixels. It is refused so that an incomplete picture is not
  // printed as if it were the whole page.
  if (io.Params().PageDamaged) {
    std::fprintf(stderr, "pxtool %s: page %d of %s cannot be read whole (%s)\n", command, o.Page + 1, o.In.c_str(),
                 io.Params().ReadMessage.c_str());
    return 1;
  }
  io.PrintingFilter = static_cast<uint8_t>(o.Filter);
  return 0;
}

// Creates the application on the first call and returns the same one afterwards. QGuiApplication
// keeps a reference to argc and uses argv for as long as it lives, which is why both are static
// like the application itself.
QGuiApplication& GuiApp() {
  // Qt chooses its platform plugin when the application is constructed, so the variable must be
  // set before that. A platform the user has set is left as it is.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "pxtool";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  InstallGuiCanvas();
  return app;
}

}  // namespace

int PxtoolPrint(const std::vector<std::string>& args) {
  PrintOptions o;
  if (!ParseOptions("print", args, o)) return 2;
  // The two empty() results are equal when both targets are given and also when neither is, so
  // this one comparison refuses both cases.
  if (o.In.empty() || o.Pdf.empty() == o.PrinterName.empty()) {
    std::fprintf(stderr, "pxtool print: IN and one of --pdf OUT.pdf or --printer NAME are needed\n");
    return 2;
  }
  GuiApp();
  TImagoIO io;
  if (const int rc = LoadImage("print", o, io)) return rc;
  TPrinter printer;
  if (!SetUpPrinter("print", o, printer, o.Pdf)) return 1;
  printer.SetTitle(o.In);
  printer.BeginDoc();
  try {
    // The vertical placement comes before the margins and the horizontal one after them, whereas
    // PreviewPrintImage takes both after the margins. Both are uint8_t, so a swap would still
    // compile.
    io.PrintImage(printer.Canvas(), static_cast<uint8_t>(o.VPlace), o.Margins[0], o.Margins[1], o.Margins[2],
                  o.Margins[3], static_cast<uint8_t>(o.HPlace), static_cast<uint8_t>(o.SizeMode), o.SpecW, o.SpecH,
                  o.Gamma);
  } catch (...) {
    // Ends the begun document before the exception goes on to the caller; EndDoc is not reached on
    // this path.
    printer.Abort();
    throw;
  }
  printer.EndDoc();
  std::printf("%s %d x %d at %d dpi\n", o.Pdf.empty() ? o.PrinterName.c_str() : o.Pdf.c_str(), printer.PageWidth(),
              printer.PageHeight(), printer.Canvas()->GetDeviceCaps(LOGPIXELSX));
  // A queue's job is done when the print server says so.
  std::fflush(stdout);
  // Can take up to FollowJobMs, one minute. The flush above lets the page line appear before the
  // wait, even when stdout is a pipe.
  const TPrintJobOutcome outcome = printer.FollowLastJob(FollowJobMs);
  if (outcome.End == pjPrinted) return 0;
  std::fprintf(stderr, "pxtool print: %s\n", outcome.Message.c_str());
  // Only pjFailed makes the command fail. Any other end that is not pjPrinted puts its message on
  // stderr and still exits with 0.
  return outcome.End == pjFailed ? 1 : 0;
}

int PxtoolPrintPreview(const std::vector<std::string>& args) {
  PrintOptions o;
  if (!ParseOptions("print-preview", args, o)) return 2;
  if (o.In.empty() || o.Out.empty()) {
    std::fprintf(stderr, "pxtool print-preview: IN and OUT.png are needed\n");
    return 2;
  }
  GuiApp();
  TImagoIO io;
  if (const int rc = LoadImage("print-preview", o, io)) return rc;
  TPrinter printer;
  // Never started: the page is only measured.
  if (!SetUpPrinter("print-preview", o, printer, o.Out + ".page.pdf")) return 1;
  TBitmap preview;
  io.PreviewPrintImage(&preview, o.MaxW, o.MaxH, &printer, o.Margins[0], o.Margins[1], o.Margins[2], o.Margins[3],
                       static_cast<uint8_t>(o.VPlace), static_cast<uint8_t>(o.HPlace),
                       static_cast<uint8_t>(o.SizeMode), o.SpecW, o.SpecH, o.Gamma);
  // QImage wraps the preview's pixels without copying them, so preview must outlive img and stay
  // unchanged until the save is done. The format requires three bytes per pixel, blue first, in
  // rows that lie RowBytes apart.
  const QImage img(preview.ScanLine(0), preview.Width(), preview.Height(), static_cast<qsizetype>(preview.RowBytes()),
                   QImage::Format_BGR888);
  if (!img.save(QString::fromStdString(o.Out), "PNG")) {
    std::fprintf(stderr, "pxtool print-preview: cannot write %s\n", o.Out.c_str());
    return 1;
  }
  std::printf("%d x %d\n", preview.Width(), preview.Height());
  return 0;
}

#endif

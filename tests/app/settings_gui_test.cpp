// The settings store: typed registry values kept apart in the file, the
// sixty settings round-tripping, the reading rule (the first failed read
// applies the defaults, values read before it survive), the checks on what
// was read, and a value another process writes surviving Quillet's close.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <fstream>
#include <sstream>

#include "app/RegForm.h"
#include "platform/gui/Registry.h"
#include "tests/app/AppTestEnv.h"

namespace {

// The registry tests open this key by hand. A TRegForm uses the same key until SetRegKey names
// another, so what a test seeds here is what the form reads.
const char* const kKey = "\\Software\\Corvane\\Quillet";

// Takes the whole file into one string so that tests can search it for the stored form of a value.
// A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes through one TRegistry in an inner block and reads through a second one opened read-only,
// so the values must come back from the store and not from the object that wrote them. After that
// it looks at the raw text of the settings file.
TEST(Registry, TypesStayApartAndWrongTypesFail) {
  TAppTestEnv env;
  {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(kKey, true));
    r.WriteString("S", "dword:00000001");  // a text that looks like a number
    r.WriteString("Plain", "C:\\x, y");
    r.WriteInteger("I", -5);
    r.WriteFloat("D", 0.25);
    // 255 has its top bit set, so the round trip also covers a byte that would turn negative if
    // handled as signed.
    const uint8_t b[3] = {1, 2, 255};
    r.WriteBinaryData("B", b, 3);
  }
  TRegistry r;
  ASSERT_TRUE(r.OpenKeyReadOnly(kKey));
  EXPECT_EQ(r.ReadString("S"), "dword:00000001");
  EXPECT_EQ(r.ReadString("Plain"), "C:\\x, y");
  EXPECT_EQ(r.ReadInteger("I"), -5);
  EXPECT_DOUBLE_EQ(r.ReadFloat("D"), 0.25);
  EXPECT_EQ(r.ReadBinary("B"), (std::vector<uint8_t>{1, 2, 255}));
  EXPECT_EQ(r.GetDataType("S"), rdString);
  EXPECT_EQ(r.GetDataType("I"), rdInteger);
  EXPECT_EQ(r.GetDataType("B"), rdBinary);
  // A missing text reads as empty, but a missing integer throws. An integer has no spare value
  // that could mean "not there".
  EXPECT_EQ(r.ReadString("Missing"), "");
  EXPECT_THROW(r.ReadInteger("Missing"), ERegistryException);
  EXPECT_THROW(r.ReadInteger("S"), ERegistryException);
  // Nothing is converted between types: a stored integer is readable neither as a float here nor
  // as a text below.
  EXPECT_THROW(r.ReadFloat("I"), ERegistryException);
  EXPECT_THROW(r.ReadFloat("B"), ERegistryException);  // 3 bytes are no double
  EXPECT_THROW(r.ReadString("I"), ERegistryException);
  // The second argument asks for the key to be created, yet a path outside the program's own key
  // is still refused.
  EXPECT_FALSE(TRegistry().OpenKey("\\Software\\Other", true));
  // The file keeps the types readable.
  const std::string file = ReadText(env.SettingsFile());
  // -5 is stored as its 32-bit two's complement: 0x100000000 - 5 = 0xfffffffb. The text that looks
  // like a number carries the prefix "sz:", which keeps it apart from a real dword.
  EXPECT_NE(file.find("I=dword:fffffffb"), std::string::npos) << file;
  EXPECT_NE(file.find("sz:dword:00000001"), std::string::npos) << file;
}

// Gives every one of the sixty settings a value other than its default.
void SetAll(TRegForm& f) {
  // The values must also lie inside the ranges applied on reading, such as 25 to 10000 for the
  // thumbnail widths. A value outside them would be changed on the way back and the round trip
  // would fail.
  f.LastDirectory = "/srv/scans/";
  f.Vect = 501;
  f.Thumbnails = 176;
  f.Composer = 177;
  f.SoftShadow = false;
  f.ShowText = false;
  f.InternalBorder = true;
  f.SourceThumbsWidth = 120;
  f.TargetThumbsWidth = 90;
  f.EmailFileName = "Scan.pdf";
  f.AnnotateMemoFontName = "DejaVu Sans";
  f.AnnotateMemoFontColor = 3;
  f.AnnotateMemoFontSize = 20;
  // The two style texts are opposites, "1010" here and "0101" for the text font, so settings
  // stored under each other's names would show up.
  f.AnnotateMemoFontStyle = "1010";
  f.AnnotateTextFontName = "Liberation Serif";
  f.AnnotateTextFontColor = 4;
  f.AnnotateTextFontSize = 50;
  f.AnnotateTextFontStyle = "0101";
  f.AnnotateTextFontAngle = 30;
  f.AnnotateWhiteOutColor = 0x123456;
  f.AnnotateHighLightColor = 0x00FF00;
  f.ScanWIA = true;
  f.ScanName = "test:0";
  f.ScanAutoFeed = false;
  f.ScanDuplex = true;
  f.VisibleDialog = true;
  f.ProgressIndicators = true;
  f.AcquireFrameRight = 8.27;
  f.AcquireFrameBottom = 11.69;
  f.PixelType = 2;
  f.ScanDPI = 200;
  f.BufferedTransfer = false;
  // The four margins all differ, so that a mix-up between two of them is caught.
  f.PrintTop = 0.5;
  f.PrintLeft = 0.6;
  f.PrintRight = 0.7;
  f.PrintBottom = 0.8;
  f.PrintGamma = 1.8;
  f.PrintAnnotations = false;
  f.PrintPageSize = 2;
  f.PrintPageSizeWidth = 5.5;
  f.PrintPageSizeHeight = 7.25;
  f.PrintOrientation = 1;
  f.PrinterName = "Office";
  f.PDF_BurnAnnotations = false;
  f.PDF_gray_color = 1;
  f.PDF_color_color = 3;
  f.TIFF_Annotations = 2;
  f.TIFF_gray_color = 0;
  f.TIFF_color_color = 4;
  f.TIFF_bw_comp = 3;
  f.TIFF_gray_comp = 2;
  f.TIFF_color_comp = 3;
  f.TIFF_jpeg_quality = 7;
  f.SaveDialogFilterIndex = 2;
}

// One form writes the settings when its window closes and a second form, on a window of its own,
// reads them back. The expected values come from a third form filled by the same SetAll, so the
// list of values stands in one place.
TEST(RegForm, SixtyValuesRoundTrip) {
  TAppTestEnv env;
  QMainWindow w;
  std::function<void(bool&)> hook;
  {
    // The form gets the address of the hook and installs its close handler there. The hook is
    // empty before this line, and calling it below works only because the form has filled it.
    TRegForm f(&w, &hook);
    // On an empty key the reading stops at the first value it needs, and FailedValue keeps that
    // value's name.
    EXPECT_EQ(f.FailedValue(), "Left");  // first run
    SetAll(f);
    // The bounds are set on the window, not on the form's fields: the close has to take them from
    // the window itself.
    w.setGeometry(40, 50, 700, 500);
    bool can = true;
    hook(can);  // the close goes on: settings are written
    ASSERT_TRUE(can);
  }
  QMainWindow w2;
  std::function<void(bool&)> hook2;
  TRegForm g(&w2, &hook2);
  EXPECT_EQ(g.FailedValue(), "");
  // Without a window and a hook the form serves only to hold values for the comparison.
  TRegForm expected(nullptr, nullptr);
  SetAll(expected);
#define SAME(name) EXPECT_EQ(g.name, expected.name) << #name
  SAME(LastDirectory); SAME(Vect); SAME(Thumbnails); SAME(Composer); SAME(SoftShadow); SAME(ShowText);
  SAME(InternalBorder); SAME(SourceThumbsWidth); SAME(TargetThumbsWidth); SAME(EmailFileName);
  SAME(AnnotateMemoFontName); SAME(AnnotateMemoFontColor); SAME(AnnotateMemoFontSize); SAME(AnnotateMemoFontStyle);
  SAME(AnnotateTextFontName); SAME(AnnotateTextFontColor); SAME(AnnotateTextFontSize); SAME(AnnotateTextFontStyle);
  SAME(AnnotateTextFontAngle); SAME(AnnotateWhiteOutColor); SAME(AnnotateHighLightColor); SAME(ScanWIA);
  SAME(ScanName); SAME(ScanAutoFeed); SAME(ScanDuplex); SAME(VisibleDialog); SAME(ProgressIndicators);
  SAME(AcquireFrameRight); SAME(AcquireFrameBottom); SAME(PixelType); SAME(ScanDPI); SAME(BufferedTransfer);
  SAME(PrintTop); SAME(PrintLeft); SAME(PrintRight); SAME(PrintBottom); SAME(PrintGamma); SAME(PrintAnnotations);
  SAME(PrintPageSize); SAME(PrintPageSizeWidth); SAME(PrintPageSizeHeight); SAME(PrintOrientation);
  SAME(PrinterName); SAME(PDF_BurnAnnotations); SAME(PDF_gray_color); SAME(PDF_color_color); SAME(TIFF_Annotations);
  SAME(TIFF_gray_color); SAME(TIFF_color_color); SAME(TIFF_bw_comp); SAME(TIFF_gray_comp); SAME(TIFF_color_comp);
  SAME(TIFF_jpeg_quality); SAME(SaveDialogFilterIndex);
#undef SAME
  // SetAll leaves the window bounds alone, so they are compared with the numbers given to
  // setGeometry above.
  EXPECT_EQ(g.Left, 40);
  EXPECT_EQ(g.Top, 50);
  EXPECT_EQ(g.Width, 700);
  EXPECT_EQ(g.Height, 500);
  EXPECT_EQ(g.WindowState, 0);
  // The second form has not only read the bounds but also applied them to its window.
  EXPECT_EQ(w2.geometry(), QRect(40, 50, 700, 500));
  // The Ghostscript path is never written.
  EXPECT_EQ(ReadText(env.SettingsFile()).find("GhostScriptDLL"), std::string::npos);
}

// The seeds of one reading case, written straight through the registry.
struct ReadCase {
  const char* name;
  // Runs before the form is built, because the form reads the settings in its constructor.
  std::function<void(TRegistry&)> seed;
  std::function<void(const TRegForm&, const QMainWindow&)> check;
};

// Writes the values a window in the normal state needs, so that the reading gets past them to the
// later settings. Without the bounds it would stop at "Left". The state is one binary byte, not an
// integer.
void SeedWindow(TRegistry& r) {
  const uint8_t normal = 0;
  r.WriteBinaryData("WindowState", &normal, 1);
  r.WriteInteger("Left", 10);
  r.WriteInteger("Top", 20);
  r.WriteInteger("Width", 600);
  r.WriteInteger("Height", 400);
}

TEST(RegForm, ReadingCases) {
  // The application object must exist before the next line asks for the primary screen.
  Application();
  // The default thumbnail width depends on the screen: 1024 pixels or more give 150, 1023 or fewer
  // give 100.
  const int defaultThumb = QGuiApplication::primaryScreen()->geometry().width() > 1023 ? 150 : 100;
  const std::vector<ReadCase> cases = {
      {"only GhostScriptDLL", [](TRegistry& r) { r.WriteString("GhostScriptDLL", "/usr/lib/libgs.so.10"); },
       [&](const TRegForm& f, const QMainWindow&) {
         EXPECT_EQ(f.GhostScriptDLL, "/usr/lib/libgs.so.10");
         // WindowState is missing here as well, but its absence does not count as a failed read;
         // the first name reported is "Left".
         EXPECT_EQ(f.FailedValue(), "Left");
         EXPECT_EQ(f.EmailFileName, "Quillet.pdf");
         EXPECT_EQ(f.AnnotateTextFontSize, 72);
         EXPECT_EQ(f.SourceThumbsWidth, defaultThumb);
         EXPECT_DOUBLE_EQ(f.PrintTop, 0.2);
         EXPECT_EQ(f.LastDirectory, "");
       }},
      {"PrintTop as DWORD",
       [](TRegistry& r) {
         SeedWindow(r);
         r.WriteString("LastDirectory", "/data/in/");
         r.WriteInteger("Vect", 300);
         r.WriteInteger("Thumbnails", 176);
         r.WriteInteger("Composer", 180);
         r.WriteBool("SoftShadow", false);
         // A float setting stored with the wrong type. The reading ends earlier, at the missing
         // "ShowText", so PrintTop shows its default of 0.2 and not 1.
         r.WriteInteger("PrintTop", 1);
       },
       [&](const TRegForm& f, const QMainWindow&) {
         EXPECT_EQ(f.FailedValue(), "ShowText");  // "SoftShadow" read; "ShowText" missing
         EXPECT_EQ(f.LastDirectory, "/data/in/");
         EXPECT_EQ(f.Vect, 300);
         EXPECT_EQ(f.Thumbnails, 176);
         EXPECT_EQ(f.Composer, 180);
         // SoftShadow was stored as false and read before the failure, yet it ends up true. The
         // defaults overwrite it, while settings such as Vect and LastDirectory keep what was
         // read.
         EXPECT_TRUE(f.SoftShadow);  // has a default: it applies
         EXPECT_DOUBLE_EQ(f.PrintTop, 0.2);
       }},
      {"maximised: bounds neither read nor needed",
       [](TRegistry& r) {
         // State 2 is maximised. No bounds are seeded, and the reading still goes on through
         // LastDirectory and fails only at "Vect".
         const uint8_t max = 2;
         r.WriteBinaryData("WindowState", &max, 1);
         r.WriteString("LastDirectory", "/m/");
       },
       [](const TRegForm& f, const QMainWindow&) {
         EXPECT_EQ(f.WindowState, 2);
         EXPECT_EQ(f.LastDirectory, "/m/");
         EXPECT_EQ(f.FailedValue(), "Vect");
       }},
      {"window off every screen",
       [](TRegistry& r) {
         const uint8_t normal = 0;
         r.WriteBinaryData("WindowState", &normal, 1);
         // With a width of 640 the window would reach from -50000 to -49360, far from the screen.
         // The form has to move it, and the check asks only that some part of it overlaps the
         // primary screen's available area.
         r.WriteInteger("Left", -50000);
         r.WriteInteger("Top", -50000);
         r.WriteInteger("Width", 640);
         r.WriteInteger("Height", 480);
       },
       [](const TRegForm&, const QMainWindow& w) {
         const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
         EXPECT_TRUE(area.intersects(w.geometry())) << w.geometry().x() << "," << w.geometry().y();
       }},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new environment, so the values seeded for one case cannot reach the next.
    TAppTestEnv env;
    {
      TRegistry r;
      ASSERT_TRUE(r.OpenKey(kKey, true));
      c.seed(r);
    }
    QMainWindow w;
    std::function<void(bool&)> hook;
    TRegForm f(&w, &hook);
    c.check(f, w);
  }
}

// Saves a complete set first and then overwrites some values with ones of the right type but out
// of range. With nothing missing, the reading runs to its end and only the range checks change the
// values.
TEST(RegForm, ValuesReadOutsideTheirRangesAreBrought) {
  TAppTestEnv env;
  {
    // A complete key first, then bad values over it.
    QMainWindow w;
    std::function<void(bool&)> hook;
    TRegForm f(&w, &hook);
    f.SaveSettings();
  }
  {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(kKey, true));
    r.WriteInteger("SourceThumbsWidth", 0);
    r.WriteInteger("TargetThumbsWidth", 2000000);
    r.WriteString("AnnotateMemoFontStyle", "1");
    r.WriteString("AnnotateTextFontStyle", "");
    r.WriteInteger("AnnotateMemoFontColor", 15);
    r.WriteInteger("PrintPageSize", 7);
    r.WriteInteger("PrintOrientation", -1);
    r.WriteInteger("PDF_color_color", 6);
    r.WriteInteger("TIFF_bw_comp", 4);
    r.WriteInteger("TIFF_jpeg_quality", 24);
    r.WriteInteger("SaveDialogFilterIndex", 0);
  }
  QMainWindow w;
  std::function<void(bool&)> hook;
  TRegForm f(&w, &hook);
  // A value out of range is corrected and is not a failed read, so the defaults are not applied as
  // a whole.
  EXPECT_EQ(f.FailedValue(), "");
  // Widths go to the nearest limit: 0 becomes 25 and 2000000 becomes 10000.
  EXPECT_EQ(f.SourceThumbsWidth, 25);
  EXPECT_EQ(f.TargetThumbsWidth, 10000);
  // A style that is too short is filled up with "0" to four characters: "1" gives "1000" and an
  // empty text gives "0000".
  EXPECT_EQ(f.AnnotateMemoFontStyle, "1000");
  EXPECT_EQ(f.AnnotateTextFontStyle, "0000");
  EXPECT_EQ(f.AnnotateMemoFontColor, 0);
  EXPECT_EQ(f.PrintPageSize, 1);
  // Not every setting goes to the nearest limit. Orientation -1 becomes 2 although 1 is accepted,
  // and TIFF_bw_comp 4 becomes 0 although 3 is accepted.
  EXPECT_EQ(f.PrintOrientation, 2);
  EXPECT_EQ(f.PDF_color_color, 5);
  EXPECT_EQ(f.TIFF_bw_comp, 0);
  EXPECT_EQ(f.TIFF_jpeg_quality, 18);
  EXPECT_EQ(f.SaveDialogFilterIndex, 1);
}

TEST(RegForm, RefusedCloseWritesNothingAndKeyLosesTrailingBackslash) {
  TAppTestEnv env;
  QMainWindow w;
  // The refusal is in the hook before the form is given it, so the form's handler has to respect
  // an answer that was there already.
  std::function<void(bool&)> hook = [](bool& can) { can = false; };
  TRegForm f(&w, &hook);
  bool can = true;
  hook(can);
  EXPECT_FALSE(can);
  // The key does not exist at all, which shows that building the form writes nothing either.
  EXPECT_FALSE(TRegistry().KeyExists(kKey));
  f.SetRegKey("\\Software\\Corvane\\Quillet\\Sub\\");
  EXPECT_EQ(f.RegKey(), "\\Software\\Corvane\\Quillet\\Sub");
  // An empty key is ignored and the one set before stays in use.
  f.SetRegKey("");
  EXPECT_EQ(f.RegKey(), "\\Software\\Corvane\\Quillet\\Sub");
}

// The form holds the old path in memory while the file changes under it. The close must write the
// form's settings without putting that old path back.
TEST(RegForm, GhostscriptPathWrittenByAnotherProcessSurvivesTheClose) {
  TAppTestEnv env;
  {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(kKey, true));
    r.WriteString("GhostScriptDLL", "/old/libgs.so");
  }
  QMainWindow w;
  std::function<void(bool&)> hook;
  TRegForm f(&w, &hook);
  EXPECT_EQ(f.GhostScriptDLL, "/old/libgs.so");
  // Another process (as QuilletDownLoad does) records a new path meanwhile.
  ASSERT_EQ(RunCommand("sed -i 's|^GhostScriptDLL=.*|GhostScriptDLL=/new/libgs.so.10|' " +
                       ShellQuote(env.SettingsFile())),
            0);
  bool can = true;
  hook(can);
  // Opened only after the close, so that it sees the file as the close left it.
  TRegistry r;
  ASSERT_TRUE(r.OpenKeyReadOnly(kKey));
  EXPECT_EQ(r.ReadString("GhostScriptDLL"), "/new/libgs.so.10");
  // Only the close can have written this default, so the new path above survived a real save and
  // not a skipped one.
  EXPECT_EQ(r.ReadString("EmailFileName"), "Quillet.pdf");
}

}  // namespace

// Files saved with the options chosen in the save dialog's "Advanced"
// parameters dialog, judged by outside readers: tiffinfo, pngcheck -v,
// identify -verbose and djpeg. The options are set through the dialog's
// controls, the file is written the way the application writes it after the
// dialog, and its size must equal the compressed size the dialog showed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "../common/TestUtil.h"
#include "DialogTestUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/PxImageDialogs.h"
#include "imaging/views/PxPreviews.h"
#include "imaging/views/PxViewModule.h"
#include "platform/core/UiQueue.h"
#include "platform/gui/Application.h"

namespace {

// Picks an entry by its visible text. findText matches the whole text with case by default, so
// "16" selects neither "16M" nor "256". A missing entry gives -1 and fails, but ASSERT leaves only
// this helper: the calling lambda goes on with its next control.
void SelectText(QComboBox* c, const char* text) {
  const int i = c->findText(text);
  ASSERT_GE(i, 0) << text;
  c->setCurrentIndex(i);
}

struct TCase {
  const char* Extension;  // of the filter entry
  std::function<void(TfPxPreviews&)> Set;
  // May carry arguments of its own, as in "pngcheck -v"; the quoted file name follows as the last
  // argument.
  const char* Judge;  // command run on the file (its name appended)
  // Fragments that may appear anywhere and in any order. An empty list leaves the exit status as
  // the judge's whole verdict, as in the djpeg case.
  std::vector<const char*> Expect;  // in the judge's output
  bool Simplified = false;          // the simplified pages of TIFF, JPEG and GIF
};

}  // namespace

// Each case runs the whole path with its own image, component and dialog: choose the filter entry,
// set the options in the modal dialog, finish, save through the same TImagoIO, then compare sizes
// and run the judge.
TEST(SaveDialogOracle, AdvancedOptionsReachTheWrittenFile) {
  Application();
  InitViewModule();
  PxFormatsInitialize();
  InstallImageDialogHooks();
  for (const char* tool : {"tiffinfo", "pngcheck", "identify", "djpeg"}) REQUIRE_TOOL(tool);
  std::vector<TCase> cases = {
      {".tif",
       [](TfPxPreviews& d) {
         // Sixteen palette colours need 4 bits, since 2^4 = 16, hence the expected "Bits/Sample:
         // 4".
         SelectText(d.ComboBox4, "16");
         SelectText(d.ComboBox2, "LZW");
       },
       "tiffinfo",
       {"Compression Scheme: LZW", "Bits/Sample: 4", "Photometric Interpretation: palette color"}},
      {".tif",
       [](TfPxPreviews& d) {
         // Group 4 codes bilevel pixels only, so this compression is paired with B/W.
         SelectText(d.ComboBox4, "B/W");
         SelectText(d.ComboBox2, "G4FAX");
       },
       "tiffinfo",
       {"Compression Scheme: CCITT Group 4", "Bits/Sample: 1"}},
      {".tif",
       [](TfPxPreviews& d) {
         SelectText(d.ComboBox4, "256");
         SelectText(d.ComboBox2, "ZIP");
       },
       "tiffinfo",
       {"Compression Scheme: Deflate", "Bits/Sample: 8", "Photometric Interpretation: palette color"}},
      {".png",
       [](TfPxPreviews& d) {
         SelectText(d.ComboBox10, "B/W");
         // The expected text starts with a comma because a bare "interlaced" would also be found
         // inside "non-interlaced".
         d.CheckBox6->setChecked(true);
       },
       "pngcheck -v",
       {"1-bit", ", interlaced", "No errors detected"}},
      {".png",
       [](TfPxPreviews& d) {
         SelectText(d.ComboBox10, "256");
         d.CheckBox6->setChecked(false);
       },
       "pngcheck -v",
       {"8-bit palette", "non-interlaced", "No errors detected"}},
      {".jpg",
       [](TfPxPreviews& d) {
         d.Edit22->setValue(30);
         d.CheckBox3->setChecked(true);
         SelectText(d.ComboBox13, "GrayScale");
       },
       "identify -verbose",
       {"Quality: 30", "Interlace: JPEG", "Colorspace: Gray"}},
      {".jpg", [](TfPxPreviews& d) { d.Edit22->setValue(85); }, "djpeg -pnm -outfile /dev/null", {}},
      {".gif",
       [](TfPxPreviews& d) {
         SelectText(d.ComboBox5, "16");
         d.CheckBox5->setChecked(true);
       },
       "identify -verbose",
       {"Interlace: GIF", "Type: Palette"}},
      {".bmp",
       [](TfPxPreviews& d) {
         SelectText(d.ComboBox7, "256");
         SelectText(d.ComboBox6, "RLE");
       },
       "identify -verbose",
       {"Compression: RLE", "Type: Palette"}},
      {".tga",
       [](TfPxPreviews& d) {
         SelectText(d.ComboBox14, "16M");
         d.CheckBox1->setChecked(true);
       },
       "identify -verbose",
       {"Compression: RLE", "Type: TrueColor"}},
  };
  TCase simplified{".tif",
                    [](TfPxPreviews& d) {
                      // Proves that the simplified flag led to the other TIFF page, whose controls
                      // are ComboBox17 and ComboBox16 instead of ComboBox4 and ComboBox2.
                      ASSERT_EQ(d.ActivePage(), TfPxPreviews::pgTIFF2);
                      SelectText(d.ComboBox17, "16");
                      SelectText(d.ComboBox16, "LZW");
                    },
                    "tiffinfo",
                    {"Compression Scheme: LZW", "Bits/Sample: 4", "Photometric Interpretation: palette color"}};
  simplified.Simplified = true;
  cases.push_back(simplified);
  TTempDir dir;
  // Numbers the files, as all cases share one directory: the four TIFF cases write out0, out1,
  // out2 and out10 without overwriting each other.
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Extension) + " case " + std::to_string(n));
    // Declared before the component and the dialog that refer to it, so it is destroyed after
    // both.
    TPxBitmap image;
    FillPhoto(image, 160, 120);
    TImagoIO io;
    io.SetAttachedBitmap(&image);
    io.Params().AssignDpiDirect(200, 200);
    io.SimplifiedParamsDialogs = c.Simplified;
    TSaveImagoDialog d;
    d.SetAttachedImagoIO(&io);
    d.SetInitialDir(dir.Path());
    d.Open();
    Pump();
    QFileDialog* w = d.Window();
    const QStringList filters = w->nameFilters();
    int entry = -1;
    // The first entry listing the extension wins. The space or bracket required after it keeps
    // ".tif" from matching "*.tiff".
    for (int i = 0; i < filters.size() && entry < 0; ++i)
      if (filters[i].contains(QString("*") + c.Extension + " ") || filters[i].contains(QString("*") + c.Extension + ")"))
        entry = i;
    ASSERT_GE(entry, 0);
    w->selectNameFilter(filters[entry]);
    auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    // Typed without an extension; the check on the finished name expects the dialog to have
    // supplied it.
    edit->setText(QString("out%1").arg(n++));
    d.FilterChanged();
    d.UpdateAdvancedButton();
    ASSERT_TRUE(d.AdvancedButton->isEnabled());
    // The parameters dialog is modal: its controls are set once it shows.
    int64_t shown = -2;
    bool found = false;
    // Posts itself again every 10 ms until the parameters dialog is visible, then acts once and
    // stops.
    std::function<void()> drive = [&] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<TfPxPreviews*>(top); p && p->isVisible()) {
          found = true;
          c.Set(*p);
          // The preview must run between setting the options and reading the size, or the size
          // would belong to earlier settings.
          p->RunPreview();
          shown = p->CompressedSize();
          p->Button1->click();
          return;
        }
      QTimer::singleShot(10, drive);
    };
    // Queued before the click, because the click returns only after the modal dialog closes; the
    // timer fires inside that dialog's event loop.
    QTimer::singleShot(0, drive);
    d.AdvancedButton->click();
    ASSERT_TRUE(found);
    ASSERT_TRUE(d.Finish(true));
    const std::string name = d.FileName();
    // rfind with position 0 is a prefix test.
    ASSERT_EQ(name.rfind(dir.Path() + "out", 0), 0u) << name;
    ASSERT_EQ(name.substr(name.size() - std::string(c.Extension).size()), c.Extension);
    io.SaveToFile(name);
    ASSERT_EQ(io.Aborting(), 0);
    EXPECT_GT(shown, 0);
    // Exact to the byte, so the preview and the save must encode with the same settings.
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(name)), shown);
    std::string out;
    // Error output is merged in, so that messages written there are searched and shown on failure
    // too.
    EXPECT_EQ(RunCommand(std::string(c.Judge) + " " + ShellQuote(name) + " 2>&1", &out), 0) << out;
    for (const char* e : c.Expect) EXPECT_NE(out.find(e), std::string::npos) << "no \"" << e << "\" in\n" << out;
  }
}

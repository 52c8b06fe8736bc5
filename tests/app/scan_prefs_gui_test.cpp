// Scanning into the Target from SANE's frontend-tester (project-local
// SANE_CONFIG_DIR) and the Preferences window: missing and unnamed scanners,
// a feeder batch appended at the end with its captions and scanimage's own
// pixels, Duplex Selected kept across a restart; the attachment name, the
// thumbnail sizes applied to the grids and kept within range, the scanner
// list loaded once and reloaded on a kind switch, and the colours list.
#include <gtest/gtest.h>

#include <QLabel>
#include <algorithm>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QRadioButton>
#include <QRegularExpression>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>

#include "app/ImageQual.h"
#include "app/MainScanning.h"
#include "app/Preferences.h"
#include "app/RegForm.h"
#include "app/SmallControls.h"
#include "imaging/io/PxTwain.h"
#include "imaging/io/PxWia.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "platform/scan/ScanDevice.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/ScanTestUtil.h"

namespace {

void UseScanners(const char* folder = "") {
  ScanShutdown();
  setenv("SANE_CONFIG_DIR", (std::string(QUILLET_SOURCE_DIR "/tests/sane") + folder).c_str(), 1);
}

bool ReadPpm(const std::string& path, int& w, int& h, std::vector<uint8_t>& data) {
  const std::vector<unsigned char> f = ReadAllBytes(path);
  size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < f.size()) {
      const char c = char(f[at]);
      if (c == '#') {
        while (at < f.size() && f[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += c, ++at;
      }
    }
    return t;
  };
  if (token() != "P6") return false;
  w = std::atoi(token().c_str());
  h = std::atoi(token().c_str());
  token();
  ++at;
  if (at > f.size()) return false;
  data.assign(f.begin() + long(at), f.end());
  return data.size() >= size_t(w) * size_t(h) * 3;
}

}  // namespace

TEST(ScanIntoTarget, MissingOrUnnamedScannerLeavesTargetAsItWas) {
  TAppTestEnv env;
  UseScanners();
  TRegForm s(nullptr, nullptr);
  TScanRoad road(s);
  std::vector<std::string> messages;
  road.ShowMessage = [&](const std::string& m) { messages.push_back(m); };
  bool append = false;
  road.AppendAtEnd = &append;
  TImagoMView target;
  TPxBitmap one(8, 8, px24RGB);
  target.StoreImage(target.AppendImage(), &one);
  struct Case {
    bool wia;
    const char* name;
    const char* message;
  } cases[] = {{false, "  Old Flatbed  ", "Scanner: Old Flatbed not found."},
               {true, "Old Camera", "Scanner: Old Camera not found."},
               {false, "", "No Scanner Selected. Select a Scanner from: File | Preferences"}};
  for (const Case& c : cases) {
    s.ScanWIA = c.wia;
    s.ScanName = c.name;
    messages.clear();
    EXPECT_EQ(road.ScannerFound(&target), -1);
    road.Scan1Click(&target);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], c.message);
    EXPECT_EQ(target.ImageCount(), 1);
    EXPECT_FALSE(append);
  }
}

TEST(ScanIntoTarget, FeederBatchAppendsAtTheEndWithScanimagesPixels) {
  REQUIRE_TOOL("scanimage");
  TAppTestEnv env;
  UseScanners("/pattern");
  TRegForm s(nullptr, nullptr);
  SetFeederScan(s, "test:0", 25, ColourEntry(TWPT_RGB));
  ASSERT_GE(s.PixelType, 0);
  TScanRoad road(s);
  bool append = false, scanned = false;
  road.AppendAtEnd = &append;
  road.OnScanned = [&] {
    scanned = true;
    EXPECT_FALSE(append) << "cleared after the scan";
  };
  TImagoMView target;
  for (int i = 0; i < 2; ++i) {
    TPxBitmap b(10, 10, px24RGB);
    target.StoreImage(target.AppendImage(), &b);
  }
  target.StoreType = pxtThumb;
  target.SetSelectedIndex(0);
  EXPECT_EQ(road.ScannerFound(&target), 0);
  road.Scan1Click(&target);
  EXPECT_TRUE(scanned);
  ASSERT_EQ(road.PagesAdded(), 10) << "the frontend-tester's feeder holds 10 pages";
  ASSERT_EQ(target.ImageCount(), 12);
  EXPECT_EQ(target.StoredImageWidth(0), 10) << "the pages went to the end";
  EXPECT_EQ(target.StoreType, pxtThumb);
  EXPECT_EQ(TPxMIOApplication::Instance, nullptr) << "the scan's application interface is gone";
  // The pages came through the grid's multi-image I/O: every item has its
  // record, filled by the engine with the scan's resolution.
  ASSERT_EQ(target.GetMIO()->ParamsCount(), 12);
  for (int i = 2; i < 12; ++i) EXPECT_EQ(target.GetMIO()->GetParams(i)->DpiX(), 25) << i;
  const QRegularExpression caption("^Scanned: (0\\d|1[0-2]):[0-5]\\d:[0-5]\\d (AM|PM)$");
  for (int i = 2; i < 12; ++i) {
    EXPECT_TRUE(target.GetImageFileName(i).empty());
    EXPECT_TRUE(caption.match(QString::fromStdString(target.GetBottomText(i)->Caption())).hasMatch())
        << target.GetBottomText(i)->Caption();
  }

  const std::string ppm = env.Dir.File("page.ppm");
  ASSERT_EQ(RunCommand("SANE_CONFIG_DIR=" + ShellQuote(QUILLET_SOURCE_DIR "/tests/sane/pattern") +
                       " scanimage -d test:0 --source 'Automatic Document Feeder' --resolution 25 --mode Color "
                       "--depth 8 --format=pnm > " +
                       ShellQuote(ppm) + " 2>/dev/null"),
            0);
  int w = 0, h = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(ReadPpm(ppm, w, h, data));
  TPxBitmap page;
  target.CopyImageTo(2, &page);
  ASSERT_EQ(page.Width(), w);
  ASSERT_EQ(page.Height(), h);
  int differ = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGBColor c = page.GetRGB(x, y);
      const uint8_t* p = &data[(size_t(y) * size_t(w) + size_t(x)) * 3];
      if (c.r != p[0] || c.g != p[1] || c.b != p[2]) ++differ;
    }
  EXPECT_EQ(differ, 0);
}

TEST(ScanIntoTarget, WiaFeederBatchAndDuplexKeptAcrossRestart) {
  TAppTestEnv env;
  UseScanners();
  {
    QMainWindow w;
    std::function<void(bool&)> hook;
    TRegForm s(&w, &hook);
    TPxWia wia;
    ASSERT_GE(wia.DeviceCount(), 1);
    s.ScanWIA = true;
    s.ScanName = wia.DeviceInfo(0)->DeviceName;
    TScanRoad road(s);
    EXPECT_FALSE(road.DuplexChecked());
    road.Duplex1Click();
    EXPECT_TRUE(road.DuplexChecked());
    TImagoMView target;
    road.Scan1Click(&target);
    EXPECT_EQ(road.PagesAdded(), 10);
    EXPECT_EQ(target.ImageCount(), 10);
    bool close = true;
    hook(close);  // the close saves the settings
  }
  QMainWindow w;
  std::function<void(bool&)> hook;
  TRegForm again(&w, &hook);
  EXPECT_TRUE(again.ScanDuplex);
  TScanRoad road(again);
  EXPECT_TRUE(road.DuplexChecked());
}

TEST(Preferences, ProgramSettingsRoundTrip) {
  TAppTestEnv env;
  UseScanners();
  TRegForm s(nullptr, nullptr);
  s.EmailFileName = "Report.final.pdf";
  s.ScanName = "Kept Scanner";
  s.PixelType = 3;
  TPreferencesForm f(s);
  TImagoMView source, expanded, target;
  for (TImagoMView* g : {&source, &expanded, &target}) {
    g->SetThumbWidth(150);
    g->SetThumbHeight(150);
  }
  f.SourceGrid = &source, f.ExpandedGrid = &expanded, f.TargetGrid = &target;
  f.FormActivate();
  EXPECT_EQ(f.Edit1->text().toStdString(), "Report");
  EXPECT_EQ(f.PageControl1->currentIndex(), 0);
  f.SourceThumbEdit->setText("100");
  f.TargetThumbEdit->setText("100");
  f.CheckBox4->setChecked(!s.ShowText);
  const bool text = !s.ShowText;
  f.Button1Click();
  EXPECT_EQ(s.EmailFileName, "Report.PDF");
  EXPECT_EQ(s.SourceThumbsWidth, 100);
  EXPECT_EQ(s.TargetThumbsWidth, 100);
  EXPECT_EQ(source.ThumbWidth(), 100);
  EXPECT_EQ(expanded.ThumbWidth(), 100);
  EXPECT_EQ(target.ThumbWidth(), 100);
  EXPECT_EQ(target.TextsVisible(), text);
  EXPECT_EQ(s.ScanName, "Kept Scanner") << "the Scanner tab was never visited";
  EXPECT_EQ(s.PixelType, 3);
  EXPECT_EQ(f.ScannerListLoads(), 0);

  struct Case {
    const char* typed;
    const char* mail;
    int thumbs;
    const char* stored;
  } cases[] = {{"abc", "", 150, ".PDF"},
               {"3", "../../etc/passwd", 25, "passwd.PDF"},
               {"99999", "dir\\name.x", 10000, "name.PDF"},
               {"640", "Scan 1", 640, "Scan 1.PDF"}};
  for (const Case& c : cases) {
    f.FormActivate();
    f.SourceThumbEdit->setText(c.typed);
    f.Edit1->setText(c.mail);
    f.Button1Click();
    EXPECT_EQ(s.SourceThumbsWidth, c.thumbs) << c.typed;
    EXPECT_EQ(s.EmailFileName, c.stored) << c.mail;
  }
  EXPECT_EQ(AttachmentNameToStore("Report.final.pdf"), "Report.PDF");
}

TEST(Preferences, ScannerListLoadsOnceAndColoursList) {
  TAppTestEnv env;
  UseScanners();
  TRegForm s(nullptr, nullptr);
  s.ScanWIA = false;
  s.ScanName = "test:0";
  s.PixelType = 1;
  TPreferencesForm f(s);
  f.FormActivate();
  f.PageControl1->setCurrentIndex(1);
  EXPECT_EQ(f.ScannerListLoads(), 1);
  EXPECT_TRUE(f.ScannerListLoaded());
  EXPECT_GE(f.ComboBox1->findText("test:0"), 0) << "the frontend-tester is listed";
  EXPECT_EQ(f.ComboBox1->currentText().toStdString(), "test:0");
  EXPECT_GT(f.ComboBox2->count(), 1);
  f.PageControl1->setCurrentIndex(0);
  f.PageControl1->setCurrentIndex(1);
  EXPECT_EQ(f.ScannerListLoads(), 1) << "loaded once per run";

  // A kind switch reloads: WIA disables the TWAIN-only controls; back to
  // TWAIN selects the first entry.
  f.WIA->click();
  EXPECT_EQ(f.ScannerListLoads(), 2);
  EXPECT_FALSE(f.Edit2->isEnabled());
  EXPECT_GE(f.ComboBox1->count(), 1);
  f.Twain->click();
  EXPECT_EQ(f.ScannerListLoads(), 3);
  EXPECT_TRUE(f.Edit2->isEnabled());
  EXPECT_EQ(f.ComboBox1->currentIndex(), 0);

  // A source with the pixel types 0, 2 and 20: "Black&White", "RGB";
  // PixelType 1 means RGB.
  f.SourcePixelTypes = [] { return std::vector<int>{0, 2, 20}; };
  f.FillColor();
  ASSERT_EQ(f.ComboBox2->count(), 2);
  EXPECT_EQ(f.ComboBox2->itemText(0).toStdString(), "Black&White");
  EXPECT_EQ(f.ComboBox2->itemText(1).toStdString(), "RGB");
  EXPECT_EQ(f.ComboBox2->currentIndex(), 1);
  f.Edit2->setText("x");
  f.Edit5->setText("");
  f.Button1Click();
  EXPECT_EQ(s.ScanName, f.ComboBox1->currentText().toStdString());
  EXPECT_EQ(s.PixelType, 1);
  EXPECT_EQ(s.ScanDPI, 300);
  EXPECT_DOUBLE_EQ(s.AcquireFrameRight, 8.5);
}

TEST(Preferences, ImageQualityTabUsesTheImageQualityWindow) {
  TAppTestEnv env;
  UseScanners();
  TRegForm s(nullptr, nullptr);
  s.TIFF_gray_color = 1;
  s.TIFF_gray_comp = 3;  // JPEG
  s.PDF_color_color = 4;
  TImageQual quality(s);
  quality.SetLayout(TImageQual::PdfLayout);  // last shown from a save dialog
  TPreferencesForm f(s);
  f.UseImageQual(&quality);
  f.FormActivate();
  // Both groups sit in the third tab at their full-layout places, loaded
  // from the settings.
  EXPECT_EQ(quality.GroupBox2->parentWidget(), f.TabSheet3);
  EXPECT_EQ(quality.GroupBox1->parentWidget(), f.TabSheet3);
  EXPECT_EQ(quality.GroupBox2->pos(), QPoint(20, 14));
  EXPECT_EQ(quality.GroupBox1->pos(), QPoint(20, 258));
  EXPECT_FALSE(quality.GroupBox2->isHidden());
  EXPECT_FALSE(quality.GroupBox1->isHidden());
  EXPECT_EQ(quality.TIFFGrayComp->currentText().toStdString(), "JPEG");
  EXPECT_FALSE(quality.TiffJPEG_Quality->isHidden());
  EXPECT_EQ(quality.PDFColorColor->currentIndex(), 4);
  // The first column's caption reads as the user sees it: one ampersand.
  std::vector<std::string> captions;
  for (QLabel* l : quality.GroupBox2->findChildren<QLabel*>()) captions.push_back(l->text().toStdString());
  EXPECT_NE(std::find(captions.begin(), captions.end(), "Black & White:"), captions.end());

  // Save stores the tab's values with the rest; Cancel leaves them.
  quality.PDFColorColor->setCurrentIndex(5);
  quality.PDF_burn->setChecked(!s.PDF_BurnAnnotations);
  const bool burn = !s.PDF_BurnAnnotations;
  f.Button1Click();
  EXPECT_EQ(s.PDF_color_color, 5);
  EXPECT_EQ(s.PDF_BurnAnnotations, burn);
  EXPECT_EQ(s.TIFF_gray_comp, 3) << "values of the other group are stored unchanged";
  f.FormActivate();
  quality.PDFColorColor->setCurrentIndex(0);
  f.reject();
  EXPECT_EQ(s.PDF_color_color, 5);

  // Shown by itself, the window takes its groups back.
  quality.FormActivate(&quality);
  EXPECT_EQ(quality.GroupBox1->parentWidget(), &quality);
  EXPECT_EQ(quality.GroupBox2->parentWidget(), &quality);
}

// A slow feeder (tests/sane/slow: about a second a page), through either
// engine: the window's turns go on while pages arrive, the user deletes,
// drops and appends Target items meanwhile, and the scan's Cancel during
// the third page ends the scan. Every page stays: the user's where they put
// them, the two complete scanned pages together after the items that were
// before them.
TEST(ScanIntoTarget, SlowFeederLeavesTheWindowGoingAndCancelKeepsTheCompletePages) {
  TAppTestEnv env;
  UseScanners("/slow");
  for (bool wia : {false, true}) {
    SCOPED_TRACE(wia ? "WIA" : "TWAIN");
    TRegForm s(nullptr, nullptr);
    SetFeederScan(s, "test:0", 25, ColourEntry(TWPT_GRAY));
    ASSERT_GE(s.PixelType, 0);
    if (wia) {
      TPxWia devices;
      ASSERT_GE(devices.DeviceCount(), 1);
      s.ScanWIA = true;
      s.ScanName = devices.DeviceInfo(0)->DeviceName;
    }
    TScanRoad road(s);
    bool append = false;
    road.AppendAtEnd = &append;
    QWidget window;
    TImagoMView target(&window);
    // Items told apart by their widths: 10 A, 11 B, 12 C; 13 D and 14 E
    // come from the user during the scan.
    auto add = [&](int at, int width) {
      TPxBitmap b(width, 10, px24RGB);
      target.InsertImageNoSelect(at);
      target.StoreImage(at, &b);
    };
    for (int w : {10, 11, 12}) add(target.ImageCount(), w);
    target.StoreType = pxtThumb;

    QTimer tick;
    int turnsWithinAPage = 0, partialBars = 0;
    bool edited = false, cancelled = false;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      if (!road.Scanning()) return;
      if (road.PagesAdded() == 1) ++turnsWithinAPage;
      const int bar = road.ProgressForm() ? road.ProgressForm()->ProgressBar->Progress() : 0;
      if (bar > 0 && bar < 100) ++partialBars;
      if (road.PagesAdded() == 1 && !edited) {
        edited = true;
        target.DeleteImage(1);         // B, before the scanned page
        add(0, 13);                    // D at the top
        add(target.ImageCount(), 14);  // E at the end, after the scanned page
      }
      if (road.PagesAdded() == 2 && !cancelled) {
        cancelled = true;
        ASSERT_NE(road.ProgressForm(), nullptr);
        EXPECT_TRUE(road.ProgressForm()->isVisible());
        road.ProgressForm()->CancelButton->click();
      }
    });
    tick.start();
    road.Scan1Click(&target);
    tick.stop();
    EXPECT_FALSE(road.Scanning());
    EXPECT_TRUE(edited);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(road.PagesAdded(), 2) << "the page in transfer at the Cancel is dropped, the feeder stops";
    EXPECT_GT(turnsWithinAPage, 20) << "the window waited for a page";
    EXPECT_GT(partialBars, 0) << "the progress bar did not move within a page";
    EXPECT_FALSE(road.ProgressForm()->isVisible());
    std::vector<int> widths;
    for (int i = 0; i < target.ImageCount(); ++i) widths.push_back(target.StoredImageWidth(i));
    const int page = 78;  // 80 mm at 25 dpi
    EXPECT_EQ(widths, (std::vector<int>{13, 10, 12, page, page, 14}));
    for (int i : {3, 4}) {
      EXPECT_TRUE(target.GetImageFileName(i).empty());
      EXPECT_EQ(target.GetBottomText(i)->Caption().rfind("Scanned: ", 0), 0u) << target.GetBottomText(i)->Caption();
      EXPECT_EQ(target.GetMIO()->GetParams(i)->DpiX(), 25) << i;
    }
    EXPECT_EQ(target.GetMIO()->ParamsCount(), target.ImageCount());
    EXPECT_EQ(target.StoreType, pxtThumb);
  }
}

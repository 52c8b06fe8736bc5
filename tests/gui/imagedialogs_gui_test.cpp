// The image dialogs, driven through their controls offscreen: the palette
// picker, the parameters dialog (options -> parameters, sizes equal to our
// writer's output, colour coupling, locking, page switches, Cancel), the
// open dialog's preview (pages, frames, PDFs, odd names, FIFOs, folders)
// and the save dialog's names, "Advanced" and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QToolButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "DialogTestUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxStreams.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoView.h"
#include "imaging/views/PxImageDialogs.h"
#include "imaging/views/PxPaletteDialog.h"
#include "imaging/views/PxPreviews.h"
#include "imaging/views/PxViewModule.h"
#include "pdf/PdfFacade.h"
#include "pdf/PdfGhostScript.h"
#include "platform/core/UiQueue.h"
#include "platform/gui/Application.h"
#include "tests/common/TestUtil.h"

namespace fs = std::filesystem;

namespace {

// Tests and fixtures call this again and again in one process, so each of the four calls has to
// tolerate being repeated. Application() stays first because Qt widgets cannot be built without an
// application object.
void Init() {
  Application();
  InitViewModule();
  PxFormatsInitialize();
  InstallImageDialogHooks();
}

// mkdtemp writes the generated name back into its argument, so the template is a local array and
// not a pointer to a literal. The destructor uses the error_code overload of remove_all, so a
// failed removal does not throw out of a destructor.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/quillet-dlg-XXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
  // The slash binds tighter than +, so a shell command such as "tiffcp " + dir / "a.tif" joins the
  // path first and then appends it to the command.
  std::string operator/(const std::string& name) const { return Path + "/" + name; }
  std::string Path;
};

// Returns true only for exit status 0. A missing tool and a failing one look the same to callers,
// which skip their test in both cases. The redirection applies to the last command in the string.
bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Encodes a copy of the image into memory and returns the byte count, which the tests compare with
// the size the dialog shows. Because the writer is attached to the copy, nothing it does to its
// bitmap reaches source. An aborted write gives -1, which cannot be mistaken for a real size.
int64_t WriterBytes(TPxBitmap& source, const TPxIOParams& params, int type) {
  TPxBitmap copy;
  copy.Assign(&source);
  TImagoIO io;
  io.SetAttachedBitmap(&copy);
  io.Params().Assign(params);
  TMemoryStream s;
  io.SaveToStreamFormat(s, type);
  return io.Aborting() ? -1 : s.Size();
}

}  // namespace

// ------------------------------------------------------------ palette

TEST(PaletteDialog, PointerPositionsPickCells) {
  Init();
  std::vector<TRGBColor> pal(40);
  for (int i = 0; i < 40; ++i) pal[i] = MakeRGBColor(uint8_t(i), uint8_t(255 - i), 7);
  TImagoPaletteDialog d;
  d.SetPalette(pal.data(), int(pal.size()));
  // Cells are 16 pixels wide, 32 to a row, and start at pixel 1, so the index is (y-1)/16*32 +
  // (x-1)/16. For 120,17 that is row 1, column 7, index 39. At 140,17 it would be index 40, one
  // past the 40 colours, hence -1. The -14 case matters because plain integer division would round
  // -15/16 to 0 and pick column 0.
  struct Case {
    int x, y, index;
  } cases[] = {{1, 1, 0},      {16, 16, 0},  {17, 1, 1},   {496, 1, 30}, {512, 16, 31}, {513, 1, -1},
               {600, 1, -1},  {1, 17, 32},  {120, 17, 39}, {140, 17, -1}, {0, 5, -1},   {5, 0, -1},
               {-14, 5, -1},  {1, 33, -1}};
  for (const Case& c : cases) EXPECT_EQ(d.IndexAt(c.x, c.y), c.index) << c.x << "," << c.y;
}

TEST(PaletteDialog, ClickChoosesKeysMoveEscCancels) {
  Init();
  std::vector<TRGBColor> pal = {MakeRGBColor(10, 20, 30), MakeRGBColor(200, 100, 50)};
  {
    TImagoPaletteDialog d;
    d.SetPalette(pal.data(), 2);
    d.show();
    Pump();
    // A click before any cell was pointed at does nothing.
    QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(20, 5));
    // 0 is both a new dialog's result and the value of QDialog::Rejected, so this shows that the
    // click did not accept.
    EXPECT_EQ(d.result(), 0);
    QTest::mouseMove(&d, QPoint(20, 5));
    EXPECT_EQ(d.SelectedIndex(), 1);
    // Moving over the empty area keeps the last cell.
    QTest::mouseMove(&d, QPoint(300, 90));
    EXPECT_EQ(d.SelectedIndex(), 1);
    // The click lands on the empty area but still accepts, with the cell that was pointed at last.
    QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(300, 90));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // Red sits in the lowest byte, then green, then blue: 200 + 100*256 + 50*65536 = 3302600.
    EXPECT_EQ(d.ChosenColor(), 200 | (100 << 8) | (50 << 16));
  }
  {
    TImagoPaletteDialog d;
    d.SetPalette(pal.data(), 2);
    d.show();
    Pump();
    QTest::keyClick(&d, Qt::Key_Right);  // first key selects cell 0
    QTest::keyClick(&d, Qt::Key_Right);
    EXPECT_EQ(d.SelectedIndex(), 1);
    QTest::keyClick(&d, Qt::Key_Right);  // past the end: stays
    EXPECT_EQ(d.SelectedIndex(), 1);
    // Steps back from cell 1 to cell 0, so Return has to deliver the first colour.
    QTest::keyClick(&d, Qt::Key_Left);
    QTest::keyClick(&d, Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.ChosenColor(), 10 | (20 << 8) | (30 << 16));
  }
  {
    TImagoPaletteDialog d;
    d.SetPalette(pal.data(), 2);
    d.show();
    Pump();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(d.result(), QDialog::Rejected);
  }
}

TEST(PaletteDialog, FullPaletteFillsEightRowsAboveTheButton) {
  Init();
  std::vector<TRGBColor> pal(256);
  // The factor 7 wraps in uint8_t, so green does not simply follow red, and a cell drawn with the
  // wrong entry or swapped channels shows up.
  for (int i = 0; i < 256; ++i) pal[i] = MakeRGBColor(uint8_t(i), uint8_t(i * 7), uint8_t(255 - i));
  TImagoPaletteDialog d;
  d.SetPalette(pal.data(), 256);
  d.show();
  Pump();
  const QImage shot = d.grab().toImage();
  ASSERT_GE(shot.width(), 512);
  // Cell 255 (row 7, column 31) is filled with its colour.
  const QColor c = shot.pixelColor(31 * 16 + 8, 7 * 16 + 8);
  // 255 * 7 is 1785, which wraps to 249 in uint8_t, so the expected colour is 255, 249, 0.
  EXPECT_EQ(c, QColor(255, uint8_t(255 * 7), 0));
  EXPECT_EQ(d.IndexAt(31 * 16 + 8, 7 * 16 + 8), 255);
  // 256 colours at 32 per row make 8 rows of 16 pixels, so the button must start at y 128 or lower
  // down.
  EXPECT_GE(d.CancelButton()->y(), 8 * 16);
}

// ------------------------------------------------------------ parameters dialog

struct InitFirst {
  InitFirst() { Init(); }
};

// Builds a previews dialog over a 96 x 64 image without running a modal loop. The default options
// lock the preview, so an edit recomputes the result at once; passing 0 makes it wait for the
// button.
struct PreviewsFixture : InitFirst {
  PreviewsFixture(int type, uint16_t mask, bool simplified = false, TPxPreviewsParams options = pxppDefaultLockPreview) {
    FillPhoto(Image, 96, 64);
    Params.FileType = type;
    Dialog.SetParams(&Params);
    Dialog.SetSimplified(simplified);
    Dialog.SetPreviewsParams(options);
    // SetVisiblePages is reached only if the source image was accepted, so Visible is false when
    // either step fails.
    Visible = Dialog.SetSourceImage(&Image) && Dialog.SetVisiblePages(mask);
    Dialog.Activate();
  }
  // Image and Params are declared before Dialog because the dialog is given their addresses.
  // Members are destroyed in reverse order, so both outlive it.
  TPxBitmap Image;
  TPxIOParams Params;
  TfPxPreviews Dialog;
  bool Visible = false;
};

TEST(PreviewsDialog, VisiblePagesFollowTheMask) {
  Init();
  {
    PreviewsFixture f(ioPS, ppFileType);
    EXPECT_FALSE(f.Visible);  // PostScript has no options page
  }
  {
    PreviewsFixture f(ioPNG, ppFileType);
    ASSERT_TRUE(f.Visible);
    EXPECT_TRUE(f.Dialog.IsPageVisible(TfPxPreviews::pgPNG));
    EXPECT_FALSE(f.Dialog.IsPageVisible(TfPxPreviews::pgJPEG));
    EXPECT_EQ(f.Dialog.ActivePage(), TfPxPreviews::pgPNG);
  }
  {
    // The mask decides here and not the file type: JPEG is set, yet only TIFF and GIF are asked
    // for. In simplified mode they appear on the pages whose names end in 2, while the full TIFF
    // page stays hidden.
    PreviewsFixture f(ioJPEG, ppTIFF | ppGIF, true);
    EXPECT_TRUE(f.Dialog.IsPageVisible(TfPxPreviews::pgTIFF2));
    EXPECT_TRUE(f.Dialog.IsPageVisible(TfPxPreviews::pgGIF2));
    EXPECT_FALSE(f.Dialog.IsPageVisible(TfPxPreviews::pgTIFF));
    EXPECT_FALSE(f.Dialog.IsPageVisible(TfPxPreviews::pgJPEG2));
  }
}

TEST(PreviewsDialog, SimplifiedModeHidesAdvancedPartsAndIsShorter) {
  PreviewsFixture full(ioPNG, ppAll, false);
  PreviewsFixture simple(ioPNG, ppAll, true);
  full.Dialog.show();
  simple.Dialog.show();
  Pump(20);
  // isHidden reports whether a widget itself was hidden, whereas isVisible would also be false for
  // a control on a tab that is not the current one.
  for (QWidget* w : std::vector<QWidget*>{simple.Dialog.Panel1, simple.Dialog.ComboBox11, simple.Dialog.ComboBox12, simple.Dialog.Panel5,
                     simple.Dialog.CheckBox1, simple.Dialog.Edit13, simple.Dialog.Edit14, simple.Dialog.ComboBox15})
    EXPECT_TRUE(w->isHidden()) << w->objectName().toStdString();
  EXPECT_FALSE(full.Dialog.Panel1->isHidden());
  EXPECT_FALSE(full.Dialog.Edit13->isHidden());
  EXPECT_FALSE(simple.Dialog.ComboBox10->isHidden());
  EXPECT_LT(simple.Dialog.height(), full.Dialog.height());
  // Every page the simplified form shows has the room it needs.
  for (TfPxPreviews::TPage p : {TfPxPreviews::pgJPEG2, TfPxPreviews::pgTIFF2, TfPxPreviews::pgGIF2,
                                TfPxPreviews::pgBMP, TfPxPreviews::pgPCX, TfPxPreviews::pgPNG, TfPxPreviews::pgTGA,
                                TfPxPreviews::pgJ2000}) {
    ASSERT_TRUE(simple.Dialog.IsPageVisible(p)) << p;
    simple.Dialog.SetActivePage(p);
    // The layout of the newly shown page is settled by the event loop, so its height is read after
    // pumping.
    Pump();
    EXPECT_GE(simple.Dialog.Pages[p]->height(), simple.Dialog.Pages[p]->minimumSizeHint().height()) << p;
  }
}

TEST(PreviewsDialog, JpegQualityShownSizeIsOurWritersAndOkStoresIt) {
  PreviewsFixture f(ioJPEG, ppFileType);
  ASSERT_EQ(f.Dialog.ActivePage(), TfPxPreviews::pgJPEG);
  // The preview is locked in this fixture, so setting the value encodes again before
  // CompressedSize is read on the next line.
  f.Dialog.Edit22->setValue(10);
  const int64_t low = f.Dialog.CompressedSize();
  TPxIOParams expect;
  expect.Assign(f.Params);
  // The edit has not reached f.Params yet, so the copy still holds the stored quality and needs
  // the new one set by hand.
  expect.JpegQuality = 10;
  EXPECT_EQ(low, WriterBytes(f.Image, expect, ioJPEG));
  f.Dialog.Edit22->setValue(90);
  const int64_t high = f.Dialog.CompressedSize();
  EXPECT_LT(low, high);
  EXPECT_EQ(f.Dialog.TrackBar13->value(), 90);
  EXPECT_NE(f.Dialog.CompressedLabel[TfPxPreviews::pgJPEG]->text().toStdString().find("bytes"), std::string::npos);
  // 96 * 64 pixels * 3 bytes = 18432.
  EXPECT_EQ(f.Dialog.UncompressedSizeText(), "18,432 bytes");
  // The result view holds the decoded JPEG.
  EXPECT_EQ(f.Dialog.ResultView()->GetImageBitmap()->Width(), 96);
  // Typed numbers stay in range.
  f.Dialog.Edit22->setValue(500);
  EXPECT_EQ(f.Dialog.Edit22->value(), 100);
  f.Dialog.Edit22->setValue(90);
  f.Dialog.CheckBox3->setChecked(true);
  // The spin box shows 90 while the caller's record still holds 80: edits stay in the dialog's
  // working parameters until Button1 is clicked.
  EXPECT_EQ(f.Params.JpegQuality, 80);  // nothing stored before OK
  f.Dialog.Button1->click();
  EXPECT_EQ(f.Dialog.ModalResult(), mrOk);
  EXPECT_EQ(f.Params.JpegQuality, 90);
  EXPECT_TRUE(f.Params.JpegProgressive);
  EXPECT_EQ(f.Params.FileType, ioJPEG);
}

TEST(PreviewsDialog, SizesMatchOurWritersForEveryFormat) {
  struct Case {
    int type;
    TfPxPreviews::TPage page;
  } cases[] = {{ioTIFF, TfPxPreviews::pgTIFF}, {ioGIF, TfPxPreviews::pgGIF}, {ioBMP, TfPxPreviews::pgBMP},
               {ioPCX, TfPxPreviews::pgPCX},   {ioPNG, TfPxPreviews::pgPNG}, {ioTGA, TfPxPreviews::pgTGA},
               {ioJ2K, TfPxPreviews::pgJ2000}};
  for (const Case& c : cases) {
    PreviewsFixture f(c.type, ppFileType);
    ASSERT_EQ(f.Dialog.ActivePage(), c.page) << c.type;
    ASSERT_GT(f.Dialog.CompressedSize(), 0) << c.type;
    TPxIOParams expect;
    // Compares against the working parameters and not the caller's, because the dialog may adjust
    // settings for a page, and the size it shows belongs to the adjusted ones.
    expect.Assign(f.Dialog.Working());
    EXPECT_EQ(f.Dialog.CompressedSize(), WriterBytes(f.Image, expect, c.type == ioJ2K ? ioJ2K : c.type)) << c.type;
  }
}

// The two combo boxes drive each other, and each step starts from the state the previous one left,
// so the order of the steps matters. The bits and samples in Working() follow whichever box was
// changed last.
TEST(PreviewsDialog, TiffColoursAndPhotometricFollowEachOther) {
  PreviewsFixture f(ioTIFF, ppFileType);
  auto* colors = f.Dialog.ComboBox4;
  auto* photo = f.Dialog.ComboBox3;
  colors->setCurrentIndex(0);  // B/W
  // One-bit images leave the photometric choice among the first two entries, the two gray orders.
  EXPECT_LE(photo->currentIndex(), 1);
  EXPECT_EQ(f.Dialog.Working().BitsPerSample, 1);
  EXPECT_EQ(f.Dialog.ResultPalette().size(), 2u);
  colors->setCurrentIndex(1);  // 16 -> RGBPALETTE
  EXPECT_EQ(photo->currentIndex(), 3);
  EXPECT_EQ(f.Dialog.Working().BitsPerSample, 4);
  // 4 bits allow at most 2^4 = 16 entries. The picture may need fewer, so this is an upper bound
  // and not an exact count.
  EXPECT_LE(f.Dialog.ResultPalette().size(), 16u);
  photo->setCurrentIndex(5);  // CMYK -> 16M, 8 x 4
  EXPECT_EQ(colors->currentIndex(), 4);
  EXPECT_EQ(f.Dialog.Working().SamplesPerPixel, 4);
  photo->setCurrentIndex(0);  // gray turns 16M into 256
  EXPECT_EQ(colors->currentIndex(), 2);
  f.Dialog.Button1->click();
  // OK stores what the last step left: photometric 0 with 256 colours, which is 8 bits in a single
  // sample.
  EXPECT_EQ(f.Params.TiffPhotometric, 0);
  EXPECT_EQ(f.Params.BitsPerSample, 8);
  EXPECT_EQ(f.Params.SamplesPerPixel, 1);
}

TEST(PreviewsDialog, TiffCompressionListWithAndWithoutLzw) {
  Init();
  // The encoder pointer is global to the process, so it is saved here and put back after the loop
  // for the tests that follow.
  const TTiffLzwEncodeProc saved = TiffLzwEncodeProc;
  for (bool lzw : {true, false}) {
    // Set before the fixture is built, because the compression list is counted as soon as the
    // dialog exists.
    TiffLzwEncodeProc = lzw ? saved : nullptr;
    PreviewsFixture f(ioTIFF, ppFileType, false, 0);
    EXPECT_EQ(f.Dialog.ComboBox2->count(), lzw ? 9 : 8);
    // Changes the caller's record after the dialog was set up, so Activate below has to load it
    // again. Without an LZW encoder the list has one entry fewer and the stored LZW choice is
    // shown as PACKBITS.
    f.Params.TiffCompression = ioTIFF_LZW;
    f.Dialog.SetActivePage(TfPxPreviews::pgJPEG);  // not visible: stays
    f.Dialog.Activate();
    EXPECT_EQ(f.Dialog.ComboBox2->currentText().toStdString(), lzw ? "LZW" : "PACKBITS");
  }
  // A failed EXPECT does not leave the test, so this line is reached even when a check in the loop
  // fails.
  TiffLzwEncodeProc = saved;
}

TEST(PreviewsDialog, UnlockedPreviewWaitsAndPageSwitchDropsEdits) {
  PreviewsFixture f(ioJPEG, ppAll, false, 0);
  // Setting up the dialog may already have run previews, so later counts are taken relative to
  // this one.
  const int runs = f.Dialog.PreviewCount();
  f.Dialog.Edit22->setValue(15);
  EXPECT_EQ(f.Dialog.PreviewCount(), runs);  // not locked
  EXPECT_TRUE(f.Dialog.Button3->isEnabled());
  f.Dialog.Button3->click();
  EXPECT_EQ(f.Dialog.PreviewCount(), runs + 1);
  // Leaving the page drops the edit.
  f.Dialog.SetActivePage(TfPxPreviews::pgPNG);
  f.Dialog.SetActivePage(TfPxPreviews::pgJPEG);
  // The box is back at the stored quality, not at 15: even a value that has been previewed is lost
  // on a page switch unless OK stored it.
  EXPECT_EQ(f.Dialog.Edit22->value(), f.Params.JpegQuality);
  EXPECT_FALSE(f.Dialog.Button4->isEnabled());
}

TEST(PreviewsDialog, GifPanelsOfferOnlyTheEntriesThatExist) {
  PreviewsFixture f(ioGIF, ppFileType);
  f.Dialog.ComboBox5->setCurrentIndex(0);  // B/W
  // Black and white gives exactly two entries, while the 16-colour choice below is checked as a
  // range from 2 to 16, since the picture may use fewer colours.
  EXPECT_EQ(f.Dialog.ResultPalette().size(), 2u);
  f.Dialog.ComboBox5->setCurrentIndex(3);  // 16 colours
  EXPECT_LE(f.Dialog.ResultPalette().size(), 16u);
  EXPECT_GE(f.Dialog.ResultPalette().size(), 2u);
}

TEST(PreviewsDialog, CancelLeavesCallerPageAndParameters) {
  Init();
  for (TPxBitmapPixelFormat format : {px8g, px16g}) {
    TImagoIO io;
    TPxBitmap page(40, 30, format);
    for (int y = 0; y < 30; ++y) {
      uint8_t* r = page.ScanLine(y);
      // Fills every row with a pattern that differs between neighbouring bytes and rows and wraps
      // at 256, so a shifted, converted or rewritten row would show in the comparison.
      for (int i = 0; i < page.RowLength(); ++i) r[i] = uint8_t(i * 3 + y);
    }
    std::vector<uint8_t> before;
    // Copies the bytes out of the bitmap. Keeping the row pointers instead would compare the page
    // with itself.
    for (int y = 0; y < 30; ++y) before.insert(before.end(), page.ScanLine(y), page.ScanLine(y) + page.RowLength());
    io.SetAttachedBitmap(&page);
    io.Params().FileType = ioJPEG;
    io.Params().JpegQuality = 77;
    bool shown = false;
    // DoPreviews blocks in the dialog's own event loop, so the test cannot act after calling it.
    // This callback runs before that loop and queues the edit and the Cancel click, which then
    // happen inside it. With dlg as the timer's context, the lambda does not run once the dialog
    // is gone.
    io.OnIOPreview = [&](TImagoIO*, TForm* form) {
      shown = true;
      auto* dlg = static_cast<TfPxPreviews*>(form);
      QTimer::singleShot(0, dlg, [dlg] {
        dlg->Edit16->setValue(5);
        dlg->Button2->click();
      });
    };
    EXPECT_FALSE(io.DoPreviews(ppFileType));
    EXPECT_TRUE(shown);
    EXPECT_EQ(io.Params().JpegQuality, 77);
    // The pixel format is checked apart from the bytes: a preview may need another format, and
    // that conversion must not stay in the caller's page.
    EXPECT_EQ(page.PixelFormat(), format);
    std::vector<uint8_t> after;
    for (int y = 0; y < 30; ++y) after.insert(after.end(), page.ScanLine(y), page.ScanLine(y) + page.RowLength());
    EXPECT_EQ(before, after);
  }
}

TEST(PreviewsDialog, NoPageMeansNoDialog) {
  Init();
  TImagoIO io;
  TPxBitmap page(10, 10, px24RGB);
  io.SetAttachedBitmap(&page);
  io.Params().FileType = ioPS;
  bool shown = false;
  // Only records that it was called. Nothing here would close a dialog, so the test relies on
  // DoPreviews returning before one is shown.
  io.OnIOPreview = [&](TImagoIO*, TForm*) { shown = true; };
  EXPECT_FALSE(io.DoPreviews(ppFileType));
  EXPECT_FALSE(shown);
}

// ------------------------------------------------------------ open dialog

struct OpenFixture : InitFirst {
  OpenFixture() {
    Dialog.Open();
    Pump();
  }
  ~OpenFixture() { Dialog.Finish(false); }
  TOpenImagoDialog Dialog;
};

// Writes the bitmap at 300 dpi in the format its name asks for and returns the name, so the call
// can be used inside an expression. Passing 1 for bits selects Group 4 fax compression, which is
// defined for bilevel images only; any other value keeps the default.
std::string SaveImage(TPxBitmap& b, const std::string& name, int bits = 0) {
  Init();
  TImagoIO io;
  io.SetAttachedBitmap(&b);
  if (bits == 1) io.Params().TiffCompression = ioTIFF_G4FAX;
  io.Params().AssignDpiDirect(300, 300);
  io.SaveToFile(name);
  return name;
}

TEST(OpenDialog, FilterListsEveryReadableFormatAndTheExtraEntry) {
  Init();
  TOpenImagoDialog d;
  d.ExtraFilterText = "Acrobat Files (*.pdf)|*.pdf;";
  const std::string f = d.BuildFilter();
  EXPECT_EQ(f.rfind("Common Graphic Files (", 0), 0u);
  EXPECT_NE(f.find("|All Files (*.*)|*.*|"), std::string::npos);
  EXPECT_NE(f.find("*.tif;*.tiff"), std::string::npos);
  EXPECT_NE(f.find(";*.pdf;)|"), std::string::npos) << f;
  // The extra entry is exactly 29 characters long, counting the leading bar and its trailing
  // semicolon, and must end the filter unchanged.
  EXPECT_EQ(f.substr(f.size() - 29), "|Acrobat Files (*.pdf)|*.pdf;");
  // Every mask of every entry opens from the combined first entry.
  std::vector<std::string> parts;
  // Splits at the bars into alternating labels and masks, so masks have odd indices. The loop runs
  // while a <= size so that an empty field after a final bar is kept as well.
  for (size_t a = 0, b; a <= f.size(); a = b + 1) {
    b = f.find('|', a);
    if (b == std::string::npos) b = f.size();
    parts.push_back(f.substr(a, b - a));
  }
  ASSERT_GE(parts.size(), 4u);
  // The added semicolons let whole masks be searched for: ";*.tif;" does not match inside
  // ";*.tiff;".
  const std::string combined = ";" + parts[1] + ";";
  // Index 1 is the combined mask itself and 3 is the all-files entry, so the formats begin at 5.
  for (size_t i = 5; i < parts.size(); i += 2)
    for (size_t a = 0, b; a < parts[i].size(); a = b + 1) {
      b = parts[i].find(';', a);
      if (b == std::string::npos) b = parts[i].size();
      const std::string mask = parts[i].substr(a, b - a);
      // A trailing semicolon, as in the extra entry, produces an empty mask, which is skipped.
      if (!mask.empty()) EXPECT_NE(combined.find(";" + mask + ";"), std::string::npos) << mask << " of " << parts[i - 1];
    }
  // The loop above takes its masks from the filter itself, so an extension absent from every entry
  // would pass there. These are therefore named one by one.
  for (const char* mask : {"*.tiff", "*.jpeg", "*.pgm", "*.ppm", "*.pbm", "*.dib"})
    EXPECT_NE(combined.find(std::string(";") + mask + ";"), std::string::npos) << mask;
}

TEST(OpenDialog, BilevelPageShowsSizeColoursAndMemory) {
  TempDir dir;
  TPxBitmap page(2550, 3300, px1g);
  const std::string name = SaveImage(page, dir / "page one.tif", 1);
  OpenFixture f;
  ASSERT_TRUE(f.Dialog.PreviewFile(name));
  const TPxDialogInfo info = f.Dialog.ShownInfo();
  EXPECT_EQ(info.PicLabel1, "2550 x 3300 pixel");
  EXPECT_EQ(info.PicLabel2, "2 Colors (1 bit)");
  EXPECT_EQ(info.PicLabel3, "300 x 300 dpi");
  // A row of 2550 one-bit pixels needs 319 bytes and is padded to 320. 320 * 3300 = 1056000 bytes,
  // which is 1031 KB after dividing by 1024.
  EXPECT_NE(info.InfoLabel2.find("Mem: 1,031 KB"), std::string::npos) << info.InfoLabel2;
  EXPECT_FALSE(f.Dialog.ImagoView->IsEmpty());
  EXPECT_TRUE(f.Dialog.PreviewButton->isEnabled());
}

TEST(OpenDialog, GifFramesGoToTheGrid) {
  TempDir dir;
  if (!Shell("convert -size 20x16 xc:red xc:green xc:blue " + dir / "three.gif") ||
      !Shell("convert -size 20x16 xc:red " + dir / "one.gif"))
    GTEST_SKIP() << "ImageMagick missing";
  OpenFixture f;
  // The single-frame file goes first, so the grid is still hidden and must appear when the
  // three-frame file follows.
  ASSERT_TRUE(f.Dialog.PreviewFile(dir / "one.gif"));
  EXPECT_FALSE(f.Dialog.GridShown());
  EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "20 x 16 pixel");
  ASSERT_TRUE(f.Dialog.PreviewFile(dir / "three.gif"));
  EXPECT_TRUE(f.Dialog.GridShown());
  EXPECT_EQ(f.Dialog.FrameCount(), 3);
  EXPECT_EQ(f.Dialog.ImagoMView->ImageCount(), 3);
  EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "20 x 16 pixel , 3 frames");
  // Unchecking the preview hides the grid and leaves a blank view at 100 %.
  f.Dialog.PreviewCheck->click();
  EXPECT_FALSE(f.Dialog.GridShown());
  EXPECT_TRUE(f.Dialog.ImagoView->IsEmpty());
  EXPECT_EQ(f.Dialog.ImagoView->ZoomX(), 100);
  EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "");
}

TEST(OpenDialog, SelectingAFrameShowsItsLabels) {
  TempDir dir;
  // The two pages differ in size, so the label alone tells which frame is selected.
  TPxBitmap big(400, 300, px1g), small(200, 100, px24RGB);
  SaveImage(big, dir / "a.tif", 1);
  SaveImage(small, dir / "b.tif");
  if (!Shell("tiffcp " + dir / "a.tif" + " " + dir / "b.tif" + " " + dir / "two.tif")) GTEST_SKIP() << "tiffcp missing";
  OpenFixture f;
  // The preview button carries its drawn glyph.
  const QImage glyph = f.Dialog.PreviewButton->icon().pixmap(16, 16).toImage();
  ASSERT_FALSE(glyph.isNull());
  // One pixel on the drawn shape must be opaque to some degree and one in the corner fully
  // transparent, so neither an empty icon nor a filled square passes.
  EXPECT_GT(qAlpha(glyph.pixel(9, 8)), 0);
  EXPECT_EQ(qAlpha(glyph.pixel(15, 0)), 0);
  ASSERT_TRUE(f.Dialog.PreviewFile(dir / "two.tif"));
  ASSERT_TRUE(f.Dialog.GridShown());
  EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "400 x 300 pixel , 2 frames");
  // The keys select a frame as a click would; its labels come as soon as
  // it is loaded.
  Pump(50);
  QTest::keyClick(f.Dialog.ImagoMView, Qt::Key_End);
  // A selected frame loads in the background, so the label is polled. The timer is not restarted
  // for the second wait, so both share one kHangMs budget; when it runs out, the checks fail
  // instead of the test hanging.
  QElapsedTimer t;
  t.start();
  while (f.Dialog.ShownInfo().PicLabel1 != "200 x 100 pixel , 2 frames" && t.elapsed() < kHangMs) Pump(10);
  EXPECT_EQ(f.Dialog.SelectedFrame(), 1);
  EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "200 x 100 pixel , 2 frames");
  QTest::keyClick(f.Dialog.ImagoMView, Qt::Key_Home);
  while (f.Dialog.ShownInfo().PicLabel1 != "400 x 300 pixel , 2 frames" && t.elapsed() < kHangMs) Pump(10);
  EXPECT_EQ(f.Dialog.SelectedFrame(), 0);
  EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "400 x 300 pixel , 2 frames");
}

TEST(OpenDialog, OddNamesFifosAndFoldersFailCleanlyAndQuickly) {
  TempDir dir;
  TPxBitmap img(30, 20, px24RGB);
  // Each name holds something that a shell, a pattern, a percent decoder or a command line could
  // misread. The bytes ff and fe never occur in valid UTF-8, so that name is damaged by any round
  // trip through text that assumes it. The last name has 204 bytes, within the usual limit of 255
  // for one name.
  const std::vector<std::string> names = {"with space.png", "100%.png", "#1;|x.png", "-lead.png", "@at.png",
                                          std::string("bad\xff\xfe.png"), std::string(200, 'n') + ".png"};
  OpenFixture f;
  for (const std::string& n : names) {
    // The folder of 120 characters takes the longest path past 255 in total while each part stays
    // legal. create_directories accepts a folder that exists, so repeating it in the loop does no
    // harm.
    fs::create_directories(dir.Path + "/" + std::string(120, 'd'));
    const std::string path = dir / (std::string(120, 'd') + "/" + n);
    SaveImage(img, path);
    ASSERT_TRUE(fs::exists(path)) << n;
    EXPECT_TRUE(f.Dialog.PreviewFile(path)) << n;
    EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "30 x 20 pixel") << n;
  }
  // A FIFO must not hang the dialog; a folder named like an image is no file.
  const std::string fifo = dir / "pipe.tif";
  // Opening a FIFO for reading normally blocks until something writes to it, and nothing here
  // does, so the dialog has to look at the file type before opening it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "a.tif");
  fs::create_symlink(dir / "gone.tif", dir / "dangling.tif");
  for (const std::string& bad : {fifo, dir / "a.tif", dir / "dangling.tif", dir / "missing.tif"}) {
    EXPECT_FALSE(f.Dialog.PreviewFile(bad)) << bad;
    // The last good file left its size in the label, so an empty text shows that a failed preview
    // also clears what was shown before.
    EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "") << bad;
    EXPECT_FALSE(f.Dialog.PreviewButton->isEnabled());
  }
}

TEST(OpenDialog, PdfPagesWithAndWithoutGhostscript) {
  TempDir dir;
  const std::string gs = "gs -q -dNOPAUSE -dBATCH -dSAFER -sPAPERSIZE=letter -sDEVICE=pdfwrite -o ";
  const std::string draw = " -c '1 1 N { pop newpath 72 72 moveto 300 300 lineto stroke showpage } for'";
  // Replaces the first N of the template with the page count. In "1 1 12 { pop ... showpage } for"
  // PostScript runs the body 12 times and pop discards the counter, so 12 pages come out. The
  // lambda changes a copy, which leaves draw reusable for the next call.
  auto pages = [&](int n) {
    std::string d = draw;
    d.replace(d.find('N'), 1, std::to_string(n));
    return d;
  };
  if (!Shell(gs + dir / "one.pdf" + pages(1)) || !Shell(gs + dir / "twelve.pdf" + pages(12)))
    GTEST_SKIP() << "Ghostscript missing";
  // A folder with .pdf in the middle of its name: a check that searched the whole path instead of
  // its ending would go wrong here.
  fs::create_directory(dir / "x.pdf.d");
  fs::copy_file(dir / "one.pdf", dir / "x.pdf.d/inner.pdf");
  TrEVEDododOVE facade;
  auto services = MakeFacadePdfPreviewServices(facade);
  SetPdfPreviewServices(services.get());
  OpenFixture f;
  // Without a Ghostscript library: the sizes, no picture.
  EXPECT_FALSE(f.Dialog.PreviewFile(dir / "one.pdf"));
  EXPECT_EQ(f.Dialog.ShownInfo().InfoLabel1, "Adobe Acrobat Document (PDF) ");
  EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "");
  // A result of 1 means the library was loaded. Otherwise the rendering checks are left out and
  // the name and resolution checks below still run.
  if (facade.GhostScriptInit(DefaultGhostScriptLibrary()) == 1) {
    ASSERT_TRUE(f.Dialog.PreviewFile(dir / "one.pdf"));
    EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "612 x 792 pixel");
    EXPECT_EQ(f.Dialog.ShownInfo().PicLabel2, "8.5 x 11 inches");
    // The labels give the page in points, but the bitmap is rendered at 216 dpi: 612 * 216 / 72 =
    // 1836 pixels, three per point.
    EXPECT_EQ(f.Dialog.ImagoView->GetImageBitmap()->Width(), 612 * 3);
    ASSERT_TRUE(f.Dialog.PreviewFile(dir / "twelve.pdf"));
    EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "612 x 792 pixel, 12 pages");
    EXPECT_TRUE(f.Dialog.PreviewFile(dir / "x.pdf.d/inner.pdf"));
  }
  // The dialog code was given a raw pointer, so it is withdrawn before services and facade are
  // destroyed at the end of the test.
  SetPdfPreviewServices(nullptr);
  EXPECT_FALSE(IsPdfFileName(dir / "x.pdf.d"));
  EXPECT_TRUE(IsPdfFileName("/a/B.PDF"));
  EXPECT_EQ(PdfPreviewDpi(612, 792), 216);
  // 14400 points at 36 dpi is still 7200 pixels, so the 6000-pixel bound checked next does not
  // hold for the very largest pages.
  EXPECT_EQ(PdfPreviewDpi(14400, 14400), 36);
  EXPECT_LE(PdfPreviewDpi(3000, 2000) * 3000 / 72, 6000);
}

TEST(OpenDialog, InitialDirDropsOneTrailingSlash) {
  TOpenImagoDialog d;
  d.SetInitialDir("/tmp/");
  EXPECT_EQ(d.InitialDir(), "/tmp");
  // The root folder keeps its slash, since dropping it would leave an empty path.
  d.SetInitialDir("/");
  EXPECT_EQ(d.InitialDir(), "/");
}

TEST(OpenDialog, ManyFastSelectionsEndOnTheLastFile) {
  TempDir dir;
  TPxBitmap img(24, 18, px24RGB);
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) files.push_back(SaveImage(img, dir / ("f" + std::to_string(i) + ".png")));
  OpenFixture f;
  f.Dialog.Window()->setDirectory(QString::fromStdString(dir.Path));
  Pump(50);
  // Selections arrive in the name box (the list writes the selected name
  // there, as typing does).
  auto* edit = f.Dialog.Window()->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  for (int i = 0; i < 200; ++i) {
    edit->setText(QString::fromStdString(files[i % files.size()]));
    // Events are processed at i = 0, 50, 100 and 150 only, so the selections in between pile up
    // and must be overtaken by later ones.
    if (i % 50 == 0) Pump();  // some previews run in between
  }
  // The loop ends on files[19], so a dialog that stopped at an earlier selection cannot pass by
  // showing the same name.
  edit->setText(QString::fromStdString(files[7]));
  Pump(50);
  EXPECT_EQ(f.Dialog.PreviewedName(), files[7]);
  EXPECT_EQ(f.Dialog.ShownInfo().PicLabel1, "24 x 18 pixel");
}

TEST(OpenDialog, DestroyedWhileAManyPageTiffLoads) {
  TempDir dir;
  TPxBitmap page(400, 300, px1g);
  const std::string first = SaveImage(page, dir / "p0.tif", 1);
  std::string cmd = "tiffcp";
  // The same page is named 40 times, which tiffcp joins into one file with 40 pages.
  for (int i = 0; i < 40; ++i) cmd += " " + first;
  if (!Shell(cmd + " " + dir / "forty.tif")) GTEST_SKIP() << "tiffcp missing";
  Init();
  for (int round = 0; round < 3; ++round) {
    auto d = std::make_unique<TOpenImagoDialog>();
    d->Open();
    Pump();
    ASSERT_TRUE(d->PreviewFile(dir / "forty.tif"));
    EXPECT_EQ(d->FrameCount(), 40);
    // Pumps with 0, 5 and 10 in turn, so the dialog is destroyed at a different stage of loading
    // each round.
    Pump(round * 5);
    d.reset();
    // Gives results still queued for the destroyed dialog a chance to be delivered, which is when
    // a stale pointer would be used.
    Pump(20);
  }
}

// ------------------------------------------------------------ save dialog

TEST(SaveDialog, NamesFollowTheChosenEntry) {
  // A dot in a folder name does not count, nor does the leading dot of a hidden file. A date tail
  // does count here, and the dialog decides later whether it is a known format.
  EXPECT_EQ(NamePartExtension("/a.b/scan"), "");
  EXPECT_EQ(NamePartExtension("/x/.hidden"), "");
  EXPECT_EQ(NamePartExtension("/x/scan.2024-03-01"), ".2024-03-01");
  EXPECT_EQ(ReplaceNamePartExtension("/x/scan.jpg", ".tif"), "/x/scan.tif");

  Init();
  TempDir dir;
  TImagoIO io;
  TPxBitmap img(16, 16, px24RGB);
  io.SetAttachedBitmap(&img);
  TSaveImagoDialog d;
  d.SetAttachedImagoIO(&io);
  d.Options |= ofOverwritePrompt;
  d.SetInitialDir(dir.Path);
  d.Open();
  Pump();
  QFileDialog* w = d.Window();
  const QStringList filters = w->nameFilters();
  int tiff = -1, pdf = -1;
  for (int i = 0; i < filters.size(); ++i) {
    // The space after *.tif keeps this from matching *.tiff, and the test on tiff keeps the first
    // entry that fits.
    if (filters[i].contains("*.tif ") && tiff < 0) tiff = i;
    if (filters[i].contains("*.pdf")) pdf = i;
  }
  ASSERT_GE(tiff, 0);
  w->selectNameFilter(filters[tiff]);
  // FilterIndex counts from 1, Qt's filter list from 0.
  EXPECT_EQ(d.FilterIndex(), tiff + 1);
  EXPECT_EQ(d.FilterFirstExtension(), ".tif");
  auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  // Changing the entry replaces the last extension when it is a known format, as in a.b.png to
  // a.b.tif. An unknown tail such as a date, or a leading dot, is part of the name, so .tif is
  // added after it.
  struct Case {
    const char* typed;
    const char* after;
  } cases[] = {{"scan.jpg", "scan.tif"}, {"scan", "scan.tif"}, {"scan.2024-03-01", "scan.2024-03-01.tif"},
               {".hidden", ".hidden.tif"}, {"a.b.png", "a.b.tif"}};
  for (const Case& c : cases) {
    edit->setText(c.typed);
    d.FilterChanged();
    EXPECT_EQ(edit->text().toStdString(), c.after) << c.typed;
  }
  EXPECT_EQ(d.FinalName(dir / "scan"), dir / "scan.tif");
  EXPECT_EQ(d.FinalName(dir / "scan.2024-03-01"), dir / "scan.2024-03-01.tif");
  // FinalName is more lenient than a change of entry: a known extension the user typed stays, even
  // with TIFF chosen.
  EXPECT_EQ(d.FinalName(dir / "scan.png"), dir / "scan.png");
  d.UpdateAdvancedButton();
  EXPECT_TRUE(d.AdvancedButton->isEnabled());
  // Updating the button has also stored the chosen entry's format in the attached parameters.
  EXPECT_EQ(io.Params().FileType, ioTIFF);
  if (pdf >= 0) {
    w->selectNameFilter(filters[pdf]);
    edit->setText("doc");
    d.UpdateAdvancedButton();
    EXPECT_TRUE(d.AdvancedButton->isEnabled());
    int called = 0;
    d.OnAdvancedPdf = [&](TSaveImagoDialog*) { ++called; };
    d.AdvancedButton->click();
    EXPECT_EQ(called, 1);
    // Goes back to the TIFF entry, because the overwrite checks below expect .tif to be added.
    w->selectNameFilter(filters[tiff]);
  }

  // "scan" becomes scan.tif; the overwrite question names the final file.
  { std::ofstream(dir / "scan.tif") << "x"; }
  std::vector<std::string> asked;
  bool answer = false;
  // answer is captured by reference, so setting it to true further down changes the reply without
  // installing the callback again.
  d.ConfirmOverwrite = [&](const std::string& n) {
    asked.push_back(n);
    return answer;
  };
  edit->setText("scan");
  // Refusing the overwrite makes Finish return false and leaves the dialog usable, so it can be
  // finished a second time below.
  EXPECT_FALSE(d.Finish(true));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], dir / "scan.tif");
  answer = true;
  EXPECT_TRUE(d.Finish(true));
  EXPECT_EQ(d.FileName(), dir / "scan.tif");
}

TEST(SaveDialog, CancelRestoresTheParametersAdvancedChanged) {
  Init();
  TImagoIO io;
  TPxBitmap img(16, 16, px24RGB);
  io.SetAttachedBitmap(&img);
  io.Params().JpegQuality = 61;
  TSaveImagoDialog d;
  EXPECT_FALSE(d.Execute());  // nothing attached
  d.SetAttachedImagoIO(&io);
  d.Open();
  Pump();
  // Stands in for an edit made while the dialog is open. Finish(false) must bring back 61, the
  // value from before Open.
  io.Params().JpegQuality = 12;  // as "Advanced" would
  io.Params().FileType = ioJPEG;
  EXPECT_FALSE(d.Finish(false));
  EXPECT_EQ(io.Params().JpegQuality, 61);
}

TEST(SaveDialog, RunSaveDialogThroughTheHook) {
  Init();
  TempDir dir;
  TImagoIO io;
  TPxBitmap img(16, 16, px24RGB);
  io.SetAttachedBitmap(&img);
  // RunSaveDialog blocks in its own event loop, so the timer is started beforehand and fires
  // inside it. The dialog is created within that call, hence the search through the visible
  // top-level widgets.
  QTimer::singleShot(50, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* fd = qobject_cast<QFileDialog*>(w); fd && fd->isVisible()) {
        if (auto* edit = fd->findChild<QLineEdit*>("fileNameEdit")) edit->setText("page");
        // accept is protected in QFileDialog, but as a slot it can still be called by name.
        QMetaObject::invokeMethod(fd, "accept");
      }
  });
  const std::string chosen = io.RunSaveDialog(dir.Path + "/", "", 1);
  // rfind with position 0 tests for a prefix. The typed name had no extension, so the dot shows
  // that the dialog added one.
  EXPECT_EQ(chosen.rfind(dir / "page.", 0), 0u) << chosen;
  EXPECT_TRUE(IsKnownFileFormat(chosen)) << chosen;
}

TEST(SaveDialog, AttachedGridsAdvancedEditsEveryRecordAndCancelRestoresThem) {
  Init();
  TSaveImagoDialog d;
  // A component or grid that holds no image shows nothing.
  TImagoMIO lone;
  d.SetAttachedImagoMIO(&lone);
  EXPECT_EQ(d.AttachedImagoMIO(), &lone);
  EXPECT_FALSE(d.Execute());
  auto grid = std::make_unique<TImagoMView>();
  d.SetAttachedImagoMView(grid.get());
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(d.AttachedImagoIO(), nullptr);

  TImagoMIO* mio = grid->GetMIO();
  // Set on the component so that the test can see the dialog take over its language when it is
  // attached.
  mio->MsgLanguage = msGerman;
  for (int i = 0; i < 3; ++i) {
    grid->InsertImageNoSelect(i);
    TPxBitmap b(20 + i, 12, px24RGB);
    b.Fill(0);
    grid->StoreImage(i, &b);
    // Qualities 50, 51 and 52 differ, so restoring one record's values into all three would be
    // noticed.
    mio->GetParams(i)->JpegQuality = 50 + i;
  }
  // Attaching the grid and attaching its component must lead to the same component, so both ways
  // run through the same checks.
  struct Case {
    const char* how;
    std::function<void()> attach;
  } cases[] = {{"grid", [&] { d.SetAttachedImagoMView(grid.get()); }},
               {"component", [&] { d.SetAttachedImagoMIO(mio); }}};
  for (const Case& c : cases) {
    c.attach();
    EXPECT_EQ(d.AttachedImagoMIO(), mio) << c.how;
    EXPECT_EQ(d.MsgLanguage, msGerman) << c.how;
    d.Open();
    Pump();
    auto* edit = d.Window()->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText("scan.jpg");
    // "Advanced" edits item 0's record over the first image and copies it
    // to every record, even when the options dialog is cancelled.
    int shown = 0;
    // Takes the place of the modal options dialog. It writes straight into record 0 and then
    // reports Cancel, so the 11 found in every record afterwards was copied regardless of that
    // result.
    mio->PreviewsDialogHook = [&](TfPxPreviews& p) {
      ++shown;
      EXPECT_EQ(p.Params(), mio->GetParams(0));
      p.Params()->JpegQuality = 11;
      return int(mrCancel);
    };
    d.AdvancedClick();
    EXPECT_EQ(shown, 1) << c.how;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mio->GetParams(i)->JpegQuality, 11) << c.how << i;
    // Cancel brings back every record, not only item 0's.
    EXPECT_FALSE(d.Finish(false));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mio->GetParams(i)->JpegQuality, 50 + i) << c.how << i;
    // The hook holds shown by reference, and shown ends with this pass of the loop, so the hook is
    // removed first.
    mio->PreviewsDialogHook = nullptr;
  }

  // Attaching a page's I/O detaches the grid; a destroyed grid detaches itself.
  TImagoIO io;
  d.SetAttachedImagoIO(&io);
  EXPECT_EQ(d.AttachedImagoMIO(), nullptr);
  d.SetAttachedImagoMView(grid.get());
  EXPECT_EQ(d.AttachedImagoIO(), nullptr);
  // The dialog does not own the grid, so destroying it while attached must clear the dialog's
  // pointer. The Execute call after it would otherwise work on freed memory.
  grid.reset();
  EXPECT_EQ(d.AttachedImagoMIO(), nullptr);
  EXPECT_FALSE(d.Execute());
}

// The main window's saving room: Save Target to File through its dialog (the
// settings snapshot, failures that keep the Target), Email Target with a
// recording mail program, and the Image Quality window's cases.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QMainWindow>
#include <QLabel>
#include <QRadioButton>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "app/ImageQual.h"
#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "tests/app/AppTestEnv.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A Target grid with two small colour pages.
TImagoMView* MakeTarget(QWidget* parent) {
  auto* grid = new TImagoMView(parent);
  for (int n = 0; n < 2; ++n) {
    TPxBitmap b;
    b.Allocate(40, 30, px24RGB);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 120; ++x) b.ScanLine(y)[x] = static_cast<uint8_t>(x * 2 + y + n * 50);
    const int i = grid->AppendImage();
    grid->StoreImage(i, &b);
    grid->GetMIO()->GetParams(i)->SetDpiX(200);
    grid->GetMIO()->GetParams(i)->SetDpiY(200);
  }
  return grid;
}

TEST(SaveTarget, FailureKeepsTheTargetAndAdvancedAppliesToOneSave) {
  TAppTestEnv env;
  TBoxes boxes;
  TForm1 form;
  form.InstallSaving(MakeTarget(&form));
  form.TargetChanged = true;
  const std::string plain = env.Root + "plain";
  std::ofstream(plain) << "x";
  // The dialog is answered with a name whose folder cannot exist; "Advanced"
  // changed the colour compression meanwhile.
  form.OutputSaveDialog->ExecuteHook = [&](TOutputSaveDialog& d) {
    form.RegForm->TIFF_color_comp = 3;
    d.FileName = plain + "/t";
    d.FilterIndex = 2;
    return true;
  };
  form.SavetofileClick();
  EXPECT_TRUE(form.TargetChanged);
  EXPECT_FALSE(form.SaveTargetCompleted);
  ASSERT_FALSE(boxes.Texts.empty());
  EXPECT_NE(boxes.Texts.back().find(plain + "/t.tif"), std::string::npos) << boxes.Texts.back();
  EXPECT_EQ(form.RegForm->TIFF_color_comp, 1) << "the Advanced change was for that save only";
  EXPECT_EQ(form.RegForm->SaveDialogFilterIndex, 2);
  // The close still asks and a cancelled dialog changes nothing.
  form.OutputSaveDialog->ExecuteHook = [](TOutputSaveDialog&) { return false; };
  form.SavetofileClick();
  EXPECT_TRUE(form.TargetChanged);
  EXPECT_FALSE(form.SaveTargetCompleted);
  // A good name completes the save.
  form.OutputSaveDialog->ExecuteHook = [&](TOutputSaveDialog& d) {
    d.FileName = env.Root + "ok";
    d.FilterIndex = 1;
    return true;
  };
  form.SavetofileClick();
  EXPECT_FALSE(form.TargetChanged);
  EXPECT_TRUE(form.SaveTargetCompleted);
  struct stat st {};
  EXPECT_EQ(::stat((env.Root + "ok.pdf").c_str(), &st), 0);
  EXPECT_EQ(::access((plain + "/t.tif").c_str(), F_OK), -1);
}

TEST(EmailTarget, AttachmentInThePrivateFolderAndTargetChangedOnlyOnSuccess) {
  TAppTestEnv env;
  TBoxes boxes;
  // A recording mail program on PATH.
  const std::string bin = env.Root + "bin/";
  ::mkdir(bin.c_str(), 0700);
  const std::string log = env.Root + "mail.log";
  {
    std::ofstream s(bin + "quillet-test-mailer");
    s << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << log << "'; done\nexit ${QUILLET_MAILER_RC:-0}\n";
  }
  ::chmod((bin + "quillet-test-mailer").c_str(), 0700);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.substr(0, bin.size() - 1) + ":" + oldPath).c_str(), 1);
  SetMailProgram("quillet-test-mailer");
  TForm1 form;
  form.InstallSaving(MakeTarget(&form));
  const std::string folder = GetTempDirectory();
  const struct {
    const char* Stored;
    const char* Plain;
  } cases[] = {{"Report.final.pdf", "Report.final.pdf"}, {"../x", "x"}, {"", "Quillet.pdf"}, {"a;b", "ab"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored);
    std::remove(log.c_str());
    form.RegForm->EmailFileName = c.Stored;
    form.TargetChanged = true;
    form.EmailClick();
    EXPECT_EQ(form.LastEmailAttachment, folder + c.Plain);
    EXPECT_NE(ReadAll(log).find(folder + c.Plain), std::string::npos) << ReadAll(log);
    EXPECT_FALSE(form.TargetChanged);
    struct stat st {};
    ASSERT_EQ(::stat(form.LastEmailAttachment.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::system(("qpdf --check '" + form.LastEmailAttachment + "' >/dev/null 2>&1").c_str()), 0);
  }
  // A mail program that fails leaves the Target unsaved.
  setenv("QUILLET_MAILER_RC", "3", 1);
  form.TargetChanged = true;
  form.EmailClick();
  EXPECT_TRUE(form.TargetChanged);
  unsetenv("QUILLET_MAILER_RC");
  SetMailProgram("xdg-email");
  setenv("PATH", oldPath.c_str(), 1);
}

TEST(ImageQual, LoadStoreAndLayouts) {
  TAppTestEnv env;
  QMainWindow owner;
  std::function<void(bool&)> hook;
  TRegForm reg(&owner, &hook);
  TImageQual q(reg);
  // Gray JPEG with 16 shades: "JPEG" selected and the quality visible.
  reg.TIFF_gray_color = 1;
  reg.TIFF_gray_comp = 3;
  q.FormActivate(&q);
  EXPECT_EQ(q.TIFFGrayComp->currentText(), "JPEG");
  EXPECT_FALSE(q.TiffJPEG_Quality->isHidden());
  EXPECT_EQ(q.TiffJPEG_Quality->currentText(), "75");
  // Black and White for colour pages gives the CCITT names with G4FAX, then
  // 256 Colors gives ZIP.
  q.TIFFColorColor->setCurrentIndex(0);
  EXPECT_EQ(q.TIFFColorComp->count(), 4);
  EXPECT_EQ(q.TIFFColorComp->currentText(), "G4FAX");
  q.TIFFColorColor->setCurrentIndex(4);
  EXPECT_EQ(q.TIFFColorComp->currentText(), "ZIP");
  // Indexes outside their lists read and store their defaults.
  reg.TIFF_jpeg_quality = 99;
  reg.PDF_color_color = -1;
  reg.TIFF_Annotations = 7;
  q.FormActivate(&q);
  EXPECT_EQ(q.TiffJPEG_Quality->currentIndex(), 18);
  q.Button1Click();
  EXPECT_EQ(reg.TIFF_jpeg_quality, 18);
  EXPECT_EQ(reg.PDF_color_color, 5);
  EXPECT_EQ(reg.TIFF_Annotations, 2);
  // Saving from the PDF layout keeps the TIFF values.
  reg.TIFF_bw_comp = 2;
  q.FormActivate(&q);
  q.SetLayout(TImageQual::PdfLayout);
  EXPECT_EQ(q.height(), 254);
  EXPECT_TRUE(q.GroupBox2->isHidden());
  EXPECT_EQ(q.GroupBox1->y(), 14);
  q.PDF_burn->setChecked(false);
  q.Button1Click();
  EXPECT_FALSE(reg.PDF_BurnAnnotations);
  EXPECT_EQ(reg.TIFF_bw_comp, 2);
  q.reject();
  EXPECT_FALSE(q.GroupBox2->isHidden());
  EXPECT_EQ(q.GroupBox1->y(), 258);
  q.SetLayout(TImageQual::TiffLayout);
  EXPECT_EQ(q.height(), 294);
  // The dialog's name rules: a typed extension decides before the filter.
  EXPECT_EQ(TOutputSaveDialog::WithExtension("scan", 2), "scan.tif");
  EXPECT_EQ(TOutputSaveDialog::WithExtension("scan", 1), "scan.pdf");
  EXPECT_FALSE(TOutputSaveDialog::ChosenIsPdf("scan.tif", 1));
  EXPECT_TRUE(TOutputSaveDialog::ChosenIsPdf("scan", 1));
}

}  // namespace

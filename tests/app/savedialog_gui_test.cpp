// The Save-Target dialog on the image save dialog: the typed name gets the
// chosen type's extension only when it has none, an existing file is asked
// about, and "Advanced" shows the Image Quality window in the layout of the
// chosen type.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <fstream>

#include "app/ImageQual.h"
#include "app/RegForm.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/views/PxImageDialogs.h"
#include "tests/app/AppTestEnv.h"

namespace {

// Answers the running dialog: types `name`, presses "Advanced" first when
// asked (recording which groups the Image Quality window showed), then OK.
void AnswerLater(TOutputSaveDialog& d, const std::string& name, bool advanced, std::string& layout) {
  QTimer::singleShot(50, [&d, name, advanced, &layout] {
    TSaveImagoDialog* sd = d.Dialog();
    QFileDialog* w = sd ? sd->Window() : nullptr;
    ASSERT_NE(w, nullptr);
    if (auto* edit = w->findChild<QLineEdit*>("fileNameEdit")) edit->setText(QString::fromStdString(name));
    if (advanced) {
      ASSERT_TRUE(sd->AdvancedButton->isEnabled());
      QTimer::singleShot(50, [&layout] {
        for (QWidget* t : QApplication::topLevelWidgets())
          if (auto* q = qobject_cast<TImageQual*>(t); q && q->isVisible()) {
            layout = std::string(q->GroupBox1->isVisible() ? "pdf" : "") + (q->GroupBox2->isVisible() ? "tiff" : "");
            q->reject();
          }
      });
      sd->AdvancedButton->click();
    }
    QMetaObject::invokeMethod(w, "accept");
  });
}

}  // namespace

TEST(OutputSaveDialog, TypedNamesTypesOverwriteAndAdvanced) {
  TAppTestEnv env;
  QMainWindow owner;
  std::function<void(bool&)> closeQuery;
  TRegForm reg(&owner, &closeQuery);
  TOutputSaveDialog d(reg, &owner);
  d.FileName = env.Root + "2026-12-17-10-00-00";

  // The TIF type: a bare name becomes .tif; Advanced shows the TIFF layout.
  std::string layout;
  d.FilterIndex = 2;
  AnswerLater(d, "scan", true, layout);
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.FileName, env.Root + "scan.tif");
  EXPECT_EQ(d.FilterIndex, 2);
  EXPECT_EQ(layout, "tiff");

  // The PDF type, a name that exists: asked about once, then taken as typed.
  std::ofstream(env.Root + "old.pdf") << "x";
  std::vector<std::string> asked;
  d.Dialog()->ConfirmOverwrite = [&asked](const std::string& name) {
    asked.push_back(name);
    return true;
  };
  layout.clear();
  d.FilterIndex = 1;
  d.FileName = env.Root + "x";
  AnswerLater(d, "old.pdf", true, layout);
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.FileName, env.Root + "old.pdf");
  EXPECT_EQ(d.FilterIndex, 1);
  EXPECT_EQ(asked, std::vector<std::string>{env.Root + "old.pdf"});
  EXPECT_EQ(layout, "pdf");

  // Cancel: false, nothing chosen.
  QTimer::singleShot(50, [&d] {
    if (QFileDialog* w = d.Dialog()->Window()) QMetaObject::invokeMethod(w, "reject");
  });
  EXPECT_FALSE(d.Execute());
}

// The dialog says what the save does with the marks, for the type chosen
// (the filter, or a typed extension) and the settings of this save, and
// where that is set.
TEST(OutputSaveDialog, SaysWhatTheSaveDoesWithTheMarks) {
  TAppTestEnv env;
  PxFormatsInitialize();
  QMainWindow owner;
  std::function<void(bool&)> closeQuery;
  TRegForm reg(&owner, &closeQuery);
  TOutputSaveDialog d(reg, &owner);
  // The windows of earlier tests' dialogs go first: one still waiting to be
  // deleted may be the active window the new one is parented to.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  struct Case {
    int filter;
    const char* typed;
    int tiffMarks;
    bool pdfBurn;
    const char* says;
  } cases[] = {
      {2, "scan", 1, true, "kept as marks beside the page"},  // the defaults
      {2, "scan", 0, true, "burnt into the page"},
      {2, "scan", 2, true, "left out of the TIFF"},
      {1, "scan", 1, true, "burnt into the page"},
      {1, "scan", 1, false, "left out of the PDF"},
      {1, "scan.tif", 1, true, "kept as marks beside the page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " filter " + std::to_string(c.filter));
    reg.TIFF_Annotations = c.tiffMarks;
    reg.PDF_BurnAnnotations = c.pdfBurn;
    d.FilterIndex = c.filter;
    d.FileName = env.Root + "x";
    std::string shown;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      TSaveImagoDialog* sd = d.Dialog();
      QFileDialog* w = sd ? sd->Window() : nullptr;
      if (!w || !w->isVisible()) return;
      poll.stop();
      if (auto* edit = w->findChild<QLineEdit*>("fileNameEdit")) edit->setText(c.typed);
      // The dialog looks at the typed name on its timer.
      PumpUntil([&] {
        shown = sd->NoteLabel && sd->NoteLabel->isVisible() ? sd->NoteLabel->text().toStdString() : std::string();
        return shown.find(c.says) != std::string::npos;
      }, kHangMs);
      QMetaObject::invokeMethod(w, "reject");
    });
    poll.start();
    EXPECT_FALSE(d.Execute());
    EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
    EXPECT_NE(shown.find("File > Preferences > Image Quality"), std::string::npos) << shown;
    // The page-class rule, before the save.
    EXPECT_NE(shown.find("Pages of one or two colours are saved black and white."), std::string::npos) << shown;
  }
  // Save Image: its TIFF keeps the marks whatever the setting, and a format
  // that cannot hold them leaves them out.
  reg.TIFF_Annotations = 0;
  EXPECT_NE(MarksNote(reg, ".tif", false).find("kept as marks"), std::string::npos);
  for (const char* ext : {".png", ".jpg", ".bmp"})
    EXPECT_NE(MarksNote(reg, ext, false).find("left out"), std::string::npos) << ext;
}

// A new user's first start: the Pictures folder found as xdg-user-dir finds
// it, Ghostscript's installed library found and recorded when none is, and
// every error box (a failed save among them) written to the error log.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "pdf/PdfFacade.h"
#include "platform/core/GhostscriptLocate.h"
#include "platform/gui/Registry.h"
#include "tests/app/AppTestEnv.h"

namespace {

// Starts the main window in a private environment and checks what a first start finds, records and
// logs. TBoxes collects the error boxes' texts and stands before the form, because the form's
// constructor can already raise one. Hooks on the form and its save dialog take the place of the
// user and of the folder listing. The outcome is then read back from the settings or, through
// Lines, from the log file.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// The length test comes first: with a tail longer than s the subtraction would wrap round and
// compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(FirstRun, PicturesFolderAsXdgUserDirFindsIt) {
  TAppTestEnv env;
  const std::string home = env.Root + "home";
  const std::string dirs = env.Root + "config/user-dirs.dirs";
  // One row for each state of the settings file and the Pictures folder. The folder matters only
  // for the fallback: without it the answer is the home folder itself, while a path named in the
  // file is expected back though no such folder is made here.
  struct TCase {
    const char* what;
    const char* file;  // nullptr: no user-dirs.dirs
    bool picturesExists;
    std::string expected;
  } cases[] = {
      {"file present", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", true, home + "/Bilder"},
      {"absolute value", "XDG_PICTURES_DIR=\"/srv/photos\"\n", true, "/srv/photos"},
      {"key missing", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", true, home + "/Pictures"},
      {"file missing", nullptr, true, home + "/Pictures"},
      {"file missing, no Pictures", nullptr, false, home},
      {"relative value", "# comment\nXDG_PICTURES_DIR=\"Fotos\"\n", true, home + "/Fotos"},
      {"$HOME alone", "XDG_PICTURES_DIR=\"$HOME\"\n", true, home},
  };
  for (const TCase& c : cases) {
    ::unlink(dirs.c_str());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the lookup reads it.
    if (c.file) std::ofstream(dirs) << c.file;
    // The cases share one environment, so each sets the folder up anew. mkdir on a folder left by
    // the case before just fails, and that does no harm.
    if (c.picturesExists)
      ::mkdir((home + "/Pictures").c_str(), 0700);
    else
      ::rmdir((home + "/Pictures").c_str());
    EXPECT_EQ(ShellFolderPath(3), c.expected) << c.what;
    // Where the shell script sees the value as it stands, it agrees.
    if (c.file && std::string(c.file).find("$HOME/Bilder") != std::string::npos && HaveTool("xdg-user-dir")) {
      std::string out;
      ASSERT_EQ(RunCommand("xdg-user-dir PICTURES", &out), 0);
      EXPECT_EQ(out, c.expected + "\n") << c.what;
    }
  }
  // The first activation opens it.
  ::unlink(dirs.c_str());
  ::mkdir((home + "/Pictures").c_str(), 0700);
  TBoxes boxes;
  TForm1 form;
  std::vector<std::string> listed;
  // Records the folder asked for. The listing gets a trailing slash, whereas LastDirectory is kept
  // without one.
  form.ListFolder = [&](const std::string& f) { listed.push_back(f); };
  form.FormActivate();
  EXPECT_EQ(form.RegForm->LastDirectory, home + "/Pictures");
  EXPECT_EQ(listed, std::vector<std::string>{home + "/Pictures/"});
}

TEST(FirstRun, InstalledGhostscriptIsFoundAndRecorded) {
  TAppTestEnv env;
  // The test makes the same search itself to learn the expected path, and skips where there is
  // nothing to find.
  const std::string installed = FindGhostscriptDll(StandardGhostscriptFolders());
  if (installed.empty()) GTEST_SKIP() << "no Ghostscript library installed";
  TForm1::GhostscriptLocator = nullptr;  // the real search
  {
    TBoxes boxes;
    TForm1 form;
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts.front();
    EXPECT_EQ(form.RegForm->GhostScriptDLL, installed);
    EXPECT_EQ(form.Pdf->GhostScriptLibraryPath(), installed);
  }
  // Recorded at once, as QuilletDownLoad records it.
  TRegistry r;
  ASSERT_TRUE(r.OpenKeyReadOnly("\\Software\\Corvane\\Quillet"));
  EXPECT_EQ(r.ReadString("GhostScriptDLL"), installed);
  r.CloseKey();
  // Nothing installed: the message, once.
  TAppTestEnv other;
  // The locator is static, so it is set before the form is built; an empty string means that no
  // library was found.
  TForm1::GhostscriptLocator = [] { return std::string(); };
  TBoxes boxes;
  TForm1 form;
  EXPECT_EQ(boxes.Texts, std::vector<std::string>{"Problem Loading GhostScript. Please re-install Quillet."});
}

TEST(ErrorLog, EveryErrorBoxIsLoggedAFailedSaveAmongThem) {
  TAppTestEnv env;
  TBoxes boxes;
  TForm1 form;
  ::mkdir((env.Root + "beside").c_str(), 0700);
  // Set after the form is built, so a box from the start-up is not in this log and the line counts
  // below begin at zero.
  form.ErrorLogFile = env.Root + "beside/Quillet.error.log";
  auto* target = new TImagoMView(&form);
  TPxBitmap b;
  b.Allocate(40, 30, px24RGB);
  target->StoreImage(target->AppendImage(), &b);
  form.InstallSaving(target);
  form.TargetChanged = true;
  const std::string plain = env.Root + "plain";
  // A plain file stands where the save path needs a folder, so creating plain + "/t" fails
  // whatever the user's rights.
  std::ofstream(plain) << "x";
  form.OutputSaveDialog->ExecuteHook = [&](TOutputSaveDialog& d) {
    d.FileName = plain + "/t";
    d.FilterIndex = 1;
    return true;
  };
  // Drops what the start-up said, so that the one text left is the failed save's.
  boxes.Texts.clear();
  form.SavetofileClick();
  ASSERT_EQ(boxes.Texts.size(), 1u);
  ShowErrorBox("a second box");
  const std::vector<std::string> lines = Lines(form.ErrorLogFile);
  ASSERT_EQ(lines.size(), 2u);
  // Each line break in the box becomes one space in the log, which keeps an entry on a single
  // line.
  std::string flat = boxes.Texts[0];
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  // Only the end is compared, since the log puts text of its own before the " : ".
  EXPECT_TRUE(EndsWith(lines[0], " : " + flat)) << lines[0];
  EXPECT_TRUE(EndsWith(lines[1], " : a second box")) << lines[1];
  // An exception reaching the application: one line, not two.
  form.ApplicationEvents1Exception("third");
  EXPECT_EQ(Lines(form.ErrorLogFile).size(), 3u);
}

}  // namespace

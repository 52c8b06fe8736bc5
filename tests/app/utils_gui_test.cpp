// The application's small routines: file-name tests, number text in two
// locales, the file-drop block and URI list, the private temporary folder
// and its exclusively created files, and e-mail through the real xdg-email
// reaching a mail handler registered in the test's XDG folders.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMimeData>
#include <QUrl>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/QuilletUtils.h"
#include "platform/core/Exceptions.h"
#include "tests/app/AppTestEnv.h"

namespace {

TEST(Utils, FileNameTests) {
  struct Case {
    const char* name;
    bool pdf, tiff;
  } const cases[] = {
      {"/a/b.pdf", true, false},     {"C.PDF", true, false},        {"x.pdf.bak", false, false},
      {"x.pdf.pdf", false, false},   {"abc", false, false},         {"scan.tif", false, true},
      {"scan.TIFF", false, true},    {"scan.tif.tif", false, false}, {"scan.tiff.bak", false, false},
      {"a.tifx", false, false},
      // Folder names do not count.
      {"/s/x.pdf.d/a.pdf", true, false}, {"/s/p.tif.d/b.tif", false, true}, {"/s/a.pdf/b.txt", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPdfFile(c.name), c.pdf) << c.name;
    EXPECT_EQ(IsTiffFile(c.name), c.tiff) << c.name;
  }
}

TEST(Utils, ThousandsFollowTheUsersLocale) {
  Application();
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(FormatWithThousands(1234567), "1,234,567");
  EXPECT_EQ(FormatWithThousands(0), "0");
  EXPECT_EQ(FormatWithThousands(25487), "25,487");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(FormatWithThousands(1234567), "1.234.567");
  QLocale::setDefault(saved);
}

TEST(Utils, FileDropBlockAndUriList) {
  TAppTestEnv env;
  const std::vector<uint8_t> block = FileDropBlock({"a", "b"});
  ASSERT_EQ(block.size(), 25u);
  EXPECT_EQ(block[0], 20);
  for (int i = 1; i < 20; ++i) EXPECT_EQ(block[static_cast<size_t>(i)], 0) << i;
  EXPECT_EQ(std::string(block.begin() + 20, block.end()), std::string("a\0b\0\0", 5));
  EXPECT_EQ(FileDropBlock({"/x/dir/"}).size(), 20u + 6 + 1 + 1);  // trailing '/' dropped

  EXPECT_FALSE(CopyFilesToClipboard({}));
  const std::vector<std::string> names = {"/tmp/with space.pdf", "/tmp/hash#1.tif", "/tmp/100%.png"};
  ASSERT_TRUE(CopyFilesToClipboard(names));
  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->urls().size(), 3);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(m->urls()[int(i)].toLocalFile().toStdString(), names[i]);
  const QString uriList = QString::fromUtf8(m->data(QStringLiteral("text/uri-list")));
  EXPECT_TRUE(uriList.contains(QStringLiteral("with%20space.pdf"))) << uriList.toStdString();
  EXPECT_TRUE(uriList.contains(QStringLiteral("hash%231.tif"))) << uriList.toStdString();
  EXPECT_TRUE(uriList.contains(QStringLiteral("100%25.png"))) << uriList.toStdString();
  EXPECT_EQ(m->data(QStringLiteral("application/x-quillet-CF_HDROP")).size(),
            int(FileDropBlock(names).size()));
}

TEST(Utils, TemporaryFolderIsPrivateAndRefusesLinks) {
  TAppTestEnv env;
  const std::string dir = GetTempDirectory();
  EXPECT_EQ(dir, env.Root + "cache/Quillet/tmp/");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Wider rights on our own folder are narrowed.
  ::chmod(dir.c_str(), 0777);
  GetTempDirectory();
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A planted link in place of the folder is refused.
  TAppTestEnv other;
  ::mkdir((other.Root + "elsewhere").c_str(), 0777);
  ASSERT_EQ(::symlink((other.Root + "elsewhere").c_str(), (other.Root + "cache/Quillet").c_str()), 0);
  EXPECT_THROW(GetTempDirectory(), EInOutError);
}

TEST(Utils, TemporaryFilesAreCreatedExclusively) {
  TAppTestEnv env;
  const std::string dir = GetTempDirectory();
  const int next = std::stoi(TempFileCounter()) + 1;
  // The next name is taken by a file and the one after by a planted link.
  { std::ofstream(dir + "QuilletTmp" + std::to_string(next) + ".tif") << "taken"; }
  ASSERT_EQ(::symlink("/etc/passwd", (dir + "QuilletTmp" + std::to_string(next + 1) + ".tif").c_str()), 0);
  const std::string path = CreateTempFile(".tif");
  EXPECT_EQ(path, dir + "QuilletTmp" + std::to_string(next + 2) + ".tif");
  EXPECT_EQ(TempFileCounter(), std::to_string(next + 2));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream taken(dir + "QuilletTmp" + std::to_string(next) + ".tif");
  std::string t;
  taken >> t;
  EXPECT_EQ(t, "taken");
}

TEST(Utils, UserFoldersFromUserDirs) {
  TAppTestEnv env;
  ::unlink((env.Root + "config/user-dirs.dirs").c_str());
  EXPECT_EQ(ShellFolderPath(3), env.Root + "home");  // no user-dirs.dirs, no Pictures folder: home
  std::ofstream(env.Root + "config/user-dirs.dirs")
      << "# written by a test\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_PICTURES_DIR=\"/srv/pics\"\n";
  EXPECT_EQ(ShellFolderPath(1), env.Root + "home/Desk");
  EXPECT_EQ(ShellFolderPath(3), "/srv/pics");
  EXPECT_EQ(ShellFolderPath(2), env.Root + "home");  // no entry, no Documents folder
  EXPECT_EQ(ShellFolderPath(4), "");
  EXPECT_EQ(ShellFolderPath(0), "");
}

TEST(Utils, SendMailReachesTheRegisteredMailHandler) {
  REQUIRE_TOOL("xdg-email");
  TAppTestEnv env;
  const std::string out = env.Root + "mail.txt";
  const std::string script = env.Root + "record-mail.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out << "'\n";
  ::chmod(script.c_str(), 0755);
  ::mkdir((env.Root + "data/applications").c_str(), 0700);
  std::ofstream(env.Root + "data/applications/record-mail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Record\nExec=" << script
      << " %u\nMimeType=x-scheme-handler/mailto;\n";
  std::ofstream(env.Root + "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=record-mail.desktop\n";
  setenv("XDG_DATA_DIRS", (env.Root + "data").c_str(), 1);
  setenv("DISPLAY", ":999", 1);  // xdg-open asks the desktop files only with a display named
  unsetenv("XDG_CURRENT_DESKTOP");
  unsetenv("DESKTOP_SESSION");
  const std::string attachment = env.Root + "Target #1 100%.pdf";
  std::ofstream(attachment) << "%PDF-1.4\n";
  std::vector<std::string> boxes;
  SetErrorBoxSink([&](const std::string& t) { boxes.push_back(t); });
  EXPECT_EQ(SendMail("Scans", "", attachment, "", "", "", ""), 0);
  ASSERT_TRUE(PumpUntil([&] { return ::access(out.c_str(), F_OK) == 0; }, kHangMs));
  std::ifstream f(out);
  std::string url;
  std::getline(f, url);
  EXPECT_EQ(url.rfind("mailto:", 0), 0u) << url;
  EXPECT_NE(url.find("subject=Scans"), std::string::npos) << url;
  EXPECT_NE(url.find("Target%20%231%20100%25.pdf"), std::string::npos) << url;
  EXPECT_TRUE(boxes.empty());

  // A missing attachment and an address that would be a switch.
  EXPECT_EQ(SendMail("", "", env.Root + "none.pdf", "", "", "", ""), 11);
  EXPECT_EQ(SendMail("", "", "", "--utf8", "", "", ""), 21);
  // No mail program at all.
  SetMailProgram("quillet-no-such-mailer");
  EXPECT_EQ(SendMail("s", "t", "", "a@b.example", "", "", ""), -1);
  SetMailProgram("xdg-email");
  // No program for mailto: addresses on this desktop (and no browser to
  // fall back on): the box says so in words.
  std::remove((env.Root + "config/mimeapps.list").c_str());
  std::remove((env.Root + "data/applications/record-mail.desktop").c_str());
  setenv("XDG_DATA_DIRS", (env.Root + "nodata").c_str(), 1);
  bool browser = false;
  for (const char* b : {"x-www-browser", "firefox", "chromium", "epiphany", "konqueror", "www-browser", "lynx", "w3m"})
    browser = browser || HaveTool(b);
  EXPECT_EQ(SendMail("s", "t", "", "a@b.example", "", "", ""), 2);
  SetErrorBoxSink(nullptr);
  ASSERT_EQ(boxes.size(), 4u);
  if (!browser)
    EXPECT_EQ(boxes[3], "Error sending mail (2). No mail program was found: set one up for e-mail in your desktop "
                        "(xdg-email finds none).");
  EXPECT_EQ(boxes[0], "Error sending mail (11). The attachment " + env.Root + "none.pdf is missing.");
  EXPECT_EQ(boxes[2], "Error sending mail (-1). quillet-no-such-mailer is not installed (Debian package xdg-utils), "
                      "so no mail program can be asked.");
}

}  // namespace

// Help opens the page beside the program in a build, and the one in
// share/quillet/ of the prefix when the program is installed
// (`cmake --install`: bin/Quillet and share/quillet/Quillet.htm).
TEST(Utils, HelpPageBesideTheProgramOrInTheInstalledShareFolder) {
  TTempDir dir;
  const std::string build = dir.File("build/app"), bin = dir.File("prefix/bin"),
                    share = dir.File("prefix/share/quillet"), bare = dir.File("bare/bin");
  for (const std::string& d : {build, bin, share, bare}) ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(d)), 0);
  std::ofstream(build + "/Quillet.htm") << "<html></html>\n";
  std::ofstream(share + "/Quillet.htm") << "<html></html>\n";
  const struct {
    std::string programDir, page;
  } cases[] = {
      {build, build + "/Quillet.htm"},
      {bin, share + "/Quillet.htm"},
      {bare, bare + "/Quillet.htm"},  // none: the page beside it (the opener says it is missing)
  };
  for (const auto& c : cases) EXPECT_EQ(HelpPagePath(c.programDir), c.page) << c.programDir;
}

// Downloads from a loopback HTTPS server (openssl s_server with a
// certificate made here, trusted through the CA file setting).
#include <gtest/gtest.h>

#include "downloader/DownloadForm.h"
#include "downloader/Installer.h"
#include "tests/common/TestUtil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStringList>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives TForm1 from button click to final status text against a real TLS server on the loopback
// address. A test writes a raw HTTP response into the server's folder, fills in address and
// digest, builds the form and runs it, then checks the status text, the recorded library path and
// what is left on disk. SetUp must have made the certificate and seen the server accept before a
// form may connect. The tests change settings_ before they construct the form, which receives the
// settings at that moment.
extern char** environ;

namespace {

// QApplication keeps references to argc and argv, so both are statics that outlive it. The object
// is made on the first call, shared by the tests of this process and never deleted.
QApplication& App() {
  static int argc = 1;
  static char name[] = "download_https_gui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The socket is closed before returning, so that the server can bind the same number.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero here, which asks the kernel for an unused port; getsockname then writes
  // the chosen one into the same struct.
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Connects and hangs up without a TLS handshake, so true means that something listens on the port
// and says nothing about the certificate.
bool Accepting(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  // The stream is a temporary: it is closed at the end of this statement, before chmod sets a mode
  // that the umask cannot reduce.
  std::ofstream(path, std::ios::binary) << data;
  chmod(path.c_str(), mode);
}

// The server sends the file as it stands, so it holds the whole response.
void Serve(const std::string& path, const std::string& body, const std::string& status = "200 OK") {
  // The length counts the body alone: "not here" gives Content-Length: 8.
  WriteFile(path, "HTTP/1.0 " + status + "\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string Sha256Of(const std::string& data) {
  return Sha256Hex(std::vector<unsigned char>(data.begin(), data.end()));
}

// GoogleTest builds a new fixture object for each test, so folders, certificate, port and server
// process are not shared between tests.
class HttpsDownloadTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    // The skip returns from SetUp before anything is spawned, which leaves server_ at zero for
    // TearDown.
    if (!HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
    // setPath affects only QSettings objects created later, so it comes before a form or
    // Recorded() makes one.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settingsDir_.Path()));
    // The address in subjectAltName must match the host in Url(), or verification would fail for
    // the wrong reason. -nodes leaves the key unencrypted, so the server starts without asking for
    // a passphrase.
    const std::string cmd =
        "cd " + ShellQuote(www_.Path()) +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    ASSERT_EQ(RunCommand(cmd), 0);
    port_ = FreePort();
    // The cd matters because -HTTP serves names relative to the current folder. exec replaces the
    // shell, so server_ is the pid of openssl itself and SIGTERM reaches it.
    const std::string server = "cd " + ShellQuote(www_.Path()) +
                               " && exec openssl s_server -quiet -HTTP -accept " +
                               std::to_string(port_) + " -cert cert.pem -key key.pem";
    const char* argv[] = {"/bin/sh", "-c", server.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&server_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    QElapsedTimer clock;
    clock.start();
    while (!Accepting(port_) && clock.elapsed() < kHangMs) usleep(50000);
    // Probes once more, because the loop above also ends when time runs out.
    ASSERT_TRUE(Accepting(port_));
    // The library folder lies under searchRoot but not in libraryFolders, whose one entry is never
    // created, so a library placed here has to be found by searching the tree.
    lib_ = tree_.File("lib");
    mkdir(lib_.c_str(), 0755);
    installs_ = tree_.File("installs");
    mkdir(installs_.c_str(), 0755);
    settings_.libraryFolders = {tree_.File("nolib")};
    settings_.searchRoot = tree_.Path();
    settings_.installerParent = installs_;
    // The certificate is self-signed, so the server's own certificate is also the authority that
    // vouches for it.
    settings_.caFile = www_.File("cert.pem");
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp. With server_ at zero, kill would signal
    // the whole process group of the test.
    if (server_ > 0) {
      kill(server_, SIGTERM);
      // Waits for the exit, so that no zombie remains.
      waitpid(server_, nullptr, 0);
    }
  }
  std::string Url(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  // Presses "&Yes" and waits until the window leaves the working state.
  void RunDownload(TForm1& form) {
    form.show();
    form.Button1()->click();
    QElapsedTimer clock;
    clock.start();
    // The download advances through the event loop, so events are pumped here; after 60 seconds a
    // hang becomes a failed expectation.
    while (form.Working() && clock.elapsed() < 60000)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(form.Working());
  }
  // Gives an empty string when nothing was recorded.
  std::string Recorded() const {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("Quillet"));
    return s.value(QStringLiteral("GhostScriptDLL")).toString().toStdString();
  }
  // ls -A also lists names that begin with a dot, so a hidden remainder counts as well.
  bool InstallsEmpty() const {
    return RunCommand("test -z \"$(ls -A " + ShellQuote(installs_) + ")\"") == 0;
  }

  TTempDir settingsDir_, www_, tree_;
  std::string lib_, installs_;
  TDownloadSettings settings_;
  int port_ = 0;
  pid_t server_ = 0;
};

}  // namespace

TEST_F(HttpsDownloadTest, CheckedInstallerRunsAndTheLibraryIsRecorded) {
  // The script is the installer: it copies the fixture library into lib_, so the library can only
  // be there if the script ran.
  const std::string script = "#!/bin/sh\ncp " + ShellQuote(GS_FIXTURE) + " " +
                             ShellQuote(lib_ + "/libgs.so.10") + "\n";
  Serve(www_.File("GScript"), script);
  settings_.downloadAddress = Url("GScript");
  // The digest covers the body, not the response headers that Serve puts before it.
  settings_.installerSha256 = Sha256Of(script);
  TForm1 form(settings_);
  RunDownload(form);
  EXPECT_TRUE(form.Finished());
  EXPECT_EQ(Recorded(), lib_ + "/libgs.so.10");
  EXPECT_TRUE(InstallsEmpty()) << "installer left behind";
}

TEST_F(HttpsDownloadTest, WrongDigestNeverRunsTheInstaller) {
  const std::string marker = tree_.File("marker");
  const std::string script = "#!/bin/sh\ntouch " + ShellQuote(marker) + "\n";
  Serve(www_.File("GScript"), script);
  settings_.downloadAddress = Url("GScript");
  // The added space gives a well-formed digest of other data, so the comparison fails and not the
  // format check.
  settings_.installerSha256 = Sha256Of(script + " ");
  TForm1 form(settings_);
  RunDownload(form);
  EXPECT_FALSE(form.Finished());
  EXPECT_EQ(form.StatusText(), "Installation of GhostScript Failed, Please Try Again.");
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the installer ran";
  EXPECT_TRUE(InstallsEmpty());
  EXPECT_TRUE(form.Button1()->isVisible());
}

TEST_F(HttpsDownloadTest, ErrorStatusReturnsToTheQuestion) {
  const std::string page = "not here";
  Serve(www_.File("absent"), page, "404 Not Found");
  settings_.downloadAddress = Url("absent");
  settings_.installerSha256 = Sha256Of(page);  // even a matching error page is no installer
  TForm1 form(settings_);
  const QString question = form.Label1()->text();
  RunDownload(form);
  EXPECT_EQ(form.Label1()->text(), question);
  EXPECT_TRUE(form.StatusText().contains("404")) << form.StatusText().toStdString();
  EXPECT_TRUE(InstallsEmpty());
}

TEST_F(HttpsDownloadTest, UntrustedCertificateIsRefused) {
  // Body and digest agree, which leaves the certificate as the reason for refusal.
  Serve(www_.File("GScript"), "#!/bin/sh\n");
  settings_.downloadAddress = Url("GScript");
  settings_.installerSha256 = Sha256Of("#!/bin/sh\n");
  settings_.caFile = "";  // the system's authorities do not know this certificate
  TForm1 form(settings_);
  RunDownload(form);
  EXPECT_FALSE(form.Finished());
  EXPECT_TRUE(form.StatusText().startsWith("Download failed")) << form.StatusText().toStdString();
}

TEST_F(HttpsDownloadTest, LargeDownloadReportsItsSize) {
  // 12 * 1048576 bytes, so the texts show a whole "12 Mb".
  const std::string big(12582912, '\0');
  Serve(www_.File("big"), big);
  settings_.downloadAddress = Url("big");
  settings_.installerSha256 = std::string(64, '0');  // so it is never run
  TForm1 form(settings_);
  QStringList texts;
  // Collects the texts as they come, since later ones replace them in the form.
  form.OnStatusText = [&](const QString& t) { texts << t; };
  RunDownload(form);
  EXPECT_TRUE(texts.contains("100%    12 Mb of 12 Mb")) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains("Successfully downloaded 12 Mb")) << texts.join('|').toStdString();
  EXPECT_EQ(form.StatusText(), "Installation of GhostScript Failed, Please Try Again.");
  EXPECT_TRUE(InstallsEmpty());
}

TEST_F(HttpsDownloadTest, LostConnectionThenYesTriesAgain) {
  // The response promises more than it sends: the connection ends early.
  WriteFile(www_.File("GScript"),
            "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n#!/bin/sh\n");
  const std::string script = "#!/bin/sh\ncp " + ShellQuote(GS_FIXTURE) + " " +
                             ShellQuote(lib_ + "/libgs.so.10") + "\n";
  settings_.downloadAddress = Url("GScript");
  // Digest of the complete script, as needed by the second attempt; the first one ends before it
  // could match.
  settings_.installerSha256 = Sha256Of(script);
  TForm1 form(settings_);
  const QString question = form.Label1()->text();
  RunDownload(form);
  EXPECT_EQ(form.StatusText(), "Connection Lost");
  EXPECT_EQ(form.Label1()->text(), question);
  EXPECT_TRUE(InstallsEmpty());
  // The file is replaced while the server runs, so the same address now yields the whole script.
  Serve(www_.File("GScript"), script);
  RunDownload(form);
  EXPECT_TRUE(form.Finished());
  EXPECT_EQ(Recorded(), lib_ + "/libgs.so.10");
}

TEST_F(HttpsDownloadTest, UnknownTotalShowsNoPercentage) {
  // No Content-Length: the size is known only at the end.
  WriteFile(www_.File("nolength"), "HTTP/1.0 200 OK\r\n\r\n" + std::string(3 * 1048576, 'x'));
  settings_.downloadAddress = Url("nolength");
  settings_.installerSha256 = std::string(64, '0');
  TForm1 form(settings_);
  QStringList texts;
  form.OnStatusText = [&](const QString& t) { texts << t; };
  RunDownload(form);
  // Must stop here on failure: indexOf would give -1, and mid(0, -1) would return the whole list,
  // not the texts before the final one.
  ASSERT_TRUE(texts.contains("100%    3 Mb of 3 Mb")) << texts.join('|').toStdString();
  for (const QString& t : texts.mid(0, texts.indexOf("100%    3 Mb of 3 Mb")))
    EXPECT_FALSE(t.contains('%')) << t.toStdString();
  EXPECT_TRUE(texts.contains("Successfully downloaded 3 Mb"));
}

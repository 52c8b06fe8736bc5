/*
 * Gathers the small services the rest of the program calls directly: name tests, file stamps,
 * temporary files, folder lookup, clipboard, mail, window placing and message boxes. The routines
 * are independent except where they share state at the top of the file. Temporary files depend on
 * one atomic counter and a locked list of paths, which the clean-up at the end of the run empties.
 * Mail failures go through the error box, which hands the text to the log writer first and then to
 * either an installed sink or a modal window. The sinks and the log writer have no lock, unlike
 * the mail program's name.
 */
#include "app/QuilletUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPrinterInfo>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/core/Exceptions.h"

namespace {

// Changes single bytes only, so the length stays the same and positions found in the result also
// hold for the original name. The cast is needed because toupper is undefined for negative char
// values, which the bytes of UTF-8 letters can be.
std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The rule looks at the name part only: a folder such as "scans.pdf.d" must
// not hide the PDF files inside it.
bool FirstOccurrenceEnds(const std::string& upper, const std::string& what) {
  // Without a slash the search starts at 0. For "/SCANS.PDF.D/A.PDF" it starts at the "A", finds
  // ".PDF" at the very end and gives true; from the start of the path it would have stopped at the
  // folder.
  const size_t slash = upper.rfind('/');
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  const size_t p = upper.find(what, from);
  return p != std::string::npos && p + what.size() == upper.size();
}

// Holds the last number given out, so the first file of a run gets number 2.
std::atomic<uint64_t> gTempCounter{1};
// The "QuilletTmp" files this process made (any thread makes them).
std::mutex gMadeMutex;
// Guarded by gMadeMutex. A path is added only after its file was created here, so the clean-up
// cannot delete a file that another process made under a similar name.
std::vector<std::string> gMadeTempFiles;
std::mutex gMailMutex;
std::string gMailProgram = "xdg-email";
std::function<void(const std::string&)> gErrorSink;
std::function<void(const std::string&)> gErrorLogWriter;

// A variable that is set but empty counts as unset, so the paths built from the result never start
// from an empty folder name.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::string HomeDir() { return EnvOr("HOME", "/"); }

// Makes `path` (mode 0700) when missing and checks that it is a real folder
// of this user, not a link.
void EnsurePrivateFolder(const std::string& path, bool mustBeOwn) {
  // An existing entry is accepted here and judged below. mkdir makes one level only, so the parent
  // must be there already.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw EInOutError("Cannot create the temporary folder " + path + ": " + std::strerror(errno));
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and the link test below could not
  // succeed.
  if (::lstat(path.c_str(), &st) != 0)
    throw EInOutError("Cannot read the temporary folder " + path + ": " + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) throw EInOutError("The temporary folder " + path + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) throw EInOutError("The temporary folder " + path + " is not a folder");
  // Owner and rights matter only for the folders Quillet makes for itself; the user's general
  // cache folder keeps the rights it has.
  if (mustBeOwn) {
    if (st.st_uid != ::getuid()) throw EInOutError("The temporary folder " + path + " belongs to another user");
    // 077 selects the bits of group and others: 0755 leaves 055 and is narrowed, 0700 leaves 0 and
    // is not touched.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
      throw EInOutError("Cannot protect the temporary folder " + path + ": " + std::strerror(errno));
  }
}

}  // namespace

bool IsPdfFile(const std::string& fileName) { return FirstOccurrenceEnds(Upper(fileName), ".PDF"); }

bool IsTiffFile(const std::string& fileName) {
  // Both endings are needed: in "A.TIFF" the first ".TIF" stops one letter before the end and
  // fails, and the second test then accepts the name.
  const std::string u = Upper(fileName);
  return FirstOccurrenceEnds(u, ".TIF") || FirstOccurrenceEnds(u, ".TIFF");
}

std::string FormatWithThousands(int64_t value) {
  QLocale loc;
  // The default options bring the group separators back when the user's locale object was set to
  // omit them.
  loc.setNumberOptions(QLocale::DefaultNumberOptions);
  return loc.toString(static_cast<qlonglong>(value)).toStdString();
}

int PrinterIndexByName(const std::string& printerName) {
  const QStringList names = QPrinterInfo::availablePrinterNames();
  for (int i = 0; i < names.size(); ++i)
    if (names[i].toStdString() == printerName) return i;
  // 0 is also the index of the first printer, so a caller cannot tell "found first" from "not
  // found", nor from an empty printer list.
  return 0;
}

// Reads the user's configuration anew on every call, so a changed folder is seen without a
// restart.
std::string ShellFolderPath(int index) {
  const char* key = nullptr;
  const char* fallback = nullptr;
  switch (index) {
    case 1: key = "XDG_DESKTOP_DIR"; fallback = "Desktop"; break;
    case 2: key = "XDG_DOCUMENTS_DIR"; fallback = "Documents"; break;
    case 3: key = "XDG_PICTURES_DIR"; fallback = "Pictures"; break;
    default: return std::string();
  }
  // As xdg-user-dir finds it: the user's user-dirs.dirs first ("$HOME/..."
  // expanded, a relative value taken below $HOME), then the folder of the
  // usual name in $HOME, then $HOME itself.
  std::string home = HomeDir();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
  QFile f(QString::fromStdString(config + "/user-dirs.dirs"));
  if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QTextStream in(&f);
    // The '=' belongs to the prefix so that a longer variable name with the same beginning does
    // not match. Comment lines start with '#' and fail the same test.
    const QString prefix = QString::fromLatin1(key) + QLatin1Char('=');
    QString found;
    bool have = false;
    while (!in.atEnd()) {
      const QString line = in.readLine().trimmed();
      if (!line.startsWith(prefix)) continue;
      QString v = line.mid(prefix.size()).trimmed();
      // Takes off one pair of double quotes; the length test keeps a single '"' from counting as
      // both the opening and the closing one.
      if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"'))) v = v.mid(1, v.size() - 2);
      found = v;  // the shell keeps the last assignment
      have = true;
    }
    // An empty assignment counts as no entry and falls through to the usual folder. An entry that
    // is used is returned without a test that the folder exists.
    if (have && !found.isEmpty()) {
      const QString h = QString::fromStdString(home);
      // "$HOME" is five characters long, so mid(5) keeps the slash: with home "/home/u",
      // "$HOME/Scans" becomes "/home/u/Scans", and a plain "Scans" gives the same.
      if (found == QLatin1String("$HOME"))
        found = h;
      else if (found.startsWith(QLatin1String("$HOME/")))
        found = h + found.mid(5);
      else if (!found.startsWith(QLatin1Char('/')))
        found = h + QLatin1Char('/') + found;
      return found.toStdString();
    }
  }
  const std::string usual = home + "/" + fallback;
  struct stat st {};
  if (::stat(usual.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return usual;
  return home;
}

namespace {

// A failed call gives the default stamp with Ok false. Two such stamps compare equal, so callers
// must look at Ok before they take equality to mean the same file.
TFileStamp StampOf(int rc, const struct stat& st) {
  TFileStamp s;
  if (rc != 0) return s;
  s.Ok = true;
  s.Device = st.st_dev;
  s.Inode = st.st_ino;
  s.Size = st.st_size;
  // The seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
  s.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

}  // namespace

TFileStamp FileStampOf(const std::string& path) {
  struct stat st {};
  // stat follows links, so the stamp describes the target and changes when the link is pointed at
  // another file.
  const int rc = ::stat(path.c_str(), &st);
  return StampOf(rc, st);
}

TFileStamp FileStampOf(int fd) {
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  return StampOf(rc, st);
}

// Checks the folders from the outside in, because each must exist before the next can be made.
// This runs on every call, so a folder removed during the run is made again.
std::string GetTempDirectory() {
  const std::string cache = EnvOr("XDG_CACHE_HOME", HomeDir() + "/.cache");
  EnsurePrivateFolder(cache, false);
  const std::string quillet = cache + "/Quillet";
  EnsurePrivateFolder(quillet, true);
  const std::string tmp = quillet + "/tmp";
  EnsurePrivateFolder(tmp, true);
  return tmp + "/";
}

std::string TempFileCounter() { return std::to_string(gTempCounter.load()); }

// fetch_add returns the old value, hence the + 1. Taking the number from that result, not from a
// second load, keeps two threads from getting the same one.
std::string NextTempFileNumber() { return std::to_string(gTempCounter.fetch_add(1) + 1); }

std::string CreateTempFile(const std::string& ext) {
  const std::string dir = GetTempDirectory();
  // The counter starts afresh in each process while the folder is shared, so files left by an
  // earlier run can hold the low numbers: with 2 and 3 taken, the third try makes number 4.
  for (int tries = 0; tries < 100000; ++tries) {
    const std::string path = dir + "QuilletTmp" + NextTempFileNumber() + ext;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      std::lock_guard<std::mutex> lock(gMadeMutex);
      gMadeTempFiles.push_back(path);
      return path;
    }
    // Only a taken name is worth another number; a full disk or missing rights would fail the same
    // way each time.
    if (errno != EEXIST) throw EInOutError("Cannot create " + path + ": " + std::strerror(errno));
  }
  throw EInOutError("No free temporary file name in " + dir);
}

int RemoveTempFilesOfThisRun() {
  std::vector<std::string> made;
  {
    // The list is moved out under the lock and the files are deleted without it, so a slow disk
    // does not hold up CreateTempFile. A second call finds only files made since the first.
    std::lock_guard<std::mutex> lock(gMadeMutex);
    made.swap(gMadeTempFiles);
  }
  int removed = 0;
  for (const std::string& path : made)
    if (::unlink(path.c_str()) == 0) ++removed;
  return removed;
}

std::vector<uint8_t> FileDropBlock(const std::vector<std::string>& paths) {
  // For the single path "/a/" the block has 24 bytes: the header, "/a", its NUL and the closing
  // NUL. A path of just "/" keeps its slash.
  std::vector<uint8_t> block(20, 0);
  block[0] = 20;
  for (std::string p : paths) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    block.insert(block.end(), p.begin(), p.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

bool CopyFilesToClipboard(const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  QClipboard* cb = QGuiApplication::clipboard();
  if (!cb) return false;
  auto* m = new QMimeData;
  QList<QUrl> urls;
  for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  m->setUrls(urls);
  const std::vector<uint8_t> block = FileDropBlock(paths);
  m->setData(QStringLiteral("application/x-quillet-CF_HDROP"),
             QByteArray(reinterpret_cast<const char*>(block.data()), static_cast<qsizetype>(block.size())));
  // The clipboard takes ownership of the mime data, so it must not be deleted here.
  cb->setMimeData(m);
  return true;
}

void SetMailProgram(const std::string& name) {
  std::lock_guard<std::mutex> lock(gMailMutex);
  gMailProgram = name;
}

// Tests the program, the attachment and the recipient in that order, and the first failure decides
// the result. Blocks the calling thread while the mail program runs.
int SendMail(const std::string& subject, const std::string& text, const std::string& attachment,
             const std::string& recipientAddress, const std::string& recipientName,
             const std::string& senderAddress, const std::string& senderName) {
  (void)recipientName;
  (void)senderAddress;
  (void)senderName;
  std::string programName;
  {
    // Only the copy is made under the lock, so SetMailProgram need not wait while a mail is being
    // handed over.
    std::lock_guard<std::mutex> lock(gMailMutex);
    programName = gMailProgram;
  }
  int result = 0;
  std::string why;
  const QString program = QStandardPaths::findExecutable(QString::fromStdString(programName));
  if (program.isEmpty()) {
    result = -1;
    why = programName + " is not installed (Debian package xdg-utils), so no mail program can be asked.";
  } else if (!attachment.empty() && !QFile::exists(QString::fromStdString(attachment))) {
    result = 11;
    why = "The attachment " + attachment + " is missing.";
  } else if (!recipientAddress.empty() && recipientAddress[0] == '-') {
    // Would be taken for a switch of xdg-email.
    result = 21;
    why = "The recipient address " + recipientAddress + " is not valid.";
  } else {
    QStringList args;
    args << QStringLiteral("--utf8");
    if (!subject.empty()) args << QStringLiteral("--subject") << QString::fromStdString(subject);
    if (!text.empty()) args << QStringLiteral("--body") << QString::fromStdString(text);
    if (!attachment.empty()) args << QStringLiteral("--attach") << QString::fromStdString(attachment);
    // The address goes last as a bare argument without a switch before it, which is why a leading
    // '-' was refused above.
    if (!recipientAddress.empty()) args << QString::fromStdString(recipientAddress);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    // Waits up to 10 seconds for the start and 120 for the end. A crash comes here too; kill then
    // has nothing left to stop.
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
      p.kill();
      p.waitForFinished(1000);
      result = 2;
      why = "The mail program did not answer.";
    } else {
      // xdg-email: 2 a file is missing, 3 no program for mailto: addresses
      // (or a tool it needs) was found, 4 the program failed.
      switch (p.exitCode()) {
        case 0: result = 0; break;
        case 2:
          result = 11;
          why = "The attachment " + attachment + " is missing.";
          break;
        case 3:
          result = 2;
          why = "No mail program was found: set one up for e-mail in your desktop (xdg-email finds none).";
          break;
        default:
          result = 2;
          why = "The mail program failed.";
          break;
      }
    }
  }
  if (result != 0 && result != 1) ShowErrorBox("Error sending mail (" + std::to_string(result) + "). " + why);
  return result;
}

void FitFormToWorkArea(QWidget* form) {
  if (!form) return;
  QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (!screen) {
    form->showMaximized();
    return;
  }
  const QRect area = screen->availableGeometry();
  // Only these three states are cleared; other flags, such as the active one, stay as they are.
  form->setWindowState(form->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
  // The frame the window manager adds is known only once the window is
  // shown; before that the client area takes the whole work area.
  const QRect frame = form->frameGeometry(), client = form->geometry();
  // With a frame at 0,0 of 808x634 around a client area at 4,30 of 800x600, a work area of
  // 1920x1040 at 0,0 gives a client area at 4,30 of 1912x1006, so the frame just fits.
  const int dl = client.left() - frame.left(), dt = client.top() - frame.top();
  const int dw = frame.width() - client.width(), dh = frame.height() - client.height();
  form->setGeometry(area.left() + dl, area.top() + dt, std::max(1, area.width() - dw),
                    std::max(1, area.height() - dh));
}

void CentreOnScreen(QWidget* window, QSize size) {
  if (!window) return;
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // A caller can pass the size the window is going to have; a size with a zero or negative side
  // counts as none.
  if (size.isEmpty()) size = window->size();
  const QRect area = screen->availableGeometry();
  window->move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
}

std::string HelpPagePath(const std::string& programDir) {
  const QString dir = QString::fromStdString(programDir);
  const QString beside = dir + QStringLiteral("/Quillet.htm");
  // For a program in /opt/q/bin this gives /opt/q/share/quillet/Quillet.htm. cleanPath works on
  // the text alone and does not resolve links.
  const QString installed = QDir::cleanPath(dir + QStringLiteral("/../share/quillet/Quillet.htm"));
  return (!QFileInfo::exists(beside) && QFileInfo::exists(installed) ? installed : beside).toStdString();
}

bool OpenWithHtmlHandler(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void SetErrorBoxSink(std::function<void(const std::string&)> sink) { gErrorSink = std::move(sink); }

namespace {
std::function<void(const std::string&)> gNoteSink;
}  // namespace

void SetNoteBoxSink(std::function<void(const std::string&)> sink) { gNoteSink = std::move(sink); }

void ShowNoteBox(const std::string& text) {
  // The sink for notes has precedence over the one for errors; a window appears only when neither
  // is installed.
  if (gNoteSink) {
    gNoteSink(text);
    return;
  }
  if (gErrorSink) {
    gErrorSink(text);
    return;
  }
  QMessageBox box(QMessageBox::Information, QStringLiteral("Quillet"), QString::fromStdString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  // exec runs an event loop of its own until the box is closed, so timers and other events still
  // arrive before this returns.
  box.exec();
}

void SetErrorLogWriter(std::function<void(const std::string&)> writer) { gErrorLogWriter = std::move(writer); }

void ShowErrorBox(const std::string& text) {
  // The log comes before the box, so the entry is written even while the message still waits for
  // an answer.
  if (gErrorLogWriter) {
    try {
      gErrorLogWriter(text);
    } catch (...) {
      // A log that cannot be written does not keep the message from the user.
    }
  }
  if (gErrorSink) {
    gErrorSink(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillet"), QString::fromStdString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

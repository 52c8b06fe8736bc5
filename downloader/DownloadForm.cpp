/*
 * Drives the window between two states, a question with Yes and No and a working state with
 * Cancel. Yes looks for the library at once when no download address is set; otherwise it
 * downloads the installer, saves and runs it, then looks. A path that is found is recorded and
 * closes the window, while a failure leads back to the question. Running the installer and
 * searching the drive both process events, so the window may be closed in the middle of them;
 * closeEvent marks this in terminating_, which is tested before the work goes on.
 */
#include "downloader/DownloadForm.h"

#include "downloader/GhostscriptSearch.h"
#include "downloader/HttpDownload.h"
#include "downloader/Installer.h"
#include "downloader/TMacProgressBar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace {
const char* const kDesignText =
    "Please press \"Yes\" below to download a file that you need to install for before "
    "continuing. Choosing \"No\" will disable some features of Quillet.";
const char* const kPackageText =
    "Ghostscript's library was not found. Please install the package libgs10 "
    "(for example with \"apt install libgs10\"), then press \"Yes\" to look for it. "
    "Choosing \"No\" will disable some features of Quillet.";
const char* const kWaitText =
    "Please wait while the file is downloaded. If you cancel now you will lose some important "
    "features of Quillet.";
const char* const kSearchText = "Searching drive for installed components. Please wait.";
const char* const kFailedText = "Installation of GhostScript Failed, Please Try Again.";
}  // namespace

// A missing key reads as an empty string. The library folders fall back to the standard ones when
// the list is absent or holds only empty entries, and the search root keeps its default "/"
// instead of becoming empty.
TDownloadSettings TDownloadSettings::Load() {
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("QuilletDownLoad"));
  TDownloadSettings out;
  out.downloadAddress = s.value("DownloadAddress").toString().trimmed().toStdString();
  out.installerSha256 = s.value("InstallerSHA256").toString().trimmed().toStdString();
  out.caFile = s.value("CAFile").toString().toStdString();
  for (const QString& f : s.value("LibraryFolders").toStringList())
    if (!f.isEmpty()) out.libraryFolders.push_back(f.toStdString());
  if (out.libraryFolders.empty()) out.libraryFolders = StandardGhostscriptFolders();
  const QString root = s.value("SearchRoot").toString();
  if (!root.isEmpty()) out.searchRoot = root.toStdString();
  out.installerParent = s.value("InstallerFolder").toString().toStdString();
  return out;
}

// Rounds to tenths first, then drops a trailing ".0": 1572864 bytes give 15 tenths and "1.5",
// 2097152 bytes give "2.0" and so "2". QString::number writes a point whatever the locale, so the
// suffix test holds.
std::string MegabyteText(std::uint64_t bytes) {
  const double tenths = std::round(static_cast<double>(bytes) / 1048576.0 * 10.0);
  QString text = QString::number(tenths / 10.0, 'f', 1);
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  return text.toStdString();
}

// A negative percent counts as an unknown total too. With 50, 1048576 and 2097152 the text is "50%
// 1 Mb of 2 Mb".
std::string DownloadProgressText(int percent, std::uint64_t read, std::uint64_t total) {
  if (total == 0 || percent < 0) return MegabyteText(read) + " Mb";
  return std::to_string(percent) + "%    " + MegabyteText(read) + " Mb of " + MegabyteText(total) +
         " Mb";
}

TForm1::TForm1(TDownloadSettings settings, QWidget* parent)
    : QDialog(parent), settings_(std::move(settings)) {
  setWindowTitle(QStringLiteral("Quillet File Download"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  resize(360, 189);
  auto* layout = new QVBoxLayout(this);
  label1_ = new QLabel(this);
  label1_->setWordWrap(true);
  label1_->setMinimumSize(270, 56);
  label1_->setText(QString::fromUtf8(settings_.downloadAddress.empty() ? kPackageText
                                                                       : kDesignText));
  layout->addWidget(label1_);
  auto* buttons = new QHBoxLayout;
  button1_ = new QPushButton(QStringLiteral("&Yes"), this);
  button1_->setDefault(true);
  button2_ = new QPushButton(QStringLiteral("No"), this);
  button3_ = new QPushButton(QStringLiteral("Cancel"), this);
  button3_->hide();
  buttons->addStretch();
  buttons->addWidget(button1_);
  buttons->addWidget(button2_);
  buttons->addWidget(button3_);
  layout->addLayout(buttons);
  statusBar1_ = new QStatusBar(this);
  statusBar1_->setSizeGripEnabled(false);
  // The text panel takes the width the progress bar leaves and wraps a
  // sentence that needs more onto further lines (the bar grows for them).
  panel0_ = new QLabel(statusBar1_);
  panel0_->setWordWrap(true);
  panel0_->setMinimumWidth(180);
  // Ignored keeps the text's own width out of the layout, so a long status cannot widen the
  // window.
  panel0_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusBar1_->addWidget(panel0_, 1);
  progressBar1_ = new TMacProgressBar(statusBar1_);
  progressBar1_->setFixedWidth(140);
  statusBar1_->addPermanentWidget(progressBar1_);
  progressBar1_->SetProgress(0);
  layout->addWidget(statusBar1_);

  winHTTP1_ = new TWinHTTP(this);
  winHTTP1_->SetCAFile(settings_.caFile);
  winHTTP1_->OnProgress = [this](int p, std::uint64_t r, std::uint64_t t) { WinHTTP1Progress(p, r, t); };
  winHTTP1_->OnDone = [this](const std::vector<unsigned char>& d) { WinHTTP1Done(d); };
  winHTTP1_->OnDoneInterrupted = [this](const std::string& s) { WinHTTP1DoneInterrupted(s); };
  winHTTP1_->OnConnLost = [this](const std::string& s) { WinHTTP1DoneInterrupted(s); };

  connect(button1_, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(button2_, &QPushButton::clicked, this, [this] { close(); });
  connect(button3_, &QPushButton::clicked, this, [this] { close(); });

  // Only Yes counts as agreement; No, Cancel and a dismissed box keep the window open.
  ConfirmExit = [this] {
    return QMessageBox::question(
               this, QStringLiteral("Confirm"),
               QStringLiteral("Are you sure you want to exit.  Some features of Quillet will not work?"),
               QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) == QMessageBox::Yes;
  };
}

TForm1::~TForm1() = default;

QString TForm1::StatusText() const { return panel0_->text(); }

bool TForm1::Working() const { return working_; }

void TForm1::SetStatus(const QString& text, bool path) {
  // A folder's path has no spaces to wrap at: it is shortened in its middle
  // (both ends stay readable), the whole of it in the tooltip.
  panel0_->setToolTip(path ? text : QString());
  panel0_->setText(path ? panel0_->fontMetrics().elidedText(text, Qt::ElideMiddle, panel0_->contentsRect().width())
                        : text);
  if (OnStatusText) OnStatusText(text);
}

void TForm1::QuestionState() {
  working_ = false;
  // Puts back the question that WorkingState replaced; before its first run nothing is saved and
  // the label stays as it is.
  if (!savedLabel_.isEmpty()) label1_->setText(savedLabel_);
  button1_->show();
  button2_->show();
  button3_->hide();
}

void TForm1::WorkingState(const QString& label) {
  working_ = true;
  progressBar1_->SetProgress(0);
  button1_->hide();
  button2_->hide();
  button3_->show();
  // The label must be saved before it is overwritten. Calling this twice without QuestionState in
  // between would save the working text as the question; the working_ test in Button1Click
  // prevents that.
  savedLabel_ = label1_->text();
  label1_->setText(label);
}

void TForm1::Fail(const QString& status) {
  QuestionState();
  SetStatus(status);
}

// Both checks come before WorkingState, so a refused address or digest leaves Yes and No on screen
// and starts nothing.
void TForm1::Button1Click() {
  if (working_) return;
  SetStatus(QString());
  if (settings_.downloadAddress.empty()) {
    // Nothing to download: the user installs the package, then we look again.
    WorkingState(QString::fromUtf8(kSearchText));
    SearchAfterInstall();
    return;
  }
  if (!TWinHTTP::IsAcceptedUrl(settings_.downloadAddress)) {
    SetStatus(QStringLiteral("Refused: the download address must be https."));
    return;
  }
  if (!IsWellFormedSha256(settings_.installerSha256)) {
    SetStatus(QStringLiteral("Refused: no valid SHA-256 digest is configured."));
    return;
  }
  // working_ has to be set before Read, because WinHTTP1Progress drops reports while it is false.
  WorkingState(QString::fromUtf8(kWaitText));
  winHTTP1_->SetURL(settings_.downloadAddress);
  if (!winHTTP1_->Read()) Fail(QStringLiteral("The download could not be started."));
}

void TForm1::WinHTTP1Progress(int percent, std::uint64_t read, std::uint64_t total) {
  if (!working_) return;
  SetStatus(QString::fromStdString(DownloadProgressText(percent, read, total)));
  progressBar1_->SetProgress(percent < 0 ? 0 : percent);
}

void TForm1::WinHTTP1DoneInterrupted(const std::string& text) {
  // closeEvent sets terminating_ before it aborts the download, so an interruption reported
  // because of that does not bring the question back.
  if (terminating_) return;
  Fail(QString::fromStdString(text));
}

void TForm1::WinHTTP1Done(const std::vector<unsigned char>& data) {
  if (terminating_) return;
  SetStatus(QString::fromStdString("Successfully downloaded " + MegabyteText(data.size()) + " Mb"));
  TInstallerFile installer;  // removed with its folder in every outcome
  std::string error;
  // The configured digest goes in with the data, and a failed Save ends the method here, so
  // nothing is run.
  if (!installer.Save(data, settings_.installerSha256, error, settings_.installerParent)) {
    Fail(QString::fromUtf8(kFailedText));
    return;
  }
  // The callback keeps the window responsive while the installer runs, and returns false once
  // closing is confirmed. Without that, a false result does not end the method: the search below
  // still runs.
  if (!RunInstallerAndWait(installer.Path(), [this] {
        QApplication::processEvents();
        return !terminating_;
      })) {
    SetStatus(QStringLiteral("Error starting GhostScript Install Program"));
  }
  installer.Remove();
  if (terminating_) return;
  SearchAfterInstall();
}

void TForm1::Record(const std::string& path) {
  if (!SaveGhostscriptPath(path)) {
    std::fprintf(stderr, "QuilletDownLoad: %s\n", SettingsFailureText(path).c_str());
    Fail(QStringLiteral("Cannot write Quillet's settings."));
    return;
  }
  recorded_ = path;
  // Set before close(), so that closeEvent accepts without asking.
  finished_ = true;
  working_ = false;
  close();
}

// Tries the configured library folders first and walks the drive from searchRoot, which can take
// far longer, only when they yield nothing.
void TForm1::SearchAfterInstall() {
  const std::string found = FindGhostscriptDll(settings_.libraryFolders);
  if (!found.empty()) {
    Record(found);
    return;
  }
  raise();
  activateWindow();
  progressBar1_->SetProgress(0);
  SetStatus(QString());
  label1_->setText(QString::fromUtf8(kSearchText));
  TFindFile finder;
  finder.SetFilter("libgs.so.*");
  finder.SetRecurse(true);
  finder.SetDirectory(settings_.searchRoot);
  finder.OnNewPath = [this](const std::string& dir, bool& stop) {
    SetStatus(QString::fromStdString(dir), true);
    // Lets a click on Cancel through between folders; if closing is confirmed, the walk ends
    // before this folder's files are looked at.
    QApplication::processEvents();
    if (terminating_) stop = true;
  };
  finder_ = &finder;
  finder.Execute();
  // finder dies when this method returns, so closeEvent must not find the pointer afterwards.
  finder_ = nullptr;
  if (terminating_) return;
  if (!finder.Files().empty() && !finder.Files().front().empty()) {
    Record(finder.Files().front());
    return;
  }
  Fail(QString::fromUtf8(kFailedText));
}

// Once the work is finished or closing was already confirmed, no question is asked. Otherwise a
// refusal ignores the event and leaves a running download or search untouched.
void TForm1::closeEvent(QCloseEvent* event) {
  if (finished_ || terminating_) {
    event->accept();
    return;
  }
  if (ConfirmExit && ConfirmExit()) {
    terminating_ = true;
    if (finder_) finder_->Stop();
    winHTTP1_->Abort();
    event->accept();
    return;
  }
  event->ignore();
}

// QuilletDownLoad's window: asks whether to get Ghostscript, downloads and
// checks the installer, runs it, then looks for the library and records it.
// Widgets are owned by the window (Qt parents). User-interface thread only.
#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStatusBar;
class TFindFile;
class TMacProgressBar;
class TWinHTTP;

// QuilletDownLoad's own settings (QSettings "Corvane", "QuilletDownLoad").
struct TDownloadSettings {
  std::string downloadAddress;  // "DownloadAddress": https address of the installer; empty: none
  std::string installerSha256;  // "InstallerSHA256": the digest the installer must have
  std::string caFile;           // "CAFile": extra trusted authorities (PEM); empty: the system's
  std::vector<std::string> libraryFolders;  // "LibraryFolders": default the standard folders
  std::string searchRoot = "/";             // "SearchRoot": where the drive search starts
  std::string installerParent;              // "InstallerFolder": parent of the private folder

  static TDownloadSettings Load();
};

// "<p>%    <x> Mb of <y> Mb", or "<x> Mb" when the total is unknown.
std::string DownloadProgressText(int percent, std::uint64_t read, std::uint64_t total);
// Megabytes with one decimal, written without ".0" for whole numbers.
std::string MegabyteText(std::uint64_t bytes);

class TForm1 : public QDialog {
public:
  explicit TForm1(TDownloadSettings settings, QWidget* parent = nullptr);
  ~TForm1() override;

  QLabel* Label1() const { return label1_; }
  QPushButton* Button1() const { return button1_; }
  QPushButton* Button2() const { return button2_; }
  QPushButton* Button3() const { return button3_; }
  QStatusBar* StatusBar1() const { return statusBar1_; }
  // Status panel 0 (StatusText is its text).
  QLabel* StatusPanel() const { return panel0_; }
  TMacProgressBar* ProgressBar1() const { return progressBar1_; }
  QString StatusText() const;
  bool Finished() const { return finished_; }
  // True while downloading, installing or searching.
  bool Working() const;
  // The path recorded, empty until then.
  const std::string& RecordedPath() const { return recorded_; }

  // Asks whether to exit without the library; the default shows a
  // Yes/No/Cancel question box. Returns true for Yes.
  std::function<bool()> ConfirmExit;

  // Told every text put into status panel 0, in order.
  std::function<void(const QString&)> OnStatusText;

  void Button1Click();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void QuestionState();
  void WorkingState(const QString& label);
  void SetStatus(const QString& text, bool path = false);
  void WinHTTP1Progress(int percent, std::uint64_t read, std::uint64_t total);
  void WinHTTP1Done(const std::vector<unsigned char>& data);
  void WinHTTP1DoneInterrupted(const std::string& text);
  void SearchAfterInstall();
  void Record(const std::string& path);
  void Fail(const QString& status);

  TDownloadSettings settings_;
  QLabel* label1_ = nullptr;
  QPushButton *button1_ = nullptr, *button2_ = nullptr, *button3_ = nullptr;
  QStatusBar* statusBar1_ = nullptr;
  QLabel* panel0_ = nullptr;
  TMacProgressBar* progressBar1_ = nullptr;
  TWinHTTP* winHTTP1_ = nullptr;
  QString savedLabel_;
  bool finished_ = false;
  bool terminating_ = false;
  bool working_ = false;
  TFindFile* finder_ = nullptr;  // the running drive search, borrowed from the stack
  std::string recorded_;
};

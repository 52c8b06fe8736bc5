// The main window's life: creation from the settings, first activation, the
// idle clean-up of the temporary files, the error log, the close query and
// destruction.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSplitter>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/MainForm.h"
#include "app/MainPrinting.h"
#include "app/MainScanning.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/SmallControls.h"
#include "app/SmallForms.h"
#include "pdf/PdfFacade.h"
#include "platform/gui/Application.h"

namespace {

// The error log: $XDG_STATE_HOME/Quillet/Quillet.error.log (~/.local/state
// when unset), the user's own, whatever folder the program runs from.
std::string DefaultErrorLog() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/Quillet/Quillet.error.log";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::string();
  return std::string(home) + "/.local/state/Quillet/Quillet.error.log";
}

// Appends one line to a log file; false when it cannot be opened or written.
bool AppendLine(const std::string& path, const std::string& line) {
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string data = line + "\n";
  const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(fd);
  return ok;
}

}  // namespace

TForm1::TForm1(TfrmSplash* splash, QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Quillet"));
  ErrorLogFile = DefaultErrorLog();
  // Every error box the user sees is also a line of the error log.
  SetErrorLogWriter([this](const std::string& text) { WriteErrorLog(text); });

  MessageDialog1.DialogCaption.Caption = "Confirm";
  MessageDialog1.Buttons[cmbOK].Visible = false;
  MessageDialog1.Buttons[cmbYes].Visible = true;
  MessageDialog1.Buttons[cmbNo].Visible = true;
  MessageDialog1.Buttons[cmbCancel].Visible = true;
  MessageDialog1.MessageType = mtConfirmation;
  MessageDialog1.Sound = false;
  MessageDialog1.Width.DefaultWidth = dwScreenDivTwo;
  MessageDialog4.DialogCaption.Caption = "Confirm";
  MessageDialog4.DialogCaption.ActiveColor = clSilver;
  MessageDialog4.DialogCaption.ShadowColor = clMaroon;
  MessageDialog4.Buttons[cmbOK].Visible = false;
  MessageDialog4.Buttons[cmbYes] = TButtonProperty{"Copy &All", true, 70};
  MessageDialog4.Buttons[cmbNo] = TButtonProperty{"&First Page", true, 70};
  MessageDialog4.Buttons[cmbCancel] = TButtonProperty{"Cancel", true, 70};
  MessageDialog4.MessageType = mtConfirmation;
  MessageDialog4.Sound = false;
  MessageDialog4.Width.DefaultWidth = dwScreenDivTwo;
  MessageDialog4.Positions = TPositions{250, 150, poDesigned};

  OnCloseQuery = [this](bool& canClose) { FormCloseQuery(canClose); };
  BuildLayout();
  BuildMenus();
  BuildToolbars();
  BuildStatusBar();

  GarbageCollectionTimer = new QTimer(this);
  GarbageCollectionTimer->setInterval(40000);
  connect(GarbageCollectionTimer, &QTimer::timeout, this, [this] { GarbageCollectionTimerTimer(); });
  GarbageCollectionTimer->start();

  FormCreate(splash);
  InstallWorkflow();
  InstallSaving(ImagoMView2);
}

TForm1::~TForm1() {
  // Destruction: a page still being read ahead, the lists, the PDF facade
  // (and every document it made).
  ReadAhead.reset();
  if (Application()->OnIdle) Application()->OnIdle = nullptr;
  if (Application()->OnException) Application()->OnException = nullptr;
  SetErrorLogWriter(nullptr);
  for (auto& l : SelectionLists) l.clear();
  FolderHistory.clear();
  SpareList.clear();
  Pdf.reset();
}

void TForm1::FormCreate(TfrmSplash* splash) {
  auto progress = [splash](int p) {
    if (splash) splash->SetProgress(p);
  };
  ImagoVect1->setCursor(Screen()->Cursor(1779));  // the views' zoom cursor
  TImagoMView* grids[3] = {ImagoMView1, ImagoMView2, ImagoMView3};
  for (TImagoMView* g : grids) {
    g->SetEnableAlphaChannel(true);
    g->SetFillThumbnailBackground(false);
    g->CellFilter = 9;  // fast linear
  }
  CurrentGrid = ImagoMView1;

  RegForm = std::make_unique<TRegForm>(this, &OnCloseQuery);
  progress(50);
  for (TImagoMView* g : grids) {
    g->SoftShadow.Enabled = RegForm->SoftShadow;
    g->SetTextsVisible(RegForm->ShowText);
    g->SetThumbnailsInternalBorder(RegForm->InternalBorder);
  }
  for (TImagoMView* g : {ImagoMView1, ImagoMView3}) {
    g->SetThumbWidth(RegForm->SourceThumbsWidth);
    g->SetThumbHeight(RegForm->SourceThumbsWidth);
  }
  ImagoMView2->SetThumbWidth(RegForm->TargetThumbsWidth);
  ImagoMView2->SetThumbHeight(RegForm->TargetThumbsWidth);
  FColumnWidths[0] = RegForm->SourceThumbsWidth + 26;
  FColumnWidths[1] = RegForm->TargetThumbsWidth + 26;
  ApplyColumnWidths();
  Splitter2Moved();
  Splitter3Moved();
  progress(60);

  PageUndoLimit = 30;
  ImagoVect1->SetMouseInteract(miZoom);  // the zoom button is down at start
  progress(80);

  {
    // A view like the page view with a vertical scroll bar always shown.
    TImagoView probe(this);
    probe.SetBorderStyle(ImagoVect1->BorderStyle());
    probe.resize(200, 200);
    probe.SetScrollBars(ssVertical);
    probe.SetKeepScrollBars(true);
    ScrollBarWidth = probe.width() - probe.ClientWidth();
  }
  ImagoVect1->Blank();
  progress(90);

  if (QAction* duplex = MenuItem("Duplex Selected")) duplex->setChecked(RegForm->ScanDuplex);
  ImagoVect1->GetImageProc()->SetAutoUndo(false);
  FirstPageFileName.clear();

  InstallDeviceRoads();
  Application()->OnIdle = [this](bool& done) { ApplicationEvents1Idle(done); };
  Application()->OnException = [this](const std::string& m) { ApplicationEvents1Exception(m); };

  StartPdfServices();
}

void TForm1::ApplyColumnWidths() {
  QList<int> sizes = Splitter->sizes();
  if (sizes.size() < 4) return;
  const int total = std::max(Splitter->width(), 1024);
  sizes[0] = GroupBox1->isHidden() ? 0 : 172;
  sizes[1] = FColumnWidths[0];
  sizes[2] = FColumnWidths[1];
  sizes[3] = std::max(100, total - sizes[0] - sizes[1] - sizes[2]);
  Splitter->setSizes(sizes);
}

void TForm1::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // The splitter places its columns only once it is laid out.
  if (!FShownOnce) {
    FShownOnce = true;
    ApplyColumnWidths();
  }
}

bool TForm1::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && !FirstActivationDone) {
    // After this event has been handled: the first activation lists a folder.
    QTimer::singleShot(0, this, [this] {
      try {
        FormActivate();
      } catch (...) {
        Application()->HandleException(std::current_exception());
      }
    });
  }
  return QMainWindow::event(e);
}

void TForm1::FormActivate() {
  // Only the first call acts (also when a second one arrives while the first
  // lets pending messages run).
  if (FirstActivationDone || FActivating) return;
  FActivating = true;
  GroupBox1->show();
  {
    QList<int> sizes = Splitter->sizes();
    if (sizes.size() == 4 && sizes[0] < 172) {
      sizes[3] = std::max(100, sizes[3] - (172 - sizes[0]));
      sizes[0] = 172;
      Splitter->setSizes(sizes);
    }
  }
  Splitter1Moved();
  GroupBox1Resize();
  QCoreApplication::processEvents();
  FirstActivationDone = true;
  FActivating = false;
  if (RegForm->LastDirectory.empty()) RegForm->LastDirectory = ShellFolderPath(3);
  const QFileInfo fi(QString::fromStdString(RegForm->LastDirectory));
  if (!RegForm->LastDirectory.empty() && fi.isDir()) SelectFolder(RegForm->LastDirectory);
  UpdateControls();
}

void TForm1::SetCleanupInterval(int ms) {
  GarbageCollectionTimer->setInterval(ms);
  GarbageCollectionTimer->start();
}

void TForm1::ApplicationEvents1Idle(bool& done) {
  done = true;
  // Nothing goes while a road runs: it may still read a file no item names
  // (a page being drawn, a page deleted from a Target being saved), and the
  // idle hook runs inside any nested loop (a popup, a drag, a dialog).
  if (CleanupRunning || FolderListing || FTempWorkers > 0 || FRoads > 0) return;
  if (ImagoMView1->RunningLoadCount() != 0 || ImagoMView1->QueuedLoadCount() != 0) return;
  if (!CleanupDue) return;
  CleanupDue = false;
  GarbageCollectionTimer->stop();
  GarbageCollectionTimer->start();
  CleanupRunning = true;
  try {
    RunCleanup();
  } catch (...) {
    CleanupRunning = false;
    throw;
  }
  CleanupRunning = false;
}

void TForm1::RunCleanup() {
  const std::string dir = GetTempDirectory();
  const QStringList names =
      QDir(QString::fromStdString(dir)).entryList({QStringLiteral("QuilletTmp*")}, QDir::Files | QDir::System | QDir::Hidden);
  TImagoMView* grids[3] = {ImagoMView1, ImagoMView2, ImagoMView3};
  for (const QString& n : names) {
    if (Application()->Terminated()) break;
    const std::string path = dir + n.toStdString();
    bool named = false;
    for (TImagoMView* g : grids) {
      for (int i = 0; i < g->ImageCount() && !named; ++i)
        if (g->GetImageFileName(i) == path) named = true;
      if (named) break;
    }
    if (!named) ::unlink(path.c_str());  // a failed delete is tried again next time
  }
}

void TForm1::ApplicationEvents1Exception(const std::string& message) {
  // The error box writes the log line.
  ShowErrorBox(message);
}

void TForm1::WriteErrorLog(const std::string& message) {
  std::string text = message;
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale loc;
  const std::string stamp = (loc.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                             loc.toString(now.time(), QLocale::LongFormat))
                                .toStdString();
  const std::string line = stamp + " : " + text;
  LastErrorLog.clear();
  if (!ErrorLogFile.empty()) {
    // Its folder (and the state folder above it) made for the user alone
    // when missing.
    const std::string folder = ErrorLogFile.substr(0, ErrorLogFile.rfind('/'));
    if (!QFileInfo::exists(QString::fromStdString(folder))) {
      const size_t up = folder.rfind('/');
      if (up != std::string::npos && up > 0) ::mkdir(folder.substr(0, up).c_str(), 0700);
      QDir().mkpath(QString::fromStdString(folder));
      ::chmod(folder.c_str(), 0700);
    }
  }
  if (AppendLine(ErrorLogFile, line))
    LastErrorLog = ErrorLogFile;
  else
    std::fprintf(stderr, "Quillet: %s\n", line.c_str());  // the log cannot be written: said where it is seen
}

void TForm1::BeginRoad() { ++FRoads; }

void TForm1::EndRoad() {
  if (FRoads > 0) --FRoads;
  if (FRoads == 0 && FCloseHeld) {
    FCloseHeld = false;
    QTimer::singleShot(0, this, [this] { close(); });
  }
}

void TForm1::closeEvent(QCloseEvent* e) {
  if (FRoads > 0) {
    // A road below us on the stack runs its own message loop: it must end
    // first. The close is carried out when it has; a scan is ended for it.
    FCloseHeld = true;
    if (ScanRoad) ScanRoad->Cancel();
    e->ignore();
    return;
  }
  bool canClose = true;
  try {
    if (OnCloseQuery) OnCloseQuery(canClose);
  } catch (...) {
    canClose = false;
    Application()->HandleException(std::current_exception());
  }
  if (canClose)
    e->accept();
  else
    e->ignore();
}

void TForm1::FormCloseQuery(bool& canClose) {
  const bool targetPages = TargetChanged && ImagoMView2->ImageCount() >= 1;
  const bool pendingEdit = EditCount > 0 && CurrentGrid == ImagoMView2;
  if (targetPages || pendingEdit) {
    MessageDialog1.Text = "Do you want to save the Target images?";
    const int answer = MessageDialog1.Execute();
    if (answer == mrYes) {
      SaveTargetCompleted = false;
      if (SaveTargetToFile) SaveTargetToFile();
      canClose = SaveTargetCompleted;
    } else if (answer == mrNo) {
      canClose = true;
    } else {
      canClose = false;
    }
  }
  if (!canClose) return;
  SaveToolbarPositions(this);
  std::string path = ShellTreeView1->Path();
  if (!path.empty() && path.back() != '/') path += '/';
  if (!path.empty()) RegForm->LastDirectory = path;
  RegForm->Vect = VectPanel->width();
  RegForm->Thumbnails = ImagoMView1->width();
  RegForm->Composer = ImagoMView2->width();
  while (ImagoMView1->RunningLoadCount() != 0 || ImagoMView1->QueuedLoadCount() != 0)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

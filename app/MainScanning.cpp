// Scanning into the Target (see MainScanning.h).
#include "app/MainScanning.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <algorithm>
#include <exception>

#include "app/MessageDialog.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/SmallControls.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxTwain.h"
#include "imaging/io/PxWia.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "platform/gui/Application.h"
#include "platform/scan/TwainDsm.h"

namespace {

std::string Trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

// What the grid's multi-image I/O sees of the application while a scan
// runs: the scan's append request (the main window's flag, or a flag of its
// own); everything else goes to the application interface installed before,
// if any. Installed for the scan and put back on every way out.
class TScanApplication : public TPxMIOApplication {
public:
  explicit TScanApplication(bool* flag) : FFlag(flag ? flag : &FOwnFlag), FPrevious(Instance) { Instance = this; }
  ~TScanApplication() override { Instance = FPrevious; }
  TScanApplication(const TScanApplication&) = delete;
  TScanApplication& operator=(const TScanApplication&) = delete;

  uint8_t AppendAtEnd() override { return *FFlag ? 1 : 0; }
  void SetAppendAtEnd(uint8_t v) override { *FFlag = v != 0; }
  std::string FirstPageFileName() override { return FPrevious ? FPrevious->FirstPageFileName() : std::string(); }
  void SetFirstPageFileName(const std::string& name) override {
    if (FPrevious) FPrevious->SetFirstPageFileName(name);
  }
  void ShowProgressBar() override {
    if (FPrevious) FPrevious->ShowProgressBar();
  }
  void SetProgress(int percent) override {
    if (FPrevious) FPrevious->SetProgress(percent);
  }
  // The window's messages run while the scan goes on.
  void ProcessMessages() override {
    if (FPrevious)
      FPrevious->ProcessMessages();
    else
      Application()->ProcessMessages();
  }
  bool Terminated() override { return FPrevious ? FPrevious->Terminated() : Application()->Terminated(); }

private:
  bool FOwnFlag = false;
  bool* FFlag;
  TPxMIOApplication* FPrevious;
};

}  // namespace

std::string ScannedCaption() {
  return "Scanned: " + QLocale::c().toString(QTime::currentTime(), "hh:mm:ss AP").toStdString();
}

TScanProgressForm::TScanProgressForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
  setObjectName(QStringLiteral("ScanProgressForm"));
  setWindowTitle(QStringLiteral("Scanning"));
  setFixedSize(212, 100);
  Label1 = new QLabel(this);
  Label1->setGeometry(0, 12, 212, 20);
  Label1->setAlignment(Qt::AlignCenter);
  ProgressBar = new TMacProgressBar(this);
  ProgressBar->SetBounds(9, 40, 194, 12);
  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setObjectName(QStringLiteral("ScanCancel"));
  CancelButton->setGeometry(66, 64, 80, 26);
}

void TScanProgressForm::ShowPage(int page, int percent) {
  Label1->setText(QStringLiteral("Scanning page %1...").arg(page));
  ProgressBar->SetProgress(std::max(percent, 0));
}

TScanRoad::TScanRoad(TRegForm& settings) : FSettings(settings) {}

TScanRoad::~TScanRoad() { delete FForm.data(); }

void TScanRoad::Cancel() {
  if (!FTarget) return;
  FCancelled = true;
  FTarget->GetMIO()->Aborting = 1;
  if (FForm) {
    FForm->CancelButton->setEnabled(false);
    FForm->Label1->setText(QStringLiteral("Cancelling..."));
  }
}

int TScanRoad::ScannerFound(TImagoMView* target) {
  if (FSettings.ScanName.empty() || !target) return -1;
  TImagoMIO* mio = target->GetMIO();
  int found = -1;
  if (FSettings.ScanWIA) {
    TPxWia& w = *mio->GetWia();
    for (int i = 0; i < w.DeviceCount(); ++i) {
      TPxWiaDeviceInfo* info = w.DeviceInfo(i);
      if (info && info->DeviceName == FSettings.ScanName && w.SelectDevice(i)) found = i;
    }
  } else {
    TPxTWainParams& t = mio->TWainParams();
    for (int i = 0; i < t.SourceCount(); ++i)
      if (t.SourceName(i) == FSettings.ScanName) {
        t.SelectSource(i);
        found = i;
      }
  }
  return found;
}

void TScanRoad::Duplex1Click() { FSettings.ScanDuplex = !FSettings.ScanDuplex; }

bool TScanRoad::DuplexChecked() const { return FSettings.ScanDuplex; }

void TScanRoad::Scan1Click(TImagoMView* target) {
  if (FTarget) return;  // one scan at a time
  FAdded = 0;
  FCancelled = false;
  LastNoPage.clear();
  auto message = [this](const std::string& text) {
    if (ShowMessage) {
      ShowMessage(text);
    } else {
      TMessageDialog box;
      box.Text = text;
      box.Width.DefaultWidth = dwScreenDivTwo;  // a line as long as the text needs
      box.Execute();
    }
  };
  if (!target) return;
  if (ScannerFound(target) < 0) {
    const std::string name = Trimmed(FSettings.ScanName);
    message(!name.empty() ? "Scanner: " + name + " not found."
                          : "No Scanner Selected. Select a Scanner from: File | Preferences");
    return;
  }
  if (OnBegin) OnBegin();
  TScanApplication app(AppendAtEnd);
  app.SetAppendAtEnd(1);
  // Whole pages land while the scan runs; a road that ends meanwhile (the
  // pages of a file coming in) leaves them whole.
  target->HoldFullImages();
  TImagoMIO* mio = target->GetMIO();
  FTarget = target;
  if (!FForm) {
    FForm = new TScanProgressForm(target->window());
    QObject::connect(FForm->CancelButton, &QPushButton::clicked, FForm, [this] { Cancel(); });
  }
  FForm->CancelButton->setEnabled(true);
  FForm->ShowPage(1, -1);
  // Centred over the main window (no window manager places it otherwise).
  if (QWidget* owner = FForm->parentWidget())
    FForm->move(owner->frameGeometry().center() - QPoint(FForm->width() / 2, FForm->height() / 2));
  FForm->show();
  FForm->raise();
  // Each page gets its caption as it lands; the page in transfer and its
  // progress show in the scan's window.
  int percent = -1;
  mio->OnPageAcquired = [this, target, &percent](int index) {
    ++FAdded;
    target->SetImageFlag(index, 0);
    target->SetImageFileName(index, "");
    if (TPxMText* text = target->GetBottomText(index)) text->SetCaption(ScannedCaption());
    percent = -1;
    if (FForm && FForm->CancelButton->isEnabled()) FForm->ShowPage(FAdded + 1, percent);
    if (OnScanned) OnScanned();
  };
  mio->OnAcquireProgress = [this, &percent](int p) {
    percent = p;
    if (FForm && FForm->CancelButton->isEnabled()) FForm->ShowPage(FAdded + 1, percent);
  };
  try {
    TPxTWainParams& t = mio->TWainParams();
    t.AppProductName = "Quillet";
    t.SetDuplexEnabled(FSettings.ScanDuplex);
    if (FSettings.ScanWIA) {
      mio->Acquire(1);
    } else {
      t.SetAcquireFrameEnabled(true);
      t.UpdateCapabilities();
      t.VisibleDialog = FSettings.VisibleDialog;
      t.SetProgressIndicators(FSettings.ProgressIndicators);
      t.SetAcquireFrame(0, 0);
      t.SetAcquireFrame(1, 0);
      t.SetAcquireFrame(2, FSettings.AcquireFrameRight);
      t.SetAcquireFrame(3, FSettings.AcquireFrameBottom);
      // PixelType is the entry of the colours list, which holds the
      // source's named pixel types (values up to 9) in the source's order.
      TPxIntegerList& types = t.PixelType();
      for (int k = 0, entry = 0; k < types.Count(); ++k) {
        if (types.GetItem(k) > 9) continue;
        if (entry++ == FSettings.PixelType) {
          types.SetCurrentValue(types.GetItem(k));
          break;
        }
      }
      t.YResolution().SetCurrentValue(FSettings.ScanDPI);
      t.XResolution().SetCurrentValue(FSettings.ScanDPI);
      t.SetBufferedTransfer(FSettings.BufferedTransfer);
      t.SetFeederEnabled(FSettings.ScanAutoFeed);
      t.SetAutoFeed(FSettings.ScanAutoFeed);
      mio->Acquire(0);
    }
  } catch (...) {
    // The pages that came stay; a scan that brought none says so below.
  }
  mio->OnPageAcquired = nullptr;
  mio->OnAcquireProgress = nullptr;
  FTarget = nullptr;
  if (FForm) FForm->hide();
  target->ReleaseFullImages();
  target->StoreType = pxtThumb;
  app.SetAppendAtEnd(0);
  target->Update();
  if (OnScanned) OnScanned();
  // A scan that added no page, unless the user ended it (Cancel, or the
  // program closing), says why: the scanner's own word when it gave one.
  if (FAdded == 0 && !FCancelled && !Application()->Terminated()) {
    std::string why = FSettings.ScanWIA ? std::string() : SaneDSM_LastProblem();
    if (why.empty()) why = "it sent no page";
    LastNoPage = "The scanner " + Trimmed(FSettings.ScanName) + " added no page to the Target: " + why + ".";
    if (OnNoPage)
      OnNoPage(LastNoPage);
    else
      ShowErrorBox(LastNoPage);
  }
  if (OnEnd) OnEnd();
}

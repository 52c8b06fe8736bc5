// Scanning into the Target (see MainScanning.h).
#include "app/MainScanning.h"

#include <QApplication>
#include <QTime>
#include <algorithm>
#include <exception>

#include "app/MessageDialog.h"
#include "app/RegForm.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxTwain.h"
#include "imaging/io/PxWia.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"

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
  void ProcessMessages() override {
    if (FPrevious) FPrevious->ProcessMessages();
  }
  bool Terminated() override { return FPrevious && FPrevious->Terminated(); }

private:
  bool FOwnFlag = false;
  bool* FFlag;
  TPxMIOApplication* FPrevious;
};

}  // namespace

std::string ScannedCaption() {
  return "Scanned: " + QLocale::c().toString(QTime::currentTime(), "hh:mm:ss AP").toStdString();
}

TScanRoad::TScanRoad(TRegForm& settings) : FSettings(settings) {}

TScanRoad::~TScanRoad() = default;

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
  FAdded = 0;
  auto message = [this](const std::string& text) {
    if (ShowMessage) {
      ShowMessage(text);
    } else {
      TMessageDialog box;
      box.Text = text;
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
  const int before = target->ImageCount();
  target->StoreType = pxtNormal;
  TImagoMIO* mio = target->GetMIO();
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
  } catch (const std::exception&) {
    // Acquisition errors are not reported: the pages that came stay.
  }
  for (int i = before; i < target->ImageCount(); ++i) {
    target->SetImageFlag(i, 0);
    target->SetImageFileName(i, "");
    if (TPxMText* text = target->GetBottomText(i)) text->SetCaption(ScannedCaption());
  }
  FAdded = target->ImageCount() - before;
  target->StoreType = pxtThumb;
  app.SetAppendAtEnd(0);
  target->Update();
  if (OnScanned) OnScanned();
  if (OnEnd) OnEnd();
}

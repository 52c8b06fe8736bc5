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
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "platform/scan/Wia.h"

namespace {

std::string Trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

}  // namespace

std::string ScannedCaption() {
  return "Scanned: " + QLocale::c().toString(QTime::currentTime(), "hh:mm:ss AP").toStdString();
}

TScanRoad::TScanRoad(TRegForm& settings) : FSettings(settings) {}

TScanRoad::~TScanRoad() = default;

TPxTWainParams& TScanRoad::TwainParams() {
  if (!FTwain) {
    FTwain = std::make_unique<TPxTWainParams>(this, true);
    FTwain->AppProductName = "Quillet";
  }
  return *FTwain;
}

TPxWia& TScanRoad::Wia() {
  if (!FWia) FWia = std::make_unique<TPxWia>(this, nullptr);
  return *FWia;
}

int TScanRoad::ScannerFound() {
  if (FSettings.ScanName.empty()) return -1;
  int found = -1;
  if (FSettings.ScanWIA) {
    TPxWia& w = Wia();
    for (int i = 0; i < w.DeviceCount(); ++i) {
      TPxWiaDeviceInfo* info = w.DeviceInfo(i);
      if (info && info->DeviceName == FSettings.ScanName && w.SelectDevice(i)) found = i;
    }
  } else {
    TPxTWainParams& t = TwainParams();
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
  if (ScannerFound() < 0) {
    const std::string name = Trimmed(FSettings.ScanName);
    message(!name.empty() ? "Scanner: " + name + " not found."
                          : "No Scanner Selected. Select a Scanner from: File | Preferences");
    return;
  }
  if (OnBegin) OnBegin();
  if (AppendAtEnd) *AppendAtEnd = true;
  const int before = target->ImageCount();
  target->StoreType = pxtNormal;
  TImagoMIO* mio = target->GetMIO();
  // Each page becomes a new last item of the grid held in memory; the engine
  // fills the item's record.
  auto sink = [&](TPxBitmap* page, TPxIOParams*& params) {
    if (!page || page->Width() < 1 || page->Height() < 1) return;
    const int i = target->AppendImage();
    target->StoreImage(i, page);
    target->SetImageFileName(i, "");
    params = mio->GetParams(i);
  };
  try {
    TPxTWainParams& t = TwainParams();
    t.SetDuplexEnabled(FSettings.ScanDuplex);
    if (FSettings.ScanWIA) {
      TPxWia& w = Wia();
      w.PageSink = sink;
      w.SetItemProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, FSettings.ScanAutoFeed ? 1 : 2);
      w.SetItemProperty(WIA_DPS_PAGES, 0);
      w.Transfer(nullptr, true);
      w.PageSink = nullptr;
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
      PxTW_Acquire(t, nullptr, t.Shared(), nullptr, sink);
    }
  } catch (const std::exception&) {
    // Acquisition errors are not reported: the pages that came stay.
  }
  for (int i = before; i < target->ImageCount(); ++i) {
    target->SetImageFlag(i, 0);
    if (TPxMText* text = target->GetBottomText(i)) text->SetCaption(ScannedCaption());
  }
  FAdded = target->ImageCount() - before;
  target->StoreType = pxtThumb;
  if (AppendAtEnd) *AppendAtEnd = false;
  target->Update();
  if (OnScanned) OnScanned();
  if (OnEnd) OnEnd();
}

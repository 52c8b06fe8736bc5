// The main window's printing, scanning and Preferences: the roads are made
// with the window and bound to its road brackets and flags.
#include <QAction>

#include "app/MainForm.h"
#include "app/MainPrinting.h"
#include "app/MainScanning.h"
#include "app/Preferences.h"
#include "app/RegForm.h"

void TForm1::InstallDeviceRoads() {
  PrintRoad = std::make_unique<TPrintRoad>(*RegForm, this);
  PrintRoad->OnBegin = [this] { BeginRoad(); };
  PrintRoad->OnEnd = [this] { EndRoad(); };
  ScanRoad = std::make_unique<TScanRoad>(*RegForm);
  ScanRoad->OnBegin = [this] { BeginRoad(); };
  ScanRoad->OnEnd = [this] { EndRoad(); };
  ScanRoad->AppendAtEnd = &AppendAtEnd;
  ScanRoad->OnScanned = [this] {
    DescribeItem(ImagoMView2, -1);
    TargetChanged = true;
    UpdateControls();
  };
  Preferences = [this] { ShowPreferences(); };
  PrintTarget = [this] { PrintRoad->PrintTargetImages(ImagoMView2); };
  AcquirePages = [this] { ScanRoad->Scan1Click(ImagoMView2); };
  UpdateControls();
}

void TForm1::ShowPreferences() {
  if (!PreferencesForm) {
    PreferencesForm = new TPreferencesForm(*RegForm, this);
    PreferencesForm->SourceGrid = ImagoMView1;
    PreferencesForm->ExpandedGrid = ImagoMView3;
    PreferencesForm->TargetGrid = ImagoMView2;
    PreferencesForm->OnSaved = [this] {
      FColumnWidths[0] = RegForm->SourceThumbsWidth + 26;
      FColumnWidths[1] = RegForm->TargetThumbsWidth + 26;
      ApplyColumnWidths();
    };
  }
  PreferencesForm->exec();
}

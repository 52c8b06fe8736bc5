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
  UpdateControls();
}

void TForm1::ShowPreferences() {
  if (!PreferencesForm) {
    PreferencesForm = new TPreferencesForm(*RegForm, this);
    // The grids of this window are still the placeholders: Save's values
    // reach them here.
    PreferencesForm->OnSaved = [this] {
      for (TGridSeam* g : {ImagoMView1, ImagoMView3, ImagoMView2}) {
        g->SoftShadow = RegForm->SoftShadow;
        g->TextsVisible = RegForm->ShowText;
        g->ThumbnailsInternalBorder = RegForm->InternalBorder;
      }
      ImagoMView1->ThumbWidth = ImagoMView1->ThumbHeight = RegForm->SourceThumbsWidth;
      ImagoMView3->ThumbWidth = ImagoMView3->ThumbHeight = RegForm->SourceThumbsWidth;
      ImagoMView2->ThumbWidth = ImagoMView2->ThumbHeight = RegForm->TargetThumbsWidth;
      FColumnWidths[0] = RegForm->SourceThumbsWidth + 26;
      FColumnWidths[1] = RegForm->TargetThumbsWidth + 26;
      ApplyColumnWidths();
      for (TGridSeam* g : {ImagoMView1, ImagoMView3, ImagoMView2}) g->update();
    };
  }
  PreferencesForm->exec();
}

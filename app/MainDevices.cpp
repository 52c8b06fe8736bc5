// The main window's printing, scanning and Preferences: the roads are made
// with the window and bound to its road brackets and flags.
#include <QAction>
#include <QMenu>
#include <QStatusBar>
#include <exception>
#include <vector>

#include "app/ImageQual.h"
#include "app/MainForm.h"
#include "app/MainPrinting.h"
#include "app/MainScanning.h"
#include "app/Preferences.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "platform/gui/Application.h"

namespace {

// Runs a command; what it raises goes to the application's handler.
void Guard(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    // Qt does not support exceptions leaving a slot, so nothing raised by a command may pass this
    // point.
    Application()->HandleException(std::current_exception());
  }
}

}  // namespace

// RegForm must exist by now, since both roads take a reference to it. A second call would replace
// the roads and connect the print button twice, so one press would print twice.
void TForm1::InstallDeviceRoads() {
  PrintRoad = std::make_unique<TPrintRoad>(*RegForm, this);
  PrintRoad->OnBegin = [this] { BeginRoad(); };
  PrintRoad->OnEnd = [this] { EndRoad(); };
  ScanRoad = std::make_unique<TScanRoad>(*RegForm);
  ScanRoad->OnBegin = [this] { BeginRoad(); };
  ScanRoad->OnEnd = [this] { EndRoad(); };
  // The road gets the flag's address, not a copy: a later change to AppendAtEnd, such as the reset
  // after a file is expanded, is seen through it.
  ScanRoad->AppendAtEnd = &AppendAtEnd;
  ScanRoad->OnScanned = [this] {
    DescribeItem(ImagoMView2, -1);
    TargetChanged = true;
    UpdateControls();
  };
  ScanRoad->OnNoPage = [this](const std::string& text) {
    // The message stays for 15 seconds, and is set first so that it already stands behind the
    // error box.
    if (StatusBar) StatusBar->showMessage(QString::fromStdString(text), 15000);
    ShowErrorBox(text);
  };
  Preferences = [this] { ShowPreferences(); };
  PrintTarget = [this] {
    // Edits still in the page view must reach their grid item first, or the print would miss them.
    SaveWorkingImage();
    PrintRoad->PrintTargetImages(ImagoMView2);
  };
  AcquirePages = [this] { ScanRoad->Scan1Click(ImagoMView2); };
  if (QAction* print = Button("PrintButton"))
    connect(print, &QAction::triggered, this, [this] { Guard([this] { PrintSingleImage1Click(); }); });
  UpdateControls();
}

void TForm1::PrintSingleImage1Click() {
  if (!PrintRoad) return;
  SaveWorkingImage();
  PrintRoad->PrintSingleImage1Click(ImagoVect1);
}

void TForm1::PrintSelectedClick(TImagoMView* grid) {
  // The popup's own grid: its caption and enabled state count that grid's
  // selection, so its pages are the ones printed.
  if (!PrintRoad || !grid) return;
  SaveWorkingImage();
  PrintRoad->PrintSelectedClick(grid, ImagoVect1);
}

QAction* TForm1::AddPrintItem(QMenu& menu, TImagoMView* grid) {
  int selected = grid ? grid->MultiSelectedCount() : 0;
  // With no multiple selection the current item counts as one: 0 selected and index 3 gives "Print
  // Image", while 0 and index -1 gives "Print Images".
  if (grid && selected == 0 && grid->SelectedIndex() >= 0) selected = 1;
  QAction* a = menu.addAction(QString::fromLatin1(selected == 1 ? "Print Image" : "Print Images"));
  // Decided once, as the menu is built; PrintSelectedClick itself checks only for a null road or
  // grid.
  a->setEnabled(grid && PrintRoad && grid->ImageCount() > 0 && !FolderListing);
  connect(a, &QAction::triggered, this, [this, grid] { Guard([this, grid] { PrintSelectedClick(grid); }); });
  return a;
}

void TForm1::ShowPreferences() {
  // Built on first use and kept, so the grids and the callback are set just once.
  if (!PreferencesForm) {
    PreferencesForm = new TPreferencesForm(*RegForm, this);
    PreferencesForm->SourceGrid = ImagoMView1;
    PreferencesForm->ExpandedGrid = ImagoMView3;
    PreferencesForm->TargetGrid = ImagoMView2;
    PreferencesForm->UseImageQual(ImageQualWindow(*RegForm, this));
    PreferencesForm->OnSaved = [this] {
      // Thumbnails 100 wide give a column of 126; index 0 is the Source, 1 the Target.
      FColumnWidths[0] = RegForm->SourceThumbsWidth + 26;
      FColumnWidths[1] = RegForm->TargetThumbsWidth + 26;
      ApplyColumnWidths();
    };
  }
  PreferencesForm->exec();
}

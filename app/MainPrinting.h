// The print roads of the main window: the page in the page view (Print
// Image), every Target page (Print Target) and the selected pages of a grid
// (the popups' Print Image/Print Images). Each page goes on a sheet of its
// own through the print window TPrnForm2 and the process's printer, with the
// stored margins, size mode, orientation and gamma, with or without its
// annotations burnt in.
//
// Pages are always printed from a copy: the page view and the grids are
// never changed by a print, also when the printer fails mid-job. A failing
// job is aborted, so the next print starts clean. Pages without an image are
// left out and named in a message. A job sent to a queue is followed until
// the print server says how it ended (up to FollowMs, the window's messages
// turning meanwhile): a job the printer fails is an error naming the queue,
// one still waiting is reported as sent to the printer.
//
// Ownership: owned by the main window; it owns the print window (a Qt child
// of the owner widget) and borrows the settings store.
// Threads: user-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;
class TImagoIO;
class TImagoMView;
class TImagoVect;
class TPrnForm2;
class TRegForm;

class TPrintRoad {
public:
  TPrintRoad(TRegForm& settings, QWidget* owner);
  ~TPrintRoad();

  // The print window, created on first use and kept.
  TPrnForm2* PrnForm2();
  bool HasPrnForm2() const { return FForm != nullptr; }

  // Print Image: the page view's page (with its objects). True when a job
  // was printed.
  bool PrintSingleImage1Click(TImagoVect* pageView);
  // Print Target: every item of the Target grid in order.
  bool PrintTargetImages(TImagoMView* target);
  // The selected items of `grid` in ascending index order; the orientation
  // reference is the page view's image (none: the first printed page).
  bool PrintSelectedClick(TImagoMView* grid, TImagoVect* pageView);
  // Items of `grid` by index (the two roads above end here).
  bool PrintGridItems(TImagoMView* grid, const std::vector<int>& indexes, int refWidth, int refHeight);

  // Shows the print window; true when it closed with "Print". Tests replace
  // it with a function that sets the controls and answers.
  std::function<bool(TPrnForm2&)> ShowModal;
  // Called after each printed sheet with its 1-based number (tests inject
  // printer failures here).
  std::function<void(int sheet)> AfterSheet;
  // Messages to the user (tests catch them; default the message box).
  std::function<void(const std::string&)> ShowMessage;
  // Printer errors (default the application's error box).
  std::function<void(const std::string&)> ShowError;
  // Held around the roads that process messages (the main window's
  // BeginRoad/EndRoad); may be empty.
  std::function<void()> OnBegin, OnEnd;

  // Selecting the printer chosen in the window; cleared where the process's
  // printer writes a PDF file (tests, pxtool), which a queue would replace.
  bool SelectPrinter = true;
  // How long a job sent to a queue is followed.
  int FollowMs = 30000;

  // 1-based numbers of the pages left out by the last print, and for each
  // what it was and why (no image, damaged, its file changed meanwhile).
  const std::vector<int>& LeftOut() const { return FLeftOut; }
  const std::vector<std::string>& LeftOutWhy() const { return FLeftOutWhy; }
  // Sheets of the last job.
  int SheetsPrinted() const { return FSheets; }

private:
  // Fills the print window from the settings for the printed I/O and the
  // reference page; shows it; stores its values. False when the user
  // cancelled or a value was refused (the message was shown).
  bool Prepare(TImagoIO* previewIO, int refWidth, int refHeight);
  void SetOrientation(int refWidth, int refHeight);
  // One sheet from a layer that the caller owns (its objects are burnt in
  // when asked, so it must be a copy).
  void PrintLayer(TImagoVect& layer, bool newSheet);
  void Message(const std::string& text);
  void ReportError(const std::string& text);
  // Follows the job just sent (see FollowMs); false when it failed (the
  // error was shown).
  bool FollowJob();
  TRegForm& FSettings;
  QWidget* FOwner;
  TPrnForm2* FForm = nullptr;
  std::vector<int> FLeftOut;
  std::vector<std::string> FLeftOutWhy;
  int FSheets = 0;
};

// "Page 3 has no image and was not printed." / "Pages 2, 5 have ...";
// with notes (TPageList::LeftOutNote), "These pages were not printed:" and
// a line for each, naming what the page is and why.
std::string LeftOutText(const std::vector<int>& pages, const std::vector<std::string>& notes = {});

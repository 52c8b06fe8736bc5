// TForm1: telling the user about files that cannot be read or are damaged.
// A page that cannot be shown, or that was read from a damaged file, is named
// in the status bar when it is selected; a damaged file opened into a grid is
// named in an error box together with what was kept. Both go to the error
// log as well.
#include <QLabel>
#include <QStatusBar>
#include <algorithm>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/SmallControls.h"
#include "pdf/PdfFacade.h"

namespace {

std::string NameOf(const std::string& path) {
  const size_t p = path.rfind('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The document an item comes from: the path of its identity, else its file.
std::string DocumentOf(TImagoMView* grid, int index) {
  std::string path = PathFromIdentity(grid->GetInfoText(index)->Caption());
  if (path.empty()) path = grid->GetImageFileName(index);
  return path;
}

}  // namespace

std::string TForm1::UnreadableNote(TImagoMView* grid, int index, const std::string& error) {
  const std::string doc = DocumentOf(grid, index);
  const std::string name = doc.empty() ? std::string("This page") : NameOf(doc);
  if (!error.empty()) return name + " cannot be read: " + error;
  const std::string file = grid->GetImageFileName(index);
  if (grid->GetImageFlag(index) == 1 && IsPdfFile(file)) {
    if (!Pdf || Pdf->GhostScriptLibraryPath().empty())
      return name + " cannot be shown: Ghostscript, which draws PDF pages, is not available";
    bool opens = false;
    if (const TDAHandle h = Pdf->DAOpenFile(file)) {
      opens = Pdf->DAGetPageCount(h) > 0;
      Pdf->DACloseFile(h);
    }
    // What our reader found wrong with the file, when it did.
    const auto known = DamagedFileNotes.find(doc);
    if (known != DamagedFileNotes.end()) return name + " cannot be shown: the PDF is damaged: " + known->second;
    return opens ? name + " cannot be shown: Ghostscript cannot draw this page"
                 : name + " cannot be read: the PDF is damaged (no page could be found)";
  }
  if (IsZeroPageCaption(grid->GetBottomText(index)->Caption())) return name + " cannot be read: no page was found";
  if (grid->GetImageFlag(index) == 1 && file.empty()) return name + " cannot be read: the page has no file";
  return name + " cannot be read";
}

std::string TForm1::DamagedPageNote(TImagoMView* grid, int index, const std::string& readMessage) {
  if (readMessage.empty()) return std::string();
  const std::string doc = DocumentOf(grid, index);
  return (doc.empty() ? std::string("This page") : NameOf(doc)) + " is damaged: " + readMessage;
}

void TForm1::ShowPageNote(const std::string& note) {
  const bool had = !PageNote.empty();
  PageNote = note;
  if (note.empty()) {
    if (had && StatusPanels.size() > 6) StatusPanels[6]->setToolTip(QString());
    return;
  }
  if (StatusPanels.size() > 6) {
    StatusPanels[6]->setText(QString::fromStdString(note));
    StatusPanels[6]->setToolTip(QString::fromStdString(note));
  }
  WriteErrorLog(note);
}

void TForm1::ReportDamagedFile(const std::string& path, const std::vector<std::string>& reasons, int pagesKept) {
  if (reasons.empty()) return;
  std::string text = "The file " + path + " is damaged: ";
  // Every page read from a cut file says the same: each reason once.
  std::vector<std::string> said;
  for (const std::string& r : reasons)
    if (std::find(said.begin(), said.end(), r) == said.end()) said.push_back(r);
  for (size_t i = 0; i < said.size(); ++i) text += (i ? "; " : "") + said[i];
  text += ". ";
  text += pagesKept == 0 ? std::string("Nothing of it was added.")
                         : (pagesKept == 1 ? std::string("1 page was kept.")
                                           : std::to_string(pagesKept) + " pages were kept.");
  ShowErrorBox(text);
}

void TForm1::ReportChangedFile(const std::string& path, const std::string& change) {
  if (!change.empty()) ShowErrorBox("The file " + path + " " + change + ".");
}

void TForm1::RefuseWhileListing(const std::string& what) {
  Bleep(1049, 100);
  if (StatusBar)
    StatusBar->showMessage(QString::fromStdString("The folder is still being listed: " + what + " once it is listed."),
                           5000);
}

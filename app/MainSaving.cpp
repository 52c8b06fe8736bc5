// The main window's saving and mail room: Tools > Save Target to File,
// Tools > Email Target and the Save Image tool button. The page rules and
// the file writing live in TargetSaving.cpp; this file runs the dialogs, the
// wait window, the settings snapshot and the window's state.
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QLabel>
#include <QStatusBar>
#include <filesystem>

#include "app/ImageQual.h"
#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/SmallControls.h"
#include "app/SmallForms.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoVect.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "imaging/views/PxImageDialogs.h"
#include "pdf/PdfFacade.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Ends a road in every way out: hourglass off, wait window hidden, road
// count down, and (for roads with a dialog) the settings put back.
struct TRoadGuard {
  TForm1* Form;
  bool Restore;
  ~TRoadGuard() {
    if (Form->SaveWaitForm) Form->SaveWaitForm->hide();
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    if (Restore) Form->SaveRestorePDFTifParams(false);
    Form->EndRoad();
  }
};

}  // namespace

void TForm1::InstallSaving(TImagoMView* target) {
  TargetGrid = target;
  if (!SaveWorkView) {
    SaveWorkView = new TImagoVect(this);
    SaveWorkView->hide();
  }
  if (!OutputSaveDialog) OutputSaveDialog = std::make_unique<TOutputSaveDialog>(*RegForm, this);
  SaveTargetToFile = [this] { SavetofileClick(); };
  EmailTarget = [this] { EmailClick(); };
  UpdateControls();
}

void TForm1::SaveRestorePDFTifParams(bool snapshot) {
  if (snapshot)
    OutputSettingsSnapshot = TakeOutputSettings(*RegForm);
  else
    PutOutputSettings(*RegForm, OutputSettingsSnapshot);
}

namespace {

TTargetSaving MakeSaver(TForm1* f) {
  TTargetSaving saver(*f->RegForm, *f->Pdf, f->TargetGrid, f->SaveWorkView);
  if (!f->SaveWaitForm) f->SaveWaitForm = new TWaitForm(f);
  TWaitForm* wait = f->SaveWaitForm;
  saver.OnWait = [wait](const std::string& text, int percent) {
    wait->Label1->setText(QString::fromStdString(text));
    wait->ProgressBar->SetProgress(percent);
    wait->show();
  };
  saver.OnWaitHide = [wait] { wait->hide(); };
  saver.ProcessMessages = [] { QCoreApplication::processEvents(); };
  saver.Terminating = [] { return QCoreApplication::closingDown(); };
  return saver;
}

// Whether the last Target save left pages out: the Target then still holds
// pages no file has, and stays changed.
bool gLeftOut = false;

void ReportSkipped(const TTargetSaving& saver, const std::string& path) {
  gLeftOut = !saver.SkippedPages.empty();
  // Pages whose colours the black-and-white class changed are named too.
  if (!saver.BlackWhitePages.empty()) ShowNoteBox(MadeBlackAndWhiteNote(path, saver.BlackWhitePages));
  if (saver.SkippedPages.empty()) return;
  ShowErrorBox("These Target pages were left out of " + path + ":\n" + LeftOutLines(saver.SkippedPages, saver.SkippedWhy));
}

}  // namespace

void TForm1::TargetWritten(uint64_t editionAtStart, bool leftOut) {
  // The file holds the Target as it was when the road began: "changed" is
  // cleared only when the Target is still that Target. A page inserted,
  // deleted, moved or edited meanwhile keeps it changed, as do pages the
  // road left out.
  if (leftOut)
    TargetChanged = true;
  else if (TargetGrid && TargetGrid->ContentEdition() == editionAtStart)
    TargetChanged = false;
}

void TForm1::SavetofileClick() {
  if (!TargetGrid || !OutputSaveDialog || !Pdf) return;
  BeginRoad();
  SaveRestorePDFTifParams(true);
  TRoadGuard guard{this, true};
  SaveTargetCompleted = false;
  OutputSaveDialog->FilterIndex = RegForm->SaveDialogFilterIndex == 2 ? 2 : 1;
  const std::string folder = ShellTreeView1 ? ShellTreeView1->Path() : std::string();
  const std::string stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd-hh-mm-ss").toStdString();
  OutputSaveDialog->FileName = folder.empty() ? stamp : (std::filesystem::path(folder) / stamp).string();
  if (!OutputSaveDialog->Execute() || OutputSaveDialog->FileName.empty()) return;
  SaveWorkingImage();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QCoreApplication::processEvents();
  const std::string name = OutputSaveDialog->FileName;
  RegForm->SaveDialogFilterIndex = OutputSaveDialog->FilterIndex;
  const bool existed = Exists(name);
  gLeftOut = false;
  const uint64_t edition = TargetGrid->ContentEdition();
  bool ok;
  bool leftOut = false;
  if (IsPdfFile(name)) {
    ok = MakePDF(name);
    leftOut = gLeftOut;
  } else {
    TTargetSaving saver = MakeSaver(this);
    ok = saver.SaveTiff(name);
    leftOut = !saver.SkippedPages.empty();
    if (!ok) ShowErrorBox(saver.LastError);
    else ReportSkipped(saver, name);
  }
  if (!ok) return;
  if (!folder.empty() && FolderOf(name) == FolderOf(folder + "/x")) RefreshDirectory(existed, name);
  TargetWritten(edition, leftOut);
  SaveTargetCompleted = true;
}

bool TForm1::MakePDF(const std::string& path) {
  if (!Pdf) return false;
  TTargetSaving saver = MakeSaver(this);
  const bool ok = saver.MakePDF(path);
  QCoreApplication::processEvents();
  if (!ok) {
    ShowErrorBox(saver.LastError);
    return false;
  }
  ReportSkipped(saver, path);
  return true;
}

bool TForm1::PDF_Body(TImagoVect* view, int pageIndex) {
  if (!Pdf || !view) return false;
  TTargetSaving saver(*RegForm, *Pdf, TargetGrid, SaveWorkView);
  return saver.PDF_Body(view, pageIndex);
}

void TForm1::EmailClick() {
  if (!TargetGrid || !Pdf) return;
  BeginRoad();
  TRoadGuard guard{this, false};
  SaveWorkingImage();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string folder;
  try {
    folder = GetTempDirectory();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
    return;
  }
  const std::string attachment = folder + PlainAttachmentName(RegForm->EmailFileName);
  const uint64_t edition = TargetGrid->ContentEdition();
  TTargetSaving saver = MakeSaver(this);
  saver.PrivateFile = true;
  if (!saver.MakePDF(attachment)) {
    ShowErrorBox(saver.LastError);
    return;
  }
  const bool leftOut = !saver.SkippedPages.empty();
  ReportSkipped(saver, attachment);
  LastEmailAttachment = attachment;
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  if (SendMail("", "", attachment, "", "", "", "") != 0) return;
  TargetWritten(edition, leftOut);
}

void TForm1::SaveSingleImage1Click() {
  if (!ImagoVect1 || !Pdf) return;
  TPxBitmap* shown = ImagoVect1->GetImageBitmap();
  if (!shown || shown->Width() <= 0 || shown->Height() <= 0) return;
  BeginRoad();
  SaveRestorePDFTifParams(true);
  TRoadGuard guard{this, true};
  std::string name;
  if (SaveImageNameHook) {
    name = SaveImageNameHook();
  } else {
    // The image save dialog on the page view's I/O, in the shown folder,
    // with no name and the first type: "Advanced" edits the chosen format's
    // options on the page's parameters (dropped again on Cancel), and for a
    // PDF name the output settings of this save.
    TSaveImagoDialog dialog(this);
    dialog.SetInitialDir(ShellTreeView1 ? ShellTreeView1->Path() : std::string());
    dialog.SetFileName("");
    dialog.SetFilterIndex(1);
    dialog.Options |= ofOverwritePrompt | ofHideReadOnly | ofEnableSizing;
    dialog.IncludeMediaTypes = false;
    if (TImagoIO* pageIO = ImagoVect1->GetImageIO()) {
      dialog.SetAttachedImagoIO(pageIO);
      dialog.AutoAdjustDPI = pageIO->AutoAdjustDPI;
      dialog.FilteredAdjustDPI = pageIO->FilteredAdjustDPI;
    }
    dialog.TypeNote = [this](const std::string& ext) { return MarksNote(*RegForm, ext, false); };
    dialog.OnAdvancedPdf = [this](TSaveImagoDialog*) {
      TImageQual* q = ImageQualWindow(*RegForm, this);
      q->SetLayout(TImageQual::PdfLayout);
      q->exec();
    };
    if (dialog.Execute()) name = dialog.FileName();
  }
  QCoreApplication::processEvents();
  if (name.empty()) return;
  SaveWorkingImage();
  const bool existed = Exists(name);
  // The road works on a copy: the page view keeps its image and objects.
  auto* copy = new TImagoVect(this);
  copy->hide();
  copy->Assign(ImagoVect1);
  copy->SetDpiX(ImagoVect1->DpiX() > 0 ? ImagoVect1->DpiX() : 300);
  copy->SetDpiY(ImagoVect1->DpiY() > 0 ? ImagoVect1->DpiY() : 300);
  std::string ext = std::filesystem::path(name).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool ok = false;
  std::string error, note;
  TTargetSaving saver(*RegForm, *Pdf, TargetGrid, copy);
  if (ext == ".pdf") {
    // Written whole beside the name (through a link to its file); Target
    // pages that read from the file replaced move to a private copy first.
    ok = saver.PDF_Body(copy, 0) && saver.WriteDocument(name);
    if (!ok) error = saver.LastError.empty() ? "Could not write " + name + "." : saver.LastError;
    if (ok && saver.LastPageMadeBlackAndWhite()) note = MadeBlackAndWhiteNote(name, {1});
  } else {
    TImagoIO io;
    // The page's own parameters (bits, compression, ...) decide how it is
    // written.
    if (TImagoIO* pageIO = ImagoVect1->GetImageIO()) io.Params().Assign(pageIO->Params());
    io.Params().FreeImagingAnnot();
    const bool dithered = DitherForOneBit(*copy->GetImageBitmap(), io.Params(), ext);
    io.SetAttachedBitmap(copy->GetImageBitmap());
    io.Params().AssignDpiDirect(copy->DpiX(), copy->DpiY());
    if (copy->ObjectsCount() > 0) CopyObjectsFromVect(io.Params().GetImagingAnnot(), copy);
    try {
      // Target pages that still read from the file being replaced keep
      // what they showed: they move to a private copy of it first.
      saver.RepointItemsReading(name);
      io.SaveToFile(name);
      ok = io.Aborting() == 0;
      if (!ok) error = "Could not write " + name + ": " + io.LastError();
      // What the writer changed of the page is said, in pxtool's words.
      if (dithered) AddWriteNote(io.Params(), NoteMadeBlackAndWhite("the page's settings ask for 1 bit"));
      if (ok && !io.Params().WriteMessage.empty()) note = name + ": " + io.Params().WriteMessage + ".";
    } catch (const std::exception& e) {
      error = "Could not write " + name + ": " + e.what();
    }
  }
  delete copy;
  if (!ok) {
    ShowErrorBox(error);
    return;
  }
  if (!note.empty()) ShowNoteBox(note);
  const std::string folder = ShellTreeView1 ? ShellTreeView1->Path() : std::string();
  if (!folder.empty() && FolderOf(name) == FolderOf(folder + "/x")) RefreshDirectory(existed, name);
}

// TImagoMIO: the multi-image I/O component of a thumbnail grid. It keeps one
// TPxIOParams per grid item, always in step with the grid's item list
// (through the grid's change listener: inserts, deletes and moves), and is
// the place where multi-page loads and saves of a grid are built.
//
// It lives with the views because it follows a grid; the image I/O library
// below knows nothing of it.
//
// Ownership: the grid that created it (TImagoMView::GetMIO) owns it; it owns
// its records. Threads: user-interface thread only (the grid creates it
// there before any background load writes into a record, and background
// writes hold ImagingLock).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxMessages.h"

class TImagoMView;
class TPxView;
class TPxBitmap;
class TPxTWainParams;
class TPxWia;
class TStream;
class TfPxPreviews;
struct TPxProgressRec;

// What the multi-page roads read from and drive in the application: the main
// window's append-at-end request and first-page file name (both cleared once
// read), the wait window's progress bar, the message pump and the
// terminating flag. The main window implements it; with none installed the
// requests read as clear and the rest does nothing.
class TPxMIOApplication {
public:
  virtual ~TPxMIOApplication() = default;
  // 1: the next TIFF load, load of another format or scan appends.
  virtual uint8_t AppendAtEnd() = 0;
  virtual void SetAppendAtEnd(uint8_t v) = 0;
  // Non-empty: page 1 of the next TIFF load is file-backed by this name.
  virtual std::string FirstPageFileName() = 0;
  virtual void SetFirstPageFileName(const std::string& name) = 0;
  // The wait window's progress bar: set to 0, shown and repainted.
  virtual void ShowProgressBar() = 0;
  // The bar's Progress: the same value again does nothing; above 100 or
  // below 0 shows an empty bar.
  virtual void SetProgress(int percent) = 0;
  // Runs pending window messages and posted tasks.
  virtual void ProcessMessages() = 0;
  virtual bool Terminated() = 0;

  // The process-wide instance (borrowed; nil when none).
  static TPxMIOApplication* Instance;
};

// Runs work on a worker thread while this thread calls round() (which runs
// the window's messages) every pauseMs until the work has ended.
void RunOnWorker(const std::function<void()>& work, const std::function<void()>& round, int pauseMs);

class TImagoMIO {
public:
  TImagoMIO();
  virtual ~TImagoMIO();
  TImagoMIO(const TImagoMIO&) = delete;
  TImagoMIO& operator=(const TImagoMIO&) = delete;

  TImagoMView* AttachedMView() const { return FGrid; }
  // Unregisters from the old grid, registers with the new one and appends
  // default records until there is one per item (never removes records).
  void SetAttachedMView(TImagoMView* grid);
  // The grid's change notification: code 1 the grid is gone; otherwise the
  // grid's last change (1 insert, 2 delete, 3 move) is applied to the records.
  void GridChanged(int code);
  int ParamsCount() const { return static_cast<int>(FParams.size()); }
  // nil out of range.
  TPxIOParams* GetParams(int index);
  void InsertParams(int index);
  void DeleteParams(int index);
  void MoveParams(int index, int newIndex);
  // Copies the encoding options of item 0's record into every other record.
  void CopyParamsToAll();
  // A resolution below 2 becomes the default resolution.
  static void SetDefaultDpi(TPxIOParams& params);
  // The grid's Update.
  void UpdateGrid();
  // OnProgress (100), then OnFinishWork.
  virtual void DoFinishWork();

  // ----- Multi-page roads (user-interface thread) -----
  // Adds the pages of a file to the grid: by extension to the TIFF, GIF, ICO,
  // DCX, AVI loaders; another registered format becomes one item; an
  // "http://" name goes to LoadFromURL; anything else to LoadMediaFile.
  // An empty name sets Aborting.
  void LoadFromFile(const std::string& fileName);
  // Open for reading, run the stream loader, close. A file that cannot be
  // opened sets Aborting and finishes.
  void LoadTiffFile(const std::string& fileName);
  void LoadGifFile(const std::string& fileName);
  void LoadIcoFile(const std::string& fileName);
  void LoadDcxFile(const std::string& fileName);
  // Every page or image of the stream from its position, inserted at
  // consecutive indexes from the insertion position. A bad page sets
  // Aborting, is removed and ends the load; pages before it stay. The grid
  // is unlocked and DoFinishWork runs on every road, exceptions included.
  void LoadTiffStream(TStream& stream);
  void LoadGifStream(TStream& stream);
  void LoadIcoStream(TStream& stream);
  void LoadDcxStream(TStream& stream);
  // Every frame of an AVI file from the insertion position (the selected
  // index, else the end), each with the stream's frame time. A file the AVI
  // reader cannot take goes to LoadMediaFile with the grid unlocked first. A
  // frame that cannot be decoded sets Aborting and ends the load; frames
  // before it stay. Exactly one finish on every road.
  void LoadAviFile(const std::string& fileName);
  // Every frame of any video file, counted as TImagoIO::OpenVideoFile counts
  // them; the first frame that cannot be grabbed sets Aborting and ends the
  // load. No grid: nothing happens. Otherwise exactly one finish.
  void LoadMediaFile(const std::string& fileName);
  // Downloads an http:// address (direct, bounded by the limits below,
  // Aborting polled) and loads it by content: TIFF, GIF, ICO and DCX page by
  // page, any other registered image as one item. Every failure (refused
  // address, no connection, a status other than 2xx, a cut, oversized or
  // stalled body, an abort, bytes of no known image format) ends with
  // Aborting 1, nothing added and exactly one finish. On the user-interface
  // thread the bytes arrive on a worker while window messages are run, so
  // the window stays responsive however slowly the server sends.
  void LoadFromURL(const std::string& url);
  // Bounds of a download: largest body, connect and stall limits, and the
  // longest a whole download may take (seconds; 0: no bound).
  int64_t HttpMaxBytes = int64_t(256) << 20;
  int HttpConnectTimeout = 30;
  int HttpStallTimeout = 60;
  int HttpTotalTimeout = 300;
  // Writes every item as one page of one TIFF, each with its record's
  // encoding options. The file is replaced only when every page was written
  // and Aborting is clear; otherwise it stays as it was, Aborting is 1 and
  // false is returned. 0 items write nothing (true).
  bool SaveTiffToFile(const std::string& fileName);
  // Why the last SaveTiffToFile could not write its file, as a message part
  // ("no space left on device"); empty when writing did not fail.
  std::string LastWriteFailure;
  // Stops (Aborting set) at an item whose image cannot be had; the pages
  // written so far stay in the stream.
  void SaveTiffToStream(TStream& stream);
  // api 0 scanner engine, 1 WIA. True when the acquisition reported success;
  // never raises. During an AcquireOpen connection, or while an acquisition
  // runs: true, nothing added. On the window's thread the scanner engine
  // runs on the scanner thread while the window's messages go on (through
  // the application interface when one is installed): pages land one by one
  // at AcquirePosition, which follows the items the user inserts, deletes or
  // moves before it meanwhile; the page's progress goes to
  // OnAcquireProgress; setting Aborting (or the program ending) ends the
  // scan and keeps the pages complete by then.
  bool Acquire(int api);
  // True while Acquire runs.
  bool Acquiring() const { return FAcquiring; }
  // Pages the running (or last) acquisition has put into the grid.
  int AcquiredPages() const { return FAcquiredPages; }
  // Opens the source with its own dialog only; false without a grid, with
  // a connection already open, or when the engine cannot keep one open.
  bool AcquireOpen();
  // The sink of every acquired page (the bitmap stays the caller's); params
  // receives the record of the new item for the engine to fill.
  virtual void ReceiveBitmap(TPxBitmap* bitmap, TPxIOParams*& params);
  virtual void AcquireClosed();
  virtual TPxWia* GetWia();
  TPxTWainParams& TWainParams();
  bool AcquireDialogOpen() const { return FDialogOpen; }
  // The parameters-preview dialog for item index's record (-1: item 0's,
  // then copied to every record) over a copy of the selected item's image
  // (item 0 is selected when none is). OnDoPreviews may answer it instead.
  // True when accepted; false without a grid, an image or a page to show.
  bool DoPreviews(int index, int pageSet);
  // The dialog's options (pxppDefaultLockPreview, pxppApplyButton) and
  // language.
  uint8_t PreviewsParams = 0;
  TMsgLanguage MsgLanguage = msSystem;
  // Runs the dialog made by DoPreviews in place of showing it (tests and
  // scripts answer it here): the dialog, ready to show; returns its modal
  // result.
  std::function<int(TfPxPreviews&)> PreviewsDialogHook;

  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool SimplifiedParamsDialogs = true;
  // How the TIFF save makes a page black and white when its record asks for
  // 1 bit: 1 ordered dither (the default), 0 automatic threshold.
  uint8_t DitherMethod = 1;
  int AcquirePosition = 0;
  std::atomic<uint8_t> Aborting{0};
  int ListenerHandle() const { return FListener; }
  std::function<void(TPxView*, int)> OnProgress;
  std::function<void(TPxView*)> OnFinishWork;
  // (bitmap, handled): may take an acquired page instead of the grid.
  std::function<void(TPxBitmap*, bool&)> OnAcquireBitmap;
  // (index): an acquired page has been put into the grid at index.
  std::function<void(int)> OnPageAcquired;
  // (percent): the progress of the page in transfer, as the engine reports
  // it (-1 before the first report).
  std::function<void(int)> OnAcquireProgress;
  // (handled): may replace the preview dialog.
  std::function<void(bool&)> OnDoPreviews;

private:
  // The insertion position of TIFF loads, other formats and scans (reads and
  // clears the application's append request).
  int AppendPosition();
  // The selected index, or the count when nothing is selected.
  int SelectedPosition();
  void BuildProgress(TPxProgressRec& progress);
  void ReportProgress(int percent);
  // Runs work on a worker thread while this (the window's) thread handles
  // window messages, through the application interface when one is
  // installed; the program ending, or a message that throws, sets Aborting.
  // between() runs after each round of messages; pauseMs between rounds.
  void RunWhileMessagesGo(TPxMIOApplication* app, const std::function<void()>& work,
                          const std::function<void()>& between, int pauseMs);
  // One round of the window's messages (through the interface when one is
  // installed); the program ending, or a message that throws, sets Aborting.
  void RunMessages(TPxMIOApplication* app);
  void RunPageLoop(TStream& stream, const std::function<void(TPxProgressRec&, int64_t)>& pages);
  // Acquire's engine (api 0 scanner engine, 1 WIA) on the scanner thread
  // while this thread runs messages.
  bool AcquireWhileMessagesGo(TPxMIOApplication* app, int api);
  // A page the engine completed (and the record it filled) into the grid.
  void TakeAcquiredPage(TPxBitmap& bitmap, const TPxIOParams& filled);
  // Applies SetDefaultDpi and the resolution adjustment to a decoded page.
  TPxBitmap* AdjustPage(TPxBitmap* bitmap, TPxIOParams& params, bool defaultDpi, bool adjust);

  TImagoMView* FGrid = nullptr;
  bool FDialogOpen = false;
  // Shared with the scanner thread while an acquisition runs there.
  std::shared_ptr<TPxTWainParams> FTWainParams;
  bool FAcquiring = false;
  bool FReceiving = false;   // ReceiveBitmap inserts its item
  bool FGivingPage = false;  // ReceiveBitmap's page may be taken by the grid
  int FAcquiredPages = 0;
  std::shared_ptr<TPxWia> FWia;  // shared with the scanner thread, as FTWainParams
  int FListener = -1;
  std::vector<std::unique_ptr<TPxIOParams>> FParams;
};

// TImagoIO: loads and saves one image by file name, stream or memory buffer,
// through the format registry, in the foreground or on a worker thread.
//
// The component works on a target image: its own TPxBitmap, the image of an
// attached view (AttachedImago), the picture of an attached image control
// (AttachedTImage), or an outside TPxBitmap (SetAttachedBitmap).
// It owns one TPxIOParams describing the image last read and the image to
// write next. Failures are reported through Aborting (1 after a failed call)
// and LastError; the finish notification (OnFinishWork, or message 8028 to an
// attached view from a worker) ends every call that reached the format code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxCore.h"
#include "imaging/model/PxMessages.h"
#include "platform/core/Sync.h"

class TBitmap;
class TCanvas;
class TCustomPrinter;
class TForm;
class TImagoIO;
class TPxAviFile;
class TPxBitmap;
struct TPxKeptRendering;
class TPxDirectShow;
class TPxIOThread;
class TPictureHolder;
class TPxView;
class TStream;

// TMsgLanguage comes with the message table (PxMessages.h).
// Options of the parameters dialog (a set).
enum : uint8_t { pxppDefaultLockPreview = 1, pxppApplyButton = 2 };
using TPxPreviewsParams = uint8_t;
enum TPxDialogsMeasureUnit : uint8_t { pxduInches, pxduCm, pxduSelectableDefInches, pxduSelectableDefCm };

// The 12-byte block a stream save writes before TIFF, PCX and JPEG data when
// StreamHeaders is set: a 4-character tag, a 32-bit 0 and the 32-bit
// little-endian length of the data that follows.
constexpr int StreamHeaderSize = 12;
// Writes 12 zero bytes (a placeholder); returns the position of the block.
int64_t BeginStreamHeader(TStream& stream);
// Seeks back, writes the block with the tag and the length of the data
// written since, and returns to the end of the data.
void EndStreamHeader(TStream& stream, int64_t blockPos, const char tag[4]);
// Reads a block at the current position. True when its tag (as a text ending
// at the first zero byte, at most 4 characters) equals tag; then the stream
// stands after the block and length holds the data length. Otherwise the
// position is put back.
bool ReadStreamHeader(TStream& stream, const char* tag, uint32_t& length);

// A copy of image resampled so that its pixels are square at the resolution
// of params (whose resolution and size follow). Returns image itself when
// nothing is to change; otherwise a new image the caller owns (24-bit and
// filtered with filtered set, else in the image's own pixel format). The alpha
// channel is not carried over.
TPxBitmap* AdjustAspectToDpiCopy(TPxBitmap* image, TPxIOParams& params, bool filtered);

// Page and image counts (the folder listing shows them). Damaged files give
// the pages that can be reached; unreadable ones 0.
int TiffStreamPageCount(TStream& stream);
int TiffFilePageCount(const std::string& fileName);
// The same; damage says which pages are lost when the file ends early or its
// chain of pages is broken (empty for a sound file).
int TiffStreamPageCount(TStream& stream, std::string& damage);
int TiffFilePageCount(const std::string& fileName, std::string& damage);
// By the extension's registry record: the count of a multi-image format,
// 1 for any other registered type, 0 for an unknown extension or a file that
// cannot be opened.
// For an extension without record, and for AVI, the number of frames of the
// file opened as video (0 when it is not one).
int FileImageCount(const std::string& fileName);

// A frame delay in whole milliseconds (fractions dropped). A file may claim
// any frame duration: what an int cannot hold is held at its limit, and
// nothing below 0 is kept.
int DelayMilliseconds(long double ms);

// The image dialogs live with the views, above this library; the views
// install these entry points at start-up. Without them DoPreviews reports
// false and RunSaveDialog returns "".
struct TPxIODialogHooks {
  // Shows the parameters dialog for io's image and parameters with the page
  // set; true when the user accepted (the parameters then hold the options).
  bool (*DoPreviews)(TImagoIO& io, uint16_t pages) = nullptr;
  // Shows the save dialog attached to io; the chosen name, "" when cancelled.
  std::string (*RunSaveDialog)(TImagoIO& io, const std::string& initialDir, const std::string& fileName,
                               int filterIndex, const std::string& extraFilterText) = nullptr;
};
void SetImagoIODialogHooks(const TPxIODialogHooks& hooks);
const TPxIODialogHooks& ImagoIODialogHooks();

class TImagoIO {
public:
  TImagoIO();
  virtual ~TImagoIO();
  TImagoIO(const TImagoIO&) = delete;
  TImagoIO& operator=(const TImagoIO&) = delete;

  // ----- Target image -----
  TPxBitmap* PxBitmap() const { return FPxBitmap; }
  bool PxBitmapOwned() const { return FPxBitmapOwned; }
  TPxView* AttachedImago() const { return FAttachedImago; }
  void SetAttachedImago(TPxView* view);
  // The image control whose picture loads fill and saves write (the
  // windowing layer's TImage, borrowed). Attaching forgets a view; the
  // working image then wraps the picture's bitmap, and after a load the
  // control is told (the bitmap's Modified flag). nil lets go: the working
  // image keeps a copy of the picture. A control that goes is forgotten the
  // same way. User-interface thread only, like the control.
  TPictureHolder* AttachedTImage() const { return FAttachedTImage; }
  void SetAttachedTImage(TPictureHolder* image);
  // Loads and saves then work on that outside image (not owned); nil
  // detaches unless a view or an image control is attached.
  void SetAttachedBitmap(TPxBitmap* bitmap);
  // Forgets the target and works on bitmap (not owned); nil gives the
  // component no working image until another is attached.
  void ReplaceBitmap(TPxBitmap* bitmap);
  // The system bitmap inside the working image when it is stored as one.
  virtual TBitmap* GetTBitmap();

  TPxIOParams& Params() { return *FParams; }

  // ----- Options -----
  TColor Background() const;
  void SetBackground(TColor color);
  bool ChangeBackground = false;
  bool StreamHeaders = false;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  // Run loads and saves on worker threads when working on an outside image.
  bool AsyncMode = false;
  TMsgLanguage MsgLanguage = msSystem;
  TPxPreviewsParams PreviewsParams = 0;
  bool SimplifiedParamsDialogs = true;
  TPxDialogsMeasureUnit DialogsMeasureUnit = pxduInches;
  uint8_t PrintingFilter = 9;
  // Set by a window that redraws the preview of one page again and again:
  // PreviewPrintImage then keeps the filtered picture there and takes it
  // again for a preview of the same size (the tag names the window's
  // source). Not used for printing.
  TPxKeptRendering* KeptPreview = nullptr;
  int KeptPreviewTag = 0;
  uint8_t DefaultDitherMethod() const { return FDefaultDitherMethod; }
  // 0 threshold, 1 dither; also set in the working image.
  void SetDitherMethod(uint8_t method);
  bool NativePixelFormat() const { return FParams && FParams->NativePixelFormat; }
  void SetNativePixelFormat(bool v) { FParams->NativePixelFormat = v; }
  // Free for the caller (a grid keeps its item index here).
  intptr_t Tag = 0;

  // ----- State and events -----
  uint8_t Aborting() const { return FAborting.load(); }
  void SetAborting(uint8_t v) { FAborting.store(v); }
  std::atomic<uint8_t>* AbortingFlag() { return &FAborting; }
  // Why the last call failed; empty after a success.
  std::string LastError() const;

  TPxProgressHandler ProgressHandler;
  std::function<void(TImagoIO* sender, int percent)> OnProgress;
  std::function<void(TImagoIO* sender)> OnFinishWork;

  virtual void NotifyProgress(TImagoIO* sender, int percent);
  virtual void DoFinishWork();

  // ----- Dialogs (installed by the views, see TPxIODialogHooks) -----
  // May take over the parameters dialog: Handled true makes DoPreviews true.
  std::function<void(TImagoIO* sender, bool& handled)> OnDoPreviews;
  // Told with the parameters dialog (a TForm, borrowed) before it is shown.
  std::function<void(TImagoIO* sender, TForm* previewForm)> OnIOPreview;
  // The parameters dialog for the pages (bits ppJPEG.., 1 all, 2 the page of
  // Params().FileType) on the working image. True when accepted. The working
  // image is never changed: the dialog previews a 24-bit copy. False without
  // an image, without dialogs, or when the set names no page.
  virtual bool DoPreviews(uint16_t pages);
  // The save dialog attached to this component, started in initialDir with
  // fileName and filterIndex (1-based), extraFilterText appended to its
  // filter. The chosen name, "" when cancelled or without dialogs.
  std::string RunSaveDialog(const std::string& initialDir, const std::string& fileName, int filterIndex,
                            const std::string& extraFilterText = "");

  // ----- Loading -----
  // By extension; an unknown extension or a format without reader fails
  // (Aborting 1, finish sent). Reader exceptions become Aborting 1.
  void LoadFromFile(const std::string& fileName);
  void LoadFromFileFormat(const std::string& fileName, int fileType);
  // By content; unknown content falls back to the extension.
  void LoadFromFileAuto(const std::string& fileName);
  // Takes over a load that source (another component with an image of its
  // own, loaded on a worker thread that has ended) made: its image moves into
  // this component's working image and its parameters replace these, as if
  // this component had loaded the file; an attached view is told as after a
  // load. Source is left with this component's former parameters and an
  // empty image. User-interface thread.
  void TakeLoadFrom(TImagoIO& source);
  // By content; unknown content does nothing at all.
  void LoadFromStream(TStream& stream);
  void LoadFromStreamFormat(TStream& stream, int fileType);
  void LoadFromBuffer(const void* buffer, int64_t size, int fileType);
  // Parameters only; return the outcome (false: FileType is 0).
  bool ParamsFromFile(const std::string& fileName);
  bool ParamsFromFileFormat(const std::string& fileName, int fileType);
  bool ParamsFromStream(TStream& stream);
  bool ParamsFromStreamFormat(TStream& stream, int fileType);

  // ----- Web addresses -----
  // Downloads an http:// address into memory and loads it by content. Every
  // failure (another scheme, no object after the host, "@" in the host, a
  // control character, no connection, a status other than 2xx, a cut or
  // oversized body, a stall, an abort, bytes of no known format) ends with
  // Aborting 1 and one finish; nothing is loaded then. On a worker (kind 10)
  // with an outside bitmap and AsyncMode.
  void LoadFromURL(const std::string& url);
  // Proxy "host:port" (empty: direct; the environment's proxy variables are
  // never used). The user and password go to the proxy only.
  std::string ProxyAddress;
  std::string ProxyUser;
  std::string ProxyPassword;
  // Bounds of a download: largest body, connect and stall limits, and the
  // longest a whole download may take (seconds; 0: no bound).
  int64_t HttpMaxBytes = int64_t(256) << 20;
  int HttpConnectTimeout = 30;
  int HttpStallTimeout = 60;
  int HttpTotalTimeout = 300;

  // ----- AVI frames -----
  // Opens the file's first video stream: the number of frames, 0 on failure
  // (then Aborting 1). An open AVI file is closed first.
  int OpenAviFile(const std::string& fileName);
  // Loads frame index of the open AVI file, then the finish. No file, an
  // index not below the frame count or a frame that cannot be decoded:
  // Aborting 1, nothing loaded. On a worker (kind 8) like the other loads.
  void LoadAviFrame(uint32_t index);
  // Waits for the component's other workers first (one may be reading).
  void CloseAviFile();
  bool IsAviFileOpen() const { return FAviFile != nullptr; }

  // ----- Video frames -----
  // Opens a video file for frame access: the number of frames, 0 on failure
  // (Aborting 1; the media object stays until CloseMediaFile).
  int OpenVideoFile(const std::string& fileName);
  // Grabs frame index (0..count-1) into the working image; no finish. An
  // index outside the file or a frame that cannot be reached: Aborting 1,
  // the image unchanged.
  void LoadVideoFrame(int index);
  bool IsVideoFileOpen() const { return FMediaFile != nullptr; }
  // Waits for the component's other workers first.
  void CloseMediaFile();
  TPxDirectShow* MediaFile() const { return FMediaFile.get(); }
  double MediaFileRate() const { return FMediaFileRate; }
  int MediaFileMul() const { return FMediaFileMul; }
  // The component's own frame grabber, made on first use; its frame and
  // event messages (8025, 8026) go to the attached view.
  virtual TPxDirectShow* GetDirectShow();
  void UpdateDirectShowWindow();

  // ----- Scanner sinks -----
  // A page from a scanner engine: the working image takes a copy (unless
  // OnAcquireBitmap handles it) and params is pointed at this component's
  // parameters, which the engine then fills.
  virtual void ReceiveBitmap(TPxBitmap* bitmap, TPxIOParams*& params);
  // The end of a scanner dialog connection.
  virtual void AcquireClosed();
  virtual void DoAcquireBitmap(TPxBitmap* bitmap, bool& handled);
  std::function<void(TImagoIO* sender, TPxBitmap* bitmap, bool& handled)> OnAcquireBitmap;
  void* TwainDialogSource = nullptr;

  // ----- Saving -----
  // By the lower-cased extension. The file is written beside the target and
  // renamed over it only when every byte was written: a failed save leaves
  // the previous file untouched. No writer for the extension: Aborting 1,
  // nothing written. A write error raises EWriteError (after the finish).
  void SaveToFile(const std::string& fileName);
  void SaveToStreamFormat(TStream& stream, int fileType);
  // As SaveToFile, in the given format whatever the extension.
  void SaveToFileFormat(const std::string& fileName, int fileType);

  // ----- Per-format fronts -----
  // TIFF: the loads read page Params().TiffImageIndex() and return the file's
  // page count (0 when it is not a readable TIFF, -1 when the load was handed
  // to a worker thread). The stream road honours StreamHeaders. The saves
  // write a new single-page file (pages are added to a file by the TIFF
  // writer's append road).
  int LoadTiffFromFile(const std::string& fileName);
  int LoadTiffFromStream(TStream& stream);
  void SaveTiffToFile(const std::string& fileName);
  void SaveTiffToStream(TStream& stream);
  // JPEG: image, metadata and profile; the saves write 24-bit colour or gray.
  void LoadJpegFromFile(const std::string& fileName);
  void LoadJpegFromStream(TStream& stream);
  void SaveJpegToFile(const std::string& fileName);
  void SaveJpegToStream(TStream& stream);
  // The other formats' fronts: each runs the generic road of its type
  // (background thread when asynchronous, the format's own steps in its
  // registered reader or writer). GIF loads return the number of images
  // (-1 when handed to a worker thread); CUR is read only, PostScript and
  // PDF are written only.
  int LoadGifFromFile(const std::string& fileName);
  int LoadGifFromStream(TStream& stream);
  void SaveGifToFile(const std::string& fileName);
  void SaveGifToStream(TStream& stream);
  void LoadPcxFromFile(const std::string& fileName);
  void LoadPcxFromStream(TStream& stream);
  void SavePcxToFile(const std::string& fileName);
  void SavePcxToStream(TStream& stream);
  void LoadBmpFromFile(const std::string& fileName);
  void LoadBmpFromStream(TStream& stream);
  void SaveBmpToFile(const std::string& fileName);
  void SaveBmpToStream(TStream& stream);
  void LoadIcoFromFile(const std::string& fileName);
  void LoadIcoFromStream(TStream& stream);
  void SaveIcoToFile(const std::string& fileName);
  void SaveIcoToStream(TStream& stream);
  void LoadCurFromFile(const std::string& fileName);
  void LoadCurFromStream(TStream& stream);
  void LoadPngFromFile(const std::string& fileName);
  void LoadPngFromStream(TStream& stream);
  void SavePngToFile(const std::string& fileName);
  void SavePngToStream(TStream& stream);
  void LoadTgaFromFile(const std::string& fileName);
  void LoadTgaFromStream(TStream& stream);
  void SaveTgaToFile(const std::string& fileName);
  void SaveTgaToStream(TStream& stream);
  void LoadPnmFromFile(const std::string& fileName);
  void LoadPnmFromStream(TStream& stream);
  void SavePnmToFile(const std::string& fileName);
  void SavePnmToStream(TStream& stream);
  void LoadJp2FromFile(const std::string& fileName);
  void LoadJp2FromStream(TStream& stream);
  void SaveJp2ToFile(const std::string& fileName);
  void SaveJp2ToStream(TStream& stream);
  void LoadJ2kFromFile(const std::string& fileName);
  void LoadJ2kFromStream(TStream& stream);
  void SaveJ2kToFile(const std::string& fileName);
  void SaveJ2kToStream(TStream& stream);
  void LoadWbmpFromFile(const std::string& fileName);
  void LoadWbmpFromStream(TStream& stream);
  void SaveWbmpToFile(const std::string& fileName);
  void SaveWbmpToStream(TStream& stream);
  void SavePSToFile(const std::string& fileName);
  void SavePSToStream(TStream& stream);
  void SavePdfToFile(const std::string& fileName);
  void SavePdfToStream(TStream& stream);
  void LoadDcxFromFile(const std::string& fileName);
  void LoadDcxFromStream(TStream& stream);
  void SaveDcxToFile(const std::string& fileName);
  void SaveDcxToStream(TStream& stream);
  void LoadPsdFromFile(const std::string& fileName);
  void LoadPsdFromStream(TStream& stream);
  void SavePsdToFile(const std::string& fileName);
  void SavePsdToStream(TStream& stream);
  // Writes the image encoded as fileType into a text file: layout 0 a
  // constant byte array, 1 a comma-separated hexadecimal list with a size
  // comment, 2 Base64 in lines of 76, 3 a character picture of a 24-bit
  // image (one character per pixel, darkest "W" to lightest " "). Failures
  // are reported as with SaveToFile.
  void SaveAsSourceCode(const std::string& fileName, const std::string& variableName, int fileType, int layout);

  // ----- Printing (ImagoIOPrint.cpp) -----
  // Lengths are in inches from the page's top-left corner (the printable
  // area's on a printer), resolutions in pixels per inch. Places: 0 at the
  // margin (top/left), 1 centred between the margins, 2 at the far margin,
  // other values at the page edge. Size modes: 0 the image's natural size
  // (its resolution, the device's when 1 or less), 1 as large as fits
  // between the margins keeping the aspect, 2 stretched between the
  // margins, 3 specWidth x specHeight, other values nothing. Gamma 0 or 1 is
  // none. PrintingFilter resamples a print with fewer pixels across than
  // the image. A size or place that is not a finite, positive rectangle of
  // device pixels within int range draws nothing. No job is started or
  // ended here: the caller brackets the calls with BeginDoc and EndDoc.
  //
  // On canvas, or on the process's printer when canvas is nil (EPrinter
  // when there is none); the device's resolution and printable area come
  // from the canvas's device capabilities.
  void PrintImage(TCanvas* canvas, uint8_t verticalPlace, double marginLeft, double marginTop, double marginRight,
                  double marginBottom, uint8_t horizontalPlace, uint8_t sizeMode, double specWidth, double specHeight,
                  double gamma);
  // For a device whose resolution and page size (inches) the caller gives.
  void PrintImageEx(TCanvas* canvas, int dpiX, int dpiY, double pageWidth, double pageHeight, double marginLeft,
                    double marginTop, double marginRight, double marginBottom, uint8_t verticalPlace,
                    uint8_t horizontalPlace, uint8_t sizeMode, double specWidth, double specHeight, double gamma);
  // Draws the image into the rectangle (x, y, width, height), in inches.
  void PrintImagePosEx(TCanvas* canvas, int dpiX, int dpiY, double x, double y, double width, double height,
                       double gamma);
  // Resizes bitmap (24-bit) to a picture of the printer's page that fits
  // maxWidth x maxHeight less 5 pixels, white, draws the layout into it and
  // outlines the margins with an inverting dashed pen. printer nil is the
  // process's printer. A printer page or preview size that leaves no room
  // gives a 1 x 1 white bitmap; nothing is laid out while the preview size
  // or resolution is below 1.
  void PreviewPrintImage(TBitmap* bitmap, int maxWidth, int maxHeight, TCustomPrinter* printer, double marginLeft,
                         double marginTop, double marginRight, double marginBottom, uint8_t verticalPlace,
                         uint8_t horizontalPlace, uint8_t sizeMode, double specWidth, double specHeight,
                         double gamma);

  // ----- Helpers of the load and save roads -----
  // Whether the working image exists and (with a non-empty set of accepted
  // formats, bit per TPxBitmapPixelFormat) has an accepted pixel format.
  bool PrepareBitmap(uint16_t acceptedFormats = 0);
  void RefreshTarget();
  void FillDefaultDpi();
  void AdjustAspectToDpi();
  bool InWorkerThread();
  // Waits until no worker of this component runs (setAborting asks them to stop).
  void WaitForThreads(bool setAborting);
  int WorkerCount();

  // Used by TPxIOThread.
  void AddWorker(TPxIOThread* worker);
  void RemoveWorker(TPxIOThread* worker);
  // Also used by TPxIOThread: the text a failed background call leaves.
  void SetError(const std::string& text);

private:
  // load: a load, which for a page view reads into a private image.
  bool StartAsync(uint8_t kind, std::function<void()> call, bool load = false);
  // The image a load works on: the worker's private image, else PxBitmap.
  TPxBitmap* Target() const;
  void LoadAviFromFile(const std::string& fileName);
  // Waits until no worker but the calling thread runs.
  void WaitForOtherThreads();
  void ViewChanged(TPxView* view, int code);
  void DetachView();
  // Stops listening to the attached image control and forgets it; with
  // keepCopy the working image keeps the picture's pixels in memory.
  void DetachTImage(bool keepCopy);
  void FreeOwnBitmap();
  // The shared load core: reader on the stream, then the load epilogue.
  void RunReader(const TPxFileFormatInfo& info, TStream& stream, bool fromFile, const std::string& fileName);
  // The error of a reader that gave up on data of the format.
  std::string ReaderRefusal(const std::string& format) const;
  void LoadEpilogue(int fileType, bool fromFile, const std::string& fileName);
  void LoadByRegistry(const std::string& fileName, int fileType, bool swallowReaderErrors);
  void LoadStreamByType(TStream& stream, int fileType);
  void SaveStreamByType(TStream& stream, int fileType);
  void SaveFileByType(const std::string& fileName, int fileType);
  bool WillRunAsync();
  bool PrepareForSave(int fileType);
  bool ParamsCore(TStream& stream, int fileType);

  TPxBitmap* FPxBitmap = nullptr;
  bool FPxBitmapOwned = true;
  bool FPreviewing = false;  // within PreviewPrintImage
  TPxView* FAttachedImago = nullptr;
  int FViewListenerIndex = -1;
  TPictureHolder* FAttachedTImage = nullptr;
  int FTImageListenerId = -1;
  TColor FBackgroundColor = 0;
  uint8_t FDefaultDitherMethod = 1;
  std::unique_ptr<TPxIOParams> FParams;
  std::atomic<uint8_t> FAborting{0};
  std::vector<TPxIOThread*> FWorkers;
  TCriticalSection FWorkersLock;
  mutable TCriticalSection FErrorLock;
  std::string FLastError;
  std::unique_ptr<TPxAviFile> FAviFile;
  std::unique_ptr<TPxDirectShow> FMediaFile;
  double FMediaFileRate = 0;
  int FMediaFileMul = 0;
  int64_t FMediaFrameTotal = 0;
  std::unique_ptr<TPxDirectShow> FDirectShow;
};

// The PDF facade: the one object through which the application builds and
// writes PDF documents. Every method reports its outcome in its result
// (1/0, or a handle where a null handle means failure) and never raises.
// Handles stay valid until the facade is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/PdfDocument.h"
#include "platform/core/Streams.h"

// Opaque values of the direct-access methods; 0 means none.
using TDAHandle = intptr_t;
using TDAPageRef = intptr_t;

struct TDALinkList;
struct TDALinkListDeleter {
  void operator()(TDALinkList* list) const;
};

// The largest width or height, in points, SetPageDimensions takes.
constexpr double kMaxPdfPageSize = 14400;

// The page size, in points, for an image measuring width x height points: a
// page larger than a PDF page may measure (a wrong or tiny resolution) keeps
// its proportions at the largest size allowed, its longer side 14,400
// points. True when the size was reduced.
bool FitPdfPageSize(double& width, double& height);

// True when the direct-access reader opens the PDF (with the password),
// finds nothing wrong with it (DAGetFault) and counts at least `page` pages:
// a file Ghostscript may draw in this process.
bool PdfSoundForPreview(const std::string& pdfFile, const std::optional<std::string>& password, int page);

// What the direct-access reader learns of a PDF before its pages are drawn:
// whether it is sound (as PdfSoundForPreview, for all of pages first to
// first + count - 1) and the MediaBox size in points of each of these pages
// (0 x 0 where it cannot be read).
struct TPdfPreviewFacts {
  bool Sound = false;
  std::vector<std::pair<double, double>> Sizes;
};
TPdfPreviewFacts PdfPreviewFacts(const std::string& pdfFile, const std::optional<std::string>& password, int first,
                                 int count);

class TrEVEDododOVE {
public:
  TrEVEDododOVE();
  ~TrEVEDododOVE();
  TrEVEDododOVE(const TrEVEDododOVE&) = delete;
  TrEVEDododOVE& operator=(const TrEVEDododOVE&) = delete;

  // ---- documents and pages
  TPDFDocument* NewDocument();
  int NewPage();
  int SelectPage(int page);
  int SetOrigin(int origin);
  int SetPageDimensions(double width, double height);
  double PageWidth();
  double PageHeight();
  int CompressImages(int value);

  // ---- images
  // Image of the stream (for TIFF, the 1-based page), or null.
  TPDFImage* AddImageFromStream(TStream& stream, int page);
  int SelectImage(TPDFImage* image);
  int DrawImage(double left, double top, double width, double height);

  // ---- writing
  // After BeginSaveToFile it fails too when the data of a page, embedded as
  // it is, failed its check (CCITT strips are then decoded beside the save):
  // LastFaultPage names the page and LastMessage what is wrong.
  int SaveToFile(const std::string& fileName);
  // Starts a streamed save of the selected document to the file (see
  // TPDFDocument::BeginSaveToFile): images added from now on go out to the
  // file as they are made, and SaveToFile with the same name finishes it.
  // 1 when the save began, else 0.
  int BeginSaveToFile(const std::string& fileName);
  // Frees every document but the selected one (a road that makes a new
  // document per save calls it after NewDocument, so earlier documents do
  // not pile up). Handles of the freed documents' pages and images become
  // invalid. Returns the number of documents freed.
  int FreeOtherDocuments();

  // ---- selections
  int SelectDocument(TPDFDocument* document);
  TPDFDocument* SelectedDocument() const { return FSelectedDocument; }
  TPDFImage* SelectedImage() const { return FSelectedImage; }
  TPDFFont* SelectedFont() const { return FSelectedFont; }
  int SelectedPage() const;
  int SelectFont(TPDFFont* font);
  double GetTextSize();
  int SetTextSize(double size);
  TPDFFont* AddStandardFont(int index);

  // ---- coordinates (current units and origin to PDF points)
  double ToPoints(double v) const;
  double ToPageX(double x);
  double ToPageY(double y);

  // ---- direct access to existing PDF files (page count and page sizes)
  // These methods may be called from any thread; all direct-access and
  // Ghostscript calls of the process are serialised by PdfServiceLock(). A
  // link is meant to be used by the thread that opened it. They do not set
  // the last error and never raise.
  //
  // Opens the file (an absent password counts as empty; an encrypted file
  // opens with its user or owner password); the handle or 0. When it fails
  // and failure is given, it receives why, as a phrase that follows the
  // file's name: "does not exist", "is encrypted with AES-256 (revision 6),
  // which this program does not read", "is not a PDF file (...)".
  TDAHandle DAOpenFile(const std::string& fileName, const std::optional<std::string>& password = std::nullopt,
                       std::string* failure = nullptr);
  // 1 when the handle was open (it is closed now), else 0.
  int DACloseFile(TDAHandle handle);
  // The number of pages the page tree really leads to (each node and page
  // taken once, whatever its Count entries say); 0 when no page can be
  // reached (DAGetFault says why) or the handle is bad.
  int DAGetPageCount(TDAHandle handle);
  // What is wrong with the open file, as a phrase ("" when nothing is): its
  // cross-reference data mended by reading the whole file, a catalog or page
  // tree that cannot be read, a page count the tree does not hold, loops.
  // The page count still counts what can be reached.
  std::string DAGetFault(TDAHandle handle);
  // A reference to page n (1-based), 0 when there is no such page or the handle is bad.
  TDAPageRef DAFindPage(TDAHandle handle, int page);
  // The page's MediaBox width or height in points (inherited from the page
  // tree when the page has none); 0 when the page has no box that can be
  // read (its size is unknown), and for a bad handle or page reference.
  double DAGetPageWidth(TDAHandle handle, TDAPageRef page);
  double DAGetPageHeight(TDAHandle handle, TDAPageRef page);

  // ---- Ghostscript page previews
  // Loads the library at the path to test it, unloads it again; 1 and the
  // path is remembered when all entry points are there, else 0 (the
  // remembered path stays as it was). An empty path gives 0.
  int GhostScriptInit(const std::string& libraryPath);
  // Renders one page of the PDF into the output file through the remembered
  // library (device 0 JPEG, 1 PNG, 2 LZW TIFF; dpi 36 to 2400). An existing
  // output file is deleted first. 1 when the page was written, else 0 (also
  // before any successful GhostScriptInit). The page is drawn by the
  // Ghostscript program beside the library in a process of its own under
  // kPreviewBounds, at PreviewResolution for the page's size as the
  // direct-access reader reads it, and nothing the run writes outlives the
  // call. Without that program the library draws the page in this process,
  // but only for a file the reader finds sound (PdfSoundForPreview).
  int GhostScriptGetPagePreview(const std::string& pdfFile, const std::string& outputFile, int device, int dpi,
                                int page, const std::optional<std::string>& password = std::nullopt);
  const std::string& GhostScriptLibraryPath() const { return FGhostScriptPath; }
  // Why the last GhostScriptGetPagePreview drew nothing, as a phrase ("" when
  // it drew the page, or when nothing more is known than that Ghostscript
  // could not draw it): "Ghostscript took more than 30 seconds of processor
  // time".
  const std::string& PreviewFailure() const { return FPreviewFailure; }

  int LastError() const { return FLastError; }
  // Why the last AddImageFromStream gave no image ("" after a success), or
  // what the last SaveToFile found wrong with a page's data.
  const std::string& LastMessage() const { return FLastMessage; }
  // The page the last SaveToFile refused for its data (0: none).
  int LastFaultPage() const { return FLastFaultPage; }
  // Why the selected document's file could not be written ("" when writing
  // did not fail): AddImageFromStream during a streamed save and SaveToFile
  // fail for it too, and then no image or page is at fault.
  std::string WriteFailure() const;
  int DocumentCount() const { return static_cast<int>(FDocuments.size()); }

private:
  TPDFDocument* MakeDocument();

  std::vector<std::unique_ptr<TPDFDocument>> FDocuments;
  TPDFDocument* FSelectedDocument = nullptr;
  TPDFImage* FSelectedImage = nullptr;
  TPDFFont* FSelectedFont = nullptr;
  int FLastError = 0;
  std::string FLastMessage;
  int FLastFaultPage = 0;
  std::string FGhostScriptPath;
  std::string FPreviewFailure;
  std::unique_ptr<TDALinkList, TDALinkListDeleter> FDALinks;
};

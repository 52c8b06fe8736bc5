// The output roads of the Target: every page of the Target grid into one
// multi-page TIFF or one PDF, a single page into a one-page PDF, and the
// page rules they share (class, reduction, compression).
//
// A page is loaded into the work view, its annotations are burnt in, kept or
// left out, it is classified black and white, gray or colour and reduced to
// the depth the output settings give for its class, and then written.
//
// Files are written whole: into a private sibling of the chosen name that is
// renamed over it only when every byte was written, so a failed save leaves
// an earlier file intact and puts nothing at a new name. Items of the Target
// that still read their pages from a file being replaced are first repointed
// to a private copy of it, so later saves see the pages they saw before.
//
// Ownership: the saver borrows the settings, the PDF facade, the Target grid
// and the work view; MakePDF builds its document in a facade of its own, so
// a PDF made while it lets messages run does not touch it. Threads:
// user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TImagoMView;
class TImagoVect;
class TPxBitmap;
class TPxIOParams;
class TRegForm;
class TrEVEDododOVE;

// The ten output settings (names as in the settings store).
struct TOutputSettings {
  bool PDF_BurnAnnotations = true;
  int PDF_gray_color = 2;
  int PDF_color_color = 5;
  int TIFF_Annotations = 1;
  int TIFF_bw_comp = 0;
  int TIFF_gray_color = 2;
  int TIFF_gray_comp = 1;
  int TIFF_color_color = 5;
  int TIFF_color_comp = 1;
  int TIFF_jpeg_quality = 18;
  bool operator==(const TOutputSettings&) const = default;
};
TOutputSettings TakeOutputSettings(const TRegForm& reg);
void PutOutputSettings(TRegForm& reg, const TOutputSettings& s);
// Every index outside its list takes its default.
TOutputSettings CheckedOutputSettings(TOutputSettings s);

// The JPEG quality list "5".."100" and the number at an index (75 for an
// index outside the list).
const std::vector<int>& JpegQualityList();
int JpegQualityAt(int index);

// True when any byte of the bitmap's stored rows is 0.
bool HasZeroByte(TPxBitmap& bitmap);

enum class TPageClass { BlackWhite, Gray, Color };
struct TPageReduction {
  TPageClass Class = TPageClass::Color;
  int Mode = 5;          // 0..5, the reduction modes
  bool Reduced = false;  // every mode but 0
  // A page of one or two colours other than black and white that the
  // black-and-white class dithered: its colours were changed.
  bool MadeBlackAndWhite = false;
};
// Classifies the bitmap and converts it to its mode (gray and colour modes
// are those of the TIFF or the PDF settings).
TPageReduction ClassifyAndReduce(TPxBitmap& bitmap, int grayMode, int colorMode);
// Bits and samples of a mode.
void SetModeParams(TPxIOParams& params, int mode);
// TIFF compression of a black-and-white index (G4, G3 2-D, G3 1-D, CCITT
// 1-D) or of a reduced page's index (ZIP, LZW, PackBits, JPEG); an index
// outside 0..3 counts as 0.
uint8_t BWCompression(int index);
uint8_t ReducedCompression(int index);

// The rule the save dialog states and the message a save gives for the
// pages whose colours the black-and-white class changed (1-based numbers),
// in the words every road uses for a picture made black and white.
extern const char* const kFewColourPagesRule;
std::string MadeBlackAndWhiteNote(const std::string& path, const std::vector<int>& pages);

// A plain attachment file name: separators, "..", control and shell-special
// characters are removed; an empty result gives "Quillet.pdf".
std::string PlainAttachmentName(const std::string& name);

class TTargetSaving {
public:
  TTargetSaving(TRegForm& settings, TrEVEDododOVE& pdf, TImagoMView* target, TImagoVect* work);

  // The wait window: text and progress; Hide when the road ends in any way.
  std::function<void(const std::string& text, int percent)> OnWait;
  std::function<void()> OnWaitHide;
  // Lets messages run between pages.
  std::function<void()> ProcessMessages;
  // True when the application is ending: the road stops and writes nothing.
  std::function<bool()> Terminating;

  // Every Target page into one multi-page TIFF; true when the file was written.
  bool SaveTiff(const std::string& path);
  // Every Target page into one PDF; true when the file was written.
  bool MakePDF(const std::string& path);
  // One page (the view's image and objects at the given resolution) into the
  // facade's document as page i (0 starts a new document). The view's image
  // is reduced and burnt in place; callers that must keep it pass a copy.
  bool PDF_Body(TImagoVect* view, int i);
  // Whether the last PDF_Body made its page black and white (a page of one
  // or two colours that were not black and white).
  bool LastPageMadeBlackAndWhite() const { return FLastMadeBlackAndWhite; }

  // Why the last road failed ("" after a success), the 1-based numbers of
  // the Target pages it left out, and for each what it was and why
  // (TPageList::LeftOutNote).
  std::string LastError;
  std::vector<int> SkippedPages;
  std::vector<std::string> SkippedWhy;
  // The 1-based numbers of the Target pages the last road made black and
  // white (pages of one or two colours that were not black and white).
  std::vector<int> BlackWhitePages;
  // Files are left readable for the owner only (the e-mail attachment);
  // otherwise they get the usual rights of a new file (0666 less the umask).
  bool PrivateFile = false;

  // Writes the facade's document whole to the path (through a symbolic
  // link to the file it leads to, except for a private file); true when
  // written, else LastError says why.
  bool WriteDocument(const std::string& path);
  // Target items that read their pages from the file at path are moved to
  // a private copy of it (before the file is replaced), and so are the
  // pages of every running page list (a save, a print) that are still to
  // read that file as it was. Raises when the copy cannot be made.
  void RepointItemsReading(const std::string& path);

private:
  bool Finish(const std::string& tmp, const std::string& path);
  bool FLastMadeBlackAndWhite = false;  // set by PDF_Body
  TRegForm& FReg;
  // The facade the pages go into: the borrowed one, or a road's own.
  TrEVEDododOVE* FPdf;
  TImagoMView* FTarget;
  TImagoVect* FWork;
};

// The single-page rule before a TIFF or GIF save: a page of more than two
// colours whose parameters ask for 1 bit (and one sample, for TIFF) is
// ordered-dithered to 1 bit first, rather than left to the writer's
// threshold. True when the image was dithered.
bool DitherForOneBit(TPxBitmap& image, const TPxIOParams& params, const std::string& lowerExt);

// Pages of a grid as a road found them when it started (a save, a print):
// items the user inserts, moves, edits or deletes while the road reads them
// do not change what it reads. A page read from a file keeps that file's
// name and stamp: the page is read only from the file as it was (page files
// are never written again; the clean-up of the temporary folder waits while
// a road runs; a file the program replaces is first copied and the list
// follows the copy), and a file changed by another program meanwhile gives
// no page. A page the grid holds in memory is read from the grid, or from
// the copy the grid hands over before it lets go of it; one that is known to
// be damaged gives no page. The grid must outlive the list. Threads:
// user-interface thread only.
class TPageList {
public:
  // The items at `indexes`, in that order (an index outside the grid gives
  // a page without an image).
  TPageList(TImagoMView* grid, const std::vector<int>& indexes);
  // Every item of the grid.
  explicit TPageList(TImagoMView* grid);
  ~TPageList();
  TPageList(const TPageList&) = delete;
  TPageList& operator=(const TPageList&) = delete;
  int Count() const { return static_cast<int>(FPages.size()); }
  // Loads page k into the view as LoadGridPage does; false, with the view
  // untouched, when it has no whole image (LeftOutNote says why).
  bool Load(int k, TImagoVect* view, bool withObjects);
  // What page k is ("page 2 of /path/file.tif", or its caption) and why the
  // last Load of it gave no page: "page 2 of /a/b.tif, which is damaged
  // (...)".
  std::string LeftOutNote(int k) const;
  // Pages of the running lists that read the file at `path` as it is now
  // read the copy at `copy` instead (the file is about to be replaced).
  static void RepointRunning(const std::string& path, const std::string& copy);
  // Whether a running list still reads the file at `path`.
  static bool RunningListReads(const std::string& path);

private:
  struct TPage;
  TPage* Waiting(uint64_t key) const;
  TImagoMView* FGrid;
  int FKeeper = 0;
  std::vector<std::unique_ptr<TPage>> FPages;
};

// The lines of a message naming the pages a road left out: "page 3: " and
// the page's note, one a line.
std::string LeftOutLines(const std::vector<int>& pages, const std::vector<std::string>& notes);

// Loads item i of a grid into the view as the output roads write and print
// it: a page read from a file comes from that file with the file's imaging
// annotations (as objects, when `withObjects`); a page kept in memory (or a
// PDF page) is the grid's stored image with the item's annotations. The
// resolution is the item's, else the file's, else 300 dpi. False, with the
// view untouched, when the item has no whole image: an unreadable file, a
// failed load's picture or a reduced thumbnail is never a page.
bool LoadGridPage(TImagoMView* grid, int i, TImagoVect* view, bool withObjects);

// A private sibling file of `path` (same folder, mode 0600); "" and a reason
// in `error` when the folder cannot take one.
std::string MakeSiblingTemp(const std::string& path, std::string& error);

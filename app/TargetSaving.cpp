// The output roads of the Target (see TargetSaving.h).
#include "app/TargetSaving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxColorReduce.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoVect.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "pdf/PdfFacade.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"

namespace {

constexpr int kDefaultDpi = 300;

int InRange(int v, int lo, int hi, int def) { return v < lo || v > hi ? def : v; }

// The file part of an item's file name ("name::n" is page n of name).
void SplitItemFile(const std::string& item, std::string& file, int& page) {
  file = item;
  page = 0;
  const size_t sep = item.rfind("::");
  if (sep == std::string::npos) return;
  file = item.substr(0, sep);
  try {
    page = std::max(0, std::stoi(item.substr(sep + 2)));
  } catch (...) {
    page = 0;
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string Extension(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  return ext.empty() ? ".tmp" : ext;
}

// Removes a private temporary file unless it was handed on.
struct TTempGuard {
  std::string Path;
  ~TTempGuard() {
    if (!Path.empty()) ::unlink(Path.c_str());
  }
};

// Hides the wait window on every way out.
struct TWaitGuard {
  const std::function<void()>& Hide;
  ~TWaitGuard() {
    if (Hide) Hide();
  }
};

}  // namespace

TOutputSettings TakeOutputSettings(const TRegForm& reg) {
  TOutputSettings s;
  s.PDF_BurnAnnotations = reg.PDF_BurnAnnotations;
  s.PDF_gray_color = reg.PDF_gray_color;
  s.PDF_color_color = reg.PDF_color_color;
  s.TIFF_Annotations = reg.TIFF_Annotations;
  s.TIFF_bw_comp = reg.TIFF_bw_comp;
  s.TIFF_gray_color = reg.TIFF_gray_color;
  s.TIFF_gray_comp = reg.TIFF_gray_comp;
  s.TIFF_color_color = reg.TIFF_color_color;
  s.TIFF_color_comp = reg.TIFF_color_comp;
  s.TIFF_jpeg_quality = reg.TIFF_jpeg_quality;
  return s;
}

void PutOutputSettings(TRegForm& reg, const TOutputSettings& s) {
  reg.PDF_BurnAnnotations = s.PDF_BurnAnnotations;
  reg.PDF_gray_color = s.PDF_gray_color;
  reg.PDF_color_color = s.PDF_color_color;
  reg.TIFF_Annotations = s.TIFF_Annotations;
  reg.TIFF_bw_comp = s.TIFF_bw_comp;
  reg.TIFF_gray_color = s.TIFF_gray_color;
  reg.TIFF_gray_comp = s.TIFF_gray_comp;
  reg.TIFF_color_color = s.TIFF_color_color;
  reg.TIFF_color_comp = s.TIFF_color_comp;
  reg.TIFF_jpeg_quality = s.TIFF_jpeg_quality;
}

TOutputSettings CheckedOutputSettings(TOutputSettings s) {
  const TOutputSettings d;
  s.PDF_gray_color = InRange(s.PDF_gray_color, 0, 2, d.PDF_gray_color);
  s.PDF_color_color = InRange(s.PDF_color_color, 0, 5, d.PDF_color_color);
  s.TIFF_Annotations = InRange(s.TIFF_Annotations, 0, 2, d.TIFF_Annotations);
  s.TIFF_bw_comp = InRange(s.TIFF_bw_comp, 0, 3, d.TIFF_bw_comp);
  s.TIFF_gray_color = InRange(s.TIFF_gray_color, 0, 2, d.TIFF_gray_color);
  s.TIFF_gray_comp = InRange(s.TIFF_gray_comp, 0, 3, d.TIFF_gray_comp);
  s.TIFF_color_color = InRange(s.TIFF_color_color, 0, 5, d.TIFF_color_color);
  s.TIFF_color_comp = InRange(s.TIFF_color_comp, 0, 3, d.TIFF_color_comp);
  s.TIFF_jpeg_quality = InRange(s.TIFF_jpeg_quality, 0, 23, d.TIFF_jpeg_quality);
  return s;
}

const std::vector<int>& JpegQualityList() {
  static const std::vector<int> list = [] {
    std::vector<int> v = {5, 6, 7, 8, 9};
    for (int q = 10; q <= 100; q += 5) v.push_back(q);
    return v;
  }();
  return list;
}

int JpegQualityAt(int index) {
  const auto& list = JpegQualityList();
  return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<size_t>(index)] : 75;
}

bool HasZeroByte(TPxBitmap& bitmap) {
  const int h = bitmap.Height();
  const int len = bitmap.RowLength();
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    if (row && std::memchr(row, 0, static_cast<size_t>(len))) return true;
  }
  return false;
}

TPageReduction ClassifyAndReduce(TPxBitmap& bitmap, int grayMode, int colorMode) {
  TPageReduction r;
  TImagoProc proc;
  proc.SetAttachedBitmap(&bitmap);
  proc.SetAutoUndo(false);
  // The colour count knows only 1-bit and 24-bit pages; other formats give
  // 0 and are counted as many-coloured, never as black and white.
  const int colors = proc.CountImageColors();
  if (colors > 0 && colors < 3 && HasZeroByte(bitmap)) {
    r.Class = TPageClass::BlackWhite;
    r.Mode = 0;
    r.MadeBlackAndWhite = !PxIsBlackAndWhiteOnly(bitmap);
  } else if (bitmap.IsGrayScale()) {
    r.Class = TPageClass::Gray;
    r.Mode = InRange(grayMode, 0, 5, 2);
  } else {
    r.Class = TPageClass::Color;
    r.Mode = InRange(colorMode, 0, 5, 5);
  }
  r.Reduced = r.Mode != 0;
  // A gray page with a colour mode keeps its pixels.
  if (r.Class == TPageClass::Gray && r.Mode > 2) return r;
  if (r.Mode == 0 && bitmap.PixelFormat() == px1g) return r;
  if (bitmap.PixelFormat() != px24RGB) bitmap.SetPixelFormat(px24RGB);
  switch (r.Mode) {
    case 0: proc.ConvertToBWOrdered(); break;
    case 1: proc.ConvertToGray(); proc.ConvertTo(16, false); break;
    case 2: proc.ConvertToGray(); proc.ConvertTo(256, false); break;
    case 3: proc.ConvertTo(16, false); break;
    case 4: proc.ConvertTo(256, false); break;
    default: break;
  }
  return r;
}

const char* const kFewColourPagesRule = "pages of one or two colours are saved black and white";

std::string MadeBlackAndWhiteNote(const std::string& path, const std::vector<int>& pages) {
  if (pages.empty()) return "";
  std::string list;
  for (size_t k = 0; k < pages.size(); ++k)
    list += (k == 0 ? "" : k + 1 == pages.size() ? " and " : ", ") + std::to_string(pages[k]);
  return path + ", " + (pages.size() == 1 ? "page " : "pages ") + list + ": " +
         NoteMadeBlackAndWhite(kFewColourPagesRule) + ".";
}

void SetModeParams(TPxIOParams& params, int mode) {
  switch (mode) {
    case 0: params.BitsPerSample = 1; params.SamplesPerPixel = 1; break;
    case 1:
    case 3: params.BitsPerSample = 4; params.SamplesPerPixel = 1; break;
    case 2:
    case 4: params.BitsPerSample = 8; params.SamplesPerPixel = 1; break;
    default: params.BitsPerSample = 8; params.SamplesPerPixel = 3; break;
  }
}

uint8_t BWCompression(int index) {
  static const uint8_t c[4] = {ioTIFF_G4FAX, ioTIFF_G3FAX2D, ioTIFF_G3FAX1D, ioTIFF_CCITT1D};
  return c[InRange(index, 0, 3, 0)];
}

uint8_t ReducedCompression(int index) {
  static const uint8_t c[4] = {ioTIFF_ZIP, ioTIFF_LZW, ioTIFF_PACKBITS, ioTIFF_JPEG};
  return c[InRange(index, 0, 3, 0)];
}

std::string PlainAttachmentName(const std::string& name) {
  // The last path element only, then only characters that need no quoting.
  std::string base = name;
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  std::string out;
  for (const unsigned char c : base) {
    if (c < 0x20 || c == 0x7F) continue;
    if (std::strchr("/\\;&|<>$`'\"*?![]{}()~#%=:^", c)) continue;
    out.push_back(static_cast<char>(c));
  }
  while (out.find("..") != std::string::npos) out.erase(out.find(".."), 1);
  while (!out.empty() && (out.front() == '.' || out.front() == '-' || out.front() == ' ')) out.erase(0, 1);
  if (out.empty()) return "Quillet.pdf";
  return out;
}

std::string MakeSiblingTemp(const std::string& path, std::string& error) {
  const std::filesystem::path p(path);
  std::string dir = p.parent_path().string();
  if (dir.empty()) dir = ".";
  std::string templ = dir + "/." + p.filename().string() + ".QuilletTmpXXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const int fd = ::mkstemp(buf.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return "";
  }
  ::fchmod(fd, 0600);
  ::close(fd);
  return std::string(buf.data());
}

bool DitherForOneBit(TPxBitmap& image, const TPxIOParams& params, const std::string& lowerExt) {
  const bool tiff = lowerExt == ".tif" || lowerExt == ".tiff";
  const bool gif = lowerExt == ".gif";
  const bool oneBit = params.BitsPerSample == 1 && (gif || params.SamplesPerPixel == 1);
  if (!(tiff || gif) || !oneBit || image.PixelFormat() == px1g || image.Width() <= 0) return false;
  TPxBitmap probe;
  probe.Assign(&image);
  if (probe.PixelFormat() != px24RGB) probe.SetPixelFormat(px24RGB);
  TImagoProc proc;
  proc.SetAttachedBitmap(&probe);
  proc.SetAutoUndo(false);
  if (proc.CountImageColors() <= 2) return false;
  if (image.PixelFormat() != px24RGB) image.SetPixelFormat(px24RGB);
  OrderedDitherTo1Bit(&image);
  return true;
}

TTargetSaving::TTargetSaving(TRegForm& settings, TrEVEDododOVE& pdf, TImagoMView* target, TImagoVect* work)
    : FReg(settings), FPdf(&pdf), FTarget(target), FWork(work) {
  // The codecs the roads write with (idempotent).
  PxFormatsInitialize();
}

struct TPageList::TPage {
  uint64_t Key = 0;
  std::string Item;  // the item's file name: "" for a page held in memory
  // The file's stamp when the list was made (a page read from a file).
  TFileStamp Stamp;
  // What the page is, for a message, and why the last Load gave nothing.
  std::string Label, Why;
  TPxIOParams Params;
  // The item's image, handed over by the grid when it let go of it while
  // the page was still to be read; Whole tells a page from a thumbnail.
  std::unique_ptr<TPxBitmap> Kept;
  bool KeptWhole = false;
  // A page read from a file needs nothing of the grid.
  bool FromFile() const {
    std::string file;
    int page = 0;
    SplitItemFile(Item, file, page);
    return !Item.empty() && !IsPdfFile(file);
  }
};

namespace {

// The lists of the roads that run now (user-interface thread only).
std::vector<TPageList*>& RunningLists() {
  static std::vector<TPageList*> lists;
  return lists;
}

// What item i of a grid is, for a message: the page of the document it came
// from ("page 2 of /a/b.tif"), else its caption in quotes, else its file.
std::string ItemLabel(TImagoMView* grid, int i) {
  const TPxMText* info = grid->GetInfoText(i);
  const std::string id = info ? info->Caption() : std::string();
  const size_t sep = id.rfind('_');
  if (sep != std::string::npos && sep > 0) {
    const std::string path = id.substr(0, sep), number = id.substr(sep + 1);
    const bool digits = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
    return digits ? "page " + number + " of " + path : id;
  }
  const TPxMText* caption = grid->GetBottomText(i);
  if (caption && !caption->Caption().empty()) return "\"" + caption->Caption() + "\"";
  const std::string file = grid->GetImageFileName(i);
  return file.empty() ? std::string("a page held in memory") : file;
}

const char* const kNoImage = "which has no image that could be read";

}  // namespace

TPageList::TPageList(TImagoMView* grid, const std::vector<int>& indexes) : FGrid(grid) {
  for (int i : indexes) {
    auto p = std::make_unique<TPage>();
    if (grid && i >= 0 && i < grid->ImageCount()) {
      p->Key = grid->ItemKey(i);
      p->Item = grid->GetImageFileName(i);
      p->Label = ItemLabel(grid, i);
      if (TPxIOParams* ip = grid->GetMIO()->GetParams(i)) p->Params.Assign(*ip);
      if (p->FromFile()) {
        std::string file;
        int page = 0;
        SplitItemFile(p->Item, file, page);
        p->Stamp = FileStampOf(file);
      }
    } else {
      p->Label = "page " + std::to_string(i + 1);
    }
    FPages.push_back(std::move(p));
  }
  RunningLists().push_back(this);
  if (!grid) return;
  // Pages the grid holds in memory stay readable when their item goes or
  // changes meanwhile: the grid hands their image over first.
  TImagoMView::TImageKeeper keeper;
  keeper.Wants = [this](uint64_t key) { return Waiting(key) != nullptr; };
  keeper.Keep = [this](uint64_t key, std::unique_ptr<TPxBitmap> image, bool whole) {
    if (TPage* p = Waiting(key)) {
      p->Kept = std::move(image);
      p->KeptWhole = whole;
    }
  };
  FKeeper = grid->AddImageKeeper(std::move(keeper));
}

TPageList::TPageList(TImagoMView* grid) : TPageList(grid, [grid] {
  std::vector<int> all(static_cast<size_t>(grid ? grid->ImageCount() : 0));
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  return all;
}()) {}

TPageList::~TPageList() {
  auto& lists = RunningLists();
  lists.erase(std::remove(lists.begin(), lists.end(), this), lists.end());
  if (FGrid && FKeeper) FGrid->RemoveImageKeeper(FKeeper);
}

std::string TPageList::LeftOutNote(int k) const {
  if (k < 0 || k >= Count()) return std::string();
  const TPage& pg = *FPages[static_cast<size_t>(k)];
  return pg.Label + ", " + (pg.Why.empty() ? std::string(kNoImage) : pg.Why);
}

bool TPageList::RunningListReads(const std::string& path) {
  const TFileStamp now = FileStampOf(path);
  if (!now.Ok) return false;
  for (const TPageList* list : RunningLists())
    for (const auto& pg : list->FPages)
      if (pg->FromFile() && pg->Stamp == now) return true;
  return false;
}

void TPageList::RepointRunning(const std::string& path, const std::string& copy) {
  // Only pages that are still to read the file as the list found it follow
  // the copy; a page whose file was changed meanwhile stays a changed page.
  const TFileStamp now = FileStampOf(path);
  if (!now.Ok) return;
  const TFileStamp copied = FileStampOf(copy);
  for (TPageList* list : RunningLists())
    for (auto& pg : list->FPages) {
      if (!pg->FromFile() || !(pg->Stamp == now)) continue;
      std::string file;
      int page = 0;
      SplitItemFile(pg->Item, file, page);
      pg->Item = pg->Item.size() > file.size() ? copy + pg->Item.substr(file.size()) : copy;
      pg->Stamp = copied;
    }
}

std::string LeftOutLines(const std::vector<int>& pages, const std::vector<std::string>& notes) {
  std::string text;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i) text += "\n";
    text += "page " + std::to_string(pages[i]);
    if (i < notes.size() && !notes[i].empty()) text += ": " + notes[i];
  }
  return text;
}

TPageList::TPage* TPageList::Waiting(uint64_t key) const {
  for (const auto& p : FPages)
    if (p->Key == key && !p->Kept && !p->FromFile()) return p.get();
  return nullptr;
}

bool TPageList::Load(int k, TImagoVect* view, bool withObjects) {
  if (!view || k < 0 || k >= Count()) return false;
  TPage& pg = *FPages[static_cast<size_t>(k)];
  pg.Why.clear();
  if (pg.Key == 0) return false;
  if (!pg.Params.KnownDamage.empty()) {
    // A page kept as far as a damaged file gave it (and perhaps edited
    // since): what is missing of it would be written blank.
    pg.Why = "which is damaged (" + pg.Params.KnownDamage + ")";
    return false;
  }
  auto bitmap = std::make_unique<TPxBitmap>();
  const TPxImagingAnnot* annot = pg.Params.ImagingAnnot();
  int dpiX = pg.Params.DpiX();
  int dpiY = pg.Params.DpiY();
  TImagoIO io;
  if (pg.FromFile()) {
    // A page read from a file is that file's page or nothing: what the grid
    // keeps of it may be a reduced thumbnail or the picture of a failed load.
    std::string file;
    int page = 0;
    SplitItemFile(pg.Item, file, page);
    // Only the file as the list found it is the page: the stamp is the same
    // before the read and after it, or the file was changed meanwhile.
    const std::string changed = "whose file " + file + " was changed by another program meanwhile";
    if (!(FileStampOf(file) == pg.Stamp)) {
      pg.Why = changed;
      return false;
    }
    io.SetAttachedBitmap(bitmap.get());
    io.Params().SetImageIndex(page);
    bool loaded = false;
    try {
      io.LoadFromFile(file);
      loaded = io.Aborting() == 0 && bitmap->Width() > 0 && bitmap->Height() > 0;
    } catch (...) {
      loaded = false;
    }
    if (!(FileStampOf(file) == pg.Stamp)) {
      pg.Why = changed;
      return false;
    }
    // A page whose data is damaged or cut short is not the page: what
    // could not be decoded would be written blank.
    if (loaded && io.Params().PageDamaged) {
      pg.Why = "which is damaged (" +
               (io.Params().ReadMessage.empty() ? std::string("its data is damaged") : io.Params().ReadMessage) + ")";
      return false;
    }
    if (!loaded) return false;
    annot = io.Params().ImagingAnnot();
    if (dpiX <= 0) dpiX = io.Params().DpiX();
    if (dpiY <= 0) dpiY = io.Params().DpiY();
  } else if (pg.Kept) {
    if (!pg.KeptWhole) return false;
    bitmap->Assign(pg.Kept.get());
  } else {
    // Items kept in memory, and PDF pages, give the image the grid stores
    // for them: only a whole page (not a thumbnail, not the picture of a
    // failed load) is a page.
    const int i = FGrid ? FGrid->IndexOfKey(pg.Key, k) : -1;
    if (i < 0 || !FGrid->CopyImageTo(i, bitmap.get())) return false;
    if (bitmap->Width() <= 0 || bitmap->Height() <= 0) return false;
    // A reduced copy (the thumbnail a grid of thumbnails keeps) has fewer
    // pixels than the page it was made from.
    const int64_t sw = FGrid->ImageSourceWidth(i), sh = FGrid->ImageSourceHeight(i);
    if (sw > 0 && sh > 0 && int64_t(bitmap->Width()) * bitmap->Height() < sw * sh) return false;
  }
  view->RemoveAllObjects();
  view->GetImageBitmap()->Assign(bitmap.get());
  if (withObjects && annot && annot->ObjectCount() > 0) CopyObjectsToVect(*annot, view);
  view->SetDpiX(dpiX > 0 ? dpiX : kDefaultDpi);
  view->SetDpiY(dpiY > 0 ? dpiY : kDefaultDpi);
  return true;
}

bool LoadGridPage(TImagoMView* grid, int i, TImagoVect* view, bool withObjects) {
  if (!grid || i < 0 || i >= grid->ImageCount()) return false;
  return TPageList(grid, {i}).Load(0, view, withObjects);
}

void TTargetSaving::RepointItemsReading(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return;
  std::string copy;
  auto makeCopy = [&] {
    if (!copy.empty()) return;
    copy = CreateTempFile(Extension(path));
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  };
  for (int i = 0; FTarget && i < FTarget->ImageCount(); ++i) {
    const std::string item = FTarget->GetImageFileName(i);
    if (item.empty()) continue;
    std::string file;
    int page = 0;
    SplitItemFile(item, file, page);
    if (!SameFile(file, path)) continue;
    makeCopy();
    // The item shows the same page: the Target is not changed by it.
    FTarget->RepointImageFile(i, item.size() > file.size() ? copy + item.substr(file.size()) : copy);
  }
  // Saves and prints that run now write the pages as they were when they
  // began: theirs follow the copy too.
  if (TPageList::RunningListReads(path)) makeCopy();
  if (!copy.empty()) TPageList::RepointRunning(path, copy);
}

bool TTargetSaving::Finish(const std::string& tmp, const std::string& path) {
  try {
    RepointItemsReading(path);
  } catch (const std::exception& e) {
    LastError = "Could not keep a copy of " + path + " for the pages that read from it: " + e.what();
    return false;
  }
  if (!PrivateFile) {
    // A file that is replaced keeps its rights; a new one gets the usual.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::chmod(tmp.c_str(), st.st_mode & 07777);
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::chmod(tmp.c_str(), 0666 & ~mask);
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    LastError = "Could not write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool TTargetSaving::SaveTiff(const std::string& path) {
  LastError.clear();
  SkippedPages.clear();
  SkippedWhy.clear();
  BlackWhitePages.clear();
  TWaitGuard wait{OnWaitHide};
  const TOutputSettings s = CheckedOutputSettings(TakeOutputSettings(FReg));
  if (OnWait) OnWait("Saving TIF file. Please Wait...", 0);
  // The Target as it is now: pages the user deletes, moves or edits while
  // the file is written are written as they were.
  TPageList list(FTarget);
  const int count = list.Count();
  // The pages to write, reduced and with their encoding records; freed on
  // every way out.
  TImagoMView pages;
  pages.ThreadPoolSize = 0;
  pages.StoreType = pxtNormal;
  TImagoMIO* mio = pages.GetMIO();
  try {
    for (int i = 0; i < count; ++i) {
      if (ProcessMessages) ProcessMessages();
      if (Terminating && Terminating()) {
        LastError = "The program is ending: " + path + " was not written.";
        return false;
      }
      if (!list.Load(i, FWork, s.TIFF_Annotations != 2)) {
        SkippedPages.push_back(i + 1);
        SkippedWhy.push_back(list.LeftOutNote(i));
        continue;
      }
      TPxBitmap* image = FWork->GetImageBitmap();
      if (s.TIFF_Annotations == 0 && FWork->ObjectsCount() > 0) {
        image->SetPixelFormat(px24RGB);
        FWork->BurnObjectsIntoImage(false);
        image = FWork->GetImageBitmap();
      }
      const TPageReduction r = ClassifyAndReduce(*image, s.TIFF_gray_color, s.TIFF_color_color);
      if (r.MadeBlackAndWhite) BlackWhitePages.push_back(i + 1);
      const int e = r.Class == TPageClass::BlackWhite ? s.TIFF_bw_comp
                    : r.Class == TPageClass::Gray     ? s.TIFF_gray_comp
                                                      : s.TIFF_color_comp;
      const int c = pages.ImageCount();
      pages.InsertImageNoSelect(c);
      pages.StoreImage(c, image);
      TPxIOParams* params = mio->GetParams(c);
      if (!params) {
        LastError = "Could not write page " + std::to_string(i + 1) + " into " + path + ".";
        return false;
      }
      // A new item takes its neighbour's record: start this page's afresh.
      params->Assign(TPxIOParams());
      params->AssignDpiDirect(FWork->DpiX(), FWork->DpiY());
      if (s.TIFF_Annotations == 1 && FWork->ObjectsCount() > 0) CopyObjectsFromVect(params->GetImagingAnnot(), FWork);
      SetModeParams(*params, r.Reduced && e == 3 ? 5 : r.Mode);
      params->TiffCompression = r.Reduced ? ReducedCompression(e) : BWCompression(e);
      params->TiffPhotometric = params->SamplesPerPixel == 3 ? 2 : 1;
      params->TiffJpegQuality = JpegQualityAt(s.TIFF_jpeg_quality);
      if (OnWait) OnWait("Saving TIF file. Please Wait...", (i + 1) * 100 / count);
    }
    if (pages.ImageCount() == 0) {
      LastError = "The Target has no page that could be written: " + path + " was not written.";
      return false;
    }
    // Target items that still read their pages from the file being replaced
    // go to a private copy of it first.
    RepointItemsReading(path);
    if (!mio->SaveTiffToFile(path)) {
      LastError = "Could not write " + path + ".";
      return false;
    }
  } catch (const std::exception& e) {
    LastError = "Could not write " + path + ": " + e.what();
    return false;
  }
  return true;
}

bool TTargetSaving::PDF_Body(TImagoVect* view, int i) {
  const TOutputSettings s = CheckedOutputSettings(TakeOutputSettings(FReg));
  FLastMadeBlackAndWhite = false;
  if (i == 0) {
    if (!FPdf->NewDocument()) return false;
    FPdf->FreeOtherDocuments();
    FPdf->SetOrigin(1);
    FPdf->CompressImages(1);
  }
  TPxBitmap* image = view->GetImageBitmap();
  if (!image || image->Width() <= 0 || image->Height() <= 0) return false;
  if (s.PDF_BurnAnnotations && view->ObjectsCount() > 0) {
    image->SetPixelFormat(px24RGB);
    view->BurnObjectsIntoImage(false);
    image = view->GetImageBitmap();
  }
  const TPageReduction r = ClassifyAndReduce(*image, s.PDF_gray_color, s.PDF_color_color);
  FLastMadeBlackAndWhite = r.MadeBlackAndWhite;
  TPxIOParams params;
  SetModeParams(params, r.Mode);
  params.TiffCompression = r.Mode == 0 ? ioTIFF_G4FAX : ioTIFF_LZW;
  params.TiffPhotometric = params.SamplesPerPixel == 3 ? 2 : 1;
  const int dpiX = view->DpiX() > 0 ? view->DpiX() : kDefaultDpi;
  const int dpiY = view->DpiY() > 0 ? view->DpiY() : kDefaultDpi;
  params.AssignDpiDirect(dpiX, dpiY);
  TMemoryStream stream;
  TPxProgressRec progress;
  if (::SaveTiff(stream, false, image, params, progress) != 1 || progress.Aborted()) return false;
  if (i >= 1 && !FPdf->NewPage()) return false;
  FPdf->SelectPage(i + 1);
  // A page larger than a PDF page may be (a tiny resolution) keeps its
  // proportions at the largest size; one that has no size a page can take
  // is not written.
  double width = image->Width() * 72.0 / dpiX, height = image->Height() * 72.0 / dpiY;
  FitPdfPageSize(width, height);
  if (!FPdf->SetPageDimensions(width, height)) return false;
  stream.SetPosition(0);
  TPDFImage* pdfImage = FPdf->AddImageFromStream(stream, i + 1);
  if (!pdfImage) return false;
  FPdf->SelectImage(pdfImage);
  return FPdf->DrawImage(0, 0, FPdf->PageWidth(), FPdf->PageHeight()) != 0;
}

bool TTargetSaving::MakePDF(const std::string& path) {
  LastError.clear();
  SkippedPages.clear();
  SkippedWhy.clear();
  BlackWhitePages.clear();
  TWaitGuard wait{OnWaitHide};
  const TOutputSettings s = CheckedOutputSettings(TakeOutputSettings(FReg));
  if (OnWait) OnWait("Saving PDF file. Please Wait...", 0);
  // The document is this road's own: a PDF made while it lets messages run
  // (Save Image, an e-mail) starts a document of its own elsewhere.
  TrEVEDododOVE own;
  struct TOwnFacade {
    TTargetSaving* Saver;
    TrEVEDododOVE* Borrowed;
    ~TOwnFacade() { Saver->FPdf = Borrowed; }
  } back{this, FPdf};
  FPdf = &own;
  TPageList list(FTarget);
  const int count = list.Count();
  int written = 0;
  try {
    for (int i = 0; i < count; ++i) {
      if (ProcessMessages) ProcessMessages();
      if (Terminating && Terminating()) {
        LastError = "The program is ending: " + path + " was not written.";
        return false;
      }
      if (!list.Load(i, FWork, s.PDF_BurnAnnotations)) {
        SkippedPages.push_back(i + 1);
        SkippedWhy.push_back(list.LeftOutNote(i));
        continue;
      }
      if (!PDF_Body(FWork, written)) {
        LastError = "Could not put page " + std::to_string(i + 1) + " into " + path + ".";
        return false;
      }
      ++written;
      if (FLastMadeBlackAndWhite) BlackWhitePages.push_back(i + 1);
      if (OnWait) OnWait("Saving PDF file. Please Wait...", (i + 1) * 100 / count);
    }
  } catch (const std::exception& e) {
    LastError = "Could not write " + path + ": " + e.what();
    return false;
  }
  if (written == 0) {
    LastError = "The Target has no page that could be written: " + path + " was not written.";
    return false;
  }
  return WriteDocument(path);
}

bool TTargetSaving::WriteDocument(const std::string& path) {
  // A name that is a symbolic link keeps the link: the file it leads to gets
  // the new contents. The e-mail attachment lives in the private folder,
  // where nothing is followed: its name itself is replaced.
  std::string file = path;
  if (!PrivateFile) {
    try {
      file = FileBehindLinks(path);
    } catch (const std::exception& e) {
      LastError = "Could not write " + path + ": " + e.what();
      return false;
    }
  }
  std::string err;
  TTempGuard tmp{MakeSiblingTemp(file, err)};
  if (tmp.Path.empty()) {
    LastError = "Could not write " + path + ": " + err;
    return false;
  }
  if (FPdf->SaveToFile(tmp.Path) != 1) {
    LastError = "Could not write " + path + ".";
    return false;
  }
  if (!Finish(tmp.Path, file)) return false;
  tmp.Path.clear();
  return true;
}

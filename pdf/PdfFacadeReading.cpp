// The facade's reading side: direct access to existing PDF files and page
// previews through Ghostscript. The writing side is in PdfFacade.cpp.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "pdf/PdfDirectAccess.h"
#include "pdf/PdfFacade.h"
#include "pdf/PdfGhostScript.h"
#include "platform/core/Files.h"

// The facade's open links. Handles are numbers that are never reused, so a
// stale handle can never reach another file's link.
struct TDALinkList {
  // The list owns its links: erasing an entry destroys the link, so a pointer from Find holds only
  // until that entry is erased. Growth of the vector moves the owning pointers, not the links.
  std::vector<std::pair<TDAHandle, std::unique_ptr<TSmartPDFLink>>> Links;

  // Gives null for a handle that was closed or belongs to another facade's list.
  TSmartPDFLink* Find(TDAHandle handle) {
    for (auto& [h, link] : Links)
      if (h == handle) return link.get();
    return nullptr;
  }
};

// Defined where TDALinkList is complete, so that deleting the list also destroys its links. The
// lock keeps another thread's question from running on them meanwhile; it is re-entrant, so the
// caller may hold it already.
void TDALinkListDeleter::operator()(TDALinkList* list) const {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  delete list;
}

namespace {
// Shared by all facades. Counting starts at 1 because DAOpenFile returns 0 for failure.
std::atomic<TDAHandle> gNextHandle{1};

// The link and page of a question, or none when either fails the checks.
TSmartPDFLink* LinkOf(TDALinkList* list, TDAHandle handle) {
  // The list is null until the first file has been opened successfully.
  TSmartPDFLink* link = list ? list->Find(handle) : nullptr;
  if (link) link->BeginQuestion();
  return link;
}
}  // namespace

TDAHandle TrEVEDododOVE::DAOpenFile(const std::string& fileName, const std::optional<std::string>& password,
                                     std::string* failure) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  if (failure) failure->clear();
  try {
    // The link stays local until it has opened, so every failure path destroys it and leaves the
    // list unchanged.
    auto link = std::make_unique<TSmartPDFLink>();
    link->CreateFromFile(fileName, password);
    if (!link->Opened()) {
      // The reason is copied out here because the link goes when the function returns.
      if (failure) *failure = link->Failure();
      return 0;
    }
    if (!FDALinks) FDALinks.reset(new TDALinkList);
    const TDAHandle h = gNextHandle++;
    FDALinks->Links.emplace_back(h, std::move(link));
    return h;
  } catch (...) {
    if (failure) *failure = "cannot be read";
    return 0;
  }
}

int TrEVEDododOVE::DACloseFile(TDAHandle handle) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  if (!FDALinks) return 0;
  auto& links = FDALinks->Links;
  for (auto it = links.begin(); it != links.end(); ++it) {
    if (it->first != handle) continue;
    // Erasing ends the link's life and invalidates the iterator, hence the immediate return. A
    // second close of the same handle finds nothing and gives 0.
    links.erase(it);
    return 1;
  }
  return 0;
}

int TrEVEDododOVE::DAGetPageCount(TDAHandle handle) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  try {
    TSmartPDFLink* link = LinkOf(FDALinks.get(), handle);
    // 0 stands for an unknown handle as well as for a count that threw.
    return link ? link->Document()->CountPages() : 0;
  } catch (...) {
    return 0;
  }
}

std::string TrEVEDododOVE::DAGetFault(TDAHandle handle) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  try {
    TSmartPDFLink* link = LinkOf(FDALinks.get(), handle);
    // An unknown handle gives the same empty text as a document without a fault.
    return link ? link->Document()->Fault() : std::string();
  } catch (...) {
    return "cannot be read";
  }
}

TDAPageRef TrEVEDododOVE::DAFindPage(TDAHandle handle, int page) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  try {
    TSmartPDFLink* link = LinkOf(FDALinks.get(), handle);
    if (!link) return 0;
    // The reference leaves as a plain number. The size questions pass it through HandedOut before
    // using it as a pointer.
    return reinterpret_cast<TDAPageRef>(link->Document()->FindPageRef(page));
  } catch (...) {
    return 0;
  }
}

double TrEVEDododOVE::DAGetPageWidth(TDAHandle handle, TDAPageRef page) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  try {
    TSmartPDFLink* link = LinkOf(FDALinks.get(), handle);
    if (!link) return 0;
    TSmartPDFDocument* doc = link->Document();
    // The caller's number is looked up through the document rather than cast back. Null, or a
    // reference that is not a page, gives width 0.
    TPDFIndRef* ref = doc->HandedOut(static_cast<uintptr_t>(page));
    return ref && doc->IsPageRef(ref) ? doc->MediaBoxWidth(ref) : 0;
  } catch (...) {
    return 0;
  }
}

double TrEVEDododOVE::DAGetPageHeight(TDAHandle handle, TDAPageRef page) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  try {
    TSmartPDFLink* link = LinkOf(FDALinks.get(), handle);
    if (!link) return 0;
    TSmartPDFDocument* doc = link->Document();
    TPDFIndRef* ref = doc->HandedOut(static_cast<uintptr_t>(page));
    // The null test must come first, since IsPageRef and MediaBoxHeight receive the pointer.
    return ref && doc->IsPageRef(ref) ? doc->MediaBoxHeight(ref) : 0;
  } catch (...) {
    return 0;
  }
}

int TrEVEDododOVE::GhostScriptInit(const std::string& libraryPath) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  int result = 0;
  try {
    // A trial load: the path is kept only when all required entry points resolve. A failed trial
    // leaves the earlier path in force, and an empty path is refused here although LoadGhostScript
    // would take the default.
    if (!libraryPath.empty() && LoadGhostScript(libraryPath) == gssLoaded) {
      FGhostScriptPath = libraryPath;
      result = 1;
    }
  } catch (...) {
    result = 0;
  }
  // Runs after success, failure and exception alike, so the trial leaves no library loaded.
  UnloadGhostScript();
  return result;
}

TPdfPreviewFacts PdfPreviewFacts(const std::string& pdfFile, const std::optional<std::string>& password, int first,
                                 int count) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  TPdfPreviewFacts facts;
  // A size of 0 by 0 means unknown, which PreviewResolution accepts. A negative count gives an
  // empty list.
  facts.Sizes.assign(static_cast<size_t>(std::max(0, count)), {0.0, 0.0});
  try {
    TSmartPDFLink link;
    link.CreateFromFile(pdfFile, password);
    if (!link.Opened()) return facts;
    link.BeginQuestion();
    TSmartPDFDocument* doc = link.Document();
    const int pages = doc->CountPages();
    // Sound needs the whole range to exist: first 3 with count 2 needs at least 4 pages.
    facts.Sound = first >= 1 && count >= 1 && pages >= first + count - 1 && doc->Fault().empty();
    for (int i = 0; i < count && first + i <= pages; ++i) {
      // Slots keep their place when a page number is below 1: first 0 and count 3 leave Sizes[0]
      // at zero and put page 1 into Sizes[1].
      if (first + i < 1) continue;
      if (TPDFIndRef* ref = doc->FindPageRef(first + i))
        facts.Sizes[static_cast<size_t>(i)] = {doc->MediaBoxWidth(ref), doc->MediaBoxHeight(ref)};
    }
  } catch (...) {
    // Sizes read before the exception are still returned.
    facts.Sound = false;
  }
  return facts;
}

bool PdfSoundForPreview(const std::string& pdfFile, const std::optional<std::string>& password, int page) {
  return PdfPreviewFacts(pdfFile, password, page, 1).Sound;
}

int TrEVEDododOVE::GhostScriptGetPagePreview(const std::string& pdfFile, const std::string& outputFile, int device,
                                             int dpi, int page, const std::optional<std::string>& password) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  // Cleared first so that the text can only describe this call.
  FPreviewFailure.clear();
  try {
    const TPdfPreviewFacts facts = PdfPreviewFacts(pdfFile, password, page, 1);
    const auto [width, height] = facts.Sizes.empty() ? std::pair<double, double>(0, 0) : facts.Sizes[0];
    // Every preview is drawn in a process of its own under bounds (the
    // preview worker, else the Ghostscript program), at a resolution that
    // keeps a huge page small. Without either only a file our own reader
    // found sound is drawn, through the library in this process.
    if (GhostScriptPreviewsBounded(FGhostScriptPath))
      return GhostScriptRenderPageBounded(FGhostScriptPath, pdfFile, outputFile, device, dpi, page, password, width,
                                         height, &FPreviewFailure);
    if (!facts.Sound) {
      // A refused preview must not leave an earlier picture under the output name.
      if (FileExists(outputFile)) DeleteFile(outputFile);
      FPreviewFailure = "the file is damaged and no Ghostscript program is installed beside the library to draw it apart";
      return 0;
    }
    return GhostScriptRenderPage(FGhostScriptPath, pdfFile, outputFile, device, dpi, page, password, width, height);
  } catch (...) {
    // An exception inside the render can skip its own unload, so the binding is reset here.
    UnloadGhostScript();
    return 0;
  }
}

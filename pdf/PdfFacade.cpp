/*
 * Owns a list of in-memory PDF documents and keeps one document, image and font selected, which
 * the page, drawing and saving calls then act on. Lengths come in the caller's units and pass
 * through ToPoints, and drawing positions also through ToPageX and ToPageY, before they reach the
 * page tree or its painter. A typical run makes a document, sizes its page, adds an image, draws
 * it and saves; a streamed save must begin before the images that are to go straight to the file
 * are added. Calls such as NewPage, DrawImage and SaveToFile catch exceptions and return 0
 * instead.
 */
#include "pdf/PdfFacade.h"

#include <algorithm>
#include <cmath>

namespace {
const char* kProducer = "Quillet by Corvane Software";
constexpr double kMaxPageUnits = kMaxPdfPageSize;
}

// Both sides shrink by one factor: 28800 x 14400 gives the scale 0.5 and so 14400 x 7200. When it
// returns false, both arguments are unchanged.
bool FitPdfPageSize(double& width, double& height) {
  const double longer = std::max(width, height);
  // The sides are tested as !(x > 0) so that NaN is refused too: std::max can return the width
  // when only the height is NaN, and the finite test alone would miss it.
  if (!std::isfinite(longer) || longer <= kMaxPageUnits || !(width > 0) || !(height > 0)) return false;
  const double scale = kMaxPageUnits / longer;
  // The longer side is the largest size exactly; the other keeps the ratio.
  if (width >= height) {
    // The cap keeps rounding in the product from lifting the shorter side above the limit when the
    // sides are nearly equal.
    height = std::min(height * scale, kMaxPageUnits);
    width = kMaxPageUnits;
  } else {
    width = std::min(width * scale, kMaxPageUnits);
    height = kMaxPageUnits;
  }
  return true;
}

TrEVEDododOVE::TrEVEDododOVE() {
  // A facade always has a selected document with a current page.
  if (!NewDocument()) {
    FDocuments.push_back(std::make_unique<TPDFDocument>());
    FDocuments.back()->NewBlankDocument();
    SelectDocument(FDocuments.back().get());
  }
}

TrEVEDododOVE::~TrEVEDododOVE() = default;

// The document is blank and not yet selected on return. The list owns it on the heap, so the
// returned pointer stays good when the vector grows. Both dates share one time string and start
// out equal; SaveToFile later renews only ModDate.
TPDFDocument* TrEVEDododOVE::MakeDocument() {
  auto doc = std::make_unique<TPDFDocument>();
  doc->NewBlankDocument();
  const std::string now = PdfDateNow();
  doc->SetInfoEntry("Producer", kProducer);
  doc->SetInfoEntry("Creator", kProducer);
  doc->SetInfoEntry("CreationDate", now);
  doc->SetInfoEntry("ModDate", now);
  FDocuments.push_back(std::move(doc));
  return FDocuments.back().get();
}

TPDFDocument* TrEVEDododOVE::NewDocument() {
  try {
    FLastError = 0;
    TPDFDocument* doc = MakeDocument();
    SelectDocument(doc);
    SelectPage(1);
    return doc;
  } catch (...) {
    if (!FDocuments.empty() && FDocuments.back().get() != FSelectedDocument) FDocuments.pop_back();
    return nullptr;
  }
}

int TrEVEDododOVE::NewPage() {
  try {
    if (!FSelectedDocument) return 0;
    TPDFPageTree* tree = FSelectedDocument->PageTree();
    const int before = tree->PageCount();
    // The new page goes in after the last one and takes its size from the current page box.
    const double w = tree->PageBoxWidth(), h = tree->PageBoxHeight();
    tree->InsertPages(before + 1, 1, w, h);
    if (FSelectedFont) SelectFont(FSelectedFont);
    const int after = tree->PageCount();
    return after == before + 1 ? after : 0;
  } catch (...) {
    return 0;
  }
}

int TrEVEDododOVE::SelectPage(int page) {
  try {
    if (!FSelectedDocument) return 0;
    TPDFPageTree* tree = FSelectedDocument->PageTree();
    tree->ActivatePage(page);
    // SelectFont sets the size to 12, so the painter's size is read first and put back afterwards.
    // A size of 0 is not restored, which leaves the 12.
    const double size = tree->Painter().GetTextSize();
    SelectFont(FSelectedFont);
    if (size > 0) SetTextSize(size);
    return tree->CurrentPageNumber() == page ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int TrEVEDododOVE::SetOrigin(int origin) {
  if (FSelectedDocument) FSelectedDocument->Origin = (origin < 0 || origin > 3) ? 0 : origin;
  return 1;
}

int TrEVEDododOVE::SetPageDimensions(double width, double height) {
  try {
    if (!FSelectedDocument) return 0;
    TPDFPageTree* tree = FSelectedDocument->PageTree();
    if (!tree->CurrentPage()) return 0;
    const double w = ToPoints(width), h = ToPoints(height);
    // A box must be positive once written (four decimals) and within the
    // 14,400 units a PDF 1.4 page may measure; anything else keeps the old
    // size and fails.
    const auto usable = [](double v) { return std::isfinite(v) && v >= 0.00005 && v <= kMaxPageUnits; };
    if (!usable(w) || !usable(h)) return 0;
    const double oldW = tree->PageBoxWidth(), oldH = tree->PageBoxHeight();
    tree->SetPageBoxWidth(w);
    tree->SetPageBoxHeight(h);
    // The values are read back because the setters return no result here; if either side did not
    // take, both old sides are restored, so a page never keeps half a change.
    if (tree->PageBoxWidth() == w && tree->PageBoxHeight() == h) return 1;
    tree->SetPageBoxWidth(oldW);
    tree->SetPageBoxHeight(oldH);
    return 0;
  } catch (...) {
    return 0;
  }
}

double TrEVEDododOVE::PageWidth() {
  try {
    if (!FSelectedDocument || !FSelectedDocument->PageTree()->CurrentPage()) return 0;
    // Inverse of ToPoints: with a UnitScale of 2, a box 500 points wide reads as 1000.
    return FSelectedDocument->PageTree()->PageBoxWidth() * FSelectedDocument->UnitScale;
  } catch (...) {
    return 0;
  }
}

double TrEVEDododOVE::PageHeight() {
  try {
    if (!FSelectedDocument || !FSelectedDocument->PageTree()->CurrentPage()) return 0;
    return FSelectedDocument->PageTree()->PageBoxHeight() * FSelectedDocument->UnitScale;
  } catch (...) {
    return 0;
  }
}

int TrEVEDododOVE::CompressImages(int value) {
  if (!FSelectedDocument || (value != 0 && value != 1)) return 0;
  // AddImageFromStream reads this setting for each image, so a change affects only images added
  // afterwards.
  FSelectedDocument->CompressImages = value;
  return 1;
}

TPDFImage* TrEVEDododOVE::AddImageFromStream(TStream& stream, int page) {
  try {
    if (!FSelectedDocument) return nullptr;
    FLastMessage.clear();
    TPDFImage* image =
        FSelectedDocument->CreateImageFromStream(stream, page, FSelectedDocument->CompressImages);
    // A failed add leaves the earlier selected image in place, so DrawImage would still draw that
    // one.
    if (image) FSelectedImage = image;
    else FLastMessage = "not an image the PDF engine can embed";
    return image;
  } catch (const std::exception& e) {
    FLastMessage = e.what();
    return nullptr;
  } catch (...) {
    FLastMessage = "not an image the PDF engine can embed";
    return nullptr;
  }
}

std::string TrEVEDododOVE::WriteFailure() const {
  return FSelectedDocument ? FSelectedDocument->WriteFailure() : std::string();
}

int TrEVEDododOVE::SelectImage(TPDFImage* image) {
  if (!image || !FSelectedDocument || !FSelectedDocument->HasImage(image)) return 0;
  FSelectedImage = image;
  return 1;
}

int TrEVEDododOVE::DrawImage(double left, double top, double width, double height) {
  try {
    if (!FSelectedImage || !FSelectedDocument) return 0;
    TPDFPageTree* tree = FSelectedDocument->PageTree();
    if (!tree->CurrentPage()) return 0;
    // A PDF page's content refers to an image by a resource name, so the image is entered in the
    // page's resources before the painter draws it.
    tree->AddImageResource(*FSelectedImage);
    tree->Painter().DrawImageAt(*FSelectedImage, ToPageX(left), ToPageY(top), ToPoints(width), ToPoints(height));
    return 1;
  } catch (...) {
    return 0;
  }
}

int TrEVEDododOVE::SaveToFile(const std::string& fileName) {
  try {
    FLastError = 0;
    FLastFaultPage = 0;
    if (!FSelectedDocument) return 0;
    FSelectedDocument->SetInfoEntry("ModDate", PdfDateNow());
    if (FSelectedDocument->SaveDocumentToFile(fileName)) return 1;
    // A fault page above 0 means a page's data was refused. For other failures FLastFaultPage
    // stays 0 and FLastMessage is not touched, so the message belongs to this save only when a
    // page is named.
    if (const TPDFDataChecks::TFault& f = FSelectedDocument->DataFault(); f.Page > 0) {
      FLastFaultPage = f.Page;
      FLastMessage = f.Text;
    }
    return 0;
  } catch (...) {
    return 0;
  }
}

int TrEVEDododOVE::BeginSaveToFile(const std::string& fileName) {
  try {
    FLastError = 0;
    if (!FSelectedDocument) return 0;
    return FSelectedDocument->BeginSaveToFile(fileName) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int TrEVEDododOVE::FreeOtherDocuments() {
  const size_t before = FDocuments.size();
  // The selected image and font survive, since selecting them requires that they belong to the
  // selected document.
  std::erase_if(FDocuments, [this](const std::unique_ptr<TPDFDocument>& d) { return d.get() != FSelectedDocument; });
  return static_cast<int>(before - FDocuments.size());
}

int TrEVEDododOVE::SelectDocument(TPDFDocument* document) {
  for (const auto& d : FDocuments) {
    // The pointer is compared with the owned documents before it is used, so null or a freed
    // document gives 0 and changes no selection. Image and font selections restart at index 0
    // rather than returning to what was last chosen in that document.
    if (d.get() == document) {
      FSelectedDocument = document;
      FSelectedImage = document->ImageByIndex(0);
      FSelectedFont = document->FontByIndex(0);
      return 1;
    }
  }
  return 0;
}

int TrEVEDododOVE::SelectedPage() const {
  return FSelectedDocument ? FSelectedDocument->PageTree()->CurrentPageNumber() : 0;
}

int TrEVEDododOVE::SelectFont(TPDFFont* font) {
  try {
    if (!font || !FSelectedDocument || !FSelectedDocument->HasFont(font)) return 0;
    FSelectedFont = font;
    TPDFPageTree* tree = FSelectedDocument->PageTree();
    if (tree->CurrentPage()) tree->AddFontResource(*font);
    // The size always goes back to 12, so a caller wanting another size must call SetTextSize
    // after this.
    tree->Painter().SetFont(font, 12);
    return 1;
  } catch (...) {
    return 0;
  }
}

double TrEVEDododOVE::GetTextSize() {
  return FSelectedDocument ? FSelectedDocument->PageTree()->Painter().GetTextSize() : 0;
}

int TrEVEDododOVE::SetTextSize(double size) {
  try {
    if (!FSelectedDocument) return 0;
    // AddStandardFont also selects the font it adds, which is what lets the next test pass for a
    // document that had none.
    if (FSelectedDocument->FontCount() == 0) AddStandardFont(4);
    if (!FSelectedFont) return 0;
    TPDFPainter& p = FSelectedDocument->PageTree()->Painter();
    p.SetFont(p.Font() ? p.Font() : FSelectedFont, size);
    return 1;
  } catch (...) {
    return 0;
  }
}

TPDFFont* TrEVEDododOVE::AddStandardFont(int index) {
  try {
    if (!FSelectedDocument) return nullptr;
    TPDFFont* font = FSelectedDocument->AddStandardFont(index);
    if (font) SelectFont(font);
    return font;
  } catch (...) {
    return nullptr;
  }
}

double TrEVEDododOVE::ToPoints(double v) const {
  const double s = FSelectedDocument ? FSelectedDocument->UnitScale : 1.0;
  return s != 0 ? v / s : v;
}

double TrEVEDododOVE::ToPageX(double x) {
  const int o = FSelectedDocument ? FSelectedDocument->Origin : 0;
  // Origins 2 and 3 measure x from the right edge.
  if (o == 2 || o == 3) return FSelectedDocument->PageTree()->PageBoxWidth() - ToPoints(x);
  return ToPoints(x);
}

double TrEVEDododOVE::ToPageY(double y) {
  const int o = FSelectedDocument ? FSelectedDocument->Origin : 0;
  // Origins 1 and 2 flip y: at scale 1 on a page 800 points high, y = 100 becomes 700.
  if (o == 1 || o == 2) return FSelectedDocument->PageTree()->PageBoxHeight() - ToPoints(y);
  return ToPoints(y);
}

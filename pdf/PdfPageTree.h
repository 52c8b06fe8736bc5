// The pages of a document: counting and finding pages in the page tree,
// one current page at a time with its content streams bound to the painter,
// page sizes, inserting pages and entering resources.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "pdf/PdfObjects.h"
#include "pdf/PdfPainter.h"

class TPDFImage;

// The current page's annotation array.
class TPDFAnnots {
public:
  void SetArray(TPDFArray* a) { FArray = a; }
  void Clear() {
    FArray = nullptr;
    FSelected = -1;
  }
  int Count() const { return FArray ? FArray->Count() : 0; }
  TPDFArray* Array() const { return FArray; }

private:
  TPDFArray* FArray = nullptr;
  int FSelected = -1;
};

class TPDFPageTree {
public:
  // Content streams made here carry /LC /zADO; drawing is appended only to
  // a last stream that carries it and holds at most this many characters.
  static constexpr size_t MaxStreamText = 500000;

  TPDFPageTree(TPDFDictionary* root, const std::vector<std::unique_ptr<TPDFImage>>* images);

  int PageCount();
  TPDFDictionary* FindPage(int n);
  void ActivatePage(int n);
  int CurrentPageNumber() const { return FCurrentNumber; }
  TPDFDictionary* CurrentPage() const { return FCurrentPage; }
  bool PageEditable() const { return FEditable; }
  const std::vector<TPDFStream*>& ContentStreams() const { return FStreams; }
  int CurrentLayer() const { return FLayer; }

  double PageBoxWidth();
  double PageBoxHeight();
  void SetPageBoxWidth(double w);
  void SetPageBoxHeight(double h);
  void InsertPages(int position, int count, double width, double height);
  TPDFDictionary* PageResources();
  void AddImageResource(TPDFImage& image);
  void AddFontResource(TPDFFont& font);
  void StoreContent();

  TPDFPainter& Painter() { return FPainter; }
  // The document's image list, given at creation.
  const std::vector<std::unique_ptr<TPDFImage>>* Images() const { return FImages; }
  TPDFAnnots& Annots() { return FAnnots; }
  bool AppendToForeignContent = false;
  bool LayersCombined = false;
  std::function<void(TPDFDictionary*)> OnPageActivated;

private:
  TPDFDictionary* FindPageIn(TPDFArray* kids, int n, int& count, TPDFArray** holder, int* index, int depth);
  TPDFStream* NewMarkedStream();
  void PageBox(double& w, double& h);
  void SetBoxes(double w, double h);
  void AddResource(const char* kind, const std::string& name, TPDFIndRef* ref);

  TPDFStructure* FPool = nullptr;
  TPDFDictionary* FRoot = nullptr;
  int FCurrentNumber = 0;
  TPDFDictionary* FCurrentPage = nullptr;
  TPDFDictionary* FLastParent = nullptr;
  std::vector<TPDFStream*> FStreams;
  TPDFPainter FPainter;
  bool FEditable = false;
  int FLayer = 0;
  const std::vector<std::unique_ptr<TPDFImage>>* FImages;
  bool FWidthCached = false, FHeightCached = false;
  double FWidth = 0, FHeight = 0;
  TPDFAnnots FAnnots;
  std::vector<TPDFDictionary*> FCache;
};

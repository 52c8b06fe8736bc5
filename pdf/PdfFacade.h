// The PDF facade: the one object through which the application builds and
// writes PDF documents. Every method reports its outcome in its result
// (1/0, or a handle where a null handle means failure) and never raises.
// Handles stay valid until the facade is destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pdf/PdfDocument.h"
#include "platform/core/Streams.h"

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
  int SaveToFile(const std::string& fileName);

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

  int LastError() const { return FLastError; }
  // Why the last AddImageFromStream gave no image ("" after a success).
  const std::string& LastMessage() const { return FLastMessage; }
  int DocumentCount() const { return static_cast<int>(FDocuments.size()); }

private:
  TPDFDocument* MakeDocument();

  std::vector<std::unique_ptr<TPDFDocument>> FDocuments;
  TPDFDocument* FSelectedDocument = nullptr;
  TPDFImage* FSelectedImage = nullptr;
  TPDFFont* FSelectedFont = nullptr;
  int FLastError = 0;
  std::string FLastMessage;
};

// Single-image PDF files: each page shows one px1g or px24RGB image, scaled
// to touch the page on two sides from the top-left corner. Bilevel pages are
// stored uncompressed, run-length, CCITT G4 or G3 2-D, or LZW; colour pages
// uncompressed, JPEG or LZW (PdfCompression).
#pragma once

#include <memory>

#include "imaging/model/PxPdfObjects.h"

class TStream;
class TPxBitmap;
class TPxIOParams;
struct TPxProgressRec;

std::unique_ptr<TPxPDFDocRec> BeginPdf();
void WritePdfPage(TPxPDFDocRec& doc, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);
// Writes the document from the stream's position and frees it; a failed
// write sets the aborting flag.
void EndPdf(std::unique_ptr<TPxPDFDocRec> doc, TStream& stream, TPxIOParams& params, TPxProgressRec& progress);
// A one-page file.
void SavePdf(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

void WritePdfFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

// PostScript Level 2 documents following the Document Structuring
// Conventions, one scaled image per page: bilevel pages run-length or CCITT
// G4 / G3 2-D coded, colour pages run-length (one block per row and channel)
// or JPEG coded, all through ASCII85. There is no PostScript reader.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TStream;
class TPxBitmap;
class TPxIOParams;
struct TPxProgressRec;

// An open document: where the "%%Pages: " line starts, where the next page
// or the trailer goes, and the pages written so far.
struct TPxPSHandle {
  int64_t PagesLine = 0;
  int64_t End = 0;
  int Pages = 0;
};

// Raise EWriteError when the stream takes fewer bytes than written.
std::unique_ptr<TPxPSHandle> BeginPostScript(TStream& stream, TPxIOParams& params);
void AddPostScriptPage(TPxPSHandle& handle, TStream& stream, TPxBitmap& bitmap, TPxIOParams& params,
                       TPxProgressRec& progress);
void WritePostScriptPage(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress,
                         int pageNumber, int paperWidth, int paperHeight, bool fillPaper = false);
// Appends the page's coded data to out; returns the count for %%BeginData
// (ASCII85 characters without line breaks and terminators).
int64_t WritePostScriptImageData(std::vector<uint8_t>& out, TPxBitmap& bitmap, TPxIOParams& params,
                                 TPxProgressRec& progress);
void EndPostScript(std::unique_ptr<TPxPSHandle> handle, TStream& stream);
// A one-page document of a px1g or px24RGB image; a failed write sets the
// aborting flag.
void SavePostScript(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

void WritePostScriptFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

// DCX: multi-page containers of PCX images. The file starts with the magic
// 0x3ADE68B1 and a table of page offsets ending with 0.
#pragma once

#include <string>

class TStream;
class TPxBitmap;
class TPxIOParams;
struct TPxProgressRec;

// Pages in the offset table (the magic is skipped unchecked); the stream
// position is kept.
int DcxPageCount(TStream& stream);
// The page count of a file opened for reading (others may read too); 0 when
// it cannot be opened or is not a DCX file.
int DcxFilePageCount(const std::string& fileName);
// Reads page DcxImageIndex (clamped into the pages there are).
void LoadDcxPage(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly);
// Rewrites the stream as a DCX with the image inserted as page DcxImageIndex
// (the page count appends). An empty stream counts as a DCX without pages.
// When the stream is not a DCX, or the page cannot be written, the aborting
// flag is set and the stream is left as it was.
void InsertDcxPage(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

void ReadDcxFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void WriteDcxFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

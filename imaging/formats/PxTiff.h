// TIFF reader and writer: multi-page files, strips and tiles, compressions
// none, CCITT (modified Huffman, G3 1-D and 2-D, G4), LZW, PackBits, Deflate
// (8 and 32946) and JPEG, with the page's metadata (resolution, texts, EXIF
// and GPS directories, IPTC, XMP, ICC profile, imaging annotations).
//
// Every size, count and offset read from a file is checked before use. An IFD
// chain is walked with a set of the offsets already seen and a page cap, so a
// chain that loops ends instead of hanging. A page that cannot be decoded sets
// the progress record's aborting flag and says why in Params.ReadMessage; a
// page whose data ends early keeps the rows read so far (the rest stay 0) and
// names the missing part in ReadMessage without failing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TPxBitmap;
class TPxIOParams;
class TPxMask;
class TStream;
struct TPxProgressRec;

// The most pages the readers and the append walk follow in one chain.
constexpr int TiffMaxPages = 65536;

// Reads page Params->TiffImageIndex() of the TIFF at the stream's position.
//   bitmap: filled (allocated by the reader); nil in count mode.
//   pageCount: the number of IFDs in the chain.
//   params: nil for count mode (only pageCount is set).
//   paramsOnly: tags only, no pixels.
//   alphaMask: when the page carries alpha and this is nil, a mask is
//     created (the caller owns it); a given mask is sized and filled.
//   relativeOffsets: offsets count from the stream position at entry, else
//     from the start of the stream.
//   ignoreAlpha: no mask is made or filled.
//   preview: the page may be at most 400 x 400 pixels.
// Failure: progress aborting flag set, reason in params->ReadMessage.
void LoadTiff(TPxBitmap* bitmap, TStream& stream, int& pageCount, TPxIOParams* params, TPxProgressRec& progress,
              bool paramsOnly, TPxMask*& alphaMask, bool relativeOffsets, bool ignoreAlpha, bool preview);

// The number of pages (IFDs) of the TIFF at the stream's position; 0 for a
// stream that is not TIFF. Never raises on damaged data.
int TiffPageCount(TStream& stream);
// The same; damage tells when the chain of pages leaves the file (the file
// ends early), points into its header, loops back or stops at an empty
// directory that has pages after it: the pages counted are those before the
// break. Empty for a sound chain.
int TiffPageCount(TStream& stream, std::string& damage);

// Content tests; the stream position is restored.
bool IsTiffHeader(TStream& stream);
bool IsCameraRawTiff(TStream& stream);

// Writes one page. append false: a new little-endian TIFF at the stream's
// position. append true: the stream stands at the start of an existing "II"
// TIFF; the page is linked in as page Params.TiffImageIndex() (at the end
// when that is at or past the page count). Offsets are counted from the TIFF's
// own start, so a TIFF written behind a stream header block reads back from a
// window over the block. bitmap nil writes an IFD of metadata only.
// Returns the page count after the call (0 when an append is refused).
// Params' BitsPerSample, SamplesPerPixel, TiffPhotometric and TiffCompression
// are left as the page was actually written.
int SaveTiff(TStream& stream, bool append, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress);

// Where a chain written page after page ends: a writer that appends many
// pages to one stream passes the same cursor to every call, so each page is
// linked to the last without walking the chain again (a save of n pages reads
// no directories). The cursor is used only for an append at the end
// (TiffImageIndex at or past its page count) of the TIFF it was filled for;
// any other call walks the chain and refills or clears it.
struct TPxTiffAppendCursor {
  int64_t Base = -1;     // stream position of the TIFF's start
  int64_t LinkPos = -1;  // stream position of the last directory's link field
  int Pages = 0;         // pages in the chain
};
int SaveTiff(TStream& stream, bool append, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress,
             TPxTiffAppendCursor* cursor);

// The registry's reader and writer (page TiffImageIndex with its alpha
// channel; the writer writes a new single-page file).
void ReadTiffFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly,
                  TPxProgressRec& progress);
void WriteTiffFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

// PackBits coding of one row (each row packed by itself).
void PackBitsEncodeRow(const uint8_t* row, int length, std::vector<uint8_t>& out);

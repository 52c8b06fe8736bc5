// BMP and DIB reader and writer: Windows 3 (40-byte), OS/2 1.x (12-byte) and
// OS/2 2.x (64-byte) headers, longer Windows headers on reading, packed DIBs
// without a file header, 1/4/8/16/24/32-bit pixels (and 2-bit ones on
// reading), RLE4 and RLE8, bit fields of any arrangement with an alpha mask,
// JPEG or PNG data in place of the pixels (reading), top-down rows and the
// alpha byte of 32-bit pixels.
#pragma once

#include <cstdint>
#include <memory>

class TStream;
class TPxBitmap;
class TPxIOParams;
class TPxMask;
struct TPxProgressRec;

// Reads one image at the stream's position. sizeLimit: the bytes the image
// occupies from there (0 = unknown: the rest of the stream; the file
// header's size is not trusted).
// paramsOnly fills the parameters only. noFileHeader reads a packed DIB that
// starts with its info header. alphaMask receives the alpha of 16- and 32-bit
// pixels (the fourth byte, or the alpha mask's bits) unless ignoreAlpha
// (reset when they are all 0 or all 255). Two colours other than black and
// white give a colour image. A stream without "BM" and a header that cannot
// describe an image set the aborting flag; a depth and compression that
// cannot be read also say why in ReadMessage. Pixel data that ends before
// the image keeps the rows read (the rest zero) and sets PageDamaged with
// ReadMessage, as does a pixel offset put right.
void LoadBmp(TStream& stream, TPxBitmap* bitmap, int64_t sizeLimit, TPxIOParams& params, TPxProgressRec& progress,
             bool paramsOnly, bool noFileHeader, std::unique_ptr<TPxMask>& alphaMask, bool ignoreAlpha);

// Writes one BMP file at the stream's position: bit count from
// BitsPerSample / SamplesPerPixel (1, 4, 8) or the image (32 with an alpha
// channel, else 24); header form from BmpVersion, run-length coding from
// BmpCompression. saveAlpha puts the alpha channel into the fourth byte of
// 32-bit pixels (255 otherwise). A short write sets the aborting flag.
void SaveBmp(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress, bool saveAlpha);

// The registry's reader and writer (the BMP load and save fronts). The
// reader also takes a file that starts with the info header (no file
// header); it keeps alpha when BmpAlphaChannel asks for it or the file names
// an alpha mask.
void ReadBmpFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void WriteBmpFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

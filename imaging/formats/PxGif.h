// GIF reader and writer (GIF87a and GIF89a).
//
// LoadGif reads one image of a file with its palette, position, delay,
// disposal and transparency, collects every comment and counts the images;
// SaveGif writes one image as a complete single-image GIF89a file;
// GifDeleteImage copies a file without one of its images (or only counts
// them). The LZW coding is reached through the parameters' codec references
// or the process-wide GifLzwDecodeProc / GifLzwEncodeProc.
#pragma once

#include <memory>
#include <string>

class TStream;
class TPxBitmap;
class TPxIOParams;
class TPxMask;
struct TPxProgressRec;

// Reads image GifImageIndex of the parameters; imageCount receives the number
// of images in the file. alphaMask is created when the image has transparent
// pixels (unless ignoreAlpha) and reset when it turns out fully opaque.
// Damaged data, a missing decoder, an image the file does not hold or a
// frame too large for its data set the aborting flag.
void LoadGif(TStream& stream, TPxBitmap* bitmap, int& imageCount, TPxIOParams& params, TPxProgressRec& progress,
             bool paramsOnly, std::unique_ptr<TPxMask>& alphaMask, bool ignoreAlpha);

// Writes bitmap as one GIF from the stream's position; an alpha channel
// reserves the last palette entry for transparent pixels.
void SaveGif(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);
// Writes a new file through a temporary sibling that replaces fileName only
// when complete.
void SaveGifFile(const std::string& fileName, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

// Copies the file without image imageIndex (-1: nothing left out) and
// returns the number of images kept; with write the copy replaces the file
// (through a temporary file and a rename). A file that is not GIF gives 0
// and stays unchanged. A missing file raises.
int GifDeleteImage(const std::string& fileName, int imageIndex, bool write);
// The number of images of a GIF file, 0 on any error.
int GifFileImageCount(const std::string& fileName);

// The registry's reader and writer (the GIF load and save fronts). The reader
// composes frame GifImageIndex the way a player shows it (earlier frames,
// positions, disposal 2, transparency) on a canvas of the logical screen.
void ReadGifFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void WriteGifFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

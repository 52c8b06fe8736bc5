// Truevision TGA files with their extension area and footer.
//
// Reading gives px1g for 1-bit files and px24RGB for all others; alpha (from
// 32-bit pixels, 16-bit gray + alpha pixels, the top bit of 16-bit colour
// pixels that declare one attribute bit, or a 32-bit colour map) becomes the
// image's alpha channel, and is dropped when every value is 0. Writing takes px24RGB and px1g
// images: 1-bit, 4- and 8-bit colour-mapped, 8-bit gray, 24-bit, and 32-bit
// when the image's alpha channel is not fully opaque.
#pragma once

class TStream;
class TPxBitmap;
class TPxIOParams;
struct TPxProgressRec;

void LoadTga(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly,
             bool ignoreAlpha);
void SaveTga(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

void ReadTgaFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void WriteTgaFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

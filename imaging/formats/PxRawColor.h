// Camera RAW developing: the fixed colour matrices, white balance and
// scaling, bilinear demosaicing, conversion to RGB with the brightness
// histogram, the tone table and the 24- or 48-bit output, the turn back
// from the 45-degree (Fuji) layout, and the Foveon interpolation.
//
// Every real-to-integer conversion clamps in double first and then
// truncates, so file ratios, gamma and brightness of any value give defined
// results.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/formats/PxRawContext.h"

class TPxBitmap;
class TStream;
class TPxIOParams;
struct TPxProgressRec;

// The fixed matrices (each turns useMatrix on).
void Coolpix950Matrix(CameraRawContext& c);
void SonyF828Matrix(CameraRawContext& c);
void KodakDc20Matrix(CameraRawContext& c, float weight);
// Rows scaled by preMul[0..2]; three columns.
void FoveonMatrix(CameraRawContext& c);
// The four-colour (green, magenta, cyan, yellow) matrix.
void GmcyInverseMatrix(CameraRawContext& c);

// White balance and scaling to the white level (every sensor but Foveon).
void ScaleRawColors(CameraRawContext& c);
// Bilinear demosaicing of the interior pixels (filters not 0).
void RawDemosaic(CameraRawContext& c);
// Camera colours to RGB over the area inside trim; fills histogram
// (8192 entries) and sample 3 with the brightness.
void ConvertRawToRgb(CameraRawContext& c, std::vector<uint32_t>& histogram);
// The output bitmap: px24RGB (blue, green, red in memory) or, with bits48,
// pxRGB48. Raises ": Out of memory in WritePpm()" / "WritePpm16()".
void WriteRawOutput(CameraRawContext& c, const std::vector<uint32_t>& histogram, TPxBitmap& bitmap, bool bits48);
// Turns a bitmap of the 45-degree layout upright; nothing when its first
// row holds no non-black pixel or the sizes leave no picture.
void FujiRotate(TPxBitmap& bitmap);

// Sharpening, noise reduction and colour transform of a Foveon working
// image (all three samples of every pixel set).
void FoveonInterpolate(CameraRawContext& c);
// The Foveon tone curves: curve(x) for the table number 1..5.
int FoveonCurve(int table, int x);

// Identification of the camera (container, per-camera settings, decoder).
// 0 on success with the position at the raw data, 1 otherwise.
int IdentifyCamera(CameraRawContext& c);
bool Coolpix990Test(CameraRawContext& c);
bool Coolpix2100Test(CameraRawContext& c);
bool DimageZ2Test(CameraRawContext& c);

// Canon CIFF metadata and preview: texts, sizes, the maker note (tags 1 and
// 4) and the smallest embedded JPEG into ExifThumbnail. Reads from position
// 0; nothing changes unless the header marks a CIFF file.
void ReadCiffMetadata(TStream& stream, TPxIOParams& params);

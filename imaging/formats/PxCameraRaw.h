// The camera RAW reader: turns the sensor file of a digital camera into a
// developed 24-bit (or, with NativePixelFormat, 48-bit) RGB image, or hands
// back the file's embedded preview.
#pragma once

#include <string>

class TPxBitmap;
class TPxIOParams;
class TStream;
struct TPxProgressRec;

// Reads from position 0 whatever the stream's position. With paramsOnly the
// camera is identified and the parameters filled, the bitmap is left alone.
// An unknown file sets the aborting flag and changes nothing but what the
// preview step read; decoder failures raise EPxRawException.
void LoadCameraRaw(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
// True when the stream is a camera file the reader knows. Decodes nothing,
// never raises, and keeps the stream's position.
bool IsCameraRaw(TStream& stream);
// One line about a camera file: camera text, raw and used size, colour
// pattern and decoder ("" when the camera is not known). Keeps the position.
std::string CameraRawSummary(TStream& stream);
// The registry's reader for file type 20.
void ReadCameraRawFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly,
                       TPxProgressRec& progress);

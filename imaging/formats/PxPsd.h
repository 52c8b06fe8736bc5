// Photoshop documents (version 1): the composite image, the layers with
// their opacity, visibility, names and user masks, and the image resources
// for resolution, IPTC, ICC profile, thumbnail, transparent index and XMP.
//
// Depths 1, 8 and 16 are read in the modes that have a pixel format here:
// bitmap (1 bit), gray and duotone, indexed, RGB, CMYK and Lab. Without the
// native pixel format every image that is not px1g is handed back as
// px24RGB.
#pragma once

#include "imaging/model/PxLayer.h"

class TStream;
class TPxBitmap;
class TPxIOParams;
struct TPxProgressRec;

// loadLayers: the layers into `layers` instead of the composite. With
// layers nil the layer section is skipped. A damaged file sets the aborting
// flag.
void LoadPsd(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly,
             bool loadLayers, TPxLayerList* layers);
// Writes the composite and the layers (an empty list writes the composite as
// the only layer). A pixel format without a PSD mode sets the aborting flag
// and writes nothing.
void SavePsd(TStream& stream, TPxIOParams& params, TPxProgressRec& progress, TPxBitmap* bitmap,
             TPxLayerList& layers);
// Brings every layer that is not a mask to the composite's pixel format and
// to its layer size.
void NormalizePsdLayers(TPxBitmap* bitmap, TPxLayerList& layers);

// The registry's reader (composite; the alpha of a single layer becomes the
// image's alpha channel) and writer (composite only).
void ReadPsdFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void WritePsdFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

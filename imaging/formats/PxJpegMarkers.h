// The JPEG save fronts' marker preparation: before a page is encoded, the
// IPTC datasets and the XMP packet of its parameters are written into the
// APP13 and APP1 markers that the JPEG writer emits, so that edits made to
// them reach the file.
#pragma once

class TPxIOParams;

// IPTC: when the dataset list was changed by the user, or holds datasets
// while the marker list is empty, the datasets are built into one APP13
// block (Photoshop image-resource wrapper) that replaces the first APP13
// marker or is appended; an empty list removes the first APP13 marker.
// XMP: when params.Xmp is not empty, the first APP1 marker holding an XMP
// packet is removed and an APP1 block built from params.Xmp is appended.
// A block too large for one marker leaves the markers as they were.
void PrepareJpegMarkers(TPxIOParams& params);

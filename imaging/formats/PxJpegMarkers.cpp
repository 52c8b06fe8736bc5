/*
 * Brings the stored markers in line with the picture's IPTC datasets and XMP text before encoding.
 * The IPTC block is settled first, keeping its place when one exists. The XMP block follows and
 * goes to the end of the list.
 */
#include "imaging/formats/PxJpegMarkers.h"

#include <cstdint>
#include <vector>

#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxEncodings.h"
#include "imaging/model/PxMarkers.h"

namespace {
constexpr uint8_t App1 = 0xE1;
constexpr uint8_t App13 = 0xED;
}  // namespace

void PrepareJpegMarkers(TPxIOParams& params) {
  TPxMarkerList& markers = params.JpegMarkers();
  TPxIPTCInfoList& iptc = params.IptcInfo();
  if (iptc.ChangedByUser() || (iptc.Count() > 0 && markers.Count() == 0)) {
    const std::vector<uint8_t> block = iptc.SaveToBuffer(true);
    const int at = markers.IndexOfType(App13);
    if (block.empty()) {
      if (at >= 0) markers.DeleteMarker(at);
    } else if (at >= 0) {
      markers.SetMarker(at, App13, block.data(), static_cast<int>(block.size()));
    } else {
      markers.AddMarker(App13, block.data(), static_cast<int>(block.size()));
    }
  }
  if (!params.Xmp.empty()) {
    const std::vector<uint8_t> block = BuildXMPBlock(params.Xmp);
    // Tested before the old packet is removed, so an oversized one leaves it in place; the IPTC
    // change above still stands.
    if (block.size() > size_t(MaxMarkerDataLength)) return;
    for (int i = 0; i < markers.Count(); ++i)
      if (markers.MarkerType(i) == App1 && FindXMPPacket(markers.MarkerData(i), markers.MarkerLength(i)) >= 0) {
        // Deleting shifts the later indexes, so the loop ends here.
        markers.DeleteMarker(i);
        break;
      }
    markers.AddMarker(App1, block.data(), static_cast<int>(block.size()));
  }
}

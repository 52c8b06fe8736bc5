// Camera RAW containers and sensor-data decoders on arbitrary data. The
// first 8 bytes choose the routine and the context fields (sizes, margins,
// pattern, half size, maker); the rest is the file. Selector 0 runs the
// container parsing over the whole input.
#include <cstdint>
#include <cstring>

#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxRawContext.h"
#include "platform/core/Streams.h"

namespace {

// Gives the call the one-argument, void-returning shape that the table's entries need.
void Dc4050(CameraRawContext& c) { KodakDc4050LoadRaw(c); }

using TDecoder = void (*)(CameraRawContext&);
// The order fixes which selector runs which routine: with 33 entries, h[0] = 35 gives 35 % 34 = 1
// and so entry 0, CanonCompressedLoadRaw. Adding or removing an entry changes the divisor too, so
// stored inputs then run other routines.
const TDecoder Decoders[] = {
    CanonCompressedLoadRaw,   LjpegLoadRaw,           NikonCompressedLoadRaw,   Powershot600LoadRaw,
    PowershotA5LoadRaw,       NikonPackedLoadRaw,     Coolpix2100LoadRaw,       Coolpix950LoadRaw,
    Packed12LoadRaw,          UnpackedBe16LoadRaw,    UnpackedBeShr2LoadRaw,    UnpackedBeShl2LoadRaw,
    UnpackedBeShl4LoadRaw,    UnpackedLeShr2LoadRaw,  OlympusInterlacedLoadRaw, EightBitLoadRaw,
    Casio5700LoadRaw,         NucoreLoadRaw,          ImaconIxpressLoadRaw,     FinepixS5000LoadRaw,
    FinepixS7000LoadRaw,      FinepixF700LoadRaw,     FinepixS2proLoadRaw,      PhaseoneLoadRaw,
    RolleiD530LoadRaw,        KodakEasyLoadRaw,       KodakDc120UncompressedLoadRaw, KodakDc120JpegLoadRaw,
    KodakDcrLoadRaw,          KodakYccLoadRaw,        Dc4050,                   SonyF828LoadRaw,
    FoveonTreeLoadRaw,
};
constexpr int DecoderCount = int(sizeof Decoders / sizeof Decoders[0]);

// The index into this list is taken modulo a literal 7, which must follow the list's length.
const char* const Models[] = {"E2100", "E950", "BMQ", "DC40", "DC50", "DC25", "D70"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 1 << 20) return 0;
  const uint8_t* h = data;
  // Offsets in the stream count from the ninth input byte, for the container parsing too.
  TReadOnlyMemoryStream stream(data + 8, int64_t(size - 8));
  CameraRawContext c;
  RawAttach(c, stream);
  const int selector = h[0] % (DecoderCount + 1);
  try {
    if (selector == 0) {
      IdentifyCameraContainer(c);
      return 0;
    }
    c.height = 1 + h[1] % 48;
    c.width = 1 + h[2] % 48;
    c.rawHeight = c.height + h[3] % 4;
    // One byte feeds three fields: h[4] = 0x2D gives 5 extra columns, left margin 1 and top margin
    // 1.
    c.rawWidth = c.width + (h[4] & 7);
    c.leftMargin = (h[4] >> 3) & 3;
    c.topMargin = (h[4] >> 5) & 1;
    c.filters = (h[5] & 1) ? 0 : 0x94949494u;
    c.shrink = (h[5] >> 1) & 1;
    c.tiffCompression = (h[5] & 4) ? 34713 : 0;
    c.canonTable = h[5] >> 4;
    std::strcpy(c.make, (h[6] & 1) ? "KODAK" : "Canon");
    std::strcpy(c.model, Models[(h[6] >> 1) % 7]);
    c.curveOffset = h[7] & 1 ? 0 : h[7];
    // The top four bits are the length, except that 15 becomes 70000; they also take part in the
    // choice of model above.
    c.curveLength = h[6] >> 4 == 15 ? 70000 : h[6] >> 4;
    c.dataOffset = h[7] >> 4;
    RawAllocImage(c);
    RawSeek(c, c.dataOffset);
    // Selector 0 has returned by now, so the index runs from 0 to 32.
    Decoders[selector - 1](c);
  } catch (const EPxRawException&) {
  } catch (const EPxJpegException&) {
  }
  return 0;
}

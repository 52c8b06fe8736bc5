// TIFF writer. One call writes one page: the page (image data, out-of-line
// tag values and the IFD) is assembled in memory and written in one piece, so
// a failed write leaves an existing chain untouched; only then is the link
// that points at the new page patched in.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imaging/formats/PxCcitt.h"
#include "imaging/formats/PxDeflate.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/formats/PxTiffLzw.h"
#include "imaging/formats/quantize/PxQuantizer.h"
#include "imaging/io/PxColorSpaceRow.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/model/PxMarkers.h"
#include "imaging/model/PxStreams.h"
#include "imaging/model/PxTagsHandler.h"
#include "imaging/proc/PxBits.h"
#include "imaging/proc/PxColorReduce.h"
#include "platform/core/Streams.h"

namespace {

// Strips hold about this much image memory each.
constexpr int64_t StripMemory = 524288;

struct TTag {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  std::vector<uint8_t> Data;  // little-endian
  // The value lies in the file already: Data holds its position (a block
  // whose inner offsets count from where it was written).
  bool Placed = false;
};

// The bytes of a text, copied by size.
std::vector<uint8_t> BytesOf(const std::string& s) {
  std::vector<uint8_t> v(s.size());
  if (!s.empty()) std::memcpy(v.data(), s.data(), s.size());
  return v;
}

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// A double as numerator / denominator: round(v x d) / d with d from 1000000
// down while v x d would not fit (limit: the largest numerator).
void RationalOf(double v, uint32_t& num, uint32_t& den, double limit = 4294967295.0) {
  if (!std::isfinite(v) || v < 0) v = 0;
  uint32_t d = 1000000;
  while (d > 1 && v * d > std::min(limit, 2147483640.0)) d /= 10;
  double n = std::nearbyint(v * d);
  if (n > limit) n = limit;
  num = uint32_t(n);
  den = d;
}

// A signed value as a signed rational (both halves 32-bit signed).
void SignedRationalOf(double v, int32_t& num, int32_t& den) {
  if (!std::isfinite(v)) v = 0;
  uint32_t n, d;
  RationalOf(std::fabs(v), n, d, 2147483647.0);
  num = v < 0 ? -int32_t(n) : int32_t(n);
  den = int32_t(d);
}

// A text without the NULs that end it in the file.
std::string WithoutNul(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

class TTagList {
public:
  std::vector<TTag> Tags;

  void Add(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data) {
    for (auto it = Tags.begin(); it != Tags.end(); ++it)
      if (it->Tag == tag) {
        Tags.erase(it);
        break;
      }
    Tags.push_back(TTag{tag, type, count, std::move(data)});
  }
  void Short(uint16_t tag, uint32_t v) {
    std::vector<uint8_t> d;
    Put16(d, v);
    Add(tag, 3, 1, d);
  }
  void Shorts(uint16_t tag, const std::vector<uint32_t>& v) {
    std::vector<uint8_t> d;
    for (uint32_t x : v) Put16(d, x);
    Add(tag, 3, uint32_t(v.size()), d);
  }
  void Long(uint16_t tag, uint32_t v) {
    std::vector<uint8_t> d;
    Put32(d, v);
    Add(tag, 4, 1, d);
  }
  void Longs(uint16_t tag, const std::vector<uint32_t>& v) {
    std::vector<uint8_t> d;
    for (uint32_t x : v) Put32(d, x);
    Add(tag, 4, uint32_t(v.size()), d);
  }
  void Rational(uint16_t tag, uint32_t num, uint32_t den) {
    std::vector<uint8_t> d;
    Put32(d, num);
    Put32(d, den);
    Add(tag, 5, 1, d);
  }
  void Rationals(uint16_t tag, const std::vector<double>& v) {
    std::vector<uint8_t> d;
    for (double x : v) {
      uint32_t n, dd;
      RationalOf(x, n, dd);
      Put32(d, n);
      Put32(d, dd);
    }
    Add(tag, 5, uint32_t(v.size()), d);
  }
  void SRationals(uint16_t tag, const std::vector<double>& v) {
    std::vector<uint8_t> d;
    for (double x : v) {
      int32_t n, dd;
      SignedRationalOf(x, n, dd);
      Put32(d, uint32_t(n));
      Put32(d, uint32_t(dd));
    }
    Add(tag, 10, uint32_t(v.size()), d);
  }
  // A text with its terminating NUL (counted, as ASCII values are); empty
  // texts are not written.
  void Ascii(uint16_t tag, const std::string& text) {
    const std::string s = WithoutNul(text);
    if (s.empty()) return;
    std::vector<uint8_t> d = BytesOf(s);
    d.push_back(0);
    Add(tag, 2, uint32_t(d.size()), d);
  }
  void Wide(uint16_t tag, const std::u16string& s) {
    if (s.empty()) return;
    std::vector<uint8_t> d;
    for (char16_t c : s) Put16(d, c);
    Put16(d, 0);
    Add(tag, 1, uint32_t(d.size()), d);
  }
  void Block(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data) {
    if (data.empty()) return;
    Add(tag, type, count, std::move(data));
  }
};

// The page's bytes, collected in memory; Rel() is the TIFF-relative position
// of the next byte.
class TPageBuffer {
public:
  explicit TPageBuffer(int64_t origin) : Origin(origin) {}
  TMemoryStream Ms;
  int64_t Origin;  // TIFF-relative position of the buffer's first byte
  int64_t Rel() { return Origin + Ms.Position(); }
  void Even() {
    if (Rel() & 1) {
      const uint8_t z = 0;
      Ms.WriteBuffer(&z, 1);
    }
  }
  void Write(const void* p, int64_t n) { Ms.WriteBuffer(p, n); }
};

// Writes out-of-line values and the IFD; returns the IFD's position.
int64_t WriteDirectory(TPageBuffer& pb, TTagList& tags, uint32_t next) {
  std::sort(tags.Tags.begin(), tags.Tags.end(), [](const TTag& a, const TTag& b) { return a.Tag < b.Tag; });
  std::vector<uint32_t> values(tags.Tags.size());
  for (size_t i = 0; i < tags.Tags.size(); ++i) {
    TTag& t = tags.Tags[i];
    if (t.Placed) {
      values[i] = uint32_t(t.Data[0]) | uint32_t(t.Data[1]) << 8 | uint32_t(t.Data[2]) << 16 |
                  uint32_t(t.Data[3]) << 24;
    } else if (t.Data.size() <= 4) {
      uint8_t v[4] = {};
      if (!t.Data.empty()) std::memcpy(v, t.Data.data(), t.Data.size());
      values[i] = uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
    } else {
      pb.Even();
      values[i] = uint32_t(pb.Rel());
      pb.Write(t.Data.data(), int64_t(t.Data.size()));
    }
  }
  pb.Even();
  const int64_t ifd = pb.Rel();
  std::vector<uint8_t> d;
  Put16(d, uint32_t(tags.Tags.size()));
  for (size_t i = 0; i < tags.Tags.size(); ++i) {
    Put16(d, tags.Tags[i].Tag);
    Put16(d, tags.Tags[i].Type);
    Put32(d, tags.Tags[i].Count);
    Put32(d, values[i]);
  }
  Put32(d, next);
  pb.Write(d.data(), int64_t(d.size()));
  return ifd;
}

enum TLayout { lyBilevel, lyGray, lyPalette, lyRGB, lyRGB48, lyCMYK };

// forPage: the tags go with a TIFF page's own pixels, not into the Exif
// block of a JPEG file (whose compression tags do not apply to a TIFF page).
void AddExifTags(TPageBuffer& pb, TTagList& page, TPxIOParams& p, bool forPage) {
  // The Exif directory first. A number is written when the file it was
  // read from had the tag or when it was given a value: a block never gains
  // tags its picture did not have.
  TTagList ex;
  const auto had = [&](int dir, int tag) { return p.ExifHad(dir, tag); };
  const auto rat = [&](TTagList& l, int dir, uint16_t tag, double v) {
    if (v != 0 || had(dir, tag)) l.Rationals(tag, {v});
  };
  const auto srat = [&](uint16_t tag, double v) {
    if (v != 0 || had(1, tag)) ex.SRationals(tag, {v});
  };
  const auto num = [&](uint16_t tag, int v) {
    if (v != 0 || had(1, tag)) {
      if (v >= 0 && v <= 65535)
        ex.Short(tag, uint32_t(v));
      else
        ex.Long(tag, uint32_t(v));
    }
  };
  // UNDEFINED values of four characters (the versions).
  const auto version = [&](uint16_t tag, const std::string& v) {
    std::string four = WithoutNul(v).substr(0, 4);
    four.resize(4, '0');
    ex.Add(tag, 7, 4, BytesOf(four));
  };
  // Tags without a field of their own go in first (the named ones replace
  // any of the same number).
  for (const auto& t : p.ExifExtraTags)
    if (t.Directory == 1 && !(forPage && t.Tag == 37121)) ex.Add(t.Tag, t.Type, t.Count, t.Data);
  rat(ex, 1, 33434, p.ExifExposureTime);
  rat(ex, 1, 33437, p.ExifFNumber);
  num(34850, p.ExifExposureProgram);
  if (p.ExifISOSpeedRatings(1) != 0)
    ex.Shorts(34855, {uint32_t(p.ExifISOSpeedRatings(0)), uint32_t(p.ExifISOSpeedRatings(1))});
  else if (p.ExifISOSpeedRatings(0) != 0 || had(1, 34855))
    ex.Short(34855, uint32_t(p.ExifISOSpeedRatings(0)));
  // The Exif version is required in every Exif directory.
  version(36864, p.ExifExifVersion.empty() ? std::string("0230") : p.ExifExifVersion);
  ex.Ascii(36867, p.ExifDateTimeOriginal);
  ex.Ascii(36868, p.ExifDateTimeDigitized);
  if (!forPage) rat(ex, 1, 37122, p.ExifCompressedBitsPerPixel);
  srat(37377, p.ExifShutterSpeedValue);
  rat(ex, 1, 37378, p.ExifApertureValue);
  srat(37379, p.ExifBrightnessValue);
  srat(37380, p.ExifExposureBiasValue);
  rat(ex, 1, 37381, p.ExifMaxApertureValue);
  rat(ex, 1, 37382, p.ExifSubjectDistance);
  num(37383, p.ExifMeteringMode);
  num(37384, p.ExifLightSource);
  num(37385, p.ExifFlash);
  rat(ex, 1, 37386, p.ExifFocalLength);
  ex.Ascii(37520, p.ExifSubsecTime);
  ex.Ascii(37521, p.ExifSubsecTimeOriginal);
  ex.Ascii(37522, p.ExifSubsecTimeDigitized);
  if (!WithoutNul(p.ExifFlashPixVersion).empty()) version(40960, p.ExifFlashPixVersion);
  num(40961, p.ExifColorSpace);
  num(40962, p.ExifPixelXDimension);
  num(40963, p.ExifPixelYDimension);
  ex.Ascii(40964, p.ExifRelatedSoundFile);
  rat(ex, 1, 41486, p.ExifFocalPlaneXResolution);
  rat(ex, 1, 41487, p.ExifFocalPlaneYResolution);
  num(41488, p.ExifFocalPlaneResolutionUnit);
  rat(ex, 1, 41493, p.ExifExposureIndex);
  num(41495, p.ExifSensingMethod);
  // FileSource and SceneType are one UNDEFINED byte each.
  if (p.ExifFileSource != 0 || had(1, 41728)) ex.Add(41728, 7, 1, {uint8_t(p.ExifFileSource)});
  if (p.ExifSceneType != 0 || had(1, 41729)) ex.Add(41729, 7, 1, {uint8_t(p.ExifSceneType)});
  const auto opt = [&](uint16_t tag, int v) {
    if (v != -1) ex.Short(tag, uint32_t(v));
  };
  opt(41986, p.ExifExposureMode);
  opt(41987, p.ExifWhiteBalance);
  if (p.ExifDigitalZoomRatio != -1.0) ex.Rationals(41988, {p.ExifDigitalZoomRatio});
  opt(41989, p.ExifFocalLengthIn35mmFilm);
  opt(41990, p.ExifSceneCaptureType);
  opt(41991, p.ExifGainControl);
  opt(41992, p.ExifContrast);
  opt(41993, p.ExifSaturation);
  opt(41994, p.ExifSharpness);
  opt(41996, p.ExifSubjectDistanceRange);
  ex.Ascii(42016, p.ExifImageUniqueID);
  if (!p.ExifUserCommentCode.empty() || !p.ExifUserComment.empty()) {
    std::string code = p.ExifUserCommentCode;
    code.resize(8, '\0');
    const std::string all = code + p.ExifUserComment;
    ex.Block(37510, 7, uint32_t(all.size()), BytesOf(all));
  }
  // The maker note: its entries re-based into one block.
  TPxTagsHandler& mn = p.ExifMakerNote();
  if (mn.Data() && mn.Data()->Size() >= 12) {
    pb.Even();
    const TPxTagDirectory& dir = mn.TagDirectory();
    std::vector<int> kept;
    for (int i = 0; i < int(dir.Entries.size()); ++i) {
      const int64_t sz = TagDataSize(dir.Entries[size_t(i)]);
      if (sz >= 0 && sz < 1024) kept.push_back(i);
    }
    std::vector<uint8_t> block;
    Put16(block, uint32_t(kept.size()));
    std::vector<uint8_t> data;
    const int64_t blockPos = pb.Rel();
    const size_t tableEnd = 2 + 12 * kept.size();
    std::vector<uint8_t> table;
    for (int i : kept) {
      const TPxTagEntry& e = dir.Entries[size_t(i)];
      std::vector<uint8_t> bytes = mn.EntryData(i);
      Put16(table, e.Tag);
      Put16(table, e.FieldType);
      Put32(table, e.Count);
      if (bytes.size() > 4) {
        if ((tableEnd + data.size()) & 1) data.push_back(0);
        Put32(table, uint32_t(blockPos + int64_t(tableEnd + data.size())));
        data.insert(data.end(), bytes.begin(), bytes.end());
      } else {
        Put32(table, e.ValueOrOffset);
      }
    }
    block.insert(block.end(), table.begin(), table.end());
    block.insert(block.end(), data.begin(), data.end());
    pb.Write(block.data(), int64_t(block.size()));
    // The block is already in place (its data offsets count from where it
    // lies): the entry keeps only its position.
    std::vector<uint8_t> pos;
    Put32(pos, uint32_t(blockPos));
    ex.Tags.push_back(TTag{37500, 7, uint32_t(block.size()), pos, true});
  }
  const int64_t exifIfd = WriteDirectory(pb, ex, 0);
  page.Long(34665, uint32_t(exifIfd));

  bool gps = !p.ExifGPSVersionID.empty();
  for (uint32_t k : p.ExifTagsRead) gps = gps || (k >> 16) == 2;
  if (gps) {
    TTagList g;
    for (const auto& t : p.ExifExtraTags)
      if (t.Directory == 2) g.Add(t.Tag, t.Type, t.Count, t.Data);
    if (!p.ExifGPSVersionID.empty()) {
      std::vector<uint8_t> ver;
      size_t start = 0;
      while (ver.size() < 4 && start <= p.ExifGPSVersionID.size()) {
        const size_t dot = p.ExifGPSVersionID.find('.', start);
        const std::string part =
            p.ExifGPSVersionID.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        ver.push_back(uint8_t(std::atoi(part.c_str())));
        if (dot == std::string::npos) break;
        start = dot + 1;
      }
      g.Add(0, 1, uint32_t(ver.size()), ver);
    }
    const auto three = [&](uint16_t tag, double a, double b, double c) {
      if (a != 0 || b != 0 || c != 0 || p.ExifHad(2, tag)) g.Rationals(tag, {a, b, c});
    };
    g.Ascii(1, p.ExifGPSLatitudeRef);
    three(2, p.ExifGPSLatitudeDegree, p.ExifGPSLatitudeMinute, p.ExifGPSLatitudeSecond);
    g.Ascii(3, p.ExifGPSLongitudeRef);
    three(4, p.ExifGPSLongitudeDegree, p.ExifGPSLongitudeMinute, p.ExifGPSLongitudeSecond);
    // The altitude reference is one BYTE (0 above sea level, 1 below).
    if (!p.ExifGPSAltitudeRef.empty() || p.ExifHad(2, 5)) {
      const char c = p.ExifGPSAltitudeRef.empty() ? 0 : p.ExifGPSAltitudeRef[0];
      g.Add(5, 1, 1, {uint8_t(c == '1' ? 1 : c == '0' ? 0 : c)});
    }
    rat(g, 2, 6, p.ExifGPSAltitude);
    three(7, p.ExifGPSTimeStampHour, p.ExifGPSTimeStampMinute, p.ExifGPSTimeStampSecond);
    g.Ascii(8, p.ExifGPSSatellites);
    g.Ascii(9, p.ExifGPSStatus);
    g.Ascii(10, p.ExifGPSMeasureMode);
    rat(g, 2, 11, p.ExifGPSDOP);
    g.Ascii(12, p.ExifGPSSpeedRef);
    rat(g, 2, 13, p.ExifGPSSpeed);
    g.Ascii(14, p.ExifGPSTrackRef);
    rat(g, 2, 15, p.ExifGPSTrack);
    g.Ascii(16, p.ExifGPSImgDirectionRef);
    rat(g, 2, 17, p.ExifGPSImgDirection);
    g.Ascii(18, p.ExifGPSMapDatum);
    g.Ascii(19, p.ExifGPSDestLatitudeRef);
    three(20, p.ExifGPSDestLatitudeDegree, p.ExifGPSDestLatitudeMinute, p.ExifGPSDestLatitudeSecond);
    g.Ascii(21, p.ExifGPSDestLongitudeRef);
    three(22, p.ExifGPSDestLongitudeDegree, p.ExifGPSDestLongitudeMinute, p.ExifGPSDestLongitudeSecond);
    g.Ascii(23, p.ExifGPSDestBearingRef);
    rat(g, 2, 24, p.ExifGPSDestBearing);
    g.Ascii(25, p.ExifGPSDestDistanceRef);
    rat(g, 2, 26, p.ExifGPSDestDistance);
    g.Ascii(29, p.ExifGPSDateStamp);
    page.Long(34853, uint32_t(WriteDirectory(pb, g, 0)));
  }
  // The page's own Exif tags.
  page.Ascii(270, p.ExifImageDescription);
  if (p.ExifXResolution() != 0) page.Rational(282, uint32_t(std::max(0.0, std::trunc(p.ExifXResolution()))), 1);
  if (p.ExifYResolution() != 0) page.Rational(283, uint32_t(std::max(0.0, std::trunc(p.ExifYResolution()))), 1);
  if (p.ExifOrientation() >= 2 && p.ExifOrientation() <= 8) page.Short(274, uint32_t(p.ExifOrientation()));
  page.Short(296, 2);
  page.Ascii(305, p.ExifSoftware);
  page.Wide(40091, p.ExifXPTitle);
  page.Wide(40092, p.ExifXPComment);
  page.Wide(40093, p.ExifXPAuthor);
  page.Wide(40094, p.ExifXPKeywords);
  page.Wide(40095, p.ExifXPSubject);
  page.Ascii(315, p.ExifArtist);
  page.Ascii(271, p.ExifMake);
  page.Ascii(272, p.ExifModel);
  page.Ascii(306, p.ExifDateTime);
  if (p.ExifWhitePoint(0) != 0 || p.ExifWhitePoint(1) != 0)
    page.Rationals(318, {p.ExifWhitePoint(0), p.ExifWhitePoint(1)});
  if (p.ExifYCbCrPositioning > 0) page.Short(531, uint32_t(p.ExifYCbCrPositioning));
  bool any = false;
  for (int i = 0; i < 6; ++i) any = any || p.ExifPrimaryChromaticities(i) != 0;
  if (any) {
    std::vector<double> v;
    for (int i = 0; i < 6; ++i) v.push_back(p.ExifPrimaryChromaticities(i));
    page.Rationals(319, v);
  }
  any = false;
  for (int i = 0; i < 3; ++i) any = any || p.ExifYCbCrCoefficients(i) != 0;
  if (any) page.Rationals(529, {p.ExifYCbCrCoefficients(0), p.ExifYCbCrCoefficients(1), p.ExifYCbCrCoefficients(2)});
  any = false;
  for (int i = 0; i < 6; ++i) any = any || p.ExifReferenceBlackWhite(i) != 0;
  if (any) {
    std::vector<double> v;
    for (int i = 0; i < 6; ++i) v.push_back(p.ExifReferenceBlackWhite(i));
    page.Rationals(532, v);
  }
  page.Ascii(33432, p.ExifCopyright);
}

}  // namespace

void PackBitsEncodeRow(const uint8_t* row, int length, std::vector<uint8_t>& out) {
  int i = 0;
  int litStart = 0, litCount = 0;
  auto flush = [&]() {
    if (litCount == 0) return;
    out.push_back(uint8_t(litCount - 1));
    out.insert(out.end(), row + litStart, row + litStart + litCount);
    litCount = 0;
  };
  while (i < length) {
    int run = 1;
    while (i + run < length && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 4) {
      flush();
      out.push_back(uint8_t(1 - run));
      out.push_back(row[i]);
      i += run;
      litStart = i;
      continue;
    }
    if (litCount == 0) litStart = i;
    ++litCount;
    ++i;
    if (litCount == 128) {
      flush();
      litStart = i;
    }
  }
  flush();
}

int SaveTiff(TStream& stream, bool append, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  return SaveTiff(stream, append, bitmap, params, progress, nullptr);
}

int SaveTiff(TStream& stream, bool append, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress,
             TPxTiffAppendCursor* cursor) {
  TPxIOParams& p = params;
  if (bitmap) p.WriteMessage.clear();
  const int64_t base = stream.Position();
  // ---- Where the page goes.
  int result = 1;
  int64_t linkPos = -1;    // absolute position of the link field to patch
  uint32_t linkValue = 0;  // what it held (the new IFD's next offset)
  // The chain's end is known from the previous page: no walk.
  const bool atKnownEnd = append && cursor && cursor->Base == base && cursor->LinkPos >= base + 8 &&
                          cursor->Pages > 0 && p.TiffImageIndex() >= cursor->Pages &&
                          cursor->LinkPos + 4 <= stream.Size();
  bool atEnd = !append;
  const TPxTiffAppendCursor known = cursor ? *cursor : TPxTiffAppendCursor{};
  // Filled again only when this page is written and ends the chain.
  if (cursor) *cursor = TPxTiffAppendCursor{};
  if (atKnownEnd) {
    linkPos = known.LinkPos;
    linkValue = 0;
    result = known.Pages + 1;
    atEnd = true;
    stream.Seek(0, soEnd);
  } else if (append) {
    uint8_t h[8] = {};
    if (stream.Read(h, 8) != 8 || h[0] != 'I' || h[1] != 'I' || h[2] != 42 || h[3] != 0) {
      p.ReadMessage = "pages are appended only to little-endian TIFF files";
      progress.SetAborting();
      return 0;
    }
    const int64_t size = stream.Size();
    const int k = std::max(0, p.TiffImageIndex());
    int64_t fieldPos = base + 4;
    uint32_t value = uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24;
    std::set<uint32_t> seen;
    int i = 0;
    for (;;) {
      if (i == k || value == 0) {
        if (linkPos < 0) {
          linkPos = fieldPos;
          linkValue = value;
        }
      }
      if (value == 0) break;
      // A link into nowhere or back into the chain ends it here: the new
      // page takes the place of the bad link.
      uint8_t c[2];
      if (value < 8 || base + value + 2 > size || !seen.insert(value).second || i >= TiffMaxPages) {
        if (linkPos < 0 || linkPos == fieldPos) {
          linkPos = fieldPos;
          linkValue = 0;
        }
        break;
      }
      stream.Seek(base + value, soBeginning);
      if (stream.Read(c, 2) != 2) break;
      const int n = c[0] | c[1] << 8;
      const int64_t nextField = base + value + 2 + int64_t(n) * 12;
      uint8_t nx[4];
      stream.Seek(nextField, soBeginning);
      if (n == 0 || stream.Read(nx, 4) != 4) {
        // An unreadable directory ends the chain before it.
        if (linkPos < 0 || linkPos == fieldPos) {
          linkPos = fieldPos;
          linkValue = 0;
        }
        break;
      }
      fieldPos = nextField;
      ++i;
      value = uint32_t(nx[0]) | uint32_t(nx[1]) << 8 | uint32_t(nx[2]) << 16 | uint32_t(nx[3]) << 24;
    }
    result = i + 1;
    atEnd = linkValue == 0;
    stream.Seek(0, soEnd);
  }
  const int64_t origin = stream.Position() - base;
  TPageBuffer pb(origin);
  // Room for an uncompressed page up front, so that the buffer is not
  // copied while it grows.
  if (bitmap) pb.Ms.SetCapacity(std::min<int64_t>(bitmap->ImageSize() * 2 + 65536, int64_t(1) << 31));
  if (!append) {
    const uint8_t placeholder[8] = {};
    pb.Write(placeholder, 8);
  } else {
    pb.Even();
  }
  TTagList tags;

  // ---- The working image and its layout. The page is written from the
  // caller's bitmap itself; a working image is made only where the written
  // pixels need a whole-image step (a threshold level, a float or Lab page).
  std::unique_ptr<TPxBitmap> copy;
  TPxBitmap* img = bitmap;
  auto own = [&]() {
    if (!copy) {
      copy = std::make_unique<TPxBitmap>();
      copy->Assign(img);
      img = copy.get();
    }
  };
  // The format of the rows makeRow starts from. A 1-bit page written as gray
  // or colour is widened row by row (set bits 255, clear bits 0, as the
  // pixel-format conversion does) instead of being converted as a whole.
  TPxBitmapPixelFormat rowFormat = pxNone;
  bool widenBits = false;
  TLayout layout = lyRGB;
  int bits = 8, spp = 3, photometric = 2, tag259 = 1, predictor = 1;
  bool ccitt = false, withAlpha = false;
  std::vector<TRGBColor> palette;
  std::unique_ptr<TPxQuantizer> quantizer;
  TRGBColor qpal[256];
  int comp = p.TiffCompression;
  if (comp >= 10) comp = 0;
  if (img) {
    const TPxBitmapPixelFormat f = img->PixelFormat();
    const bool askCcitt = comp >= 1 && comp <= 4;
    const bool bilevel = (p.BitsPerSample == 1 && p.SamplesPerPixel == 1) || (f == px1g && askCcitt) ||
                         (f == px1g && p.BitsPerSample == 1);
    if (f == px32f || f == pxCIELab || f == pxNone) {
      own();
      img->SetPixelFormat(px24RGB);
    }
    const TPxBitmapPixelFormat g = img->PixelFormat();
    // Transparency: a gray or palette page of 8-bit samples that has it is
    // written as RGB with an alpha sample (the layout every reader takes with
    // alpha, as colour pages are), unless the compression asked for holds
    // none; black-and-white pages stay bilevel. What is dropped is said below.
    const bool pageAlpha = img->HasAlphaChannel() && !img->GetAlphaChannel()->Full();
    const bool alphaAsRgb = pageAlpha && !bilevel && comp != 6 && comp != 7 && g != pxRGB48 && g != pxCMYK &&
                            g != px16g && p.TiffPhotometric != 5;
    if (alphaAsRgb && (g == px8g || g == px8p)) {
      own();
      img->SetPixelFormat(px24RGB);
    }
    if (bilevel) {
      layout = lyBilevel;
      if (g != px1g) {
        // A picture read with a palette of one or two colours (a 1-bit
        // picture) keeps them; of other pages, exactly two colours are kept,
        // and a page of one colour (a blank sheet, a gray area) is made black
        // and white the way the page's conversion says, as any other.
        TRGBColor a, b;
        std::unique_ptr<TPxBitmap> two = g == px8p || p.PaletteCount() > 0 ? ConvertFewColorBitmap(img, a, b)
                                                                             : ConvertTwoColorBitmap(img, a, b);
        if (two) {
          copy = std::move(two);
          img = copy.get();
          // Two colours other than black and white keep their colours: a
          // 1-bit palette page (the darker colour is index 0).
          if (!(a == TRGBColor{0, 0, 0} && b == TRGBColor{255, 255, 255})) {
            layout = lyPalette;
            palette = {a, b};
          }
        } else if (g != pxRGB48 && img->BWConversion() == 1) {
          // What the conversion to 1 bit does (a threshold at the mean
          // level), straight from the page into a 1-bit image.
          auto one = std::make_unique<TPxBitmap>();
          one->SetRowAlignment(img->RowAlignment());
          ThresholdBitmapTo1Bit(img, one.get(), PxThresholdMean);
          copy = std::move(one);
          img = copy.get();
        } else if (img->BWConversion() == 0 && img->RowAlignment() == 32 &&
                   (g == px24RGB || g == px8g || g == px8p || g == px16g || g == pxRGB48)) {
          // The ordered dither goes row by row from these formats, leaving
          // the page as it is; its alpha channel, which the conversion takes
          // along, goes back to it.
          auto one = std::make_unique<TPxBitmap>(img->Width(), img->Height(), px1g);
          one->SetBWConversion(0);
          one->ConvertFrom(img);
          one->MoveAlphaChannelTo(img);
          copy = std::move(one);
          img = copy.get();
        } else {
          own();
          img->SetPixelFormat(px1g);
        }
      }
      bits = 1;
      spp = 1;
    } else if (!alphaAsRgb &&
               (g == px8g || g == px16g || (g == px1g && p.SamplesPerPixel == 1 && p.BitsPerSample >= 2))) {
      layout = lyGray;
      if (g == px1g) {
        widenBits = true;
        rowFormat = px8g;
      }
      bits = img->PixelFormat() == px16g ? 16 : (p.SamplesPerPixel == 1 && p.BitsPerSample >= 2 && p.BitsPerSample <= 8
                                                     ? p.BitsPerSample
                                                     : 8);
      spp = 1;
    } else if (!alphaAsRgb && g == px8p) {
      layout = lyPalette;
      bits = 8;
      spp = 1;
      palette.resize(256);
      for (int i = 0; i < 256; ++i) palette[size_t(i)] = img->GetPaletteColor(i);
    } else if (g == pxRGB48) {
      layout = lyRGB48;
      bits = 16;
      spp = 3;
    } else if (g == pxCMYK) {
      layout = lyCMYK;
      bits = 8;
      spp = 4;
    } else {
      if (g == px1g) {
        widenBits = true;
        rowFormat = px24RGB;
      }
      if (!alphaAsRgb && p.SamplesPerPixel == 1 &&
          ((p.BitsPerSample >= 2 && p.BitsPerSample <= 8) || p.BitsPerSample == 16)) {
        bits = p.BitsPerSample == 16 ? 8 : p.BitsPerSample;
        spp = 1;
        if (img->IsGrayScale()) {
          layout = lyGray;
        } else {
          layout = lyPalette;
          const int colors = 1 << bits;
          quantizer = std::make_unique<TPxQuantizer>(img, qpal, colors);
          palette.assign(qpal, qpal + 256);
        }
      } else if (p.TiffPhotometric == 5 && !alphaAsRgb) {
        layout = lyCMYK;
        spp = 4;
      } else {
        layout = lyRGB;
        spp = 3;
      }
    }
    // Compression by layout.
    switch (comp) {
      case 1: tag259 = 2; break;
      case 2: case 3: tag259 = 3; break;
      case 4: tag259 = 4; break;
      case 5: tag259 = 5; break;
      case 6: tag259 = 6; break;
      case 7: tag259 = 7; break;
      case 8: tag259 = 32773; break;
      case 9: tag259 = 32946; break;
      default: tag259 = 1; break;
    }
    // A compression the page's layout cannot take is dropped, and the
    // caller is told what was written instead.
    const auto kindOfPage = [&]() -> std::string {
      switch (layout) {
        case lyBilevel: return "black-and-white";
        case lyGray: return bits == 8 ? "gray" : std::to_string(bits) + "-bit gray";
        case lyPalette: return palette.size() == 2 ? "two-colour" : "palette";
        case lyRGB48: return "16-bit colour";
        case lyCMYK: return "CMYK";
        default: return "colour";
      }
    };
    const auto dropped = [&](const char* name, const char* holds) {
      p.WriteMessage = std::string(name) + " compression holds " + holds + " only; the " + kindOfPage() +
                       " page was written uncompressed";
      tag259 = 1;
    };
    ccitt = tag259 >= 2 && tag259 <= 4;
    if (ccitt && layout != lyBilevel) {
      dropped(tag259 == 4 ? "G4" : tag259 == 3 ? "G3" : "CCITT", "black-and-white pages");
      ccitt = false;
    }
    if ((tag259 == 6 || tag259 == 7) && !((layout == lyRGB) || (layout == lyGray && bits == 8)))
      dropped("JPEG", "8-bit gray and colour pages");
    if (tag259 == 5 && !(p.TiffLzwCompress || TiffLzwEncodeProc)) {
      p.WriteMessage = "no LZW coder is available; the page was written uncompressed";
      tag259 = 1;
    }
    // Photometric.
    switch (layout) {
      case lyBilevel: photometric = ccitt ? 0 : 1; break;
      case lyGray: photometric = 1; break;
      case lyPalette: photometric = 3; break;
      case lyCMYK: photometric = 5; break;
      default: photometric = 2; break;
    }
    if (layout == lyRGB && pageAlpha && (tag259 == 1 || tag259 == 5 || tag259 == 32773 || tag259 == 32946)) {
      withAlpha = true;
      spp = 4;
    }
    const bool askedOneSample = p.SamplesPerPixel == 1 && ((p.BitsPerSample >= 2 && p.BitsPerSample <= 8) ||
                                                            p.BitsPerSample == 16);
    if (withAlpha && alphaAsRgb && (askedOneSample || g == px8g || g == px8p)) {
      const bool gray = g == px8g || (g != px8p && img->IsGrayScale());
      const std::string note = std::string(gray ? "the gray" : "the palette") +
                               " page was written as RGB with alpha, to keep its transparency";
      p.WriteMessage = p.WriteMessage.empty() ? note : p.WriteMessage + "; " + note;
    }
    if (pageAlpha && !withAlpha) {
      const std::string why = tag259 == 6 || tag259 == 7 ? "JPEG compression holds no transparency"
                              : ccitt ? "fax compression holds no transparency"
                                      : "the " + kindOfPage() + " page is written without transparency";
      const std::string note = why + "; the alpha channel was dropped";
      p.WriteMessage = p.WriteMessage.empty() ? note : p.WriteMessage + "; " + note;
    }
    if ((tag259 == 6 || tag259 == 7) && layout == lyRGB) {
      // JPEG colour pages are stored as YCbCr unless RGB is asked for.
      photometric = p.TiffJpegColorSpace == 0 ? 2 : 6;
    }
    if (tag259 == 5 && layout == lyRGB && !withAlpha) predictor = 2;
    if (widenBits && (tag259 == 6 || tag259 == 7)) {
      // The JPEG coder takes a whole image.
      own();
      img->SetPixelFormat(rowFormat);
      widenBits = false;
    }
    if (!widenBits) rowFormat = img->PixelFormat();
    // The parameters say what was written.
    p.BitsPerSample = bits;
    p.SamplesPerPixel = spp;
    p.TiffPhotometric = uint8_t(photometric);
    switch (tag259) {
      case 1: p.TiffCompression = ioTIFF_UNCOMPRESSED; break;
      case 2: p.TiffCompression = ioTIFF_CCITT1D; break;
      case 3: p.TiffCompression = comp == 3 ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D; break;
      case 4: p.TiffCompression = ioTIFF_G4FAX; break;
      case 5: p.TiffCompression = ioTIFF_LZW; break;
      case 6: p.TiffCompression = ioTIFF_OLDJPEG; break;
      case 7: p.TiffCompression = ioTIFF_JPEG; break;
      case 32773: p.TiffCompression = ioTIFF_PACKBITS; break;
      default: p.TiffCompression = ioTIFF_ZIP; break;
    }
  }

  // ---- Exif block (before the image data) or description and resolution.
  if (p.ExifPresent) {
    AddExifTags(pb, tags, p, img != nullptr);
  } else {
    tags.Ascii(270, p.TiffImageDescription);
    // A page without a resolution gets the default one, never 0 (which
    // other programs turn into absurd page sizes or a division by zero).
    tags.Rational(282, uint32_t(p.DpiX() > 0 ? p.DpiX() : DefaultDpiX), 1);
    tags.Rational(283, uint32_t(p.DpiY() > 0 ? p.DpiY() : DefaultDpiY), 1);
    tags.Short(296, 2);
    // The pixels are stored as read: the orientation that shows them goes
    // with them.
    if (img && p.TiffOrientation() >= 2 && p.TiffOrientation() <= 8) tags.Short(274, uint32_t(p.TiffOrientation()));
  }

  // ---- Image data.
  if (img) {
    const int w = img->Width(), h = img->Height();
    const int64_t rowBytes = (int64_t(w) * bits * spp + 7) / 8;
    // Strips are cut by the rows of the image as converted (widened rows
    // count at their converted length).
    const int64_t rowLength =
        widenBits ? PxRowLength(w, BitsOfFormat(rowFormat), img->RowAlignment()) : int64_t(img->RowLength());
    int64_t stripCount = std::max<int64_t>(int64_t(h) * rowLength / StripMemory, 1);
    if (tag259 == 6 || tag259 == 7 || tag259 == 32946) stripCount = 1;
    int64_t jpegStart = 0, jpegLength = 0, sos = 0;
    const int64_t rps = std::max<int64_t>(h / stripCount, 1);
    std::vector<uint32_t> offsets, counts;
    // Room for one byte a pixel too: gray rows below 8 bits are first
    // gathered a byte a sample before they are packed.
    std::vector<uint8_t> row(size_t(std::max<int64_t>(rowBytes, w) + 16));
    std::vector<uint8_t> packed;
    std::vector<uint8_t> wide(widenBits ? size_t(w) * (rowFormat == px24RGB ? 3 : 1) : 0);
    const TTiffLzwEncodeProc lzw = p.TiffLzwCompress ? p.TiffLzwCompress : TiffLzwEncodeProc;
    TPxBitmap* alpha = withAlpha ? img->GetAlphaChannel() : nullptr;
    const int fillOrder = p.TiffFillOrder == 2 ? 2 : 1;

    // Puts sample x of `bits` bits into a row, from the most significant bit
    // on; a sample may straddle two bytes (the row buffer has room past its
    // end).
    auto pack = [&](uint8_t* d, int x, int v) {
      const int64_t bit = int64_t(x) * bits;
      const int shifted = v << (16 - bits - int(bit & 7));
      d[bit >> 3] |= uint8_t(shifted >> 8);
      d[(bit >> 3) + 1] |= uint8_t(shifted);
    };
    // One row of file samples.
    auto makeRow = [&](int y) -> const uint8_t* {
      const uint8_t* s = img->ScanLine(y);
      uint8_t* d = row.data();
      if (widenBits) {
        uint8_t* o = wide.data();
        if (rowFormat == px24RGB) {
          for (int x = 0; x < w; ++x, o += 3) o[0] = o[1] = o[2] = uint8_t(-((s[x >> 3] >> (7 - (x & 7))) & 1));
        } else {
          for (int x = 0; x < w; ++x) o[x] = uint8_t(-((s[x >> 3] >> (7 - (x & 7))) & 1));
        }
        s = wide.data();
      }
      switch (layout) {
        case lyBilevel:
          if (ccitt) {
            for (int64_t i = 0; i < rowBytes; ++i) d[i] = uint8_t(~s[i]);
            return d;
          }
          return s;
        case lyGray:
          if (bits == 16) return s;
          if (rowFormat == px24RGB) {
            for (int x = 0; x < w; ++x) d[x] = s[3 * x];
            s = d;
          }
          if (bits == 8) return s;
          {
            std::vector<uint8_t> tmp(s, s + w);
            std::memset(d, 0, size_t(rowBytes) + 1);
            for (int x = 0; x < w; ++x) {
              pack(d, x, tmp[size_t(x)] >> (8 - bits));
            }
          }
          return d;
        case lyPalette:
          if (!quantizer) return s;
          std::memset(d, 0, size_t(rowBytes) + 1);
          for (int x = 0; x < w; ++x) {
            const TRGBColor c{s[3 * x], s[3 * x + 1], s[3 * x + 2]};
            pack(d, x, std::clamp(quantizer->ColorIndex(c), 0, (1 << bits) - 1));
          }
          return d;
        case lyRGB48:
          return s;
        case lyCMYK:
          if (rowFormat == pxCMYK) {
            for (int64_t i = 0; i < int64_t(w) * 4; ++i) d[i] = uint8_t(255 - s[i]);
          } else {
            ConvertColorSpaceRowProc(const_cast<uint8_t*>(s), csBGR, d, csCMYK, w, &p);
            for (int64_t i = 0; i < int64_t(w) * 4; ++i) d[i] = uint8_t(255 - d[i]);
          }
          return d;
        case lyRGB: {
          const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
          if (predictor == 2) {
            uint8_t pr = 0, pg = 0, pbv = 0;
            for (int x = 0; x < w; ++x) {
              const uint8_t r = s[3 * x + 2], g = s[3 * x + 1], b = s[3 * x];
              d[3 * x] = uint8_t(r - pr);
              d[3 * x + 1] = uint8_t(g - pg);
              d[3 * x + 2] = uint8_t(b - pbv);
              pr = r;
              pg = g;
              pbv = b;
            }
          } else if (a) {
            for (int x = 0; x < w; ++x) {
              d[4 * x] = s[3 * x + 2];
              d[4 * x + 1] = s[3 * x + 1];
              d[4 * x + 2] = s[3 * x];
              d[4 * x + 3] = a[x];
            }
          } else {
            for (int x = 0; x < w; ++x) {
              d[3 * x] = s[3 * x + 2];
              d[3 * x + 1] = s[3 * x + 1];
              d[3 * x + 2] = s[3 * x];
            }
          }
          return d;
        }
      }
      return s;
    };

    try {
      if (tag259 == 6 || tag259 == 7) {
        // One strip holding a complete JPEG stream.
        TPxIOParams jp;
        jp.JpegQuality = p.TiffJpegQuality;
        jp.JpegColorSpace = layout == lyGray ? 1 : (photometric == 2 ? 0 : 2);
        jp.SetDpiX(p.DpiX());
        jp.SetDpiY(p.DpiY());
        std::unique_ptr<TPxBitmap> rgb;
        TPxBitmap* src = img;
        if (img->PixelFormat() != px24RGB) {
          rgb = std::make_unique<TPxBitmap>();
          rgb->Assign(img);
          rgb->SetPixelFormat(px24RGB);
          src = rgb.get();
        }
        pb.Even();
        jpegStart = pb.Rel();
        const int64_t before = pb.Ms.Position();
        SaveJpeg(pb.Ms, *src, jp, progress);
        jpegLength = pb.Ms.Position() - before;
        if (tag259 == 6) {
          // Old-style pages point StripOffsets at the scan (SOS) inside the
          // stored interchange stream.
          const uint8_t* q = static_cast<const uint8_t*>(pb.Ms.Memory()) + before;
          for (int64_t i = 0; i + 1 < jpegLength; ++i)
            if (q[i] == 0xFF && q[i + 1] == 0xDA) {
              sos = i;
              break;
            }
        }
        offsets.push_back(uint32_t(jpegStart + sos));
        counts.push_back(uint32_t(jpegLength - sos));
      } else {
        progress.Count = 0;
        progress.SetUnits(h);
        for (int64_t s0 = 0; s0 < h && !progress.Aborted(); s0 += (tag259 == 32946 ? h : rps)) {
          const int64_t s1 = tag259 == 32946 ? h : std::min<int64_t>(h, s0 + rps);
          offsets.push_back(uint32_t(pb.Rel()));
          const int64_t before = pb.Ms.Position();
          uint8_t err = 0;
          int pendingBits = 0;
          uint8_t pendingByte = 0;
          std::vector<uint8_t> ref;
          TPxTiffLzwEncodeState* ls = nullptr;
          std::unique_ptr<TZCompressionStream> zs;
          if (tag259 == 32946) {
            const uint8_t level = p.TiffZipLevel == 0 ? 1 : p.TiffZipLevel == 2 ? 3 : 2;
            zs = std::make_unique<TZCompressionStream>(pb.Ms, level);
          }
          for (int64_t y = s0; y < s1; ++y) {
            const uint8_t* r = makeRow(int(y));
            switch (tag259) {
              case 2: CcittEncodeHuffmanRow(r, w, pb.Ms, fillOrder, err); break;
              case 3:
                if (comp == 3)
                  CcittEncodeG3Row2D(r, w, pb.Ms, fillOrder, err, ref, pendingBits, pendingByte);
                else
                  CcittEncodeG3Row(r, w, pb.Ms, fillOrder, err, pendingBits, pendingByte);
                break;
              case 4: CcittEncodeG4Row(r, w, pb.Ms, fillOrder, err, ref, pendingBits, pendingByte); break;
              case 5: lzw(r, int(rowBytes), &pb.Ms, ls); break;
              case 32773:
                packed.clear();
                PackBitsEncodeRow(r, int(rowBytes), packed);
                pb.Write(packed.data(), int64_t(packed.size()));
                break;
              case 32946: zs->WriteBuffer(r, rowBytes); break;
              default: pb.Write(r, rowBytes); break;
            }
            if ((y & 63) == 0) {
              progress.Count = int(y);
              progress.Report();
            }
          }
          switch (tag259) {
            case 3:
              if (comp == 3)
                CcittEncodeG3Row2D(nullptr, w, pb.Ms, fillOrder, err, ref, pendingBits, pendingByte);
              else
                CcittEncodeG3Row(nullptr, w, pb.Ms, fillOrder, err, pendingBits, pendingByte);
              break;
            case 4: CcittEncodeG4Row(nullptr, w, pb.Ms, fillOrder, err, ref, pendingBits, pendingByte); break;
            case 5:
              if (ls) lzw(nullptr, 0, &pb.Ms, ls);
              break;
            case 32946:
              zs->Finish();
              zs.reset();
              break;
            default: break;
          }
          if (err) progress.SetAborting();
          counts.push_back(uint32_t(pb.Ms.Position() - before));
        }
      }
    } catch (const std::exception& e) {
      p.ReadMessage = std::string("the page could not be coded: ") + e.what();
      progress.SetAborting();
    }
    if (progress.Aborted()) return 0;

    // The page keeps its kind (a page of a document, a reduced image...);
    // the transparency-mask bit does not apply to what is written here.
    tags.Long(254, p.TiffNewSubfileType & ~uint32_t(4));
    tags.Long(256, uint32_t(w));
    tags.Long(257, uint32_t(h));
    if (spp == 1)
      tags.Short(258, uint32_t(bits));
    else
      tags.Shorts(258, std::vector<uint32_t>(size_t(spp), uint32_t(bits)));
    tags.Short(259, uint32_t(tag259));
    tags.Short(262, uint32_t(photometric));
    tags.Ascii(269, p.TiffDocumentName);
    if (ccitt) {
      tags.Short(266, uint32_t(fillOrder));
      tags.Short(327, 0);
    }
    if (offsets.size() == 1) {
      tags.Long(273, offsets[0]);
      tags.Long(279, counts[0]);
    } else {
      tags.Longs(273, offsets);
      tags.Longs(279, counts);
    }
    tags.Long(278, uint32_t(tag259 == 6 || tag259 == 7 || tag259 == 32946 ? h : rps));
    if (tag259 == 6) {
      tags.Long(512, 1);
      tags.Long(513, uint32_t(jpegStart));
      tags.Long(514, uint32_t(jpegLength));
    }
    tags.Short(277, uint32_t(spp));
    tags.Short(284, 1);
    if (predictor == 2) tags.Short(317, 2);
    if (withAlpha) tags.Short(338, 2);
    if ((tag259 == 6 || tag259 == 7) && photometric == 6) tags.Shorts(530, {2, 2});
    if (tag259 == 3) tags.Long(292, comp == 3 ? 1 : 0);
    if (tag259 == 4) tags.Long(293, 0);
    if (layout == lyPalette) {
      const int n = 1 << bits;
      std::vector<uint32_t> cm(size_t(3 * n));
      for (int i = 0; i < n; ++i) {
        const TRGBColor c = i < int(palette.size()) ? palette[size_t(i)] : TRGBColor{};
        cm[size_t(i)] = c.r * 257u;
        cm[size_t(n + i)] = c.g * 257u;
        cm[size_t(2 * n + i)] = c.b * 257u;
      }
      tags.Shorts(320, cm);
    }
  }
  tags.Ascii(285, p.TiffPageName);
  if (p.TiffXPos != 0) tags.Rational(286, uint32_t(std::abs(p.TiffXPos)) * 10000u, 10000);
  if (p.TiffYPos != 0) tags.Rational(287, uint32_t(std::abs(p.TiffYPos)) * 10000u, 10000);
  if (p.TiffPageNumber >= 0 || p.TiffPageCount >= 0)
    tags.Shorts(297, {uint32_t(std::max(0, p.TiffPageNumber)), uint32_t(std::max(0, p.TiffPageCount))});
  {
    std::vector<uint8_t> iptc = p.IptcInfo().SaveToBuffer(false);
    if (!iptc.empty()) {
      const uint32_t n = uint32_t((iptc.size() + 3) / 4);
      iptc.resize(size_t(n) * 4, 0);
      tags.Block(33723, 4, n, iptc);
    }
  }
  if (!p.Xmp.empty()) tags.Block(700, 1, uint32_t(p.Xmp.size()), BytesOf(p.Xmp));
  if (!p.TiffPhotoshop.empty()) tags.Block(34377, 1, uint32_t(p.TiffPhotoshop.size()), p.TiffPhotoshop);
  if (p.ImagingAnnot()) {
    std::vector<uint8_t> a = p.ImagingAnnot()->SaveToBuffer();
    if (!a.empty()) {
      const uint32_t n = uint32_t(a.size());
      tags.Block(32932, 1, n, std::move(a));
    }
  }

  // ---- The IFD, the header or the link.
  const int64_t ifd = WriteDirectory(pb, tags, append ? linkValue : 0);
  if (pb.Rel() > 0xFFFFFFFFLL) {
    p.ReadMessage = "the file would pass 4 GB, the largest a TIFF can address";
    progress.SetAborting();
    return 0;
  }
  if (!append) {
    uint8_t h[8] = {'I', 'I', 42, 0};
    for (int i = 0; i < 4; ++i) h[4 + i] = uint8_t(uint32_t(ifd) >> (8 * i));
    std::memcpy(static_cast<uint8_t*>(pb.Ms.Memory()), h, 8);
  }
  bool failed = false;
  StreamWriteChecked(stream, failed, pb.Ms.Memory(), pb.Ms.Size());
  if (!failed && append) {
    const int64_t end = stream.Position();
    uint8_t l[4];
    for (int i = 0; i < 4; ++i) l[i] = uint8_t(uint32_t(ifd) >> (8 * i));
    stream.Seek(linkPos, soBeginning);
    StreamWriteChecked(stream, failed, l, 4);
    stream.Seek(end, soBeginning);
  }
  if (failed) {
    p.ReadMessage = "the TIFF data could not be written";
    progress.SetAborting();
    return 0;
  }
  if (cursor && atEnd) {
    // The new directory ends the chain: its link field is the next one to
    // patch.
    cursor->Base = base;
    cursor->LinkPos = base + ifd + 2 + int64_t(tags.Tags.size()) * 12;
    cursor->Pages = result;
  }
  return result;
}

void WriteTiffFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  SaveTiff(stream, false, &bitmap, params, progress);
}

/*
 * Holds the bytes of an ICC profile, opens them with LittleCMS and converts pixels through a
 * transform that is kept between calls. Loading runs through Clear, the byte copy and Open, which
 * also reads the texts directly from the bytes. TransformPixels needs an open profile on both
 * sides and builds its transform on first use or when a pixel format changes. Close drops the
 * handles but keeps the bytes, so Open can start again from them; Clear drops both.
 */
#include "imaging/model/PxICC.h"

#include <lcms2.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {
std::once_flag gCmsOnce;
// LittleCMS reports problems through a process-wide handler; a profile that
// cannot be opened or a transform that cannot be made shows in our results,
// so the messages themselves are dropped.
void SilentCmsErrors(cmsContext, cmsUInt32Number, const char*) {}

// ICC numbers are big-endian. The first byte is cast before the shift because it can reach the
// sign bit of an int.
uint32_t BE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// LittleCMS input layout of each source format.
cmsUInt32Number InputLayout(int format) {
  switch (format) {
    case iccRGB24: return TYPE_RGB_8;
    case iccBGR24: return TYPE_BGR_8;
    case iccCMYKInv32: return TYPE_CMYK_8_REV;
    // Four one-byte channels followed by two bytes that are skipped make up the 6-byte pixel.
    case iccCMYK48: return COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | EXTRA_SH(2) | BYTES_SH(1);
    case iccLab24: return TYPE_Lab_8;
    case iccGray8: return TYPE_GRAY_8;
    case iccRGB48LE: return TYPE_RGB_16;
    case iccRGB48BE: return TYPE_RGB_16_SE;
    case iccYCbCr24: return TYPE_YCbCr_8;
    // 0 marks an unknown format; TransformPixels then makes no transform.
    default: return 0;
  }
}
// Text of a "text", "desc" or "mluc" tag, bounded by the tag. Wide texts keep
// their ASCII characters and show others as '?'.
std::string TagText(const uint8_t* tag, uint32_t size) {
  auto boundedText = [](const uint8_t* p, uint32_t n) {
    const char* s = reinterpret_cast<const char*>(p);
    // strnlen stops at the first zero or at the limit, so a text without a terminator stays inside
    // its tag.
    return std::string(s, strnlen(s, n));
  };
  // The type name and four more bytes come before the content of a tag.
  if (size < 8) return {};
  if (std::memcmp(tag, "text", 4) == 0) return boundedText(tag + 8, size - 8);
  if (std::memcmp(tag, "desc", 4) == 0) {
    if (size < 12) return {};
    const uint32_t count = BE32(tag + 8);
    // The stored count is limited to what the tag really holds after its 12 leading bytes.
    return boundedText(tag + 12, count < size - 12 ? count : size - 12);
  }
  if (std::memcmp(tag, "mluc", 4) == 0 && size >= 16) {
    const uint32_t records = BE32(tag + 8), recordSize = BE32(tag + 12);
    if (records == 0 || recordSize < 12) return {};
    // English (United States) when present, else the first record.
    uint32_t chosen = 0;
    for (uint32_t i = 0; i < records; ++i) {
      // Computed in 64 bits so that a large index times record size cannot wrap. The test below
      // also ends the loop early when the record count is larger than the tag has room for.
      const uint64_t at = 16 + static_cast<uint64_t>(i) * recordSize;
      if (at + 12 > size) break;
      if (std::memcmp(tag + at, "enUS", 4) == 0) {
        chosen = i;
        break;
      }
    }
    const uint64_t at = 16 + static_cast<uint64_t>(chosen) * recordSize;
    if (at + 12 > size) return {};
    const uint64_t length = BE32(tag + at + 4), offset = BE32(tag + at + 8);
    // Testing the offset first keeps size - offset from going below zero, and comparing this way
    // avoids a sum.
    if (offset > size || length > size - offset) return {};
    std::string out;
    // Characters are big-endian 16-bit units; an odd last byte is ignored.
    for (uint64_t k = 0; k + 1 < length; k += 2) {
      const uint16_t ch = static_cast<uint16_t>(tag[offset + k] << 8 | tag[offset + k + 1]);
      if (ch == 0) break;
      out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    return out;
  }
  return {};
}
}  // namespace

bool LoadColorManagement() {
  // The handler is set for the whole process, so once is enough however many profiles are opened.
  std::call_once(gCmsOnce, [] { cmsSetLogErrorHandler(SilentCmsErrors); });
  return true;
}

TPxICC::~TPxICC() { Clear(); }

void TPxICC::LoadFromBuffer(const void* data, int length) {
  // Clear frees the current bytes before the copy, so data must not point into this object's own
  // ProfileData.
  Clear();
  if (!data || length <= 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  FData.assign(p, p + length);
  Open();
}

void TPxICC::Assign(const TPxICC* source) {
  // Assigning to itself would otherwise clear the bytes before they are copied.
  if (source == this) return;
  Clear();
  if (!source || source->FData.empty()) return;
  FData = source->FData;
  Open();
}

void TPxICC::LoadSRGB() {
  Clear();
  LoadColorManagement();
  // FData stays empty, so a later call to Open would close this profile and have nothing to
  // reopen.
  FProfile = cmsCreate_sRGBProfile();
}

void TPxICC::Open() {
  Close();
  FNoticeText.clear();
  FDescriptionText.clear();
  if (FData.empty()) return;
  if (LoadColorManagement())
    FProfile = cmsOpenProfileFromMem(FData.data(), static_cast<cmsUInt32Number>(FData.size()));
  // Runs even when the profile could not be opened, since the texts are parsed from FData and not
  // through the handle.
  ReadTexts();
}

void TPxICC::Close() {
  if (FTransform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(FTransform));
  FTransform = nullptr;
  if (FProfile) cmsCloseProfile(static_cast<cmsHPROFILE>(FProfile));
  FProfile = nullptr;
  // -1 matches none of the pixel formats.
  FTransformSource = -1;
  FTransformDest = -1;
}

void TPxICC::Clear() {
  Close();
  FData.clear();
  // clear alone would keep the capacity allocated.
  FData.shrink_to_fit();
  FProfileApplied = false;
  FNoticeText.clear();
  FDescriptionText.clear();
}

void TPxICC::FreeTransform() {
  if (FTransform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(FTransform));
  FTransform = nullptr;
  // Set even when there was no transform. The profile stays open, so the next TransformPixels
  // builds a new transform.
  FProfileApplied = true;
}

bool TPxICC::TransformPixels(TPxICC* destProfile, int sourceFormat, int destFormat, const void* source, void* dest,
                             int count) {
  // Reuse depends on the two formats, so a caller switching to another destProfile with the same
  // formats must release the transform first.
  if (!FTransform || sourceFormat != FTransformSource || destFormat != FTransformDest) {
    if (FTransform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(FTransform));
    FTransform = nullptr;
    const cmsUInt32Number inLayout = InputLayout(sourceFormat);
    if (FProfile && destProfile && destProfile->FProfile && inLayout != 0)
      FTransform = cmsCreateTransform(static_cast<cmsHPROFILE>(FProfile), inLayout,
                                      static_cast<cmsHPROFILE>(destProfile->FProfile), TYPE_BGR_8,
                                      INTENT_PERCEPTUAL, cmsFLAGS_HIGHRESPRECALC);
    FTransformSource = sourceFormat;
    FTransformDest = destFormat;
  }
  if (!FTransform) return false;
  // With nothing to convert the result still tells that a transform exists, so a call with count 0
  // can serve as a test.
  if (count <= 0 || !source || destFormat != iccBGR24 || !dest) return true;
  if (sourceFormat == iccLab24) {
    // Our Lab pixels keep a* and b* as signed bytes; the 8-bit Lab layout of
    // the colour engine has them offset by 128.
    std::vector<uint8_t> lab(static_cast<const uint8_t*>(source),
                             static_cast<const uint8_t*>(source) + static_cast<size_t>(count) * 3);
    for (size_t i = 0; i < lab.size(); i += 3) {
      // Flipping the top bit adds 128 to a signed byte: 0 becomes 128 and -1 (0xFF) becomes 127.
      // This is done on a copy, so the caller's pixels stay unchanged.
      lab[i + 1] ^= 0x80;
      lab[i + 2] ^= 0x80;
    }
    cmsDoTransform(static_cast<cmsHTRANSFORM>(FTransform), lab.data(), dest, static_cast<cmsUInt32Number>(count));
  } else {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(FTransform), source, dest, static_cast<cmsUInt32Number>(count));
  }
  return true;
}

void TPxICC::ReadTexts() {
  FNoticeText.clear();
  FDescriptionText.clear();
  const uint64_t length = FData.size();
  // The tag count follows the 128-byte header, and the 12-byte tag entries start at 132.
  if (length <= 132) return;
  const uint8_t* p = FData.data();
  const uint32_t count = BE32(p + 128);
  if (count > 1000 || 132 + static_cast<uint64_t>(count) * 12 > length) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = p + 132 + 12 * i;
    const uint64_t offset = BE32(entry + 4), size = BE32(entry + 8);
    // An entry pointing outside the data ends the scan; texts found before it are kept.
    if (offset > length || size > length - offset) return;
    if (size >= 1000) continue;
    std::string text;
    const bool notice = std::memcmp(entry, "cprt", 4) == 0;
    const bool description = std::memcmp(entry, "desc", 4) == 0;
    // Tags are matched by name, and a later tag with the same name replaces the earlier text.
    if (!notice && !description) continue;
    text = TagText(p + offset, static_cast<uint32_t>(size));
    if (text.size() >= 1000) continue;
    (notice ? FNoticeText : FDescriptionText) = text;
  }
}

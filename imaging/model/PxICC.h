// ICC colour profiles carried with an image's parameters. The profile bytes
// are kept as read; LittleCMS opens them, reads the copyright and description
// texts, and converts runs of pixels to another profile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Pixel layouts for TPxICC::TransformPixels.
enum TPxICCPixelFormat : int {
  iccRGB24 = 0,       // 3 bytes red, green, blue
  iccBGR24 = 1,       // 3 bytes blue, green, red
  iccCMYKInv32 = 2,   // 4 bytes C, M, Y, K stored inverted
  iccCMYK48 = 3,      // 6 bytes per pixel, the first 4 C, M, Y, K
  iccLab24 = 4,       // 3 bytes CIELab
  iccGray8 = 5,       // 1 byte gray
  iccRGB48LE = 6,     // 3 little-endian 16-bit values red, green, blue
  iccRGB48BE = 7,     // 3 big-endian 16-bit values red, green, blue
  iccYCbCr24 = 8,     // 3 bytes Y, Cb, Cr
};

// Colour management is linked in; this reports whether it can be used.
bool LoadColorManagement();

class TPxICC {
public:
  TPxICC() = default;
  ~TPxICC();
  TPxICC(const TPxICC&) = delete;
  TPxICC& operator=(const TPxICC&) = delete;

  // Clears, copies the bytes and opens them. A null or empty buffer leaves
  // the profile empty.
  void LoadFromBuffer(const void* data, int length);
  // Clears, copies the source's profile bytes and opens them.
  void Assign(const TPxICC* source);
  // Clears, then opens a built-in sRGB profile (no bytes are kept, no texts).
  void LoadSRGB();
  // Opens the kept bytes as a profile and reads its texts.
  void Open();
  // Releases the transform and the profile handle.
  void Close();
  // Close, free the bytes, clear ProfileApplied.
  void Clear();

  bool IsValid() const { return FProfile != nullptr; }
  bool HasTransform() const { return FTransform != nullptr; }
  // Deletes the transform when there is one and sets ProfileApplied.
  void FreeTransform();
  // Converts count pixels from this profile to destProfile's. Only
  // iccBGR24 is produced as destination. Returns whether a transform exists.
  bool TransformPixels(TPxICC* destProfile, int sourceFormat, int destFormat, const void* source, void* dest,
                       int count);

  const uint8_t* ProfileData() const { return FData.empty() ? nullptr : FData.data(); }
  int ProfileLength() const { return static_cast<int>(FData.size()); }
  bool ProfileApplied() const { return FProfileApplied; }
  void SetProfileApplied(bool v) { FProfileApplied = v; }
  const std::string& NoticeText() const { return FNoticeText; }
  const std::string& DescriptionText() const { return FDescriptionText; }

private:
  void ReadTexts();

  std::vector<uint8_t> FData;
  void* FProfile = nullptr;    // cmsHPROFILE
  bool FProfileApplied = false;
  int FTransformSource = -1;
  int FTransformDest = -1;
  void* FTransform = nullptr;  // cmsHTRANSFORM
  std::string FNoticeText;
  std::string FDescriptionText;
};

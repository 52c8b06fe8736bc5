// One AVI file's first video stream, frame by frame, as packed DIBs
// (FFmpeg's AVI demuxer and decoders; the file is read as AVI whatever its
// name or content says).
//
// Frames keep their own depth where a DIB can hold it: 1 and 8 bits with
// their palette, 5-5-5 (a 16-bit DIB), 24 and 32 bits; every other frame
// comes as 24 bits. Not thread-safe: the owner serialises calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TPxMediaInput;
struct SwsContext;

// The stream header numbers the frame loader uses.
struct TPxAviStreamInfo {
  uint32_t dwLength = 0;  // frames
  uint32_t dwRate = 0;    // dwRate / dwScale frames per second
  uint32_t dwScale = 0;
};

class TPxAviFile {
public:
  TPxAviFile();
  ~TPxAviFile();
  TPxAviFile(const TPxAviFile&) = delete;
  TPxAviFile& operator=(const TPxAviFile&) = delete;

  // False (with why) for a file that is not AVI, has no video stream, a
  // frame count beyond int, or frames beyond the readers' pixel limit.
  bool Open(const std::string& fileName, std::string& error);
  const TPxAviStreamInfo& Info() const { return FInfo; }

  // Frame index as a packed DIB (header, colour table, bottom-up rows) and
  // the frame's own bit depth (15 for 5-5-5). False when the frame cannot be
  // decoded (within 5 s).
  bool GetFrame(uint32_t index, std::vector<uint8_t>& dib, int& depth);

private:
  std::unique_ptr<TPxMediaInput> FInput;
  SwsContext* FSws = nullptr;
  TPxAviStreamInfo FInfo;
};

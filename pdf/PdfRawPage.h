// Raw pages as Ghostscript hands them over and the PNG files made of them.
// Used by the binding and by the preview worker, which links none of the
// rest of the PDF engine.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reads exactly n bytes; false at the end of the stream or on an error.
bool GsReadFull(int fd, uint8_t* p, size_t n);

// See PdfGhostScript.h.
int ReadRawPpmHead(int fd, int& width, int& height);

// A PNG file of 8-bit RGB rows, compressed for speed, with the resolution in
// its pHYs chunk as Ghostscript writes it.
class TPngPageFile {
public:
  TPngPageFile(const std::string& path, int width, int height, int dpi);
  ~TPngPageFile();
  TPngPageFile(const TPngPageFile&) = delete;
  TPngPageFile& operator=(const TPngPageFile&) = delete;
  // The next rows, each with filter 0 (none).
  void Rows(const uint8_t* rgb, int count);
  // Ends the file; true when all of it was written.
  bool Finish();

private:
  static void Put32(uint8_t* p, uint32_t v);
  void Chunk(const char* type, const uint8_t* data, size_t n);
  void Deflate(const uint8_t* p, size_t n, int flush);

  std::FILE* FFile = nullptr;
  bool FOk = false, FZOpen = false;
  int FWidth;
  z_stream FZ{};
  std::vector<uint8_t> FOut;
  size_t FUsed = 0;
};

// Copies one raw page of width x height pixels from the stream into a PNG
// file at the resolution; true when the whole page was written (the file is
// deleted otherwise).
bool RawRowsToPng(int fd, const std::string& pngFile, int width, int height, int dpi);


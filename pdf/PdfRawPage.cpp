// Raw pages as Ghostscript hands them over (a raw PPM head, then RGB rows)
// and the quickly compressed PNG files made of them. Shared by the binding
// and the preview worker (QuilletPreview); depends on zlib only.
#include "pdf/PdfRawPage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pdf/PdfGhostScript.h"

// A pipe may hand over fewer bytes than asked, so p and n move on until n is zero. With n of 0 it
// succeeds without touching the stream.
bool GsReadFull(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Returns 1 with both sizes set, 0 when no first byte can be read (the normal end of the pages),
// and -1 for a damaged or unsupported head. It reads byte by byte, so no pixel data is swallowed.
int ReadRawPpmHead(int fd, int& width, int& height) {
  uint8_t c = 0;
  if (!GsReadFull(fd, &c, 1)) return 0;
  uint8_t c2 = 0;
  if (c != 'P' || !GsReadFull(fd, &c2, 1) || c2 != '6') return -1;
  long long values[3] = {0, 0, 0};
  for (long long& v : values) {
    // White space and comments before the number.
    for (;;) {
      if (!GsReadFull(fd, &c, 1)) return -1;
      if (c == '#') {
        while (c != '\n')
          if (!GsReadFull(fd, &c, 1)) return -1;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        break;
      }
    }
    if (c < '0' || c > '9') return -1;
    while (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      // Checked after each digit, so v cannot overflow however long the number is.
      if (v > 1000000) return -1;
      if (!GsReadFull(fd, &c, 1)) return -1;
    }
    // Just one white-space byte is taken after a number. After the third one the stream therefore
    // stands on the first pixel, even if that pixel's value looks like a space.
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return -1;
  }
  if (values[0] <= 0 || values[1] <= 0 || values[2] != 255) return -1;
  width = static_cast<int>(values[0]);
  height = static_cast<int>(values[1]);
  return 1;
}

// Failures collect in FOk, which turns the later steps into no-ops; the caller learns of them from
// Finish.
TPngPageFile::TPngPageFile(const std::string& path, int width, int height, int dpi) : FWidth(width) {
  FFile = std::fopen(path.c_str(), "wb");
  if (!FFile) return;
  FOk = std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, FFile) == 8;
  uint8_t ihdr[13] = {};
  Put32(ihdr, static_cast<uint32_t>(width));
  Put32(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = 2;  // RGB
  Chunk("IHDR", ihdr, sizeof ihdr);
  // PNG wants pixels per metre: 300 dpi gives 11811.02, stored as 11811.
  const uint32_t ppm = static_cast<uint32_t>(dpi / 0.0254 + 0.5);
  uint8_t phys[9] = {};
  Put32(phys, ppm);
  Put32(phys + 4, ppm);
  phys[8] = 1;  // per metre
  Chunk("pHYs", phys, sizeof phys);
  FOk = FOk && deflateInit2(&FZ, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  // Remembers that zlib holds memory, so the destructor frees it even if FOk turns false later.
  FZOpen = FOk;
  FOut.resize(1 << 18);
}

TPngPageFile::~TPngPageFile() {
  if (FZOpen) deflateEnd(&FZ);
  if (FFile) std::fclose(FFile);
}

void TPngPageFile::Rows(const uint8_t* rgb, int count) {
  const uint8_t none = 0;
  for (int r = 0; r < count && FOk; ++r) {
    Deflate(&none, 1, Z_NO_FLUSH);
    Deflate(rgb + static_cast<size_t>(r) * FWidth * 3, static_cast<size_t>(FWidth) * 3, Z_NO_FLUSH);
  }
}

// Call it once, after the last row. fclose writes out stdio's buffer, so a full disk may show up
// only here.
bool TPngPageFile::Finish() {
  Deflate(nullptr, 0, Z_FINISH);
  Chunk("IEND", nullptr, 0);
  if (FFile && std::fclose(FFile) != 0) FOk = false;
  FFile = nullptr;
  return FOk;
}

void TPngPageFile::Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The checksum covers the type and the data but not the length, as PNG requires.
void TPngPageFile::Chunk(const char* type, const uint8_t* data, size_t n) {
  if (!FOk) return;
  uint8_t head[8];
  Put32(head, static_cast<uint32_t>(n));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (n > 0) crc = crc32(crc, data, static_cast<uInt>(n));
  uint8_t tail[4];
  Put32(tail, static_cast<uint32_t>(crc));
  FOk = std::fwrite(head, 1, 8, FFile) == 8 && (n == 0 || std::fwrite(data, 1, n, FFile) == n) &&
        std::fwrite(tail, 1, 4, FFile) == 4;
}

// Compressed bytes gather in FOut across calls; FUsed marks how far it is filled.
void TPngPageFile::Deflate(const uint8_t* p, size_t n, int flush) {
  if (!FOk) return;
  FZ.next_in = const_cast<Bytef*>(p);
  FZ.avail_in = static_cast<uInt>(n);
  for (;;) {
    FZ.next_out = FOut.data() + FUsed;
    FZ.avail_out = static_cast<uInt>(FOut.size() - FUsed);
    const int rc = deflate(&FZ, flush);
    if (rc == Z_STREAM_ERROR) {
      FOk = false;
      return;
    }
    FUsed = FOut.size() - FZ.avail_out;
    // A full buffer becomes one IDAT chunk.
    if (FUsed == FOut.size() || (flush == Z_FINISH && FUsed > 0)) {
      Chunk("IDAT", FOut.data(), FUsed);
      FUsed = 0;
    }
    // Room left in the buffer shows that zlib has no more output waiting; a full one needs another
    // round.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : FZ.avail_in == 0 && FZ.avail_out > 0) return;
  }
}

bool RawRowsToPng(int fd, const std::string& pngFile, int width, int height, int dpi) {
  // Rows are read in large pieces (up to 32 MB), so that the program draws
  // on meanwhile.
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  // A width of 2480 makes 7440 bytes a row, so up to 4510 rows a piece; at least one row is read
  // however wide it is. The width must not be 0.
  const int chunkRows = static_cast<int>(std::max<size_t>(1, std::min<size_t>(height, (size_t(32) << 20) / rowBytes)));
  std::vector<uint8_t> buffer(rowBytes * chunkRows);
  bool ok = true;
  {
    TPngPageFile png(pngFile, width, height, dpi);
    for (int row = 0; ok && row < height; row += chunkRows) {
      const int n = std::min(chunkRows, height - row);
      ok = GsReadFull(fd, buffer.data(), rowBytes * n);
      if (ok) png.Rows(buffer.data(), n);
    }
    // Finish stands first so that it runs after a failed read too; the block then closes the file
    // before it is deleted.
    ok = png.Finish() && ok;
  }
  if (!ok) ::unlink(pngFile.c_str());
  return ok;
}


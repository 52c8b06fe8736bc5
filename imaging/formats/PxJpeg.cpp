// JPEG reader and writer. Every call into the library goes through a small
// wrapper that sets a jump point first: the error exit always leaves by
// longjmp to it, and the wrappers report the failure by their result. The
// stream callbacks catch every exception of the streams, so nothing unwinds
// through a library frame.
#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxJpegMarkers.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <jerror.h>

#include "imaging/formats/PxExif.h"
#include "imaging/io/PxColorSpaceRow.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxReadLimits.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxEncodings.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxMarkers.h"
#include "platform/core/Streams.h"

namespace {

constexpr int StreamBufferSize = 65536;

// ---------------------------------------------------------------- errors

// Stray bytes before a marker (libjpeg's "extraneous bytes") are damage when
// they are data the decoder did not use: its codes ran out of step with the
// picture, which it then shows wrong. Zero bytes some writers pad a scan
// with are not; which they are is told by looking at them once the picture
// is read. Up to this many such warnings are kept for that look (any beyond
// count as damage).
constexpr int kMaxStrayRuns = 8;

struct TStrayRun {
  TStream* Stream;  // the data they lie in
  int64_t MarkerEnd;  // where the marker after them ends
  long Bytes;         // how many libjpeg counted
  int Order;          // the warning's place among all of this read
  char Text[JMSG_LENGTH_MAX];
};

struct TErrorMgr {
  jpeg_error_mgr Pub;
  jmp_buf Jump;
  TPxProgressRec* Progress;  // whose aborting flag a failure sets, or nullptr
  void (*Format)(j_common_ptr, char*);  // the library's own message formatter
  // Warnings about the picture's data: how many, and the last one (its code,
  // its place among the warnings, its text with its values).
  int Warnings;
  int LastWarning;
  int LastOrder;
  char LastText[JMSG_LENGTH_MAX];
  int Order;  // warnings so far
  bool EndedEarly;  // a warning said the data ends before the picture
  TStrayRun Stray[kMaxStrayRuns];
  int StrayCount;
};

// Where the data the library reads from stands (just after the last byte it
// took), or -1 (defined with the source below).
int64_t SourceOffset(j_decompress_ptr c, TStream** stream);

[[noreturn]] void ErrorExit(j_common_ptr c) {
  auto* e = reinterpret_cast<TErrorMgr*>(c->err);
  if (e->Progress) e->Progress->SetAborting();
  longjmp(e->Jump, 1);
}

void EmitMessage(j_common_ptr c, int level) {
  auto* e = reinterpret_cast<TErrorMgr*>(c->err);
  if (level != -1) return;
  const int code = e->Pub.msg_code;
  // Warnings about what lies beside the picture (a JFIF version, scan
  // parameters the library reads past, a colour profile marker) say
  // nothing of its pixels.
  if (code == JWRN_JFIF_MAJOR || code == JWRN_NOT_SEQUENTIAL || code == JWRN_BOGUS_ICC) return;
  ++e->Order;
  if (code == JWRN_EXTRANEOUS_DATA && c->is_decompressor && e->StrayCount < kMaxStrayRuns) {
    TStrayRun& r = e->Stray[e->StrayCount];
    r.MarkerEnd = SourceOffset(reinterpret_cast<j_decompress_ptr>(c), &r.Stream);
    if (r.MarkerEnd >= 2) {
      r.Bytes = e->Pub.msg_parm.i[0];
      r.Order = e->Order;
      e->Format(c, r.Text);
      ++e->StrayCount;
      return;
    }
  }
  ++e->Warnings;
  e->LastWarning = code;
  e->LastOrder = e->Order;
  e->Format(c, e->LastText);
  if (code == JWRN_JPEG_EOF) e->EndedEarly = true;
}

void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }

void ClearWarnings(TErrorMgr& e) {
  e.Warnings = 0;
  e.LastWarning = 0;
  e.LastOrder = 0;
  e.LastText[0] = 0;
  e.Order = 0;
  e.EndedEarly = false;
  e.StrayCount = 0;
}

void ResetErrorMgr(j_common_ptr c) {
  auto* e = reinterpret_cast<TErrorMgr*>(c->err);
  e->Pub.num_warnings = 0;
  e->Pub.msg_code = 0;
  ClearWarnings(*e);
}

void InitErrorMgr(TErrorMgr& e, TPxProgressRec* progress) {
  std::memset(&e.Pub, 0, sizeof e.Pub);
  jpeg_std_error(&e.Pub);
  e.Format = e.Pub.format_message;
  e.Pub.error_exit = ErrorExit;
  e.Pub.emit_message = EmitMessage;
  e.Pub.output_message = OutputMessage;
  e.Pub.format_message = FormatMessage;
  e.Pub.reset_error_mgr = ResetErrorMgr;
  e.Progress = progress;
  ClearWarnings(e);
}

// The library's message for its last error or warning, with its values
// ("Corrupt JPEG data: 36 extraneous bytes before marker 0xd9").
std::string MessageText(TErrorMgr& e, j_common_ptr c) {
  const int code = e.Pub.msg_code;
  if (code == JMSG_COPYRIGHT || code == JMSG_VERSION) return std::string();
  if (code < 0 || code > e.Pub.last_jpeg_message || !e.Pub.jpeg_message_table || !e.Pub.jpeg_message_table[code])
    return "Corrupted";
  char text[JMSG_LENGTH_MAX];
  e.Format(c, text);
  return text;
}

// After the read: stray bytes that are zero padding are dropped from the
// warnings; the rest count, in their places.
void WeighStrayRuns(TErrorMgr& e) {
  for (int i = 0; i < e.StrayCount; ++i) {
    const TStrayRun& r = e.Stray[i];
    bool padding = false;
    try {
      // Before the marker's code: its 0xFF and any fill bytes of 0xFF, then
      // the bytes counted (a stuffed 0xFF 0x00 among them is no padding).
      const int64_t before = std::min<int64_t>(r.MarkerEnd - 1, int64_t(r.Bytes) + 4096);
      std::string bytes(static_cast<size_t>(std::max<int64_t>(before, 0)), '\0');
      const int64_t at = r.MarkerEnd - 1 - before;
      const int64_t was = r.Stream->Position();
      r.Stream->SetPosition(at);
      const int64_t got = bytes.empty() ? 0 : r.Stream->Read(bytes.data(), before);
      r.Stream->SetPosition(was);
      if (got == before) {
        size_t end = bytes.size();
        while (end > 0 && uint8_t(bytes[end - 1]) == 0xFF) --end;
        if (end >= size_t(r.Bytes)) {
          padding = true;
          for (size_t k = end - size_t(r.Bytes); k < end; ++k)
            if (bytes[k] != 0) padding = false;
        }
      }
    } catch (...) {
      padding = false;
    }
    if (padding) continue;
    ++e.Warnings;
    if (r.Order > e.LastOrder) {
      e.LastWarning = JWRN_EXTRANEOUS_DATA;
      e.LastOrder = r.Order;
      std::memcpy(e.LastText, r.Text, sizeof e.LastText);
    }
  }
  e.StrayCount = 0;
}

// ---------------------------------------------------------------- source

struct TSource {
  jpeg_source_mgr Pub;
  TStream* Stream;
  uint8_t* Buffer;
  TPxProgressRec* Progress;
  bool StartOfFile;
};

void SourceInit(j_decompress_ptr c) { reinterpret_cast<TSource*>(c->src)->StartOfFile = true; }

boolean SourceFill(j_decompress_ptr c) {
  auto* s = reinterpret_cast<TSource*>(c->src);
  int64_t n = 0;
  bool failed = false;
  try {
    n = s->Stream->Read(s->Buffer, StreamBufferSize);
  } catch (...) {
    n = 0;
    failed = true;
  }
  if (n <= 0) {
    if (s->StartOfFile || failed) s->Progress->SetAborting();
    // An EOI lets the library end cleanly; what is missing decodes as gray.
    WARNMS(c, JWRN_JPEG_EOF);
    s->Buffer[0] = 0xFF;
    s->Buffer[1] = JPEG_EOI;
    n = 2;
  }
  s->Pub.next_input_byte = s->Buffer;
  s->Pub.bytes_in_buffer = size_t(n);
  s->StartOfFile = false;
  return TRUE;
}

void SourceSkip(j_decompress_ptr c, long count) {
  auto* s = reinterpret_cast<TSource*>(c->src);
  if (count <= 0) return;
  while (count > long(s->Pub.bytes_in_buffer)) {
    count -= long(s->Pub.bytes_in_buffer);
    SourceFill(c);
  }
  s->Pub.next_input_byte += count;
  s->Pub.bytes_in_buffer -= size_t(count);
}

void SourceTerm(j_decompress_ptr) {}

void AttachSource(j_decompress_ptr c, TSource& s, TStream& stream, uint8_t* buffer, TPxProgressRec& progress) {
  std::memset(&s.Pub, 0, sizeof s.Pub);
  s.Pub.init_source = SourceInit;
  s.Pub.fill_input_buffer = SourceFill;
  s.Pub.skip_input_data = SourceSkip;
  s.Pub.resync_to_restart = jpeg_resync_to_restart;
  s.Pub.term_source = SourceTerm;
  s.Stream = &stream;
  s.Buffer = buffer;
  s.Progress = &progress;
  s.StartOfFile = true;
  c->src = &s.Pub;
}

int64_t SourceOffset(j_decompress_ptr c, TStream** stream) {
  auto* s = reinterpret_cast<TSource*>(c->src);
  *stream = s->Stream;
  try {
    return s->Stream->Position() - int64_t(s->Pub.bytes_in_buffer);
  } catch (...) {
    return -1;
  }
}

// ---------------------------------------------------------------- destination

struct TDestination {
  jpeg_destination_mgr Pub;
  TStream* Stream;
  uint8_t* Buffer;
  TPxProgressRec* Progress;
  bool Failed;
};

void DestWrite(TDestination& d, size_t count) {
  if (d.Failed || count == 0) return;
  int64_t n = 0;
  try {
    n = d.Stream->Write(d.Buffer, int64_t(count));
  } catch (...) {
    n = -1;
  }
  if (n != int64_t(count)) {
    d.Failed = true;
    d.Progress->SetAborting();
  }
}

void DestInit(j_compress_ptr c) {
  auto* d = reinterpret_cast<TDestination*>(c->dest);
  d->Pub.next_output_byte = d->Buffer;
  d->Pub.free_in_buffer = StreamBufferSize;
}

boolean DestEmpty(j_compress_ptr c) {
  auto* d = reinterpret_cast<TDestination*>(c->dest);
  DestWrite(*d, StreamBufferSize);
  d->Pub.next_output_byte = d->Buffer;
  d->Pub.free_in_buffer = StreamBufferSize;
  return TRUE;
}

void DestTerm(j_compress_ptr c) {
  auto* d = reinterpret_cast<TDestination*>(c->dest);
  DestWrite(*d, StreamBufferSize - d->Pub.free_in_buffer);
  d->Pub.next_output_byte = d->Buffer;
  d->Pub.free_in_buffer = StreamBufferSize;
}

// ---------------------------------------------------------------- guarded calls
// Each sets the jump point and makes one library call; false when the error
// exit was taken. Nothing with a destructor lives in these frames.

TErrorMgr* Err(j_common_ptr c) { return reinterpret_cast<TErrorMgr*>(c->err); }

bool GuardCreateDecompress(j_decompress_ptr c) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  jpeg_create_decompress(c);
  return true;
}
bool GuardCreateCompress(j_compress_ptr c) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  jpeg_create_compress(c);
  return true;
}
bool GuardSaveMarkers(j_decompress_ptr c) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  jpeg_save_markers(c, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(c, JPEG_APP0 + m, 0xFFFF);
  return true;
}
bool GuardReadHeader(j_decompress_ptr c, bool requireImage) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  jpeg_read_header(c, requireImage ? TRUE : FALSE);
  return true;
}
bool GuardStartDecompress(j_decompress_ptr c) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  jpeg_start_decompress(c);
  return true;
}
bool GuardReadScanline(j_decompress_ptr c, uint8_t* row, JDIMENSION* got) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  JSAMPROW rows[1] = {row};
  *got = jpeg_read_scanlines(c, rows, 1);
  return true;
}
bool GuardFinishDecompress(j_decompress_ptr c) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  jpeg_finish_decompress(c);
  return true;
}
bool GuardAbort(j_common_ptr c) {
  if (setjmp(Err(c)->Jump)) return false;
  jpeg_abort(c);
  return true;
}
bool GuardSetupCompress(j_compress_ptr c, J_COLOR_SPACE fileSpace, int quality, bool writeJfif) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  jpeg_set_defaults(c);
  jpeg_set_colorspace(c, fileSpace);
  if (writeJfif) c->write_JFIF_header = TRUE;
  jpeg_set_quality(c, quality, TRUE);
  return true;
}
bool GuardSimpleProgression(j_compress_ptr c) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  jpeg_simple_progression(c);
  return true;
}
bool GuardStartCompress(j_compress_ptr c) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  jpeg_start_compress(c, TRUE);
  return true;
}
bool GuardWriteMarker(j_compress_ptr c, int type, const uint8_t* data, unsigned length) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  jpeg_write_marker(c, type, data, length);
  return true;
}
bool GuardWriteScanline(j_compress_ptr c, uint8_t* row) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  JSAMPROW rows[1] = {row};
  jpeg_write_scanlines(c, rows, 1);
  return true;
}
bool GuardFinishCompress(j_compress_ptr c) {
  if (setjmp(Err(reinterpret_cast<j_common_ptr>(c))->Jump)) return false;
  jpeg_finish_compress(c);
  return true;
}

// The installed row converter, or the I/O's own before start-up ran.
TConvertColorSpaceRowProc ConvertRow() {
  return ConvertColorSpaceRowProc ? ConvertColorSpaceRowProc : ConvertColorSpaceRow;
}

void ReportProgress(TPxProgressRec& progress) {
  if (progress.Callback) progress.Percent(static_cast<int>(progress.Count * progress.PerUnit));
}

// Reads a stream byte-wise through a buffer; -1 at the end or on error.
class TByteReader {
public:
  explicit TByteReader(TStream& s) : FStream(s) {}
  int Get() {
    if (FPos == FValid) {
      if (FEnd) return -1;
      try {
        FValid = FStream.Read(FBuffer, sizeof FBuffer);
      } catch (...) {
        FValid = 0;
      }
      FPos = 0;
      FConsumed += FValid;
      if (FValid <= 0) {
        FValid = 0;
        FEnd = true;
        return -1;
      }
    }
    return FBuffer[FPos++];
  }
  int Word() {
    const int hi = Get();
    const int lo = Get();
    return hi < 0 || lo < 0 ? -1 : (hi << 8) | lo;
  }
  bool Skip(int64_t n) {
    for (int64_t i = 0; i < n; ++i)
      if (Get() < 0) return false;
    return true;
  }
  // Bytes taken so far.
  int64_t Offset() const { return FConsumed - (FValid - FPos); }

private:
  TStream& FStream;
  uint8_t FBuffer[8192];
  int64_t FValid = 0, FPos = 0, FConsumed = 0;
  bool FEnd = false;
};

}  // namespace

// ---------------------------------------------------------------- helpers

int64_t FindJpegSoi(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t buf[102];
  int64_t n = 0;
  try {
    n = stream.Read(buf, sizeof buf);
  } catch (...) {
    n = 0;
  }
  stream.SetPosition(start);
  for (int64_t p = 0; p + 2 < n && p < 100; ++p)
    if (buf[p] == 0xFF && buf[p + 1] == 0xD8 && buf[p + 2] == 0xFF) return start + p;
  return -1;
}

int64_t JpegDataLength(TStream& stream) {
  const int64_t start = stream.Position();
  TByteReader r(stream);
  for (;;) {
    int b = r.Get();
    if (b < 0) break;
    if (b != 0xFF) continue;
    const int m = r.Get();
    if (m < 0) break;
    if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
      const int len = r.Word();
      if (len < 0 || !r.Skip(std::max(len - 2, 0))) break;
    } else if (m == 0xD9) {
      break;
    }
  }
  const int64_t length = r.Offset();
  stream.SetPosition(start);
  return length;
}

void ReadJpegIccProfile(TStream& stream, TPxIOParams& params) {
  const int64_t start = stream.Position();
  TByteReader r(stream);
  std::vector<std::vector<uint8_t>> parts;
  int count = 0, found = 0;
  bool damaged = false;
  while (!damaged) {
    const int b = r.Get();
    if (b < 0) break;
    if (b != 0xFF) continue;
    const int m = r.Get();
    if (m < 0) break;
    if (m <= 0xBF || (m >= 0xD0 && m <= 0xD8) || m == 0xFF) continue;
    if (m == 0xC4 || m == 0xC8 || m == 0xCC || (m >= 0xDA && m <= 0xE1) || (m >= 0xE3 && m <= 0xFE)) {
      const int len = r.Word();
      if (len < 2 || !r.Skip(len - 2)) break;
      continue;
    }
    if (m != 0xE2) break;  // a frame header or EOI: the profile comes before
    const int len = r.Word();
    if (len < 2) break;
    std::vector<uint8_t> seg(size_t(len - 2));
    bool ok = true;
    for (auto& x : seg) {
      const int v = r.Get();
      if (v < 0) {
        ok = false;
        break;
      }
      x = uint8_t(v);
    }
    if (!ok) break;
    if (seg.size() < 14 || std::memcmp(seg.data(), "ICC_PROFILE\0", 12) != 0) continue;
    const int seq = seg[12], n = seg[13];
    // Every chunk must agree on the count and have its own number in 1..count.
    if (n == 0 || seq == 0 || seq > n || (count && n != count)) {
      damaged = true;
      break;
    }
    if (!count) {
      count = n;
      parts.resize(size_t(n));
    }
    if (!parts[size_t(seq - 1)].empty() || seg.size() == 14) {
      damaged = true;
      break;
    }
    parts[size_t(seq - 1)].assign(seg.begin() + 14, seg.end());
    if (++found == count) break;
  }
  stream.SetPosition(start);
  if (damaged || count == 0 || found != count) return;
  std::vector<uint8_t> profile;
  for (const auto& p : parts) profile.insert(profile.end(), p.begin(), p.end());
  if (profile.size() > size_t(INT32_MAX)) return;
  params.InputProfile().LoadFromBuffer(profile.data(), int(profile.size()));
}

// ---------------------------------------------------------------- reading

namespace {

enum TOutKind { okNone, okGray, okBGR, okYCbCr, okCMYK };

// The decompression object, its error manager, source and buffers, torn
// down in one place whatever way the read ends.
struct TDecoder {
  jpeg_decompress_struct C;
  TErrorMgr E;
  TSource Src;
  std::unique_ptr<uint8_t[]> SourceBuffer;
  std::vector<uint8_t> Row;
  bool Created = false;

  ~TDecoder() {
    if (Created) jpeg_destroy_decompress(&C);
  }
};

void LoadJpegBody(TStream& stream, TStream* tablesStream, TPxBitmap* bitmap, TPxIOParams& params,
                  TPxProgressRec& progress, bool paramsOnly, bool keepYCbCr, bool readMetadata, bool invertCmyk,
                  bool readIccProfile, int maxRows) {
  params.JpegWarningTotal = 0;
  params.JpegWarningCode = 0;
  params.JpegWarningText.clear();
  bool noDensity = false;  // the file gives no resolution of its own
  const int64_t soi = FindJpegSoi(stream);
  if (soi < 0) {
    progress.SetAborting();
    return;
  }
  stream.SetPosition(soi);
  if (readIccProfile) ReadJpegIccProfile(stream, params);

  auto d = std::make_unique<TDecoder>();
  std::memset(&d->C, 0, sizeof d->C);
  InitErrorMgr(d->E, &progress);
  d->C.err = &d->E.Pub;
  d->Created = GuardCreateDecompress(&d->C);
  bool failed = !d->Created;
  bool decoding = false;
  if (!failed) {
    // Whole-image buffers (progressive and multi-scan files) beyond this
    // fail the read instead of exhausting the machine.
    d->C.mem->max_memory_to_use = 2048L * 1024 * 1024;
    d->SourceBuffer.reset(new uint8_t[StreamBufferSize]);
    if (tablesStream && tablesStream != &stream) {
      AttachSource(&d->C, d->Src, *tablesStream, d->SourceBuffer.get(), progress);
      failed = !GuardReadHeader(&d->C, false);
    }
    AttachSource(&d->C, d->Src, stream, d->SourceBuffer.get(), progress);
    failed = failed || progress.Aborted();
  }
  if (!failed) failed = !GuardSaveMarkers(&d->C) || !GuardReadHeader(&d->C, true) || progress.Aborted();

  TOutKind out = okNone;
  if (!failed) {
    jpeg_decompress_struct& c = d->C;
    params.BitsPerSample = 8;
    switch (c.jpeg_color_space) {
      case JCS_GRAYSCALE:
        params.JpegColorSpace = 1;
        params.SamplesPerPixel = 1;
        c.out_color_space = JCS_GRAYSCALE;
        out = okGray;
        break;
      case JCS_RGB:
        params.JpegColorSpace = 0;
        params.SamplesPerPixel = 3;
        c.out_color_space = JCS_EXT_BGR;
        out = okBGR;
        break;
      case JCS_YCbCr:
        params.JpegColorSpace = 2;
        params.SamplesPerPixel = 3;
        c.out_color_space = JCS_EXT_BGR;
        out = okBGR;
        break;
      case JCS_CMYK:
        params.JpegColorSpace = 3;
        params.SamplesPerPixel = 4;
        c.out_color_space = JCS_CMYK;
        out = okCMYK;
        break;
      case JCS_YCCK:
        params.JpegColorSpace = 4;
        params.SamplesPerPixel = 4;
        c.out_color_space = JCS_CMYK;
        out = okCMYK;
        break;
      default:
        break;
    }
    if (keepYCbCr) {
      c.out_color_space = JCS_YCbCr;
      out = okYCbCr;
    }
    if (params.JpegDctMethod <= 2)
      c.dct_method = params.JpegDctMethod == 0 ? JDCT_ISLOW : params.JpegDctMethod == 1 ? JDCT_IFAST : JDCT_FLOAT;
    if (c.density_unit == 0) {
      // Unit 0 gives only the pixels' aspect ratio: the resolution is
      // unknown, as for a file without a density (EXIF may still give one).
      params.SetDpiX(DefaultDpiX);
      params.SetDpiY(DefaultDpiY);
      noDensity = true;
    } else if (c.density_unit == 1) {
      params.SetDpiX(c.X_density);
      params.SetDpiY(c.Y_density);
    } else if (c.density_unit == 2) {
      params.SetDpiX(int(c.X_density * 2.54));
      params.SetDpiY(int(c.Y_density * 2.54));
    }
    params.FreePalette();
    params.JpegProgressive = c.progressive_mode != 0;
    params.JpegOriginalWidth = int(c.image_width);
    params.JpegOriginalHeight = int(c.image_height);
    int denom = 1;
    switch (params.JpegScale) {
      case 2: denom = 2; break;
      case 3: denom = 4; break;
      case 4: denom = 8; break;
      case 0:
        if (params.Width > 0 && params.Height > 0)
          for (int n = 8; n > 1; n /= 2)
            if (int(c.image_width) / n >= params.Width && int(c.image_height) / n >= params.Height) {
              denom = n;
              break;
            }
        break;
      default: break;
    }
    c.scale_num = 1;
    c.scale_denom = unsigned(denom);
    params.JpegScaleUsed = denom;
    if (paramsOnly) {
      params.Width = int(c.image_width);
      params.Height = int(c.image_height);
    }
  }

  const int keptBits = d->C.num_components == 1 ? 8 : 24;
  if (!failed && !paramsOnly && !PxPageSizeAllowed(d->C.image_width, d->C.image_height, keptBits)) {
    params.ReadMessage = PxPageSizeRefusal(d->C.image_width, d->C.image_height, keptBits);
    params.PageTooLarge = true;
    progress.SetAborting();
    failed = true;
  }
  // A picture beyond 2^28 pixels must bring the data to fill it: no JPEG
  // codes more than 1024 decoded bytes in one stored byte.
  if (!failed && !paramsOnly && int64_t(d->C.image_width) * d->C.image_height > (int64_t(1) << 28) &&
      (stream.Size() - soi) * 1024 < PxPageBytes(d->C.image_width, d->C.image_height, keptBits)) {
    params.ReadMessage = "the data is far too short for its " + std::to_string(d->C.image_width) + " x " +
                         std::to_string(d->C.image_height) + " pixels";
    progress.SetAborting();
    failed = true;
  }
  if (!failed && !paramsOnly) {
    failed = !GuardStartDecompress(&d->C) || progress.Aborted();
    decoding = !failed;
  }
  int delivered = 0;
  if (decoding) {
    jpeg_decompress_struct& c = d->C;
    const int w = int(c.output_width), h = int(c.output_height);
    params.Width = w;
    params.Height = h;
    d->Row.assign(size_t(w) * 4 + 16, 0);
    TPxBitmapPixelFormat format = px24RGB;
    if (params.NativePixelFormat)
      format = out == okGray ? px8g : out == okCMYK ? pxCMYK : out == okNone ? pxNone : px24RGB;
    if (bitmap && format != pxNone) bitmap->Allocate(w, h, format);
    if (!bitmap || format == pxNone || out == okNone) {
      // A colour space this reader cannot deliver: nothing is decoded.
      progress.SetAborting();
    } else {
      if (maxRows < 0 || maxRows > h) maxRows = h;
      progress.Count = 0;
      progress.SetUnits(h);
      for (int r = 0; r < maxRows && c.output_scanline < c.output_height; ++r) {
        uint8_t* row = bitmap->ScanLine(r);
        const bool direct = (out == okGray && format == px8g) || out == okBGR || out == okYCbCr ||
                            (out == okCMYK && format == pxCMYK);
        JDIMENSION got = 0;
        if (!GuardReadScanline(&c, direct ? row : d->Row.data(), &got)) {
          progress.SetAborting();
          break;
        }
        if (got == 0) break;
        if (out == okGray && format != px8g) {
          for (int x = w - 1; x >= 0; --x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = d->Row[size_t(x)];
        } else if (out == okCMYK && format != pxCMYK) {
          if (invertCmyk)
            for (size_t i = 0; i < size_t(w) * 4; ++i) d->Row[i] = uint8_t(255 - d->Row[i]);
          ConvertRow()(d->Row.data(), csCMYK, row, csBGR, w, &params);
        }
        delivered += int(got);
        progress.Count += int(got);
        ReportProgress(progress);
        if (progress.Aborted()) break;
      }
      if (delivered < maxRows) progress.SetAborting();
    }
  }

  // Finishing: markers, library shut-down, warnings, metadata.
  params.JpegMarkers().Clear();
  if (d->Created) {
    bool firstApp0 = true;
    for (jpeg_saved_marker_ptr m = d->C.marker_list; m; m = m->next) {
      if (m->marker == JPEG_APP0 && firstApp0) {
        firstApp0 = false;
        continue;
      }
      params.JpegMarkers().AddMarker(uint8_t(m->marker), m->data, int(m->data_length));
    }
    if (decoding && !progress.Aborted() && d->C.output_scanline >= d->C.output_height) {
      d->E.Progress = nullptr;  // errors while finishing are ignored
      if (!GuardFinishDecompress(&d->C)) GuardAbort(reinterpret_cast<j_common_ptr>(&d->C));
    } else {
      // Fewer rows than the image has (or a failure): end without asking
      // the library for the rest.
      d->E.Progress = nullptr;
      GuardAbort(reinterpret_cast<j_common_ptr>(&d->C));
    }
  }
  WeighStrayRuns(d->E);
  if (d->E.Warnings > 0) {
    params.JpegWarningTotal = d->E.Warnings;
    params.JpegWarningCode = d->E.LastWarning;
    params.JpegWarningText = d->E.LastText;
    // Data that ends early leaves the rest of the picture grey (warnings
    // over data that decodes whole, such as stray bytes, do not).
    if (decoding && !paramsOnly && !progress.Aborted() && d->E.EndedEarly) params.PageDamaged = true;
    // The library went on over damaged data: say so, and what the picture
    // then holds (it fills what it could not decode with grey).
    if (decoding && !paramsOnly && !progress.Aborted() && params.ReadMessage.empty()) {
      if (d->E.EndedEarly)
        params.ReadMessage = "the data ends early: the picture is incomplete, its missing part is grey";
      else
        params.ReadMessage = "damaged data (" + std::string(d->E.LastText) + "): what could not be decoded is grey";
    }
  }
  d.reset();

  if (readMetadata) {
    TPxMarkerList& markers = params.JpegMarkers();
    const int iptc = markers.IndexOfType(JPEG_APP0 + 13);
    if (iptc >= 0) params.IptcInfo().LoadFromBuffer(markers.MarkerData(iptc), markers.MarkerLength(iptc));
    for (int i = 0; i < markers.Count(); ++i) {
      if (markers.MarkerType(i) != JPEG_APP0 + 1) continue;
      if (FindXMPPacket(markers.MarkerData(i), markers.MarkerLength(i)) >= 0) {
        LoadXMPBlock(markers.MarkerData(i), markers.MarkerLength(i), params.Xmp);
        break;
      }
    }
    JpegApplyExif(params, paramsOnly ? nullptr : bitmap, noDensity);
  }
}

}  // namespace

void LoadJpeg(TStream& stream, TStream* tablesStream, TPxBitmap* bitmap, TPxIOParams& params,
              TPxProgressRec& progress, bool paramsOnly, bool keepYCbCr, bool readMetadata, bool invertCmyk,
              bool readIccProfile, int maxRows) {
  if (params.JpegLoadThumbnail() && bitmap && !paramsOnly && JpegLoadExifThumbnail(stream, bitmap, params)) return;
  LoadJpegBody(stream, tablesStream, bitmap, params, progress, paramsOnly, keepYCbCr, readMetadata, invertCmyk,
               readIccProfile, maxRows);
}

// ---------------------------------------------------------------- writing

namespace {

struct TEncoder {
  jpeg_compress_struct C;
  TErrorMgr E;
  TDestination Dest;
  std::unique_ptr<uint8_t[]> DestBuffer;
  bool Created = false;
  ~TEncoder() {
    if (Created) jpeg_destroy_compress(&C);
  }
};

}  // namespace

void SaveJpeg(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  std::unique_ptr<TPxBitmap> copy;
  TPxBitmap* image = &bitmap;
  if (bitmap.PixelFormat() == px1g) {
    copy = std::make_unique<TPxBitmap>();
    copy->Assign(&bitmap);
    copy->SetPixelFormat(px24RGB);
    image = copy.get();
  }
  const int w = image->Width(), h = image->Height();
  if (w <= 0 || h <= 0 || image->PixelFormat() != px24RGB) {
    progress.SetAborting();
    return;
  }
  auto e = std::make_unique<TEncoder>();
  std::memset(&e->C, 0, sizeof e->C);
  InitErrorMgr(e->E, &progress);
  e->C.err = &e->E.Pub;
  auto fail = [&]() {
    const std::string text = MessageText(e->E, reinterpret_cast<j_common_ptr>(&e->C));
    e.reset();
    throw EPxJpegException(text);
  };
  e->Created = GuardCreateCompress(&e->C);
  if (!e->Created) fail();
  e->DestBuffer.reset(new uint8_t[StreamBufferSize]);
  std::memset(&e->Dest, 0, sizeof e->Dest);
  e->Dest.Pub.init_destination = DestInit;
  e->Dest.Pub.empty_output_buffer = DestEmpty;
  e->Dest.Pub.term_destination = DestTerm;
  e->Dest.Stream = &stream;
  e->Dest.Buffer = e->DestBuffer.get();
  e->Dest.Progress = &progress;
  jpeg_compress_struct& c = e->C;
  c.dest = &e->Dest.Pub;
  if (progress.Aborted()) return;

  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  J_COLOR_SPACE fileSpace = JCS_RGB;
  bool cmykInput = false;
  switch (params.JpegColorSpace) {
    case 1: fileSpace = JCS_GRAYSCALE; break;
    case 2: fileSpace = JCS_YCbCr; break;
    case 3: fileSpace = JCS_CMYK; cmykInput = true; break;
    case 4: fileSpace = JCS_YCCK; cmykInput = true; break;
    default: break;
  }
  if (cmykInput) {
    c.in_color_space = JCS_CMYK;
    c.input_components = 4;
  }
  // CMYK files carry a JFIF header as well as the Adobe marker.
  if (!GuardSetupCompress(&c, fileSpace, params.JpegQuality, fileSpace == JCS_CMYK)) fail();
  c.density_unit = 1;
  c.X_density = UINT16(params.DpiX() ? params.DpiX() : DefaultDpiX);
  c.Y_density = UINT16(params.DpiY() ? params.DpiY() : DefaultDpiY);
  if (params.JpegDctMethod <= 2)
    c.dct_method = params.JpegDctMethod == 0 ? JDCT_ISLOW : params.JpegDctMethod == 1 ? JDCT_IFAST : JDCT_FLOAT;
  c.optimize_coding = params.JpegOptimalHuffman ? TRUE : FALSE;
  c.smoothing_factor = std::clamp(params.JpegSmoothing, 0, 100);
  if (params.JpegProgressive && !GuardSimpleProgression(&c)) fail();
  if (!GuardStartCompress(&c)) fail();
  TPxMarkerList& markers = params.JpegMarkers();
  markers.SortMarkers();
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.MarkerType(i) == JPEG_APP0 + 14) continue;  // the library writes its own Adobe marker
    if (!GuardWriteMarker(&c, markers.MarkerType(i), markers.MarkerData(i), unsigned(markers.MarkerLength(i))))
      fail();
  }
  std::vector<uint8_t> buffer(size_t(w) * 4);
  progress.Count = 0;
  progress.SetUnits(h);
  for (int r = 0; r < h && !progress.Aborted(); ++r) {
    uint8_t* row = image->ScanLine(r);
    if (cmykInput) {
      ConvertRow()(row, csBGR, buffer.data(), csCMYK, w, &params);
      row = buffer.data();
    }
    if (!GuardWriteScanline(&c, row)) fail();
    ++progress.Count;
    ReportProgress(progress);
  }
  if (!progress.Aborted() && !GuardFinishCompress(&c)) fail();
}

// ---------------------------------------------------------------- registry

void ReadJpegFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly,
                  TPxProgressRec& progress) {
  LoadJpeg(stream, nullptr, bitmap, params, progress, paramsOnly, false, true, false, true, -1);
}

void WriteJpegFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  JpegRebuildExifMarker(params);
  PrepareJpegMarkers(params);
  NoteTransparencyDroppedIfAny(bitmap, params, ".jpg");
  SaveJpeg(stream, bitmap, params, progress);
}

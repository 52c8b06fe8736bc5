/*
 * Writes a bitmap as a PostScript document, or as an encapsulated one when the save extension asks
 * for it. A document is opened with its comment header, gets its pages one after another and is
 * closed with a trailer; a handle carries the stream offsets and the page count between these
 * calls. A page is coded into memory first, because the line that announces its data must state
 * the length, and only then are the operators and the data written. The coding chosen for the data
 * and the filter operators written in front of it depend on the same parameters and have to stay
 * in step.
 */
#include "imaging/formats/PxPostScript.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "imaging/formats/PxCcitt.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxEncodings.h"
#include "imaging/model/PxGeometry.h"
#include "imaging/model/PxStreams.h"
#include "platform/core/Streams.h"

namespace {

// A string already n characters or longer comes back unchanged. The page count relies on the fixed
// width, since it is overwritten in place.
std::string PadRight(std::string s, size_t n) {
  while (s.size() < n) s.push_back(' ');
  return s;
}

// The names come from tables and not from strftime, so the date is in English whatever the locale.
// The time is local time.
std::string CreationDate() {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

// One ASCII85 block of data appended to out; returns its characters
// without line breaks and without the "~>" terminator.
int64_t AppendAscii85(const uint8_t* data, int length, std::vector<uint8_t>& out) {
  // The buffer has room for the longest output the encoder can give; n is what it really wrote,
  // and only that much is appended.
  std::vector<uint8_t> buf(static_cast<size_t>(ASCII85MaxOutput(length)));
  const uint8_t* src = data;
  uint8_t* dst = buf.data();
  int lineCounter = 0;
  const int n = ASCII85Encode(src, length, dst, lineCounter);
  // If n is 80 and two of those are line break characters, the loop counts 78 and the result is
  // 76, because the two characters of "~>" were counted as well.
  int64_t count = 0;
  for (int i = 0; i < n; ++i)
    if (buf[i] != '\r' && buf[i] != '\n') ++count;
  out.insert(out.end(), buf.begin(), buf.begin() + n);
  return count - 2;
}

// Run-length codes first and wraps the result in ASCII85, the reverse of the filter order on the
// page. Each call makes a block with its own end mark and adds to count, so a caller can sum over
// many blocks.
void AppendRunLengthAscii85(const uint8_t* data, int length, std::vector<uint8_t>& out, int64_t& count) {
  std::vector<uint8_t> rl(static_cast<size_t>(RunLengthMaxOutput(length)));
  const int n = RunLengthEncode(data, length, rl.data());
  count += AppendAscii85(rl.data(), n, out);
}

void Line(TStream& s, const std::string& text) { WriteLineToStream(s, text); }

}  // namespace

int64_t WritePostScriptImageData(std::vector<uint8_t>& out, TPxBitmap& bitmap, TPxIOParams& params,
                                 TPxProgressRec& progress) {
  const int w = bitmap.Width(), h = bitmap.Height();
  // The branch follows the parameters and not the bitmap's own format, so both fields must be set
  // to suit the bitmap before the call. WritePostScriptPage does this.
  const bool bilevel = params.SamplesPerPixel == 1 && params.BitsPerSample == 1;
  progress.Count = 0;
  progress.SetUnits(h);
  int64_t count = 0;
  if (bilevel) {
    const int rowBytes = (w + 7) / 8;
    if (params.PsCompression == 0) {
      // The rows are gathered so that the page becomes a single block: a bilevel page sets up its
      // filters once, and they stop at the first end mark.
      std::vector<uint8_t> rows;
      rows.reserve(static_cast<size_t>(rowBytes) * h);
      for (int y = 0; y < h && !progress.Aborted(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        rows.insert(rows.end(), row, row + rowBytes);
        progress.Step();
      }
      AppendRunLengthAscii85(rows.data(), static_cast<int>(rows.size()), out, count);
    } else {
      // G3 2-D for 2; G4 otherwise (a bilevel page is never JPEG coded).
      const bool g3 = params.PsCompression == 2;
      TMemoryStream coded;
      uint8_t err = 0;
      // The reference row and the unfinished byte live out here because two-dimensional coding
      // describes a row by its difference from the one above and codes do not end on byte
      // boundaries. Rows must therefore be coded from the top down with the same variables.
      std::vector<uint8_t> ref;
      int pendingBits = 0;
      uint8_t pendingByte = 0;
      for (int y = 0; y < h && !progress.Aborted(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        if (g3)
          CcittEncodeG3Row2D(row, w, coded, 1, err, ref, pendingBits, pendingByte);
        else
          CcittEncodeG4Row(row, w, coded, 1, err, ref, pendingBits, pendingByte);
        progress.Step();
      }
      // The closing call with a null row uses the same coder as the rows, with the bits still
      // pending from the last one. It has to come before the stream's memory is read.
      if (g3)
        CcittEncodeG3Row2D(nullptr, w, coded, 1, err, ref, pendingBits, pendingByte);
      else
        CcittEncodeG4Row(nullptr, w, coded, 1, err, ref, pendingBits, pendingByte);
      if (err) progress.SetAborting();
      count += AppendAscii85(static_cast<const uint8_t*>(coded.Memory()), static_cast<int>(coded.Size()), out);
    }
  } else if (params.PsCompression == 3) {
    TMemoryStream jpeg;
    SaveJpeg(jpeg, bitmap, params, progress);
    count += AppendAscii85(static_cast<const uint8_t*>(jpeg.Memory()), static_cast<int>(jpeg.Size()), out);
  } else {
    // Red, green and blue of a row become three separate blocks in that order. The page reads them
    // with three procedures, each of which consumes one block per row, so neither the order nor
    // the block size can change alone.
    std::vector<uint8_t> channel(static_cast<size_t>(w));
    for (int y = 0; y < h && !progress.Aborted(); ++y) {
      const auto* px = reinterpret_cast<const TRGBColor*>(bitmap.ScanLine(y));
      for (int c = 0; c < 3; ++c) {
        for (int x = 0; x < w; ++x) channel[x] = c == 0 ? px[x].r : c == 1 ? px[x].g : px[x].b;
        AppendRunLengthAscii85(channel.data(), w, out, count);
      }
      progress.Step();
    }
  }
  return count;
}

void WritePostScriptPage(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress,
                         int pageNumber, int paperWidth, int paperHeight, bool fillPaper) {
  const int w = bitmap.Width(), h = bitmap.Height();
  const bool mono = bitmap.PixelFormat() == px1g;
  const std::string n = std::to_string(pageNumber);
  Line(stream, "%%Page: " + n + " " + n);
  // The origin moves to the top edge and the scale below has a negative height, so the first row
  // of the image lands at the top. For paper 842 high and a picture scaled to 595 by 400, the
  // picture covers heights 842 down to 442.
  Line(stream, "0 " + std::to_string(paperHeight) + " translate");
  int sw = 0, sh = 0;
  if (fillPaper) {
    sw = paperWidth;
    sh = paperHeight;
  } else {
    FitSizeInBox(w, h, paperWidth, paperHeight, sw, sh);
  }
  // A very long, thin picture can shrink to nothing in one direction, and a scale of zero would
  // leave a matrix that cannot be inverted.
  if (sw < 1) sw = 1;
  if (sh < 1) sh = 1;
  Line(stream, std::to_string(sw) + " -" + std::to_string(sh) + " scale");
  const std::string ws = std::to_string(w), hs = std::to_string(h);
  Line(stream, ws + " " + hs + " " + (mono ? "1" : "8"));
  Line(stream, "[ " + ws + " 0 0 " + hs + " 0 0 ]");
  // These two fields select the branch in WritePostScriptImageData, so they are set before it is
  // called. They stay changed in the caller's parameters.
  params.BitsPerSample = mono ? 1 : 8;
  params.SamplesPerPixel = mono ? 1 : 3;
  std::vector<uint8_t> data;
  const int64_t count = WritePostScriptImageData(data, bitmap, params, progress);
  const std::string beginData = "%%BeginData:      " + std::to_string(count) + " ASCII Bytes";
  if (!mono) {
    if (params.PsCompression == 3) {
      // JPEG data holds the three colours interleaved, hence one data source ("false"). The
      // run-length form below has a source per colour ("true").
      Line(stream, "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
      Line(stream, "false 3");
    } else {
      // Each string holds exactly one row of one colour. The procedures build a new pair of
      // filters on every call, which is why each row and channel in the data needs its own end
      // mark.
      Line(stream, "/rstr " + ws + " string def");
      Line(stream, "/gstr " + ws + " string def");
      Line(stream, "/bstr " + ws + " string def");
      for (const char* s : {"rstr", "gstr", "bstr"})
        Line(stream, std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + s +
                         " readstring pop}");
      Line(stream, "true 3");
    }
    Line(stream, beginData);
    Line(stream, "colorimage");
  } else {
    if (params.PsCompression == 0) {
      Line(stream, "currentfile /ASCII85Decode filter /RunLengthDecode filter");
    } else {
      // A positive K stands for mixed one- and two-dimensional coding (G3), a negative one for
      // pure two-dimensional coding (G4). No end-of-block code is expected, so the decoder stops
      // by the row count.
      Line(stream, std::string("currentfile /ASCII85Decode filter << /K ") + (params.PsCompression == 2 ? "1" : "-1") +
                       " /BlackIs1 true /Columns " + ws + " /Rows " + hs +
                       " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >>"
                       " /CCITTFaxDecode filter");
    }
    Line(stream, beginData);
    Line(stream, "image");
  }
  if (!data.empty()) stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  Line(stream, "%%EndData");
  Line(stream, "showpage");
}

// The handle is filled while the header is written: one offset before the page count line, one
// after the prolog. Nothing else may be inserted before the first page without moving End.
std::unique_ptr<TPxPSHandle> BeginPostScript(TStream& stream, TPxIOParams& params) {
  auto handle = std::make_unique<TPxPSHandle>();
  Line(stream, "%!PS-Adobe-3.0");
  Line(stream, "%%Creator: Quillet imaging library");
  Line(stream, "%%Title: " + params.PsTitle);
  Line(stream, "%%CreationDate: " + CreationDate());
  Line(stream, "%%DocumentData: Clean7Bit");
  Line(stream, "%%LanguageLevel: 2");
  handle->PagesLine = stream.Position();
  Line(stream, "%%Pages: " + PadRight("0", 6));
  Line(stream, "%%BoundingBox: 0 0 " + std::to_string(params.PsPaperWidth - 1) + " " +
                   std::to_string(params.PsPaperHeight - 1));
  Line(stream, "%%EndComments");
  Line(stream, "%%BeginProlog");
  // The dictionary opened here takes the names the pages define and is closed by the "end" that
  // EndPostScript writes.
  Line(stream, "10 dict begin");
  Line(stream, "%%EndProlog");
  handle->End = stream.Position();
  return handle;
}

void AddPostScriptPage(TPxPSHandle& handle, TStream& stream, TPxBitmap& bitmap, TPxIOParams& params,
                       TPxProgressRec& progress) {
  // The handle keeps the count, so the stream is never read back.
  int pages = handle.Pages;
  // The count stops at 99999 so that it fits the six columns reserved in the header with a blank
  // to spare.
  if (pages < 99999) ++pages;
  handle.Pages = pages;
  stream.Seek(handle.PagesLine, soBeginning);
  // Page 12 gives "12" and four blanks, the same length as the "0" and five blanks written at the
  // start. The line break is not rewritten, and the bytes after it stay where they are.
  const std::string line = "%%Pages: " + PadRight(std::to_string(pages), 6);
  stream.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
  stream.Seek(handle.End, soBeginning);
  WritePostScriptPage(stream, bitmap, params, progress, pages, params.PsPaperWidth, params.PsPaperHeight);
  handle.End = stream.Position();
}

void EndPostScript(std::unique_ptr<TPxPSHandle> handle, TStream& stream) {
  if (!handle) return;
  stream.Seek(handle->End, soBeginning);
  Line(stream, "%%Trailer");
  Line(stream, "end");
  Line(stream, "%%EOF");
}

// An encapsulated file: one page, no paper, a bounding box that is the
// picture at its resolution, so that a layout program can place it.
void SaveEncapsulatedPostScript(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  // The image's own resolution comes first, then the library default, then 72, at which one pixel
  // is one point. The divisor below is thus never zero.
  const int dx = params.DpiX() > 0 ? params.DpiX() : (DefaultDpiX > 0 ? DefaultDpiX : 72);
  const int dy = params.DpiY() > 0 ? params.DpiY() : (DefaultDpiY > 0 ? DefaultDpiY : 72);
  // PostScript units are 1/72 inch: 600 pixels at 300 dpi give 144. At least one unit is kept so
  // the box is never empty.
  const int bw = std::max(1, int(std::lround(bitmap.Width() * 72.0 / dx)));
  const int bh = std::max(1, int(std::lround(bitmap.Height() * 72.0 / dy)));
  Line(stream, "%!PS-Adobe-3.0 EPSF-3.0");
  Line(stream, "%%Creator: Quillet imaging library");
  Line(stream, "%%Title: " + params.PsTitle);
  Line(stream, "%%CreationDate: " + CreationDate());
  Line(stream, "%%DocumentData: Clean7Bit");
  Line(stream, "%%LanguageLevel: 2");
  Line(stream, "%%Pages: 1");
  Line(stream, "%%BoundingBox: 0 0 " + std::to_string(bw) + " " + std::to_string(bh));
  Line(stream, "%%EndComments");
  Line(stream, "%%BeginProlog");
  Line(stream, "%%EndProlog");
  Line(stream, "10 dict begin");
  // The box already has the picture's proportions, apart from rounding, so the picture is
  // stretched to fill it exactly instead of being fitted again.
  WritePostScriptPage(stream, bitmap, params, progress, 1, bw, bh, true);
  Line(stream, "%%Trailer");
  Line(stream, "end");
  Line(stream, "%%EOF");
}

void SavePostScript(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  const TPxBitmapPixelFormat f = bitmap.PixelFormat();
  // The page writer knows two layouts, one bit per pixel and three bytes per pixel. Other formats
  // and empty images are refused before a byte is written.
  if ((f != px1g && f != px24RGB) || bitmap.Width() < 1 || bitmap.Height() < 1) {
    progress.SetAborting();
    return;
  }
  if (params.SaveExtension == ".eps" || params.SaveExtension == ".epsf") {
    try {
      SaveEncapsulatedPostScript(stream, bitmap, params, progress);
    } catch (const EStreamError&) {
      progress.SetAborting();
    }
    return;
  }
  try {
    auto handle = BeginPostScript(stream, params);
    AddPostScriptPage(*handle, stream, bitmap, params, progress);
    EndPostScript(std::move(handle), stream);
  } catch (const EStreamError&) {
    // A stream that takes fewer bytes than written (a full disk).
    progress.SetAborting();
  }
}

void WritePostScriptFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  NoteTransparencyDroppedIfAny(bitmap, params, ".ps");
  SavePostScript(stream, bitmap, params, progress);
}

// Small codecs and text routines shared by the PDF engine: Flate over zlib,
// the TIFF and PNG predictors, ASCII85 and LZW decoding, MD5, RC4, PDF text
// strings, and numbers and dates in PDF syntax. Numbers always use '.' as the
// decimal point; nothing here reads or changes process-wide locale settings.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"

QUILLET_DECLARE_EXCEPTION(EZCompressionError, Exception);

// PDF bytes are kept in std::string (binary-safe).
using TPdfBytes = std::string;

enum TPdfCompressionLevel { pclNone, pclFastest, pclDefault, pclMax };

// Upper bound of what one decoder call produces; protects against streams
// that expand without end (a small deflate stream can inflate to gigabytes).
constexpr int64_t PdfMaxDecodedSize = int64_t(256) << 20;
// Bounds of a stream's filter chain: no more filters than this, and no
// filter (nor the chain as a whole) making more than this many bytes per
// encoded byte, plus the slack, so that tiny streams may still hold a page.
// Flate cannot exceed about 1032:1 and LZW about 1400:1 on real data.
constexpr int PdfMaxFilterChain = 8;
constexpr int64_t PdfMaxFilterExpansion = 2048;
constexpr int64_t PdfFilterExpansionSlack = int64_t(1) << 20;

TPdfBytes FlateCompress(std::string_view data, TPdfCompressionLevel level);  // raises EZCompressionError
// Inflates as far as the data allows; never raises for bad or cut data.
// The output stops at maxOutput bytes.
TPdfBytes FlateDecompress(std::string_view data, int64_t capacityHint = 0,
                          int64_t maxOutput = PdfMaxDecodedSize);
TPdfBytes CompressText(std::string_view data);    // empty on empty input or any error
TPdfBytes DecompressText(std::string_view data);  // empty on empty input or any error

struct TPdfPredictorParams {
  int Predictor = 1;
  int Colors = 1;
  int BitsPerComponent = 8;
  int Columns = 1;
};
// Inflates, then undoes the predictor (2 = TIFF, >= 10 = PNG).
TPdfBytes DecodePredicted(std::string_view data, const TPdfPredictorParams& params);
// The predictor step alone, on inflated bytes. Throws EInvalidArgument for
// row sizes that do not fit (Columns x Colors overflowing or absurd).
TPdfBytes UndoPredictor(std::string_view data, const TPdfPredictorParams& params);

TPdfBytes ASCII85DecodeText(std::string_view text);

// LZW of the PDF LZWDecode filter and of TIFF.
class TPDFLZWDecompressor {
public:
  bool MsbFirst = true;
  bool EarlyChange = false;
  int InitialCodeSize = 9;
  int64_t MaxOutput = PdfMaxDecodedSize;
  // Set by a decode that met a code the table cannot hold yet (damaged
  // data); the output then goes on as well as it can.
  bool Damaged = false;

  TPdfBytes Decode(std::string_view encoded);
  // Decodes into a caller's buffer of capacity bytes (MaxOutput aside);
  // returns the bytes written.
  int64_t DecodeInto(std::string_view encoded, char* target, int64_t capacity);

private:
  size_t Run(std::string_view encoded, TPdfBytes* out, char* target, size_t capacity);
};

using TMD5Digest = std::array<uint8_t, 16>;
TMD5Digest MD5OfText(std::string_view data);
std::string DigestToHex(const TMD5Digest& digest);  // 32 lower-case hex digits
TPdfBytes DigestToBytes(const TMD5Digest& digest);

TPdfBytes RC4Crypt(std::string_view key, std::string_view data);

// UTF-8 text to a PDF text string: PDFDocEncoding when every character fits
// it, else UTF-16BE with its byte-order mark. Bytes that are not UTF-8 are
// taken as Windows code page 1252 (and FromPdfText turns such strings back).
TPdfBytes ToPdfText(std::string_view text);
std::string FromPdfText(std::string_view pdfText);

// General floating-point text of up to 15 significant digits, "." always;
// values that would need an exponent give text containing "E".
std::string PdfGeneralFloat(double x);
// Minimum width w (zero-padded on the left), d decimals cut (not rounded).
std::string FormatPdfNumber(int minWidth, int decimals, double x);
// 0 for text that is not a plain decimal number.
double ParsePdfNumber(std::string_view text);

// "D:yyyymmddhhmmss" + time-zone suffix ("Z", or "+hh'mm'" / "-hh'mm'").
std::string PdfDateNow();
std::string PdfDateAt(std::time_t when);
// The current local date-time as a day count since 30 December 1899 with the
// time of day as fraction (used to make identifiers).
double LocalDateTimeValue();

// LZW coding of TIFF strips (compression 5): codes of 9 to 12 bits, most
// significant bit first, Clear 256, end of information 257, and the code width
// growing one code early (at 511, 1023 and 2047).
#pragma once

#include <cstdint>
#include <vector>

class TStream;

// Decoder state of one strip. The strip's data is not owned; it is read
// only within the size the caller gave.
struct TPxTiffLzwDecodeState {
  const uint8_t* Data = nullptr;
  int64_t DataBits = 0;
  int64_t BitPos = 0;
  int RowLength = 0;
  int CodeWidth = 9;
  int PrevCode = -1;
  int NextFree = 258;
  // Strings are kept as (prefix code, last byte); First is the first byte.
  uint16_t Prefix[4097];
  uint8_t Suffix[4097];
  uint8_t First[4097];
  uint16_t Length[4097];
  // The first eight bytes of each string (fewer for shorter strings, the rest
  // zero), written to the output in one store.
  uint64_t Head[4097];
  std::vector<uint8_t> Buffer;
  int64_t Pending = 0;   // decoded bytes at the start of Buffer not yet handed out
  bool RowOut = false;   // the first RowLength bytes were handed out last call
  bool Ended = false;    // EOI read or the data ran out
  // A code that is not in the table: the strip is damaged.
  bool Error = false;
  // The data ended before the rows asked for were complete; the missing
  // bytes of a partial row were given as 0.
  bool Truncated = false;
};

// Returns the next row of the strip (RowLength bytes at the start of the
// state's buffer, valid until the next call) or nullptr.
//   state nullptr: a new state is created on data (dataLength bytes), and
//     the first row is decoded;
//   data nullptr: the state is freed, the result is nullptr;
//   otherwise the next row of the data the state was created on.
// nullptr also comes back when a code is not in the table (state->Error).
// When the strip ends (EOI or the end of the data) before a row is complete,
// the row is completed with zeros and state->Truncated is set; rows asked for
// after that are all zeros, so the caller gets every row of the strip.
uint8_t* TiffLzwDecode(const uint8_t* data, int64_t dataLength, int rowLength,
                       TPxTiffLzwDecodeState*& state);

struct TPxTiffLzwEncodeState;

// Codes data (length bytes) as the continuation of the strip.
//   state nullptr: a new state, Clear is written, data is coded;
//   data nullptr: the pending code and EOI are written, the bits flushed and
//     the state freed.
// A short write to the stream raises EWriteError (the state stays valid and
// must still be finished with data nullptr).
void TiffLzwEncode(const uint8_t* data, int length, TStream* stream, TPxTiffLzwEncodeState*& state);

// Whole-strip helpers.
std::vector<uint8_t> TiffLzwEncodeBuffer(const uint8_t* data, int64_t length);

// Canon CIFF metadata and preview: the heap's description, make, model and
// software texts, the picture size, two setting tables as a maker note, and
// the smallest embedded JPEG as ExifThumbnail.
//
// Heaps are read only inside the stream and sub-heaps only inside their
// parent, each at most once and a few levels deep; record data outside the
// stream is skipped.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxRawColor.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxTagsHandler.h"
#include "platform/core/Streams.h"

namespace {

// Walks the tree of heaps in a CIFF stream and turns the records it knows into fields of params.
// ReadCiffMetadata checks the header, sets the byte order that Get2 and Get4 depend on, and starts
// Heap on the outermost heap; Heap calls itself for sub-heaps. Notes and the best JPEG position
// are only collected during the walk. The thumbnail is decoded and the maker note written after it
// has ended.
constexpr int MaxRecords = 256;
constexpr int MaxDepth = 8;

struct TNoteEntry {
  uint16_t tag;
  uint32_t count;
  std::vector<uint8_t> data;
};

struct TCiffReader {
  TStream& stream;
  TPxIOParams& params;
  CameraRawContext c;
  std::vector<TNoteEntry> notes;
  std::set<int64_t> visited;
  int bestWidth = 0x7FFFFFFE, bestHeight = 0x7FFFFFFE;
  int64_t bestPos = -1;

  TCiffReader(TStream& s, TPxIOParams& p) : stream(s), params(p) { RawAttach(c, s); }

  std::string Text(int64_t at, int64_t limit) {
    std::string t;
    RawSeek(c, at);
    for (int64_t i = 0; i < limit && c.pos < c.size; ++i) {
      const int b = RawByte(c);
      if (b == 0) break;
      t.push_back(char(b));
    }
    return t;
  }

  // Probes the JPEG at this position and keeps the position if both sides are smaller than the
  // best so far. After 160 x 120, a 120 x 160 picture is refused because only its width is
  // smaller; of two equal sizes the first stays.
  void Candidate(int64_t at) {
    TPxIOParams tmp;
    TPxProgressRec rec;
    int w = 0, h = 0;
    try {
      stream.Seek(at, soBeginning);
      LoadJpeg(stream, nullptr, nullptr, tmp, rec, true, false, false, false, false, -1);
      if (!rec.Aborted()) {
        w = tmp.Width;
        h = tmp.Height;
      }
    } catch (const std::exception&) {
    }
    // LoadJpeg has moved the stream without the context knowing, so the remembered position is
    // dropped and the next read from the stream seeks again.
    c.streamPos = -1;
    // A candidate whose header could not be read never becomes the preview.
    if (w <= 0 || h <= 0) return;
    if (w < bestWidth && h < bestHeight) {
      bestWidth = w;
      bestHeight = h;
      bestPos = at;
    }
  }

  void Note(uint16_t tag, int64_t at, int64_t length) {
    if (at < 0 || length <= 0 || at + length > c.size) return;
    TNoteEntry e;
    e.tag = tag;
    // The count is in 16-bit values and an odd last byte is dropped: 91 bytes give 45 values.
    e.count = uint32_t(length / 2);
    e.data.resize(size_t(e.count) * 2);
    RawSeek(c, at);
    RawRead(c, e.data.data(), int64_t(e.data.size()));
    notes.push_back(std::move(e));
  }

  void Heap(int64_t s, int64_t n, int depth) {
    if (depth > MaxDepth || s < 0 || n < 4 || s + n > c.size) return;
    RawSeek(c, s + n - 4);
    // The last four bytes of a heap hold the offset of its record table, counted from the heap's
    // start. The table is a 2-byte count followed by 10-byte records of type, length and offset.
    const int64_t t = s + int64_t(Get4(c));
    if (t < s || t + 2 > s + n) return;
    RawSeek(c, t);
    int64_t count = std::min<int64_t>(Get2(c), MaxRecords);
    for (int64_t i = 0; i < count; ++i) {
      const int64_t rec = t + 2 + 10 * i;
      if (rec + 10 > c.size) break;
      RawSeek(c, rec);
      const uint32_t type = Get2(c);
      int64_t length = Get4(c);
      int64_t at = s + int64_t(Get4(c));
      // Such a record has no offset; the eight bytes after its type are the data.
      if (type >= 0x4000) {
        at = rec + 2;
        length = 8;
      }
      switch (type & 0x3FFF) {
        case 0x0805: params.ExifImageDescription = Text(at, length); break;
        case 0x080A: {
          params.ExifMake = Text(at, length);
          // Make and model are two zero-terminated texts in a row. For "Canon" used is 6, so the
          // model starts at byte 6; a make that fills the record leaves a negative limit and an
          // empty model.
          const int64_t used = int64_t(params.ExifMake.size()) + 1;
          params.ExifModel = Text(at + used, length - used);
          break;
        }
        case 0x080B: params.ExifSoftware = Text(at, length); break;
        case 0x102A: Note(4, at, length); break;
        case 0x102D: Note(1, at, length); break;
        case 0x1810:
          RawSeek(c, at);
          params.ExifPixelXDimension = int(Get4(c));
          params.ExifPixelYDimension = int(Get4(c));
          break;
        case 0x2007:
        case 0x2008:
          if (at >= 0 && at < c.size) Candidate(at);
          break;
        case 0x2800:
        case 0x2807:
        case 0x3000:
        case 0x3002:
        case 0x3003:
        case 0x3004:
        case 0x300A:
        case 0x300B:
          // The set is keyed by start position alone. The heap's own range is tested apart because
          // the walk does not enter the outermost heap in the set.
          if (at >= s && at + length <= s + n && !(at == s && length == n) && visited.insert(at).second)
            Heap(at, length, depth + 1);
          break;
        default: break;
      }
    }
  }

  void MakerNote() {
    TPxTagsHandler& tags = params.ExifMakerNote();
    TMemoryStream* m = tags.Data();
    m->Clear();
    std::vector<uint8_t> out;
    auto le16 = [&](uint32_t v) {
      out.push_back(uint8_t(v));
      out.push_back(uint8_t(v >> 8));
    };
    auto le32 = [&](uint32_t v) {
      le16(v & 0xFFFF);
      le16(v >> 16);
    };
    const size_t n = std::min<size_t>(notes.size(), 0xFFFF);
    le16(uint32_t(n));
    // Offsets count from the start of the note: with two entries the first data lie at 26, and 90
    // bytes of them put the second at 116.
    uint32_t dataAt = uint32_t(2 + 12 * n);
    for (size_t i = 0; i < n; ++i) {
      le16(notes[i].tag);
      le16(3);
      le32(notes[i].count);
      le32(dataAt);
      dataAt += uint32_t(notes[i].data.size());
    }
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), notes[i].data.begin(), notes[i].data.end());
    m->WriteBuffer(out.data(), int64_t(out.size()));
    m->SetPosition(0);
    tags.ReadDirectory();
  }
};

}  // namespace

void ReadCiffMetadata(TStream& stream, TPxIOParams& params) {
  TCiffReader r(stream, params);
  uint8_t head[14] = {};
  RawSeek(r.c, 0);
  RawRead(r.c, head, 14);
  const bool ii = head[0] == 'I' && head[1] == 'I', mm = head[0] == 'M' && head[1] == 'M';
  if (!ii && !mm && std::memcmp(head + 6, "HEAPCCDR", 8) != 0) return;
  r.c.byteOrder = mm ? 0x4D4D : 0x4949;
  RawSeek(r.c, 2);
  const int64_t start = Get4(r.c);
  r.Heap(start, r.c.size - start, 0);
  TPxBitmap& thumb = params.GetExifThumbnail();
  thumb.FreeImage(true);
  if (r.bestPos >= 1) {
    TPxIOParams tmp;
    TPxProgressRec rec;
    try {
      stream.Seek(r.bestPos, soBeginning);
      LoadJpeg(stream, nullptr, &thumb, tmp, rec, false, false, false, false, false, -1);
    } catch (const std::exception&) {
      thumb.FreeImage(true);
    }
  }
  r.MakerNote();
}

#include "imaging/io/PxMediaInput.h"


#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>

#include "imaging/io/PxAvLibs.h"
#include "imaging/io/PxReadLimits.h"

namespace {

// The containers a video file of a folder may be in. Demuxers that name
// other files (playlists, concatenation lists, image sequences) or that take
// any text for a picture are left out.
const char* const kVideoContainers =
    "avi,mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,mpegts,mpeg,mpegvideo,m4v,h264,hevc,flv,asf,ogg,nut,dv,mxf,"
    "wtv,rm,ivf,yuv4mpegpipe";

constexpr int kIoBufferSize = 64 * 1024;
constexpr int64_t k100ns = 10000000;

int ReadFile(void* opaque, uint8_t* buffer, int size) {
  FILE* f = static_cast<FILE*>(opaque);
  const size_t n = std::fread(buffer, 1, static_cast<size_t>(size), f);
  if (n == 0) return AVERROR_EOF;
  return static_cast<int>(n);
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
  FILE* f = static_cast<FILE*>(opaque);
  if (whence & AVSEEK_SIZE) {
    const int64_t here = ftello(f);
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    const int64_t size = ftello(f);
    fseeko(f, here, SEEK_SET);
    return size;
  }
  whence &= ~AVSEEK_FORCE;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  if (fseeko(f, offset, whence) != 0) return -1;
  return ftello(f);
}

// No demuxer opens anything besides the file it was given.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Times a file may claim are held well inside the 64-bit range, so that
// sums and differences of two of them stay defined.
constexpr int64_t kTimeLimit = INT64_C(1) << 60;

int64_t HoldTime(int64_t v) { return std::clamp<int64_t>(v, -kTimeLimit, kTimeLimit); }

int64_t AddHeld(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return a < 0 ? -kTimeLimit : kTimeLimit;
  return HoldTime(r);
}

// Decoding a whole file to count its frames is done once per file content:
// the counts are kept here for the process.
struct TTableKey {
  uint64_t Dev = 0, Ino = 0;
  int64_t Size = 0, MtimeNs = 0, CtimeNs = 0;
  uint64_t Print = 0;  // a hash of the file's first and last bytes
  bool ForceAvi = false;
  bool operator==(const TTableKey& o) const {
    return Dev == o.Dev && Ino == o.Ino && Size == o.Size && MtimeNs == o.MtimeNs && CtimeNs == o.CtimeNs &&
           Print == o.Print && ForceAvi == o.ForceAvi;
  }
};

// The last few results of a read of a whole file, by the file's key.
template <class T>
class TKeptByFile {
public:
  std::shared_ptr<const T> Find(const TTableKey& key) {
    std::lock_guard<std::mutex> g(FLock);
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
      if (it->first == key) {
        FItems.splice(FItems.begin(), FItems, it);
        return it->second;
      }
    return nullptr;
  }
  void Keep(const TTableKey& key, std::shared_ptr<const T> item) {
    std::lock_guard<std::mutex> g(FLock);
    FItems.emplace_front(key, std::move(item));
    if (FItems.size() > kKept) FItems.pop_back();
  }

private:
  static constexpr size_t kKept = 16;
  std::mutex FLock;
  std::list<std::pair<TTableKey, std::shared_ptr<const T>>> FItems;
};

TKeptByFile<TPxMediaInput::TFrameTable> gFrameTables;
TKeptByFile<TPxMediaInput::TPaletteMap> gPaletteMaps;

constexpr size_t kPaletteBytes = 1024;  // AVPALETTE_SIZE

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

bool FileKey(FILE* f, bool forceAvi, TTableKey& key) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return false;
  key.Dev = static_cast<uint64_t>(st.st_dev);
  key.Ino = static_cast<uint64_t>(st.st_ino);
  key.Size = static_cast<int64_t>(st.st_size);
  key.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  key.CtimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  key.ForceAvi = forceAvi;
  // A file rewritten within the clock's step keeps its times: its first and
  // last bytes tell it apart.
  const int64_t here = ftello(f);
  uint64_t h = 1469598103934665603ull;
  uint8_t buf[4096];
  for (int64_t at : {int64_t{0}, std::max<int64_t>(0, key.Size - static_cast<int64_t>(sizeof buf))}) {
    if (fseeko(f, at, SEEK_SET) != 0) return false;
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 1099511628211ull;
  }
  fseeko(f, here, SEEK_SET);
  key.Print = h;
  return true;
}

}  // namespace

void PxMediaQuietLog() { PxAvLibsLoad(); }

size_t TPxMediaInput::PaletteMapTables = 16384;

const uint8_t* TPxMediaInput::TPaletteMap::At(int64_t t) const {
  const auto it = std::upper_bound(Times.begin(), Times.end(), t);
  if (it == Times.begin()) return nullptr;
  return Tables.data() + static_cast<size_t>(it - Times.begin() - 1) * kPaletteBytes;
}

TPxMediaInput::~TPxMediaInput() { Close(); }

void TPxMediaInput::CloseStreams() {
  if (FDecoder) PxAv().avcodec_free_context(&FDecoder);
  if (FFormat) PxAv().avformat_close_input(&FFormat);
  if (FIo) {
    PxAv().av_freep(&FIo->buffer);
    PxAv().avio_context_free(&FIo);
  }
  if (FFrame) PxAv().av_frame_free(&FFrame);
  if (FPacket) PxAv().av_packet_free(&FPacket);
  FStream = -1;
  FHaveFrame = FEof = FDrained = false;
  FCurrentTime = -1;
  FIndex = FNextIndex = -1;
}

void TPxMediaInput::Close() {
  CloseStreams();
  if (FFile) {
    std::fclose(static_cast<FILE*>(FFile));
    FFile = nullptr;
  }
  FWidth = FHeight = 0;
  FFrameCount = 0;
  FDuration100ns = 0;
  FRate = FScale = 0;
  FTable.reset();
  FPalettes.reset();
  FRunning.clear();
  FRunningTrusted = false;
  FPalette.clear();
}

bool TPxMediaInput::Open(const std::string& fileName, bool forceAvi, std::string& error) {
  Close();
  std::string why;
  if (!PxAvLibsLoad(&why)) {
    error = why + ": " + fileName;
    return false;
  }
  FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) {
    error = "cannot open " + fileName;
    return false;
  }
  FFile = f;
  FForceAvi = forceAvi;
  if (!OpenStreams(forceAvi, why)) {
    Close();
    error = why + ": " + fileName;
    return false;
  }
  if (FDecoder->pix_fmt == AV_PIX_FMT_PAL8) {
    // Every frame's colour table is found now, so that a frame reached by
    // seeking has its own. Where the tables travel inside the frames, the
    // first frame's is taken instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (!MapPalettes(deadline) || FPalettes->Times.empty()) DecodeOne(deadline);
    if (!Rewind()) {
      Close();
      error = "unreadable stream information: " + fileName;
      return false;
    }
  }
  return true;
}

// Reads the stream's packets from its start (the demuxer just opened) and
// notes each colour table they carry where it differs from the one before.
bool TPxMediaInput::MapPalettes(TDeadline deadline) {
  TTableKey key;
  const bool keyed = FileKey(static_cast<FILE*>(FFile), FForceAvi, key);
  if (keyed && (FPalettes = gPaletteMaps.Find(key))) return true;
  auto map = std::make_shared<TPaletteMap>();
  bool complete = true;
  int64_t last = INT64_MIN;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      map->Limit = last == INT64_MIN ? 0 : last + 1;
      complete = false;
      break;
    }
    if (PxAv().av_read_frame(FFormat, FPacket) < 0) break;
    if (FPacket->stream_index != FStream) {
      PxAv().av_packet_unref(FPacket);
      continue;
    }
    const int64_t ts = FPacket->pts != AV_NOPTS_VALUE ? FPacket->pts : FPacket->dts;
    size_t size = 0;
    const uint8_t* table = PxAv().av_packet_get_side_data(FPacket, AV_PKT_DATA_PALETTE, &size);
    const bool full = table && size == kPaletteBytes;
    const uint8_t* before = map->Times.empty() ? nullptr : map->Tables.data() + map->Tables.size() - kPaletteBytes;
    const bool changes = full && (!before || std::memcmp(before, table, kPaletteBytes) != 0);
    // Frames whose place in time is unknown, or earlier than the last,
    // cannot be looked up by their time: the map ends before them.
    const int64_t t = ts == AV_NOPTS_VALUE ? INT64_MIN : TsToTime(ts);
    const bool placed = ts != AV_NOPTS_VALUE && t >= last;
    if (!placed || (changes && map->Times.size() >= PaletteMapTables)) {
      map->Limit = last == INT64_MIN ? 0 : last + 1;
      PxAv().av_packet_unref(FPacket);
      break;
    }
    last = t;
    if (changes) {
      map->Times.push_back(t);
      map->Tables.insert(map->Tables.end(), table, table + kPaletteBytes);
    }
    PxAv().av_packet_unref(FPacket);
  }
  FPalettes = map;
  // A read cut short by the clock may go further another time.
  if (keyed && complete) gPaletteMaps.Keep(key, FPalettes);
  return true;
}

// Opens the demuxer and the decoder on the open file, from its first byte.
bool TPxMediaInput::OpenStreams(bool forceAvi, std::string& error) {
  FILE* f = static_cast<FILE*>(FFile);
  if (fseeko(f, 0, SEEK_SET) != 0) {
    error = "cannot read the file";
    return false;
  }
  uint8_t* buffer = static_cast<uint8_t*>(PxAv().av_malloc(kIoBufferSize));
  if (!buffer) {
    error = "out of memory";
    return false;
  }
  FIo = PxAv().avio_alloc_context(buffer, kIoBufferSize, 0, f, ReadFile, nullptr, SeekFile);
  if (!FIo) {
    PxAv().av_free(buffer);
    error = "out of memory";
    return false;
  }
  FFormat = PxAv().avformat_alloc_context();
  if (!FFormat) {
    error = "out of memory";
    return false;
  }
  FFormat->pb = FIo;
  FFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
  FFormat->io_open = RefuseOpen;
  FFormat->format_whitelist = PxAv().av_strdup(forceAvi ? "avi" : kVideoContainers);
  FFormat->protocol_whitelist = PxAv().av_strdup("file");
  const AVInputFormat* forced = forceAvi ? PxAv().av_find_input_format("avi") : nullptr;
  // The name is never handed over: probing goes by content alone.
  if (PxAv().avformat_open_input(&FFormat, "", forced, nullptr) < 0) {
    FFormat = nullptr;
    error = forceAvi ? "not a readable AVI file" : "not a readable video file";
    return false;
  }
  if (PxAv().avformat_find_stream_info(FFormat, nullptr) < 0) {
    error = "unreadable stream information";
    return false;
  }
  for (unsigned i = 0; i < FFormat->nb_streams; ++i) {
    AVStream* st = FFormat->streams[i];
    if (FStream < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      FStream = static_cast<int>(i);
    else
      st->discard = AVDISCARD_ALL;
  }
  if (FStream < 0) {
    error = "no video stream";
    return false;
  }
  AVStream* st = FFormat->streams[FStream];
  const AVCodec* codec = PxAv().avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    error = "no decoder for the video stream";
    return false;
  }
  FWidth = st->codecpar->width;
  FHeight = st->codecpar->height;
  if (!PxPageSizeAllowed(FWidth, FHeight)) {
    error = "video frames of a size not read";
    return false;
  }
  FDecoder = PxAv().avcodec_alloc_context3(codec);
  if (!FDecoder) {
    error = "out of memory";
    return false;
  }
  if (PxAv().avcodec_parameters_to_context(FDecoder, st->codecpar) < 0) {
    error = "unusable video stream";
    return false;
  }
  FDecoder->max_pixels = PxMaxReadPixels;
  FDecoder->thread_count = 4;
  FDecoder->pkt_timebase = st->time_base;
  if (PxAv().avcodec_open2(FDecoder, codec, nullptr) < 0) {
    error = "cannot decode the video stream";
    return false;
  }
  FFrame = PxAv().av_frame_alloc();
  FPacket = PxAv().av_packet_alloc();
  if (!FFrame || !FPacket) {
    error = "out of memory";
    return false;
  }
  FTbNum = st->time_base.num > 0 ? st->time_base.num : 1;
  FTbDen = st->time_base.den > 0 ? st->time_base.den : 1;
  FRate = FTbDen;
  FScale = FTbNum;
  AVRational fps = st->avg_frame_rate;
  if (fps.num <= 0 || fps.den <= 0) fps = st->r_frame_rate;
  if (fps.num > 0 && fps.den > 0) {
    FFpsNum = fps.num;
    FFpsDen = fps.den;
  } else {
    FFpsNum = FFpsDen = 0;
  }
  FFrameCount = st->nb_frames > 0 ? st->nb_frames : 0;
  FStartTs = st->start_time != AV_NOPTS_VALUE ? HoldTime(st->start_time) : 0;
  FDuration100ns = 0;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    FDuration100ns = PxAv().av_rescale_q(st->duration, st->time_base, AVRational{1, static_cast<int>(k100ns)});
  else if (FFormat->duration != AV_NOPTS_VALUE && FFormat->duration > 0)
    FDuration100ns = FFormat->duration > INT64_MAX / (k100ns / AV_TIME_BASE) ? kTimeLimit
                                                                               : FFormat->duration * (k100ns / AV_TIME_BASE);
  FDuration100ns = std::clamp<int64_t>(FDuration100ns, 0, kTimeLimit);
  FLastTs = FStartTs;
  FIndex = -1;
  FNextIndex = 0;
  FRunning.clear();
  FRunningTrusted = true;
  return true;
}

bool TPxMediaInput::Rewind() {
  if (!FFile) return false;
  CloseStreams();
  std::string error;
  if (!OpenStreams(FForceAvi, error)) {
    CloseStreams();
    return false;
  }
  return true;
}

const uint8_t* TPxMediaInput::Extradata() const {
  return FFormat && FStream >= 0 ? FFormat->streams[FStream]->codecpar->extradata : nullptr;
}

int TPxMediaInput::ExtradataSize() const {
  return FFormat && FStream >= 0 && FFormat->streams[FStream]->codecpar->extradata
             ? FFormat->streams[FStream]->codecpar->extradata_size
             : 0;
}

int64_t TPxMediaInput::AverageFrameTime100ns() const {
  if (FFpsNum <= 0 || FFpsDen <= 0) return 0;
  return HoldTime(PxAv().av_rescale(k100ns, FFpsDen, FFpsNum));
}

int64_t TPxMediaInput::FrameIndexTime(int64_t index) const {
  if (FFpsNum > 0 && FFpsDen > 0) return HoldTime(PxAv().av_rescale(index, k100ns * FFpsDen, FFpsNum));
  if (FRate > 0) return HoldTime(PxAv().av_rescale(index, k100ns * FScale, FRate));
  return 0;
}

int64_t TPxMediaInput::TsToTime(int64_t ts) const {
  return HoldTime(PxAv().av_rescale_q(AddHeld(HoldTime(ts), -FStartTs), AVRational{FTbNum, FTbDen},
                                      AVRational{1, static_cast<int>(k100ns)}));
}

int64_t TPxMediaInput::TimeToTs(int64_t t) const {
  return AddHeld(FStartTs, HoldTime(PxAv().av_rescale_q(HoldTime(t), AVRational{1, static_cast<int>(k100ns)},
                                                        AVRational{FTbNum, FTbDen})));
}

void TPxMediaInput::KeepPalette() {
  if (FFrame->format != AV_PIX_FMT_PAL8 || !FFrame->data[1]) return;
  // The decoder's table is that of the last table it was handed, which
  // after a seek belongs to another frame: the frame gets the table in
  // force at its own time. The frame's own buffer may be shared with the
  // decoder, so the frame is pointed at a copy instead of being written.
  const uint8_t* table = nullptr;
  if (FPalettes && FCurrentTime < FPalettes->Limit)
    table = FPalettes->At(FCurrentTime);
  else if (FRunningTrusted && FRunning.size() == kPaletteBytes)
    table = FRunning.data();
  if (table) {
    FFrameTable.assign(table, table + kPaletteBytes);
    FFrame->data[1] = FFrameTable.data();
    return;
  }
  if (!AllZero(FFrame->data[1], kPaletteBytes)) {
    if (FPalette.empty()) FPalette.assign(FFrame->data[1], FFrame->data[1] + kPaletteBytes);
    return;
  }
  // Frames decoded after a seek have an empty table: the first one seen
  // stands in.
  if (FPalette.size() == kPaletteBytes) FFrame->data[1] = FPalette.data();
}

int64_t TPxMediaInput::IndexOfTime(int64_t t) const {
  if (!FTable || !FTable->Rising) return -1;
  const auto& v = FTable->Times;
  const auto it = std::lower_bound(v.begin(), v.end(), t);
  return it != v.end() && *it == t ? static_cast<int64_t>(it - v.begin()) : -1;
}

bool TPxMediaInput::DecodeOne(TDeadline deadline) {
  if (!FDecoder || FDrained) return false;
  // Damaged frames reported one after another without a packet read in
  // between; a decoder that does nothing else is given up.
  int damaged = 0;
  for (;;) {
    const int r = PxAv().avcodec_receive_frame(FDecoder, FFrame);
    if (r == 0) {
      int64_t ts = FFrame->best_effort_timestamp;
      if (ts == AV_NOPTS_VALUE)
        ts = FHaveFrame ? AddHeld(FLastTs, FFrame->pkt_duration > 0 ? FFrame->pkt_duration : 1) : FStartTs;
      FLastTs = HoldTime(ts);
      FHaveFrame = true;
      FCurrentTime = TsToTime(FLastTs);
      FIndex = FNextIndex >= 0 ? FNextIndex : IndexOfTime(FCurrentTime);
      FNextIndex = FIndex >= 0 ? FIndex + 1 : -1;
      KeepPalette();
      return true;
    }
    if (r == AVERROR_EOF) {
      FDrained = true;
      FHaveFrame = false;
      FCurrentTime = -1;
      return false;
    }
    if (r != AVERROR(EAGAIN)) {
      // A damaged frame (a cut file's last packets) is skipped: a decoder
      // that holds frames back still gives those after it.
      if (r == AVERROR(EINVAL) || r == AVERROR(ENOMEM) || ++damaged > 64) {
        FDrained = true;
        FHaveFrame = false;
        FCurrentTime = -1;
        return false;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (FEof) {
      // Already flushing and nothing came: the decoder is done.
      if (PxAv().avcodec_send_packet(FDecoder, nullptr) < 0) {
        FDrained = true;
        FHaveFrame = false;
        FCurrentTime = -1;
        return false;
      }
      continue;
    }
    const int rr = PxAv().av_read_frame(FFormat, FPacket);
    if (rr < 0) {
      FEof = true;
      PxAv().avcodec_send_packet(FDecoder, nullptr);
      continue;
    }
    damaged = 0;
    if (FPacket->stream_index == FStream) {
      size_t size = 0;
      const uint8_t* table = PxAv().av_packet_get_side_data(FPacket, AV_PKT_DATA_PALETTE, &size);
      if (table && size == kPaletteBytes) FRunning.assign(table, table + size);
      // A damaged packet is skipped; the decoder goes on with the next.
      PxAv().avcodec_send_packet(FDecoder, FPacket);
    }
    PxAv().av_packet_unref(FPacket);
  }
}

AVFrame* TPxMediaInput::NextFrame(TDeadline deadline) { return DecodeOne(deadline) ? FFrame : nullptr; }

bool TPxMediaInput::CountFrames(TDeadline deadline) {
  if (!FDecoder || !FFile) return false;
  if (FTable) return true;
  TTableKey key;
  const bool keyed = FileKey(static_cast<FILE*>(FFile), FForceAvi, key);
  if (keyed) FTable = gFrameTables.Find(key);
  if (!FTable) {
    if (!Rewind()) return false;
    // Only the frames' order and times count here: the decoder may skip the
    // work that only makes the pictures look right.
    FDecoder->skip_loop_filter = AVDISCARD_ALL;
    FDecoder->skip_idct = AVDISCARD_ALL;
    auto table = std::make_shared<TFrameTable>();
    while (DecodeOne(deadline)) {
      if (!table->Times.empty() && FCurrentTime <= table->Times.back()) table->Rising = false;
      table->Times.push_back(FCurrentTime);
    }
    const bool finished = FDrained;
    if (!Rewind()) return false;
    if (!finished) return false;
    FTable = table;
    if (keyed) gFrameTables.Keep(key, FTable);
  }
  // A stream without one decodable frame shows nothing, whatever length
  // its container claims.
  if (FTable->Times.empty()) FDuration100ns = 0;
  if (FDuration100ns == 0 && !FTable->Times.empty()) {
    // No duration in the container: up to the end of the last frame.
    const int64_t last = *std::max_element(FTable->Times.begin(), FTable->Times.end());
    FDuration100ns = std::clamp<int64_t>(AddHeld(last, std::max<int64_t>(AverageFrameTime100ns(), 1)), 1, kTimeLimit);
  }
  return true;
}

AVFrame* TPxMediaInput::FrameByIndex(int64_t index, TDeadline deadline) {
  if (!FDecoder || !FTable || index < 0 || index >= static_cast<int64_t>(FTable->Times.size())) return nullptr;
  const auto& times = FTable->Times;
  // Reads on from the current frame up to the frame wanted.
  auto readOn = [&]() -> AVFrame* {
    while (FHaveFrame && FIndex >= 0 && FIndex < index)
      if (!DecodeOne(deadline)) return nullptr;
    return FHaveFrame && FIndex == index ? FFrame : nullptr;
  };
  if (FHaveFrame && FIndex == index) return FFrame;
  const int64_t t = times[static_cast<size_t>(index)];
  // Close ahead (at most 2 s, or any distance when times cannot be sought):
  // reading on is cheaper than a seek.
  if (FHaveFrame && FIndex >= 0 && FIndex < index && (!FTable->Rising || t - FCurrentTime <= 2 * k100ns) &&
      PaletteFollowsTo(t))
    return readOn();
  if (FTable->Rising && PaletteKnownAt(t)) {
    // A seek lands on a key frame at or before the time asked for; where a
    // demuxer lands after the frame, or on a frame whose place is not known,
    // it is asked again from further back.
    if (SeekBackFrom(t, deadline, [&] { return FIndex >= 0 && FIndex <= index; })) return readOn();
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
  }
  // From the first frame, in decoding order.
  if (!Rewind() || !DecodeOne(deadline)) return nullptr;
  return readOn();
}

bool TPxMediaInput::SeekBackFrom(int64_t t, TDeadline deadline, const std::function<bool()>& landedWell) {
  int64_t tried = INT64_MIN;
  for (int64_t back : {int64_t{0}, k100ns, 4 * k100ns, 15 * k100ns}) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    const int64_t seekTs = std::max(FStartTs, TimeToTs(AddHeld(t, -back)));
    // The same place again would land where the last attempt did.
    if (seekTs == tried) continue;
    tried = seekTs;
    if (!SeekAndDecode(TimeToTs(t), seekTs, deadline)) continue;
    if (!DecodeOne(deadline)) continue;
    if (landedWell()) return true;
  }
  return false;
}

bool TPxMediaInput::SeekAndDecode(int64_t targetTs, int64_t seekTs, TDeadline deadline) {
  (void)targetTs;
  (void)deadline;
  if (PxAv().av_seek_frame(FFormat, FStream, seekTs, AVSEEK_FLAG_BACKWARD) < 0) return false;
  PxAv().avcodec_flush_buffers(FDecoder);
  FEof = FDrained = false;
  FHaveFrame = false;
  FRunningTrusted = false;
  FCurrentTime = -1;
  // Where the seek landed is found from the first frame's time.
  FIndex = FNextIndex = -1;
  return true;
}

AVFrame* TPxMediaInput::FrameAt(int64_t t, TDeadline deadline) {
  if (!FDecoder || t < 0) return nullptr;
  // Half a frame either side counts as the frame's own time.
  const int64_t tol = AverageFrameTime100ns() / 2;
  auto reached = [&] { return FCurrentTime >= AddHeld(t, -tol); };
  // Reading on from where the decoder stands.
  if (FHaveFrame && AddHeld(FCurrentTime, -tol) <= t && AddHeld(t, -FCurrentTime) <= 2 * k100ns &&
      PaletteFollowsTo(AddHeld(t, tol))) {
    if (reached()) return FFrame;
    while (DecodeOne(deadline))
      if (reached()) return FFrame;
    return nullptr;
  }
  // Seeking: a demuxer that lands after the target is asked again from
  // further back, and at last the file is read from its first frame.
  if (PaletteKnownAt(AddHeld(t, tol)) &&
      SeekBackFrom(t, deadline, [&] { return AddHeld(FCurrentTime, -tol) <= t; })) {
    if (reached()) return FFrame;
    while (DecodeOne(deadline))
      if (reached()) return FFrame;
    return nullptr;
  }
  if (std::chrono::steady_clock::now() > deadline || !Rewind()) return nullptr;
  while (DecodeOne(deadline))
    if (reached()) return FFrame;
  return nullptr;
}

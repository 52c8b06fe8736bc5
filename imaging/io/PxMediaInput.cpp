#include "imaging/io/PxMediaInput.h"


#include <cerrno>
#include <cstdio>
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

}  // namespace

void PxMediaQuietLog() { PxAvLibsLoad(); }

TPxMediaInput::~TPxMediaInput() { Close(); }

void TPxMediaInput::Close() {
  if (FDecoder) PxAv().avcodec_free_context(&FDecoder);
  if (FFormat) PxAv().avformat_close_input(&FFormat);
  if (FIo) {
    PxAv().av_freep(&FIo->buffer);
    PxAv().avio_context_free(&FIo);
  }
  if (FFrame) PxAv().av_frame_free(&FFrame);
  if (FPacket) PxAv().av_packet_free(&FPacket);
  if (FFile) {
    std::fclose(static_cast<FILE*>(FFile));
    FFile = nullptr;
  }
  FStream = -1;
  FWidth = FHeight = 0;
  FFrameCount = 0;
  FDuration100ns = 0;
  FRate = FScale = 0;
  FHaveFrame = FEof = FDrained = false;
  FCurrentTime = -1;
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
  auto fail = [&](const std::string& why) {
    Close();
    error = why + ": " + fileName;
    return false;
  };
  uint8_t* buffer = static_cast<uint8_t*>(PxAv().av_malloc(kIoBufferSize));
  if (!buffer) return fail("out of memory");
  FIo = PxAv().avio_alloc_context(buffer, kIoBufferSize, 0, f, ReadFile, nullptr, SeekFile);
  if (!FIo) {
    PxAv().av_free(buffer);
    return fail("out of memory");
  }
  FFormat = PxAv().avformat_alloc_context();
  if (!FFormat) return fail("out of memory");
  FFormat->pb = FIo;
  FFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
  FFormat->io_open = RefuseOpen;
  FFormat->format_whitelist = PxAv().av_strdup(forceAvi ? "avi" : kVideoContainers);
  FFormat->protocol_whitelist = PxAv().av_strdup("file");
  const AVInputFormat* forced = forceAvi ? PxAv().av_find_input_format("avi") : nullptr;
  // The name is never handed over: probing goes by content alone.
  if (PxAv().avformat_open_input(&FFormat, "", forced, nullptr) < 0) {
    FFormat = nullptr;
    return fail(forceAvi ? "not a readable AVI file" : "not a readable video file");
  }
  if (PxAv().avformat_find_stream_info(FFormat, nullptr) < 0) return fail("unreadable stream information");
  for (unsigned i = 0; i < FFormat->nb_streams; ++i) {
    AVStream* st = FFormat->streams[i];
    if (FStream < 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      FStream = static_cast<int>(i);
    else
      st->discard = AVDISCARD_ALL;
  }
  if (FStream < 0) return fail("no video stream");
  AVStream* st = FFormat->streams[FStream];
  const AVCodec* codec = PxAv().avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return fail("no decoder for the video stream");
  FWidth = st->codecpar->width;
  FHeight = st->codecpar->height;
  if (!PxPageSizeAllowed(FWidth, FHeight)) return fail("video frames of a size not read");
  FDecoder = PxAv().avcodec_alloc_context3(codec);
  if (!FDecoder) return fail("out of memory");
  if (PxAv().avcodec_parameters_to_context(FDecoder, st->codecpar) < 0) return fail("unusable video stream");
  FDecoder->max_pixels = PxMaxReadPixels;
  FDecoder->thread_count = 4;
  FDecoder->pkt_timebase = st->time_base;
  if (PxAv().avcodec_open2(FDecoder, codec, nullptr) < 0) return fail("cannot decode the video stream");
  FFrame = PxAv().av_frame_alloc();
  FPacket = PxAv().av_packet_alloc();
  if (!FFrame || !FPacket) return fail("out of memory");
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
  FStartTs = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    FDuration100ns = PxAv().av_rescale_q(st->duration, st->time_base, AVRational{1, static_cast<int>(k100ns)});
  else if (FFormat->duration != AV_NOPTS_VALUE && FFormat->duration > 0)
    FDuration100ns = FFormat->duration * (k100ns / AV_TIME_BASE);
  if (FDuration100ns < 0) FDuration100ns = 0;
  FLastTs = FStartTs;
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
  return PxAv().av_rescale(k100ns, FFpsDen, FFpsNum);
}

int64_t TPxMediaInput::FrameIndexTime(int64_t index) const {
  if (FFpsNum > 0 && FFpsDen > 0) return PxAv().av_rescale(index, k100ns * FFpsDen, FFpsNum);
  if (FRate > 0) return PxAv().av_rescale(index, k100ns * FScale, FRate);
  return 0;
}

int64_t TPxMediaInput::TsToTime(int64_t ts) const {
  return PxAv().av_rescale_q(ts - FStartTs, AVRational{FTbNum, FTbDen}, AVRational{1, static_cast<int>(k100ns)});
}

int64_t TPxMediaInput::TimeToTs(int64_t t) const {
  return FStartTs + PxAv().av_rescale_q(t, AVRational{1, static_cast<int>(k100ns)}, AVRational{FTbNum, FTbDen});
}

bool TPxMediaInput::DecodeOne(TDeadline deadline) {
  if (!FDecoder || FDrained) return false;
  for (;;) {
    const int r = PxAv().avcodec_receive_frame(FDecoder, FFrame);
    if (r == 0) {
      int64_t ts = FFrame->best_effort_timestamp;
      if (ts == AV_NOPTS_VALUE) ts = FHaveFrame ? FLastTs + (FFrame->pkt_duration > 0 ? FFrame->pkt_duration : 1) : FStartTs;
      FLastTs = ts;
      FHaveFrame = true;
      FCurrentTime = TsToTime(ts);
      return true;
    }
    if (r == AVERROR_EOF) {
      FDrained = true;
      FHaveFrame = false;
      FCurrentTime = -1;
      return false;
    }
    if (r != AVERROR(EAGAIN)) {
      FDrained = true;
      FHaveFrame = false;
      FCurrentTime = -1;
      return false;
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
    if (FPacket->stream_index == FStream) {
      // A damaged packet is skipped; the decoder goes on with the next.
      PxAv().avcodec_send_packet(FDecoder, FPacket);
    }
    PxAv().av_packet_unref(FPacket);
  }
}

AVFrame* TPxMediaInput::NextFrame(TDeadline deadline) { return DecodeOne(deadline) ? FFrame : nullptr; }

bool TPxMediaInput::SeekAndDecode(int64_t targetTs, int64_t seekTs, TDeadline deadline) {
  (void)targetTs;
  (void)deadline;
  if (PxAv().av_seek_frame(FFormat, FStream, seekTs, AVSEEK_FLAG_BACKWARD) < 0) {
    if (seekTs > FStartTs) return false;
    // Some files do not seek by time: back to the first byte.
    if (PxAv().av_seek_frame(FFormat, FStream, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) < 0) return false;
  }
  PxAv().avcodec_flush_buffers(FDecoder);
  FEof = FDrained = false;
  FHaveFrame = false;
  FCurrentTime = -1;
  return true;
}

AVFrame* TPxMediaInput::FrameAt(int64_t t, TDeadline deadline) {
  if (!FDecoder || t < 0) return nullptr;
  // Half a frame either side counts as the frame's own time.
  const int64_t tol = AverageFrameTime100ns() / 2;
  auto reached = [&] { return FCurrentTime >= t - tol; };
  // Reading on from where the decoder stands.
  if (FHaveFrame && FCurrentTime - tol <= t && t - FCurrentTime <= 2 * k100ns) {
    if (reached()) return FFrame;
    while (DecodeOne(deadline))
      if (reached()) return FFrame;
    return nullptr;
  }
  // Seeking: a demuxer that lands after the target is asked again from
  // further back, at last from the start.
  const int64_t targetTs = TimeToTs(t);
  const int64_t backs[] = {0, k100ns, 4 * k100ns, 15 * k100ns, -1};
  for (int64_t back : backs) {
    const int64_t seekTs = back < 0 ? FStartTs : TimeToTs(t - back);
    if (!SeekAndDecode(targetTs, seekTs < FStartTs ? FStartTs : seekTs, deadline)) {
      if (back < 0) return nullptr;
      continue;
    }
    bool first = true;
    bool tooLate = false;
    while (DecodeOne(deadline)) {
      if (first && FCurrentTime - tol > t && back >= 0) {
        tooLate = true;
        break;
      }
      first = false;
      if (reached()) return FFrame;
    }
    if (!tooLate) return nullptr;
    if (std::chrono::steady_clock::now() > deadline) return nullptr;
  }
  return nullptr;
}

// The video decoding libraries, loaded the first time a video is opened, so
// that a program that never opens one does not load them and the hundred
// libraries they bring at start-up.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <string>

// One list drives both the pointer members of TPxAvLibs and the symbol lookups of the loader, so
// an entry added here gets both at once. The first argument must be avutil, avcodec, avformat or
// swscale, because the loader uses it as the name of its local library handle. The header that
// declares the function has to be included above, since the member's type comes from that
// declaration. A listed name that its library does not export makes the whole load fail, so an
// entry that is not needed narrows the library builds that work.
#define PX_AV_FUNCTIONS(X)                                                                                       \
  X(avutil, av_frame_alloc)                                                                                      \
  X(avutil, av_frame_free)                                                                                       \
  X(avutil, av_free)                                                                                             \
  X(avutil, av_freep)                                                                                            \
  X(avutil, av_log_set_level)                                                                                    \
  X(avutil, av_malloc)                                                                                           \
  X(avutil, av_rescale)                                                                                          \
  X(avutil, av_rescale_q)                                                                                        \
  X(avutil, av_strdup)                                                                                           \
  X(avcodec, av_packet_alloc)                                                                                    \
  X(avcodec, av_packet_free)                                                                                     \
  X(avcodec, av_packet_get_side_data)                                                                            \
  X(avcodec, av_packet_unref)                                                                                    \
  X(avcodec, avcodec_alloc_context3)                                                                             \
  X(avcodec, avcodec_find_decoder)                                                                               \
  X(avcodec, avcodec_flush_buffers)                                                                              \
  X(avcodec, avcodec_free_context)                                                                               \
  X(avcodec, avcodec_open2)                                                                                      \
  X(avcodec, avcodec_parameters_to_context)                                                                      \
  X(avcodec, avcodec_receive_frame)                                                                              \
  X(avcodec, avcodec_send_packet)                                                                                \
  X(avformat, av_find_input_format)                                                                              \
  X(avformat, av_read_frame)                                                                                     \
  X(avformat, av_seek_frame)                                                                                     \
  X(avformat, avformat_alloc_context)                                                                            \
  X(avformat, avformat_close_input)                                                                              \
  X(avformat, avformat_find_stream_info)                                                                         \
  X(avformat, avformat_open_input)                                                                               \
  X(avformat, avio_alloc_context)                                                                                \
  X(avformat, avio_context_free)                                                                                 \
  X(swscale, sws_freeContext)                                                                                    \
  X(swscale, sws_getCachedContext)                                                                               \
  X(swscale, sws_scale)

// The members carry the library functions' own names, so a call reads PxAv().av_free(p). They
// start as null and are filled in list order; a load that stops halfway leaves the rest null,
// which is why PxAvLibsLoad returns the table only when every lookup succeeded.
struct TPxAvLibs {
// X(avutil, av_free) becomes decltype(&::av_free) av_free = nullptr, so the compiler checks
// arguments just as in a direct call. The :: is needed because the member has the same name as the
// global function. decltype does not evaluate its operand, so naming the function here creates no
// link-time dependency on the library.
#define PX_AV_MEMBER(lib, name) decltype(&::name) name = nullptr;
  // The library argument plays no part in the members; only the loader needs it.
  PX_AV_FUNCTIONS(PX_AV_MEMBER)
#undef PX_AV_MEMBER
};

// Loads the libraries once (thread-safe) and returns their functions, or
// nullptr when a library or a function is missing; `why` then names it.
const TPxAvLibs* PxAvLibsLoad(std::string* why = nullptr);

// The loaded functions. Only for code that runs after a successful load
// (a video that was opened).
const TPxAvLibs& PxAv();

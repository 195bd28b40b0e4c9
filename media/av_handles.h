#pragma once
// RAII owners of libavformat's handles, and libav's error codes as text. Any
// thread; each handle belongs to one thread at a time.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

namespace liverec {

struct InputContextDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// A demuxer opened by avformat_open_input.
using InputContext = std::unique_ptr<AVFormatContext, InputContextDeleter>;

struct OutputContextDeleter {
  void operator()(AVFormatContext* context) const {
    if (context->pb != nullptr && (context->oformat->flags & AVFMT_NOFILE) == 0) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
// A muxer made by avformat_alloc_output_context2, with the file it may have opened.
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// "Invalid data found when processing input", ... for an AVERROR code.
inline std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Opens `path` for reading; nullptr with the reason in `error` when it fails.
// `interrupt` (may be empty) is asked during blocking reads whether to give up.
InputContext OpenInput(const std::string& path, const AVIOInterruptCB& interrupt, std::string* error);

}  // namespace liverec

#pragma once
// RAII owners of libavformat's handles, and libav's error codes as text. Any
// thread; each handle belongs to one thread at a time. A handle exists only once
// AvLibrary is loaded, so its deleter may call through it.

#include <memory>
#include <string>

#include "media/av_library.h"

namespace liverec {

struct InputContextDeleter {
  void operator()(AVFormatContext* context) const { AvLibrary::Instance().avformat_close_input(&context); }
};
// A demuxer opened by avformat_open_input.
using InputContext = std::unique_ptr<AVFormatContext, InputContextDeleter>;

struct OutputContextDeleter {
  void operator()(AVFormatContext* context) const {
    const AvLibrary& av = AvLibrary::Instance();
    if (context->pb != nullptr && (context->oformat->flags & AVFMT_NOFILE) == 0) av.avio_closep(&context->pb);
    av.avformat_free_context(context);
  }
};
// A muxer made by avformat_alloc_output_context2, with the file it may have opened.
using OutputContext = std::unique_ptr<AVFormatContext, OutputContextDeleter>;

struct PacketDeleter {
  void operator()(AVPacket* packet) const { AvLibrary::Instance().av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// "Invalid data found when processing input", ... for an AVERROR code. Needs
// AvLibrary loaded.
std::string AvErrorText(int code);

// Opens `path` for reading; nullptr with the reason in `error` when it fails
// (also when AvLibrary cannot be loaded).
// `interrupt` (may be empty) is asked during blocking reads whether to give up.
InputContext OpenInput(const std::string& path, const AVIOInterruptCB& interrupt, std::string* error);

}  // namespace liverec

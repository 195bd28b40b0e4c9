#pragma once
// FFmpeg's libavutil, libavcodec and libavformat, opened at run time by soname at
// the first remux, so that only a process that remuxes maps them and their tree of
// libraries (codecs, hardware and network stacks, some 17 MB of resident pages):
// `liverec record` without --remux, `resolve` and the window before a remux never
// do. The headers are used for types, constants and the few inline helpers that
// call nothing; each entry point media/ uses is looked up once, when the libraries
// are loaded, and called through the typed function pointers below (a pointer type
// that does not match the header's declaration does not compile, and a call that
// bypasses them does not link, since nothing links libav).
//
// Thread-safety: Instance() loads once (a function-local static) and the object is
// immutable afterwards, so any thread may call through it.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include <string>

namespace liverec {

class AvLibrary {
 public:
  // The process-wide binding, loaded at the first call; the libraries stay loaded
  // for the life of the process.
  static const AvLibrary& Instance();

  // True when the three libraries were opened and every entry point below was
  // found. When false, none of the pointers may be called, and Problem() says why.
  bool Loaded() const { return loaded_; }
  // The loader's reason ("libavformat.so.59: cannot open shared object file: ..."),
  // or the entry point that was missing; "" when Loaded().
  const std::string& Problem() const { return problem_; }

  // libavutil
  decltype(&::av_strerror) av_strerror = nullptr;
  decltype(&::av_log_set_callback) av_log_set_callback = nullptr;
  decltype(&::av_log_format_line2) av_log_format_line2 = nullptr;
  decltype(&::av_dict_set) av_dict_set = nullptr;
  decltype(&::av_dict_free) av_dict_free = nullptr;
  decltype(&::av_rescale_q) av_rescale_q = nullptr;
  // libavcodec
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  decltype(&::av_packet_rescale_ts) av_packet_rescale_ts = nullptr;
  decltype(&::avcodec_get_name) avcodec_get_name = nullptr;
  decltype(&::avcodec_parameters_copy) avcodec_parameters_copy = nullptr;
  // libavformat
  decltype(&::avformat_alloc_context) avformat_alloc_context = nullptr;
  decltype(&::avformat_open_input) avformat_open_input = nullptr;
  decltype(&::avformat_close_input) avformat_close_input = nullptr;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
  decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2 = nullptr;
  decltype(&::avformat_free_context) avformat_free_context = nullptr;
  decltype(&::avformat_new_stream) avformat_new_stream = nullptr;
  decltype(&::avformat_query_codec) avformat_query_codec = nullptr;
  decltype(&::avformat_write_header) avformat_write_header = nullptr;
  decltype(&::av_read_frame) av_read_frame = nullptr;
  decltype(&::av_interleaved_write_frame) av_interleaved_write_frame = nullptr;
  decltype(&::av_write_trailer) av_write_trailer = nullptr;
  decltype(&::avio_open2) avio_open2 = nullptr;
  decltype(&::avio_closep) avio_closep = nullptr;
  decltype(&::avio_feof) avio_feof = nullptr;

  AvLibrary(const AvLibrary&) = delete;
  AvLibrary& operator=(const AvLibrary&) = delete;

 private:
  AvLibrary();

  bool loaded_ = false;
  std::string problem_;
};

}  // namespace liverec

/*
 * Loads FFmpeg's three libraries by soname and fills AvLibrary's function pointers from them,
 * recording whether every lookup succeeded and the first problem any library reported. The
 * constructor runs inside Instance()'s function-local static, so loading happens once, at the
 * first call, and later calls see the finished, unchanging object.
 */
#include "media/av_library.h"

#include "platform/shared_library.h"

namespace liverec {
namespace {

// The sonames of the libraries whose API the headers describe: the major versions
// the program is built against.
constexpr const char* kUtilLibrary = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
// Each soname ends in the header's major version: a LIBAVCODEC_VERSION_MAJOR of 59 gives
// "libavcodec.so.59", so the library opened has the major version the code was compiled against.
constexpr const char* kCodecLibrary = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kFormatLibrary = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

}  // namespace

const AvLibrary& AvLibrary::Instance() {
  static const AvLibrary library;
  return library;
}

AvLibrary::AvLibrary() {
  // Each library brings the ones it needs itself (SharedLibrary: RTLD_LOCAL, never
  // closed). One that cannot be opened binds nothing; the first problem is kept.
  SharedLibrary util(kUtilLibrary);
  SharedLibrary codec(kCodecLibrary);
  SharedLibrary format(kFormatLibrary);
  // bound starts false if any library failed to open; &= does not short-circuit, so every Bind
  // below is still called.
  bool bound = util.Opened() && codec.Opened() && format.Opened();
  bound &= util.Bind("av_strerror", av_strerror);
  bound &= util.Bind("av_log_set_callback", av_log_set_callback);
  bound &= util.Bind("av_log_format_line2", av_log_format_line2);
  bound &= util.Bind("av_dict_set", av_dict_set);
  bound &= util.Bind("av_dict_free", av_dict_free);
  bound &= util.Bind("av_rescale_q", av_rescale_q);
  bound &= codec.Bind("av_packet_alloc", av_packet_alloc);
  bound &= codec.Bind("av_packet_free", av_packet_free);
  bound &= codec.Bind("av_packet_unref", av_packet_unref);
  bound &= codec.Bind("av_packet_rescale_ts", av_packet_rescale_ts);
  bound &= codec.Bind("avcodec_get_name", avcodec_get_name);
  bound &= codec.Bind("avcodec_parameters_copy", avcodec_parameters_copy);
  bound &= format.Bind("avformat_alloc_context", avformat_alloc_context);
  bound &= format.Bind("avformat_open_input", avformat_open_input);
  bound &= format.Bind("avformat_close_input", avformat_close_input);
  bound &= format.Bind("avformat_find_stream_info", avformat_find_stream_info);
  bound &= format.Bind("avformat_alloc_output_context2", avformat_alloc_output_context2);
  bound &= format.Bind("avformat_free_context", avformat_free_context);
  bound &= format.Bind("avformat_new_stream", avformat_new_stream);
  bound &= format.Bind("avformat_query_codec", avformat_query_codec);
  bound &= format.Bind("avformat_write_header", avformat_write_header);
  bound &= format.Bind("av_read_frame", av_read_frame);
  bound &= format.Bind("av_interleaved_write_frame", av_interleaved_write_frame);
  bound &= format.Bind("av_write_trailer", av_write_trailer);
  bound &= format.Bind("avio_open2", avio_open2);
  bound &= format.Bind("avio_closep", avio_closep);
  bound &= format.Bind("avio_feof", avio_feof);
  // True only when all three libraries opened and all 27 binds succeeded.
  loaded_ = bound;
  // Keeps the first non-empty Problem(), checked in util, codec, format order; stays empty when
  // none reports one.
  for (const SharedLibrary* library : {&util, &codec, &format}) {
    if (problem_.empty()) problem_ = library->Problem();
  }
}

}  // namespace liverec

#include "media/av_library.h"

#include <dlfcn.h>

#include <type_traits>

namespace liverec {
namespace {

// The sonames of the libraries whose API the headers describe: the major versions
// the program is built against.
constexpr const char* kUtilLibrary = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kCodecLibrary = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kFormatLibrary = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

}  // namespace

const AvLibrary& AvLibrary::Instance() {
  static const AvLibrary library;
  return library;
}

AvLibrary::AvLibrary() {
  // RTLD_LOCAL: libav's symbols stay out of the global scope. Each library brings
  // the ones it needs itself; the handles are never closed.
  void* modules[3] = {};
  const char* const names[3] = {kUtilLibrary, kCodecLibrary, kFormatLibrary};
  for (int i = 0; i < 3; ++i) {
    modules[i] = ::dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
    if (modules[i] == nullptr) {
      const char* reason = ::dlerror();
      problem_ = reason != nullptr ? reason : std::string(names[i]) + ": cannot be opened";
      return;
    }
  }
  loaded_ = Bind(modules[0], modules[1], modules[2]);
}

bool AvLibrary::Bind(void* util, void* codec, void* format) {
  const auto resolve = [&](void* module, const char* library, const char* name, auto& slot) {
    void* address = ::dlsym(module, name);
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    if (address == nullptr && problem_.empty()) problem_ = std::string(library) + " lacks " + name;
    return address != nullptr;
  };
  const auto from_util = [&](const char* name, auto& slot) { return resolve(util, kUtilLibrary, name, slot); };
  const auto from_codec = [&](const char* name, auto& slot) { return resolve(codec, kCodecLibrary, name, slot); };
  const auto from_format = [&](const char* name, auto& slot) { return resolve(format, kFormatLibrary, name, slot); };
  bool ok = true;
  ok &= from_util("av_strerror", av_strerror);
  ok &= from_util("av_log_set_callback", av_log_set_callback);
  ok &= from_util("av_log_format_line2", av_log_format_line2);
  ok &= from_util("av_dict_set", av_dict_set);
  ok &= from_util("av_dict_free", av_dict_free);
  ok &= from_util("av_rescale_q", av_rescale_q);
  ok &= from_codec("av_packet_alloc", av_packet_alloc);
  ok &= from_codec("av_packet_free", av_packet_free);
  ok &= from_codec("av_packet_unref", av_packet_unref);
  ok &= from_codec("av_packet_rescale_ts", av_packet_rescale_ts);
  ok &= from_codec("avcodec_get_name", avcodec_get_name);
  ok &= from_codec("avcodec_parameters_copy", avcodec_parameters_copy);
  ok &= from_format("avformat_alloc_context", avformat_alloc_context);
  ok &= from_format("avformat_open_input", avformat_open_input);
  ok &= from_format("avformat_close_input", avformat_close_input);
  ok &= from_format("avformat_find_stream_info", avformat_find_stream_info);
  ok &= from_format("avformat_alloc_output_context2", avformat_alloc_output_context2);
  ok &= from_format("avformat_free_context", avformat_free_context);
  ok &= from_format("avformat_new_stream", avformat_new_stream);
  ok &= from_format("avformat_query_codec", avformat_query_codec);
  ok &= from_format("avformat_write_header", avformat_write_header);
  ok &= from_format("av_read_frame", av_read_frame);
  ok &= from_format("av_interleaved_write_frame", av_interleaved_write_frame);
  ok &= from_format("av_write_trailer", av_write_trailer);
  ok &= from_format("avio_open2", avio_open2);
  ok &= from_format("avio_closep", avio_closep);
  ok &= from_format("avio_feof", avio_feof);
  return ok;
}

}  // namespace liverec

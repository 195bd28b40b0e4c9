#include "player/mpv_library.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace liverec {
namespace {

// The soname of the libmpv whose client API the headers describe (2.x).
constexpr const char* kMpvLibrary = "libmpv.so.2";

}  // namespace

const MpvLibrary& MpvLibrary::Instance() {
  static const MpvLibrary library;
  return library;
}

MpvLibrary::MpvLibrary() {
  // RTLD_LOCAL: libmpv's symbols (and its FFmpeg's) stay out of the global scope,
  // where they could stand in for the libavformat the remux links.
  void* module = ::dlopen(kMpvLibrary, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    problem_ = reason != nullptr ? reason : std::string(kMpvLibrary) + ": cannot be opened";
    return;
  }
  loaded_ = Bind(module);
}

bool MpvLibrary::Bind(void* module) {
  const auto resolve = [&](const char* name, auto& slot) {
    void* address = ::dlsym(module, name);
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    if (address == nullptr && problem_.empty()) problem_ = std::string(kMpvLibrary) + " lacks " + name;
    return address != nullptr;
  };
  bool ok = true;
  ok &= resolve("mpv_client_api_version", mpv_client_api_version);
  ok &= resolve("mpv_create", mpv_create);
  ok &= resolve("mpv_initialize", mpv_initialize);
  ok &= resolve("mpv_terminate_destroy", mpv_terminate_destroy);
  ok &= resolve("mpv_set_option_string", mpv_set_option_string);
  ok &= resolve("mpv_set_property_async", mpv_set_property_async);
  ok &= resolve("mpv_command_async", mpv_command_async);
  ok &= resolve("mpv_observe_property", mpv_observe_property);
  ok &= resolve("mpv_wait_event", mpv_wait_event);
  ok &= resolve("mpv_set_wakeup_callback", mpv_set_wakeup_callback);
  ok &= resolve("mpv_stream_cb_add_ro", mpv_stream_cb_add_ro);
  ok &= resolve("mpv_render_context_create", mpv_render_context_create);
  ok &= resolve("mpv_render_context_free", mpv_render_context_free);
  ok &= resolve("mpv_render_context_render", mpv_render_context_render);
  ok &= resolve("mpv_render_context_update", mpv_render_context_update);
  ok &= resolve("mpv_render_context_set_update_callback", mpv_render_context_set_update_callback);
  ok &= resolve("mpv_render_context_report_swap", mpv_render_context_report_swap);
  return ok;
}

}  // namespace liverec

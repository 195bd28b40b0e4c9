#pragma once
// libmpv, opened at run time by name (libmpv.so.2), so that only the window's
// player maps it and its tree of libraries (FFmpeg, the GPU and audio stacks):
// `liverec record` and `resolve` never do. The headers are used for types and
// constants only; each entry point is looked up once, when the library is loaded,
// and called through the typed function pointers below (a pointer type that does
// not match the header's declaration does not compile).
//
// Thread-safety: Instance() loads once (a function-local static) and the object is
// immutable afterwards, so any thread may call through it.

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>
#include <mpv/stream_cb.h>

#include <string>

namespace liverec {

class MpvLibrary {
 public:
  // The process-wide binding, loaded at the first call; the library stays loaded
  // for the life of the process.
  static const MpvLibrary& Instance();

  // True when the library was opened and every entry point below was found.
  // When false, none of the pointers may be called, and Problem() says why.
  bool Loaded() const { return loaded_; }
  // The loader's reason ("libmpv.so.2: cannot open shared object file: ..."), or
  // the entry point that was missing; "" when Loaded().
  const std::string& Problem() const { return problem_; }

  decltype(&::mpv_client_api_version) mpv_client_api_version = nullptr;
  decltype(&::mpv_create) mpv_create = nullptr;
  decltype(&::mpv_initialize) mpv_initialize = nullptr;
  decltype(&::mpv_terminate_destroy) mpv_terminate_destroy = nullptr;
  decltype(&::mpv_set_option_string) mpv_set_option_string = nullptr;
  decltype(&::mpv_set_property_async) mpv_set_property_async = nullptr;
  decltype(&::mpv_command_async) mpv_command_async = nullptr;
  decltype(&::mpv_observe_property) mpv_observe_property = nullptr;
  decltype(&::mpv_wait_event) mpv_wait_event = nullptr;
  decltype(&::mpv_set_wakeup_callback) mpv_set_wakeup_callback = nullptr;
  decltype(&::mpv_stream_cb_add_ro) mpv_stream_cb_add_ro = nullptr;
  decltype(&::mpv_render_context_create) mpv_render_context_create = nullptr;
  decltype(&::mpv_render_context_free) mpv_render_context_free = nullptr;
  decltype(&::mpv_render_context_render) mpv_render_context_render = nullptr;
  decltype(&::mpv_render_context_update) mpv_render_context_update = nullptr;
  decltype(&::mpv_render_context_set_update_callback) mpv_render_context_set_update_callback = nullptr;
  decltype(&::mpv_render_context_report_swap) mpv_render_context_report_swap = nullptr;

  MpvLibrary(const MpvLibrary&) = delete;
  MpvLibrary& operator=(const MpvLibrary&) = delete;

 private:
  MpvLibrary();

  bool loaded_ = false;
  std::string problem_;
};

}  // namespace liverec

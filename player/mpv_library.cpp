/*
 * Loads libmpv at run time and stores the address of each client-API function it needs in the
 * typed pointers of one process-wide MpvLibrary. Instance builds that object on the first call,
 * and its constructor binds each function and records whether all of them bound. Callers must
 * check Loaded before calling any pointer.
 */
#include "player/mpv_library.h"

#include "platform/shared_library.h"

namespace liverec {
namespace {

// The soname of the libmpv whose client API the headers describe (2.x).
constexpr const char* kMpvLibrary = "libmpv.so.2";

}  // namespace

const MpvLibrary& MpvLibrary::Instance() {
  // C++ runs the constructor only once, even when several threads make the first call at the same
  // time.
  static const MpvLibrary library;
  return library;
}

MpvLibrary::MpvLibrary() {
  // RTLD_LOCAL (SharedLibrary): libmpv's symbols (and its FFmpeg's) stay out of the
  // global scope.
  SharedLibrary library(kMpvLibrary);
  // The &= operator does not short-circuit, so every Bind still runs after an earlier failure.
  // loaded_ ends true only when the library opened and all seventeen functions bound.
  bool bound = library.Opened();
  bound &= library.Bind("mpv_client_api_version", mpv_client_api_version);
  bound &= library.Bind("mpv_create", mpv_create);
  bound &= library.Bind("mpv_initialize", mpv_initialize);
  bound &= library.Bind("mpv_terminate_destroy", mpv_terminate_destroy);
  bound &= library.Bind("mpv_set_option_string", mpv_set_option_string);
  bound &= library.Bind("mpv_set_property_async", mpv_set_property_async);
  bound &= library.Bind("mpv_command_async", mpv_command_async);
  bound &= library.Bind("mpv_observe_property", mpv_observe_property);
  bound &= library.Bind("mpv_wait_event", mpv_wait_event);
  bound &= library.Bind("mpv_set_wakeup_callback", mpv_set_wakeup_callback);
  bound &= library.Bind("mpv_stream_cb_add_ro", mpv_stream_cb_add_ro);
  bound &= library.Bind("mpv_render_context_create", mpv_render_context_create);
  bound &= library.Bind("mpv_render_context_free", mpv_render_context_free);
  bound &= library.Bind("mpv_render_context_render", mpv_render_context_render);
  bound &= library.Bind("mpv_render_context_update", mpv_render_context_update);
  bound &= library.Bind("mpv_render_context_set_update_callback", mpv_render_context_set_update_callback);
  bound &= library.Bind("mpv_render_context_report_swap", mpv_render_context_report_swap);
  loaded_ = bound;
  // Problem is read here because `library` goes out of scope when the constructor returns.
  problem_ = library.Problem();
}

}  // namespace liverec

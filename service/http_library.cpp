/*
 * Binds the libmicrohttpd entry points at run time. Instance builds the single MicroHttpdLibrary
 * on the first call. Its constructor opens the library by soname and looks up each function
 * pointer by its exported name. loaded_ is true only when the open and every lookup succeeded;
 * otherwise problem_ keeps the shared library's reason.
 */
#include "service/http_library.h"

#include "platform/shared_library.h"

namespace liverec {
namespace {

// The soname of libmicrohttpd 0.9.x, whose API the header describes.
constexpr const char* kMicroHttpdLibrary = "libmicrohttpd.so.12";

}  // namespace

const MicroHttpdLibrary& MicroHttpdLibrary::Instance() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const MicroHttpdLibrary library;
  return library;
}

MicroHttpdLibrary::MicroHttpdLibrary() {
  SharedLibrary library(kMicroHttpdLibrary);
  bool bound = library.Opened();
  // &= still evaluates each Bind after a failure, so every pointer that can be found is looked up.
  bound &= library.Bind("MHD_start_daemon", start_daemon);
  bound &= library.Bind("MHD_stop_daemon", stop_daemon);
  bound &= library.Bind("MHD_quiesce_daemon", quiesce_daemon);
  bound &= library.Bind("MHD_queue_response", queue_response);
  bound &= library.Bind("MHD_create_response_from_buffer_with_free_callback_cls",
                        create_response_from_buffer_with_free_callback_cls);
  bound &= library.Bind("MHD_create_response_from_callback", create_response_from_callback);
  bound &= library.Bind("MHD_create_response_from_fd_at_offset64", create_response_from_fd_at_offset64);
  bound &= library.Bind("MHD_add_response_header", add_response_header);
  bound &= library.Bind("MHD_destroy_response", destroy_response);
  bound &= library.Bind("MHD_lookup_connection_value", lookup_connection_value);
  bound &= library.Bind("MHD_get_connection_values", get_connection_values);
  bound &= library.Bind("MHD_suspend_connection", suspend_connection);
  bound &= library.Bind("MHD_resume_connection", resume_connection);
  loaded_ = bound;
  if (!loaded_) problem_ = library.Problem();
}

}  // namespace liverec

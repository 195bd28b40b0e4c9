#pragma once
// libmicrohttpd, opened at run time by name (libmicrohttpd.so.12) when the HTTP
// service starts, so that no other command maps it. The header is used for types
// and constants only; each entry point is looked up once and called through the
// typed pointers below (a pointer type that does not match the header's
// declaration does not compile).
//
// Threads: Instance() loads once (a function-local static); the object is
// immutable afterwards, so any thread may call through it.

#include <microhttpd.h>

#include <string>

namespace liverec {

class MicroHttpdLibrary {
 public:
  // The process-wide binding, loaded at the first call.
  static const MicroHttpdLibrary& Instance();

  // True when the library was opened and every entry point below was found;
  // otherwise none may be called, and Problem() says why.
  bool Loaded() const { return loaded_; }
  const std::string& Problem() const { return problem_; }

  decltype(&::MHD_start_daemon) start_daemon = nullptr;
  decltype(&::MHD_stop_daemon) stop_daemon = nullptr;
  decltype(&::MHD_quiesce_daemon) quiesce_daemon = nullptr;
  decltype(&::MHD_queue_response) queue_response = nullptr;
  decltype(&::MHD_create_response_from_buffer_with_free_callback_cls)
      create_response_from_buffer_with_free_callback_cls = nullptr;
  decltype(&::MHD_create_response_from_callback) create_response_from_callback = nullptr;
  decltype(&::MHD_create_response_from_fd_at_offset64) create_response_from_fd_at_offset64 = nullptr;
  decltype(&::MHD_add_response_header) add_response_header = nullptr;
  decltype(&::MHD_destroy_response) destroy_response = nullptr;
  decltype(&::MHD_lookup_connection_value) lookup_connection_value = nullptr;
  decltype(&::MHD_get_connection_values) get_connection_values = nullptr;
  decltype(&::MHD_suspend_connection) suspend_connection = nullptr;
  decltype(&::MHD_resume_connection) resume_connection = nullptr;

  MicroHttpdLibrary(const MicroHttpdLibrary&) = delete;
  MicroHttpdLibrary& operator=(const MicroHttpdLibrary&) = delete;

 private:
  MicroHttpdLibrary();

  bool loaded_ = false;
  std::string problem_;
};

}  // namespace liverec

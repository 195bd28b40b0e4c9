#pragma once
// libcurl, opened at run time by name (libcurl.so.4) at the first web request, so
// that a start that makes none (the window until its first submit, --help) does
// not map it and its tree of libraries (TLS, Kerberos, LDAP, SSH, HTTP/2, IDN,
// compression ...). The headers are used for types and constants only; each entry
// point is looked up once, when the library is loaded, and called through the
// typed function pointers below (a pointer type that does not match the header's
// declaration does not compile). curl_global_init runs once, right after the
// look-up.
//
// The pointers are named as libcurl names the functions, without the "curl_"
// prefix: with GCC, <curl/curl.h> defines curl_easy_setopt, curl_easy_getinfo and
// curl_share_setopt as function-like macros (its type checks), which would expand
// `library.curl_easy_setopt(...)`.
//
// Thread-safety: Instance() loads and initialises once (a function-local static,
// which also keeps curl_global_init, not thread-safe itself, from running twice or
// beside any other libcurl call); the object is immutable afterwards, so any
// thread may call through it.

#include <curl/curl.h>

#include <string>

namespace liverec {

class CurlLibrary {
 public:
  // The process-wide binding, loaded at the first call; the library stays loaded
  // for the life of the process. A failure is logged once (error level, "http").
  static const CurlLibrary& Instance();

  // True when the library was opened, every entry point below was found,
  // curl_global_init succeeded and the library speaks HTTP and HTTPS. When false,
  // none of the pointers may be called, and Problem() says why.
  bool Loaded() const { return loaded_; }
  // The loader's reason ("libcurl.so.4: cannot open shared object file: ..."), the
  // entry point that was missing, or the step of the start that failed; "" when
  // Loaded().
  const std::string& Problem() const { return problem_; }

  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;

  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

 private:
  CurlLibrary();
  // The start after the look-up: curl_global_init and the protocol check. Fills
  // problem_ when it fails.
  bool Start();

  bool loaded_ = false;
  std::string problem_;
};

}  // namespace liverec

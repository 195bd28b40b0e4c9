/*
 * Loads libcurl at run time, binds each function the program calls to a member pointer, and starts
 * the library once. Instance builds the one CurlLibrary on first use, and C++ makes that
 * function-local static's construction thread-safe. The constructor tries every symbol, and only
 * when all bind does Start run curl_global_init and check that the build speaks both HTTP and
 * HTTPS. Any failure leaves loaded_ false, with the reason in problem_ and one error in the log.
 */
#include "http/curl_library.h"

#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/shared_library.h"

namespace liverec {
namespace {

// The soname of libcurl 7 and 8, whose API the headers describe.
constexpr const char* kCurlLibrary = "libcurl.so.4";

}  // namespace

const CurlLibrary& CurlLibrary::Instance() {
  static const CurlLibrary library;
  return library;
}

CurlLibrary::CurlLibrary() {
  SharedLibrary library(kCurlLibrary);
  bool bound = library.Opened();
  // &= keeps going after a failure, so each Bind is still tried, and the reason is taken from
  // library.Problem() once all are done.
  bound &= library.Bind("curl_global_init", global_init);
  bound &= library.Bind("curl_version_info", version_info);
  bound &= library.Bind("curl_easy_init", easy_init);
  bound &= library.Bind("curl_easy_cleanup", easy_cleanup);
  bound &= library.Bind("curl_easy_setopt", easy_setopt);
  bound &= library.Bind("curl_easy_getinfo", easy_getinfo);
  bound &= library.Bind("curl_multi_init", multi_init);
  bound &= library.Bind("curl_multi_cleanup", multi_cleanup);
  bound &= library.Bind("curl_multi_add_handle", multi_add_handle);
  bound &= library.Bind("curl_multi_remove_handle", multi_remove_handle);
  bound &= library.Bind("curl_multi_perform", multi_perform);
  bound &= library.Bind("curl_multi_poll", multi_poll);
  bound &= library.Bind("curl_multi_info_read", multi_info_read);
  bound &= library.Bind("curl_slist_append", slist_append);
  bound &= library.Bind("curl_slist_free_all", slist_free_all);
  bound &= library.Bind("curl_share_init", share_init);
  bound &= library.Bind("curl_share_setopt", share_setopt);
  bound &= library.Bind("curl_share_cleanup", share_cleanup);
  if (!bound) problem_ = library.Problem();
  // Start runs only when every symbol bound, since it calls global_init and version_info through
  // those pointers.
  loaded_ = bound && Start();
  if (!loaded_) Log(LogLevel::kError, "http", "libcurl cannot be used: " + problem_);
}

bool CurlLibrary::Start() {
  if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    problem_ = "curl_global_init failed (" + std::to_string(static_cast<int>(code)) + ")";
    return false;
  }
  const curl_version_info_data* info = version_info(CURLVERSION_NOW);
  bool http = false;
  bool https = false;
  // protocols is a list of names ending in a null pointer, and both names must appear in it, in
  // any order.
  for (const char* const* protocol = info->protocols; *protocol != nullptr; ++protocol) {
    http = http || std::strcmp(*protocol, "http") == 0;
    https = https || std::strcmp(*protocol, "https") == 0;
  }
  if (!http || !https) problem_ = std::string(kCurlLibrary) + " " + info->version + " speaks no HTTP or no HTTPS";
  return http && https;
}

}  // namespace liverec

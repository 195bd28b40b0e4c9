#pragma once
// Owning handles for libcurl's easy and multi handles and header lists, released
// through the library opened at run time (http/curl_library.h), and the option
// setter every transfer uses. Only code that found the library Loaded() makes
// handles, so the deleters never run without it.
//
// Threads: a handle belongs to the thread that made it, as libcurl requires.

#include <memory>

#include "http/curl_library.h"

namespace liverec {

inline const CurlLibrary& Curl() { return CurlLibrary::Instance(); }

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { Curl().easy_cleanup(handle); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { Curl().multi_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { Curl().slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, CurlMultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Sets one option of `easy`; true when libcurl took it.
template <typename Value>
bool CurlSet(CURL* easy, CURLoption option, Value value) {
  return Curl().easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace liverec

#include "http/web_connections.h"

#include <initializer_list>

#include "http/curl_library.h"

namespace liverec {

WebConnections::WebConnections() = default;

void* WebConnections::Handle() {
  if (tried_) return share_;
  tried_ = true;
  const CurlLibrary& curl = CurlLibrary::Instance();
  CURLSH* const share = curl.share_init();
  if (share == nullptr) return nullptr;
  // Open connections, TLS sessions (for a new connection to a host already met)
  // and name lookups; never cookies, which libcurl's cookie engine does not hold
  // here anyway.
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    if (curl.share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      curl.share_cleanup(share);
      return nullptr;
    }
  }
  share_ = share;
  return share_;
}

void* WebConnections::BorrowMulti() {
  if (multiLent_) return nullptr;
  if (multi_ == nullptr) multi_ = CurlLibrary::Instance().multi_init();
  if (multi_ == nullptr) return nullptr;
  multiLent_ = true;
  return multi_;
}

void WebConnections::ReturnMulti() { multiLent_ = false; }

WebConnections::~WebConnections() {
  // Every request has released its easy handle by now: the multi handle drives
  // none and the share is not in use; the share's cleanup closes the connections.
  // Either exists only when libcurl loaded.
  if (multi_ != nullptr) CurlLibrary::Instance().multi_cleanup(static_cast<CURLM*>(multi_));
  if (share_ != nullptr) CurlLibrary::Instance().share_cleanup(static_cast<CURLSH*>(share_));
}

}  // namespace liverec

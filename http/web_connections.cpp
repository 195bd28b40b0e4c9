#include "http/web_connections.h"

#include <curl/curl.h>

#include <initializer_list>

namespace liverec {

WebConnections::WebConnections() = default;

void* WebConnections::Handle() {
  if (tried_) return share_;
  tried_ = true;
  CURLSH* const share = curl_share_init();
  if (share == nullptr) return nullptr;
  // Open connections, TLS sessions (for a new connection to a host already met)
  // and name lookups; never cookies, which libcurl's cookie engine does not hold
  // here anyway.
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    if (curl_share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      curl_share_cleanup(share);
      return nullptr;
    }
  }
  share_ = share;
  return share_;
}

WebConnections::~WebConnections() {
  // Every request has released its easy handle by now: the share is not in use and
  // its cleanup closes the connections.
  if (share_ != nullptr) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

}  // namespace liverec

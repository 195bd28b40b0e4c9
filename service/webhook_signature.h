#pragma once
// The signature of a webhook's body: HMAC-SHA256 with the configured secret, as
// lower-case hex, computed by OpenSSL's libcrypto. Nothing links libcrypto: it is
// opened at run time (libcrypto.so.3, through platform/shared_library.h) at the
// first call, so only a service with a webhook secret maps it. Like the TLS
// binding (capture/tls_library.h) it looks in the program's directory first, then
// on the search path, so the two share one copy of the library.
//
// Threads: any thread may call; the binding is loaded once (a function-local
// static) and immutable afterwards, and the HMAC one-shot keeps no shared state.

#include <optional>
#include <string>
#include <string_view>

namespace liverec {

// "" when signatures can be computed, else why not (the loader's reason or the
// entry point that is missing).
const std::string& WebhookSigningProblem();

// The lower-case hex HMAC-SHA256 of `body` keyed with `secret` (64 characters);
// nullopt when libcrypto cannot be used or the computation fails.
std::optional<std::string> WebhookSignature(std::string_view secret, std::string_view body);

}  // namespace liverec

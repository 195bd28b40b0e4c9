#pragma once
// The HTTP service's checks of who may ask what: the address it listens on
// (loopback or not), the bearer token, the same-origin check of state-changing
// requests and the Host check that keeps a loopback service without a token
// from answering pages of other sites through DNS rebinding. Pure; any thread.

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace liverec {

struct ListenAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  bool loopback = false;  // 127.0.0.0/8 or ::1
};

// "ADDR:PORT": an IPv4 address, an IPv6 address in brackets or "localhost"
// (127.0.0.1), and a port from 0 (any free one) to 65535. nullopt with the
// reason in `error` otherwise.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* error);

// The token in the file at `path`: its content without the white space at both
// ends. nullopt, with the reason, when it cannot be read, is empty, larger than
// 4 KiB or holds a control character.
std::optional<std::string> ReadTokenFile(const std::string& path, std::string* error);

// Equality in a time that depends on the expected token's length only, never on
// where the texts first differ or on what was given.
bool TokensEqual(std::string_view given, std::string_view expected);

// The token of an "Authorization: Bearer TOKEN" value; "" when it is none.
std::string_view BearerToken(std::string_view authorization);

// Whether a state-changing request comes from a page of this service: its Origin
// must name the Host it was sent to; without an Origin, Sec-Fetch-Site must be
// "same-origin" (or "none", a request the user made), and without that a
// Referer must name the Host. A request with none of the three comes from a
// program, not from a browser's page, and passes. Empty views: header absent.
bool SameOrigin(std::string_view host, std::string_view origin, std::string_view secFetchSite,
                std::string_view referer);

// Whether a Host value names the loopback interface: localhost, 127.x.y.z or
// [::1], with or without a port.
bool IsLoopbackHost(std::string_view host);

}  // namespace liverec

/*
 * Parses the listen address and reads the token file, and gives the request checks pure functions
 * over header text: pulling the bearer token out, comparing it in a time set by the expected
 * token's length, testing Origin, Sec-Fetch-Site and Referer against Host, and telling whether a
 * Host names loopback. Nothing is kept between calls, so any thread may call them. The
 * unnamed-namespace helpers compare ASCII letters without regard to case and split a URL's
 * authority or a host's port.
 */
#include "service/http_security.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <fstream>

namespace liverec {
namespace {

constexpr std::size_t kMaxTokenBytes = 4096;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The authority ("host:port") of "scheme://authority/path"; "" when it has none.
std::string_view Authority(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  url.remove_prefix(scheme + 3);
  return url.substr(0, url.find_first_of("/?#"));
}

// A bracketed IPv6 host keeps its brackets ("[::1]:80" gives "[::1]"); a host without a colon
// comes back whole, since substr up to npos takes everything.
std::string_view WithoutPort(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.rfind(':'));
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string* error) {
  // The last colon splits off the port, so "[::1]:8080" keeps the address's own colons in the host
  // part.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    *error = "the listen address must be ADDR:PORT: " + std::string(text);
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, code] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || code != std::errc() || end != portText.data() + portText.size() || port > 65535) {
    *error = "the listen address has no valid port: " + std::string(text);
    return std::nullopt;
  }
  ListenAddress listen;
  // Only the bracketed form is read as IPv6; anything else, "localhost" mapped first, must parse
  // as IPv4.
  if (host.starts_with('[') && host.ends_with(']')) {
    const std::string bare(host.substr(1, host.size() - 2));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&listen.address);
    if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) != 1) {
      *error = "not an IPv6 address: " + bare;
      return std::nullopt;
    }
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    listen.length = sizeof(sockaddr_in6);
    listen.loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    return listen;
  }
  if (host == "localhost") host = "127.0.0.1";
  const std::string bare(host);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&listen.address);
  if (inet_pton(AF_INET, bare.c_str(), &v4->sin_addr) != 1) {
    *error = "not an IPv4 address (an IPv6 one goes in brackets): " + bare;
    return std::nullopt;
  }
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<std::uint16_t>(port));
  listen.length = sizeof(sockaddr_in);
  listen.loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  return listen;
}

std::optional<std::string> ReadTokenFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "the token file cannot be read: " + path;
    return std::nullopt;
  }
  // One byte past the cap is asked for, so a file of 4097 bytes or more reads as 4097 and is
  // refused, while one of exactly 4096 passes.
  std::string token(kMaxTokenBytes + 1, '\0');
  file.read(token.data(), static_cast<std::streamsize>(token.size()));
  token.resize(static_cast<std::size_t>(file.gcount()));
  if (token.size() > kMaxTokenBytes) {
    *error = "the token file is larger than 4 KiB: " + path;
    return std::nullopt;
  }
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!token.empty() && space(token.back())) token.pop_back();
  token.erase(token.begin(), std::find_if_not(token.begin(), token.end(), space));
  if (token.empty()) {
    *error = "the token file is empty: " + path;
    return std::nullopt;
  }
  // Run after trimming, so a trailing newline is allowed but a tab or NUL inside the token is not.
  if (std::any_of(token.begin(), token.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    *error = "the token holds a control character: " + path;
    return std::nullopt;
  }
  return token;
}

bool TokensEqual(std::string_view given, std::string_view expected) {
  // Every byte of the expected token is compared, whatever was given, so the
  // time taken depends on the token's length alone.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Past the end of `given` each byte is compared with 0, so the loop always runs over the
    // expected length; a length mismatch already set the difference to 1.
    const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
    difference |= static_cast<unsigned char>(a ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

std::string_view BearerToken(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // "<=" demands at least one byte after "bearer ", and the scheme matches in any case ("Bearer ",
  // "BEARER ").
  if (authorization.size() <= kScheme.size() || !EqualsIgnoringCase(authorization.substr(0, kScheme.size()), kScheme)) {
    return {};
  }
  authorization.remove_prefix(kScheme.size());
  while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
  while (!authorization.empty() && authorization.back() == ' ') authorization.remove_suffix(1);
  return authorization;
}

bool SameOrigin(std::string_view host, std::string_view origin, std::string_view secFetchSite,
                std::string_view referer) {
  if (host.empty()) return false;
  // When an Origin is present it alone decides; the later headers are only consulted when the
  // earlier ones are absent.
  if (!origin.empty()) return EqualsIgnoringCase(Authority(origin), host);
  if (!secFetchSite.empty()) return secFetchSite == "same-origin" || secFetchSite == "none";
  if (!referer.empty()) return EqualsIgnoringCase(Authority(referer), host);
  return true;
}

bool IsLoopbackHost(std::string_view host) {
  const std::string_view name = WithoutPort(host);
  if (name.size() != host.size()) {
    const std::string_view port = host.substr(name.size() + 1);
    // What follows the name must be ':' and one or more digits, so "localhost:" and "[::1]x" are
    // refused.
    if (host[name.size()] != ':' || port.empty() ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
  }
  if (EqualsIgnoringCase(name, "localhost") || name == "[::1]") return true;
  in_addr v4{};
  const std::string bare(name);
  return inet_pton(AF_INET, bare.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace liverec

#include "service/webhook_signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

#include "platform/paths.h"
#include "platform/shared_library.h"

namespace liverec {
namespace {

// The soname of OpenSSL 3's libcrypto, as capture/tls_library opens it.
constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// The two entry points a signature needs, bound once.
class HmacLibrary {
 public:
  static const HmacLibrary& Instance() {
    static const HmacLibrary library;
    return library;
  }

  decltype(&::HMAC) hmac = nullptr;
  decltype(&::EVP_sha256) sha256 = nullptr;
  std::string problem;  // "" when both were found

 private:
  HmacLibrary() {
    // The program's directory first, then the search path, as the TLS binding
    // looks: whichever of the two opens it first, both then use the same copy.
    const std::string localPath = ProgramDirectory() + "/" + kCryptoLibrary;
    SharedLibrary local(localPath.c_str());
    if (local.Opened()) {
      Bind(local);
    } else {
      SharedLibrary system(kCryptoLibrary);
      Bind(system);
    }
  }

  void Bind(SharedLibrary& library) {
    bool bound = library.Opened();
    bound &= library.Bind("HMAC", hmac);
    bound &= library.Bind("EVP_sha256", sha256);
    if (!bound) problem = library.Problem();
  }
};

}  // namespace

const std::string& WebhookSigningProblem() { return HmacLibrary::Instance().problem; }

std::optional<std::string> WebhookSignature(std::string_view secret, std::string_view body) {
  const HmacLibrary& library = HmacLibrary::Instance();
  if (!library.problem.empty() || secret.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestBytes = 0;
  const unsigned char* result =
      library.hmac(library.sha256(), secret.data(), static_cast<int>(secret.size()),
                   reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest, &digestBytes);
  if (result == nullptr) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digestBytes * 2);
  for (unsigned int i = 0; i < digestBytes; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace liverec

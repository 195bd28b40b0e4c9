#pragma once
// The client certificate that stream connections present when a server asks for
// one, and its private key: PEM texts built into the program from
// resources/client-cert.pem and resources/client-key.pem.

#include <string_view>

namespace liverec {

extern const std::string_view kClientCertificatePem;  // X.509 certificate
extern const std::string_view kClientKeyPem;          // PKCS#1 RSA private key

}  // namespace liverec

#include "capture/tls_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/paths.h"

namespace liverec {
namespace {

// Sonames of the OpenSSL 3 libraries.
constexpr const char* kCryptoLibrary = "libcrypto.so.3";
constexpr const char* kSslLibrary = "libssl.so.3";

// Opens a library from the program's directory, else by name through the system's
// search path. The handle is never closed: the entry points stay in use until the
// process ends.
void* OpenLibrary(const char* soname) {
  const std::string local = ProgramDirectory() + "/" + soname;
  if (void* module = ::dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

template <typename Function>
bool Resolve(void* module, const char* name, Function& slot) {
  void* address = ::dlsym(module, name);
  slot = reinterpret_cast<Function>(address);
  return address != nullptr;
}

}  // namespace

const TlsLibrary& TlsLibrary::Instance() {
  static const TlsLibrary library;
  return library;
}

TlsLibrary::TlsLibrary() {
  // libcrypto first, so that a libssl from the program's directory finds the
  // libcrypto beside it already loaded instead of another one on the search path.
  void* crypto = OpenLibrary(kCryptoLibrary);
  void* ssl = crypto != nullptr ? OpenLibrary(kSslLibrary) : nullptr;
  loaded_ = ssl != nullptr && Bind(ssl, crypto);
  // Once, on the thread that first needs TLS: later calls find it done.
  if (loaded_) OPENSSL_init_ssl(0, nullptr);
}

bool TlsLibrary::Bind(void* ssl, void* crypto) {
  bool ok = true;
  ok &= Resolve(ssl, "OPENSSL_init_ssl", OPENSSL_init_ssl);
  ok &= Resolve(ssl, "TLS_client_method", TLS_client_method);
  ok &= Resolve(ssl, "SSL_CTX_new", SSL_CTX_new);
  ok &= Resolve(ssl, "SSL_CTX_free", SSL_CTX_free);
  ok &= Resolve(ssl, "SSL_CTX_set_verify", SSL_CTX_set_verify);
  ok &= Resolve(ssl, "SSL_CTX_set_options", SSL_CTX_set_options);
  ok &= Resolve(ssl, "SSL_CTX_use_certificate_file", SSL_CTX_use_certificate_file);
  ok &= Resolve(ssl, "SSL_CTX_use_PrivateKey_file", SSL_CTX_use_PrivateKey_file);
  ok &= Resolve(ssl, "SSL_CTX_check_private_key", SSL_CTX_check_private_key);
  ok &= Resolve(ssl, "SSL_new", SSL_new);
  ok &= Resolve(ssl, "SSL_free", SSL_free);
  ok &= Resolve(ssl, "SSL_set_fd", SSL_set_fd);
  ok &= Resolve(ssl, "SSL_ctrl", SSL_ctrl);
  ok &= Resolve(ssl, "SSL_connect", SSL_connect);
  ok &= Resolve(ssl, "SSL_get_error", SSL_get_error);
  ok &= Resolve(ssl, "SSL_get_current_cipher", SSL_get_current_cipher);
  ok &= Resolve(ssl, "SSL_CIPHER_get_name", SSL_CIPHER_get_name);
  ok &= Resolve(ssl, "SSL_get1_peer_certificate", SSL_get1_peer_certificate);
  ok &= Resolve(ssl, "SSL_read", SSL_read);
  ok &= Resolve(ssl, "SSL_has_pending", SSL_has_pending);
  ok &= Resolve(ssl, "SSL_get_rbio", SSL_get_rbio);
  ok &= Resolve(ssl, "SSL_set_default_read_buffer_len", SSL_set_default_read_buffer_len);
  ok &= Resolve(ssl, "SSL_write", SSL_write);
  ok &= Resolve(ssl, "SSL_shutdown", SSL_shutdown);
  ok &= Resolve(crypto, "ERR_clear_error", ERR_clear_error);
  ok &= Resolve(crypto, "ERR_get_error", ERR_get_error);
  ok &= Resolve(crypto, "ERR_error_string_n", ERR_error_string_n);
  ok &= Resolve(crypto, "X509_get_subject_name", X509_get_subject_name);
  ok &= Resolve(crypto, "X509_NAME_oneline", X509_NAME_oneline);
  ok &= Resolve(crypto, "X509_free", X509_free);
  ok &= Resolve(crypto, "CRYPTO_free", CRYPTO_free);
  ok &= Resolve(crypto, "OPENSSL_thread_stop", OPENSSL_thread_stop);
  ok &= Resolve(crypto, "BIO_set_callback_ex", BIO_set_callback_ex);
  ok &= Resolve(crypto, "BIO_set_callback_arg", BIO_set_callback_arg);
  ok &= Resolve(crypto, "BIO_get_callback_arg", BIO_get_callback_arg);
  return ok;
}

}  // namespace liverec

#pragma once
// The TLS library (OpenSSL 3), opened at run time by name.
//
// libcrypto.so.3 and libssl.so.3 are looked for in the program's directory first,
// then on the system's library search path. Nothing links against them at build
// time: the OpenSSL headers are used for types and constants only, and every entry
// point is looked up by name once, when the library is loaded, and called through
// the typed function pointers below. A pointer type that does not match the
// header's declaration does not compile.
//
// Thread-safety: Instance() loads once (a function-local static) and the object is
// immutable afterwards, so any thread may call through it. No locking callbacks are
// needed: OpenSSL 3 locks its own shared state, and each connection uses its own
// context and TLS object.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace liverec {

class TlsLibrary {
 public:
  // The process-wide binding, loaded at the first call. The library modules stay
  // loaded for the life of the process.
  static const TlsLibrary& Instance();

  // True when both libraries were opened and every entry point below was found.
  // When false, none of the pointers may be called.
  bool Loaded() const { return loaded_; }

  // Entry points, named as OpenSSL names them. Valid only when Loaded().
  decltype(&::OPENSSL_init_ssl) OPENSSL_init_ssl = nullptr;
  decltype(&::TLS_client_method) TLS_client_method = nullptr;
  decltype(&::SSL_CTX_new) SSL_CTX_new = nullptr;
  decltype(&::SSL_CTX_free) SSL_CTX_free = nullptr;
  decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify = nullptr;
  decltype(&::SSL_CTX_set_options) SSL_CTX_set_options = nullptr;
  decltype(&::SSL_CTX_use_certificate_file) SSL_CTX_use_certificate_file = nullptr;
  decltype(&::SSL_CTX_use_PrivateKey_file) SSL_CTX_use_PrivateKey_file = nullptr;
  decltype(&::SSL_CTX_check_private_key) SSL_CTX_check_private_key = nullptr;
  decltype(&::SSL_new) SSL_new = nullptr;
  decltype(&::SSL_free) SSL_free = nullptr;
  decltype(&::SSL_set_fd) SSL_set_fd = nullptr;
  decltype(&::SSL_ctrl) SSL_ctrl = nullptr;
  decltype(&::SSL_connect) SSL_connect = nullptr;
  decltype(&::SSL_get_error) SSL_get_error = nullptr;
  decltype(&::SSL_get_current_cipher) SSL_get_current_cipher = nullptr;
  decltype(&::SSL_CIPHER_get_name) SSL_CIPHER_get_name = nullptr;
  decltype(&::SSL_get1_peer_certificate) SSL_get1_peer_certificate = nullptr;
  decltype(&::SSL_read) SSL_read = nullptr;
  decltype(&::SSL_has_pending) SSL_has_pending = nullptr;
  decltype(&::SSL_get_rbio) SSL_get_rbio = nullptr;
  decltype(&::SSL_set_default_read_buffer_len) SSL_set_default_read_buffer_len = nullptr;
  decltype(&::SSL_write) SSL_write = nullptr;
  decltype(&::SSL_shutdown) SSL_shutdown = nullptr;
  // From libcrypto.
  decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
  decltype(&::ERR_get_error) ERR_get_error = nullptr;
  decltype(&::ERR_error_string_n) ERR_error_string_n = nullptr;
  decltype(&::X509_get_subject_name) X509_get_subject_name = nullptr;
  decltype(&::X509_NAME_oneline) X509_NAME_oneline = nullptr;
  decltype(&::X509_free) X509_free = nullptr;
  decltype(&::CRYPTO_free) CRYPTO_free = nullptr;
  decltype(&::OPENSSL_thread_stop) OPENSSL_thread_stop = nullptr;
  decltype(&::BIO_set_callback_ex) BIO_set_callback_ex = nullptr;
  decltype(&::BIO_set_callback_arg) BIO_set_callback_arg = nullptr;
  decltype(&::BIO_get_callback_arg) BIO_get_callback_arg = nullptr;

  TlsLibrary(const TlsLibrary&) = delete;
  TlsLibrary& operator=(const TlsLibrary&) = delete;

 private:
  TlsLibrary();
  bool Bind(void* ssl, void* crypto);

  bool loaded_ = false;
};

}  // namespace liverec

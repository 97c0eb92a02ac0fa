#pragma once
// OpenSSL ownership and error helpers shared by the TLS and pairing code.
// Only .cpp files include this header, so OpenSSL stays out of the rest of
// the library.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tethrix::openssl {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using X509Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using SslCtx = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL_free>>;

// Drains this thread's OpenSSL error queue into one text, the oldest error
// first; `fallback` when the queue is empty. The texts name the failing
// function and reason only, never key or certificate bytes.
std::string error_text(const char* fallback);

// A certificate from DER; null when the bytes are no certificate.
X509Ptr x509_from_der(std::span<const std::uint8_t> der);
std::vector<std::uint8_t> x509_to_der(X509* certificate);
std::string x509_to_pem(X509* certificate);
// The traditional form: "RSA PRIVATE KEY" (PKCS #1) for an RSA key.
std::string private_key_to_pem(EVP_PKEY* key);

}  // namespace tethrix::openssl

#pragma once
// OpenSSL ownership and error helpers shared by the TLS and pairing code.
// Only .cpp files include this header, so OpenSSL stays out of the rest of
// the library.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// `what`, then ": " and the oldest queued OpenSSL error when there is one;
// the queue is cleared.
std::string error_reason(std::string_view what);

// One section of a PEM text: its name and its DER body. The body is wiped
// when freed, since it may hold a private key.
class PemSection {
public:
  std::string_view name() const { return name_.get(); }
  std::span<const std::uint8_t> body() const { return {body_.get(), body_.get_deleter().size}; }

private:
  struct Free {
    void operator()(void* p) const;
  };
  struct Wipe {
    std::size_t size;
    void operator()(unsigned char* p) const;
  };
  PemSection(char* name, char* header, unsigned char* body, std::size_t size)
      : name_(name), header_(header), body_(body, Wipe{size}) {}
  friend std::optional<PemSection> read_pem_section(BIO* bio);

  std::unique_ptr<char, Free> name_;
  std::unique_ptr<char, Free> header_;
  std::unique_ptr<unsigned char, Wipe> body_;
};

// The next section of `bio`; none at the end of the text or where it is no
// PEM, with OpenSSL's error queue saying which. The queue is not cleared
// first.
std::optional<PemSection> read_pem_section(BIO* bio);

// The first section of `text` whose name `wanted` accepts, others skipped.
// None at the end of the text or where it is no PEM, with OpenSSL's error
// queue saying which (empty for an empty text); the queue is cleared first.
std::optional<PemSection> first_pem_section(std::span<const std::uint8_t> text, bool (*wanted)(std::string_view name));

// A certificate from DER; null when the bytes are no certificate.
X509Ptr x509_from_der(std::span<const std::uint8_t> der);
std::vector<std::uint8_t> x509_to_der(X509* certificate);
std::string x509_to_pem(X509* certificate);
// The traditional form: "RSA PRIVATE KEY" (PKCS #1) for an RSA key.
std::string private_key_to_pem(EVP_PKEY* key);

}  // namespace tethrix::openssl

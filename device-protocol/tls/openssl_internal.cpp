/*
 * Wraps OpenSSL's C calls in owning C++ values: queued errors become text, PEM text becomes
 * sections, certificates pass to and from DER, and certificates and keys are written as PEM.
 * Failures come back as an empty or null result, with any reason OpenSSL gave left in the thread's
 * error queue. Both error helpers empty that queue, so a reason can be fetched only once.
 */
#include "device-protocol/tls/openssl_internal.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace tethrix::openssl {

std::string error_text(const char* fallback) {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? std::string(fallback) : text;
}

std::string error_reason(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(what);
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return std::string(what) + ": " + buffer;
}

void PemSection::Free::operator()(void* p) const { OPENSSL_free(p); }

void PemSection::Wipe::operator()(unsigned char* p) const { OPENSSL_clear_free(p, size); }

std::optional<PemSection> read_pem_section(BIO* bio) {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) return std::nullopt;
  // PEM_read_bio allocated all three buffers and the section takes them over; the length goes
  // along because wiping needs it.
  return PemSection(name, header, data, static_cast<std::size_t>(length));
}

std::optional<PemSection> first_pem_section(std::span<const std::uint8_t> text, bool (*wanted)(std::string_view name)) {
  ERR_clear_error();
  // An empty vector may have no buffer at all, which OpenSSL refuses.
  if (text.empty()) return std::nullopt;
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::nullopt;
  for (;;) {
    // Errors from an earlier pass are dropped, so after a failure the queue describes only the
    // last read.
    ERR_clear_error();
    auto section = read_pem_section(bio.get());
    if (!section || wanted(section->name())) return section;
  }
}

X509Ptr x509_from_der(std::span<const std::uint8_t> der) {
  // d2i_X509 moves this pointer past what it parsed, which lets the check below compare it with
  // the end of the input.
  const unsigned char* p = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Trailing bytes after the certificate make it no certificate either.
  if (certificate && p != der.data() + der.size()) return nullptr;
  return certificate;
}

std::vector<std::uint8_t> x509_to_der(X509* certificate) {
  // Starting from null makes i2d_X509 allocate the buffer, so it goes back through OPENSSL_free
  // after the copy.
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  if (length <= 0) return {};
  std::vector<std::uint8_t> out(der, der + length);
  OPENSSL_free(der);
  return out;
}

namespace {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

std::string x509_to_pem(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return {};
  return bio_text(bio.get());
}

std::string private_key_to_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return {};
  return bio_text(bio.get());
}

}  // namespace tethrix::openssl

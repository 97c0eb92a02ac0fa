#include "device-protocol/tls/device_tls_config.h"

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "device-protocol/tls/openssl_internal.h"

namespace tethrix {
namespace {

namespace ossl = tethrix::openssl;

std::unexpected<DeviceLibraryError> tls_failure(const char* fallback) {
  return std::unexpected(DeviceLibraryError::tls(ossl::error_text(fallback)));
}

// Replaces the chain check: the phone's certificate is self-issued by our
// own root and names no host, so what identifies the phone is the exact
// certificate recorded at pairing. Intermediates the phone sends are ignored.
int verify_device_certificate(X509_STORE_CTX* store, void* arg) {
  const Bytes& expected = *static_cast<const Bytes*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  const Bytes presented = leaf ? ossl::x509_to_der(leaf) : Bytes{};
  if (presented.empty() || presented != expected) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

bool is_key_section(std::string_view name) {
  return name == "RSA PRIVATE KEY" || name == "PRIVATE KEY" || name == "EC PRIVATE KEY";
}

// The key of the first key section of `text`.
Result<ossl::Pkey> read_private_key(std::span<const std::uint8_t> text) {
  const auto section = ossl::first_pem_section(text, is_key_section);
  if (!section) {
    const unsigned long code = ERR_peek_last_error();
    if (code == 0 || (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE)) {
      ERR_clear_error();
      return std::unexpected(DeviceLibraryError::pem_parse_failed("no items found"));
    }
    return std::unexpected(DeviceLibraryError::pem_parse_failed(ossl::error_text("malformed PEM")));
  }
  const unsigned char* p = section->body().data();
  ossl::Pkey pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(section->body().size())));
  if (!pkey) return tls_failure("the host private key is unusable");
  return pkey;
}

Result<std::shared_ptr<const DeviceTlsConfig>> build_config(const PairingFile& file);

// The record's TLS material, as one SHA-256 over each field's length and
// bytes: a key for the built configurations that holds no copy of the key.
using MaterialDigest = std::array<unsigned char, 32>;

std::optional<MaterialDigest> material_digest(const PairingFile& file) {
  const std::unique_ptr<EVP_MD_CTX, ossl::Deleter<EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  for (const Bytes* field :
       {&file.root_certificate, &file.host_certificate, &file.host_private_key, &file.device_certificate}) {
    const std::uint64_t size = field->size();
    if (EVP_DigestUpdate(context.get(), &size, sizeof size) != 1 ||
        EVP_DigestUpdate(context.get(), field->data(), field->size()) != 1)
      return std::nullopt;
  }
  MaterialDigest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) return std::nullopt;
  return digest;
}

// Building a configuration decodes the record's PEM and DER and checks the
// key against the certificate; every service of a run uses the same
// record, so each record's configuration is built once per process. A run
// sees a handful of records at most; the oldest goes past that.
class BuiltConfigs {
public:
  std::shared_ptr<const DeviceTlsConfig> find(const MaterialDigest& digest) {
    const std::lock_guard lock(mutex_);
    for (const auto& [key, config] : built_)
      if (key == digest) return config;
    return nullptr;
  }

  void add(const MaterialDigest& digest, std::shared_ptr<const DeviceTlsConfig> config) {
    const std::lock_guard lock(mutex_);
    if (built_.size() == kept) built_.erase(built_.begin());
    built_.emplace_back(digest, std::move(config));
  }

private:
  static constexpr std::size_t kept = 8;
  std::mutex mutex_;
  std::vector<std::pair<MaterialDigest, std::shared_ptr<const DeviceTlsConfig>>> built_;
};

BuiltConfigs& built_configs() {
  static BuiltConfigs configs;
  return configs;
}

}  // namespace

DeviceTlsConfig::DeviceTlsConfig(ssl_ctx_st* context, Bytes device_certificate)
    : context_(context), device_certificate_(std::move(device_certificate)) {}

DeviceTlsConfig::~DeviceTlsConfig() { SSL_CTX_free(context_); }

std::string DeviceTlsConfig::verifier_diagnostic() const {
  return "NoServerNameVerification { inner: StoreVerifier { anchors: 1 } }";
}

Result<std::shared_ptr<const DeviceTlsConfig>> device_tls_config(const PairingFile& file) {
  const std::optional<MaterialDigest> digest = material_digest(file);
  if (!digest) return build_config(file);
  if (std::shared_ptr<const DeviceTlsConfig> built = built_configs().find(*digest)) return built;
  auto config = build_config(file);
  if (config) built_configs().add(*digest, *config);
  return config;
}

namespace {

Result<std::shared_ptr<const DeviceTlsConfig>> build_config(const PairingFile& file) {
  ERR_clear_error();
  // 1. The RootCertificate as the one trust anchor.
  ossl::X509Store store(X509_STORE_new());
  if (!store) return tls_failure("cannot make a trust store");
  ossl::X509Ptr root = ossl::x509_from_der(file.root_certificate);
  if (!root) return tls_failure("the root certificate is not a valid certificate");
  if (X509_STORE_add_cert(store.get(), root.get()) != 1) return tls_failure("the root certificate is no trust anchor");

  // 2. The client key from the HostPrivateKey text.
  ossl::Pkey key = TRY(read_private_key(file.host_private_key));

  // 3. The verifier over the trust store.
  ossl::SslCtx context(SSL_CTX_new(TLS_client_method()));
  if (!context) {
    return std::unexpected(DeviceLibraryError::tls_builder_failed(ossl::error_text("cannot make a TLS context")));
  }
  SSL_CTX_set_cert_store(context.get(), store.release());
  // The phone is known by its exact certificate, so the strength of the
  // record's signatures protects nothing here; records made by the common
  // pairing tools and older Macs are signed with SHA-1, which OpenSSL's
  // default level refuses ("ca md too weak").
  SSL_CTX_set_security_level(context.get(), 0);

  // 4. Versions, client authentication and the device certificate check.
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1) {
    return tls_failure("cannot set the TLS versions");
  }
  ossl::X509Ptr host = ossl::x509_from_der(file.host_certificate);
  if (!host) return tls_failure("the host certificate is not a valid certificate");
  if (SSL_CTX_use_certificate(context.get(), host.get()) != 1) return tls_failure("the host certificate is unusable");
  if (SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1) return tls_failure("the host private key is unusable");
  if (SSL_CTX_check_private_key(context.get()) != 1) {
    return tls_failure("the host private key does not belong to the host certificate");
  }
  auto config = std::make_shared<DeviceTlsConfig>(context.release(), file.device_certificate);
  SSL_CTX_set_verify(config->native(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(config->native(), verify_device_certificate,
                                   const_cast<Bytes*>(&config->device_certificate()));
  return std::shared_ptr<const DeviceTlsConfig>(std::move(config));
}

}  // namespace

}  // namespace tethrix

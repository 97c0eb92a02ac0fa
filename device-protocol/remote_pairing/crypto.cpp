/*
 * Puts OpenSSL's EVP interface behind spans and Result values, so callers handle neither raw
 * handles nor return codes. The seal and open overloads all end in run_chacha and differ in
 * direction and in how the nonce is made. X25519 and HKDF hand their secrets back as SecretBytes,
 * whereas an opened block is a plain vector that its owner has to wipe. Handles live for one call,
 * except the Ed25519 key, which its copies share. OpenSSL's per-thread error queue outlasts a
 * call, so several failure paths clear it to keep old entries away from later error texts.
 */
#include "device-protocol/remote_pairing/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "base/text.h"
#include "device-protocol/tls/openssl_internal.h"

namespace tethrix {
namespace {

constexpr std::size_t sha512_size = 64;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t nonce_label_size = 8;

// All failures of run_chacha carry this one kind and differ only in their text.
DeviceLibraryError chacha_error(std::string text) {
  return RemotePairingError{.kind = RemotePairingError::Kind::ChachaEncryption, .text = std::move(text)};
}

// These deleters let a unique_ptr release the context on each early return.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A label of the wrong length gives no nonce rather than a padded or cut one, and run_chacha turns
// that into an error. "PS-Msg05" fills bytes 4 to 11, and bytes 0 to 3 stay zero.
std::optional<ChachaNonce> make_nonce(std::string_view label) {
  if (label.size() != nonce_label_size) return std::nullopt;
  ChachaNonce nonce{};
  std::copy(label.begin(), label.end(), nonce.begin() + (nonce_size - nonce_label_size));
  return nonce;
}

// Runs both directions over the layout of ciphertext followed by a 16-byte tag. Sealing 100 bytes
// returns 116, and opening those 116 returns 100. Empty input seals to a bare tag, which opens to
// an empty vector.
Result<std::vector<std::uint8_t>> run_chacha(bool seal, std::span<const std::uint8_t> key,
                                             std::optional<ChachaNonce> nonce, std::span<const std::uint8_t> input) {
  // OpenSSL gets the key as a bare pointer and reads 32 bytes from it, so a shorter span has to be
  // stopped here.
  if (key.size() != chacha_key_size || !nonce) return std::unexpected(chacha_error("bad key or nonce size"));
  // Also keeps the subtraction for the body length from wrapping below zero.
  if (!seal && input.size() < chacha_tag_size) return std::unexpected(chacha_error("sealed block is too short"));
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(chacha_error(openssl::error_reason("no cipher context")));
  const std::size_t body = seal ? input.size() : input.size() - chacha_tag_size;
  std::vector<std::uint8_t> out(body + (seal ? chacha_tag_size : 0));
  int n = 0;
  if (EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce->data(), seal ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out.data(), &n, input.data(), static_cast<int>(body)) != 1) {
    return std::unexpected(chacha_error(openssl::error_reason("cipher failed")));
  }
  if (!seal) {
    // The tag has to be set before the final call, which is where it is compared. The control call
    // takes a non-const pointer but only reads through it here.
    auto* tag = const_cast<std::uint8_t*>(input.data() + body);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(chacha_tag_size), tag) != 1) {
      return std::unexpected(chacha_error(openssl::error_reason("cipher failed")));
    }
  }
  // ChaCha20 is a stream cipher, so the update has already written the whole body and the final
  // call adds no bytes; it completes the tag when sealing and checks it when opening.
  int final_n = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &final_n) != 1) {
    ERR_clear_error();
    // When opening, the buffer already holds decrypted bytes whose tag did not match, because of a
    // wrong key, a wrong nonce or altered input. They are wiped so that unauthenticated plaintext
    // does not outlive the call.
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(chacha_error(seal ? "cipher failed" : "the sealed block does not open"));
  }
  // The tag exists only after the final call. It goes into the 16 bytes kept free behind the
  // ciphertext.
  if (seal &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(chacha_tag_size), out.data() + body) != 1) {
    return std::unexpected(chacha_error(openssl::error_reason("cipher failed")));
  }
  return out;
}

}  // namespace

// The buffer changes hands without being copied, so no second image of the secret is left behind,
// and the source reports empty.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // Assigning to the vector alone could free or overwrite the old buffer without wiping it all.
    // The self-assignment test matters because this call would otherwise destroy the very bytes to
    // be copied.
    clear();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    // Wipes the secret held so far, which the vector's move would release as it stands.
    clear();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { clear(); }

// The wipe comes first because the vector's size is zero afterwards. OPENSSL_cleanse is used since
// a plain memset before release may be optimised away. The object can be filled again by
// assignment.
void SecretBytes::clear() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

bool equal_secret(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The length test comes first because CRYPTO_memcmp reads a.size() bytes from both buffers.
  // Timing can therefore reveal a difference in length, but not where the contents differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<SecretBytes> hkdf_sha512(std::span<const std::uint8_t> secret, std::string_view salt, std::string_view info,
                                std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference, so the algorithm can be released at once. Freeing null is
  // allowed, which covers a failed fetch.
  EVP_KDF_free(kdf);
  if (!ctx) return std::unexpected(DeviceLibraryError::internal_error(openssl::error_reason("HKDF is not available")));
  // Static, so that the span taken from it stays valid until the derivation reads it.
  static const std::array<std::uint8_t, sha512_size> zero_salt{};
  std::span<const std::uint8_t> salt_bytes = salt.empty() ? std::span<const std::uint8_t>(zero_salt) : base::as_bytes(salt);
  char digest[] = "SHA512";
  // The parameters hold pointers to these buffers, not copies, so all of them must live until
  // EVP_KDF_derive returns. The casts only satisfy the signatures, as the inputs are read and not
  // written. Length 0 for the digest name tells OpenSSL to measure the string.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt_bytes.data()),
                                        salt_bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  SecretBytes out(length);
  // The result is kept so that the context is freed on both outcomes before the function returns.
  const int ok = EVP_KDF_derive(ctx, out.mutable_bytes().data(), length, params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) return std::unexpected(DeviceLibraryError::internal_error(openssl::error_reason("HKDF failed")));
  return out;
}

Result<std::vector<std::uint8_t>> seal_chacha(std::span<const std::uint8_t> key, std::string_view nonce_label,
                                              std::span<const std::uint8_t> plaintext) {
  return run_chacha(true, key, make_nonce(nonce_label), plaintext);
}

Result<std::vector<std::uint8_t>> open_chacha(std::span<const std::uint8_t> key, std::string_view nonce_label,
                                              std::span<const std::uint8_t> sealed) {
  return run_chacha(false, key, make_nonce(nonce_label), sealed);
}

// Counter 258 (0x0102) gives the bytes 02 01 and then ten zeros. A counter must not be used twice
// under one key, since a repeated nonce breaks both the secrecy and the authentication of
// ChaCha20-Poly1305.
ChachaNonce counter_nonce(std::uint64_t counter) {
  ChachaNonce nonce{};
  for (std::size_t i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

Result<std::vector<std::uint8_t>> seal_chacha(std::span<const std::uint8_t> key, const ChachaNonce& nonce,
                                              std::span<const std::uint8_t> plaintext) {
  return run_chacha(true, key, nonce, plaintext);
}

Result<std::vector<std::uint8_t>> open_chacha(std::span<const std::uint8_t> key, const ChachaNonce& nonce,
                                              std::span<const std::uint8_t> sealed) {
  return run_chacha(false, key, nonce, sealed);
}

// Takes the secret by value so that ownership ends up in the pair. On an early return the
// parameter's destructor wipes it.
Result<X25519KeyPair> x25519_key_pair(SecretBytes secret) {
  if (secret.size() != x25519_key_size) {
    return std::unexpected(DeviceLibraryError::internal_error("an X25519 secret is 32 bytes"));
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.bytes().data(), secret.size()), EVP_PKEY_free);
  X25519KeyPair pair;
  std::size_t n = pair.public_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &n) != 1 || n != x25519_key_size) {
    return std::unexpected(DeviceLibraryError::internal_error(openssl::error_reason("X25519 key")));
  }
  // Moved last, because the key object above is built from these bytes.
  pair.secret = std::move(secret);
  return pair;
}

Result<X25519KeyPair> make_x25519_key_pair(const RandomSource& random) {
  SecretBytes secret(x25519_key_size);
  // Filled in place, so there is no extra copy to wipe; if the source fails, the buffer is wiped
  // as it goes out of scope. Any 32 bytes will do, as X25519 clamps the scalar itself.
  TRY_VOID(random(secret.mutable_bytes()));
  return x25519_key_pair(std::move(secret));
}

Result<SecretBytes> x25519_shared_secret(std::span<const std::uint8_t> secret,
                                         std::span<const std::uint8_t> peer_public) {
  // Bad sizes, unusable keys and a failed derivation share one error, with OpenSSL's queue
  // emptied.
  const auto failed = [] {
    ERR_clear_error();
    return std::unexpected(DeviceLibraryError::internal_error("X25519 gives no shared secret for this key"));
  };
  if (secret.size() != x25519_key_size || peer_public.size() != x25519_key_size) return failed();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ours(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> theirs(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()), EVP_PKEY_free);
  if (!ours || !theirs) return failed();
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(ours.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
  SecretBytes shared(x25519_key_size);
  // Goes in as the buffer's capacity and comes back as the number of bytes written, hence the
  // check against 32 afterwards.
  std::size_t n = shared.size();
  // OpenSSL refuses an all-zero result (a low-order peer key) itself; the
  // check below keeps that rule whatever the build does.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.mutable_bytes().data(), &n) != 1 || n != x25519_key_size) {
    return failed();
  }
  static const std::array<std::uint8_t, x25519_key_size> zeros{};
  if (equal_secret(shared.bytes(), zeros)) return failed();
  return shared;
}

Result<Ed25519KeyPair> Ed25519KeyPair::from_seed(std::span<const std::uint8_t> seed) {
  if (seed.size() != ed25519_key_size) {
    return std::unexpected(DeviceLibraryError::internal_error("an Ed25519 seed is 32 bytes"));
  }
  EVP_PKEY* raw = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (!raw) return std::unexpected(DeviceLibraryError::internal_error(openssl::error_reason("Ed25519 key")));
  Ed25519KeyPair pair;
  // The shared pointer takes the release function with it, so the header can do with a forward
  // declaration of the key type. From here the raw pointer is only borrowed, and the failure path
  // below frees the key through the pair.
  pair.key_.reset(raw, EVP_PKEY_free);
  std::size_t n = pair.public_key_.size();
  if (EVP_PKEY_get_raw_public_key(raw, pair.public_key_.data(), &n) != 1 || n != ed25519_key_size) {
    return std::unexpected(DeviceLibraryError::internal_error(openssl::error_reason("Ed25519 public key")));
  }
  return pair;
}

bool Ed25519KeyPair::is_valid_public_key(std::span<const std::uint8_t> key) {
  if (key.size() != ed25519_key_size) return false;
  EVP_PKEY* raw = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  ERR_clear_error();
  EVP_PKEY_free(raw);
  return raw != nullptr;
}

Result<SecretBytes> Ed25519KeyPair::private_seed() const {
  // A default-constructed pair has no key, and asking it for a seed is an error rather than an
  // empty result.
  if (!key_) return std::unexpected(DeviceLibraryError::internal_error("no Ed25519 key"));
  SecretBytes seed(ed25519_key_size);
  std::size_t n = seed.size();
  // For Ed25519 the raw private key is the 32-byte seed, so what is returned here can go back into
  // from_seed.
  if (EVP_PKEY_get_raw_private_key(key_.get(), seed.mutable_bytes().data(), &n) != 1 || n != ed25519_key_size) {
    return std::unexpected(DeviceLibraryError::internal_error(openssl::error_reason("Ed25519 private key")));
  }
  return seed;
}

Result<std::array<std::uint8_t, ed25519_signature_size>> Ed25519KeyPair::sign(
    std::span<const std::uint8_t> message) const {
  if (!key_) return std::unexpected(DeviceLibraryError::internal_error("no Ed25519 key"));
  std::unique_ptr<EVP_MD_CTX, MdContextFree> ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, ed25519_signature_size> signature{};
  std::size_t n = signature.size();
  // The digest argument is null because Ed25519 does its own hashing. It also needs the whole
  // message in a single call, so there is no update step.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &n, message.data(), message.size()) != 1 ||
      n != ed25519_signature_size) {
    return std::unexpected(DeviceLibraryError::internal_error(openssl::error_reason("Ed25519 signing failed")));
  }
  return signature;
}

// Any failure gives false, so a caller cannot tell a malformed key from a wrong signature.
bool verify_ed25519(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
  if (public_key.size() != ed25519_key_size || signature.size() != ed25519_signature_size) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, MdContextFree> ctx(EVP_MD_CTX_new());
  const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A signature that does not match is an ordinary answer, so its queue entries are dropped rather
  // than left for an unrelated later error.
  ERR_clear_error();
  return ok;
}

// The two derivations differ only in their info label. Separate keys mean that equal counters in
// the two directions still do not repeat a key and nonce pair. If the second derivation fails, the
// first key is wiped on return.
Result<PairingStreamKeys> derive_pairing_stream_keys(std::span<const std::uint8_t> secret) {
  constexpr std::size_t stream_key_size = 32;
  PairingStreamKeys keys;
  keys.client_to_phone = TRY(hkdf_sha512(secret, "", "ClientEncrypt-main", stream_key_size));
  keys.phone_to_client = TRY(hkdf_sha512(secret, "", "ServerEncrypt-main", stream_key_size));
  return keys;
}

Result<void> system_random(std::span<std::uint8_t> out) {
  // An empty buffer succeeds without asking the generator.
  if (out.empty()) return {};
  // RAND_bytes can report failure as 0 or as -1, so only 1 counts as success.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return std::unexpected(DeviceLibraryError::internal_error(openssl::error_reason("no random bytes")));
  }
  return {};
}

}  // namespace tethrix

#include "device-protocol/tls_psk/record_cipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "device-protocol/tls_psk/record_internal.h"

namespace tethrix {
namespace {

using record_detail::openssl_failure;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// Null where the provider does not offer it, which it does only on CPUs
// with AES-NI.
EVP_CIPHER* stitched_cipher() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC-HMAC-SHA1", nullptr);
  return cipher;
}

// The 13 bytes a record's MAC starts with: sequence number, type, version
// 3.3 and the 16-bit big-endian length.
std::array<std::uint8_t, 13> mac_header(std::uint64_t sequence, std::uint8_t type, std::size_t length) {
  std::array<std::uint8_t, 13> header{};
  for (int i = 0; i < 8; ++i) header[i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
  header[8] = type;
  header[9] = 0x03;
  header[10] = 0x03;
  header[11] = static_cast<std::uint8_t>(length >> 8);
  header[12] = static_cast<std::uint8_t>(length);
  return header;
}

Result<MacCtx> keyed_hmac(TunnelSuite suite, std::span<const std::uint8_t> key) {
  MacCtx ctx(record_detail::hmac() ? EVP_MAC_CTX_new(record_detail::hmac()) : nullptr);
  if (!ctx) return std::unexpected(openssl_failure("HMAC is not available"));
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(record_detail::mac_digest(suite)), 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1)
    return std::unexpected(openssl_failure("HMAC failed"));
  return ctx;
}

// The keyed context starts over with its key for each record.
bool record_mac(EVP_MAC_CTX* ctx, std::uint64_t sequence, std::uint8_t type, std::span<const std::uint8_t> content,
                std::span<std::uint8_t> out) {
  const auto header = mac_header(sequence, type, content.size());
  std::size_t written = 0;
  return EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1 && EVP_MAC_update(ctx, header.data(), header.size()) == 1 &&
         EVP_MAC_update(ctx, content.data(), content.size()) == 1 &&
         EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1 && written == out.size();
}

// AES-CBC without padding, its key scheduled once; each record brings its IV.
Result<CipherCtx> keyed_cbc(std::span<const std::uint8_t> key, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  EVP_CIPHER* cipher = record_detail::aes_cbc(key.size());
  if (!ctx || !cipher || EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1)
    return std::unexpected(openssl_failure("AES-CBC is not available"));
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return ctx;
}

bool cbc(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> iv, const std::uint8_t* in, std::uint8_t* out,
         std::size_t length) {
  int n = 0;
  return EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv.data(), -1, nullptr) == 1 &&
         EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(length)) == 1 && static_cast<std::size_t>(n) == length;
}

// The stitched cipher keyed for one direction, or null where it is missing
// or refuses the keys (the separate path still works then).
CipherCtx keyed_stitched(const SecretBytes& key, const SecretBytes& mac_key, bool encrypt) {
  if (!stitched_cipher()) return nullptr;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The starting IV only chains into the random first block of each
  // record, and opening takes each record's own, so zeros do.
  const std::array<std::uint8_t, cbc_block> zeros{};
  if (ctx &&
      EVP_CipherInit_ex2(ctx.get(), stitched_cipher(), key.bytes().data(), zeros.data(), encrypt ? 1 : 0, nullptr) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_MAC_KEY, static_cast<int>(mac_key.size()),
                          const_cast<std::uint8_t*>(mac_key.bytes().data())) > 0) {
    return ctx;
  }
  ERR_clear_error();
  return nullptr;
}

// The most bytes one record of a multi-block pass fills, header included,
// or 0 where the stitched cipher has no such pass (its build lacks it).
// Asking also sets the record size the cipher plans for.
std::size_t multi_block_record_bound(EVP_CIPHER_CTX* ctx) {
  if ((EVP_CIPHER_get_flags(stitched_cipher()) & EVP_CIPH_FLAG_TLS1_1_MULTIBLOCK) == 0) return 0;
  const int bound = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_TLS1_1_MULTIBLOCK_MAX_BUFSIZE,
                                        static_cast<int>(batch_record_plaintext), nullptr);
  if (bound > 0) return static_cast<std::size_t>(bound);
  ERR_clear_error();
  return 0;
}

}  // namespace

struct RecordSealer::State {
  SuiteSizes sizes;
  CipherCtx aes;
  MacCtx mac;             // the separate path's
  bool stitched = false;  // `aes` is the stitched cipher, keyed with the MAC key too
  std::size_t batch_record_bound = 0;  // multi_block_record_bound of `aes`; 0: no multi-block
};

RecordSealer::RecordSealer(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecordSealer::RecordSealer(RecordSealer&&) noexcept = default;
RecordSealer& RecordSealer::operator=(RecordSealer&&) noexcept = default;
RecordSealer::~RecordSealer() = default;

Result<RecordSealer> RecordSealer::create(const TunnelKeys& keys, RecordPath path) {
  auto state = std::make_unique<State>();
  state->sizes = suite_sizes(keys.suite);
  if (path == RecordPath::fastest && keys.suite == TunnelSuite::psk_aes128_cbc_sha) {
    state->aes = keyed_stitched(keys.client_key, keys.client_mac, true);
    state->stitched = state->aes != nullptr;
    if (state->stitched) {
      state->batch_record_bound = multi_block_record_bound(state->aes.get());
      return RecordSealer(std::move(state));
    }
  }
  state->aes = TRY(keyed_cbc(keys.client_key.bytes(), true));
  state->mac = TRY(keyed_hmac(keys.suite, keys.client_mac.bytes()));
  return RecordSealer(std::move(state));
}

bool RecordSealer::stitched() const { return state_->stitched; }
bool RecordSealer::multi_block() const { return state_->batch_record_bound != 0; }

Result<void> RecordSealer::seal_into(std::uint64_t sequence, std::uint8_t type, std::span<const std::uint8_t> content,
                                     std::vector<std::uint8_t>& out) {
  std::array<std::uint8_t, cbc_block> iv{};
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
    return std::unexpected(openssl_failure("no random IV"));
  if (!state_->stitched) return seal_into_with_iv(sequence, type, content, iv, out);

  // The stitched cipher takes the random block and the content, MACs the
  // content under the header it is given (whose length counts the block,
  // which it takes off), pads and encrypts the lot.
  const std::size_t data_length = content.size() + state_->sizes.mac_length;
  const std::size_t padding = cbc_block - data_length % cbc_block;
  const std::size_t start = out.size();
  out.resize(start + cbc_block + data_length + padding);
  std::uint8_t* record = out.data() + start;
  std::copy(iv.begin(), iv.end(), record);
  std::copy(content.begin(), content.end(), record + cbc_block);
  auto header = mac_header(sequence, type, cbc_block + content.size());
  const int tail = EVP_CIPHER_CTX_ctrl(state_->aes.get(), EVP_CTRL_AEAD_TLS1_AAD, static_cast<int>(header.size()),
                                       header.data());
  if (tail <= 0 || static_cast<std::size_t>(tail) != data_length + padding - content.size() ||
      EVP_Cipher(state_->aes.get(), record, record, static_cast<unsigned int>(out.size() - start)) <= 0) {
    out.resize(start);
    return std::unexpected(openssl_failure("AES-CBC-HMAC-SHA1 encryption failed"));
  }
  return {};
}

Result<void> RecordSealer::seal_into_with_iv(std::uint64_t sequence, std::uint8_t type,
                                             std::span<const std::uint8_t> content,
                                             std::span<const std::uint8_t, cbc_block> iv,
                                             std::vector<std::uint8_t>& out) {
  if (state_->stitched) return std::unexpected(DeviceLibraryError::internal_error("the stitched path picks its IV"));
  const std::size_t data_length = content.size() + state_->sizes.mac_length;
  // 1 to 16 bytes, each holding the count less one.
  const std::size_t padding = cbc_block - data_length % cbc_block;
  const std::size_t start = out.size();
  out.resize(start + cbc_block + data_length + padding);
  std::uint8_t* record = out.data() + start;
  std::copy(iv.begin(), iv.end(), record);
  std::uint8_t* body = record + cbc_block;
  std::copy(content.begin(), content.end(), body);
  if (!record_mac(state_->mac.get(), sequence, type, content,
                  std::span<std::uint8_t>(body + content.size(), state_->sizes.mac_length))) {
    out.resize(start);
    return std::unexpected(openssl_failure("HMAC failed"));
  }
  std::fill(body + data_length, body + data_length + padding, static_cast<std::uint8_t>(padding - 1));
  if (!cbc(state_->aes.get(), iv, body, body, data_length + padding)) {
    out.resize(start);
    return std::unexpected(openssl_failure("AES-CBC encryption failed"));
  }
  return {};
}

// The cipher draws each record's IV itself, writes each record's header and
// numbers the records on from the sequence number in the header it is
// given. That header's length is zero: the pass then cuts `len` into
// `interleave` records of equal size (sizes that do not divide evenly would
// make the last record longer than the rest).
Result<SealedBatch> RecordSealer::seal_batch_into(std::uint64_t sequence, std::uint8_t type,
                                                  std::span<const std::uint8_t> content,
                                                  std::vector<std::uint8_t>& out) {
  if (state_->batch_record_bound == 0 || content.size() < 4 * batch_record_plaintext) return SealedBatch{};
  const unsigned int records = content.size() >= 8 * batch_record_plaintext ? 8 : 4;
  const std::size_t taken = records * batch_record_plaintext;
  auto header = mac_header(sequence, type, 0);
  EVP_CTRL_TLS1_1_MULTIBLOCK_PARAM param{.out = nullptr, .inp = header.data(), .len = taken, .interleave = records};
  const int length =
      EVP_CIPHER_CTX_ctrl(state_->aes.get(), EVP_CTRL_TLS1_1_MULTIBLOCK_AAD, static_cast<int>(sizeof param), &param);
  if (length <= 0 || param.interleave != records ||
      static_cast<std::size_t>(length) > records * state_->batch_record_bound) {
    return std::unexpected(openssl_failure("AES-CBC-HMAC-SHA1 multi-block sealing failed"));
  }
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(length));
  param = {.out = out.data() + start, .inp = content.data(), .len = taken, .interleave = records};
  if (EVP_CIPHER_CTX_ctrl(state_->aes.get(), EVP_CTRL_TLS1_1_MULTIBLOCK_ENCRYPT, static_cast<int>(sizeof param),
                          &param) != length) {
    out.resize(start);
    return std::unexpected(openssl_failure("AES-CBC-HMAC-SHA1 multi-block sealing failed"));
  }
  return SealedBatch{.records = records, .taken = taken};
}

struct RecordOpener::State {
  SuiteSizes sizes;
  CipherCtx aes;
  MacCtx mac;             // the separate path's
  bool stitched = false;  // `aes` is the stitched cipher, keyed with the MAC key too
};

RecordOpener::RecordOpener(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecordOpener::RecordOpener(RecordOpener&&) noexcept = default;
RecordOpener& RecordOpener::operator=(RecordOpener&&) noexcept = default;
RecordOpener::~RecordOpener() = default;

Result<RecordOpener> RecordOpener::create(const TunnelKeys& keys, RecordPath path) {
  auto state = std::make_unique<State>();
  state->sizes = suite_sizes(keys.suite);
  if (path == RecordPath::fastest && keys.suite == TunnelSuite::psk_aes128_cbc_sha) {
    state->aes = keyed_stitched(keys.server_key, keys.server_mac, false);
    state->stitched = state->aes != nullptr;
    if (state->stitched) return RecordOpener(std::move(state));
  }
  state->aes = TRY(keyed_cbc(keys.server_key.bytes(), false));
  state->mac = TRY(keyed_hmac(keys.suite, keys.server_mac.bytes()));
  return RecordOpener(std::move(state));
}

Result<void> RecordOpener::open(std::uint64_t sequence, std::uint8_t type, std::span<const std::uint8_t> fragment,
                                std::vector<std::uint8_t>& plain) {
  const std::size_t offset = TRY(open_with_offset(sequence, type, fragment, plain));
  plain.erase(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(offset));
  return {};
}

// `plain` keeps its size until the end, so that its room is reused without
// being filled with zeros first.
Result<std::size_t> RecordOpener::open_with_offset(std::uint64_t sequence, std::uint8_t type,
                                                   std::span<const std::uint8_t> fragment,
                                                   std::vector<std::uint8_t>& plain) {
  const std::size_t mac_length = state_->sizes.mac_length;
  if (fragment.size() < 2 * cbc_block || fragment.size() % cbc_block != 0 ||
      fragment.size() - cbc_block <= mac_length) {
    plain.clear();
    return std::unexpected(tunnel_invalid_data("a tunnel record has an invalid length"));
  }
  const std::size_t length = fragment.size() - cbc_block;
  if (state_->stitched) return open_stitched(sequence, type, fragment, plain);
  plain.resize(length);
  if (!cbc(state_->aes.get(), fragment.first(cbc_block), fragment.data() + cbc_block, plain.data(), length)) {
    plain.clear();
    ERR_clear_error();
    return std::unexpected(tunnel_invalid_data("a tunnel record does not decrypt"));
  }

  // Every check runs to its end before the verdict.
  const std::size_t g = plain[length - 1];
  const bool plausible = g < length && length - 1 - g >= mac_length;
  const std::size_t content_length = plausible ? length - 1 - g - mac_length : length - 1 - mac_length;
  std::uint8_t padding_diff = 0;
  for (std::size_t i = content_length + mac_length; i < length; ++i)
    padding_diff |= static_cast<std::uint8_t>(plain[i] ^ g);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> expected{};
  if (!record_mac(state_->mac.get(), sequence, type, std::span<const std::uint8_t>(plain.data(), content_length),
                  std::span<std::uint8_t>(expected.data(), mac_length))) {
    plain.clear();
    return std::unexpected(openssl_failure("HMAC failed"));
  }
  const bool mac_matches = CRYPTO_memcmp(expected.data(), plain.data() + content_length, mac_length) == 0;
  if (!(plausible & (padding_diff == 0) & mac_matches)) {
    plain.clear();
    return std::unexpected(tunnel_invalid_data("a tunnel record failed its integrity check"));
  }
  plain.resize(content_length);
  return 0;
}

bool RecordOpener::stitched() const { return state_->stitched; }

// The stitched cipher takes the record's first block as its IV, decrypts the
// rest behind it, and checks padding and MAC in constant time under the
// header it is given (whose length it fills in itself): one verdict. The
// content's length is read from the padding only once that verdict is in.
Result<std::size_t> RecordOpener::open_stitched(std::uint64_t sequence, std::uint8_t type,
                                                std::span<const std::uint8_t> fragment,
                                                std::vector<std::uint8_t>& plain) {
  auto header = mac_header(sequence, type, fragment.size());
  plain.resize(fragment.size());
  if (EVP_CIPHER_CTX_ctrl(state_->aes.get(), EVP_CTRL_AEAD_TLS1_AAD, static_cast<int>(header.size()),
                          header.data()) <= 0) {
    plain.clear();
    return std::unexpected(openssl_failure("AES-CBC-HMAC-SHA1 is not available"));
  }
  if (EVP_Cipher(state_->aes.get(), plain.data(), fragment.data(), static_cast<unsigned int>(fragment.size())) <= 0) {
    ERR_clear_error();
    plain.clear();
    return std::unexpected(tunnel_invalid_data("a tunnel record failed its integrity check"));
  }
  const std::size_t content_length = fragment.size() - cbc_block - state_->sizes.mac_length - 1 - plain.back();
  plain.resize(cbc_block + content_length);
  return cbc_block;
}

}  // namespace tethrix

/*
 * Gives the simulated phone its key agreement, key derivation, sealing and signatures, and the two
 * byte formats that carry them. SrpServer turns a set-up code into a session key; sim_hkdf derives
 * from it the keys for sim_seal and sim_open and the prefixes that get signed. TLV items wrap the
 * messages, and OPACK dictionaries travel inside them as the device info. Helpers that make the
 * phone's own output throw when OpenSSL fails or a value is too long, while those that open,
 * verify or decode the host's bytes answer with nothing or false.
 */
#include "tests/sim/pair_setup_sim_crypto.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <stdexcept>

namespace phone_sim {
namespace {

constexpr const char* prime_hex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF";
// The prime's size in bytes: 768 hex digits, two to a byte.
constexpr std::size_t width = 384;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("phone sim crypto: ") + what); }

// Hashes the parts end to end with no separator or length between them, so the result depends only
// on the joined bytes.
Bytes sha512(std::initializer_list<Bytes> parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr);
  for (const Bytes& p : parts) EVP_DigestUpdate(ctx.get(), p.data(), p.size());
  Bytes out(64);
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &n);
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
Bn bn() { return Bn(BN_new(), BN_clear_free); }
Bn bn(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr), BN_clear_free); }
// The shortest big-endian form, without leading zeros: 5 becomes the single byte 0x05. Compare
// pad, whose result hashes differently.
Bytes raw(const BIGNUM* n) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  return out;
}
// Fills up with zeros on the left to the prime's width: 5 becomes 383 zero bytes and 0x05.
Bytes pad(const BIGNUM* n) {
  Bytes out(width);
  BN_bn2binpad(n, out.data(), static_cast<int>(width));
  return out;
}

}  // namespace

// Keeps the OpenSSL types out of the header. The header knows this type by name alone, so the
// destructor has to be defined below, where it is complete.
struct SrpServer::Numbers {
  Bn n = bn(), g = bn(), v = bn(), b = bn(), big_b = bn();
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), BN_CTX_free};
};

SrpServer::SrpServer(Bytes salt, std::string_view password, Bytes private_b)
    : numbers_(std::make_unique<Numbers>()), salt_(std::move(salt)) {
  Numbers& m = *numbers_;
  BIGNUM* n = nullptr;
  // Given a null pointer, BN_hex2bn allocates the number, which the unique_ptr then takes over.
  BN_hex2bn(&n, prime_hex);
  m.n.reset(n);
  BN_set_word(m.g.get(), 5);
  // Reads salt_, not the parameter, which the initializer list has already moved from.
  const Bytes x = sha512({salt_, sha512({text("Pair-Setup:"), text(password)})});
  Bn xn = bn(x);
  BN_mod_exp(m.v.get(), m.g.get(), xn.get(), m.n.get(), m.ctx.get());
  m.b = bn(private_b);
  // The generator is padded here but goes in as one byte in verify's proof; swapping the two forms
  // makes the host's and the phone's values differ.
  Bn k = bn(sha512({raw(m.n.get()), pad(m.g.get())}));
  Bn kv = bn(), gb = bn();
  BN_mod_mul(kv.get(), k.get(), m.v.get(), m.n.get(), m.ctx.get());
  BN_mod_exp(gb.get(), m.g.get(), m.b.get(), m.n.get(), m.ctx.get());
  BN_mod_add(m.big_b.get(), kv.get(), gb.get(), m.n.get(), m.ctx.get());
  // Kept without leading zeros; these same bytes go to the host and into u, so both sides hash the
  // same form.
  public_b_ = raw(m.big_b.get());
}

SrpServer::~SrpServer() = default;

std::optional<Bytes> SrpServer::verify(const Bytes& public_a, const Bytes& host_proof) {
  Numbers& m = *numbers_;
  Bn a = bn(public_a);
  // Hashes the host's public key exactly as received, not a form rebuilt from the number.
  Bn u = bn(sha512({public_a, public_b_}));
  Bn vu = bn(), base = bn(), s = bn();
  BN_mod_exp(vu.get(), m.v.get(), u.get(), m.n.get(), m.ctx.get());
  BN_mod_mul(base.get(), a.get(), vu.get(), m.n.get(), m.ctx.get());
  BN_mod_exp(s.get(), base.get(), m.b.get(), m.n.get(), m.ctx.get());
  // Stored before the proof is compared, so a host with another code leaves a key here too, one
  // that differs from its own.
  session_key_ = sha512({raw(s.get())});
  const Bytes hn = sha512({raw(m.n.get())});
  const Bytes hg = sha512({raw(m.g.get())});
  Bytes hx(hn.size());
  for (std::size_t i = 0; i < hn.size(); ++i) hx[i] = hn[i] ^ hg[i];
  // The code enters through the session key: another code gives another S, another key and so
  // another expected proof.
  const Bytes expected =
      sha512({hx, sha512({text("Pair-Setup")}), salt_, pad(a.get()), pad(m.big_b.get()), session_key_});
  if (host_proof != expected) return std::nullopt;
  // Covers the host's proof and the shared key, so the host can tell that the phone reached the
  // same key.
  return sha512({public_a, host_proof, session_key_});
}

Bytes sim_hkdf(const Bytes& secret, std::string_view salt, std::string_view info) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  EVP_PKEY_CTX_free);
  Bytes out(32);
  std::size_t n = out.size();
  const Bytes zero(64);
  // An empty salt is replaced by 64 zero bytes, the length of a SHA-512 hash, which is HKDF's own
  // default for no salt.
  const Bytes salt_bytes = salt.empty() ? zero : text(salt);
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha512()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt_bytes.data(), static_cast<int>(salt_bytes.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), secret.data(), static_cast<int>(secret.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                  static_cast<int>(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &n) <= 0) {
    fail("hkdf");
  }
  return out;
}

namespace {

Bytes nonce(std::string_view label) {
  // A longer label would be copied past the end of the 12 bytes; "PS-Msg05" fills bytes 4 to 11
  // exactly.
  if (label.size() != 8) fail("nonce label");
  Bytes n(12, 0);
  std::copy(label.begin(), label.end(), n.begin() + 4);
  return n;
}

}  // namespace

// Returns the ciphertext, as long as the plaintext, with the 16-byte tag behind it: 271 bytes
// become 287. OpenSSL gets the key as a bare pointer and reads 32 bytes, so it must have that
// length. The nonce comes from the label alone, so one key must not seal two different messages
// under the same label.
Bytes sim_seal(const Bytes& key, std::string_view label, const Bytes& plaintext) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const Bytes iv = nonce(label);
  Bytes out(plaintext.size() + 16);
  int n = 0, f = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &f) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plaintext.size()) != 1) {
    fail("seal");
  }
  return out;
}

std::optional<Bytes> sim_open(const Bytes& key, std::string_view label, const Bytes& sealed) {
  // Without this the subtraction below would wrap around to a huge size.
  if (sealed.size() < 16) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const Bytes iv = nonce(label);
  const std::size_t body = sealed.size() - 16;
  Bytes out(body);
  Bytes tag(sealed.end() - 16, sealed.end());
  int n = 0, f = 0;
  // The tag is compared in the final call, after the plaintext has been written to out, so out may
  // be returned only when the whole chain succeeded.
  const bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), iv.data()) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), out.data(), &n, sealed.data(), static_cast<int>(body)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &f) == 1;
  // A failed tag is an expected outcome here; clearing the thread's error queue keeps it from
  // being taken for the failure of a later OpenSSL call.
  ERR_clear_error();
  if (!ok) return std::nullopt;
  return out;
}

SimEd25519 sim_ed25519(const Bytes& seed) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), EVP_PKEY_free);
  Bytes public_key(32);
  std::size_t n = public_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &n) != 1) fail("ed25519 key");
  // The seed is kept because sim_sign builds the private key from it again for each signature.
  return {.seed = seed, .public_key = public_key};
}

Bytes sim_sign(const SimEd25519& key, const Bytes& message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Bytes signature(64);
  std::size_t n = signature.size();
  // No digest is named because Ed25519 does its own hashing and takes the message in one call.
  if (!pkey || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &n, message.data(), message.size()) != 1) {
    fail("sign");
  }
  return signature;
}

// A public key or signature of the wrong length gives false, like a signature that does not match;
// nothing is thrown.
bool sim_verify(const Bytes& public_key, const Bytes& message, const Bytes& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool ok = pkey && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  ERR_clear_error();
  return ok;
}

Bytes sim_tlv_encode(const SimTlv& items) {
  Bytes out;
  for (const auto& [type, value] : items) {
    // The length has one byte, so longer values must go through sim_tlv_split first. A State item
    // of 6 is written 06 01 06.
    if (value.size() > 255) fail("tlv item too long");
    out.push_back(type);
    out.push_back(static_cast<std::uint8_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

std::optional<SimTlv> sim_tlv_decode(const Bytes& bytes) {
  SimTlv items;
  std::size_t p = 0;
  while (p + 2 <= bytes.size()) {
    const std::size_t n = bytes[p + 1];
    // A value that claims more bytes than are left fails the whole decode, and the items read so
    // far are dropped.
    if (p + 2 + n > bytes.size()) return std::nullopt;
    items.emplace_back(bytes[p], Bytes(bytes.begin() + static_cast<long>(p + 2), bytes.begin() + static_cast<long>(p + 2 + n)));
    p += 2 + n;
  }
  return items;
}

// Items need not be adjacent to be joined. An absent type and one with an empty value both give no
// bytes, so callers cannot tell them apart.
Bytes sim_tlv_join(const SimTlv& items, std::uint8_t type) {
  Bytes out;
  for (const auto& [t, v] : items) {
    if (t == type) out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// 600 bytes at size 255 become items of 255, 255 and 90. An empty value adds no item, and size
// must not be 0 or the loop would not advance.
void sim_tlv_split(SimTlv& items, std::uint8_t type, const Bytes& value, std::size_t size) {
  for (std::size_t p = 0; p < value.size(); p += size) {
    items.emplace_back(type, Bytes(value.begin() + static_cast<long>(p),
                                   value.begin() + static_cast<long>(std::min(value.size(), p + size))));
  }
}

namespace {

void put_sized(Bytes& out, std::uint8_t short_tag, std::uint8_t one_byte_tag, const Bytes& bytes) {
  // Up to 32 bytes the length is folded into the tag: the text "name" starts with 0x44, 16 bytes
  // of data with 0x80. A text of 33 bytes starts with 0x61 0x21.
  if (bytes.size() <= 32) {
    out.push_back(static_cast<std::uint8_t>(short_tag + bytes.size()));
  } else {
    if (bytes.size() > 255) fail("opack value too long");
    out.push_back(one_byte_tag);
    out.push_back(static_cast<std::uint8_t>(bytes.size()));
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_value(Bytes& out, const SimOpackValue& v) {
  if (v.kind == SimOpackValue::Kind::text) {
    put_sized(out, 0x40, 0x61, v.bytes);
  } else {
    put_sized(out, 0x70, 0x91, v.bytes);
  }
}

// One text (0x40-0x61) or data (0x70-0x91) value at p.
std::optional<SimOpackValue> read_value(const Bytes& b, std::size_t& p) {
  // Moves p past the value on success; after a failure p may stand part way through, so the caller
  // must give up.
  if (p >= b.size()) return std::nullopt;
  const std::uint8_t tag = b[p++];
  SimOpackValue v;
  std::size_t n = 0;
  if (tag >= 0x40 && tag <= 0x60) {
    v.kind = SimOpackValue::Kind::text, n = tag - 0x40;
  } else if (tag == 0x61 || tag == 0x91) {
    if (p >= b.size()) return std::nullopt;
    v.kind = tag == 0x61 ? SimOpackValue::Kind::text : SimOpackValue::Kind::data;
    n = b[p++];
  } else if (tag >= 0x70 && tag <= 0x90) {
    v.kind = SimOpackValue::Kind::data, n = tag - 0x70;
  } else {
    return std::nullopt;
  }
  if (p + n > b.size()) return std::nullopt;
  v.bytes.assign(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + n));
  p += n;
  return v;
}

}  // namespace

Bytes sim_opack_dict(const SimOpackEntries& entries) {
  // The count sits in the low half of the first byte, so five entries give 0xE5; 14 is the most
  // that the reader below accepts too.
  if (entries.size() >= 15) fail("opack dictionary too long");
  Bytes out{static_cast<std::uint8_t>(0xE0 + entries.size())};
  for (const auto& [key, value] : entries) {
    put_sized(out, 0x40, 0x61, Bytes(key.begin(), key.end()));
    put_value(out, value);
  }
  return out;
}

Bytes sim_opack_array(const std::vector<SimOpackValue>& elements) {
  if (elements.size() >= 15) fail("opack array too long");
  Bytes out{static_cast<std::uint8_t>(0xD0 + elements.size())};
  for (const auto& v : elements) put_value(out, v);
  return out;
}

std::optional<SimOpackEntries> sim_opack_read_dict(const Bytes& bytes) {
  if (bytes.empty() || bytes[0] < 0xE0 || bytes[0] > 0xEE) return std::nullopt;
  const std::size_t count = bytes[0] - 0xE0;
  std::size_t p = 1;
  SimOpackEntries entries;
  for (std::size_t i = 0; i < count; ++i) {
    auto key = read_value(bytes, p);
    // Keys must be texts; values may be texts or data, and a nested dictionary or array is refused
    // by read_value.
    if (!key || key->kind != SimOpackValue::Kind::text) return std::nullopt;
    auto value = read_value(bytes, p);
    if (!value) return std::nullopt;
    entries.emplace_back(std::string(key->bytes.begin(), key->bytes.end()), std::move(*value));
  }
  // Bytes left over after the counted entries make the whole input invalid.
  if (p != bytes.size()) return std::nullopt;
  return entries;
}

}  // namespace phone_sim

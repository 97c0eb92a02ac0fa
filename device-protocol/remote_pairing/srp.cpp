/*
 * Computes the host's half of an SRP-6a exchange in one call, with OpenSSL big numbers.
 * srp_client_session derives A from the private number, mixes A and B into u and the credentials
 * into x, raises the shared secret S from them, and hashes S into the session key and both proofs.
 * The group constants are built on first use and shared by later calls. The byte form of each
 * hashed number matters as much as its value: one extra or missing zero byte changes the digest,
 * and the two sides no longer agree.
 */
#include "device-protocol/remote_pairing/srp.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/text.h"

namespace tethrix {
namespace {

constexpr std::size_t hash_size = 64;

// The 3072-bit safe prime of RFC 5054, appendix A.
constexpr const char* group_n_hex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AAAC42DAD33170D04507A33A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
    "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864D87602733EC86A64521F2B18177B200C"
    "BBE117577A615D6C770988C0BAD946E208E24FA074E5AB3143DB5BFCE0FD108E4B82D120A93AD2CAFFFFFFFFFFFFFFFF";
constexpr unsigned long group_g = 5;

// Wipes the number before freeing it, since these handles also hold the private number, x and S.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// The shortest big-endian form: 5 gives the single byte 05, and zero gives no bytes at all.
std::vector<std::uint8_t> unpadded(const BIGNUM* n) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  return out;
}

// Left-fills with zeros to 384 bytes, so 5 becomes 383 zero bytes and then 05. The number must fit
// in 384 bytes; A does because it is reduced mod N, and B's length is tested before the call.
std::vector<std::uint8_t> padded(const BIGNUM* n) {
  std::vector<std::uint8_t> out(srp_group_bytes);
  BN_bn2binpad(n, out.data(), static_cast<int>(out.size()));
  return out;
}

// One object makes one digest: add() calls run the pieces together with no separator or length
// between them, and finish() ends the context, which is not started again.
class Sha512 {
public:
  Sha512() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha512(), nullptr); }
  Sha512& add(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
    return *this;
  }
  Sha512& add(std::string_view text) { return add(base::as_bytes(text)); }
  SecretBytes finish() {
    SecretBytes out(hash_size);
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.mutable_bytes().data(), &n);
    return out;
  }

private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

Bn from_bytes(std::span<const std::uint8_t> bytes) {
  return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// The group and its derived constants, made once per process and only read
// afterwards.
struct Group {
  Bn n;
  Bn g;
  Bn k;
  std::vector<std::uint8_t> n_xor_g;  // H(N) xor H(g)

  Group() {
    BIGNUM* raw = nullptr;
    BN_hex2bn(&raw, group_n_hex);
    n.reset(raw);
    g.reset(BN_new());
    BN_set_word(g.get(), group_g);
    // k hashes g padded to 384 bytes, while H(g) below hashes it as the single byte 05. Both forms
    // enter the host's proof, k by way of S, so they cannot be made alike.
    const SecretBytes k_hash = Sha512().add(unpadded(n.get())).add(padded(g.get())).finish();
    k = from_bytes(k_hash.bytes());
    const SecretBytes hn = Sha512().add(unpadded(n.get())).finish();
    const SecretBytes hg = Sha512().add(unpadded(g.get())).finish();
    n_xor_g.resize(hash_size);
    for (std::size_t i = 0; i < hash_size; ++i) n_xor_g[i] = hn.bytes()[i] ^ hg.bytes()[i];
  }
};

const Group& group() {
  // A local static is initialised once even when several threads arrive together, so no lock is
  // needed.
  static const Group shared;
  return shared;
}

DeviceLibraryError auth_failed() { return RemotePairingError{.kind = RemotePairingError::Kind::SrpAuthFailed}; }

}  // namespace

Result<SrpClientSession> srp_client_session(std::span<const std::uint8_t> private_a, std::span<const std::uint8_t> salt,
                                            std::span<const std::uint8_t> public_b, std::string_view user,
                                            std::string_view password) {
  const Group& grp = group();
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn a = from_bytes(private_a);
  Bn b_pub = from_bytes(public_b);
  Bn big_a(BN_new()), b_mod(BN_new()), x, u, gx(BN_new()), kgx(BN_new()), base(BN_new()), exp(BN_new()),
      ux(BN_new()), s(BN_new());
  if (!ctx || !a || !b_pub || !big_a || !b_mod || !gx || !kgx || !base || !exp || !ux || !s) {
    return std::unexpected(DeviceLibraryError::internal_error("out of memory for SRP"));
  }
  // The flag must be set before the exponentiation below, which then picks OpenSSL's constant-time
  // path for the private exponent.
  BN_set_flags(a.get(), BN_FLG_CONSTTIME);
  if (BN_mod_exp(big_a.get(), grp.g.get(), a.get(), grp.n.get(), ctx.get()) != 1 ||
      BN_mod(b_mod.get(), b_pub.get(), grp.n.get(), ctx.get()) != 1) {
    return std::unexpected(DeviceLibraryError::internal_error("SRP arithmetic failed"));
  }
  // The test is on the reduced value because B = N or B = 2N is not zero as sent but is zero in
  // the group.
  if (BN_is_zero(b_mod.get())) return std::unexpected(auth_failed());

  SrpClientSession session;
  session.public_a = unpadded(big_a.get());
  // B is hashed exactly as it arrived, including any leading zeros, and A in its shortest form,
  // the same bytes that public_a hands the caller.
  const SecretBytes u_hash = Sha512().add(session.public_a).add(public_b).finish();
  u = from_bytes(u_hash.bytes());
  if (BN_is_zero(u.get())) return std::unexpected(auth_failed());

  const SecretBytes inner = Sha512().add(user).add(":").add(password).finish();
  // x = H(salt | H(user ":" password)), with the inner digest fed in as raw bytes.
  const SecretBytes x_hash = Sha512().add(salt).add(inner.bytes()).finish();
  x = from_bytes(x_hash.bytes());
  if (!u || !x) return std::unexpected(DeviceLibraryError::internal_error("out of memory for SRP"));

  // S = (B - k * g^x) ^ (a + u * x) mod N
  const bool exponent_ok = BN_mod_exp(gx.get(), grp.g.get(), x.get(), grp.n.get(), ctx.get()) == 1 &&
                           BN_mod_mul(kgx.get(), grp.k.get(), gx.get(), grp.n.get(), ctx.get()) == 1 &&
                           BN_mod_sub(base.get(), b_mod.get(), kgx.get(), grp.n.get(), ctx.get()) == 1 &&
                           BN_mul(ux.get(), u.get(), x.get(), ctx.get()) == 1 &&
                           BN_add(exp.get(), a.get(), ux.get()) == 1;
  // The exponent holds the private number: keep its timing flat.
  if (exponent_ok) BN_set_flags(exp.get(), BN_FLG_CONSTTIME);
  // Small numbers show the steps: with N = 23, g = 5, k = 3, x = 4, a = 2, u = 2 and B = 22, g^x
  // is 4, the base is 22 - 12 = 10, the exponent 2 + 8 = 10, and S = 10^10 mod 23 = 16. When B is
  // less than k * g^x, BN_mod_sub brings the difference back into 0 to N - 1. The exponent is left
  // unreduced, as reducing it mod N would change the result.
  if (!exponent_ok || BN_mod_exp(s.get(), base.get(), exp.get(), grp.n.get(), ctx.get()) != 1) {
    return std::unexpected(DeviceLibraryError::internal_error("SRP arithmetic failed"));
  }

  std::vector<std::uint8_t> s_bytes = unpadded(s.get());
  // K comes from S without leading zeros. The plain vector does not wipe itself, so it is cleansed
  // right after hashing.
  session.session_key = Sha512().add(s_bytes).finish();
  OPENSSL_cleanse(s_bytes.data(), s_bytes.size());

  const SecretBytes user_hash = Sha512().add(user).finish();
  Bn b_for_pad = from_bytes(public_b);
  // A B of 383 bytes gains one leading zero here. One longer than 384 bytes cannot be padded to
  // that size, so its bytes are hashed as received.
  std::vector<std::uint8_t> b_padded = public_b.size() <= srp_group_bytes
                                           ? padded(b_for_pad.get())
                                           : std::vector<std::uint8_t>(public_b.begin(), public_b.end());
  const SecretBytes m1 = Sha512()
                             .add(grp.n_xor_g)
                             .add(user_hash.bytes())
                             .add(salt)
                             .add(padded(big_a.get()))
                             .add(b_padded)
                             .add(session.session_key.bytes())
                             .finish();
  session.proof.assign(m1.bytes().begin(), m1.bytes().end());
  // Must follow the assignment of `proof`, which it hashes. Nothing is compared here: the caller
  // has to check the phone's M2 against this value.
  session.expected_phone_proof =
      Sha512().add(session.public_a).add(session.proof).add(session.session_key.bytes()).finish();
  return session;
}

}  // namespace tethrix

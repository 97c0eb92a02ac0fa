#include "device/wifi/ed25519_point.h"

#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <memory>

namespace device::wifi {
namespace {

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn number(BN_ULONG value) {
  Bn n(BN_new());
  if (n) BN_set_word(n.get(), value);
  return n;
}

}  // namespace

bool is_ed25519_point(std::span<const std::uint8_t> key) {
  if (key.size() != 32) return false;
  // The encoding is y, little-endian, with x's sign in the top bit.
  std::array<std::uint8_t, 32> y_bytes{};
  std::copy(key.begin(), key.end(), y_bytes.begin());
  const bool x_sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;

  const std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  // p = 2^255 - 19
  Bn p = number(1);
  Bn y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
  Bn d(BN_new()), u(BN_new()), v(BN_new()), w(BN_new()), e(BN_new()), t(BN_new());
  Bn one = number(1), a = number(121665), b = number(121666);
  if (!ctx || !p || !y || !d || !u || !v || !w || !e || !t || !one || !a || !b) return false;
  if (!BN_lshift(p.get(), p.get(), 255) || !BN_sub_word(p.get(), 19)) return false;
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666 mod p
  if (!BN_mod_inverse(t.get(), b.get(), p.get(), ctx.get()) || !BN_sub(a.get(), p.get(), a.get()) ||
      !BN_mod_mul(d.get(), a.get(), t.get(), p.get(), ctx.get())) {
    return false;
  }
  // u = y² - 1, v = d·y² + 1, w = u / v; v is never 0 since d is no square.
  if (!BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get()) || !BN_mod_sub(u.get(), t.get(), one.get(), p.get(), ctx.get()) ||
      !BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get()) ||
      !BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()) ||
      !BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get()) ||
      !BN_mod_mul(w.get(), u.get(), t.get(), p.get(), ctx.get())) {
    return false;
  }
  if (BN_is_zero(w.get())) return !x_sign;  // x = 0 has no negative
  // Euler's criterion: w is a square when w^((p-1)/2) = 1.
  if (!BN_sub(e.get(), p.get(), one.get()) || !BN_rshift1(e.get(), e.get()) ||
      !BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get())) {
    return false;
  }
  return BN_is_one(t.get());
}

}  // namespace device::wifi

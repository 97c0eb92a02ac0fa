#pragma once
// The simulated phone's side of remote-pairing cryptography, on OpenSSL
// directly and apart from the client library: an SRP-6a server (SHA-512, the
// 3072-bit group, g = 5), HKDF-SHA512, ChaCha20-Poly1305 with the pairing
// nonces, Ed25519, and the TLV8 and OPACK forms the phone writes and reads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace phone_sim {

using Bytes = std::vector<std::uint8_t>;

// One SRP-6a server run for the user "Pair-Setup": v = g^x, B = k*v + g^b,
// S = (A * v^u)^b, with k = H(N | padded g), u = H(A | B) unpadded, the host
// proof over padded A and B, and the phone's proof H(A | M1 | K).
class SrpServer {
public:
  SrpServer(Bytes salt, std::string_view password, Bytes private_b);
  ~SrpServer();
  SrpServer(const SrpServer&) = delete;
  SrpServer& operator=(const SrpServer&) = delete;

  const Bytes& salt() const { return salt_; }
  const Bytes& public_b() const { return public_b_; }
  // Takes the host's A and proof; the phone's proof when the host's is
  // right, else nothing. The session key is kept either way.
  std::optional<Bytes> verify(const Bytes& public_a, const Bytes& host_proof);
  const Bytes& session_key() const { return session_key_; }

private:
  struct Numbers;
  std::unique_ptr<Numbers> numbers_;
  Bytes salt_;
  Bytes public_b_;
  Bytes session_key_;
};

Bytes sim_hkdf(const Bytes& secret, std::string_view salt, std::string_view info);
// Nonce: four zero bytes, then the 8-byte label.
Bytes sim_seal(const Bytes& key, std::string_view label, const Bytes& plaintext);
std::optional<Bytes> sim_open(const Bytes& key, std::string_view label, const Bytes& sealed);

struct SimEd25519 {
  Bytes seed;
  Bytes public_key;
};
SimEd25519 sim_ed25519(const Bytes& seed);
Bytes sim_sign(const SimEd25519& key, const Bytes& message);
bool sim_verify(const Bytes& public_key, const Bytes& message, const Bytes& signature);

using SimTlv = std::vector<std::pair<std::uint8_t, Bytes>>;
Bytes sim_tlv_encode(const SimTlv& items);
std::optional<SimTlv> sim_tlv_decode(const Bytes& bytes);
// The values of every item of `type`, joined.
Bytes sim_tlv_join(const SimTlv& items, std::uint8_t type);
// Consecutive items of at most `size` bytes.
void sim_tlv_split(SimTlv& items, std::uint8_t type, const Bytes& value, std::size_t size);

// The few OPACK forms of the info dictionaries: texts, data and counted
// dictionaries and arrays of them (up to 255 bytes a value).
struct SimOpackValue {
  enum class Kind { text, data } kind;
  Bytes bytes;
};
using SimOpackEntries = std::vector<std::pair<std::string, SimOpackValue>>;
Bytes sim_opack_dict(const SimOpackEntries& entries);
Bytes sim_opack_array(const std::vector<SimOpackValue>& elements);
// A dictionary of texts and data in its written order; nothing for anything
// else.
std::optional<SimOpackEntries> sim_opack_read_dict(const Bytes& bytes);

}  // namespace phone_sim

/*
 * Plays the phone's end of a pairing connection. serve_remote_pairing reads one JSON frame at a
 * time through a Channel, picks the case by the envelope's shape, and either answers or ends the
 * connection. Pair-verify keeps its state between M1 and M3 in Verifying; an accepted M3 yields
 * the StreamKeys that a later encrypted createListener request needs. A pair set-up message hands
 * the same Channel, with both sequence numbers, to serve_pair_setup. Paired hosts, the attempt
 * count and noted problems live in the shared RemotePairingPhone and so outlast a connection.
 */
#include "tests/sim/remote_pairing_sim.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace phone_sim {
namespace {

namespace asio = boost::asio;
using json = nlohmann::json;

// Item types of the pair-verify data; the state item carries the message's number, 1 for M1 up to
// 4 for M4.
constexpr std::uint8_t t_identifier = 1, t_public_key = 3, t_encrypted = 5, t_state = 6, t_error = 7,
                       t_signature = 10;

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

Bytes cat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Bytes out;
  for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Frames in and out, the phone's numbering, and the byte stream that pair
// set-up continues on.
class Channel final : public SimStream {
public:
  explicit Channel(SimStream& inner) : inner_(inner) {}

  asio::awaitable<boost::system::error_code> read_exact(std::span<std::uint8_t> buffer) override {
    // Replayed bytes go out first and the stream supplies the rest, so one read may draw on both.
    // When the replay fills the buffer, the stream must not be touched: the host may be waiting
    // for an answer and send nothing more.
    std::size_t p = 0;
    while (p < buffer.size() && !replay_.empty()) {
      buffer[p++] = replay_.front();
      replay_.erase(replay_.begin());
    }
    if (p == buffer.size()) co_return boost::system::error_code{};
    co_return co_await inner_.read_exact(buffer.subspan(p));
  }
  asio::awaitable<boost::system::error_code> write_all(std::span<const std::uint8_t> bytes) override {
    co_return co_await inner_.write_all(bytes);
  }
  asio::awaitable<void> shutdown() override { co_await inner_.shutdown(); }

  // One frame's JSON, its raw bytes kept for a replay; nothing at the end.
  asio::awaitable<std::optional<json>> read_frame() {
    std::array<std::uint8_t, 11> head{};
    if (co_await inner_.read_exact(head)) co_return std::nullopt;
    // The length follows the nine letters of "RPPairing" as two bytes, high byte first: 0x01 and
    // 0x2C announce a 300-byte body.
    Bytes body((std::size_t{head[9]} << 8) | head[10]);
    if (co_await inner_.read_exact(body)) co_return std::nullopt;
    last_frame_.assign(head.begin(), head.end());
    last_frame_.insert(last_frame_.end(), body.begin(), body.end());
    // The last argument turns exceptions off. Text that is not JSON comes back as a discarded
    // value and ends the connection just as a closed stream does.
    json document = json::parse(body.begin(), body.end(), nullptr, false);
    if (document.is_discarded()) co_return std::nullopt;
    co_return document;
  }
  // The last frame is read again by whoever reads next.
  void replay_last() { replay_ = last_frame_; }

  asio::awaitable<bool> send(json body) {
    // The number is taken when the envelope is built, before the write, so it is used up even if
    // the write fails.
    json document = {{"message", {{"plain", {{"_0", std::move(body)}}}}},
                     {"originatedBy", "device"},
                     {"sequenceNumber", sent++}};
    const std::string out = document.dump();
    Bytes frame = text_bytes("RPPairing");
    frame.push_back(static_cast<std::uint8_t>(out.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(out.size()));
    frame.insert(frame.end(), out.begin(), out.end());
    // write_all gives an error code, which is true on failure; the negation makes true mean sent.
    co_return !co_await inner_.write_all(frame);
  }

  // A whole envelope of the phone's own, such as an encrypted one.
  asio::awaitable<bool> send_message(json message) {
    json document = {{"message", std::move(message)}, {"originatedBy", "device"}, {"sequenceNumber", sent++}};
    const std::string out = document.dump();
    Bytes frame = text_bytes("RPPairing");
    frame.push_back(static_cast<std::uint8_t>(out.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(out.size()));
    frame.insert(frame.end(), out.begin(), out.end());
    co_return !co_await inner_.write_all(frame);
  }

  asio::awaitable<bool> send_items(const SimTlv& items) {
    // Pair-verify items travel as base64 text inside a JSON event, the same nesting that
    // serve_remote_pairing unwraps from the host's messages.
    json data = {{"data", base::base64_encode(sim_tlv_encode(items))}, {"kind", "verifyManualPairing"}};
    json body = {{"event", {{"_0", {{"pairingData", {{"_0", std::move(data)}}}}}}}};
    co_return co_await send(std::move(body));
  }

  // The number the next outgoing frame will carry. send and send_message share it, and pair set-up
  // is told it so that the numbering goes on without a gap.
  std::uint64_t sent = 0;

private:
  SimStream& inner_;
  Bytes last_frame_;
  Bytes replay_;
};

// Walks nested objects key by key and gives null as soon as a key is missing or a value is not an
// object. The pointer leads into the given document, so it is good only while that document lives.
const json* at(const json& value, std::initializer_list<const char*> path) {
  const json* p = &value;
  for (const char* key : path) {
    if (!p->is_object() || !p->contains(key)) return nullptr;
    p = &(*p)[key];
  }
  return p;
}

// One pair-verify attempt's state between M1 and M3.
struct Verifying {
  // M1 fills in the fresh key pair and the host's public key; m2_for adds the key that later opens
  // M3. All three must come from the same attempt, or the signatures and the seal will not match.
  SimX25519 ours;
  Bytes host_public;
  Bytes key;
};

// Builds M2 and, on the way, stores in v the key that accepts_m3 needs, so it has to run before M3
// is checked. Each scripted fault changes one thing and leaves the rest valid, which lets a test
// tell which check of the host's caught it.
SimTlv m2_for(const RemotePairingPhone& phone, const RemotePairingScript& script, Verifying& v) {
  using V = RemotePairingScript::Verify;
  const SimEd25519 own = sim_ed25519(phone.seed);
  const Bytes shared = sim_x25519_shared(v.ours.secret, v.host_public);
  v.key = sim_hkdf(shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
  const Bytes identifier = text_bytes(phone.identifier);
  const SimEd25519 signer = script.verify == V::m2_bad_signature ? sim_ed25519(random_bytes(32)) : own;
  // The signature covers the phone's temporary key, its identifier and the host's temporary key,
  // in that order. M3 signs the mirror image, with the host's key first.
  const Bytes signature = sim_sign(signer, cat({v.ours.public_key, identifier, v.host_public}));
  Bytes sealed = sim_seal(v.key, "PV-Msg02", sim_tlv_encode({{t_identifier, identifier}, {t_signature, signature}}));
  // One flipped bit is enough for authenticated decryption to fail; the length and the item layout
  // stay the same.
  if (script.verify == V::m2_does_not_open) sealed.back() ^= 0x01;
  SimTlv m2{{t_state, {static_cast<std::uint8_t>(script.verify == V::m2_other_state ? 4 : 2)}},
            {t_public_key, v.ours.public_key}};
  sim_tlv_split(m2, t_encrypted, sealed, 255);
  return m2;
}

// Whether this Mac's M3 names a host the phone paired with and is signed by
// its key.
bool accepts_m3(RemotePairingPhone& phone, const Verifying& v, const SimTlv& m3) {
  // Needs the key m2_for derived for this attempt. Data that does not open is noted as a problem,
  // while an unknown host or a bad signature only returns false: these are refusals the caller
  // reports to the host in M4.
  const auto opened = sim_open(v.key, "PV-Msg03", sim_tlv_join(m3, t_encrypted));
  const auto inner = opened ? sim_tlv_decode(*opened) : std::nullopt;
  if (!inner) {
    phone.problems.push_back("M3: does not open");
    return false;
  }
  const Bytes identifier = sim_tlv_join(*inner, t_identifier);
  const auto host = phone.hosts.find(std::string(identifier.begin(), identifier.end()));
  if (host == phone.hosts.end()) return false;
  return sim_verify(host->second, cat({v.host_public, identifier, v.ours.public_key}), sim_tlv_join(*inner, t_signature));
}

// The keys of the encrypted stream that follows pair-verify, and its
// message counter (the nonce of both directions).
struct StreamKeys {
  // The two directions have separate keys, so a request and its reply can use the same counter
  // value without repeating a key and nonce pair.
  Bytes from_host;
  Bytes to_host;
  std::uint64_t counter = 0;
};

// ChaCha20-Poly1305 in both directions, with the 16-byte tag at the end of the sealed form: 100
// bytes seal to 116, and 116 open to 100. Opening gives nothing when the input is shorter than a
// tag or the tag does not match.
std::optional<Bytes> chacha(bool seal, const Bytes& key, std::uint64_t counter, const Bytes& input) {
  Bytes nonce(12, 0);
  // The counter fills the first eight nonce bytes, low byte first, and the last four stay zero:
  // counter 258 starts with 2, 1, 0.
  for (int i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  if (!seal && input.size() < 16) return std::nullopt;
  const std::size_t body = seal ? input.size() : input.size() - 16;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(seal ? body + 16 : body);
  int n = 0, f = 0;
  Bytes tag(16);
  if (!seal) tag.assign(input.end() - 16, input.end());
  // The order matters. When opening, the expected tag must be set before the final call, which
  // does the comparison; when sealing, the tag exists only after that call. The && chain stops at
  // the first failure.
  const bool ok =
      EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data(), seal ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx.get(), out.data(), &n, input.data(), static_cast<int>(body)) == 1 &&
      (seal || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1) &&
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &f) == 1 &&
      (!seal || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + body) == 1);
  if (!ok) return std::nullopt;
  return out;
}

// Opens the host's createListener request and answers it, sealed, with the
// port the script gives; false when the connection is to end.
asio::awaitable<bool> answer_tunnel_request(Channel& channel, RemotePairingPhone& phone,
                                            const RemotePairingScript& script, StreamKeys& keys,
                                            const std::string& sealed_text) {
  const auto sealed = base::base64_decode(sealed_text);
  const auto opened = sealed ? chacha(false, keys.from_host, keys.counter, *sealed) : std::nullopt;
  if (!opened) {
    phone.problems.push_back("createListener: does not open");
    co_return false;
  }
  const json request = json::parse(opened->begin(), opened->end(), nullptr, false);
  const json* key = at(request, {"request", "_0", "createListener", "key"});
  const json* transport = at(request, {"request", "_0", "createListener", "transportProtocolType"});
  const auto tunnel_key = key && key->is_string() ? base::base64_decode(key->get<std::string>()) : std::nullopt;
  if (!tunnel_key || !transport || *transport != "tcp") {
    phone.problems.push_back("createListener: malformed request");
    co_return false;
  }
  // An empty answer from the script is still a reply: the host gets errorExtended and the
  // connection stays open. Only a request that does not open or is malformed ends it here.
  const std::optional<std::uint16_t> port = script.create_listener(*tunnel_key);
  json reply = port ? json{{"response", {{"_1", {{"createListener", {{"port", *port}}}}}}}}
                    : json{{"response", {{"_1", {{"errorExtended", {{"_0", "no listener"}}}}}}}};
  const std::string text = reply.dump();
  const auto out = chacha(true, keys.to_host, keys.counter, Bytes(text.begin(), text.end()));
  // The step comes after sealing because the reply uses the request's counter value. The first
  // exchange uses 0 both ways, the next one 1.
  ++keys.counter;
  json message = {{"streamEncrypted", {{"_0", base::base64_encode(*out)}}}};
  co_return co_await channel.send_message(std::move(message));
}

}  // namespace

SimX25519 sim_x25519(const Bytes& secret) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()), EVP_PKEY_free);
  Bytes public_key(32);
  std::size_t n = public_key.size();
  // When OpenSSL rejects the secret, for instance for a wrong length, the public key is returned
  // empty and the secret unchanged.
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &n) != 1) public_key.clear();
  return {secret, public_key};
}

Bytes sim_x25519_shared(const Bytes& secret, const Bytes& peer) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ours(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> theirs(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()), EVP_PKEY_free);
  if (!ours || !theirs) return {};
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(ours.get(), nullptr),
                                                                   EVP_PKEY_CTX_free);
  Bytes shared(32);
  std::size_t n = shared.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &n) != 1) {
    return {};
  }
  return shared;
}

std::shared_ptr<RemotePairingPhone> builtin_remote_pairing_phone() {
  auto phone = std::make_shared<RemotePairingPhone>();
  // The pair set-up simulator's built-in key: seeded bytes 0x51 + 7i.
  phone->seed.resize(32);
  // The cast keeps the low byte, so the sequence wraps: i = 24 gives 0xF9 and i = 25 gives 0x00.
  for (std::size_t i = 0; i < 32; ++i) phone->seed[i] = static_cast<std::uint8_t>(0x51 + 7 * i);
  phone->identifier = std::string(sim_phone_identifier);
  phone->alt_irk = sim_phone_alt_irk();
  return phone;
}

asio::awaitable<void> serve_remote_pairing(SimStream& stream, std::shared_ptr<RemotePairingPhone> phone,
                                           RemotePairingScript script) {
  using V = RemotePairingScript::Verify;
  Channel channel(stream);
  // Counts the host messages handled so far, which is also the sequence number the next one must
  // carry. Each branch that consumes a message adds one before it goes on.
  std::uint64_t host_messages = 0;
  std::optional<Verifying> verifying;
  std::optional<StreamKeys> stream_keys;
  for (;;) {
    std::optional<json> document = co_await channel.read_frame();
    if (!document) co_return;
    if (document->value("originatedBy", "") != "host") phone->problems.push_back("originatedBy");
    const json* seq = at(*document, {"sequenceNumber"});
    // A wrong sender or number is noted but does not stop the service, so one run can collect
    // several problems.
    if (!seq || !seq->is_number_unsigned() || seq->get<std::uint64_t>() != host_messages) {
      phone->problems.push_back("sequenceNumber " + std::to_string(host_messages));
    }
    const json* body = at(*document, {"message", "plain", "_0"});
    const json* encrypted = at(*document, {"message", "streamEncrypted", "_0"});
    // Encrypted messages count only after an accepted M3 on this connection and with a listener
    // callback in the script. Otherwise they fall through and are noted as not plain.
    if (!body && encrypted && encrypted->is_string() && stream_keys && script.create_listener) {
      ++host_messages;
      if (!co_await answer_tunnel_request(channel, *phone, script, *stream_keys, encrypted->get<std::string>()))
        co_return;
      continue;
    }
    if (!body) {
      phone->problems.push_back("not a plain message");
      co_return;
    }
    if (at(*body, {"request", "_0", "handshake"})) {
      ++host_messages;
      json answer = {{"wireProtocolVersion", 19}};
      json reply = script.no_handshake ? json{{"response", {{"_1", {{"other", answer}}}}}}
                                       : json{{"response", {{"_1", {{"handshake", {{"_0", answer}}}}}}}};
      if (!co_await channel.send(std::move(reply))) co_return;
      continue;
    }
    // The host gives up its attempt. No reply is sent, and dropping the state means an M3 after
    // this is out of order until a new M1 arrives.
    if (at(*body, {"event", "_0", "pairVerifyFailed"})) {
      ++host_messages;
      verifying.reset();
      continue;
    }
    const json* data = at(*body, {"event", "_0", "pairingData", "_0"});
    if (!data) {
      phone->problems.push_back("unknown message");
      co_return;
    }
    if (data->value("kind", "") == "setupManualPairing") {
      // Pair set-up reads this M1 itself and numbers on from here.
      channel.replay_last();
      PairSetupScript setup = script.setup;
      // host_messages has not been raised for this frame: pair set-up will read the same frame
      // again from the replay and expects its number there.
      setup.host_sequence = host_messages;
      setup.phone_sequence = channel.sent;
      setup.phone_seed = phone->seed;
      setup.phone_identifier = phone->identifier;
      if (!phone->alt_irk.empty()) setup.phone_alt_irk = phone->alt_irk;
      const PairSetupReport report = co_await serve_pair_setup(channel, setup);
      for (const std::string& problem : report.problems) phone->problems.push_back(problem);
      // Whatever else it noted, a phone that answered a good M6 keeps the
      // host: it never tells a host it paired and then forgets it.
      if (report.finished) {
        // A host that pairs again under the same identifier replaces its old key. The entry is
        // stored before the callback runs, so the callback already finds it.
        phone->hosts[report.host_identifier] = report.host_public_key;
        if (phone->changed) phone->changed();
      }
      co_return;
    }
    ++host_messages;
    const auto raw = base::base64_decode(data->value("data", ""));
    const auto items = raw ? sim_tlv_decode(*raw) : std::nullopt;
    if (!items) {
      phone->problems.push_back("pair-verify data");
      co_return;
    }
    const Bytes state = sim_tlv_join(*items, t_state);
    if (state == Bytes{1}) {
      // The count belongs to the phone and not to the connection, so after a refusal a host that
      // reconnects is no longer first.
      const bool first = phone->verify_attempts++ == 0;
      if (script.verify == V::error_in_m2 || (script.refuse_first_m1 && first)) {
        const SimTlv refusal{{t_state, {2}}, {t_error, {2}}};
        if (!co_await channel.send_items(refusal)) co_return;
        continue;
      }
      // Every M1 that is not refused gets a fresh key pair and replaces an attempt that was left
      // unfinished.
      verifying = Verifying{.ours = sim_x25519(random_bytes(32)), .host_public = sim_tlv_join(*items, t_public_key)};
      const SimTlv m2 = m2_for(*phone, script, *verifying);
      if (!co_await channel.send_items(m2)) co_return;
    } else if (state == Bytes{3} && verifying) {
      // With error_in_m4 the M3 is not even opened, so the refusal adds no problem to the list.
      const bool accepted = script.verify != V::error_in_m4 && accepts_m3(*phone, *verifying, *items);
      if (accepted) {
        // The stream keys come from the same shared secret as the pair-verify key but with other
        // labels. They must be derived before the reset below discards the secret, and their
        // counter starts at 0.
        const Bytes shared = sim_x25519_shared(verifying->ours.secret, verifying->host_public);
        stream_keys = StreamKeys{.from_host = sim_hkdf(shared, "", "ClientEncrypt-main"),
                                 .to_host = sim_hkdf(shared, "", "ServerEncrypt-main")};
      }
      // An attempt is good for one M3, accepted or not; a second one without a new M1 ends the
      // connection as out of order.
      verifying.reset();
      SimTlv m4{{t_state, {4}}};
      if (!accepted) m4.emplace_back(t_error, Bytes{2});
      if (!co_await channel.send_items(m4)) co_return;
    } else {
      phone->problems.push_back("pair-verify out of order");
      co_return;
    }
  }
}

}  // namespace phone_sim

/*
 * Plays the server side of a TLS 1.2 pre-shared-key session by hand, record by record. listen()
 * hands an accepted socket to serve(), which runs straight through: check the ClientHello, send
 * the first flight, derive the keys, verify the host's Finished, send the scripted answer, carry
 * out the steps, then read until the host closes. Script and results sit in a State shared by the
 * RawTlsSim and the coroutine. The transcript and the two sequence numbers must keep step with the
 * host's, so the order of the stages is fixed.
 */
#include "tests/sim/tls_psk_raw_sim.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstdio>
#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "tests/sim/one_connection.h"

namespace phone_sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

// Held by shared_ptr in the RawTlsSim, the accept handler and serve(), so a session that outlives
// the RawTlsSim still has its script and observation.
struct RawTlsSim::State {
  asio::any_io_executor executor;
  RawTlsScript script;
  RawTlsObservation seen;
  OneConnectionListener listener;
};

namespace {

// The PRF's digest and the record MAC's are separate because suite 0x008C uses SHA-256 for the
// first and SHA-1 for the second.
struct Suite {
  const char* prf_digest;
  const char* mac_digest;
  const char* cipher;
  std::size_t mac_length;
  std::size_t key_length;
};

Suite suite_of(std::uint16_t suite) {
  if (suite == 0x00AF) return {"SHA384", "SHA384", "AES-256-CBC", 48, 32};
  return {"SHA256", "SHA1", "AES-128-CBC", 20, 16};
}

// The TLS 1.2 PRF. Label and seed are joined because OpenSSL takes them as one seed; the
// parameters only point at `joined` and `secret`, which must live until the derive call.
Bytes prf(const Suite& suite, const Bytes& secret, std::string_view label, const Bytes& seed, std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  Bytes joined(label.begin(), label.end());
  joined.insert(joined.end(), seed.begin(), seed.end());
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(suite.prf_digest), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<std::uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, joined.data(), joined.size()),
      OSSL_PARAM_construct_end()};
  Bytes out(length);
  EVP_KDF_derive(ctx, out.data(), length, params);
  EVP_KDF_CTX_free(ctx);
  return out;
}

Bytes digest(const char* name, const Bytes& data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
  EVP_MD_free(md);
  out.resize(n);
  return out;
}

// The MAC covers the sequence number, which is not sent, then type, version, content length and
// content. Three bytes of application data at sequence 1 give 00 00 00 00 00 00 00 01 17 03 03 00
// 03 and the data.
Bytes mac_of(const Suite& suite, const Bytes& key, std::uint64_t sequence, std::uint8_t type, const Bytes& content) {
  Bytes input;
  for (int shift = 56; shift >= 0; shift -= 8) input.push_back(static_cast<std::uint8_t>(sequence >> shift));
  input.insert(input.end(), {type, 0x03, 0x03, static_cast<std::uint8_t>(content.size() >> 8),
                             static_cast<std::uint8_t>(content.size())});
  input.insert(input.end(), content.begin(), content.end());
  Bytes out(EVP_MAX_MD_SIZE);
  std::size_t n = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, suite.mac_digest, nullptr, key.data(), key.size(), input.data(), input.size(),
            out.data(), out.size(), &n);
  out.resize(n);
  return out;
}

// Works on its own copy, whose length must be a multiple of 16. With OpenSSL's padding off, the
// update call puts out every block and no final call is needed.
Bytes cbc(const Suite& suite, const Bytes& key, const std::uint8_t* iv, Bytes data, bool encrypt) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, suite.cipher, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex2(ctx, cipher, key.data(), iv, encrypt ? 1 : 0, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_CipherUpdate(ctx, data.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return data;
}

struct Keys {
  Suite suite;
  Bytes client_mac, server_mac, client_key, server_key;
};

Bytes record(std::uint8_t type, const Bytes& payload) {
  Bytes out = {type, 0x03, 0x03, static_cast<std::uint8_t>(payload.size() >> 8),
               static_cast<std::uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A whole record as the server sends it, sealed under the server keys.
Bytes seal(const Keys& keys, std::uint64_t sequence, std::uint8_t type, const Bytes& content) {
  Bytes data = content;
  const Bytes mac = mac_of(keys.suite, keys.server_mac, sequence, type, content);
  data.insert(data.end(), mac.begin(), mac.end());
  // Padding is 1 to 16 bytes, each holding the count less one. With SHA-1, 3 bytes of content and
  // the 20-byte MAC make 23, so nine bytes of value 8 bring it to 32.
  const std::size_t padding = 16 - data.size() % 16;
  data.insert(data.end(), padding, static_cast<std::uint8_t>(padding - 1));
  Bytes fragment(16);
  RAND_bytes(fragment.data(), 16);
  const Bytes encrypted = cbc(keys.suite, keys.server_key, fragment.data(), data, true);
  fragment.insert(fragment.end(), encrypted.begin(), encrypted.end());
  return record(type, fragment);
}

// Opens what the host sealed, strictly: null on any fault.
std::optional<Bytes> open(const Keys& keys, std::uint64_t sequence, std::uint8_t type, const Bytes& fragment) {
  const std::size_t mac_length = keys.suite.mac_length;
  if (fragment.size() < 32 || fragment.size() % 16 != 0) return std::nullopt;
  const Bytes plain = cbc(keys.suite, keys.client_key, fragment.data(), Bytes(fragment.begin() + 16, fragment.end()), false);
  const std::size_t padding = std::size_t{plain.back()} + 1;
  // Comes before the subtraction below, which would wrap if the padding byte claimed more than
  // there is.
  if (padding + mac_length > plain.size()) return std::nullopt;
  for (std::size_t i = plain.size() - padding; i < plain.size(); ++i) {
    if (plain[i] != plain.back()) return std::nullopt;
  }
  const std::size_t content_length = plain.size() - padding - mac_length;
  Bytes content(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(content_length));
  const Bytes mac = mac_of(keys.suite, keys.client_mac, sequence, type, content);
  if (!std::equal(mac.begin(), mac.end(), plain.begin() + static_cast<std::ptrdiff_t>(content_length))) {
    return std::nullopt;
  }
  return content;
}

// Null stands for a closed connection and a failed read alike, also inside a record.
asio::awaitable<std::optional<RawRecord>> read_record(tcp::socket& socket) {
  std::array<std::uint8_t, 5> header{};
  auto [ec, n] = co_await asio::async_read(socket, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  RawRecord out{.type = header[0], .payload = Bytes(std::size_t{header[3]} << 8 | header[4])};
  auto [body_ec, m] = co_await asio::async_read(socket, asio::buffer(out.payload), asio::as_tuple(asio::use_awaitable));
  if (body_ec) co_return std::nullopt;
  co_return out;
}

asio::awaitable<bool> send(tcp::socket& socket, const Bytes& bytes, std::size_t piece) {
  const std::size_t step = piece == 0 ? bytes.size() : piece;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    const std::size_t n = std::min(step, bytes.size() - at);
    auto [ec, written] = co_await asio::async_write(socket, asio::buffer(bytes.data() + at, n),
                                                    asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    // Lets the host read this piece before the next one lands.
    if (piece != 0) {
      co_await asio::post(socket.get_executor(), asio::use_awaitable);
      co_await asio::post(socket.get_executor(), asio::use_awaitable);
    }
  }
  co_return true;
}

// The 52 bytes are a 5-byte record header, a 4-byte handshake header and a 43-byte body (0x2B).
// Only bytes 11 to 42, the client random, may vary; the suites must be 0x00AF, then 0x008C.
bool client_hello_is_fixed(const Bytes& r) {
  const Bytes head = {0x16, 0x03, 0x03, 0x00, 0x2F, 0x01, 0x00, 0x00, 0x2B, 0x03, 0x03};
  const Bytes tail = {0x00, 0x00, 0x04, 0x00, 0xAF, 0x00, 0x8C, 0x01, 0x00};
  return r.size() == 52 && std::equal(head.begin(), head.end(), r.begin()) &&
         std::equal(tail.begin(), tail.end(), r.begin() + 43);
}

// Owns the socket, so each return closes it. Returning before the steps are through leaves
// seen.done false, except after send_cut.
asio::awaitable<void> serve(std::shared_ptr<RawTlsSim::State> state, tcp::socket socket) {
  RawTlsScript& script = state->script;
  RawTlsObservation& seen = state->seen;
  // Without this, Nagle's algorithm could hold back small pieces and join them into larger
  // segments.
  socket.set_option(tcp::no_delay(true));

  // ClientHello
  Bytes hello(52);
  auto [hello_ec, got] = co_await asio::async_read(socket, asio::buffer(hello), asio::as_tuple(asio::use_awaitable));
  if (hello_ec || !client_hello_is_fixed(hello)) {
    seen.problems.push_back("the ClientHello is not the fixed 52 bytes");
    co_return;
  }
  const Bytes client_random(hello.begin() + 11, hello.begin() + 43);
  // Starts after the record header, since Finished hashes handshake messages and not the records
  // that carry them.
  Bytes transcript(hello.begin() + 5, hello.end());

  // first flight
  std::vector<RawRecord> flight = script.first_flight;
  if (flight.empty()) {
    RawRecord both{.type = 22, .payload = raw_handshake_message(2, raw_server_hello_body(script.server_random, script.suite))};
    const Bytes done = raw_handshake_message(14, {});
    both.payload.insert(both.payload.end(), done.begin(), done.end());
    flight.push_back(std::move(both));
  }
  Bytes flight_bytes;
  for (const RawRecord& r : flight) {
    // Scripted records of other types are sent but not hashed, since only handshake messages count
    // towards Finished.
    if (r.type == 22) transcript.insert(transcript.end(), r.payload.begin(), r.payload.end());
    const Bytes whole = record(r.type, r.payload);
    flight_bytes.insert(flight_bytes.end(), whole.begin(), whole.end());
  }
  if (!co_await send(socket, flight_bytes, 0)) co_return;

  // keys
  const Suite suite = suite_of(script.suite);
  const std::size_t n = script.psk.size();
  // The plain PSK premaster secret: a 16-bit length, that many zeros, the length again, then the
  // key. A PSK of AA BB gives 00 02 00 00 00 02 AA BB.
  Bytes premaster = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  premaster.insert(premaster.end(), n, 0);
  premaster.insert(premaster.end(), {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  premaster.insert(premaster.end(), script.psk.begin(), script.psk.end());
  Bytes randoms = client_random;
  randoms.insert(randoms.end(), script.server_random.begin(), script.server_random.end());
  const Bytes master = prf(suite, premaster, "master secret", randoms, 48);
  // Key expansion takes the server random first, the reverse of the master secret; otherwise the
  // keys would differ from the host's.
  Bytes server_first(script.server_random.begin(), script.server_random.end());
  server_first.insert(server_first.end(), client_random.begin(), client_random.end());
  // Two MAC keys and two cipher keys: 72 bytes for 0x008C, 160 for 0x00AF. No IVs are drawn, as
  // each record carries its own.
  const Bytes block = prf(suite, master, "key expansion", server_first, 2 * suite.mac_length + 2 * suite.key_length);
  Keys keys{.suite = suite};
  auto cut = [&, at = std::size_t{0}](std::size_t len) mutable {
    Bytes part(block.begin() + static_cast<std::ptrdiff_t>(at), block.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
    return part;
  };
  // `at` lives on between calls, so the order of these four lines is the order of the keys in the
  // block.
  keys.client_mac = cut(suite.mac_length);
  keys.server_mac = cut(suite.mac_length);
  keys.client_key = cut(suite.key_length);
  keys.server_key = cut(suite.key_length);

  // ClientKeyExchange, ChangeCipherSpec, Finished
  std::optional<RawRecord> key_exchange = co_await read_record(socket);
  if (!key_exchange) co_return;  // the host gave up on the first flight
  // Type 16, a 24-bit length of 2, then a zero identity length. A mismatch is noted without
  // stopping, and the message is hashed as received.
  if (key_exchange->type != 22 || key_exchange->payload != Bytes{16, 0, 0, 2, 0, 0}) {
    seen.problems.push_back("the ClientKeyExchange is not an empty identity");
  }
  transcript.insert(transcript.end(), key_exchange->payload.begin(), key_exchange->payload.end());
  std::optional<RawRecord> change = co_await read_record(socket);
  if (!change || change->type != 20 || change->payload != Bytes{1}) {
    seen.problems.push_back("no ChangeCipherSpec after the key exchange");
    co_return;
  }
  std::optional<RawRecord> finished = co_await read_record(socket);
  if (!finished || finished->type != 22) {
    seen.problems.push_back("no Finished record");
    co_return;
  }
  // Sequence numbers start at 0 with the first protected record, which is the Finished.
  const std::optional<Bytes> opened = open(keys, 0, 22, finished->payload);
  // Hashes the transcript as it stands before the host's Finished; that message is added only
  // afterwards, for the server's own verify data to cover.
  Bytes verify = prf(suite, master, "client finished", digest(suite.prf_digest, transcript), 12);
  Bytes expected = raw_handshake_message(20, verify);
  if (!opened || *opened != expected) {
    seen.problems.push_back("the host's Finished does not verify");
    co_return;
  }
  seen.finished_verified = true;
  transcript.insert(transcript.end(), expected.begin(), expected.end());

  // the answer
  Bytes answer;
  for (int i = 0; i < script.change_cipher_specs; ++i) {
    const Bytes ccs = record(20, {1});
    answer.insert(answer.end(), ccs.begin(), ccs.end());
  }
  if (script.finish == RawFinish::alert) {
    const Bytes alert = record(21, {2, 40});
    answer.insert(answer.end(), alert.begin(), alert.end());
  } else if (script.finish == RawFinish::application_data) {
    // Takes sequence 0 because it stands where the Finished would, as the first sealed record.
    const Bytes data = seal(keys, 0, 23, {1, 2, 3});
    answer.insert(answer.end(), data.begin(), data.end());
  } else {
    Bytes server_verify = prf(suite, master, "server finished", digest(suite.prf_digest, transcript), 12);
    // Flipped before sealing, so the record still opens and only the verify data is wrong.
    if (script.finish == RawFinish::wrong_finished) server_verify[0] ^= 0x01;
    const Bytes sealed = seal(keys, 0, 22, raw_handshake_message(20, server_verify));
    answer.insert(answer.end(), sealed.begin(), sealed.end());
  }
  if (!co_await send(socket, answer, 0)) co_return;

  // the session
  std::uint64_t out_sequence = 1;
  std::uint64_t in_sequence = 1;
  for (const RawStep& step : script.steps) {
    switch (step.kind) {
      case RawStep::Kind::send_app:
        if (!co_await send(socket, seal(keys, out_sequence++, 23, step.bytes), script.piece)) co_return;
        break;
      case RawStep::Kind::send_raw:
        if (!co_await send(socket, step.bytes, script.piece)) co_return;
        break;
      case RawStep::Kind::send_corrupt: {
        Bytes sealed = seal(keys, out_sequence++, 23, step.bytes);
        // `at` counts from the start of the record: 0 to 4 is the header, 5 to 20 the IV, the rest
        // ciphertext. An offset past the end throws.
        sealed.at(step.at) ^= 0x01;
        if (!co_await send(socket, sealed, script.piece)) co_return;
        break;
      }
      case RawStep::Kind::send_cut: {
        Bytes sealed = seal(keys, out_sequence++, 23, step.bytes);
        // `at` must lie within the record, as a larger value would extend it with zeros.
        sealed.resize(step.at);
        (void)co_await send(socket, sealed, script.piece);
        seen.done = true;
        co_return;
      }
      case RawStep::Kind::expect_app:
        // `received` is never cleared, so `at` is a total for the session: to expect 5 bytes and
        // later 8 more, the steps say 5 and 13. Records are added whole, so the count may pass
        // `at`.
        while (seen.received.size() < step.at) {
          std::optional<RawRecord> r = co_await read_record(socket);
          if (!r) {
            seen.problems.push_back("the host's data ended early");
            co_return;
          }
          const std::optional<Bytes> content = r->type == 23 ? open(keys, in_sequence++, 23, r->payload) : std::nullopt;
          if (!content) {
            seen.problems.push_back("a record of the host does not open");
            co_return;
          }
          if (content->size() > 16384) {
            seen.problems.push_back("a record of the host holds more than 16384 bytes");
            co_return;
          }
          seen.received.insert(seen.received.end(), content->begin(), content->end());
        }
        break;
    }
  }
  seen.done = true;
  // Open until the host closes.
  while (co_await read_record(socket)) ++seen.records_after;
  // Reached on a failed read as well as on an orderly close; the records counted above are not
  // opened.
  seen.host_closed = true;
}

}  // namespace

Bytes raw_handshake_message(std::uint8_t type, const Bytes& body) {
  Bytes out = {type, static_cast<std::uint8_t>(body.size() >> 16), static_cast<std::uint8_t>(body.size() >> 8),
               static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Always 38 bytes (2 + 32 + 1 + 2 + 1), with no extensions after them.
Bytes raw_server_hello_body(const std::array<std::uint8_t, 32>& random, std::uint16_t suite) {
  Bytes body = {0x03, 0x03};
  body.insert(body.end(), random.begin(), random.end());
  body.insert(body.end(), {0x00, static_cast<std::uint8_t>(suite >> 8), static_cast<std::uint8_t>(suite), 0x00});
  return body;
}

RawTlsSim::RawTlsSim(asio::any_io_executor executor, RawTlsScript script)
    : state_(std::make_shared<State>(State{.executor = std::move(executor), .script = std::move(script)})) {}

RawTlsSim::~RawTlsSim() { state_->listener.close(); }

std::uint16_t RawTlsSim::listen() {
  auto state = state_;
  return state_->listener.listen(state_->executor, "raw TLS sim",
                                 [state](tcp::socket socket) { return serve(state, std::move(socket)); });
}

// The reference points into the shared State, which a running session goes on filling, so its
// values are final only once serve() has returned.
const RawTlsObservation& RawTlsSim::observation() const { return state_->seen; }

}  // namespace phone_sim

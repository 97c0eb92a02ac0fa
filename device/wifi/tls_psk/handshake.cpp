/*
 * Runs the client side of a TLS 1.2 pre-shared-key handshake on a connected socket. The
 * ClientHello goes out, the server's first flight is read until its parser reports it complete,
 * and the secret and both randoms become the master secret and the record keys. The client then
 * sends its closing flight and checks the server's Finished before handing socket and keys to a
 * TlsPskStream. One transcript of handshake messages runs through all of this, and both Finished
 * values depend on what it holds at the moment they are computed, so the order of the appends
 * matters.
 */
#include "device/wifi/tls_psk/handshake.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace device::wifi {

using tethrix::append_tls_record;
using tethrix::client_hello_record;
using tethrix::cut_key_block;
using tethrix::decrypt_tunnel_record;
using tethrix::encrypt_tunnel_record;
using tethrix::FirstFlightReader;
using tethrix::handshake_client_key_exchange;
using tethrix::handshake_finished;
using tethrix::psk_premaster;
using tethrix::record_alert;
using tethrix::record_change_cipher_spec;
using tethrix::record_handshake;
using tethrix::record_header_size;
using tethrix::ServerHello;
using tethrix::suite_sizes;
using tethrix::tls_handshake_message;
using tethrix::tls_prf;
using tethrix::tls_random_size;
using tethrix::transcript_hash;
using tethrix::tunnel_invalid_data;
using tethrix::TunnelKeys;
using tethrix::TunnelSuite;

namespace {

namespace asio = boost::asio;
using tethrix::DeviceLibraryError;
using tethrix::Result;
using tethrix::SecretBytes;
using tethrix::handshake_header_size;

// TLS 1.2 Finished messages carry 12 bytes of verify data.
constexpr std::size_t verify_data_size = 12;

// Joins the two randoms into a PRF seed; the order of the arguments matters, since the two
// derivations below use opposite orders.
std::vector<std::uint8_t> concat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Sized once: g++ 12 misreads the growth path of an insert into a vector
  // built from a fixed-size span as out of bounds.
  std::vector<std::uint8_t> out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

struct Record {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> payload;
};

// One whole record; its length is 16 bits, so the payload is bounded.
asio::awaitable<Result<Record>> read_record(asio::ip::tcp::socket& socket) {
  std::array<std::uint8_t, record_header_size> header{};
  auto [ec, n] = co_await asio::async_read(socket, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(DeviceLibraryError::socket(ec));
  Record record;
  record.type = header[0];
  // The length is big-endian in the last two header bytes: 0x40, 0x00 gives 16,384. A length of 0
  // leaves an empty payload.
  record.payload.resize(std::size_t{header[3]} << 8 | header[4]);
  auto [body_ec, m] =
      co_await asio::async_read(socket, asio::buffer(record.payload), asio::as_tuple(asio::use_awaitable));
  if (body_ec) co_return std::unexpected(DeviceLibraryError::socket(body_ec));
  co_return record;
}

// async_write completes only when all the bytes are sent or an error occurs, so there is no short
// count to handle. The bytes must stay alive until then, as the span does not own them.
asio::awaitable<Result<void>> write_bytes(asio::ip::tcp::socket& socket, std::span<const std::uint8_t> bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(DeviceLibraryError::socket(ec));
  co_return Result<void>{};
}

// Hashes the transcript as it stands at the call and expands the hash with the master secret. The
// label separates the two directions, so one side's value cannot stand in for the other's.
Result<SecretBytes> finished_verify(const SecretBytes& master, std::string_view label,
                                    std::span<const std::uint8_t> transcript, TunnelSuite suite) {
  const std::vector<std::uint8_t> hash = TRY(transcript_hash(suite, transcript));
  return tls_prf(master.bytes(), label, hash, verify_data_size, suite);
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<TlsPskStream>>> tls_psk_handshake(asio::ip::tcp::socket socket,
                                                                          SecretBytes psk) {
  // ClientHello
  std::array<std::uint8_t, tls_random_size> client_random{};
  // RAND_bytes returns 1 on success; with any other result the random is unusable and nothing has
  // been sent yet.
  if (RAND_bytes(client_random.data(), static_cast<int>(client_random.size())) != 1) {
    co_return std::unexpected(DeviceLibraryError::internal_error("no random bytes for the tunnel's hello"));
  }
  const std::vector<std::uint8_t> hello_record = client_hello_record(client_random);
  CO_TRY_VOID(co_await write_bytes(socket, hello_record));

  // first flight
  FirstFlightReader flight(std::span<const std::uint8_t>(hello_record).subspan(record_header_size));
  // The first flight may be spread over several records; take() consumes one at a time and gives
  // true once the flight is complete.
  for (bool done = false; !done;) {
    CO_TRY(Record record, co_await read_record(socket));
    auto taken = flight.take(record.type, record.payload);
    if (!taken) co_return std::unexpected(std::move(taken).error());
    done = *taken;
  }
  const ServerHello server = *flight.hello();
  // A reference into the reader, so the messages appended below extend the same transcript, and
  // the reader must outlive their use.
  std::vector<std::uint8_t>& transcript = flight.transcript();

  // key schedule
  auto master = [&]() -> Result<SecretBytes> {
    const SecretBytes premaster = psk_premaster(psk.bytes());
    return tls_prf(premaster.bytes(), "master secret", concat(client_random, server.server_random), 48,
                   server.suite);
  }();
  // The last use of the key is behind us; clearing it before the error check covers the failure
  // path as well.
  psk.clear();
  if (!master) co_return std::unexpected(std::move(master).error());
  // Key expansion takes the server's random first, the reverse of the master secret's seed. With
  // the wrong order both sides would hold different keys.
  auto key_block = tls_prf(master->bytes(), "key expansion", concat(server.server_random, client_random),
                           suite_sizes(server.suite).key_block, server.suite);
  if (!key_block) co_return std::unexpected(std::move(key_block).error());
  TunnelKeys keys = cut_key_block(server.suite, key_block->bytes());
  // The keys have been cut out, so the raw block is wiped before the next network wait.
  key_block->clear();

  // ClientKeyExchange (an empty identity), ChangeCipherSpec, Finished
  std::vector<std::uint8_t> flight_out;
  // The identity is a 16-bit length with no bytes after it, hence two zeros.
  const std::array<std::uint8_t, 2> empty_identity = {0x00, 0x00};
  const std::vector<std::uint8_t> key_exchange = tls_handshake_message(handshake_client_key_exchange, empty_identity);
  // The client's Finished covers this message, so it has to be in the transcript before
  // client_verify is computed.
  transcript.insert(transcript.end(), key_exchange.begin(), key_exchange.end());
  append_tls_record(flight_out, record_handshake, key_exchange);
  // ChangeCipherSpec is a record type of its own and not a handshake message, so it stays out of
  // the transcript.
  const std::array<std::uint8_t, 1> change_cipher_spec = {0x01};
  append_tls_record(flight_out, record_change_cipher_spec, change_cipher_spec);
  auto client_verify = finished_verify(*master, "client finished", transcript, server.suite);
  if (!client_verify) co_return std::unexpected(std::move(client_verify).error());
  const std::vector<std::uint8_t> finished = tls_handshake_message(handshake_finished, client_verify->bytes());
  // The server's Finished covers the client's, in its unencrypted form, so it is appended before
  // server_verify is computed.
  transcript.insert(transcript.end(), finished.begin(), finished.end());
  // The first record under the new keys has sequence number 0; the stream carries on from 1.
  auto sealed = encrypt_tunnel_record(keys, 0, record_handshake, finished);
  if (!sealed) co_return std::unexpected(std::move(sealed).error());
  append_tls_record(flight_out, record_handshake, *sealed);
  // The expected answer is computed before anything is sent, so the master secret can be wiped
  // ahead of the wait for the phone.
  auto server_verify = finished_verify(*master, "server finished", transcript, server.suite);
  master->clear();
  if (!server_verify) co_return std::unexpected(std::move(server_verify).error());
  CO_TRY_VOID(co_await write_bytes(socket, flight_out));

  // the phone's Finished, after any change cipher spec records
  for (;;) {
    CO_TRY(Record record, co_await read_record(socket));
    if (record.type == record_change_cipher_spec) continue;
    if (record.type == record_alert) {
      co_return std::unexpected(tunnel_invalid_data("the phone refused the tunnel's keys"));
    }
    if (record.type != record_handshake) {
      co_return std::unexpected(tunnel_invalid_data("unexpected record during the tunnel handshake"));
    }
    // This is the phone's first encrypted record, so it too is opened with sequence number 0.
    CO_TRY(const std::vector<std::uint8_t> opened, decrypt_tunnel_record(keys, 0, record_handshake, record.payload));
    // The size is compared first, which keeps the index and the comparison in range: a 4-byte
    // message header and 12 bytes of verify data make 16. CRYPTO_memcmp takes the same time
    // wherever the bytes differ.
    const bool verifies = opened.size() == handshake_header_size + verify_data_size &&
                          opened[0] == handshake_finished &&
                          CRYPTO_memcmp(opened.data() + handshake_header_size, server_verify->bytes().data(),
                                        verify_data_size) == 0;
    if (!verifies) co_return std::unexpected(tunnel_invalid_data("the phone's tunnel Finished does not verify"));
    break;
  }
  co_return std::make_unique<TlsPskStream>(std::move(socket), std::move(keys));
}

}  // namespace device::wifi

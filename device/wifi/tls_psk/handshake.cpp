#include "device/wifi/tls_psk/handshake.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace device::wifi {
namespace {

namespace asio = boost::asio;
using tethrix::DeviceLibraryError;
using tethrix::Result;
using tethrix::SecretBytes;

constexpr std::uint8_t hs_client_hello = 1;
constexpr std::uint8_t hs_server_hello = 2;
constexpr std::uint8_t hs_server_hello_done = 14;
constexpr std::uint8_t hs_client_key_exchange = 16;
constexpr std::uint8_t hs_finished = 20;
constexpr std::size_t handshake_header_size = 4;
constexpr std::size_t verify_data_size = 12;
// What the phone's hello may add to the transcript; real first flights are a
// few dozen bytes.
constexpr std::size_t transcript_cap = 65536;

void append_record(std::vector<std::uint8_t>& out, std::uint8_t type, std::span<const std::uint8_t> payload) {
  out.push_back(type);
  out.push_back(0x03);
  out.push_back(0x03);
  out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<std::uint8_t> handshake_message(std::uint8_t type, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out{type, static_cast<std::uint8_t>(body.size() >> 16),
                                static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<std::uint8_t> concat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out(a.begin(), a.end());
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
  record.payload.resize(std::size_t{header[3]} << 8 | header[4]);
  auto [body_ec, m] =
      co_await asio::async_read(socket, asio::buffer(record.payload), asio::as_tuple(asio::use_awaitable));
  if (body_ec) co_return std::unexpected(DeviceLibraryError::socket(body_ec));
  co_return record;
}

asio::awaitable<Result<void>> write_bytes(asio::ip::tcp::socket& socket, std::span<const std::uint8_t> bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(DeviceLibraryError::socket(ec));
  co_return Result<void>{};
}

Result<SecretBytes> finished_verify(const SecretBytes& master, std::string_view label,
                                    std::span<const std::uint8_t> transcript, TunnelSuite suite) {
  const std::vector<std::uint8_t> hash = TRY(transcript_hash(suite, transcript));
  return tls_prf(master.bytes(), label, hash, verify_data_size, suite);
}

}  // namespace

std::vector<std::uint8_t> client_hello_record(std::span<const std::uint8_t, tls_random_size> client_random) {
  std::vector<std::uint8_t> body{0x03, 0x03};
  body.insert(body.end(), client_random.begin(), client_random.end());
  const std::array<std::uint8_t, 8> rest = {0x00,                     // empty session id
                                            0x00, 0x04, 0x00, 0xAF, 0x00, 0x8C,  // the two suites
                                            0x01};                    // one compression method
  body.insert(body.end(), rest.begin(), rest.end());
  body.push_back(0x00);  // null compression
  std::vector<std::uint8_t> record;
  append_record(record, record_handshake, handshake_message(hs_client_hello, body));
  return record;
}

FirstFlightReader::FirstFlightReader(std::span<const std::uint8_t> client_hello)
    : transcript_(client_hello.begin(), client_hello.end()) {}

Result<bool> FirstFlightReader::take(std::uint8_t type, std::span<const std::uint8_t> payload) {
  if (type == record_alert) {
    const unsigned description = payload.size() >= 2 ? payload[1] : 0;
    return std::unexpected(tunnel_invalid_data(fmt::format("the phone refused the tunnel (TLS alert {})", description)));
  }
  if (type != record_handshake) {
    return std::unexpected(tunnel_invalid_data("unexpected record during the tunnel handshake"));
  }
  if (transcript_.size() + payload.size() > transcript_cap) {
    return std::unexpected(tunnel_invalid_data("the phone's tunnel hello is too long"));
  }
  transcript_.insert(transcript_.end(), payload.begin(), payload.end());
  return take_messages(payload);
}

Result<bool> FirstFlightReader::take_messages(std::span<const std::uint8_t> payload) {
  std::size_t at = 0;
  while (payload.size() - at >= handshake_header_size) {
    const std::uint8_t type = payload[at];
    const std::size_t length =
        std::size_t{payload[at + 1]} << 16 | std::size_t{payload[at + 2]} << 8 | payload[at + 3];
    if (length > payload.size() - at - handshake_header_size) break;
    const std::span<const std::uint8_t> body = payload.subspan(at + handshake_header_size, length);
    at += handshake_header_size + length;
    if (type == hs_server_hello) {
      // Random at 2..33, session id length at 34, the suite after the id.
      if (body.size() < 35 || body.size() < 37 + std::size_t{body[34]}) {
        return std::unexpected(tunnel_invalid_data("short ServerHello"));
      }
      const std::size_t suite_at = 35 + std::size_t{body[34]};
      const unsigned suite = unsigned{body[suite_at]} << 8 | body[suite_at + 1];
      if (suite != 0x00AF && suite != 0x008C) {
        return std::unexpected(tunnel_invalid_data("the phone chose a cipher we did not offer"));
      }
      ServerHello hello;
      std::copy_n(body.begin() + 2, tls_random_size, hello.server_random.begin());
      hello.suite = static_cast<TunnelSuite>(suite);
      hello_ = hello;
    } else if (type == hs_server_hello_done) {
      if (!hello_) return std::unexpected(tunnel_invalid_data("the tunnel handshake had no ServerHello"));
      return true;
    }
  }
  return false;
}

SecretBytes psk_premaster(std::span<const std::uint8_t> psk) {
  const std::size_t n = psk.size();
  SecretBytes premaster(2 + n + 2 + n);
  const std::span<std::uint8_t> out = premaster.mutable_bytes();
  out[0] = static_cast<std::uint8_t>(n >> 8);
  out[1] = static_cast<std::uint8_t>(n);
  out[2 + n] = static_cast<std::uint8_t>(n >> 8);
  out[3 + n] = static_cast<std::uint8_t>(n);
  std::copy(psk.begin(), psk.end(), out.begin() + static_cast<std::ptrdiff_t>(4 + n));
  return premaster;
}

asio::awaitable<Result<std::unique_ptr<TlsPskStream>>> tls_psk_handshake(asio::ip::tcp::socket socket,
                                                                          SecretBytes psk) {
  // ClientHello
  std::array<std::uint8_t, tls_random_size> client_random{};
  if (RAND_bytes(client_random.data(), static_cast<int>(client_random.size())) != 1) {
    co_return std::unexpected(DeviceLibraryError::internal_error("no random bytes for the tunnel's hello"));
  }
  const std::vector<std::uint8_t> hello_record = client_hello_record(client_random);
  CO_TRY_VOID(co_await write_bytes(socket, hello_record));

  // first flight
  FirstFlightReader flight(std::span<const std::uint8_t>(hello_record).subspan(record_header_size));
  for (bool done = false; !done;) {
    CO_TRY(Record record, co_await read_record(socket));
    auto taken = flight.take(record.type, record.payload);
    if (!taken) co_return std::unexpected(std::move(taken).error());
    done = *taken;
  }
  const ServerHello server = *flight.hello();
  std::vector<std::uint8_t>& transcript = flight.transcript();

  // key schedule
  auto master = [&]() -> Result<SecretBytes> {
    const SecretBytes premaster = psk_premaster(psk.bytes());
    return tls_prf(premaster.bytes(), "master secret", concat(client_random, server.server_random), 48,
                   server.suite);
  }();
  psk.clear();
  if (!master) co_return std::unexpected(std::move(master).error());
  auto key_block = tls_prf(master->bytes(), "key expansion", concat(server.server_random, client_random),
                           suite_sizes(server.suite).key_block, server.suite);
  if (!key_block) co_return std::unexpected(std::move(key_block).error());
  TunnelKeys keys = cut_key_block(server.suite, key_block->bytes());
  key_block->clear();

  // ClientKeyExchange (an empty identity), ChangeCipherSpec, Finished
  std::vector<std::uint8_t> flight_out;
  const std::array<std::uint8_t, 2> empty_identity = {0x00, 0x00};
  const std::vector<std::uint8_t> key_exchange = handshake_message(hs_client_key_exchange, empty_identity);
  transcript.insert(transcript.end(), key_exchange.begin(), key_exchange.end());
  append_record(flight_out, record_handshake, key_exchange);
  const std::array<std::uint8_t, 1> change_cipher_spec = {0x01};
  append_record(flight_out, record_change_cipher_spec, change_cipher_spec);
  auto client_verify = finished_verify(*master, "client finished", transcript, server.suite);
  if (!client_verify) co_return std::unexpected(std::move(client_verify).error());
  const std::vector<std::uint8_t> finished = handshake_message(hs_finished, client_verify->bytes());
  transcript.insert(transcript.end(), finished.begin(), finished.end());
  auto sealed = encrypt_tunnel_record(keys, 0, record_handshake, finished);
  if (!sealed) co_return std::unexpected(std::move(sealed).error());
  append_record(flight_out, record_handshake, *sealed);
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
    CO_TRY(const std::vector<std::uint8_t> opened, decrypt_tunnel_record(keys, 0, record_handshake, record.payload));
    const bool verifies = opened.size() == handshake_header_size + verify_data_size && opened[0] == hs_finished &&
                          CRYPTO_memcmp(opened.data() + handshake_header_size, server_verify->bytes().data(),
                                        verify_data_size) == 0;
    if (!verifies) co_return std::unexpected(tunnel_invalid_data("the phone's tunnel Finished does not verify"));
    break;
  }
  co_return std::make_unique<TlsPskStream>(std::move(socket), std::move(keys));
}

}  // namespace device::wifi

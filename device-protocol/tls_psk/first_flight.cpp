/*
 * Builds and parses the opening messages of a TLS handshake that rests on a pre-shared key. The
 * client hello is nested as body, handshake message and record. The reader starts its transcript
 * with the hello it is given and is then fed one record at a time: false means more is needed,
 * true means ServerHelloDone came after a ServerHello. The premaster layout is computed separately
 * and uses no reader state.
 */
#include "device-protocol/tls_psk/first_flight.h"

#include <algorithm>

#include <fmt/format.h>

namespace tethrix {
namespace {

// What the phone's hello may add to the transcript; real first flights are a
// few dozen bytes.
constexpr std::size_t transcript_cap = 65536;

}  // namespace

// Only the low 16 bits of the size are written, so the payload must be shorter than 65536 bytes;
// 300 bytes give 0x01 0x2C.
void append_tls_record(std::vector<std::uint8_t>& out, std::uint8_t type, std::span<const std::uint8_t> payload) {
  out.push_back(type);
  out.push_back(0x03);
  out.push_back(0x03);
  out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<std::uint8_t> tls_handshake_message(std::uint8_t type, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out{type, static_cast<std::uint8_t>(body.size() >> 16),
                                static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// With an empty session id and no extensions the body is 2 + 32 + 8 + 1 = 43 bytes, the handshake
// message 47 and the record 52.
std::vector<std::uint8_t> client_hello_record(std::span<const std::uint8_t, tls_random_size> client_random) {
  std::vector<std::uint8_t> body{0x03, 0x03};
  body.insert(body.end(), client_random.begin(), client_random.end());
  const std::array<std::uint8_t, 8> rest = {0x00,                     // empty session id
                                            0x00, 0x04, 0x00, 0xAF, 0x00, 0x8C,  // the two suites
                                            0x01};                    // one compression method
  body.insert(body.end(), rest.begin(), rest.end());
  body.push_back(0x00);  // null compression
  std::vector<std::uint8_t> record;
  append_tls_record(record, record_handshake, tls_handshake_message(handshake_client_hello, body));
  return record;
}

FirstFlightReader::FirstFlightReader(std::span<const std::uint8_t> client_hello)
    : transcript_(client_hello.begin(), client_hello.end()) {}

Result<bool> FirstFlightReader::take(std::uint8_t type, std::span<const std::uint8_t> payload) {
  if (type == record_alert) {
    // The second byte of an alert is its description; a shorter payload is reported as 0. The
    // level byte is not looked at, so a warning ends the handshake too.
    const unsigned description = payload.size() >= 2 ? payload[1] : 0;
    return std::unexpected(tunnel_invalid_data(fmt::format("the phone refused the tunnel (TLS alert {})", description)));
  }
  if (type != record_handshake) {
    return std::unexpected(tunnel_invalid_data("unexpected record during the tunnel handshake"));
  }
  // Checked before the append, so a record that would pass the cap leaves the transcript as it
  // was.
  if (transcript_.size() + payload.size() > transcript_cap) {
    return std::unexpected(tunnel_invalid_data("the phone's tunnel hello is too long"));
  }
  // The payload goes in whole, message headers and skipped message types included, because a TLS
  // transcript covers every handshake message.
  transcript_.insert(transcript_.end(), payload.begin(), payload.end());
  return take_messages(payload);
}

Result<bool> FirstFlightReader::take_messages(std::span<const std::uint8_t> payload) {
  std::size_t at = 0;
  // The offset never passes the end of the payload, so these unsigned subtractions cannot wrap.
  while (payload.size() - at >= handshake_header_size) {
    const std::uint8_t type = payload[at];
    const std::size_t length =
        std::size_t{payload[at + 1]} << 16 | std::size_t{payload[at + 2]} << 8 | payload[at + 3];
    if (length > payload.size() - at - handshake_header_size) break;
    const std::span<const std::uint8_t> body = payload.subspan(at + handshake_header_size, length);
    at += handshake_header_size + length;
    if (type == handshake_server_hello) {
      // Random at 2..33, session id length at 34, the suite after the id.
      if (body.size() < 35 || body.size() < 37 + std::size_t{body[34]}) {
        return std::unexpected(tunnel_invalid_data("short ServerHello"));
      }
      // An empty session id puts the suite at 35 and needs a body of 37 bytes; a 32-byte id puts
      // it at 67 and needs 69.
      const std::size_t suite_at = 35 + std::size_t{body[34]};
      const unsigned suite = unsigned{body[suite_at]} << 8 | body[suite_at + 1];
      if (suite != 0x00AF && suite != 0x008C) {
        return std::unexpected(tunnel_invalid_data("the phone chose a cipher we did not offer"));
      }
      ServerHello hello;
      std::copy_n(body.begin() + 2, tls_random_size, hello.server_random.begin());
      hello.suite = static_cast<TunnelSuite>(suite);
      hello_ = hello;
    } else if (type == handshake_server_hello_done) {
      // The stored hello outlives the call, so it may have come in an earlier record.
      if (!hello_) return std::unexpected(tunnel_invalid_data("the tunnel handshake had no ServerHello"));
      return true;
    }
  }
  return false;
}

// Two fields of n bytes, each behind a 16-bit length, with the key in the second. A 32-byte key
// gives 68 bytes: lengths at 0 and 34, the first field at 2 and the key at 36. The first field is
// not written here and keeps what SecretBytes starts with.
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

}  // namespace tethrix

#pragma once
// TlsPskStream: the established TLS 1.2 pre-shared-key session of the Wi-Fi
// tunnel as a byte stream. It carries the CDTunnel handshake and then the
// tunnel's IP packets.
//
// One user at a time; no locks. A record that fails to open, an alert or a
// record of an unexpected type fails the stream for good: every later read
// and write gives the same error, so a peer cannot probe the record checks
// one record at a time. An alert is Socket(connection_aborted); the end of
// the TCP stream is Socket(eof), also inside an unfinished record. A
// cancelled read loses nothing that had arrived; a cancelled write keeps its
// sealed record pending and the next write or flush sends the rest.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "device-protocol/stream.h"
#include "device-protocol/tls_psk/record.h"
#include "device-protocol/tls_psk/record_cipher.h"

namespace device::wifi {

class TlsPskStream final : public tethrix::ByteStream {
public:
  // A session whose Finished messages used sequence number 0 on both sides.
  TlsPskStream(boost::asio::ip::tcp::socket socket, tethrix::TunnelKeys keys);
  ~TlsPskStream() override;

  // Hands out waiting plaintext, else opens the next whole record, else
  // reads up to 65,536 bytes from the connection.
  boost::asio::awaitable<tethrix::Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override;
  // Sends the pending records first, then seals up to 16,384 bytes as one
  // record, makes one attempt to send it and returns the count taken (0 for
  // an empty buffer). Given at least four records of 16,384 bytes where the
  // cipher has a multi-block pass (0x008C on a CPU with AES-NI), it seals
  // four or eight records in one pass instead and takes what they hold. At
  // most one sealing's records wait.
  boost::asio::awaitable<tethrix::Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override;
  // write_some of the first non-empty buffer; 0 when there is none.
  boost::asio::awaitable<tethrix::Result<std::size_t>> write_vectored(
      std::span<const std::span<const std::uint8_t>> buffers);
  // Sends the pending record.
  boost::asio::awaitable<tethrix::Result<void>> flush() override;
  // Sends the pending record, then ends the sending side of the connection.
  // No close-notify alert is sent.
  boost::asio::awaitable<tethrix::Result<void>> shutdown();
  void close() override;

  // "TlsPskStream { .. }": nothing of the session's state is shown.
  std::string debug() const { return "TlsPskStream { .. }"; }

  tethrix::TunnelSuite suite() const { return keys_.suite; }

private:
  boost::asio::awaitable<tethrix::Result<void>> send_pending();
  // Seals the front of `bytes` (not empty) into pending_, which is empty;
  // the count taken.
  tethrix::Result<std::size_t> seal(std::span<const std::uint8_t> bytes);
  // Keeps the first record failure for every later call.
  tethrix::DeviceLibraryError fail(tethrix::DeviceLibraryError error);

  boost::asio::ip::tcp::socket socket_;
  tethrix::TunnelKeys keys_;
  // Made on first use from keys_, so that an OpenSSL failure reaches the
  // caller as the call's error.
  std::optional<tethrix::RecordSealer> sealer_;
  std::optional<tethrix::RecordOpener> opener_;
  std::uint64_t write_sequence_ = 1;
  std::uint64_t read_sequence_ = 1;
  std::vector<std::uint8_t> pending_;  // sealed records, headers included
  std::size_t pending_sent_ = 0;
  // Bytes received_start_ to received_size_ are those not yet opened.
  std::vector<std::uint8_t> received_;
  std::size_t received_start_ = 0;
  std::size_t received_size_ = 0;
  std::vector<std::uint8_t> plaintext_;  // opened content from plaintext_taken_ on
  std::size_t plaintext_taken_ = 0;
  std::optional<tethrix::DeviceLibraryError> failed_;
};

}  // namespace device::wifi

#pragma once
// The framed remote-pairing stream and the interface through which a
// pairing client reaches it. Every message the host sends is an envelope
// {"message":{...},"originatedBy":origin,"sequenceNumber":n}; the caller
// counts the numbers. Messages strictly alternate on one stream, so one
// operation must finish before the next starts; a failed one leaves the
// stream of no further use.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "device-protocol/error.h"
#include "device-protocol/stream.h"
#include "plist/value.h"

namespace tethrix {

class PairingSocket {
public:
  virtual ~PairingSocket() = default;
  // Sends `body` in the plain envelope with `sequence_number`.
  virtual boost::asio::awaitable<Result<void>> send_plain(plist::Value body, std::uint64_t sequence_number) = 0;
  // Receives one message's body (see read_pairing_message).
  virtual boost::asio::awaitable<Result<plist::Value>> receive() = 0;
  // The same body as JSON (see read_pairing_json).
  virtual boost::asio::awaitable<Result<nlohmann::json>> receive_json() = 0;
  // Sends the streamEncrypted envelope of `sealed` with `sequence_number`.
  virtual boost::asio::awaitable<Result<void>> send_encrypted(std::vector<std::uint8_t> sealed,
                                                              std::uint64_t sequence_number) = 0;
};

class RemotePairingSocket final : public PairingSocket {
public:
  RemotePairingSocket(ByteStreamPtr stream, std::string origin)
      : stream_(std::move(stream)), origin_(std::move(origin)) {}

  ByteStream& stream() { return *stream_; }
  const std::string& origin() const { return origin_; }

  boost::asio::awaitable<Result<void>> send_plain(plist::Value body, std::uint64_t sequence_number) override;
  boost::asio::awaitable<Result<plist::Value>> receive() override;
  boost::asio::awaitable<Result<nlohmann::json>> receive_json() override;
  boost::asio::awaitable<Result<void>> send_encrypted(std::vector<std::uint8_t> sealed,
                                                      std::uint64_t sequence_number) override;

private:
  ByteStreamPtr stream_;
  std::string origin_;
};

// Writes one frame of `value`'s compact JSON and flushes. Json when the text
// is over 65,535 bytes (nothing written); Socket when writing fails.
boost::asio::awaitable<Result<void>> send_pairing_message(RemotePairingSocket& socket, nlohmann::json value);

// The plain envelope around `body`, turned into JSON first (Json, with
// nothing written, when it has no JSON form).
boost::asio::awaitable<Result<void>> send_plain_message(RemotePairingSocket& socket, plist::Value body,
                                                        std::uint64_t sequence_number);

// The plain envelope around a body that is JSON already.
boost::asio::awaitable<Result<void>> send_plain_json(RemotePairingSocket& socket, nlohmann::json body,
                                                     std::uint64_t sequence_number);

// The streamEncrypted envelope around the base64 text of `sealed`.
boost::asio::awaitable<Result<void>> send_encrypted_message(RemotePairingSocket& socket,
                                                            std::vector<std::uint8_t> sealed,
                                                            std::uint64_t sequence_number);

// Reads one frame: its body is message.plain._0 when the document has one,
// else the whole document (encrypted replies keep their envelope). Socket
// when the stream fails or ends within the frame; Json when the text does not
// parse or has no property-list form (a null).
boost::asio::awaitable<Result<plist::Value>> read_pairing_message(RemotePairingSocket& socket);
// The same frame's body as JSON, nulls kept: Socket as above, Json when the
// text does not parse.
boost::asio::awaitable<Result<nlohmann::json>> read_pairing_json(RemotePairingSocket& socket);

// The messages a recording socket received, shared with the code that reads
// them afterwards. Bounded: past `limit` messages further ones are dropped,
// so a phone that never stops talking cannot grow it without end.
class ReceivedMessages {
public:
  static constexpr std::size_t default_limit = 256;
  explicit ReceivedMessages(std::size_t limit = default_limit) : limit_(limit) {}

  void append(plist::Value message);
  std::vector<plist::Value> take();

private:
  std::mutex mutex_;
  std::size_t limit_;
  std::vector<plist::Value> messages_;
};

// Passes every operation to `inner` and keeps a copy of each message
// received successfully (a JSON one in its property-list form, when it has
// one).
class RecordingPairingSocket final : public PairingSocket {
public:
  RecordingPairingSocket(std::unique_ptr<PairingSocket> inner, std::shared_ptr<ReceivedMessages> received)
      : inner_(std::move(inner)), received_(std::move(received)) {}

  boost::asio::awaitable<Result<void>> send_plain(plist::Value body, std::uint64_t sequence_number) override;
  boost::asio::awaitable<Result<plist::Value>> receive() override;
  boost::asio::awaitable<Result<nlohmann::json>> receive_json() override;
  boost::asio::awaitable<Result<void>> send_encrypted(std::vector<std::uint8_t> sealed,
                                                      std::uint64_t sequence_number) override;

private:
  std::unique_ptr<PairingSocket> inner_;
  std::shared_ptr<ReceivedMessages> received_;
};

}  // namespace tethrix

// Reads arbitrary bytes as the JSON text of a phone's pairing-data event:
// the reader either gives items and one trail line, or a failure, and never
// crashes on the phone's nesting, nulls or base64.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "device-protocol/remote_pairing/frame.h"
#include "device/wifi/pairing_events.h"

namespace {

// Answers every read with the fuzzer's bytes; sends go nowhere.
class InputSocket final : public tethrix::PairingSocket {
public:
  explicit InputSocket(std::span<const std::uint8_t> input) : input_(input) {}
  boost::asio::awaitable<tethrix::Result<void>> send_plain(plist::Value, std::uint64_t) override {
    co_return tethrix::Result<void>{};
  }
  boost::asio::awaitable<tethrix::Result<plist::Value>> receive() override {
    co_return tethrix::decode_pairing_body(input_);
  }
  boost::asio::awaitable<tethrix::Result<nlohmann::json>> receive_json() override {
    co_return tethrix::decode_pairing_json(input_);
  }
  boost::asio::awaitable<tethrix::Result<void>> send_encrypted(std::vector<std::uint8_t>, std::uint64_t) override {
    co_return tethrix::Result<void>{};
  }

private:
  std::span<const std::uint8_t> input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace device::wifi;
  boost::asio::io_context io;
  tethrix::RemotePairingClient client(std::make_unique<InputSocket>(std::span(data, size)), "fuzz");
  std::optional<PairingResult<std::vector<tethrix::Tlv8Item>>> items;
  std::optional<PairingResult<void>> handshake;
  boost::asio::co_spawn(io, read_pairing_data_event(client, "M2", false), [&](std::exception_ptr e, auto result) {
    if (e) std::abort();
    items = std::move(result);
  });
  boost::asio::co_spawn(io, pairing_handshake(client), [&](std::exception_ptr e, auto result) {
    if (e) std::abort();
    handshake = std::move(result);
  });
  io.run();
  if (!items || !handshake) std::abort();
  if (*items && client.trail().size() != 1) std::abort();
  if (!*items) (void)pairing_rejection_error(items->error());
  return 0;
}

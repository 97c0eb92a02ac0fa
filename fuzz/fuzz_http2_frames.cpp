// Feeds arbitrary bytes to the HTTP/2 frame reader as the phone's side of
// the connection, cut into reads of a size the first byte picks, and sends
// data in between so window waits run too; any crash, leak, unbounded
// allocation or undefined behaviour is a bug.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "device-protocol/xpc/http2.h"
#include "tests/device-protocol/chunked_stream.h"

namespace {

namespace asio = boost::asio;
using namespace tethrix;

asio::awaitable<void> exercise(std::deque<std::vector<std::uint8_t>> input) {
  auto log = std::make_shared<test_support::MemoryStreamLog>();
  auto connected = co_await Http2Connection::connect(std::make_unique<test_support::MemoryStream>(std::move(input), log));
  if (!connected) co_return;
  Http2Connection connection = std::move(*connected);
  if (!(co_await connection.open_stream(1))) co_return;
  for (int round = 0; round < 64; ++round) {
    if (round % 8 == 7) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(round) * 300, 0x5A);
      if (!(co_await connection.send_stream_data(1, std::move(bytes)))) co_return;
      continue;
    }
    auto frame = co_await connection.read_http2_frame();
    if (!frame) {
      (void)frame.error().text();
      (void)frame.error().diagnostic();
      co_return;
    }
    while (auto data = connection.take_stream_data(frame->stream_id)) (void)data->size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = std::size_t{data[0]} + 1;
  std::deque<std::vector<std::uint8_t>> input;
  for (std::size_t at = 1; at < size; at += cut) input.emplace_back(data + at, data + std::min(size, at + cut));
  asio::io_context io;
  asio::co_spawn(io, exercise(std::move(input)), asio::detached);
  io.run();
  return 0;
}

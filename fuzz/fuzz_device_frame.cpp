// Reads arbitrary bytes as a service's reply frame and decodes it, and waits
// on the same bytes as after a Home Screen write; any crash, leak, unbounded
// allocation or undefined behaviour is a bug.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "device/services/frame.h"
#include "tests/device/memory_stream.h"

namespace {

namespace asio = boost::asio;

asio::awaitable<void> read_and_decode(std::vector<std::uint8_t> bytes) {
  test_support::MemoryStream stream({bytes}, test_support::MemoryStream::Ending::end);
  while (true) {
    auto body = co_await device::services::read_frame(stream);
    if (!body) co_return;
    auto value = device::services::decode_reply(*body);
    if (value) {
      (void)device::services::reply_error_text(*value);
    } else {
      (void)value.error().debug();
    }
  }
}

asio::awaitable<void> wait_after_write(std::vector<std::uint8_t> bytes) {
  test_support::MemoryStream stream({bytes}, test_support::MemoryStream::Ending::end);
  auto reply = co_await device::services::wait_for_close(core::system_clock(), stream, std::chrono::seconds(1));
  if (!reply) (void)reply.error().text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  asio::io_context io;
  asio::co_spawn(io, read_and_decode(bytes), asio::detached);
  asio::co_spawn(io, wait_after_write(bytes), asio::detached);
  io.run();
  return 0;
}

/*
 * Serves reads from a queue of byte chunks and records what is written, so code that reads frames
 * can run without a socket. A read takes bytes from the front chunk only; once the queue is empty,
 * the chosen ending decides what each further read gives. framed and length_only build input for
 * it, a complete frame or just a header.
 */
#pragma once
// An in-memory ByteStream that plays a script: chunks of bytes, then an end,
// an error, or a stall that lasts until the read is cancelled. Writes are
// kept.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "device-protocol/stream.h"

namespace test_support {

class MemoryStream final : public tethrix::ByteStream {
public:
  enum class Ending { end, stall, error };

  MemoryStream(std::vector<std::vector<std::uint8_t>> chunks, Ending ending,
               boost::system::error_code error = boost::asio::error::connection_reset)
      : chunks_(chunks.begin(), chunks.end()), ending_(ending), error_(error) {}

  // Chunks are not joined, so their borders decide where reads come up short: chunks of 3 and 5
  // bytes read with a 4-byte buffer give 3, 4 and 1. An empty chunk gives a read of 0 bytes, which
  // looks the same as the end.
  boost::asio::awaitable<tethrix::Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    ++reads_;
    if (!chunks_.empty()) {
      auto& chunk = chunks_.front();
      const std::size_t n = std::min(buffer.size(), chunk.size());
      std::copy_n(chunk.begin(), n, buffer.begin());
      chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      if (chunk.empty()) chunks_.pop_front();
      co_return n;
    }
    switch (ending_) {
      case Ending::end: co_return std::size_t{0};
      case Ending::error: co_return std::unexpected(tethrix::DeviceLibraryError::socket(error_));
      case Ending::stall: break;
    }
    boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(1000));
    // as_tuple hands the cancellation back as a code instead of throwing. If the wait ever ran
    // out, ec would mean success, so timed_out is reported in its place.
    auto [ec] = co_await forever.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return std::unexpected(tethrix::DeviceLibraryError::socket(ec ? ec : boost::asio::error::timed_out));
  }
  boost::asio::awaitable<tethrix::Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    written.insert(written.end(), bytes.begin(), bytes.end());
    co_return bytes.size();
  }
  boost::asio::awaitable<tethrix::Result<void>> flush() override { co_return tethrix::Result<void>{}; }
  void close() override {}

  std::vector<std::uint8_t> written;
  // Counts calls, including those that gave the end or an error.
  std::size_t reads() const { return reads_; }

private:
  std::deque<std::vector<std::uint8_t>> chunks_;
  Ending ending_;
  boost::system::error_code error_;
  std::size_t reads_ = 0;
};

// A frame of `body`: 4-byte big-endian length, then the bytes.
inline std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out;
  const auto n = static_cast<std::uint32_t>(body.size());
  // The highest byte goes first: a body of 258 bytes gets the header 0, 0, 1, 2.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Only the header, so a test can announce a length that no body backs up.
inline std::vector<std::uint8_t> length_only(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

}  // namespace test_support

#pragma once
// A ByteStream over memory for codec-level exchanges: reads come from bytes
// loaded up front (then the end of the stream), writes are kept. The
// exchanges under test alternate strictly, so the replies can all be loaded
// before the run.

#include <algorithm>
#include <memory>
#include <vector>

#include <boost/asio/error.hpp>

#include "device-protocol/stream.h"

namespace tethrix::test {

struct MemoryStreamState {
  std::vector<std::uint8_t> to_read;
  std::size_t read_at = 0;
  std::vector<std::uint8_t> written;
  bool fail_writes = false;
};

class MemoryStream final : public ByteStream {
public:
  explicit MemoryStream(std::shared_ptr<MemoryStreamState> state) : state_(std::move(state)) {}

  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    const std::size_t left = state_->to_read.size() - state_->read_at;
    if (left == 0) co_return std::unexpected(DeviceLibraryError::socket(boost::asio::error::eof));
    const std::size_t n = std::min(left, buffer.size());
    std::copy_n(state_->to_read.begin() + static_cast<std::ptrdiff_t>(state_->read_at), n, buffer.begin());
    state_->read_at += n;
    co_return n;
  }
  boost::asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    if (state_->fail_writes) co_return std::unexpected(DeviceLibraryError::socket(boost::asio::error::broken_pipe));
    state_->written.insert(state_->written.end(), bytes.begin(), bytes.end());
    co_return bytes.size();
  }
  boost::asio::awaitable<Result<void>> flush() override { co_return Result<void>{}; }
  void close() override {}

private:
  std::shared_ptr<MemoryStreamState> state_;
};

// A frame around `json` with the given magic.
inline std::vector<std::uint8_t> pairing_frame(std::string_view json, std::string_view magic = "RPPairing") {
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  out.push_back(static_cast<std::uint8_t>(json.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(json.size()));
  out.insert(out.end(), json.begin(), json.end());
  return out;
}

// The JSON texts of the frames in `bytes`.
inline std::vector<std::string> frame_texts(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p + 11 <= bytes.size()) {
    const std::size_t n = (std::size_t{bytes[p + 9]} << 8) | bytes[p + 10];
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(p + 11),
                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), p + 11 + n)));
    p += 11 + n;
  }
  return out;
}

}  // namespace tethrix::test

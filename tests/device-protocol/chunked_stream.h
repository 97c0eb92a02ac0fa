#pragma once
// A ByteStream over scripted bytes, for codec tests and fuzz targets: reads
// hand out the queued input one chunk at a time (never more than the caller
// asks), then end of stream; writes and flushes are recorded.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/error.hpp>

#include "device-protocol/stream.h"

namespace test_support {

struct MemoryStreamLog {
  std::vector<std::uint8_t> written;
  std::size_t flushes = 0;
  std::size_t reads = 0;
  // Bytes of `written` at each flush.
  std::vector<std::size_t> flushed_at;
};

class MemoryStream final : public tethrix::ByteStream {
public:
  MemoryStream(std::deque<std::vector<std::uint8_t>> input, std::shared_ptr<MemoryStreamLog> log)
      : input_(std::move(input)), log_(std::move(log)) {}

  boost::asio::awaitable<tethrix::Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    ++log_->reads;
    while (!input_.empty() && offset_ == input_.front().size()) {
      input_.pop_front();
      offset_ = 0;
    }
    if (input_.empty()) co_return std::unexpected(tethrix::DeviceLibraryError::socket(boost::asio::error::eof));
    const auto& front = input_.front();
    const std::size_t n = std::min(buffer.size(), front.size() - offset_);
    std::copy_n(front.begin() + static_cast<std::ptrdiff_t>(offset_), n, buffer.begin());
    offset_ += n;
    co_return n;
  }
  boost::asio::awaitable<tethrix::Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    log_->written.insert(log_->written.end(), bytes.begin(), bytes.end());
    co_return bytes.size();
  }
  boost::asio::awaitable<tethrix::Result<void>> flush() override {
    ++log_->flushes;
    log_->flushed_at.push_back(log_->written.size());
    co_return tethrix::Result<void>{};
  }
  void close() override {
    input_.clear();
    offset_ = 0;
  }

private:
  std::deque<std::vector<std::uint8_t>> input_;
  std::size_t offset_ = 0;  // into input_.front()
  std::shared_ptr<MemoryStreamLog> log_;
};

}  // namespace test_support

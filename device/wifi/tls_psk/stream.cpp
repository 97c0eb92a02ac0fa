/*
 * Turns TLS records on a socket into a byte stream and back. Reading collects raw bytes in
 * received_, opens one whole record at a time into plaintext_ and hands that out piecemeal.
 * Writing seals into pending_ and sends from there, and a new sealing starts only once the old one
 * has gone out completely. Each direction counts its own record sequence number, which advances
 * only when a record has been sealed or opened. A record failure is kept in failed_ and blocks
 * later reads, writes, flushes and shutdowns, while a plain socket error is returned without being
 * kept.
 */
#include "device/wifi/tls_psk/stream.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/errc.hpp>

namespace device::wifi {

using tethrix::max_record_plaintext;
using tethrix::record_alert;
using tethrix::record_application_data;
using tethrix::record_header_size;
using tethrix::RecordOpener;
using tethrix::RecordSealer;
using tethrix::tunnel_invalid_data;
using tethrix::TunnelKeys;

namespace {

namespace asio = boost::asio;
using tethrix::DeviceLibraryError;
using tethrix::Result;

// Four records a read: a bulk transfer costs a quarter of the system calls
// of one read per record.
constexpr std::size_t read_size = 4 * max_record_plaintext;

// The header must hold at least 5 bytes; the caller checks that first.
std::size_t announced_length(std::span<const std::uint8_t> header) {
  return std::size_t{header[3]} << 8 | header[4];
}

}  // namespace

TlsPskStream::TlsPskStream(asio::ip::tcp::socket socket, TunnelKeys keys)
    : socket_(std::move(socket)), keys_(std::move(keys)) {}

TlsPskStream::~TlsPskStream() = default;

// Drops the buffered bytes together with recording the error, so nothing received before the
// failure is handed out after it. Returns the error so that callers can pass it straight on.
DeviceLibraryError TlsPskStream::fail(DeviceLibraryError error) {
  failed_ = error;
  received_.clear();
  received_size_ = 0;
  received_start_ = 0;
  plaintext_.clear();
  plaintext_taken_ = 0;
  return error;
}

asio::awaitable<Result<std::size_t>> TlsPskStream::read_some(std::span<std::uint8_t> buffer) {
  if (failed_) co_return std::unexpected(*failed_);
  // Answered before the loop, which would otherwise wait on the network for bytes that have no
  // place to go.
  if (buffer.empty()) co_return 0;
  for (;;) {
    // Waiting plaintext goes out before another record is opened, because opening one reuses
    // plaintext_.
    if (plaintext_taken_ < plaintext_.size()) {
      const std::size_t n = std::min(buffer.size(), plaintext_.size() - plaintext_taken_);
      std::copy_n(plaintext_.begin() + static_cast<std::ptrdiff_t>(plaintext_taken_), n, buffer.begin());
      plaintext_taken_ += n;
      co_return n;
    }
    const std::span<const std::uint8_t> waiting(received_.data() + received_start_, received_size_ - received_start_);
    // The first test guards the second, which reads the length from the header. With an announced
    // length of 48, the record is whole once 53 bytes wait.
    if (waiting.size() >= record_header_size && waiting.size() >= record_header_size + announced_length(waiting)) {
      const std::size_t whole = record_header_size + announced_length(waiting);
      const std::uint8_t type = waiting[0];
      if (type == record_alert) {
        co_return std::unexpected(fail(DeviceLibraryError::socket(boost::system::errc::make_error_code(
            boost::system::errc::connection_aborted))));
      }
      if (type != record_application_data) {
        co_return std::unexpected(fail(tunnel_invalid_data("the tunnel sent a record of an unexpected type")));
      }
      if (!opener_) {
        // A failure here is returned without fail(), since it says nothing about the peer's
        // record; the next read tries again.
        CO_TRY(auto made, RecordOpener::create(keys_));
        opener_.emplace(std::move(made));
      }
      const auto fragment = waiting.subspan(record_header_size, whole - record_header_size);
      // The result is the offset in plaintext_ at which the content starts, and reading begins
      // there.
      auto opened = opener_->open_with_offset(read_sequence_, record_application_data, fragment, plaintext_);
      if (!opened) co_return std::unexpected(fail(std::move(opened).error()));
      plaintext_taken_ = *opened;
      ++read_sequence_;
      // The record is consumed only after it has opened. The loop then hands out its content, or
      // goes on to the next record if it held none.
      received_start_ += whole;
      continue;
    }
    // Less than one record waits; it moves to the front, so the buffer
    // never grows past one record and one read. Grown only, never shrunk:
    // filling new room with zeros for every read would cost as much as a
    // copy of the record.
    if (received_start_ != 0) {
      // Copying towards the front is well defined for std::copy even where the two ranges overlap.
      std::copy(waiting.begin(), waiting.end(), received_.begin());
      received_size_ = waiting.size();
      received_start_ = 0;
    }
    // Keeps a full read's room behind the unopened bytes: with 100 bytes waiting the buffer needs
    // at least 65,636.
    if (received_.size() < received_size_ + read_size) received_.resize(received_size_ + read_size);
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(received_.data() + received_size_, read_size),
                                                    asio::as_tuple(asio::use_awaitable));
    // Counted before the error is looked at, so bytes that came with an error are kept for a later
    // read.
    received_size_ += n;
    if (ec == asio::error::eof || (!ec && n == 0)) {
      // The phone closed the connection; an unfinished record is dropped.
      received_size_ = 0;
      received_start_ = 0;
      co_return std::unexpected(DeviceLibraryError::socket(asio::error::eof));
    }
    if (ec) co_return std::unexpected(DeviceLibraryError::socket(ec));
  }
}

// Sends what is left of pending_ from pending_sent_ on. Progress is recorded after each partial
// send, so a call that follows an error resumes at the first unsent byte; repeating or skipping
// bytes would break the peer's record framing.
asio::awaitable<Result<void>> TlsPskStream::send_pending() {
  while (pending_sent_ < pending_.size()) {
    auto [ec, n] = co_await socket_.async_write_some(
        asio::buffer(pending_.data() + pending_sent_, pending_.size() - pending_sent_),
        asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(DeviceLibraryError::socket(ec));
    // A send that takes nothing without an error would make this loop spin, so it counts as a
    // failure.
    if (n == 0) {
      co_return std::unexpected(DeviceLibraryError::socket(boost::system::errc::make_error_code(
          boost::system::errc::io_error)));
    }
    pending_sent_ += n;
  }
  pending_.clear();
  pending_sent_ = 0;
  co_return Result<void>{};
}

Result<std::size_t> TlsPskStream::seal(std::span<const std::uint8_t> bytes) {
  if (!sealer_) sealer_.emplace(TRY(RecordSealer::create(keys_)));
  // As OpenSSL's own record layer: a pass only for four full records or more.
  if (bytes.size() >= 4 * max_record_plaintext && sealer_->multi_block()) {
    const tethrix::SealedBatch batch = TRY(sealer_->seal_batch_into(write_sequence_, record_application_data, bytes,
                                                                     pending_));
    write_sequence_ += batch.records;
    // A pass that sealed nothing falls through to the single-record path, so a successful seal
    // always takes some bytes.
    if (batch.records != 0) return batch.taken;
  }
  // Of 20,000 bytes, 16,384 go into this record and the caller offers the remaining 3,616 again.
  const std::size_t taken = std::min(bytes.size(), max_record_plaintext);
  // Room for the header comes first and is filled in below, because the sealed length is known
  // only after sealing.
  pending_.assign(record_header_size, 0);
  auto sealed = sealer_->seal_into(write_sequence_, record_application_data, bytes.first(taken), pending_);
  if (!sealed) {
    // Otherwise the blank header would go out as a record on the next send.
    pending_.clear();
    return std::unexpected(std::move(sealed).error());
  }
  ++write_sequence_;
  const std::size_t fragment = pending_.size() - record_header_size;
  pending_[0] = record_application_data;
  // 0x03, 0x03 is the record version of TLS 1.2.
  pending_[1] = 0x03;
  pending_[2] = 0x03;
  pending_[3] = static_cast<std::uint8_t>(fragment >> 8);
  pending_[4] = static_cast<std::uint8_t>(fragment);
  return taken;
}

asio::awaitable<Result<std::size_t>> TlsPskStream::write_some(std::span<const std::uint8_t> bytes) {
  if (failed_) co_return std::unexpected(*failed_);
  // Must finish before seal(), which overwrites pending_.
  CO_TRY_VOID(co_await send_pending());
  if (bytes.empty()) co_return 0;
  CO_TRY(const std::size_t taken, seal(bytes));
  // One attempt now; what it leaves, or its error, the next call meets.
  auto [ec, n] = co_await socket_.async_write_some(asio::buffer(pending_.data(), pending_.size()),
                                                   asio::as_tuple(asio::use_awaitable));
  // An error leaves pending_sent_ at 0. The bytes already belong to a sealed record with its own
  // sequence number, so they are reported as taken and the caller must not offer them again.
  if (!ec) pending_sent_ = n;
  if (pending_sent_ == pending_.size()) {
    pending_.clear();
    pending_sent_ = 0;
  }
  co_return taken;
}

asio::awaitable<Result<std::size_t>> TlsPskStream::write_vectored(
    std::span<const std::span<const std::uint8_t>> buffers) {
  for (const auto& buffer : buffers) {
    if (!buffer.empty()) co_return co_await write_some(buffer);
  }
  co_return 0;
}

asio::awaitable<Result<void>> TlsPskStream::flush() {
  if (failed_) co_return std::unexpected(*failed_);
  co_return co_await send_pending();
}

asio::awaitable<Result<void>> TlsPskStream::shutdown() {
  if (failed_) co_return std::unexpected(*failed_);
  // Sealed records go out first, as nothing can be sent once the sending side is shut.
  CO_TRY_VOID(co_await send_pending());
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return std::unexpected(DeviceLibraryError::socket(ec));
  co_return Result<void>{};
}

void TlsPskStream::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace device::wifi

#include "device-protocol/tls/tls_session.h"

#include <algorithm>
#include <array>
#include <memory>

#include <openssl/err.h>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include "device-protocol/tls/device_tls_config.h"
#include "device-protocol/tls/openssl_internal.h"

namespace tethrix {
namespace {

namespace asio = boost::asio;
namespace ossl = tethrix::openssl;

// The largest plaintext handed to one SSL_write: one TLS record.
constexpr std::size_t max_write_chunk = 16 * 1024;
// Room for one full TLS record with its header and tag.
constexpr std::size_t receive_chunk = 17 * 1024;

// A TLS client session driven through memory BIOs: OpenSSL reads the bytes
// we pushed into `in_` and leaves what it wants sent in `out_`, which we
// write to the stream below. This keeps the session a ByteStream over any
// other ByteStream.
class TlsStream final : public ByteStream {
public:
  TlsStream(ByteStreamPtr next, std::shared_ptr<const DeviceTlsConfig> config, ossl::Ssl ssl, BIO* in, BIO* out)
      : next_(std::move(next)), config_(std::move(config)), ssl_(std::move(ssl)), in_(in), out_(out) {}

  // Socket on failure: the TLS stack's own error, or the stream's.
  asio::awaitable<Result<void>> handshake() {
    for (;;) {
      ERR_clear_error();
      const int r = SSL_connect(ssl_.get());
      if (r == 1) {
        CO_TRY_VOID(co_await send_pending());
        co_return Result<void>{};
      }
      const int reason = SSL_get_error(ssl_.get(), r);
      if (reason != SSL_ERROR_WANT_READ) {
        const unsigned long code = ERR_get_error();
        ERR_clear_error();
        // An alert we must send (a rejected certificate) is in `out_`.
        (void)co_await send_pending();
        if (code == 0) co_return std::unexpected(DeviceLibraryError::socket(asio::ssl::error::stream_truncated));
        co_return std::unexpected(DeviceLibraryError::socket(
            boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category())));
      }
      CO_TRY_VOID(co_await send_pending());
      CO_TRY_VOID(co_await receive_more());
    }
  }

  asio::awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    if (buffer.empty()) co_return std::size_t{0};
    for (;;) {
      ERR_clear_error();
      std::size_t n = 0;
      const int r = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &n);
      if (r == 1) co_return n;
      const int reason = SSL_get_error(ssl_.get(), r);
      if (reason == SSL_ERROR_ZERO_RETURN) co_return std::unexpected(DeviceLibraryError::socket(asio::error::eof));
      if (reason != SSL_ERROR_WANT_READ) co_return std::unexpected(session_failure());
      // A reply the session owes the phone (a key update) goes out now,
      // unless a write is under way; that write then sends it.
      if (!writing_) CO_TRY_VOID(co_await send_pending());
      CO_TRY_VOID(co_await receive_more());
    }
  }

  asio::awaitable<Result<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) co_return std::size_t{0};
    const std::size_t chunk = std::min(bytes.size(), max_write_chunk);
    ERR_clear_error();
    std::size_t n = 0;
    // Memory BIOs never push back, so a write takes the whole chunk or fails.
    if (SSL_write_ex(ssl_.get(), bytes.data(), chunk, &n) != 1) co_return std::unexpected(session_failure());
    writing_ = true;
    auto sent = co_await send_pending();
    writing_ = false;
    if (!sent) co_return std::unexpected(std::move(sent).error());
    co_return n;
  }

  asio::awaitable<Result<void>> flush() override {
    CO_TRY_VOID(co_await send_pending());
    co_return co_await next_->flush();
  }

  void close() override { next_->close(); }

private:
  static DeviceLibraryError session_failure() {
    return DeviceLibraryError::tls(ossl::error_text("TLS session failed"));
  }

  asio::awaitable<Result<void>> send_pending() {
    while (BIO_ctrl_pending(out_) > 0) {
      std::array<std::uint8_t, receive_chunk> chunk{};
      const int n = BIO_read(out_, chunk.data(), static_cast<int>(chunk.size()));
      if (n <= 0) break;
      CO_TRY_VOID(co_await write_all(*next_, std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n))));
    }
    co_return Result<void>{};
  }

  asio::awaitable<Result<void>> receive_more() {
    CO_TRY(const std::size_t n, co_await next_->read_some(received_));
    if (n == 0) co_return std::unexpected(DeviceLibraryError::socket(asio::error::eof));
    if (BIO_write(in_, received_.data(), static_cast<int>(n)) != static_cast<int>(n)) {
      co_return std::unexpected(session_failure());
    }
    co_return Result<void>{};
  }

  ByteStreamPtr next_;
  // Holds the expected device certificate that the native context points to.
  std::shared_ptr<const DeviceTlsConfig> config_;
  ossl::Ssl ssl_;
  BIO* in_;   // owned by ssl_
  BIO* out_;  // owned by ssl_
  bool writing_ = false;
  std::array<std::uint8_t, receive_chunk> received_{};
};

}  // namespace

asio::awaitable<Result<void>> start_tls_session(DeviceConnection& connection, PairingFile file) {
  CO_TRY(std::shared_ptr<const DeviceTlsConfig> config, device_tls_config(file));
  co_return co_await start_tls_session(connection, std::move(config));
}

asio::awaitable<Result<void>> start_tls_session(DeviceConnection& connection,
                                                std::shared_ptr<const DeviceTlsConfig> config) {
  ByteStreamPtr plain = connection.take_stream();
  if (!plain) co_return std::unexpected(DeviceLibraryError(DeviceLibraryErrorKind::NoEstablishedConnection));

  ossl::Ssl ssl(SSL_new(config->native()));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!ssl || !in || !out) {
    BIO_free(in);
    BIO_free(out);
    co_return std::unexpected(DeviceLibraryError::tls(ossl::error_text("cannot start a TLS session")));
  }
  SSL_set_bio(ssl.get(), in, out);
  const std::string server_name(device_tls_server_name);
  if (SSL_set_tlsext_host_name(ssl.get(), server_name.c_str()) != 1) {
    co_return std::unexpected(DeviceLibraryError::tls(ossl::error_text("cannot set the server name")));
  }
  SSL_set_connect_state(ssl.get());
  auto session = std::make_unique<TlsStream>(std::move(plain), std::move(config), std::move(ssl), in, out);
  CO_TRY_VOID(co_await session->handshake());
  connection.put_stream(std::move(session));
  co_return Result<void>{};
}

}  // namespace tethrix

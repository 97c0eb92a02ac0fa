/*
 * Gives the simulated services one stream interface over a plain socket or TLS, and on top of it a
 * message format: a 4-byte big-endian length followed by a property list. accept_tls runs the
 * server side of the handshake and yields a stream only if the client presents the expected
 * certificate. read_message and write_message work on either kind of stream. The streams refer to
 * the caller's socket without owning it, so the socket must outlive them.
 */
#include "tests/sim/sim_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "plist/codec.h"

namespace phone_sim {
namespace {

namespace asio = boost::asio;
using asio::as_tuple;
using asio::use_awaitable;

// Real messages are a few KiB; anything larger is a broken client.
constexpr std::uint32_t message_cap = 4u << 20;

// Reads and writes whole buffers on a socket or a TLS stream over one.
template <class Stream>
asio::awaitable<boost::system::error_code> read_exact_on(Stream& stream, std::span<std::uint8_t> buffer) {
  // async_read completes only with a full buffer or an error, so a connection that ends early
  // shows up in ec and the count can be ignored.
  auto [ec, n] = co_await asio::async_read(stream, asio::buffer(buffer.data(), buffer.size()), as_tuple(use_awaitable));
  co_return ec;
}

template <class Stream>
asio::awaitable<boost::system::error_code> write_all_on(Stream& stream, std::span<const std::uint8_t> bytes) {
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), as_tuple(use_awaitable));
  co_return ec;
}

// Plain sockets have no closing exchange, so shutdown does nothing here and leaves the socket
// open.
class PlainStream final : public SimStream {
public:
  explicit PlainStream(SimSocket& socket) : socket_(socket) {}
  asio::awaitable<boost::system::error_code> read_exact(std::span<std::uint8_t> buffer) override {
    return read_exact_on(socket_, buffer);
  }
  asio::awaitable<boost::system::error_code> write_all(std::span<const std::uint8_t> bytes) override {
    return write_all_on(socket_, bytes);
  }
  asio::awaitable<void> shutdown() override { co_return; }

private:
  SimSocket& socket_;
};

// Member order matters: the stream is built from the context, and the context holds a raw pointer
// to the expected certificate. Destruction runs in reverse, so neither is freed while something
// still uses it.
class TlsStream final : public SimStream {
public:
  TlsStream(SimSocket& socket, std::unique_ptr<asio::ssl::context> context, std::unique_ptr<plist::Data> expected)
      : expected_(std::move(expected)), context_(std::move(context)), stream_(socket, *context_) {}
  asio::ssl::stream<SimSocket&>& native() { return stream_; }

  asio::awaitable<boost::system::error_code> read_exact(std::span<std::uint8_t> buffer) override {
    return read_exact_on(stream_, buffer);
  }
  asio::awaitable<boost::system::error_code> write_all(std::span<const std::uint8_t> bytes) override {
    return write_all_on(stream_, bytes);
  }
  // Sends the TLS close notice and waits for the peer's. The result is dropped, so a peer that has
  // already gone causes no failure for the caller.
  asio::awaitable<void> shutdown() override { (void)co_await stream_.async_shutdown(as_tuple(use_awaitable)); }

private:
  // The verify callback's argument, pointed to by the context.
  std::unique_ptr<plist::Data> expected_;
  std::unique_ptr<asio::ssl::context> context_;
  asio::ssl::stream<SimSocket&> stream_;
};

// The host is known by the exact certificate it was paired with.
int verify_host(X509_STORE_CTX* store, void* arg) {
  // This callback replaces OpenSSL's whole chain check: issuer, dates and signature algorithm play
  // no part, only equality of the DER bytes.
  const auto& expected = *static_cast<const plist::Data*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  const int n = leaf ? i2d_X509(leaf, &der) : 0;
  // The length test comes first, since der stays null when there is no certificate.
  const bool same = n > 0 && plist::Data(der, der + n) == expected;
  OPENSSL_free(der);
  if (!same) X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return same ? 1 : 0;
}

std::string error_text(const boost::system::error_code& ec) { return ec.message(); }

}  // namespace

std::unique_ptr<SimStream> plain_stream(SimSocket& socket) { return std::make_unique<PlainStream>(socket); }

// The result holds either a stream and its protocol version or an error text with a null stream.
// On failure the socket remains with the caller.
asio::awaitable<TlsAccept> accept_tls(SimSocket& socket, SimTlsServer config) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  // Phones accept hosts whose records are signed with SHA-1.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, config.max_version == TlsVersion::tls12 ? TLS1_2_VERSION : TLS1_3_VERSION);
  // No TLS 1.3 session tickets: OpenSSL writes them after reading the
  // client's Finished, and a client that sent its last request and left at
  // once (sbservices_set_icon_state, then sbservices_client_free) makes that
  // write fail with a broken pipe, which failed the handshake with the
  // request unread in the socket. The host never resumes a session anyway.
  SSL_CTX_set_num_tickets(ctx, 0);
  // d2i_X509 advances the pointer it is given, hence a separate variable.
  const unsigned char* p = config.certificate_der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(config.certificate_der.size()));
  const bool loaded =
      cert && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, config.key.get()) == 1;
  // The context took its own reference to the certificate, so ours is released on success and
  // failure alike; null is allowed.
  X509_free(cert);
  if (!loaded) {
    // Errors left in the queue could be mistaken for the outcome of a later TLS operation on this
    // thread.
    ERR_clear_error();
    co_return TlsAccept{.stream = nullptr, .error = "cannot load the phone's certificate", .version = {}};
  }
  // Kept on the heap so that its address, given to the callback below, stays the same when
  // ownership moves into the TlsStream.
  auto expected = std::make_unique<plist::Data>(std::move(config.client_der));
  // Without the second flag a client that sends no certificate would complete the handshake, as
  // verify_host would not be called.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_host, expected.get());
  auto stream = std::make_unique<TlsStream>(socket, std::move(context), std::move(expected));
  auto [ec] = co_await stream->native().async_handshake(asio::ssl::stream_base::server, as_tuple(use_awaitable));
  if (ec) co_return TlsAccept{.stream = nullptr, .error = error_text(ec), .version = {}};
  // Must be read before the stream is moved into the result.
  std::string version = SSL_get_version(stream->native().native_handle());
  co_return TlsAccept{.stream = std::move(stream), .error = {}, .version = std::move(version)};
}

// A closed connection, an oversized length, an unreadable body and a property list that is no
// dictionary all give nullopt, so the caller cannot tell them apart.
asio::awaitable<std::optional<plist::Dictionary>> read_message(SimStream& stream) {
  std::array<std::uint8_t, 4> head{};
  if (co_await stream.read_exact(head)) co_return std::nullopt;
  const std::uint32_t length = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 |
                               std::uint32_t{head[2]} << 8 | std::uint32_t{head[3]};
  // Checked before the allocation, so a bogus length cannot claim up to 4 GiB. Exactly 4 MiB still
  // passes.
  if (length > message_cap) co_return std::nullopt;
  std::vector<std::uint8_t> body(length);
  if (co_await stream.read_exact(body)) co_return std::nullopt;
  auto parsed = plist::parse_plist(body);
  if (!parsed || !parsed->as_dict()) co_return std::nullopt;
  co_return *parsed->as_dict();
}

// Length and body go into one buffer and one write. An XML text of 300 bytes is preceded by 00 00
// 01 2C.
asio::awaitable<bool> write_message(SimStream& stream, const plist::Dictionary& message) {
  const std::string xml = plist::write_xml(plist::Value(message));
  std::vector<std::uint8_t> frame;
  const auto length = static_cast<std::uint32_t>(xml.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.insert(frame.end(), xml.begin(), xml.end());
  // An error code converts to true on failure, so the negation returns true for a complete write.
  co_return !co_await stream.write_all(frame);
}

}  // namespace phone_sim

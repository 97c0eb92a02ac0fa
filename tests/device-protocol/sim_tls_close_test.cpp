// The simulated phone's TLS services against a client that sends its last
// request and closes at once (libimobiledevice's sbservices_set_icon_state
// followed by sbservices_client_free): the phone must still read and apply
// what it received. The client is OpenSSL on memory buffers, so the test
// decides exactly when its bytes reach the phone: everything the client
// sends after its handshake arrives together with the end of the connection,
// before the phone has looked at any of it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include "plist/codec.h"
#include "tests/sim/sim_crypto.h"
#include "tests/sim/sim_stream.h"
#include "tests/support/drive.h"

namespace {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

struct Received {
  bool done = false;
  std::string tls_error;
  std::optional<plist::Dictionary> request;
};

asio::awaitable<void> serve_one(phone_sim::SimSocket& socket, phone_sim::SimTlsServer config, Received& out) {
  phone_sim::TlsAccept accepted = co_await phone_sim::accept_tls(socket, std::move(config));
  out.tls_error = accepted.error;
  if (accepted.stream) out.request = co_await phone_sim::read_message(*accepted.stream);
  out.done = true;
}

// A TLS client on memory buffers with the host's certificate and key.
class MemoryClient {
public:
  MemoryClient(const phone_sim::SimCertificates& certificates, const phone_sim::SimKey& key, int max_version)
      : context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
    SSL_CTX_set_security_level(context_.get(), 0);
    SSL_CTX_set_max_proto_version(context_.get(), max_version);
    BIO* pem = BIO_new_mem_buf(certificates.host_pem.data(), static_cast<int>(certificates.host_pem.size()));
    X509* cert = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr);
    BIO_free(pem);
    SSL_CTX_use_certificate(context_.get(), cert);
    X509_free(cert);
    SSL_CTX_use_PrivateKey(context_.get(), key.get());
    ssl_.reset(SSL_new(context_.get()));
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_.get(), in_, out_);
    SSL_set_connect_state(ssl_.get());
  }

  // Steps the handshake; true once this side has finished it.
  bool step() { return SSL_do_handshake(ssl_.get()) == 1; }
  void feed(const Bytes& bytes) { BIO_write(in_, bytes.data(), static_cast<int>(bytes.size())); }
  void write(const Bytes& plain) { SSL_write(ssl_.get(), plain.data(), static_cast<int>(plain.size())); }
  Bytes take_output() {
    Bytes out(static_cast<std::size_t>(BIO_ctrl_pending(out_)));
    if (!out.empty()) BIO_read(out_, out.data(), static_cast<int>(out.size()));
    return out;
  }

private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
};

Bytes framed_request() {
  plist::Dictionary request;
  request.set("command", plist::Value("setIconState"));
  request.set("iconState", plist::Value(plist::Array{plist::Value(plist::Array{})}));
  const plist::Data body = plist::write_binary(plist::Value(request));
  Bytes frame;
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

TEST(SimTlsService, ARequestSentJustBeforeTheClientLeavesIsRead) {
  const phone_sim::SimKey phone_key = phone_sim::shared_phone_key();
  const phone_sim::SimKey host_key = phone_sim::shared_host_key();
  const phone_sim::SimCertificates certificates = phone_sim::make_host_certificates(host_key, phone_key);
  for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version == TLS1_3_VERSION ? "TLS 1.3" : "TLS 1.2");
    asio::io_context io;
    asio::local::stream_protocol::socket client_end(io);
    asio::local::stream_protocol::socket phone_end(io);
    asio::local::connect_pair(client_end, phone_end);
    phone_sim::SimSocket phone_socket(std::move(phone_end));
    Received received;
    asio::co_spawn(io,
                   serve_one(phone_socket,
                             phone_sim::SimTlsServer{.certificate_der = certificates.device_der,
                                                     .key = phone_key,
                                                     .client_der = certificates.host_der,
                                                     .max_version = phone_sim::TlsVersion::tls13},
                             received),
                   asio::detached);

    MemoryClient client(certificates, host_key, version);
    client_end.non_blocking(true);
    bool connected = false;
    test_support::run_until(io, [&] {
      connected = client.step();
      const Bytes out = client.take_output();
      if (!out.empty()) asio::write(client_end, asio::buffer(out));
      std::array<std::uint8_t, 4096> chunk;
      boost::system::error_code ec;
      const std::size_t n = client_end.read_some(asio::buffer(chunk), ec);
      if (!ec) client.feed(Bytes(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n)));
      return connected || received.done;
    });
    ASSERT_TRUE(connected) << received.tls_error;

    // The client's last flight, its request and its leaving reach the phone
    // together, before the phone has read any of them.
    client.write(framed_request());
    const Bytes last = client.take_output();
    client_end.non_blocking(false);
    asio::write(client_end, asio::buffer(last));
    client_end.close();

    test_support::run_until(io, [&] { return received.done; });
    EXPECT_EQ(received.tls_error, "");
    ASSERT_TRUE(received.request);
    EXPECT_EQ(*received.request->find_string("command"), "setIconState");
  }
}

}  // namespace

/*
 * Publishes a service record through the DNS-SD daemon and computes the tag that can go into it.
 * The constructor packs the TXT entries, registers them and then waits on the library's socket;
 * each time it becomes readable, the library processes the answer, which may call `registered`,
 * and the wait is armed again. The pending wait holds the shared State, so the destructor has to
 * set `stopped` before it frees the library's reference.
 */
#include "tests/sim/wifi_phone_advert.h"

#include <dns_sd.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/text.h"

namespace phone_sim {

namespace asio = boost::asio;

std::string sim_auth_tag(const Bytes& alt_irk, std::string_view identifier) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  // The size has to be asked for, since OpenSSL's SipHash gives 16 bytes by default and that
  // variant yields a different value, not a longer one.
  size_t size = 8;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  std::array<std::uint8_t, 8> out{};
  std::size_t written = 0;
  const bool ok = ctx && EVP_MAC_init(ctx, alt_irk.data(), alt_irk.size(), params) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(identifier.data()), identifier.size()) ==
                      1 &&
                  EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1 && written == 8;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  if (!ok) throw std::runtime_error("OpenSSL cannot compute SipHash");
  // OpenSSL writes the 64-bit value least significant byte first.
  const Bytes tag{out[5], out[4], out[3], out[2], out[1], out[0]};
  return base::base64_encode(tag);
}

struct WifiAdvert::State {
  DNSServiceRef ref = nullptr;
  std::unique_ptr<asio::posix::stream_descriptor> socket;
  bool stopped = false;
};

namespace {

void DNSSD_API registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name, const char*,
                          const char*, void*) {
  if (error != kDNSServiceErr_NoError) std::fprintf(stderr, "sim-phone: the advert %s failed: %d\n", name, error);
}

// Each time the daemon writes, its answers are processed; the descriptor
// stays the library's.
void wait_for_answers(std::shared_ptr<WifiAdvert::State> state) {
  state->socket->async_wait(asio::posix::stream_descriptor::wait_read, [state](const boost::system::error_code& ec) {
    if (ec || state->stopped) return;
    if (DNSServiceProcessResult(state->ref) != kDNSServiceErr_NoError) return;
    wait_for_answers(state);
  });
}

}  // namespace

WifiAdvert::WifiAdvert(asio::any_io_executor executor, const std::string& name, std::uint16_t port,
                       const std::vector<std::string>& txt)
    : state_(std::make_shared<State>()) {
  // The compatibility layer otherwise warns on every start.
  ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);
  // TXT wire format: each entry follows a byte with its length, so "a=b" becomes 3, 'a', '=', 'b'.
  Bytes record;
  for (const std::string& entry : txt) {
    record.push_back(static_cast<std::uint8_t>(entry.size()));
    record.insert(record.end(), entry.begin(), entry.end());
  }
  const DNSServiceErrorType error =
      DNSServiceRegister(&state_->ref, 0, 0, name.c_str(), "_remotepairing._tcp", nullptr, nullptr, htons(port),
                         static_cast<std::uint16_t>(record.size()), record.data(), registered, nullptr);
  if (error != kDNSServiceErr_NoError)
    throw std::runtime_error("the DNS-SD daemon refused the advert (" + std::to_string(error) + ")");
  state_->socket = std::make_unique<asio::posix::stream_descriptor>(executor, DNSServiceRefSockFD(state_->ref));
  wait_for_answers(state_);
}

// The order matters: the descriptor is released, not closed, because the library owns the socket
// and closes it in DNSServiceRefDeallocate. A wait already completed but not yet run sees
// `stopped` and leaves the freed reference alone.
WifiAdvert::~WifiAdvert() {
  state_->stopped = true;
  boost::system::error_code ignored;
  state_->socket->cancel(ignored);
  state_->socket->release();
  DNSServiceRefDeallocate(state_->ref);
}

}  // namespace phone_sim

// Browsing through the platform's real DNS-SD client against a private
// avahi-daemon in a network namespace (tests/sim/avahi_netns.sh): adverts
// registered here with DNSServiceRegister, their tags computed with
// OpenSSL's SipHash directly rather than through our own code.

#include <dns_sd.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <poll.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "device/devices.h"
#include "device/usb/connector.h"
#include "device/wifi/dnssd/browse.h"
#include "device/wifi/discovery.h"
#include "device/wifi/advert_match.h"
#include "device/wifi/record_routes.h"
#include "tests/device/wifi/dnssd_fixture.h"
#include "tests/sim/usbmuxd_sim.h"
#include "tests/support/drive.h"
#include "tests/support/listed_device_printer.h"
#include "tests/support/matchers.h"

namespace device::wifi {
namespace {

using namespace std::chrono_literals;
using test_support::HasValue;

// Kept in host byte order: it is converted when registering and compared as it is with the port of
// the browsed advert.
constexpr std::uint16_t advert_port = 49152;

// The advert's tag: SipHash-2-4 (OpenSSL writes the 64-bit value least
// significant byte first) keyed by the 16 irk bytes as they are, low 48 bits
// most significant byte first, in base64.
std::string openssl_tag(const std::array<std::uint8_t, 16>& irk, std::string_view message) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // Asks for the 8-byte form, since OpenSSL's SipHash gives 16 bytes by default. The parameter
  // list holds a pointer to this variable, so it must live until EVP_MAC_init has read it.
  size_t size = 8;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  std::array<std::uint8_t, 8> out{};
  std::size_t written = 0;
  // The chain stops at the first step that fails. The result is only kept here and checked after
  // the two frees, so both objects are released either way.
  const bool ok = EVP_MAC_init(ctx, irk.data(), irk.size(), params) == 1 &&
                  EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok && written == 8);
  // With the least significant byte first in out, indexes 5 down to 0 are the low 48 bits, most
  // significant first. For 0x1122334455667788, out begins 88 77 66 and the tag is 33 44 55 66 77
  // 88.
  const std::vector<std::uint8_t> tag{out[5], out[4], out[3], out[2], out[1], out[0]};
  return base::base64_encode(tag);
}

// Adverts registered with the daemon for as long as the object lives.
class Registrations {
public:
  // Giving up a reference ends its registration, so the adverts disappear with this object.
  ~Registrations() {
    for (DNSServiceRef ref : refs_) DNSServiceRefDeallocate(ref);
  }

  // Starts a registration without waiting for it; wait() has to follow before a test may count on
  // the advert. The library keeps a pointer to pending_, so the object must stay where it is from
  // here on.
  void add(const std::string& name, const std::vector<std::string>& txt) {
    const std::vector<std::uint8_t> record = txt_record(txt);
    DNSServiceRef ref = nullptr;
    // The null domain and host leave the choice to the daemon, which uses its defaults. The port
    // has to be in network byte order.
    const DNSServiceErrorType error =
        DNSServiceRegister(&ref, 0, 0, name.c_str(), "_remotepairing._tcp", nullptr, nullptr, htons(advert_port),
                           static_cast<std::uint16_t>(record.size()), record.data(), registered, &pending_);
    // On failure this leaves only add(). The reference is then neither stored nor counted, so
    // wait() does not wait for it.
    ASSERT_EQ(error, kDNSServiceErr_NoError);
    refs_.push_back(ref);
    ++pending_;
  }

  // Processes replies until every advert is established, for at most 10 s.
  void wait() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pending_ > 0 && std::chrono::steady_clock::now() < deadline) {
      std::vector<pollfd> sockets;
      // Built in the order of refs_, so index i means the same registration in both lists below.
      for (DNSServiceRef ref : refs_) sockets.push_back(pollfd{.fd = DNSServiceRefSockFD(ref), .events = POLLIN});
      // Wakes at least every 250 ms, so the deadline is checked even if no reply comes. A result
      // of 0 only means that nothing arrived in that time.
      ASSERT_GE(::poll(sockets.data(), sockets.size(), 250), 0);
      for (std::size_t i = 0; i < sockets.size(); ++i)
        if (sockets[i].revents != 0) {
          // Called only for sockets that have something to report, because it blocks until a reply
          // can be read. The callback that lowers pending_ runs inside it.
          ASSERT_EQ(DNSServiceProcessResult(refs_[i]), kDNSServiceErr_NoError);
        }
    }
    ASSERT_EQ(pending_, 0) << "the adverts were not established";
  }

private:
  // A plain C callback without an object, so the counter arrives through the context pointer. It
  // counts down after an error too; the expectation has then already failed the test, and wait()
  // need not run to its deadline.
  static void DNSSD_API registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char*,
                                   const char*, const char*, void* context) {
    EXPECT_EQ(error, kDNSServiceErr_NoError);
    --*static_cast<int*>(context);
  }

  std::vector<DNSServiceRef> refs_;
  // Registrations started but not yet answered.
  int pending_ = 0;
};

class AvahiNamespaceTest : public DnssdFixture {
protected:
  void SetUp() override {
    // The check comes before anything touches the system service, so a run without the private
    // daemon registers nothing. Skipping in SetUp also keeps the test body from running.
    if (std::getenv("PLINKORA_AVAHI_NETNS") == nullptr)
      GTEST_SKIP() << "no private avahi-daemon: run under tests/sim/avahi_netns.sh as root (ctest does when ip, "
                      "dbus-daemon and avahi-daemon are installed)";
    // Made first, as the program does, so that the library stays quiet.
    calls_ = dnssd::system_dnssd_calls();
    write_file(good_file());
    put_key(plist::Value(good_key()));  // alt_irk 0x33 * 16
    // The first key equals the one in the recorded pairing; the second belongs to no record, so
    // its advert must be seen but not matched.
    std::array<std::uint8_t, 16> ours{};
    ours.fill(0x33);
    std::array<std::uint8_t, 16> theirs{};
    theirs.fill(0x77);
    // One key is written authTag and the other authtag. The first matches only if keys are
    // compared without regard to case.
    adverts_.add("Plinkora Test Phone", {"identifier=ours-id", "authTag=" + openssl_tag(ours, "ours-id")});
    adverts_.add("Someone Else's Phone", {"identifier=theirs-id", "authtag=" + openssl_tag(theirs, "theirs-id")});
    // The tests browse right away, so the adverts must be established before SetUp returns.
    adverts_.wait();
  }

  std::shared_ptr<dnssd::DnssdCalls> calls_;
  // Declared after calls_ and therefore destroyed before it: the adverts are withdrawn while the
  // calls object is still held.
  Registrations adverts_;
};

TEST_F(AvahiNamespaceTest, BothAdvertsAreBrowsedAndOnlyOursMatchesItsRecord) {
  auto& calls = calls_;
  // Ends the browse as soon as both adverts are there; the 10 s are only the upper limit.
  const auto both = [](const std::vector<dnssd::Advert>& so_far) { return so_far.size() >= 2; };
  auto adverts = dnssd::browse_remote_pairing(*calls, calls->now() + 10s, both);
  ASSERT_THAT(adverts, HasValue());
  // Stops the test if the count is wrong, since the two adverts are then read by position, ours
  // first.
  ASSERT_EQ(adverts->size(), 2u);
  const dnssd::Advert& ours = (*adverts)[0];
  const dnssd::Advert& theirs = (*adverts)[1];
  EXPECT_EQ(ours.name, "Plinkora Test Phone");
  EXPECT_EQ(theirs.name, "Someone Else's Phone");
  EXPECT_EQ(ours.host, "plinkora-test.local.");
  EXPECT_EQ(ours.port, advert_port);
  EXPECT_EQ(ours.txt.at("identifier"), "ours-id");
  const std::vector<dnssd::Endpoint> link{dnssd::Endpoint(boost::asio::ip::make_address("192.0.2.1"), advert_port),
                                          dnssd::Endpoint(boost::asio::ip::make_address("192.0.2.2"), advert_port)};
  // The host may have further addresses, such as link-local ones, so only the presence of these
  // two is required.
  EXPECT_THAT(ours.addresses, testing::IsSupersetOf(link));
  // Rank 0 means routable IPv4. The adverts come with their addresses already sorted, so the front
  // one is the best to dial.
  EXPECT_EQ(dnssd::address_preference(ours.addresses.front()), 0);

  std::array<std::uint8_t, 16> irk{};
  irk.fill(0x33);
  // The key comes from the same bytes that OpenSSL used for the tag. A match thus shows that our
  // hash agrees with an independent implementation.
  const tethrix::TagKey key = *tethrix::tag_key(irk);
  EXPECT_TRUE(advert_matches_record(ours, key));
  EXPECT_FALSE(advert_matches_record(theirs, key));
}

TEST_F(AvahiNamespaceTest, DiscoveryFindsTheRecordedPhoneAndFillsTheTable) {
  // This test uses the real calls and the real clock, so the fixture's fake is let go.
  fake_.reset();
  boost::asio::thread_pool pool(1);
  auto& calls = calls_;
  // The pool gives the browse an executor of its own, apart from the event loop that runs the
  // discovery.
  Bonjour real{.calls = calls, .pool = pool.get_executor()};
  const auto started = calls->now();
  auto found = test_support::run_until_done(io_, discover_phones(real, 5s, context_, std::nullopt));
  // Waits until the pool's thread has finished its work before the results are examined.
  pool.join();
  ASSERT_THAT(found, HasValue());
  ASSERT_EQ(found->size(), 1u);
  // Two adverts are on the network, but only the one whose tag fits the recorded key becomes a
  // phone.
  EXPECT_EQ(found->front().udid, test_udid);
  EXPECT_LT(calls->now() - started, 5s) << "the only recorded phone answered: the browse stops early";
  context_.address_table->with_lock([&](const AddressTable& table) {
    // A failed assertion leaves only this lambda, but that is enough to keep at() from throwing on
    // a missing entry.
    ASSERT_TRUE(table.entries.contains(std::string(test_udid)));
    EXPECT_EQ(table.entries.at(std::string(test_udid)).addresses, found->front().addresses);
    EXPECT_TRUE(table.last_full_browse.has_value());
  });
}

TEST_F(AvahiNamespaceTest, TheDeviceListShowsTheRecordedPhoneOverTheNetwork) {
  boost::asio::thread_pool pool(1);
  auto routes = make_record_routes(context_, Bonjour{.calls = calls_, .pool = pool.get_executor()});
  // No usbmuxd at all: a phone found on the network hides that failure.
  usb::UsbConnector usb(tethrix::UsbmuxdUnixSocket{(temp_ / "no-usbmuxd").string()});
  Devices devices(std::move(usb), routes);
  auto listing = test_support::run_until_done(io_, devices.list_with_warnings());
  ASSERT_THAT(listing, HasValue());
  // The phone appears with the network as its transport and a Wi-Fi route, under the udid from its
  // record and not the name in its advert.
  const std::vector<core::ListedDevice> network{
      {std::string(test_udid), core::Transport::network, core::WifiRoute{}}};
  EXPECT_EQ(listing->entries, network);
  EXPECT_TRUE(listing->warnings.empty());
}

#if defined(__linux__)
// With the daemon gone, phones on the cable are still listed, and the person
// is told why the recorded phone was not looked for.
class AvahiStoppedTest : public DnssdFixture {
protected:
  void SetUp() override {
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // valid after setenv.
    const char* kept = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (kept != nullptr) bus_ = kept;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/plinkora-no-bus", 1);
  }
  // Puts the environment back for the tests that follow in this process. A variable that was not
  // set is removed again instead of being left empty.
  void TearDown() override {
    if (bus_)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->c_str(), 1);
    else
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  // Empty when the variable was not set, which is different from being set to an empty text.
  std::optional<std::string> bus_;
};

TEST_F(AvahiStoppedTest, PhonesOnTheCableAreListedWithAWarning) {
  // A usable pairing is needed: without one the discovery makes no browse, and there would be no
  // failure to warn about.
  write_file(good_file());
  put_key(plist::Value(good_key()));
  // Runs on the same event loop as the listing, so both make progress while run_until_done drives
  // it.
  phone_sim::UsbmuxdSim usbmuxd(io_.get_executor());
  usbmuxd.listen_unix(temp_ / "usbmuxd");
  // The id 3 comes back below in the route of the listed device, which ties the entry to this
  // simulated phone.
  usbmuxd.add_device({.device_id = 3, .udid = "00008030-001A2B3C4D5E6F70"});
  boost::asio::thread_pool pool(1);
  auto routes = make_record_routes(
      context_, Bonjour{.calls = dnssd::system_dnssd_calls(), .pool = pool.get_executor()});
  Devices devices(usb::UsbConnector(tethrix::UsbmuxdUnixSocket{(temp_ / "usbmuxd").string()}), routes);
  auto listing = test_support::run_until_done(io_, devices.list_with_warnings());
  ASSERT_THAT(listing, HasValue());
  const std::vector<core::ListedDevice> cable{
      {"00008030-001A2B3C4D5E6F70", core::Transport::usb, core::UsbmuxdRoute{3}}};
  EXPECT_EQ(listing->entries, cable);
  // Built from the error itself, so the comparison follows the wording of DeviceError::io and
  // fixes only the sentence around it and the cause.
  const std::string not_running =
      DeviceError::io("the system Bonjour service (avahi-daemon) is not running (the request: -65563)").text();
  EXPECT_EQ(listing->warnings, std::vector<std::string>{"Wi-Fi devices could not be looked for: " + not_running});
}

// avahi's library reports a missing daemon as an unknown error; the person
// is told which daemon is not running.
TEST(AvahiWithoutDaemonTest, ABrowseWithoutTheDaemonSaysItIsNotRunning) {
  // Kept as a string of its own for the same reason as in the fixture above: the setenv that
  // follows can make the pointer invalid.
  const char* kept = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> before = kept ? std::optional<std::string>(kept) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/plinkora-no-bus", 1);
  // Made after the bus address was changed, so that nothing is set up with the real bus first.
  auto calls = dnssd::system_dnssd_calls();
  // The empty last argument gives no condition for stopping early, so only the failure or the
  // one-second deadline can end the browse.
  auto adverts = dnssd::browse_remote_pairing(*calls, calls->now() + 1s, {});
  // Restored before the result is checked, so the environment is back in order whatever the
  // outcome.
  if (before)
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", before->c_str(), 1);
  else
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_THAT(adverts, test_support::FailsWith(
                           "the system Bonjour service (avahi-daemon) is not running (the request: -65563)"));
}
#endif

}  // namespace
}  // namespace device::wifi

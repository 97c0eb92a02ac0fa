/*
 * Runs browse_remote_pairing against a FakeDnssd whose announcements, resolve answers and
 * addresses are scripted beforehand, then checks the adverts or the error text that come back. A
 * test writes the script first and browses last, because the fake reads the script as the requests
 * are opened. The deadline and the elapsed time both come from the fake's virtual clock, so a
 * browse of seconds ends at an exact instant without waiting for it. Two tests do without the
 * fake: one browses through calls that failed to load, the other checks the error texts directly.
 */
#include "device/wifi/dnssd/browse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "tests/device/wifi/fake_dnssd.h"
#include "tests/support/matchers.h"

namespace device::wifi::dnssd {
namespace {

using namespace std::chrono_literals;
using test_support::FailsWith;
using test_support::HasValue;

// make_address throws on malformed text, so a typo in an expected address fails the test instead
// of becoming some other address.
Endpoint at(std::string_view ip, unsigned short port) {
  return Endpoint(boost::asio::ip::make_address(std::string(ip)), port);
}

// Asio compares the scope along with the address bytes, so scoped("fe80::5", 2, p) differs from
// at("fe80::5", p) and a lost scope fails the comparison.
Endpoint scoped(std::string_view ip, unsigned long scope, unsigned short port) {
  auto v6 = boost::asio::ip::make_address_v6(std::string(ip));
  v6.scope_id(scope);
  return Endpoint(v6, port);
}

// Holds one fake network per test and checks after each browse that no request was left open, on
// failure as well as on success.
class BrowseTest : public ::testing::Test {
protected:
  // The deadline is counted from the fake's current time, so a negative `allowed` gives a deadline
  // that has already passed.
  std::expected<std::vector<Advert>, std::string> browse(base::MonoClock::duration allowed, StopTest stop = {},
                                                         BrowseLimits limits = {}) {
    auto result = browse_remote_pairing(*fake_, fake_->now() + allowed, stop, limits);
    EXPECT_EQ(fake_->open_requests(), 0) << "every request is released when the browse ends";
    return result;
  }
  // Virtual time since the fake was made; it moves only through the fake's poll or advance, which
  // is why tests can compare it exactly.
  std::chrono::nanoseconds elapsed() const { return fake_->now() - fake_->start(); }

  // Held by pointer so that a test can swap in a fresh fake, with an empty script and zeroed
  // counters, for a second scenario.
  std::unique_ptr<FakeDnssd> fake_ = std::make_unique<FakeDnssd>();
};

TEST_F(BrowseTest, AServiceOnTwoInterfacesIsResolvedOnceWithItsAddressesMerged) {
  fake_->announce(10ms, "phone", 2);
  fake_->announce(20ms, "phone", 3);
  fake_->service("phone", "phone.local.", 49152, txt_record({"identifier=abc"}));
  fake_->address("phone.local.", "192.168.1.5", 2);
  fake_->address("phone.local.", "fe80::5", 2, 5ms);
  fake_->address("phone.local.", "192.168.1.5", 3, 10ms);
  fake_->address("phone.local.", "2001:db8::5", 3, 15ms);
  fake_->address("phone.local.", "0.0.0.0", 3, 16ms);
  fake_->address("phone.local.", "::", 3, 17ms);

  auto adverts = browse(1s);
  ASSERT_THAT(adverts, HasValue());
  // The link-local address comes last although it arrived before 2001:db8::5, and it carries scope
  // 2 from the interface that reported it.
  const std::vector<Advert> expected{{.name = "phone",
                                      .host = "phone.local.",
                                      .addresses = {at("192.168.1.5", 49152), at("2001:db8::5", 49152),
                                                    scoped("fe80::5", 2, 49152)},
                                      .txt = {{"identifier", "abc"}},
                                      .port = 49152}};
  EXPECT_EQ(*adverts, expected);
  EXPECT_EQ(fake_->resolves_of("phone"), 1);
  EXPECT_EQ(fake_->lookups_of("phone.local."), 1);
  EXPECT_EQ(fake_->browsed_type(), "_remotepairing._tcp");
  EXPECT_EQ(fake_->browsed_domain(), "local.");
  // Without a stop test the browse uses its whole allowance, even though the last reply came at 27
  // ms.
  EXPECT_EQ(elapsed(), 1s);
}

// The host's one address is combined with each service's own port. "b-second" resolves 50 ms
// later, after the shared lookup has been answered, and must still receive that address without a
// new lookup. "no-address" resolves but its host never answers, so it gives no advert.
TEST_F(BrowseTest, ServicesOnOneHostShareItsLookupAndOnlyAnsweredOnesAreAdverts) {
  fake_->announce(0ms, "b-second");
  fake_->announce(0ms, "a-first");
  fake_->announce(0ms, "no-address");
  fake_->service("a-first", "shared.local.", 1000, {});
  fake_->service("b-second", "shared.local.", 2000, {}, 50ms);
  fake_->service("no-address", "silent.local.", 3000, {});
  fake_->address("shared.local.", "10.0.0.7");

  auto adverts = browse(500ms);
  ASSERT_THAT(adverts, HasValue());
  ASSERT_EQ(adverts->size(), 2u);
  // The adverts come out in name order: "b-second" was announced first.
  EXPECT_EQ((*adverts)[0].name, "a-first");
  EXPECT_EQ((*adverts)[0].addresses, std::vector<Endpoint>{at("10.0.0.7", 1000)});
  EXPECT_EQ((*adverts)[1].name, "b-second");
  EXPECT_EQ((*adverts)[1].addresses, std::vector<Endpoint>{at("10.0.0.7", 2000)});
  EXPECT_EQ(fake_->lookups_of("shared.local."), 1);
}

// The first half keeps the host and changes port and text at 100 ms; the second half changes the
// host, which needs a fresh lookup.
TEST_F(BrowseTest, ALaterResolveAnswerReplacesTheRecordAndANewHostDropsTheOldAddresses) {
  fake_->announce(0ms, "phone");
  fake_->service("phone", "old.local.", 1000, txt_record({"v=1"}));
  fake_->service("phone", "old.local.", 1001, txt_record({"v=2"}), 100ms);
  fake_->address("old.local.", "10.0.0.1");
  auto moved = browse(300ms);
  ASSERT_THAT(moved, HasValue());
  ASSERT_EQ(moved->size(), 1u);
  EXPECT_EQ(moved->front().txt, (TxtMap{{"v", "2"}}));
  EXPECT_EQ(moved->front().addresses, std::vector<Endpoint>{at("10.0.0.1", 1001)}) << "the new port everywhere";

  fake_ = std::make_unique<FakeDnssd>();
  FakeDnssd& fake = *fake_;
  fake.announce(0ms, "phone");
  fake.service("phone", "old.local.", 1000, {});
  fake.service("phone", "new.local.", 1000, {}, 100ms);
  fake.address("old.local.", "10.0.0.1");
  // The delay runs from the new host's lookup at 100 ms, so this arrives at 150 ms, well inside
  // the 300 ms allowed.
  fake.address("new.local.", "10.0.0.2", 1, 50ms);
  auto rehosted = browse(300ms);
  ASSERT_THAT(rehosted, HasValue());
  ASSERT_EQ(rehosted->size(), 1u);
  EXPECT_EQ(rehosted->front().host, "new.local.");
  EXPECT_EQ(rehosted->front().addresses, std::vector<Endpoint>{at("10.0.0.2", 1000)});
}

// The browse request is still opened, and released again, but the fake is never polled, so even a
// phone announced at 0 ms goes unseen.
TEST_F(BrowseTest, ADeadlineAlreadyPastEndsInTheFirstPass) {
  fake_->announce(0ms, "phone");
  fake_->service("phone", "phone.local.", 1000, {});
  fake_->address("phone.local.", "10.0.0.1");
  auto adverts = browse(-1ms);
  ASSERT_THAT(adverts, HasValue());
  EXPECT_TRUE(adverts->empty());
  EXPECT_EQ(fake_->polls(), 0);
  EXPECT_EQ(fake_->browses(), 1);
}

// The first address makes the list non-empty at 300 ms, and the browse goes on until 450 ms to
// collect further addresses of the phone.
TEST_F(BrowseTest, TheStopTestEndsTheBrowse150msAfterItFirstHolds) {
  fake_->announce(100ms, "wanted");
  fake_->service("wanted", "wanted.local.", 1000, {});
  fake_->address("wanted.local.", "10.0.0.1", 1, 200ms);        // at 300 ms
  fake_->address("wanted.local.", "2001:db8::1", 1, 340ms);     // at 440 ms: still taken
  fake_->address("wanted.local.", "2001:db8::2", 1, 360ms);     // at 460 ms: too late
  int asked = 0;
  auto adverts = browse(5s, [&](const std::vector<Advert>& so_far) {
    ++asked;
    return !so_far.empty();
  });
  ASSERT_THAT(adverts, HasValue());
  EXPECT_EQ(elapsed(), 450ms);
  // A call with an empty list would have returned false and been followed by another, so a count
  // of one also shows that the test is not asked before there is an advert.
  EXPECT_EQ(asked, 1) << "never asked again once it held";
  ASSERT_EQ(adverts->size(), 1u);
  EXPECT_EQ(adverts->front().addresses, (std::vector<Endpoint>{at("10.0.0.1", 1000), at("2001:db8::1", 1000)}));
}

// The scripted phone would be found in an undisturbed browse, so these cases show that a failure
// is returned as an error even where, as with those at 100 ms, the phone had already answered.
TEST_F(BrowseTest, FailuresEndTheBrowseWithTheirText) {
  const std::string not_running =
      "the system Bonjour service (" + std::string(bonjour_daemon_name) + ") is not running (the request: -65563)";
  const struct {
    const char* name;
    std::function<void(FakeDnssd&)> script;
    std::string error;
  } cases[] = {
      {.name = "the daemon is not running",
       .script = [](FakeDnssd& f) { f.refuse_browse(error_service_not_running); },
       .error = not_running},
      {.name = "a null handle without a code",
       .script = [](FakeDnssd& f) { f.refuse_browse(no_error); },
       .error = "the system Bonjour service failed (the request: 0)"},
      {.name = "an error code with a handle",
       .script = [](FakeDnssd& f) { f.refuse_browse(-65540, true); },
       .error = "the system Bonjour service failed (the request: -65540)"},
      {.name = "the browse reports a refusal",
       .script = [](FakeDnssd& f) { f.browse_reports(100ms, error_policy_denied); },
       .error = "macOS did not allow looking for devices on the local network (browsing: -65570). Allow Local "
                "Network access for the app that runs Plinkora (your terminal, or the agent app that started it) "
                "in System Settings > Privacy & Security > Local Network, then try again"},
      {.name = "processing the browse fails",
       .script = [](FakeDnssd& f) { f.browse_breaks(100ms); },
       .error = "the system Bonjour service stopped browsing"},
      {.name = "the wait fails",
       .script = [](FakeDnssd& f) { f.poll_fails(EBADF); },
       .error = "waiting for Bonjour answers failed: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case keeps one case's refusal or failing poll from leaking into the
    // next.
    fake_ = std::make_unique<FakeDnssd>();
    fake_->announce(0ms, "phone");
    fake_->service("phone", "phone.local.", 1000, {});
    fake_->address("phone.local.", "10.0.0.1");
    c.script(*fake_);
    EXPECT_THAT(browse(1s), FailsWith(c.error));
  }
}

// The deadline is taken from the unloaded calls' own now(), so that must work too. The load reason
// has to reach the caller unchanged after the prefix.
TEST(MissingDnssdCalls, TheBrowseNamesWhatCouldNotBeLoaded) {
  const std::string reason =
      "plinkora_dnssd.so could not be loaded: libdns_sd.so.1: cannot open shared object file: No such file or "
      "directory";
  const std::shared_ptr<DnssdCalls> calls = missing_dnssd_calls(reason);
  EXPECT_THAT(browse_remote_pairing(*calls, calls->now() + 1s, {}, {}),
              FailsWith("the Bonjour module could not be loaded: " + reason));
}

// A refused resolve costs only its own service; the other one is still reported.
TEST_F(BrowseTest, AnInterruptedWaitOrAFailedResolveDoesNotEndTheBrowse) {
  fake_->announce(0ms, "refused");
  fake_->announce(0ms, "phone");
  fake_->refuse_resolve("refused", -65537);
  fake_->service("phone", "phone.local.", 1000, {});
  fake_->address("phone.local.", "10.0.0.1");
  auto adverts = browse(300ms);
  ASSERT_THAT(adverts, HasValue());
  ASSERT_EQ(adverts->size(), 1u);
  EXPECT_EQ(adverts->front().name, "phone");

  fake_ = std::make_unique<FakeDnssd>();
  // Two waits fail with EINTR and the third proceeds, so the browse has to poll again after an
  // interruption.
  fake_->poll_fails(EINTR, 2);
  fake_->announce(0ms, "phone");
  fake_->service("phone", "phone.local.", 1000, {});
  fake_->address("phone.local.", "10.0.0.1");
  auto interrupted = browse(300ms);
  ASSERT_THAT(interrupted, HasValue());
  EXPECT_EQ(interrupted->size(), 1u);
}

// Ten names share four hosts by i % 4, so svc0 and svc4 both sit on host0.local., and each host
// has five addresses. Every limit below is smaller than what is offered: 6 of 10 names are
// resolved, 2 of 4 hosts looked up and 3 of 5 addresses kept.
TEST_F(BrowseTest, OneBrowseTakesABoundedShareOfWhatTheNetworkAnnounces) {
  for (int i = 0; i < 10; ++i) {
    const std::string name = "svc" + std::to_string(i);
    fake_->announce(0ms, name);
    fake_->service(name, "host" + std::to_string(i % 4) + ".local.", 1000, {});
  }
  for (int h = 0; h < 4; ++h)
    for (int a = 1; a <= 5; ++a)
      fake_->address("host" + std::to_string(h) + ".local.", "10.0." + std::to_string(h) + "." + std::to_string(a));

  auto adverts = browse(1s, {}, BrowseLimits{.names = 6, .hosts = 2, .addresses = 3});
  ASSERT_THAT(adverts, HasValue());
  EXPECT_EQ(fake_->resolves(), 6);
  int lookups = 0;
  for (int h = 0; h < 4; ++h) lookups += fake_->lookups_of("host" + std::to_string(h) + ".local.");
  EXPECT_EQ(lookups, 2);
  // An empty result would let the loop below pass without checking anything.
  ASSERT_FALSE(adverts->empty());
  for (const Advert& advert : *adverts) EXPECT_EQ(advert.addresses.size(), 3u) << advert.name;
}

// Two different refusal codes share the advice on access, while a code with no special text,
// negative or positive, falls back to the general failure. The {} is replaced in a copy, so the
// template serves both refusals.
TEST(BonjourErrorTextTest, RefusalsTellWhereToAllowAccess) {
  const std::string refused =
      " did not allow looking for devices on the local network (browsing: {}). Allow Local Network access for the "
      "app that runs Plinkora (your terminal, or the agent app that started it) in System Settings > Privacy & "
      "Security > Local Network, then try again";
  const struct {
    ErrorCode code;
    std::string text;
  } cases[] = {
      {-65570, "macOS" + std::string(refused).replace(refused.find("{}"), 2, "-65570")},
      {-65555, "macOS" + std::string(refused).replace(refused.find("{}"), 2, "-65555")},
      {-65563, "the system Bonjour service (" + std::string(bonjour_daemon_name) + ") is not running (browsing: -65563)"},
      {-65537, "the system Bonjour service failed (browsing: -65537)"},
      {7, "the system Bonjour service failed (browsing: 7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(bonjour_error_text("browsing", c.code), c.text);
  }
}

}  // namespace
}  // namespace device::wifi::dnssd

/*
 * Checks the order in which a connection attempt tries addresses: those it already knows from the
 * table or the saved file, then those from a single browse. The fixture replaces dialling with a
 * function that records the address and fails, so a run goes through all its stages and the record
 * shows the path taken. Time and browsing come from the fixture's fake, so ages are exact. The
 * last tests cover dropping addresses from the table and parsing a host UUID.
 */
#include "device/wifi/connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "device/wifi/saved_addresses.h"
#include "tests/device/wifi/dnssd_fixture.h"
#include "tests/support/drive.h"

namespace device::wifi {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Endpoint = asio::ip::tcp::endpoint;

Endpoint at(std::string_view ip) { return Endpoint(asio::ip::make_address(std::string(ip)), 49152); }

class ConnectTest : public DnssdFixture {
protected:
  // The file and the key together make the pairing usable. The adverts in the tests are announced
  // with 0x33, the byte that fills this key, so they match it.
  ConnectTest() {
    write_file(good_file());
    put_key(plist::Value(good_key()));  // alt_irk 0x33 * 16
  }

  // Every dial fails with the address's error; the dialled addresses are
  // kept in order.
  WifiConnectEnv env(std::map<Endpoint, boost::system::error_code> failures) {
    WifiConnectEnv env;
    // The lambda is a coroutine, and its captures live in the lambda object, not in the
    // coroutine's frame. That object therefore has to outlive every dial started from it.
    env.dial = [this, failures](Endpoint address)
        -> asio::awaitable<std::expected<tethrix::ByteStreamPtr, boost::system::error_code>> {
      dialled_.push_back(address);
      // An address without an entry in the map makes at() throw, so a dial the test did not
      // foresee cannot pass as an ordinary failure.
      co_return std::unexpected(failures.at(address));
    };
    return env;
  }

  // Puts an entry of exactly the given age in the table, measured on the fake clock, replacing
  // what an earlier case left there.
  void cache(std::chrono::seconds age, Endpoint address) {
    const auto found_at = fake_->now() - age;
    context_.address_table->with_lock([&](AddressTable& table) {
      table.entries[std::string(test_udid)] = AddressEntry{found_at, {address}};
    });
  }

  // Grows over the whole test, so a loop over cases has to clear it before each run.
  std::vector<Endpoint> dialled_;
};

TEST_F(ConnectTest, CachedAddressesAreTriedWhileYoungAndAStaleAnswerLeadsToOneBrowse) {
  const Endpoint cached = at("10.0.0.7");
  const Endpoint announced = at("192.168.1.20");
  struct Case {
    const char* name;
    std::chrono::seconds age;
    boost::system::error_code cached_failure;
    bool cached_tried;
  };
  // The ages stand on both sides of the limit: at 299 s the entry is still tried, at 300 s it is
  // already too old. The two young rows show that the kind of failure does not matter.
  const Case cases[] = {
      {"299 s old, refused", 299s, asio::error::connection_refused, true},
      // The phone moved: its old address is unreachable now.
      {"299 s old, unreachable", 299s, asio::error::host_unreachable, true},
      {"300 s old", 300s, asio::error::connection_refused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dialled_.clear();
    cache(c.age, cached);
    // The counter runs on through all the cases, so each case compares with its value beforehand.
    const int browses_before = fake_->browses();
    // The time of an announcement is counted from the fake's start. Passing the time elapsed so
    // far makes the advert available from this moment, wherever earlier cases left the clock.
    announce_phone(fake_->now() - fake_->start(), "ours", 0x33, "192.168.1.20");
    auto dial = env({{cached, c.cached_failure}, {announced, asio::error::connection_refused}});
    auto outcome = test_support::run_until_done(
        io_, discover_and_connect(context_, bonjour(), std::string(test_udid), std::move(dial)));
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error().kind(), DeviceError::Kind::no_device);
    std::vector<Endpoint> expected;
    // The old address, if tried at all, comes before the browsed one.
    if (c.cached_tried) expected.push_back(cached);
    expected.push_back(announced);
    EXPECT_EQ(dialled_, expected);
    EXPECT_EQ(fake_->browses(), browses_before + 1);
    // Stops here when no phase was reported, because front() on an empty container is undefined.
    ASSERT_FALSE(outcome.phases.empty());
    EXPECT_EQ(outcome.phases.front().first, "discovery");
  }
}

TEST_F(ConnectTest, SavedAddressesStandInForAnEmptyTableAndAnyFailureThereLeadsToOneBrowse) {
  const Endpoint saved = at("10.0.0.7");
  const Endpoint announced = at("192.168.1.20");
  const struct {
    const char* name;
    boost::system::error_code failure;
  } cases[] = {
      {"refused", asio::error::connection_refused},
      {"unreachable", asio::error::host_unreachable},
      // Another host took the address and holds the port open: still the
      // browse decides.
      {"timed out", asio::error::timed_out},
  };
  // Read from the file by this run, or put in the table by a listing that
  // reached the phone there: a TCP answer is no proof of the phone either way.
  for (const bool listed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (listed ? ", listed" : ", from the file"));
      dialled_.clear();
      // The browse of an earlier case can have put the phone back in the table, so each case
      // starts by emptying it.
      context_.address_table->with_lock([&](AddressTable& table) {
        table.entries.clear();
        if (listed)
          table.entries[std::string(test_udid)] =
              AddressEntry{.found_at = fake_->now(), .addresses = {saved}, .source = AddressSource::saved};
      });
      // Failed attempts leave the file alone, as the last check shows, so a file saved by an
      // earlier case has to be removed here.
      ASSERT_TRUE(remove_saved_addresses(context_.folder, test_udid).has_value());
      if (!listed) {
        ASSERT_TRUE(save_addresses(context_.folder, test_udid, {saved}).has_value());
      }
      const int browses_before = fake_->browses();
      announce_phone(fake_->now() - fake_->start(), "ours", 0x33, "192.168.1.20");
      auto dial = env({{saved, c.failure}, {announced, asio::error::connection_refused}});
      auto outcome = test_support::run_until_done(
          io_, discover_and_connect(context_, bonjour(), std::string(test_udid), std::move(dial)));
      ASSERT_FALSE(outcome.result.has_value());
      // One dial to each, the saved address first. Had the saved address been skipped or the
      // browse left out, the list would have one entry.
      EXPECT_EQ(dialled_, (std::vector<Endpoint>{saved, announced}));
      EXPECT_EQ(fake_->browses(), browses_before + 1);
      // The listed cases never had a file and must still have none; the others must still have the
      // one address saved above, though dialling it failed.
      EXPECT_EQ(load_saved_addresses(context_.folder, test_udid),
                listed ? std::vector<Endpoint>{} : std::vector<Endpoint>{saved})
          << "only a connection writes them";
    }
  }
}

TEST_F(ConnectTest, ForgettingAnAddressDropsTheEntryWithItsLast) {
  context_.address_table->with_lock([&](AddressTable& table) {
    table.entries[std::string(test_udid)] = AddressEntry{fake_->now(), {at("10.0.0.1"), at("10.0.0.2")}};
  });
  forget_connection(*context_.address_table, test_udid, at("10.0.0.1"));
  // The lambda returns the map by value, so the checks below work on a copy and need no lock.
  auto left = context_.address_table->with_lock([](AddressTable& t) { return t.entries; });
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->second.addresses, std::vector<Endpoint>{at("10.0.0.2")});
  forget_connection(*context_.address_table, test_udid, at("10.0.0.2"));
  // An unknown phone is ignored: the call neither fails nor adds an entry for it.
  forget_connection(*context_.address_table, "no such phone", at("10.0.0.2"));
  EXPECT_TRUE(context_.address_table->with_lock([](AddressTable& t) { return t.entries.empty(); }));
}

TEST(HostUuid, ParsesOnlyTheDashedForm) {
  EXPECT_TRUE(parse_host_uuid("6F1D2C3B-4A59-4E8F-9D0C-1B2A3C4D5E6F").has_value());
  // The damaged forms are an empty text, one without dashes, one whose last character is no hex
  // digit, and one with an underscore in place of the last dash.
  for (const char* damaged : {"", "6F1D2C3B4A594E8F9D0C1B2A3C4D5E6F", "6F1D2C3B-4A59-4E8F-9D0C-1B2A3C4D5E6G",
                              "6F1D2C3B-4A59-4E8F-9D0C_1B2A3C4D5E6F"}) {
    SCOPED_TRACE(damaged);
    EXPECT_FALSE(parse_host_uuid(damaged).has_value());
  }
  // Lower-case digits are accepted too, and the bytes keep the order of the text: the first pair
  // becomes byte 0 and the last becomes byte 15.
  const auto uuid = parse_host_uuid("00112233-4455-6677-8899-aabbccddeeff");
  ASSERT_TRUE(uuid);
  EXPECT_EQ((*uuid)[0], 0x00);
  EXPECT_EQ((*uuid)[15], 0xFF);
}

}  // namespace
}  // namespace device::wifi

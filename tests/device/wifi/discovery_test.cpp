/*
 * Checks what a discovery run returns and what it does to the shared address table. The fixture
 * records two phones, and the fake both announces adverts and keeps the time, so the length of a
 * browse can be compared exactly. A browse for every phone replaces the table, a browse for one
 * phone changes only that phone's entry, and a failed browse changes nothing. Without a usable
 * pairing no browse is started.
 */
#include "device/wifi/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "tests/device/wifi/dnssd_fixture.h"
#include "tests/support/drive.h"
#include "tests/support/matchers.h"

namespace device::wifi {
namespace {

using namespace std::chrono_literals;
using dnssd::Endpoint;
using dnssd::FoundPhone;
using test_support::FailsWith;
using test_support::HasValue;

// Recorded by the fixture but never announced. As long as it is missing, a browse for every phone
// cannot end early.
constexpr std::string_view second_udid = "00008120-0000000000000002";

Endpoint at(std::string_view ip) { return Endpoint(boost::asio::ip::make_address(std::string(ip)), 49152); }

class DiscoveryTest : public DnssdFixture {
protected:
  DiscoveryTest() {
    write_file(good_file());
    put_key(plist::Value(good_key()));  // alt_irk 0x33 * 16
    record_phone(std::string(second_udid), 0x44);
  }

  // Runs one discovery to its end on the fixture's event loop. Without a udid it looks for every
  // recorded phone.
  std::expected<std::vector<FoundPhone>, DeviceError> discover(std::chrono::nanoseconds allowed,
                                                               std::optional<std::string> udid) {
    return test_support::run_until_done(io_, discover_phones(bonjour(), allowed, context_, std::move(udid)));
  }

  // Returns a copy taken under the lock, so a test can compare it at leisure and later changes do
  // not reach it.
  AddressTable table() const {
    return context_.address_table->with_lock([](const AddressTable& t) { return t; });
  }
  void set_table(AddressTable t) {
    context_.address_table->with_lock([&](AddressTable& table) { table = std::move(t); });
  }
};

TEST_F(DiscoveryTest, ABrowseForEveryPhoneRefreshesTheWholeTable) {
  announce_phone(0ms, "ours", 0x33, "192.168.1.20");
  // No recorded phone has the key 0x99, so this advert must show up neither in the result nor in
  // the table.
  announce_phone(0ms, "foreign", 0x99, "192.168.1.99");
  const auto before = fake_->start() - 1h;
  // One entry belongs to a phone that does not answer and one holds an outdated address. The
  // browse has to drop the first and replace the second.
  set_table(AddressTable{.entries = {{"gone", AddressEntry{before, {at("10.9.9.9")}}},
                                     {std::string(test_udid), AddressEntry{before, {at("10.0.0.1")}}}},
                         .last_full_browse = before});

  auto found = discover(2500ms, std::nullopt);
  ASSERT_THAT(found, HasValue());
  const std::vector<FoundPhone> expected{{.udid = std::string(test_udid), .addresses = {at("192.168.1.20")}}};
  EXPECT_EQ(*found, expected);
  EXPECT_EQ(fake_->now() - fake_->start(), 2500ms) << "the second phone never answered";

  const AddressTable after = table();
  // The time stored is the end of the browse, 2500 ms after the start, not its beginning.
  EXPECT_EQ(after.last_full_browse, fake_->now());
  ASSERT_EQ(after.entries.size(), 1u);
  const AddressEntry& entry = after.entries.at(std::string(test_udid));
  EXPECT_EQ(entry.found_at, fake_->now());
  EXPECT_EQ(entry.addresses, expected.front().addresses);
}

TEST_F(DiscoveryTest, ABrowseForOnePhoneStopsEarlyAndLeavesTheRestOfTheTable) {
  announce_phone(0ms, "ours", 0x33, "192.168.1.20", 300ms);
  const auto before = fake_->start() - 1h;
  set_table(AddressTable{.entries = {{"other", AddressEntry{before, {at("10.9.9.9")}}}}, .last_full_browse = before});

  auto found = discover(5s, std::string(test_udid));
  ASSERT_THAT(found, HasValue());
  ASSERT_EQ(found->size(), 1u);
  // Only a small part of the 5 s allowed is used: the browse ends once the wanted phone is found,
  // although the second recorded phone is still missing.
  EXPECT_EQ(fake_->now() - fake_->start(), 450ms);

  const AddressTable after = table();
  // A browse for one phone says nothing about the others, so it must not count as a full one or
  // remove their entries.
  EXPECT_EQ(after.last_full_browse, before);
  EXPECT_EQ(after.entries.size(), 2u);
  EXPECT_TRUE(after.entries.contains("other"));
  EXPECT_EQ(after.entries.at(std::string(test_udid)).found_at, fake_->now());
}

TEST_F(DiscoveryTest, ABrowseThatFailsOrStopsIsAnIoError) {
  fake_->refuse_browse(-65537);
  auto refused = discover(1s, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DeviceError::Kind::io);
  EXPECT_EQ(refused.error().detail(), "the system Bonjour service failed (the request: -65537)");
  EXPECT_FALSE(table().last_full_browse.has_value()) << "a failed browse changes no table";

  // A new fake takes the place of the one that refuses, so the second half reaches polling. Its
  // exception must come back as an error value whose text carries the message.
  fake_ = std::make_shared<FakeDnssd>();
  fake_->poll_throws("the thread gave up");
  auto stopped = discover(1s, std::nullopt);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), DeviceError::Kind::io);
  EXPECT_EQ(stopped.error().detail(), "network discovery stopped: the thread gave up");
}

// Unlike the fixture above, it records nothing, so the test decides which parts of a pairing
// exist.
class DiscoveryWithoutUsableRecordTest : public DnssdFixture {};

TEST_F(DiscoveryWithoutUsableRecordTest, NoUsablePairingMeansNoCallAtAll) {
  write_file(good_file());  // without its key it cannot be used
  // An unrelated entry that has to survive: a run without a browse must not be taken for one that
  // found no phones, which would empty the table.
  const AddressEntry kept{.found_at = fake_->start() - 1h, .addresses = {at("10.9.9.9")}};
  context_.address_table->with_lock([&](AddressTable& t) { t.entries["other"] = kept; });

  auto found = test_support::run_until_done(io_, discover_phones(bonjour(), 1s, context_, std::nullopt));
  EXPECT_THAT(found, HasValue(testing::IsEmpty()));
  EXPECT_EQ(fake_->browses(), 0);
  // The clock did not move, so the call returned at once instead of waiting out its second.
  EXPECT_EQ(fake_->now(), fake_->start());
  context_.address_table->with_lock([&](const AddressTable& t) {
    EXPECT_FALSE(t.last_full_browse.has_value());
    EXPECT_EQ(t.entries.size(), 1u);
  });
}

}  // namespace
}  // namespace device::wifi

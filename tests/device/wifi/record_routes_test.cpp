/*
 * Checks how recorded phones are listed and warned about, and when a listing browses the network,
 * reuses its address table or dials saved addresses. The first test works on a record file alone;
 * the network tests write record and key files, announce simulated phones, then run
 * find_on_network() against a fake clock. The browse counter tells a reused table from a new
 * browse, and the list of dialled endpoints shows whether saved addresses were tried. The files
 * must be in place before the first listing, since they decide which phones are looked for.
 */
#include "device/wifi/record_routes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "device/wifi/saved_addresses.h"
#include "tests/device/wifi/dnssd_fixture.h"
#include "tests/device/wifi/record_fixture.h"
#include "tests/support/drive.h"

namespace device::wifi {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using Endpoint = asio::ip::tcp::endpoint;

using test_support::read_file;

class RecordRoutesTest : public RecordFixture {};

TEST_F(RecordRoutesTest, AnOldRecordIsListedAndWarnedAboutOnceRetired) {
  // Format 1 turns a good record into one of an earlier version: still listed under its udid, but
  // reported as unusable.
  auto old = good_file();
  old.set("format", 1);
  write_file(old);
  // The test's own pool stands for the runtime's; it outlives the routes.
  boost::asio::thread_pool pool(1);
  const auto routes = make_record_routes(context_, pool.get_executor());

  EXPECT_EQ(routes->recorded(), std::vector<std::string>{std::string(test_udid)});
  EXPECT_TRUE(routes->has_record(std::string(test_udid)));
  EXPECT_FALSE(routes->has_record("00008110-0000000000000009"));

  const UnusableWifiRecord retired{
      .udid = std::string(test_udid),
      .created = "2025-03-01T08:05:09Z",
      .reason = std::string(earlier_version_reason),
      .device_name = "Anna's iPhone",
      .old_key = true,
  };
  const std::vector<std::string> expected{wifi_setup_again_message(retired)};
  // Asking for warnings also replaces the record on disk with the dictionary compared on the next
  // line, so this call has to come before the file is read.
  EXPECT_EQ(routes->record_warnings(), expected);
  EXPECT_EQ(read_file(record_path()), plist::write_xml(plist::Value(unusable_record_dictionary(retired))));
  struct stat file {};
  ASSERT_EQ(::stat(record_path().c_str(), &file), 0);
  // The mask drops the file type bits that stat also reports in st_mode; the rewritten file must
  // stay readable and writable by its owner alone.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  // The retired form warns again on the next listing.
  EXPECT_EQ(routes->record_warnings(), expected);
}

class RecordRoutesOnNetworkTest : public DnssdFixture {
protected:
  std::vector<std::string> find(WifiRoutes& routes) {
    auto found = test_support::run_until_done(io_, routes.find_on_network());
    // The error text is evaluated just when the expectation fails, so error() is not called on a
    // result that holds a value. The empty list returned then makes the caller's comparison fail
    // too.
    EXPECT_TRUE(found.has_value()) << found.error().text();
    return found ? *found : std::vector<std::string>{};
  }
};

TEST_F(RecordRoutesOnNetworkTest, AListingReusesABrowseThatFoundEveryPhoneForTenSeconds) {
  write_file(good_file());
  put_key(plist::Value(good_key()));  // alt_irk 0x33 * 16
  announce_phone(0ms, "ours", 0x33, "192.168.1.20");
  const auto routes = make_record_routes(context_, bonjour());
  EXPECT_TRUE(routes->record_warnings().empty());

  const std::vector<std::string> ours{std::string(test_udid)};
  EXPECT_EQ(find(*routes), ours);
  EXPECT_EQ(fake_->browses(), 1);

  // 9.999 s and then 1 ms more put the third listing at exactly 10 s, so an age of 10 s already
  // counts as too old. The reuse in between does not renew the table: otherwise the third listing
  // would find it 1 ms old.
  fake_->advance(9999ms);
  EXPECT_EQ(find(*routes), ours);
  EXPECT_EQ(fake_->browses(), 1) << "9.999 s after the browse the table is reused";

  fake_->advance(1ms);
  EXPECT_EQ(find(*routes), ours);
  EXPECT_EQ(fake_->browses(), 2) << "10 s after it the network is browsed again";
}

TEST_F(RecordRoutesOnNetworkTest, ARecordedPhoneMissingFromTheTableIsLookedForAtEachListing) {
  write_file(good_file());
  put_key(plist::Value(good_key()));
  const std::string other = "00008120-0000000000000002";
  // Recorded but not announced: the browse cannot end at the first match and runs its full 2.5 s,
  // and the table stays incomplete.
  record_phone(other, 0x44);
  announce_phone(0ms, "ours", 0x33, "192.168.1.20");
  const auto routes = make_record_routes(context_, bonjour());

  const std::vector<std::string> ours{std::string(test_udid)};
  EXPECT_EQ(find(*routes), ours);
  EXPECT_EQ(fake_->now() - fake_->start(), 2500ms) << "the second recorded phone never answered";
  EXPECT_EQ(fake_->browses(), 1);

  // 1 s is far below the 10 s of reuse, so the new browse comes from the missing phone, not from
  // the table's age.
  fake_->advance(1s);
  EXPECT_EQ(find(*routes), ours);
  EXPECT_EQ(fake_->browses(), 2) << "a phone that is not in the table is looked for again at once";

  // Back on the network: the next listing shows it, and then the table holds.
  announce_phone(0ms, "other", 0x44, "192.168.1.21");
  fake_->advance(1s);
  std::vector<std::string> both{other, std::string(test_udid)};
  // The listing is expected in sorted order, whichever of the two udids is the smaller.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(find(*routes), both);
  EXPECT_EQ(fake_->browses(), 3);
  fake_->advance(1s);
  EXPECT_EQ(find(*routes), both);
  EXPECT_EQ(fake_->browses(), 3) << "every recorded phone is in the table";
}

class SavedAddressListingTest : public RecordRoutesOnNetworkTest {
protected:
  SavedAddressListingTest() {
    write_file(good_file());
    put_key(plist::Value(good_key()));  // alt_irk 0x33 * 16
  }

  // Connects where `answering` holds; refuses elsewhere. Dialled addresses
  // are kept in order.
  WifiConnectEnv env(std::vector<Endpoint> answering) {
    WifiConnectEnv env;
    // The list is captured by value because dialling happens after env() has returned. The closure
    // must stay alive while a dial is suspended, as a coroutine lambda reads its captures from the
    // closure, not from its own frame.
    env.dial = [this, answering](Endpoint address)
        -> asio::awaitable<std::expected<tethrix::ByteStreamPtr, boost::system::error_code>> {
      dialled_.push_back(address);
      if (std::find(answering.begin(), answering.end(), address) == answering.end())
        co_return std::unexpected(boost::system::error_code(asio::error::connection_refused));
      // Success carries an empty stream pointer: the listing learns that the address answered and
      // gets no connection to read from.
      co_return tethrix::ByteStreamPtr();
    };
    return env;
  }

  std::vector<Endpoint> dialled_;
};

TEST_F(SavedAddressListingTest, SavedAddressesThatAnswerEndTheListingAndTheBrowseBesideIt) {
  const Endpoint saved(asio::ip::make_address("10.0.0.7"), 49152);
  ASSERT_TRUE(save_addresses(context_.folder, test_udid, {saved}).has_value());
  // The browse can end only by being abandoned: the listing must come from
  // the saved address, and the browse must let its thread go.
  fake_->block_waits();
  const auto routes = make_record_routes(context_, bonjour(), env({saved}));
  EXPECT_EQ(find(*routes), std::vector<std::string>{std::string(test_udid)});
  EXPECT_EQ(dialled_, std::vector<Endpoint>{saved});
  // Joining waits for the browse's thread, so the request count is read after the thread has
  // finished; a browse that ignored being abandoned would block here.
  pool_.join();
  EXPECT_EQ(fake_->open_requests(), 0) << "the abandoned browse released its requests";

  // The table holds the phone as a browse for every phone would.
  fake_->advance(9s);
  EXPECT_EQ(find(*routes), std::vector<std::string>{std::string(test_udid)});
  EXPECT_EQ(dialled_.size(), 1u) << "reused within 10 s";
  EXPECT_EQ(fake_->browses(), 1);
}

TEST_F(SavedAddressListingTest, StaleOrMissingSavedAddressesLeaveTheListingToTheBrowse) {
  const std::string other = "00008120-0000000000000002";
  // In the second case nothing is dialled, although the first phone has a saved address: when a
  // recorded phone has none, the listing goes straight to the browse.
  const struct {
    const char* name;
    bool other_recorded;  // a second phone, with no saved addresses
    std::vector<Endpoint> dialled;
  } cases[] = {
      {.name = "the saved address is refused",
       .other_recorded = false,
       .dialled = {Endpoint(asio::ip::make_address("10.0.0.7"), 49152)}},
      {.name = "one recorded phone has none saved", .other_recorded = true, .dialled = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second phone's record stays in the folder for the rest of the test, so this case has to
    // come last.
    if (c.other_recorded) record_phone(other, 0x44);
    ASSERT_TRUE(save_addresses(context_.folder, test_udid, {Endpoint(asio::ip::make_address("10.0.0.7"), 49152)})
                    .has_value());
    // The fake clock and its browse counter carry over from case to case, hence the elapsed time
    // here and the difference taken below.
    announce_phone(fake_->now() - fake_->start(), "ours", 0x33, "192.168.1.20");
    dialled_.clear();
    const int browses_before = fake_->browses();
    const auto routes = make_record_routes(context_, bonjour(), env({}));
    EXPECT_EQ(find(*routes), std::vector<std::string>{std::string(test_udid)});
    EXPECT_EQ(dialled_, c.dialled);
    EXPECT_EQ(fake_->browses(), browses_before + 1);
  }
}

TEST_F(RecordRoutesOnNetworkTest, AFailedBrowseIsTheListingsFailure) {
  write_file(good_file());
  put_key(plist::Value(good_key()));
  fake_->refuse_browse(dnssd::error_service_not_running);
  const auto routes = make_record_routes(context_, bonjour());
  auto found = test_support::run_until_done(io_, routes->find_on_network());
  ASSERT_FALSE(found.has_value());
  // The errors are compared by text, so both the failing step and the error number have to reach
  // the message.
  EXPECT_EQ(found.error().text(), DeviceError::io(dnssd::bonjour_error_text("the request", -65563)).text());
}

}  // namespace
}  // namespace device::wifi

#include "device/wifi/record_routes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>

#include "tests/device/wifi/record_fixture.h"
#include "tests/support/drive.h"

namespace device::wifi {
namespace {

using test_support::read_file;

class RecordRoutesTest : public RecordFixture {};

TEST_F(RecordRoutesTest, AnOldRecordIsListedAndWarnedAboutOnceRetired) {
  auto old = good_file();
  old.set("format", 1);
  write_file(old);
  const auto routes = make_record_routes(context_);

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
  EXPECT_EQ(routes->record_warnings(), expected);
  EXPECT_EQ(read_file(record_path()), plist::write_xml(plist::Value(unusable_record_dictionary(retired))));
  struct stat file {};
  ASSERT_EQ(::stat(record_path().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  // The retired form warns again on the next listing.
  EXPECT_EQ(routes->record_warnings(), expected);
}

TEST_F(RecordRoutesTest, AUsableRecordGivesNoWarningAndNoPhoneIsFoundYet) {
  write_file(good_file());
  put_key(plist::Value(good_key()));
  const auto routes = make_record_routes(context_);

  EXPECT_TRUE(routes->record_warnings().empty());
  boost::asio::io_context io;
  auto found = test_support::run_ready(io, routes->find_on_network());
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_TRUE((*found)->empty());
}

}  // namespace
}  // namespace device::wifi

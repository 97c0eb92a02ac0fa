/*
 * Checks the file that keeps a phone's saved network addresses: the round trip through save and
 * load, the limit on its length, its removal, and what is read from damaged content. Each test
 * gets its own temporary folder, and one fixed udid names the file in it. Loading answers trouble
 * with an empty list, while saving and naming the file return failures, so the tests look at
 * different results for each.
 */
#include "device/wifi/saved_addresses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <boost/asio/ip/address.hpp>

#include "tests/support/temp_folder.h"

namespace device::wifi {
namespace {

using Endpoint = boost::asio::ip::tcp::endpoint;
constexpr std::string_view udid = "00008110-000A1B2C3D4E5F60";

Endpoint at(std::string_view ip, unsigned short port = 49152) {
  return Endpoint(boost::asio::ip::make_address(std::string(ip)), port);
}

class SavedAddressesTest : public ::testing::Test {
protected:
  // The dereference needs a valid identifier, as the result holds no path for a bad one.
  std::filesystem::path file() const { return *saved_addresses_file(folder_.path(), udid); }
  // The temporary stream truncates the old file and closes at the end of the statement, so the
  // text is written out before the next load.
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }

  test_support::TempFolder folder_;
};

TEST_F(SavedAddressesTest, KeptInOrderInAPrivateFileBesideTheRecord) {
  EXPECT_EQ(file(), folder_.path() / "00008110-000A1B2C3D4E5F60.addresses.json");
  EXPECT_TRUE(load_saved_addresses(folder_.path(), udid).empty()) << "no file yet";

  boost::asio::ip::address_v6 link_local = boost::asio::ip::make_address_v6("fe80::1c2b:3a4d");
  // Endpoint equality compares the scope id too, so the comparison below fails if the interface is
  // lost between save and load.
  link_local.scope_id(::if_nametoindex("lo"));
  const std::vector<Endpoint> addresses{at("192.168.1.20"), Endpoint(link_local, 49153), at("2001:db8::5", 62078)};
  ASSERT_TRUE(save_addresses(folder_.path(), udid, addresses).has_value());
  EXPECT_EQ(load_saved_addresses(folder_.path(), udid), addresses);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Replaced whole, and never more than a phone has.
  std::vector<Endpoint> many;
  for (int i = 1; i <= 12; ++i) many.push_back(at("10.0.0." + std::to_string(i)));
  ASSERT_TRUE(save_addresses(folder_.path(), udid, many).has_value());
  // Twelve addresses exceed the limit: the first max_saved_addresses in the given order survive,
  // and the three saved earlier are gone.
  const std::vector<Endpoint> kept(many.begin(), many.begin() + max_saved_addresses);
  EXPECT_EQ(load_saved_addresses(folder_.path(), udid), kept);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1) << "no temporary file left";

  ASSERT_TRUE(remove_saved_addresses(folder_.path(), udid).has_value());
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(remove_saved_addresses(folder_.path(), udid).has_value()) << "a missing file is no failure";
}

TEST_F(SavedAddressesTest, ADamagedFileGivesWhatItHoldsThatIsGoodOrNothing) {
  const struct {
    const char* name;
    std::string text;
    std::vector<Endpoint> loaded;
  } cases[] = {
      {.name = "empty", .text = "", .loaded = {}},
      {.name = "not JSON", .text = "{\"addresses\": [", .loaded = {}},
      {.name = "cut short", .text = R"({"addresses":[{"ip":"10.0.0.1","port":49152})", .loaded = {}},
      {.name = "an array", .text = R"([{"ip":"10.0.0.1","port":49152}])", .loaded = {}},
      {.name = "addresses not a list", .text = R"({"addresses":"10.0.0.1"})", .loaded = {}},
      {.name = "bad entries skipped",
       .text = R"({"addresses":[{"ip":"10.0.0.300","port":1},{"ip":"10.0.0.2","port":0},)"
               R"({"ip":"10.0.0.3","port":65536},{"ip":"10.0.0.4","port":-1},{"ip":"10.0.0.5","port":"80"},)"
               R"({"ip":"0.0.0.0","port":80},{"ip":7,"port":80},{"port":80},"10.0.0.6",)"
               R"({"ip":"10.0.0.7","port":49152}]})",
       .loaded = {at("10.0.0.7")}},
      {.name = "invalid UTF-8", .text = "{\"addresses\":[{\"ip\":\"\xff\",\"port\":1}]}", .loaded = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    EXPECT_EQ(load_saved_addresses(folder_.path(), udid), c.loaded);
  }
  // Too large to be one: refused unread.
  write(std::string(max_record_bytes + 1, ' '));
  EXPECT_TRUE(load_saved_addresses(folder_.path(), udid).empty());
}

TEST_F(SavedAddressesTest, OnlyADeviceIdentifierNamesAFile) {
  // The identifier becomes part of a file name, so empty text, dots and slashes are refused.
  // Loading has no failure to return and gives an empty list instead.
  for (const char* bad : {"", "../x", "a.b", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(saved_addresses_file(folder_.path(), bad).has_value());
    EXPECT_FALSE(save_addresses(folder_.path(), bad, {at("10.0.0.1")}).has_value());
    EXPECT_TRUE(load_saved_addresses(folder_.path(), bad).empty());
  }
}

}  // namespace
}  // namespace device::wifi

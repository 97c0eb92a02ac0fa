// The identity retry of a Wi-Fi connection on a virtual clock: an address
// whose phone does not prove itself is forgotten and the rest are raced
// again, until twice the step limit has passed.
#include "device/wifi/connect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "tests/device/memory_stream.h"
#include "tests/device/wifi/record_fixture.h"
#include "tests/support/drive.h"
#include "tests/support/virtual_clock.h"

namespace device::wifi {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Endpoint = asio::ip::tcp::endpoint;
using nlohmann::json;

Endpoint at(int last) { return Endpoint(asio::ip::make_address("192.0.2." + std::to_string(last)), 49152); }

// One remote-pairing frame from the phone.
std::vector<std::uint8_t> phone_frame(json body, int sequence) {
  // The doubled braces matter: the JSON library makes an object of a list whose elements are pairs
  // starting with a string, so each level needs one brace for the object and one for the pair.
  const json document = {{"message", {{"plain", {{"_0", std::move(body)}}}}},
                         {"originatedBy", "device"},
                         {"sequenceNumber", sequence}};
  const std::string text = document.dump();
  std::vector<std::uint8_t> frame{'R', 'P', 'P', 'a', 'i', 'r', 'i', 'n', 'g'};
  // The length follows the magic as two bytes, high byte first: a text of 300 bytes gives 1 and
  // 44. Text above 65535 bytes would not fit.
  frame.push_back(static_cast<std::uint8_t>(text.size() >> 8));
  frame.push_back(static_cast<std::uint8_t>(text.size()));
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

// How the device at an address answers once connected.
enum class Peer {
  rejects,  // refuses pair-verify before proving anything: WifiIdentity
  closes,   // hangs up at once: not an identity failure
};

struct Address {
  Peer peer;
  core::Duration connects_after = core::Duration::zero();
};

class ConnectRetryTest : public RecordFixture {
protected:
  ConnectRetryTest() {
    write_file(good_file());
    put_key(plist::Value(good_key()));
  }

  WifiConnectEnv env(std::map<Endpoint, Address> addresses) {
    WifiConnectEnv env;
    // The environment keeps a pointer to the fixture's clock, so waits and deadlines of the
    // connection run on virtual time.
    env.clock = &clock_;
    env.dial = [this, addresses](Endpoint address)
        -> asio::awaitable<std::expected<tethrix::ByteStreamPtr, boost::system::error_code>> {
      // at() throws for an address missing from the case, so a dial to an unexpected address does
      // not pass unnoticed.
      const Address& a = addresses.at(address);
      co_await clock_.sleep(a.connects_after);
      // Noted after the sleep: an attempt cancelled while it sleeps leaves by an exception and is
      // not counted. In the slow case the addresses that lose a race therefore do not appear.
      connected_.push_back(address);
      std::vector<std::vector<std::uint8_t>> chunks;
      // A rejecting phone sends two frames, an empty handshake response and then the rejection. A
      // closing one sends none, so the first read already meets the end of the stream.
      if (a.peer == Peer::rejects) {
        chunks.push_back(phone_frame({{"response", {{"_1", {{"handshake", {{"_0", json::object()}}}}}}}}, 0));
        chunks.push_back(phone_frame({{"event", {{"_0", {{"pairingRejectedWithError", 1}}}}}}, 1));
      }
      co_return std::make_unique<test_support::MemoryStream>(std::move(chunks), test_support::MemoryStream::Ending::end);
    };
    return env;
  }

  void cache(std::vector<Endpoint> addresses) {
    context_.address_table->with_lock([&](AddressTable& table) {
      table.entries[std::string(test_udid)] = AddressEntry{{}, std::move(addresses)};
    });
  }
  std::optional<std::vector<Endpoint>> cached() {
    // The list is copied out while the lock is held. No entry gives nullopt, which keeps a phone
    // that was forgotten apart from one whose list is empty.
    return context_.address_table->with_lock([](AddressTable& table) -> std::optional<std::vector<Endpoint>> {
      const auto entry = table.entries.find(test_udid);
      if (entry == table.entries.end()) return std::nullopt;
      return entry->second.addresses;
    });
  }

  asio::io_context io_;
  test_support::VirtualClock clock_;
  std::vector<Endpoint> connected_;
};

TEST_F(ConnectRetryTest, AnAddressThatFailsTheIdentityCheckIsForgottenAndTheRestAreRaced) {
  struct Case {
    const char* name;
    std::map<Endpoint, Address> addresses;
    std::vector<Endpoint> order;
    DeviceError::Kind kind;
    std::vector<Endpoint> connected;
    std::optional<std::vector<Endpoint>> left_in_table;
    core::Duration took;
  };
  // Each connection takes 9 s: the retries at 9 s and 18 s start before the
  // 20 s deadline, the one ending at 27 s is the last.
  const Address slow_rejects{Peer::rejects, 9s};
  // In the second case at(1) is rejected and forgotten, then at(2) hangs up. That is no identity
  // failure, so it ends the connection with its own error and at(2) stays in the table. When the
  // only address is forgotten, the phone's whole entry goes.
  const Case cases[] = {
      {"the only address", {{at(1), {Peer::rejects}}}, {at(1)}, DeviceError::Kind::wifi_identity, {at(1)},
       std::nullopt, 0s},
      {"the next address hangs up",
       {{at(1), {Peer::rejects}}, {at(2), {Peer::closes}}},
       {at(1), at(2)},
       DeviceError::Kind::disconnected,
       {at(1), at(2)},
       std::vector<Endpoint>{at(2)},
       0s},
      {"until twice the limit",
       {{at(1), slow_rejects}, {at(2), slow_rejects}, {at(3), slow_rejects}, {at(4), slow_rejects}},
       {at(1), at(2), at(3), at(4)},
       DeviceError::Kind::wifi_identity,
       {at(1), at(2), at(3)},
       std::vector<Endpoint>{at(4)},
       27s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connected_.clear();
    // The table is filled with the same addresses that are passed to the connection, so what is
    // left afterwards shows which of them were forgotten.
    cache(c.order);
    // Loaded again for each case because the pairing is moved into the connection.
    auto pairing = load_wifi_record(context_, test_udid);
    ASSERT_TRUE(pairing.has_value());
    PhaseList phases;
    // The virtual clock runs on from case to case, so the time taken is measured from here.
    const core::Instant start = clock_.now();
    auto session = test_support::drive(io_, clock_,
                                       connect_over_wifi(c.order, context_, std::move(*pairing), phases, env(c.addresses)));
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind(), c.kind) << session.error().text();
    EXPECT_EQ(connected_, c.connected);
    EXPECT_EQ(cached(), c.left_in_table);
    EXPECT_EQ(clock_.now() - start, c.took);
  }
}

}  // namespace
}  // namespace device::wifi

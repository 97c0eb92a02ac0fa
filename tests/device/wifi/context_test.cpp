/*
 * Checks how the label shown for this computer is made from its host name, and what copies of a
 * Wi-Fi context share. The host name call is passed in as a function, so each case decides what
 * lands in the buffer and whether the call fails. The context test then changes a copy and looks
 * at the original to tell shared parts from separate ones.
 */
#include "device/wifi/context.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/device/wifi/memory_key_store.h"

namespace device::wifi {
namespace {

// Copies the name without a zero after it. The expected labels therefore hold only if the caller's
// buffer already contains zeros behind the name.
HostNameCall gives(std::string name) {
  return [name](char* buffer, std::size_t size) {
    std::memcpy(buffer, name.data(), std::min(name.size(), size));
    return 0;
  };
}

TEST(HostLabel, FromTheHostName) {
  // The order of the steps shows in " annas mac .local": the ending goes first, then the space
  // before it is trimmed. The name with a zero inside is built with its length, 8, because a plain
  // literal would end at that zero.
  const struct {
    const char* name;
    HostNameCall call;
    std::string label;
  } cases[] = {
      {"plain", gives("studio"), "Plinkora on studio"},
      {"a word and .local", gives("annas-mac.local"), "Plinkora on annas-mac"},
      {"every trailing .local", gives("annas-mac.local.local"), "Plinkora on annas-mac"},
      {".local inside stays", gives("a.local.lan"), "Plinkora on a.local.lan"},
      {"trimmed after .local goes", gives(" annas mac .local"), "Plinkora on annas mac"},
      {".local alone", gives(".local"), "Plinkora"},
      {"white space alone", gives(" \t "), "Plinkora"},
      {"Unicode white space trimmed", gives("\xC2\xA0mac\xE3\x80\x80"), "Plinkora on mac"},
      {"empty", gives(""), "Plinkora"},
      {"up to the first zero byte", gives(std::string("mac\0junk", 8)), "Plinkora on mac"},
      {"invalid UTF-8 replaced", gives("mac\xff"), "Plinkora on mac\xEF\xBF\xBD"},
      {"all 256 bytes without a zero", gives(std::string(256, 'h')), "Plinkora on " + std::string(256, 'h')},
      {"failing call", [](char*, std::size_t) { return -1; }, "Plinkora"},
      {"failing call that wrote a name", [](char* b, std::size_t) {
         // The buffer holds text here although the call fails, so the result has to be decided by
         // the return value and not by the buffer.
         std::memcpy(b, "half", 4);
         return -1;
       },
       "Plinkora"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_label(c.call), c.label);
  }
}

TEST(WifiContext, CopiesShareTheStoreAndTheAddressTable) {
  auto store = std::make_shared<MemoryKeyStore>();
  const WifiContext context = WifiContext::make("/data/wifi", store);
  EXPECT_EQ(context.folder, "/data/wifi");
  EXPECT_EQ(context.timeouts, Timeouts{});
  EXPECT_EQ(context.timeouts.connect, std::chrono::seconds(10));
  // The rest of the label depends on the machine running the test, so only the start is compared.
  EXPECT_TRUE(context.host_label.starts_with("Plinkora"));

  WifiContext copy = context;
  // The folder is the copy's own, while the change made through the table pointer below is seen by
  // the original as well.
  copy.folder = "/elsewhere";
  copy.address_table->with_lock([](AddressTable& table) {
    table.entries["U1"] = AddressEntry{.found_at = base::MonoClock::now(), .addresses = {}};
  });
  EXPECT_EQ(context.folder, "/data/wifi");
  EXPECT_EQ(copy.key_store, context.key_store);
  EXPECT_TRUE(context.address_table->with_lock([](AddressTable& table) { return table.entries.contains("U1"); }));
  EXPECT_FALSE(context.address_table->with_lock([](AddressTable& table) { return table.last_full_browse.has_value(); }));
}

}  // namespace
}  // namespace device::wifi

#pragma once
// Recorded phones in a Wi-Fi folder and a scripted network that announces
// them, with the blocking thread that browses run on.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/text.h"
#include "device/wifi/discovery.h"
#include "device/wifi/advert_match.h"
#include "tests/device/wifi/fake_dnssd.h"
#include "tests/device/wifi/record_fixture.h"

namespace device::wifi {

class DnssdFixture : public RecordFixture {
protected:
  DnssdFixture() : fake_(std::make_shared<FakeDnssd>()) {}
  ~DnssdFixture() override { pool_.join(); }

  Bonjour bonjour() { return Bonjour{.calls = fake_, .pool = pool_.get_executor()}; }

  // A usable record and key for `udid` whose alt_irk is 16 bytes of `fill`.
  void record_phone(const std::string& udid, std::uint8_t fill) {
    plist::Dictionary file = good_file();
    file.set("udid", udid);
    write_bytes(context_.folder / (udid + ".plist"), plist::write_xml(file));
    plist::Dictionary key = good_key();
    key.set("udid", udid);
    std::array<std::uint8_t, 16> irk{};
    irk.fill(fill);
    key.set("alt_irk", data_of(irk));
    ASSERT_TRUE(store_->save_key(udid, plist::write_binary(plist::Value(key))).has_value());
  }

  // The advert of a phone whose alt_irk is 16 bytes of `fill`, at `ip`.
  void announce_phone(std::chrono::nanoseconds at, const std::string& name, std::uint8_t fill,
                      const std::string& ip, std::chrono::nanoseconds address_delay = {}) {
    std::array<std::uint8_t, 16> irk{};
    irk.fill(fill);
    const std::uint64_t hash = *tethrix::siphash_2_4(*tethrix::tag_key(irk), base::as_bytes(name + "-id"));
    std::vector<std::uint8_t> tag;
    for (int shift = 40; shift >= 0; shift -= 8) tag.push_back(static_cast<std::uint8_t>(hash >> shift));
    fake_->announce(at, name);
    fake_->service(name, name + ".local.", 49152,
                   txt_record({"identifier=" + name + "-id", "authTag=" + base::base64_encode(tag)}));
    fake_->address(name + ".local.", ip, 1, address_delay);
  }

  std::shared_ptr<FakeDnssd> fake_;
  boost::asio::thread_pool pool_{1};
  boost::asio::io_context io_;
};

}  // namespace device::wifi

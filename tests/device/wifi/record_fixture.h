/*
 * Builds the starting state for the record tests: a temporary Wi-Fi folder, a key store in memory,
 * and key pairs for host and phone from fixed seeds. good_file() and good_key() describe the same
 * pairing and return fresh dictionaries, so a test can spoil one member and then store them with
 * write_file() and put_key(). Nothing is written until a test calls those, so a new fixture has
 * neither record nor key.
 */
#pragma once
// A Wi-Fi folder with an in-memory key store, and the record file and key of
// one phone as set-up writes them, for tests to change member by member.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "device/wifi/context.h"
#include "device/wifi/record.h"
#include "plist/codec.h"
#include "tests/device/wifi/memory_key_store.h"
#include "tests/support/temp_folder.h"

namespace device::wifi {

inline constexpr std::string_view test_udid = "00008110-000A1B2C3D4E5F60";

// The same fill gives the same key pair on each run; 0x11 stands for the host and 0x22 for the
// phone.
inline std::array<std::uint8_t, 32> seed_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return seed;
}

inline plist::Data data_of(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

class RecordFixture : public ::testing::Test {
protected:
  RecordFixture()
      : store_(std::make_shared<MemoryKeyStore>()), context_(WifiContext::make(temp_ / "wifi", store_)) {
    host_ = *tethrix::Ed25519KeyPair::from_seed(seed_of(0x11));
    phone_ = *tethrix::Ed25519KeyPair::from_seed(seed_of(0x22));
  }

  // Goes through usable_record_dictionary, so the format member and the layout are those of the
  // product code.
  plist::Dictionary good_file() const {
    WifiRecordFields fields{
        .udid = std::string(test_udid),
        .device_name = "Anna's iPhone",
        .created = "2025-03-01T08:05:09Z",
        .rsd_host_uuid = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b",
        .host_identifier = "host-identifier-1",
        .host_public_key = host_.public_key(),
        .phone_identifier = "phone-identifier-1",
        .phone_public_key = phone_.public_key(),
    };
    return usable_record_dictionary(fields);
  }
  // Built by hand, unlike good_file(). The seed 0x11 must stay the one behind host_, and the phone
  // members must equal those in good_file(), or the reader reports a mismatch.
  plist::Dictionary good_key() const {
    plist::Dictionary key;
    key.set("udid", std::string(test_udid));
    key.set("private_key", data_of(seed_of(0x11)));
    std::array<std::uint8_t, 16> irk{};
    irk.fill(0x33);
    key.set("alt_irk", data_of(irk));
    key.set("phone_identifier", "phone-identifier-1");
    key.set("phone_public_key", data_of(phone_.public_key()));
    return key;
  }

  std::filesystem::path record_path() const { return context_.folder / (std::string(test_udid) + ".plist"); }

  // A failed assertion here only leaves this helper; the calling test continues.
  void write_bytes(const std::filesystem::path& path, std::string_view bytes) const {
    std::filesystem::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  void write_file(const plist::Dictionary& dict) const { write_bytes(record_path(), plist::write_xml(dict)); }
  void put_key(const plist::Value& key) const {
    const auto bytes = plist::write_binary(key);
    ASSERT_TRUE(store_->save_key(test_udid, bytes).has_value());
  }

  // Members are initialised in the order of declaration: temp_ and store_ must stay above
  // context_, which is made from both.
  test_support::TempFolder temp_;
  std::shared_ptr<MemoryKeyStore> store_;
  WifiContext context_;
  tethrix::Ed25519KeyPair host_;
  tethrix::Ed25519KeyPair phone_;
};

}  // namespace device::wifi

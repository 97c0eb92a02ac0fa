// Python's plistlib reads the record files and keys we write and writes
// fixtures we read: the forms agree with an independent implementation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "base/text.h"
#include "device/wifi/record.h"
#include "device/wifi/record_files.h"
#include "tests/device/wifi/record_fixture.h"

namespace device::wifi {
namespace {

// The shell's `command -v` exits with zero only when it finds python3; its output goes to
// /dev/null so that the test log stays clean.
bool have_python() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// The command's standard output, or nullopt when it failed.
std::optional<std::string> run(const std::string& command) {
  // popen hands the text to a shell, so callers must quote paths themselves. Only standard output
  // is captured.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  // fread returns zero at the end of the output, which ends the loop. The last piece is usually
  // shorter than the buffer, so n bytes are appended, not 512.
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // pclose waits for the command and gives its exit status, so a script that prints something and
  // then fails still yields nullopt.
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Adjacent literals are joined at compile time, so PLISTLIB_SCRIPT has to be defined as a string
// literal.
std::string script(const std::string& args) {
  return "python3 " PLISTLIB_SCRIPT " " + args;
}

class Plistlib : public RecordFixture {
protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so a machine without Python reports
    // skipped tests, not failures.
    if (!have_python()) GTEST_SKIP() << "python3 is not installed";
  }
  // On failure this records the error and returns an empty string, so the caller's comparison
  // fails too but the test goes on.
  std::string describe(const std::filesystem::path& path) {
    auto out = run(script("describe '" + path.string() + "'"));
    EXPECT_TRUE(out.has_value()) << "plistlib could not read " << path;
    return out.value_or("");
  }
};

// The script's answer has one line per member with its Python type, so each comparison checks
// names, types and order together.
TEST_F(Plistlib, ReadsBothRecordFormsInMemberOrder) {
  const auto usable = encode_wifi_record(good_file());
  ASSERT_TRUE(usable.has_value());
  // write_file_atomically does not create the parent folder, so it has to exist first.
  std::filesystem::create_directories(context_.folder);
  ASSERT_TRUE(write_file_atomically(context_.folder / "a.plist", *usable).has_value());
  EXPECT_EQ(describe(context_.folder / "a.plist"),
            "format int\nudid str\ndevice_name str\ncreated str\nrsd_host_uuid str\nhost_identifier str\n"
            "host_public_key bytes\nphone_identifier str\nphone_public_key bytes\n");

  // The unusable form as the reader writes it when it retires a record.
  auto old = good_file();
  old.set("format", 1);
  write_file(old);
  // Called for its side effect: reading a format 1 record replaces the file at record_path() with
  // the unusable form described next.
  ASSERT_TRUE(read_wifi_record(context_, test_udid).has_value());
  EXPECT_EQ(describe(record_path()),
            "format int\nudid str\ndevice_name str\ncreated str\nunusable_reason str\nold_key bool\n");

  // The key as set-up stores it.
  const auto key_path = temp_ / "key.bplist";
  WifiKey key{.udid = std::string(test_udid),
              .private_key = tethrix::SecretBytes(seed_of(0x11)),
              .alt_irk = tethrix::SecretBytes(std::vector<std::uint8_t>(16, 0x33)),
              .phone_identifier = "phone-identifier-1",
              .phone_public_key = phone_.public_key()};
  const auto encoded = encode_wifi_key(key);
  write_bytes(key_path, base::as_text(encoded.bytes()));
  EXPECT_EQ(describe(key_path), "udid str\nprivate_key bytes\nalt_irk bytes\nphone_identifier str\nphone_public_key bytes\n");
}

// The other direction: Python writes both files. The seed passed last is the one host_ was made
// from, so the key matches the host public key in the record.
TEST_F(Plistlib, WritesARecordAndKeyWeRead) {
  std::filesystem::create_directories(context_.folder);
  const auto key_path = temp_ / "key.bplist";
  const auto command = script("write '" + record_path().string() + "' '" + key_path.string() + "' " +
                              std::string(test_udid) + " " + base::hex_lower(host_.public_key()) + " " +
                              base::hex_lower(phone_.public_key()) + " " + base::hex_lower(seed_of(0x11)));
  ASSERT_TRUE(run(command).has_value()) << command;
  const std::string key = test_support::read_file(key_path);
  // The reader takes keys from the key store, not from disk, so the script's key file is copied
  // there unchanged.
  ASSERT_TRUE(store_->save_key(test_udid, base::as_bytes(key)).has_value());

  const auto read = read_wifi_record(context_, test_udid);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_TRUE(read->has_value());
  const auto* pairing = std::get_if<WifiPairing>(&**read);
  ASSERT_NE(pairing, nullptr) << std::get<UnusableWifiRecord>(**read).reason;
  // These values differ from good_file(), so they can only come from the script; the umlaut also
  // checks non-ASCII text.
  EXPECT_EQ(pairing->device_name, "Büro iPad");
  EXPECT_EQ(pairing->created, "2024-12-31T23:59:59Z");
  EXPECT_EQ(pairing->host_identifier, "python-host");
  EXPECT_EQ(pairing->phone_public_key, phone_.public_key());
}

}  // namespace
}  // namespace device::wifi

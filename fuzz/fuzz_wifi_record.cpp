// Reads arbitrary (record file, key) pairs through the Wi-Fi record reader.
// Input: one byte whose low bit says whether the key store holds an item,
// two bytes of big-endian file length, the file's bytes, then the key's.
// Any crash, leak or undefined behaviour is a bug, and so is a second read
// that does not give the first read's entry: reading retires an old record
// once and otherwise changes nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "device/wifi/record.h"
#include "tests/device/wifi/memory_key_store.h"

namespace {

constexpr std::string_view udid = "00008110-000A1B2C3D4E5F60";

// Made once and never destroyed, so that the exit handler can still remove
// the folder after static objects are gone.
const std::filesystem::path& folder() {
  static const auto* path = [] {
    auto* p = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("fuzz_wifi_record." + std::to_string(::getpid())));
    std::filesystem::create_directories(*p);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder(), ignored);
    });
    return p;
  }();
  return *path;
}

// A comparable summary of one read.
std::string summary(const std::expected<std::optional<device::wifi::WifiRecordEntry>, std::string>& read) {
  using namespace device::wifi;
  if (!read) return "error: " + read.error();
  if (!*read) return "none";
  if (const auto* bad = std::get_if<UnusableWifiRecord>(&**read)) {
    return "unusable: " + bad->reason + "|" + bad->created + "|" + bad->device_name.value_or("-") +
           (bad->old_key ? "|old" : "");
  }
  const auto& pairing = std::get<WifiPairing>(**read);
  return "usable: " + pairing.rsd_host_uuid + "|" + pairing.host_identifier + "|" + pairing.phone_identifier;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace device::wifi;
  if (size < 3) return 0;
  const bool has_key = (data[0] & 1) != 0;
  const std::size_t file_size = std::min<std::size_t>((std::size_t{data[1]} << 8) | data[2], size - 3);
  const std::span<const std::uint8_t> file(data + 3, file_size);
  const std::span<const std::uint8_t> key(data + 3 + file_size, size - 3 - file_size);

  const auto path = folder() / (std::string(udid) + ".plist");
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  } else {
    return 0;
  }
  auto store = std::make_shared<MemoryKeyStore>();
  if (has_key) (void)store->save_key(udid, key);
  const WifiContext context{.folder = folder(), .key_store = store, .host_label = "Plinkora", .timeouts = {},
                            .address_table = std::make_shared<SharedAddressTable>()};

  const auto first = read_wifi_record(context, udid);
  const auto second = read_wifi_record(context, udid);
  if (summary(first) != summary(second)) std::abort();
  if (first && *first) {
    if (const auto* bad = std::get_if<UnusableWifiRecord>(&**first)) (void)wifi_setup_again_message(*bad);
  }
  (void)load_wifi_record(context, udid);
  return 0;
}

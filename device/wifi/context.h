#pragma once
// WifiContext: what every Wi-Fi operation needs: the folder of record files,
// the key store, this Mac's name for the phone, the step limits, and where
// recorded phones were last seen. Copies share the key store and the
// address table; the rest are plain values.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/time.h"
#include "device/timeouts.h"
#include "device/wifi/key_store.h"

namespace device::wifi {

// Where an entry's addresses come from: a browse's answer, or the file of the
// phone's last connection once a listing reached the phone there (a TCP
// connection, not yet the phone's identity, so any failure to connect there
// calls for a browse).
enum class AddressSource { browse, saved };

struct AddressEntry {
  base::MonoClock::time_point found_at;  // when the browse (or the listing) that found the phone ended
  std::vector<boost::asio::ip::tcp::endpoint> addresses;  // in order of preference
  AddressSource source = AddressSource::browse;
};

struct AddressTable {
  std::map<std::string, AddressEntry, std::less<>> entries;  // by udid
  // When the last browse for all recorded phones finished.
  std::optional<base::MonoClock::time_point> last_full_browse;
};

// The table behind its mutex. The lock is held for one look-up or change
// only, never across a browse or a connection attempt.
class SharedAddressTable {
public:
  // Runs `change` on the table under the lock and gives its result.
  template <class F>
  auto with_lock(F&& change) {
    const std::lock_guard lock(mutex_);
    return std::forward<F>(change)(table_);
  }

private:
  std::mutex mutex_;
  AddressTable table_;
};

struct WifiContext {
  std::filesystem::path folder;
  std::shared_ptr<KeyStore> key_store;
  std::string host_label;
  Timeouts timeouts;
  std::shared_ptr<SharedAddressTable> address_table;

  // The system key store under its fixed service and the label from this
  // host's name.
  static WifiContext make(std::filesystem::path folder);
  // The same with a given store, for tests and tools.
  static WifiContext make(std::filesystem::path folder, std::shared_ptr<KeyStore> key_store);
};

// Fills `buffer` (`size` bytes, zeroed beforehand) with the host name; 0 on
// success, as gethostname does.
using HostNameCall = std::function<int(char* buffer, std::size_t size)>;

// "Plinkora on {name}" with the host name up to its first zero byte, read as
// UTF-8 (invalid sequences replaced), every trailing ".local" removed and
// white space trimmed; "Plinkora" when nothing is left or the call fails.
std::string host_label(const HostNameCall& host_name);
// host_label with the system's host name.
std::string system_host_label();

}  // namespace device::wifi

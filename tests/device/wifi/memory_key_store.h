/*
 * Keeps keys in an ordered map behind a mutex, so tests need no real key storage. A test sets one
 * of the public failure fields, and the matching call then returns that text instead of doing its
 * work, until the field is cleared. A missing key is a success: reading gives an empty optional
 * and deleting gives false.
 */
#pragma once
// A key store in memory for unit tests, with scripted failures.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "device/wifi/key_store.h"

namespace device::wifi {

class MemoryKeyStore final : public KeyStore {
public:
  KeyResult<std::optional<tethrix::SecretBytes>> read_key(std::string_view udid) override {
    const std::lock_guard lock(mutex_);
    ++reads;
    if (read_failure) return std::unexpected(*read_failure);
    const auto it = items_.find(udid);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  KeyResult<void> save_key(std::string_view udid, std::span<const std::uint8_t> data) override {
    // Runs before the lock is taken, because delete_key locks the same non-recursive mutex. A
    // scripted delete_failure therefore fails the save too, and a save_failure leaves the old key
    // already removed.
    if (auto deleted = delete_key(udid); !deleted) return std::unexpected(deleted.error());
    const std::lock_guard lock(mutex_);
    if (save_failure) return std::unexpected(*save_failure);
    items_.insert_or_assign(std::string(udid), tethrix::SecretBytes(data));
    return {};
  }
  KeyResult<bool> delete_key(std::string_view udid) override {
    const std::lock_guard lock(mutex_);
    if (delete_failure) return std::unexpected(*delete_failure);
    const auto it = items_.find(udid);
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
  }
  KeyResult<void> check_usable() override {
    const std::lock_guard lock(mutex_);
    if (check_failure) return std::unexpected(*check_failure);
    return {};
  }
  std::string location() const override { return "memory"; }
  std::string debug() const override { return "MemoryKeyStore"; }

  std::optional<std::string> check_failure;
  std::optional<std::string> read_failure;
  std::optional<std::string> save_failure;
  std::optional<std::string> delete_failure;
  int reads = 0;

private:
  std::mutex mutex_;
  std::map<std::string, tethrix::SecretBytes, std::less<>> items_;
};

}  // namespace device::wifi

/*
 * Keeps one reply body together with the snapshot it was built under. A caller takes a snapshot
 * and asks current; on a miss it calls building, and then either keep or give_up to end that
 * build.
 */
#include "app/server/device_list_cache.h"

namespace app::server {

DeviceListCache::Snapshot DeviceListCache::snapshot(const AppContext& app) {
  ContextState& state = app.state();
  Snapshot out;
  {
    std::lock_guard lock(state.writing_mutex);
    out.writing = state.writing;
  }
  // Taken after writing_mutex is released, so the two locks are never held together here.
  std::lock_guard lock(state.pairings_mutex);
  for (const auto& [udid, pairing] : state.pairings)
    out.pairings.emplace(udid, std::pair(pairing.running, pairing.failure.has_value()));
  return out;
}

std::optional<std::string> DeviceListCache::current(const Snapshot& now_seen, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (!body_ || !(seen_ == now_seen)) return std::nullopt;
  const bool young = now >= built_ && now - built_ < max_age;
  // An expired body is still served while a build is in flight.
  if (!young && builds_ == 0) return std::nullopt;
  return body_;
}

void DeviceListCache::building() {
  std::lock_guard lock(mutex_);
  ++builds_;
}

void DeviceListCache::give_up() {
  std::lock_guard lock(mutex_);
  if (builds_ > 0) --builds_;
}

void DeviceListCache::keep(std::string body, Snapshot seen, Clock::time_point built) {
  std::lock_guard lock(mutex_);
  // Counted down before the early return, since a discarded build has ended too.
  if (builds_ > 0) --builds_;
  // Two views built at once: the one begun later wins.
  if (body_ && built < built_) return;
  body_ = std::move(body);
  seen_ = std::move(seen);
  built_ = built;
}

}  // namespace app::server

/*
 * Reads phones and remembers the latest reads of each, so that a later request can name one by its
 * fingerprint. Fresh reads go through read_device, which stores them with remember.
 * read_for_fingerprint searches the stored reads first and otherwise turns to
 * check_plan_is_current, which reads again and refuses a fingerprint that no longer matches. The
 * stored lists belong to the context's state and are touched under reads_mutex.
 */
#include "app/app.h"

#include <algorithm>

#include "base/result.h"
#include "core/model.h"
#include "core/validate.h"

namespace app {

namespace {

constexpr std::size_t max_recent_reads = 8;

// A read whose fingerprint is already listed replaces the older one and goes to the back, so the
// list runs from oldest to newest without duplicates. A ninth distinct fingerprint drops the one
// at the front.
void remember(ContextState& state, const std::string& udid, const SharedRead& read) {
  std::lock_guard lock(state.reads_mutex);
  std::vector<SharedRead>& reads = state.recent_reads[udid];
  std::erase_if(reads, [&](const SharedRead& r) { return r->fingerprint == read->fingerprint; });
  reads.push_back(read);
  if (reads.size() > max_recent_reads) reads.erase(reads.begin(), reads.end() - max_recent_reads);
}

}  // namespace

AppTask<SharedRead> read_device(AppContext context, core::ListedDevice device) {
  // Copied first, because the device is moved into the engine call and remember needs the id
  // afterwards.
  const std::string udid = device.udid;
  core::Engine engine = context.engine();
  auto read = co_await engine.read(std::move(device));
  if (!read) co_return std::unexpected(app_error_from_engine_error(read.error()));
  auto shared = std::make_shared<const core::PhoneRead>(std::move(*read));
  remember(context.state(), udid, shared);
  co_return shared;
}

// Returns a copy, so callers search it without the lock, and its shared pointers keep reads alive
// that remember drops meanwhile.
std::vector<SharedRead> recent_reads(const AppContext& context, const std::string& udid) {
  ContextState& state = context.state();
  std::lock_guard lock(state.reads_mutex);
  auto it = state.recent_reads.find(udid);
  return it == state.recent_reads.end() ? std::vector<SharedRead>{} : it->second;
}

SharedRead find_recent_read(std::span<const SharedRead> reads, std::string_view fingerprint) {
  for (const SharedRead& read : reads)
    if (read->fingerprint == fingerprint) return read;
  return nullptr;
}

AppTask<ReadView> read_layout_view(AppContext context, DeviceRequest requested) {
  CO_TRY(auto device, co_await select_device(context, std::move(requested)));
  CO_TRY(auto read, co_await read_device(context, std::move(device)));
  const core::PhoneRead& r = *read;
  const core::ValidationContext check{r.grid, r.installed_apps, r.info.product_version};
  // The layout stands as both the before and the after, since nothing is being changed here.
  core::Validation validation = core::validate_plan(r.layout, r.layout, check);
  ReadView view{
      .device = r.info,
      .lock_state = r.lock_state,
      .grid = r.grid,
      .layout = core::build_layout_view(r.layout, r.installed_apps),
      .fingerprint = r.fingerprint,
      .library = library_apps(r.installed_apps, r.layout),
      .warnings = std::move(validation.errors),
      .read_at = core::now_date(),
      .demo = context.demo(),
  };
  // The view has one list for both kinds: errors come first, then warnings.
  for (core::Issue& issue : validation.warnings) view.warnings.push_back(std::move(issue));
  co_return view;
}

AppTask<SharedRead> check_plan_is_current(AppContext context, core::ListedDevice device, std::string fingerprint) {
  CO_TRY(auto read, co_await read_device(std::move(context), std::move(device)));
  if (read->fingerprint != fingerprint) co_return std::unexpected(app_error_stale_plan());
  co_return read;
}

AppTask<SharedRead> read_for_fingerprint(AppContext context, core::ListedDevice device, std::string fingerprint) {
  // Done before the device is moved below. A match here is returned without a new read of the
  // phone.
  const std::vector<SharedRead> reads = recent_reads(context, device.udid);
  if (SharedRead known = find_recent_read(reads, fingerprint)) co_return known;
  co_return co_await check_plan_is_current(std::move(context), std::move(device), std::move(fingerprint));
}

}  // namespace app

// Connecting to a phone, checking that it is the one asked for, and the
// engine's one read of a phone.

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "base/result.h"
#include "core/clock_within.h"
#include "core/engine_internal.h"
#include "core/fingerprint.h"
#include "core/grid.h"
#include "core/payload.h"

namespace core::engine_detail {
namespace {

namespace asio = boost::asio;

// Between two tries for memory.lock; another holder keeps it only for one
// read and rewrite of a small file.
constexpr Duration memory_lock_pause = std::chrono::milliseconds(20);

// The read proper, without its time limit; the race in read_phone drops it
// (and the session it holds) wherever it is when the limit passes.
asio::awaitable<EngineResult<OpenRead>> read_unbounded(const Engine& engine, StepLog& trace, ListedDevice device,
                                                       MemoryWaitEnd wait_end) {
  // Refers into this coroutine's own parameter, so the call below copies device instead of moving
  // it: the udid is needed again for the device memory.
  const std::string& udid = device.udid;
  CO_TRY(auto connected, co_await connect_and_identify(engine, device));
  OpenRead out;
  out.session = std::move(connected.session);
  PhoneRead& read = out.read;
  read.info = std::move(connected.info);

  // A failed lock-state query does not end the read; it is reported as unknown. The icon state and
  // the app list, in contrast, must both arrive.
  auto lock_state = co_await out.session->lock_state();
  read.lock_state = lock_state ? *lock_state : device::LockState::unknown;

  auto icon_state = co_await out.session->icon_state();
  if (!icon_state) co_return std::unexpected(EngineError::device(std::move(icon_state).error()));
  read.icon_state = std::move(*icon_state);
  auto layout = parse_icon_state(read.icon_state);
  if (!layout) co_return std::unexpected(EngineError::payload(std::move(layout).error()));
  read.layout = std::move(*layout);

  auto apps = co_await out.session->installed_apps();
  if (!apps) co_return std::unexpected(EngineError::device(std::move(apps).error()));
  read.installed_apps = std::move(*apps);

  // Missing metrics are replaced by typical sizes for the device class, and the reason is kept in
  // grid.fallback, which read_phone appends to its trace line.
  auto metrics = co_await out.session->icon_metrics();
  if (metrics) {
    read.grid = grid_metrics(*metrics, read.info.device_class);
  } else {
    read.grid = typical_grid(read.info.device_class);
    read.grid.fallback =
        fmt::format("{}; typical {} grid sizes were used",
                    fmt::format("the device did not return its grid sizes ({})", metrics.error().text()),
                    read.info.device_class);
  }

  // The memory is updated from the layout as parsed; display names are applied afterwards, and the
  // fingerprint is taken last, of the layout that is returned.
  auto memory = co_await update_memory(engine, &trace, udid, read.layout, wait_end);
  if (!memory) co_return std::unexpected(EngineError::store(std::move(memory).error()));
  read.memory = std::move(*memory);

  apply_display_names(read.layout, read.installed_apps);
  read.fingerprint = layout_fingerprint(read.layout);
  co_return out;
}

}  // namespace

// Copies the udid before device is moved into open, then compares it with the one the phone itself
// reports. On a mismatch the session is destroyed with this coroutine, and the caller gets
// wrong_device with the udid found.
asio::awaitable<EngineResult<Connection>> connect_and_identify(const Engine& engine, ListedDevice device) {
  const std::string udid = device.udid;
  auto opened = co_await engine.access().open(std::move(device));
  if (!opened) co_return std::unexpected(EngineError::device(std::move(opened).error()));
  std::unique_ptr<Session> session = std::move(*opened);
  auto info = co_await session->info();
  if (!info) co_return std::unexpected(EngineError::device(std::move(info).error()));
  if (info->udid != udid) co_return std::unexpected(EngineError::wrong_device(info->udid));
  co_return Connection{std::move(session), std::move(*info)};
}

// Tries at once, then about every 20 ms while try_update_device_memory yields no update; its
// errors end the wait immediately. A lock freed after 50 ms is taken at the fourth try, about 60
// ms in. The time limit is checked after a try, so there is at least one. engine, trace and layout
// are not copied and must outlive the wait.
asio::awaitable<StoreResult<DeviceMemory>> update_memory(const Engine& engine, StepLog* trace, std::string udid,
                                                         const Layout& layout, MemoryWaitEnd wait_end) {
  Clock& clock = engine.clock();
  const Instant began = clock.now();
  for (;;) {
    CO_TRY(auto update, try_update_device_memory(engine.data_folder(), udid, layout));
    if (update) {
      if (update->note && trace != nullptr) trace->report().notes.push_back(*update->note);
      co_return std::move(update->memory);
    }
    // The same time-out has two names: a caller that passes write_busy gets busy, any other gets
    // memory_busy.
    if (elapsed(began, clock.now()) >= memory_lock_wait)
      co_return std::unexpected(wait_end == MemoryWaitEnd::write_busy ? StoreError::busy() : StoreError::memory_busy());
    co_await clock.sleep(memory_lock_pause);
  }
}

asio::awaitable<EngineResult<OpenRead>> read_phone(const Engine& engine, StepLog& trace, ListedDevice device,
                                                   MemoryWaitEnd wait_end) {
  const Instant began = trace.now();
  // Taken now, because device is moved into the read in the same call that builds the time-out
  // error.
  const bool network = device.transport == Transport::network;
  EngineResult<OpenRead> result = co_await within(engine.clock(), engine.settings().read_limit,
                                                  read_unbounded(engine, trace, std::move(device), wait_end),
                                                  std::unexpected(EngineError::read_timeout(network)));
  // Success and failure, a time-out included, are both recorded as a "read" step with the same
  // start time.
  if (!result) {
    trace.record("read", began, false, result.error().text());
    co_return result;
  }
  const PhoneRead& read = result->read;
  trace.record("read", began, true,
               fmt::format("{} on iOS {}, {} pages, {} apps installed, lock state {}{}", read.info.name,
                           read.info.product_version, read.layout.pages.size(), read.installed_apps.size(),
                           device::lock_state_label(read.lock_state),
                           read.grid.fallback ? "; " + *read.grid.fallback : std::string()));
  co_return result;
}

}  // namespace core::engine_detail

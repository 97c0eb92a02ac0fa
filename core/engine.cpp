/*
 * Puts engine errors and settling states into words, sets up an engine and runs its plain read.
 * The read starts a trace on the engine's current clock and observer and passes it to read_phone,
 * which does the work.
 */
#include "core/engine.h"

#include <fmt/format.h>

#include <utility>

#include "base/overloaded.h"
#include "base/result.h"
#include "core/engine_internal.h"

namespace core {

using base::Overloaded;

std::string EngineError::text() const {
  return std::visit(Overloaded{
                        [](const device::DeviceError& e) { return e.text(); },
                        [](const PayloadError& e) { return fmt::format("could not understand the layout: {}", e.message()); },
                        [](const StoreError& e) { return e.text(); },
                        [](const ReadTimeout&) { return std::string("the device took too long to answer"); },
                        [](const WrongDevice& e) { return fmt::format("a different device answered ({})", e.udid); },
                    },
                    value_);
}

std::string_view to_string(ResolveState state) {
  switch (state) {
    case ResolveState::nothing_pending: return "nothing_pending";
    case ResolveState::before: return "before";
    case ResolveState::target: return "target";
    case ResolveState::other: return "other";
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new state lacks a case.
  return "other";
}

Engine::Engine(DeviceAccess& access, std::filesystem::path data_folder)
    : settings_(EngineSettings::defaults()),
      access_(&access),
      data_folder_(std::move(data_folder)),
      clock_(&system_clock()) {}

StepLog Engine::start_trace(std::string udid, std::string run_name) const {
  return StepLog(*clock_, observer_, std::move(udid), std::move(run_name));
}

boost::asio::awaitable<EngineResult<PhoneRead>> Engine::read(ListedDevice device) {
  StepLog trace = start_trace(device.udid, "read");
  CO_TRY(auto read, co_await engine_detail::read_phone(*this, trace, std::move(device)));
  // Only the PhoneRead is moved out; the session stays in the local and is destroyed with it.
  co_return std::move(read.read);
}

}  // namespace core

/*
 * Parks one coroutine's completion handler under a mutex until another thread sets the event or
 * the wait is cancelled. Whichever of set() and the cancellation slot takes the waiter out of the
 * shared state first completes it, so the handler runs once. The coroutine holds its own reference
 * to the state, which may therefore outlive the Wakeup.
 */
#include "device/wifi/tunnel_ip/wakeup.h"

#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace device::wifi {

namespace asio = boost::asio;
using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

struct Waiter {
  Handler handler;
  asio::any_io_executor executor;
};

struct Wakeup::State {
  std::mutex mutex;
  bool set = false;
  std::optional<Waiter> waiter;
};

namespace {

// Completes the handler on its own executor, never inside set() or the
// cancellation that took it.
void finish(Waiter waiter, boost::system::error_code code) {
  asio::post(waiter.executor, [handler = std::move(waiter.handler), code]() mutable { std::move(handler)(code); });
}

}  // namespace

Wakeup::Wakeup() : state_(std::make_shared<State>()) {}

void Wakeup::set() const {
  std::optional<Waiter> waiter;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->waiter) {
      waiter = std::move(state_->waiter);
      // A moved-from optional still counts as engaged; without the reset the next set() would
      // complete an empty handler instead of setting the flag.
      state_->waiter.reset();
    } else {
      state_->set = true;
    }
  }
  if (waiter) finish(std::move(*waiter), {});
}

asio::awaitable<bool> Wakeup::wait() const {
  auto state = state_;
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto initiate = [state, executor](auto handler) {
    // Read before the next statement moves the handler away.
    auto slot = asio::get_associated_cancellation_slot(handler);
    Waiter waiter{Handler(std::move(handler)), executor};
    std::unique_lock lock(state->mutex);
    if (state->set) {
      state->set = false;
      lock.unlock();
      finish(std::move(waiter), {});
      return;
    }
    // The lock is held from here until the waiter is stored, so a cancellation from another thread
    // blocks until there is a waiter to take.
    if (slot.is_connected()) {
      // The slot may fire after this wait ended (it stays with the
      // coroutine); it then finds no waiter and does nothing.
      slot.assign([state](asio::cancellation_type) {
        std::optional<Waiter> waiter;
        {
          std::lock_guard inner(state->mutex);
          waiter = std::move(state->waiter);
          state->waiter.reset();
        }
        if (waiter) finish(std::move(*waiter), asio::error::operation_aborted);
      });
    }
    state->waiter.emplace(std::move(waiter));
  };
  constexpr auto token = asio::as_tuple(asio::use_awaitable);
  // as_tuple returns the error as a value, so cancelling a parked wait gives false instead of an
  // exception.
  auto [code] = co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(initiate, token);
  co_return !code;
}

}  // namespace device::wifi

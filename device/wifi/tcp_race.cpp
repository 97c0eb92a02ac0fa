#include "device/wifi/tcp_race.h"

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/within.h"
#include "device-protocol/socket_stream.h"
#include "device/wifi/tunnel_ip/wakeup.h"

namespace device::wifi {

namespace asio = boost::asio;
using Endpoint = asio::ip::tcp::endpoint;
using DialResult = std::expected<tethrix::ByteStreamPtr, boost::system::error_code>;

DeviceError unreachable_address_error() {
  return DeviceError::io(
      "the phone's network address is unreachable (if the computer asked about Local Network access, allow it for this "
      "app)");
}

namespace {

// What the attempts share; touched on the race's strand only, except
// `done`, which any thread may set.
struct Race {
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  std::size_t pending = 0;
  std::optional<RaceWinner> winner;
  boost::system::error_code last_failure;
  bool finished = false;
  Wakeup done;

  void cancel_all() {
    for (auto& signal : signals) signal->emit(asio::cancellation_type::all);
  }
};

asio::awaitable<DialResult> attempt(core::Clock& clock, std::size_t index, Endpoint address, TcpDial dial) {
  // A cancelled sleep throws, ending the attempt before it dials.
  co_await clock.sleep(race_stagger * static_cast<int>(index));
  co_return co_await dial(address);
}

asio::awaitable<DeviceResult<RaceWinner>> run_race(core::Clock& clock, std::vector<Endpoint> addresses,
                                                  core::Duration limit, TcpDial dial) {
  if (addresses.empty()) co_return std::unexpected(DeviceError::no_device());
  // The settling below must run even after this race was cancelled.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto race = std::make_shared<Race>();
  race->pending = addresses.size();
  for (std::size_t i = 0; i < addresses.size(); ++i) race->signals.push_back(std::make_unique<asio::cancellation_signal>());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const Endpoint address = addresses[i];
    auto finish = [race, address](std::exception_ptr failure, DialResult result) {
      --race->pending;
      if (!failure && result && !race->winner && !race->finished) {
        race->winner = RaceWinner{std::move(*result), address};
        race->cancel_all();
      } else if (!failure && !result) {
        race->last_failure = result.error();
      }
      if (race->winner || race->pending == 0) race->done.set();
    };
    asio::co_spawn(strand, attempt(clock, i, address, dial),
                   asio::bind_cancellation_slot(race->signals[i]->slot(), std::move(finish)));
  }
  // The limit ends the wait, not the race: what failed before it still
  // decides the error.
  const bool woke = co_await base::within(clock.sleep(limit), race->done.wait(), false);
  // Settle on the strand: a cancelled race stops its attempts, and a
  // winner nobody takes any more is dropped there.
  co_await asio::dispatch(strand, asio::use_awaitable);
  race->finished = true;
  if (!woke || !race->winner) race->cancel_all();
  if (woke && race->winner) co_return std::move(*race->winner);
  if (race->last_failure == asio::error::host_unreachable) co_return std::unexpected(unreachable_address_error());
  co_return std::unexpected(DeviceError::no_device());
}

}  // namespace

TcpDial system_tcp_dial() {
  return [](Endpoint address) -> asio::awaitable<DialResult> {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    auto [error] = co_await socket.async_connect(address, asio::as_tuple(asio::use_awaitable));
    if (error) co_return std::unexpected(error);
    co_return tethrix::make_socket_stream(std::move(socket));
  };
}

asio::awaitable<DeviceResult<RaceWinner>> race_addresses(core::Clock& clock, std::vector<Endpoint> addresses,
                                                        core::Duration limit, TcpDial dial) {
  co_return co_await run_race(clock, std::move(addresses), limit, std::move(dial));
}

}  // namespace device::wifi

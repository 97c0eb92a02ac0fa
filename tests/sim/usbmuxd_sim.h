#pragma once
// A simulated usbmuxd daemon for tests: answers ListDevices, ReadBUID,
// ReadPairRecord, SavePairRecord, Listen (with an Attached event per phone)
// and Connect on a Unix socket or on
// 127.0.0.1, in XML or binary property lists, with faults that can be set per
// request. After a successful Connect the socket is handed to the port
// handler that the test registered for that phone and port, so simulated
// phone services plug in behind it.
//
// Single-threaded: set it up, then run the io_context it was made with.
// Everything its connections touch lives in shared state, so destroying the
// simulator before its io_context is safe.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>

#include "plist/value.h"

namespace phone_sim {

// Unix and TCP connections alike.
using SimSocket = boost::asio::generic::stream_protocol::socket;
// Serves one relayed connection to a phone's port; the socket is the
// handler's until it returns.
using PortHandler = std::function<boost::asio::awaitable<void>(SimSocket)>;

enum class Encoding { xml, binary };

enum class Fault {
  none,
  close_without_reply,  // read the request, close the socket
  truncated_header,     // send 8 of the 16 header bytes, then close
  length_16,            // a header whose length is 16: no payload at all
  garbage,              // a header announcing bytes that are no property list
  delay,                // answer after the delay, or close once the client leaves
};

struct SimDevice {
  std::uint32_t device_id = 0;
  std::string udid;
  // "USB", "Network", or any other text (e.g. "Bluetooth").
  std::string connection_type = "USB";
  // The phone's raw socket address for "Network" records.
  std::optional<plist::Data> network_address;
};

// One request as received.
struct SimRequest {
  std::uint32_t length = 0;
  std::uint32_t version = 0;
  std::uint32_t message_type = 0;
  std::uint32_t tag = 0;
  std::vector<std::uint8_t> payload;
  // The payload parsed, when it was a dictionary.
  std::optional<plist::Dictionary> message;
};

class UsbmuxdSim {
public:
  explicit UsbmuxdSim(boost::asio::any_io_executor executor);
  ~UsbmuxdSim();
  UsbmuxdSim(const UsbmuxdSim&) = delete;
  UsbmuxdSim& operator=(const UsbmuxdSim&) = delete;

  // Starts listening; throws when the socket cannot be made (test set-up).
  void listen_unix(const std::filesystem::path& path);
  // Listens on 127.0.0.1 at a port of the system's choice, returned.
  std::uint16_t listen_tcp();
  // Stops accepting and removes the Unix socket's file; connections already
  // open go on.
  void stop();

  void add_device(SimDevice device);
  void set_pair_record(const std::string& udid, plist::Data record);
  std::optional<plist::Data> pair_record(const std::string& udid) const;
  void set_buid(std::string buid);
  void set_encoding(Encoding encoding);
  // Applies to every request of this MessageType until changed.
  void set_fault(const std::string& message_type, Fault fault,
                 std::chrono::steady_clock::duration delay = std::chrono::hours(1));
  // Answers every request of this MessageType with `reply` instead.
  void set_reply(const std::string& message_type, plist::Dictionary reply);
  void set_port_handler(std::uint32_t device_id, std::uint16_t port, PortHandler handler);
  // Connect to this port is refused again; a handler already running goes on.
  void clear_port_handler(std::uint32_t device_id, std::uint16_t port);

  // The latest requests received, oldest first; with a limit, the older
  // half is dropped whenever it is reached (long-running programs).
  const std::vector<SimRequest>& requests() const;
  void set_request_limit(std::size_t limit);
  // Called with each request's MessageType ("" when the payload is no
  // dictionary) as it arrives, before any fault or reply.
  void set_request_log(std::function<void(const std::string& message_type)> log);
  // Asked at every Connect to a known phone; false answers BadDevice, as
  // for a phone that went away.
  void set_connect_gate(std::function<bool(std::uint32_t device_id)> gate);
  // Connections accepted and not yet closed, relayed ones included.
  std::size_t live_sockets() const;
  std::size_t accepted_sockets() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

}  // namespace phone_sim

#pragma once
// A simulated service-discovery peer: the phone's RemoteXPC endpoint inside
// the Wi-Fi tunnel. Its HTTP/2 side is an nghttp2 server session (no HTTP
// semantics, SETTINGS limited to ids 3 and 4, its own HEADERS before its
// DATA), so flow control and frame rules are enforced on the host from
// outside; its XPC side is the strict reader in sim_xpc.h. It checks every
// field of the host's opening messages and that each DATA frame it sent was
// answered by WINDOW_UPDATEs, then replies with the service list, or
// misbehaves as scripted. Like a phone it sends the service list without
// waiting for the host's Handshake (the field's clients send none), unless
// scripted to wait for it.
//
// It serves one connection on 127.0.0.1, or one the simulated phone's Wi-Fi
// side accepted on its tunnel address. Single-threaded; its state is shared with the
// connection, so it may be destroyed first.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/sim/sim_xpc.h"

namespace phone_sim {

// A misbehaviour in place of the reply, once the Handshake arrived.
enum class RsdRaw {
  none,
  rst_stream,        // RST_STREAM on stream 1
  goaway_short,      // GOAWAY with a 6-byte payload
  goaway_full,       // GOAWAY with debug data "going away"
  ping,              // PING
  priority,          // PRIORITY on stream 1
  settings_id5,      // SETTINGS with id 5
  window_update_3,   // WINDOW_UPDATE with a 3-byte body
  bad_magic,         // a message whose outer magic is wrong
  body_length_4,     // a complete message whose body is 4 bytes
  tag_6000,          // a message whose object has tag 0x6000
  close_mid_frame,   // half a frame header, then the socket closes
};

// When the service list goes out.
enum class ServiceListAt {
  stream_opened,    // as soon as the host opened stream 1, before its messages
  after_opening,    // after the host's opening messages (0x1 and 0x201 on stream 1, 0x400001 on 3)
  after_handshake,  // only once the host's Handshake arrived
};

struct RsdScript {
  // Announced in the opening SETTINGS beside 100 streams.
  std::uint32_t initial_window = 65535;
  // A second SETTINGS (initial window 2097152) after the Handshake arrived,
  // before the reply.
  bool change_settings = false;
  // Messages before the reply, alternately without object and with an empty
  // dictionary.
  int empty_messages = 0;
  // The reply's DATA frames carry at most this many bytes (0: as many as the
  // windows allow).
  std::size_t frame_size = 0;
  // Writes everything in 5-byte pieces, so frames and messages arrive split.
  bool trickle = false;
  // PADDED DATA frames with this many padding bytes (0: no padding).
  std::uint8_t padding = 0;
  ServiceListAt service_list_at = ServiceListAt::after_opening;
  // Another message with an object follows the service list.
  bool message_after_list = false;
  // Misbehaviours take the reply's place once the Handshake arrived, whatever
  // service_list_at says.
  RsdRaw raw = RsdRaw::none;
  // Records what the host sends and answers nothing (for the HTTP/2 tests
  // that send their own bytes).
  bool sink = false;
  // The reply's services and the phone's udid; empty: the built-in list
  // (odd entries included) and rsd_sim_udid.
  std::map<std::string, std::uint16_t> services;
  std::string udid;
  // The properties' ProductType, the same lockdown reports for the phone.
  std::string product_type = "iPhone14,2";
};

struct RsdObservation {
  // Everything that broke the wire rules or the expected messages, including
  // nghttp2's own complaints; empty for a well-behaved host.
  std::vector<std::string> problems;
  std::map<std::int32_t, std::vector<xpc::Message>> messages;  // by stream
  std::map<std::int32_t, std::size_t> received_bytes;          // DATA, by stream
  bool handshake_seen = false;
  bool replied = false;
  bool finished = false;  // the connection ended and the final checks ran
};

class RsdSim {
public:
  RsdSim(boost::asio::any_io_executor executor, RsdScript script, std::array<std::uint8_t, 16> host_uuid);
  ~RsdSim();
  RsdSim(const RsdSim&) = delete;
  RsdSim& operator=(const RsdSim&) = delete;

  // Listens on 127.0.0.1 at a port of the system's choice, returned; serves
  // one connection. Throws when the socket cannot be made (test set-up).
  std::uint16_t listen();
  // Serves a connection accepted elsewhere instead (a phone's own listener).
  void serve_connection(boost::asio::ip::tcp::socket socket);
  const RsdObservation& observation() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

// The reply's three services and their ports, as the host should read them.
inline const std::map<std::string, std::uint16_t> rsd_sim_services = {
    {"com.apple.mobile.lockdown.remote.trusted", 4242},
    {"com.apple.springboardservices.shim.remote", 123},
    {"com.apple.mobile.installation_proxy.shim.remote", 58783},
};
inline constexpr const char* rsd_sim_udid = "00008110-000A1B2C3D4E5F60";
inline constexpr std::array<std::uint8_t, 16> rsd_sim_boot_uuid = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89,
                                                                   0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};

}  // namespace phone_sim

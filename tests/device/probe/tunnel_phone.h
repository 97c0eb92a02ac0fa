/*
 * Each service listens on a port of its own: add() opens an acceptor, notes its port in the table
 * and spawns accept_loop, which spawns one serve coroutine per connection. serve logs a request,
 * asks the service's Answer for the replies and frames them back. The answers are TunnelPhone
 * methods that read home_ and `locked` when the request comes in, so a test can change either
 * between requests. A session is handed the port table as it stands when it connects, so serve()
 * has to be called before that.
 */
#pragma once
// A phone behind a Wi-Fi tunnel for the probe's real link: its lockdown,
// SpringBoard and installation-proxy shims on loopback TCP (each checking in
// with RSDCheckin first, answering from the built-in Home Screen), and a
// connection call that opens real Wi-Fi sessions to them over a loopback
// tunnel stack, as scripted attempt by attempt. Pair-verify and the tunnel
// itself are the connection tests' business; here the phases are given.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fake.h"
#include "device/probe/wifi_link.h"
#include "plist/codec.h"
#include "tests/device/wifi/session/tunnel_services.h"
#include "tests/sim/home_screen_sim.h"
#include "tests/sim/probe_answers_sim.h"
#include "tests/sim/sim_stream.h"

namespace device::probe {

namespace tunnel_phone_detail {

namespace asio = boost::asio;

// The replies to one request, in order; none resets the connection.
using Answer = std::function<std::optional<std::vector<plist::Value>>(const plist::Dictionary& request)>;

// One instance is shared by a service's accept loop and its connections. `answer` gets nothing but
// the request, so it cannot tell which connection is asking.
struct Service {
  Answer answer;
  bool binary = false;  // SpringBoard answers in binary, the others in XML
};

// Puts a four-byte length, high byte first, in front of the encoded value: a body of 300 bytes
// starts 00 00 01 2C. False means the write failed, and callers then drop the connection.
inline asio::awaitable<bool> write_value(phone_sim::SimStream& stream, const plist::Value& value, bool binary) {
  std::vector<std::uint8_t> body;
  if (binary) {
    body = plist::write_binary(value);
  } else {
    const std::string xml = plist::write_xml(value);
    body.assign(xml.begin(), xml.end());
  }
  std::vector<std::uint8_t> frame;
  const auto length = static_cast<std::uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.insert(frame.end(), body.begin(), body.end());
  co_return !co_await stream.write_all(frame);
}

// Takes the first message as the check-in without looking at what it holds, then answers requests
// one at a time until the client leaves, a write fails or the answer is none.
inline asio::awaitable<void> serve(phone_sim::SimSocket socket, std::shared_ptr<Service> service,
                                   std::shared_ptr<std::vector<std::string>> log) {
  auto stream = phone_sim::plain_stream(socket);
  auto checkin = co_await phone_sim::read_message(*stream);
  if (!checkin) co_return;
  plist::Dictionary first;
  first.set("Request", plist::Value("RSDCheckin"));
  plist::Dictionary second;
  second.set("Request", plist::Value("StartService"));
  // Both check-in replies go out as XML whatever service->binary says; that flag counts from the
  // first real request on.
  if (!co_await write_value(*stream, plist::Value(first), false) ||
      !co_await write_value(*stream, plist::Value(second), false))
    co_return;
  for (;;) {
    auto request = co_await phone_sim::read_message(*stream);
    if (!request) co_return;
    // The three spellings are tried in this order because the services name their requests
    // differently: springboard() reads "command", while a lockdown request is logged under
    // "Request".
    const std::string* command = request->find_string("command");
    if (!command) command = request->find_string("Command");
    if (!command) command = request->find_string("Request");
    // A lockdown request for one key is logged as "GetValue PasswordProtected". Tests compare
    // these strings through requests(), so a change in the wording or order of the pieces breaks
    // them.
    std::string entry = command ? *command : std::string("?");
    if (const std::string* key = request->find_string("Key")) entry += " " + *key;
    if (const std::string* domain = request->find_string("Domain")) entry += " in " + *domain;
    if (const plist::Dictionary* options = request->find_dict("ClientOptions")) {
      const plist::Value* shown = options->find("ShowPlaceholders");
      // A missing ShowPlaceholders counts the same as false; without ClientOptions neither ending
      // is added.
      entry += shown && shown->as_bool() == true ? " with placeholders" : " without placeholders";
    }
    // Logged before the answer is asked for, so a request that gets the connection reset still
    // shows up in requests().
    log->push_back(std::move(entry));
    auto replies = service->answer(*request);
    if (!replies) {
      boost::system::error_code ignored;
      // Lingering for zero seconds makes close() reset the connection instead of ending it in
      // order, so the client sees an error and not a plain end of stream.
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
      co_return;
    }
    for (const plist::Value& reply : *replies)
      if (!co_await write_value(*stream, reply, service->binary)) co_return;
  }
}

inline asio::awaitable<void> accept_loop(std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                                         std::shared_ptr<Service> service,
                                         std::shared_ptr<std::vector<std::string>> log) {
  for (;;) {
    // as_tuple hands the error back as a value. Closing the acceptor completes the pending accept
    // with an error, and that is how the loop ends.
    auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // The socket moves into the coroutine's own frame, and the connection runs detached, so a slow
    // client does not hold up the next accept.
    auto served = serve(phone_sim::SimSocket(std::move(socket)), service, log);
    asio::co_spawn(acceptor->get_executor(), std::move(served), asio::detached);
  }
}

inline std::vector<plist::Value> one(plist::Value reply) { return {std::move(reply)}; }

inline plist::Value png_reply(const plist::Data& png) {
  plist::Dictionary reply;
  reply.set("pngData", plist::Value(png));
  return plist::Value(std::move(reply));
}

}  // namespace tunnel_phone_detail

// These names are the keys of the port table and of the logs, and the values `left_out` is
// compared with.
inline constexpr const char* tunnel_lockdown = "com.apple.mobile.lockdown.remote.trusted";
inline constexpr const char* tunnel_springboard = "com.apple.springboardservices.shim.remote";
inline constexpr const char* tunnel_proxy = "com.apple.mobile.installation_proxy.shim.remote";

// The answers and the call made by connect() hold a plain pointer to this object, so it must stay
// at its address while the executor can still run them.
class TunnelPhone {
public:
  // Starts from the built-in Home Screen and replaces only the device's identity, so lockdown
  // replies and session properties both give the udid passed in here.
  TunnelPhone(boost::asio::any_io_executor executor, std::string udid)
      : executor_(std::move(executor)), home_(phone_sim::builtin_home_screen().home) {
    home_.device.udid = std::move(udid);
    home_.device.product_type = "iPhone14,2";
    home_.device.product_version = "17.4";
    home_.device.build_version = "21E219";
    home_.device.name = "Anna's iPhone";
  }
  ~TunnelPhone() {
    for (auto& acceptor : acceptors_) acceptor->close();
  }

  // Serves the three services the probe uses, less those named in `left_out`
  // (the phone's table then does not list them either); the table also
  // lists a service nobody serves.
  void serve(const std::vector<std::string>& left_out = {}) {
    auto wanted = [&](const char* name) { return std::find(left_out.begin(), left_out.end(), name) == left_out.end(); };
    if (wanted(tunnel_lockdown)) add(tunnel_lockdown, [this](const auto& r) { return lockdown(r); }, false);
    if (wanted(tunnel_springboard)) add(tunnel_springboard, [this](const auto& r) { return springboard(r); }, true);
    if (wanted(tunnel_proxy)) add(tunnel_proxy, [this](const auto& r) { return proxy(r); }, false);
    // No acceptor or log goes with this entry, so requests() throws for this name, as it does for
    // a service left out.
    table_["com.apple.afc.shim.remote"] = 9;
  }

  // Refuses to say whether a passcode is set, as a locked phone does.
  bool locked = false;
  // Results of successive connections, one per call; used up, they fail.
  std::vector<bool> attempts{true, true, true, true, true, true, true};

  // A connection call on `clock`: each success is a Wi-Fi session over a
  // loopback tunnel stack of its own, with the table above and properties
  // that hold the serial number.
  WifiConnectCall connect(core::Clock& clock) {
    // The lambda is not a coroutine itself. connect_one is, and its frame keeps the udid by value,
    // so the operation does not depend on the lambda living on.
    return [this, &clock](std::string udid) { return connect_one(std::move(udid), clock); };
  }

  core::FakePhoneState& home() { return home_; }
  // Every request by service, in order: its command (or lockdown request),
  // then the key, the domain and whether placeholders were asked for.
  const std::vector<std::string>& requests(const std::string& service) const { return *logs_.at(service); }
  // Counts failed attempts too, since the number goes up before the outcome is decided.
  int connections() const { return connects_; }
  // The tunnels still held by someone.
  int tunnels_open() const {
    // A stack counts as open until its last owner lets go; this class keeps weak pointers, so it
    // never holds a tunnel open itself.
    int open = 0;
    for (const auto& stack : stacks_) open += stack.expired() ? 0 : 1;
    return open;
  }
  std::vector<std::string> udids_asked;

private:
  boost::asio::awaitable<wifi::WifiConnectOutcome> connect_one(std::string udid, core::Clock& clock) {
    udids_asked.push_back(udid);
    // Zero-based index into `attempts`. With {true, false}, the first call succeeds, the second
    // fails as scripted and the third fails because the list is used up.
    const std::size_t n = static_cast<std::size_t>(connects_++);
    // The error is a placeholder that both paths below replace.
    wifi::WifiConnectOutcome outcome{.result = std::unexpected(DeviceError::no_device()), .phases = {}};
    using std::chrono::microseconds;
    // Only the first call reports discovery. A first call that fails therefore returns "discovery"
    // and "tcp", a later one just "tcp".
    if (n == 0) outcome.phases.emplace_back("discovery", microseconds(120'900));
    outcome.phases.emplace_back("tcp", microseconds(4'000));
    if (n >= attempts.size() || !attempts[n]) {
      outcome.result = std::unexpected(DeviceError::timeout("asking for a tunnel"));
      co_return outcome;
    }
    outcome.phases.emplace_back("pair-verify", microseconds(30'500));
    outcome.phases.emplace_back("tunnel", microseconds(8'000));
    outcome.phases.emplace_back("rsd", microseconds(999));
    auto stack = std::make_shared<wifi_session_test::LoopbackTunnelStack>(executor_);
    // The weak pointer has to be stored before `stack` is moved into the parts below; afterwards
    // the local pointer is empty.
    stacks_.push_back(stack);
    // UniqueDeviceID is the phone's own, while the session's udid is the one the caller asked for,
    // so the two differ when a test asks for another phone.
    plist::Dictionary properties;
    properties.set("UniqueDeviceID", plist::Value(home_.device.udid));
    properties.set("SerialNumber", plist::Value("F2LXK0AAHG7F"));
    properties.set("EthernetAddress", plist::Value("a4:c3:61:0e:22:9b"));
    wifi::WifiSessionParts parts{.udid = udid,
                                 .transport = core::Transport::network,
                                 .tcp_stack = std::move(stack),
                                 .services = table_,
                                 .properties = std::move(properties),
                                 .timeouts = Timeouts{}};
    outcome.result = std::make_unique<wifi::WifiSession>(std::move(parts), clock);
    co_return outcome;
  }

  void add(const std::string& name, tunnel_phone_detail::Answer answer, bool binary) {
    namespace asio = boost::asio;
    // Port 0 lets the system pick a free port, read back below for the table. This constructor
    // also binds and listens, so a client can connect before accept_loop has first run.
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
        executor_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    table_[name] = acceptor->local_endpoint().port();
    auto service = std::make_shared<tunnel_phone_detail::Service>(
        tunnel_phone_detail::Service{.answer = std::move(answer), .binary = binary});
    // The same vector is written by the service's connections and read through logs_, so entries
    // from several connections mix in order of arrival.
    auto log = std::make_shared<std::vector<std::string>>();
    logs_[name] = log;
    asio::co_spawn(executor_, tunnel_phone_detail::accept_loop(acceptor, service, log), asio::detached);
    acceptors_.push_back(acceptor);
  }

  // Replies to any request as if it were GetValue, and the domain is not looked at. Without a key
  // it returns the whole set of values; a key it does not know gets "MissingValue".
  std::optional<std::vector<plist::Value>> lockdown(const plist::Dictionary& request) {
    plist::Dictionary reply;
    reply.set("Request", plist::Value("GetValue"));
    const std::string* key = request.find_string("Key");
    if (key == nullptr) {
      plist::Dictionary values;
      values.set("UniqueDeviceID", plist::Value(home_.device.udid));
      values.set("DeviceName", plist::Value(home_.device.name));
      values.set("ProductType", plist::Value(home_.device.product_type));
      values.set("ProductVersion", plist::Value(home_.device.product_version));
      values.set("BuildVersion", plist::Value(home_.device.build_version));
      values.set("DeviceClass", plist::Value(home_.device.device_class));
      reply.set("Value", plist::Value(std::move(values)));
    } else if (*key == "PasswordProtected" && locked) {
      reply.set("Error", plist::Value("DeviceLocked"));
    } else if (*key == "PasswordProtected") {
      reply.set("Value", plist::Value(false));
    } else if (*key == "UniqueDeviceID") {
      reply.set("Value", plist::Value(home_.device.udid));
    } else {
      reply.set("Error", plist::Value("MissingValue"));
    }
    return tunnel_phone_detail::one(plist::Value(std::move(reply)));
  }

  // Returning none makes serve reset the connection. A missing or unknown command is not refused:
  // it falls through to an empty dictionary.
  std::optional<std::vector<plist::Value>> springboard(const plist::Dictionary& request) {
    namespace d = tunnel_phone_detail;
    const std::string* command = request.find_string("command");
    const std::string name = command ? *command : std::string();
    // Nothing over the tunnel may change the phone.
    if (name == "setIconState") return std::nullopt;
    if (name == "getIconState") return d::one(home_.icon_state);
    if (name == "getHomeScreenIconMetrics") return d::one(home_.metrics);
    if (name == "getHomeScreenWallpaperPNGData") return d::one(d::png_reply(phone_sim::probe_wallpaper_png()));
    if (name == "getWallpaperPreviewImage") return d::one(d::png_reply(phone_sim::probe_preview_png()));
    if (name == "getIconPNGData") {
      const std::string* bundle = request.find_string("bundleId");
      // The PNG signature followed by the bundle id, so each app's bytes differ and a saved icon
      // can be matched to its app. "com.example.a" gives 8 + 13 = 21 bytes; no bundleId leaves the
      // signature alone.
      const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + (bundle ? *bundle : "");
      return d::one(d::png_reply(plist::Data(bytes.begin(), bytes.end())));
    }
    plist::Dictionary reply;
    if (name == "getInterfaceOrientation") reply.set("interfaceOrientation", plist::Value(1));
    return d::one(plist::Value(std::move(reply)));
  }

  // Ignores the request, so placeholders are listed, marked by IsPlaceholder, even when the client
  // did not ask for them.
  std::optional<std::vector<plist::Value>> proxy(const plist::Dictionary&) {
    plist::Array records;
    for (const core::InstalledApp& app : home_.installed_apps) {
      plist::Dictionary record;
      record.set("CFBundleIdentifier", plist::Value(app.bundle_id));
      // An app without a name gets no key at all, not an empty string.
      if (app.name) record.set("CFBundleDisplayName", plist::Value(*app.name));
      record.set("IsPlaceholder", plist::Value(app.placeholder));
      records.push_back(plist::Value(std::move(record)));
    }
    records.push_back(plist::Value(plist::Dictionary{}));  // a record no app comes from
    // Read before `records` is moved into the reply, and it counts the empty record: five apps
    // give a Total of 6.
    const auto total = static_cast<std::int64_t>(records.size());
    plist::Dictionary list;
    list.set("Status", plist::Value("BrowsingApplications"));
    list.set("Total", plist::Value(total));
    list.set("CurrentList", plist::Value(std::move(records)));
    plist::Dictionary done;
    done.set("Status", plist::Value("Complete"));
    return std::vector<plist::Value>{plist::Value(std::move(list)), plist::Value(std::move(done))};
  }

  boost::asio::any_io_executor executor_;
  core::FakePhoneState home_;
  wifi::ServiceTable table_;
  std::map<std::string, std::shared_ptr<std::vector<std::string>>> logs_;
  // Kept so that the destructor can close them; the accept loops share ownership.
  std::vector<std::shared_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  std::vector<std::weak_ptr<wifi_session_test::LoopbackTunnelStack>> stacks_;
  int connects_ = 0;
};

}  // namespace device::probe

#include "tests/sim/usbmuxd_sim.h"

#include <array>
#include <cstdio>
#include <exception>
#include <map>
#include <span>
#include <stdexcept>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "plist/codec.h"
#include "tests/sim/sim_socket_internal.h"

namespace phone_sim {

namespace asio = boost::asio;
using asio::as_tuple;
using asio::use_awaitable;

// What set_fault stored for one message type; the delay is read only for Fault::delay.
struct Behaviour {
  Fault fault = Fault::none;
  std::chrono::steady_clock::duration delay{};
};

// Held by shared_ptr from the simulator and from each coroutine, so a connection that outlives the
// simulator still finds its devices, records and handlers here.
struct UsbmuxdSim::State {
  asio::any_io_executor executor;
  std::unique_ptr<asio::local::stream_protocol::acceptor> unix_acceptor;
  std::filesystem::path unix_path;
  std::unique_ptr<asio::ip::tcp::acceptor> tcp_acceptor;
  std::vector<SimDevice> devices;
  // Keyed by the PairRecordID of the requests; set_pair_record and SavePairRecord write to the
  // same map, so a test can read back what a client saved.
  std::map<std::string, plist::Data> pair_records;
  std::string buid = "5F1A9C3E-2B7D-4E60-8A11-C0FFEE000001";
  Encoding encoding = Encoding::xml;
  std::map<std::string, Behaviour> faults;
  // Canned replies by message type; answer() looks here before its own handling.
  std::map<std::string, plist::Dictionary> replies;
  // Keyed by device id and port in host byte order, that is, after the byte swap in answer().
  std::map<std::pair<std::uint32_t, std::uint16_t>, PortHandler> handlers;
  std::vector<SimRequest> requests;
  std::size_t request_limit = 0;  // 0: keep every request
  std::function<void(const std::string&)> request_log;
  std::function<bool(std::uint32_t)> connect_gate;
  // Counts the running serve() coroutines through LiveGuard; `accepted` counts them too but never
  // goes down.
  std::size_t live = 0;
  std::size_t accepted = 0;
};

namespace {

using State = UsbmuxdSim::State;

// The daemon's packet: four little-endian 32-bit words (total length,
// version, message type, tag) before the property-list payload.
constexpr std::size_t header_bytes = 16;
constexpr std::uint32_t plist_version = 1;
constexpr std::uint32_t plist_type = 8;
// Requests larger than this are dropped; real ones are a few KiB.
constexpr std::uint32_t request_cap = 16u << 20;

// Result numbers of the daemon's "Result" replies.
constexpr int result_ok = 0;
// Also the answer to an unknown message type and to a payload that is no dictionary.
constexpr int result_bad_command = 1;
constexpr int result_bad_device = 2;
constexpr int result_connection_refused = 3;

// Completion handler of the spawned coroutines. A null pointer means the coroutine returned
// normally; otherwise rethrowing is how the exception's text is reached. One failed connection is
// printed and the others go on.
void report(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "sim-usbmuxd: connection failed: %s\n", ex.what());
  }
}

// Ties the live count to the lifetime of the serve() coroutine, so each early co_return and each
// exception lowers it again. It holds its own reference to the state because the destructor writes
// there.
struct LiveGuard {
  std::shared_ptr<State> state;
  explicit LiveGuard(std::shared_ptr<State> s) : state(std::move(s)) {
    ++state->live;
    ++state->accepted;
  }
  ~LiveGuard() { --state->live; }
  LiveGuard(const LiveGuard&) = delete;
  LiveGuard& operator=(const LiveGuard&) = delete;
};

// Each byte is widened to 32 unsigned bits before the shift; a plain byte would be promoted to
// int, where 0x80 << 24 does not fit. The bytes 10 00 00 00 (hex) give 16. The caller must have
// four readable bytes at p.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void append_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// `length` is the whole packet, these 16 bytes included: a 100-byte payload is announced as 116.
// The tag repeats the request's, which lets the client match the reply.
std::vector<std::uint8_t> header(std::uint32_t length, std::uint32_t tag) {
  std::vector<std::uint8_t> out;
  append_le32(out, length);
  append_le32(out, plist_version);
  append_le32(out, plist_type);
  append_le32(out, tag);
  return out;
}

// The encoding is looked up for every packet, so set_encoding also affects the next reply on a
// connection already open. Requests are parsed without regard to it.
std::vector<std::uint8_t> packet(const State& state, const plist::Dictionary& reply, std::uint32_t tag) {
  std::vector<std::uint8_t> body;
  if (state.encoding == Encoding::binary) {
    body = plist::write_binary(plist::Value(reply));
  } else {
    const std::string xml = plist::write_xml(plist::Value(reply));
    body.assign(xml.begin(), xml.end());
  }
  std::vector<std::uint8_t> out = header(static_cast<std::uint32_t>(body.size() + header_bytes), tag);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

plist::Dictionary result(int number) {
  plist::Dictionary d;
  d.set("MessageType", plist::Value("Result"));
  d.set("Number", plist::Value(number));
  return d;
}

// Builds the record used both as an entry of DeviceList and as the Attached event of Listen, so
// the two always agree. USB phones get the bus properties, while the service name and interface
// index are only for "Network"; any other type gets the common keys and the address, if one is
// set.
plist::Dictionary device_record(const SimDevice& device) {
  plist::Dictionary properties;
  if (device.connection_type == "USB") {
    properties.set("ConnectionSpeed", plist::Value(480000000));
    properties.set("ConnectionType", plist::Value("USB"));
    properties.set("DeviceID", plist::Value(device.device_id));
    properties.set("LocationID", plist::Value(0));
    properties.set("ProductID", plist::Value(0x12a8));
    properties.set("SerialNumber", plist::Value(device.udid));
    properties.set("USBSerialNumber", plist::Value(device.udid));
  } else {
    properties.set("ConnectionType", plist::Value(device.connection_type));
    properties.set("DeviceID", plist::Value(device.device_id));
    if (device.connection_type == "Network") {
      properties.set("EscapedFullServiceName", plist::Value(device.udid + "._apple-mobdev2._tcp.local."));
      properties.set("InterfaceIndex", plist::Value(4));
    }
    if (device.network_address) properties.set("NetworkAddress", plist::Value(*device.network_address));
    properties.set("SerialNumber", plist::Value(device.udid));
  }
  plist::Dictionary record;
  record.set("DeviceID", plist::Value(device.device_id));
  record.set("MessageType", plist::Value("Attached"));
  record.set("Properties", plist::Value(std::move(properties)));
  return record;
}

struct Answer {
  plist::Dictionary reply;
  PortHandler relay;  // set after a successful Connect
};

// Chooses the reply by message type and changes the state only for SavePairRecord. Listen is
// handled in serve() before this is called, unless a canned reply exists for it.
Answer answer(State& state, const std::string& type, const plist::Dictionary& message) {
  // A canned reply wins over everything below and carries no handler, so a canned Connect reply
  // never leads to a relay, even if it reports success.
  if (auto it = state.replies.find(type); it != state.replies.end()) return {it->second, {}};
  if (type == "ListDevices") {
    plist::Array list;
    for (const auto& device : state.devices) list.push_back(plist::Value(device_record(device)));
    plist::Dictionary reply;
    reply.set("DeviceList", plist::Value(std::move(list)));
    return {reply, {}};
  }
  if (type == "ReadBUID") {
    plist::Dictionary reply;
    reply.set("BUID", plist::Value(state.buid));
    return {reply, {}};
  }
  if (type == "ReadPairRecord") {
    const std::string* id = message.find_string("PairRecordID");
    if (!id) return {result(result_bad_command), {}};
    auto it = state.pair_records.find(*id);
    if (it == state.pair_records.end()) return {result(result_bad_device), {}};
    plist::Dictionary reply;
    reply.set("PairRecordData", plist::Value(it->second));
    return {reply, {}};
  }
  if (type == "SavePairRecord") {
    const std::string* id = message.find_string("PairRecordID");
    const plist::Value* data = message.find("PairRecordData");
    // All parts are checked before the map is touched, so a malformed request leaves the stored
    // record as it was.
    if (!id || !data || !data->as_data()) return {result(result_bad_command), {}};
    state.pair_records[*id] = *data->as_data();
    return {result(result_ok), {}};
  }
  // The checks run from the request to the phone to the port: malformed numbers give bad command,
  // an unknown or gated phone bad device, and a port without a handler connection refused. Clients
  // can tell these apart, so the order matters.
  if (type == "Connect") {
    const plist::Value* id = message.find("DeviceID");
    const plist::Value* port_number = message.find("PortNumber");
    const auto id_value = id ? id->as_u64() : std::nullopt;
    const auto port_value = port_number ? port_number->as_u64() : std::nullopt;
    if (!id_value || !port_value || *port_value > 0xffff) return {result(result_bad_command), {}};
    const std::uint64_t device_id = *id_value;
    const std::uint64_t wire_port = *port_value;
    bool known = false;
    // Compared in 64 bits, so an id of 4294967297 does not pass for device 1. Once a device
    // matches, the narrowing casts below lose nothing.
    for (const auto& device : state.devices) known = known || device.device_id == device_id;
    if (!known) return {result(result_bad_device), {}};
    if (state.connect_gate && !state.connect_gate(static_cast<std::uint32_t>(device_id)))
      return {result(result_bad_device), {}};
    // The port travels in network byte order read as a little-endian number.
    const auto port = static_cast<std::uint16_t>(((wire_port & 0xff) << 8) | (wire_port >> 8));
    // The swap above turns wire value 32498 (0x7EF2) into port 62078 (0xF27E), the form in which
    // set_port_handler stores its key.
    auto it = state.handlers.find({static_cast<std::uint32_t>(device_id), port});
    if (it == state.handlers.end()) return {result(result_connection_refused), {}};
    // The handler is copied out of the map, so clearing or replacing the entry later does not
    // disturb this relay.
    return {result(result_ok), it->second};
  }
  return {result(result_bad_command), {}};
}

using socket_internal::wait_out;

// Serves one connection until the client closes, a fault ends it, or Listen or a relay takes it
// over. Requests are handled strictly one after another, so a delayed reply also holds back the
// requests behind it.
asio::awaitable<void> serve(std::shared_ptr<State> state, SimSocket socket) {
  LiveGuard guard(state);
  for (;;) {
    std::array<std::uint8_t, header_bytes> head{};
    auto [read_error, got] = co_await asio::async_read(socket, asio::buffer(head), as_tuple(use_awaitable));
    if (read_error) co_return;
    SimRequest request{
        .length = le32(&head[0]), .version = le32(&head[4]), .message_type = le32(&head[8]), .tag = le32(&head[12])};
    // The lower bound must be tested first: the length is unsigned, and 10 - 16 would wrap to
    // almost 4 GiB. A length of exactly 16 is accepted and means an empty payload.
    if (request.length < header_bytes || request.length - header_bytes > request_cap) co_return;
    request.payload.resize(request.length - header_bytes);
    auto [body_error, body_got] =
        co_await asio::async_read(socket, asio::buffer(request.payload), as_tuple(use_awaitable));
    if (body_error) co_return;
    std::string type;
    // A payload that does not parse, or is no dictionary, is still recorded and answered; its type
    // stays empty, and faults can be set for that empty type too.
    if (auto parsed = plist::parse_plist(request.payload); parsed && parsed->as_dict()) {
      request.message = *parsed->as_dict();
      if (const std::string* t = request.message->find_string("MessageType")) type = *t;
    }
    const std::uint32_t tag = request.tag;
    // Copied because the request is moved into the log below, and log entries may be moved or
    // erased by other connections while this one waits.
    const std::optional<plist::Dictionary> message = request.message;
    // With a limit of 100, the request that finds 100 entries first drops the oldest 50, leaving
    // 51 after it is added. Dropping half at a time avoids shifting the whole vector for every
    // request.
    if (state->request_limit != 0 && state->requests.size() >= state->request_limit)
      state->requests.erase(state->requests.begin(), state->requests.begin() + state->requests.size() / 2);
    state->requests.push_back(std::move(request));
    if (state->request_log) state->request_log(type);

    Behaviour behaviour;
    // Taken by value, so a set_fault call during the delay affects later requests and not this
    // one.
    if (auto it = state->faults.find(type); it != state->faults.end()) behaviour = it->second;
    // Stays empty unless a fault supplies the bytes; the steps below take an empty buffer to mean
    // that the normal answer is still to be made.
    std::vector<std::uint8_t> out;
    switch (behaviour.fault) {
      case Fault::close_without_reply: co_return;
      case Fault::truncated_header: {
        // The header announces 24 bytes, but only its first 8 are sent, so the client is cut off
        // inside the header.
        out = header(header_bytes + 8, tag);
        out.resize(8);
        (void)co_await asio::async_write(socket, asio::buffer(out), as_tuple(use_awaitable));
        co_return;
      }
      case Fault::length_16: out = header(header_bytes, tag); break;
      case Fault::garbage: {
        static constexpr std::string_view junk = "\x01\x02 this is not a property list \xff";
        // The length is correct for the junk, so the client reads a complete packet and fails only
        // when it parses the payload.
        out = header(static_cast<std::uint32_t>(header_bytes + junk.size()), tag);
        out.insert(out.end(), junk.begin(), junk.end());
        break;
      }
      case Fault::delay: {
        // Waiting on the socket as well as the clock ends the coroutine when the client leaves, so
        // a long delay does not keep live_sockets() up.
        const bool still_there = co_await wait_out(socket, behaviour.delay);
        if (!still_there) co_return;
        break;
      }
      case Fault::none: break;
    }
    if (out.empty() && type == "Listen" && message && !state->replies.contains(type)) {
      // Listen turns the connection into an event stream: the result, one
      // Attached event per phone already present, then nothing until the
      // client leaves.
      std::vector<std::uint8_t> events = packet(*state, result(result_ok), tag);
      for (const auto& device : state->devices) {
        // Tag 0, as an event answers no particular request. The list is read once, so phones added
        // later are not announced on this connection.
        const std::vector<std::uint8_t> event = packet(*state, device_record(device), 0);
        events.insert(events.end(), event.begin(), event.end());
      }
      auto [events_error, events_written] =
          co_await asio::async_write(socket, asio::buffer(events), as_tuple(use_awaitable));
      if (events_error) co_return;
      (void)co_await wait_out(socket, std::chrono::hours(24 * 365));
      co_return;
    }
    PortHandler relay;
    if (out.empty()) {
      Answer a = message ? answer(*state, type, *message) : Answer{result(result_bad_command), {}};
      out = packet(*state, a.reply, tag);
      relay = std::move(a.relay);
    }
    // The success result must be written before the relay starts, because from then on the stream
    // belongs to the phone's service.
    auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(out), as_tuple(use_awaitable));
    if (write_error) co_return;
    if (relay) {
      // Awaited here rather than spawned: `relay` stays in this frame, which keeps a coroutine
      // lambda's captures alive, and the guard goes on counting the connection until the handler
      // returns.
      co_await relay(std::move(socket));
      co_return;
    }
  }
}

// One loop for both acceptor kinds; the accepted socket is converted to the generic type that
// serve() takes. The raw acceptor pointer is owned by the state, which the loop holds. Closing the
// acceptor fails the pending accept and so ends the loop.
template <class Acceptor>
asio::awaitable<void> accept_loop(std::shared_ptr<State> state, Acceptor* acceptor) {
  for (;;) {
    auto [error, socket] = co_await acceptor->async_accept(as_tuple(use_awaitable));
    if (error) co_return;
    asio::co_spawn(state->executor, serve(state, SimSocket(std::move(socket))), report);
  }
}

}  // namespace

UsbmuxdSim::UsbmuxdSim(asio::any_io_executor executor) : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
}

UsbmuxdSim::~UsbmuxdSim() { stop(); }

void UsbmuxdSim::listen_unix(const std::filesystem::path& path) {
  // A socket file left by an earlier run would make the bind fail with address in use.
  std::filesystem::remove(path);
  state_->unix_path = path;
  state_->unix_acceptor = std::make_unique<asio::local::stream_protocol::acceptor>(
      state_->executor, asio::local::stream_protocol::endpoint(path.string()));
  asio::co_spawn(state_->executor, accept_loop(state_, state_->unix_acceptor.get()), report);
}

std::uint16_t UsbmuxdSim::listen_tcp() {
  state_->tcp_acceptor = std::make_unique<asio::ip::tcp::acceptor>(
      state_->executor, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  asio::co_spawn(state_->executor, accept_loop(state_, state_->tcp_acceptor.get()), report);
  // Port 0 was requested, so the real number is known only from the bound socket.
  return state_->tcp_acceptor->local_endpoint().port();
}

void UsbmuxdSim::stop() {
  boost::system::error_code ignored;
  // The open check makes a second call harmless, such as the destructor's after an explicit
  // stop(): it will not delete a file that another listener has since made at the same path.
  if (state_->unix_acceptor && state_->unix_acceptor->is_open()) {
    state_->unix_acceptor->close(ignored);
    std::error_code ignored_remove;
    std::filesystem::remove(state_->unix_path, ignored_remove);
  }
  if (state_->tcp_acceptor) state_->tcp_acceptor->close(ignored);
}

void UsbmuxdSim::add_device(SimDevice device) { state_->devices.push_back(std::move(device)); }

void UsbmuxdSim::set_pair_record(const std::string& udid, plist::Data record) {
  state_->pair_records[udid] = std::move(record);
}

std::optional<plist::Data> UsbmuxdSim::pair_record(const std::string& udid) const {
  auto it = state_->pair_records.find(udid);
  if (it == state_->pair_records.end()) return std::nullopt;
  return it->second;
}

void UsbmuxdSim::set_request_limit(std::size_t limit) { state_->request_limit = limit; }

void UsbmuxdSim::set_request_log(std::function<void(const std::string&)> log) { state_->request_log = std::move(log); }
void UsbmuxdSim::set_connect_gate(std::function<bool(std::uint32_t)> gate) { state_->connect_gate = std::move(gate); }
void UsbmuxdSim::set_buid(std::string buid) { state_->buid = std::move(buid); }
void UsbmuxdSim::set_encoding(Encoding encoding) { state_->encoding = encoding; }

// One fault per message type, the latest winning; Fault::none restores normal answers.
void UsbmuxdSim::set_fault(const std::string& message_type, Fault fault, std::chrono::steady_clock::duration delay) {
  state_->faults[message_type] = Behaviour{fault, delay};
}

void UsbmuxdSim::set_reply(const std::string& message_type, plist::Dictionary reply) {
  state_->replies[message_type] = std::move(reply);
}

void UsbmuxdSim::set_port_handler(std::uint32_t device_id, std::uint16_t port, PortHandler handler) {
  state_->handlers[{device_id, port}] = std::move(handler);
}

void UsbmuxdSim::clear_port_handler(std::uint32_t device_id, std::uint16_t port) {
  state_->handlers.erase({device_id, port});
}

// Refers to the live log: a further request may move or erase entries, so copy what must outlast
// the next run of the executor.
const std::vector<SimRequest>& UsbmuxdSim::requests() const { return state_->requests; }
std::size_t UsbmuxdSim::live_sockets() const { return state_->live; }
std::size_t UsbmuxdSim::accepted_sockets() const { return state_->accepted; }

}  // namespace phone_sim

/*
 * Plays a phone's service-discovery end over HTTP/2, with nghttp2 doing the framing. serve feeds
 * socket bytes to the session; the callbacks collect stream data and count flow control in a Peer,
 * take_messages cuts the data into XPC messages and checks them, and reply_due decides when answer
 * sends the service list or a scripted fault. nghttp2 writes nothing itself, so whatever is
 * submitted leaves only when flush runs. What the host did wrong is gathered in State's
 * observation, and final_checks compares the byte counts once the connection is over.
 */
#include "tests/sim/rsd_sim.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nghttp2/nghttp2.h>

#include "tests/sim/one_connection.h"

namespace phone_sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using xpc::Bytes;

// Held by shared pointer, and each running connection keeps its own reference, so the state
// outlives an RsdSim destroyed in the middle of a connection.
struct RsdSim::State {
  asio::any_io_executor executor;
  RsdScript script;
  std::array<std::uint8_t, 16> host_uuid;
  OneConnectionListener listener;
  RsdObservation seen;
};

namespace {

// HTTP/2 starts the connection window at 65535 bytes; adding 983041 makes 1048576, the same 1 MiB
// the host's SETTINGS must give each stream.
constexpr std::uint64_t client_connection_increment = 983041;

// One connection's nghttp2 session and bookkeeping.
struct Peer {
  // nghttp2 holds this object's address as user data, so it has to stay in place while the session
  // lives. The reference to the state is good because serve holds the shared pointer.
  RsdSim::State& state;
  nghttp2_session* session = nullptr;
  std::map<std::int32_t, Bytes> inbound;   // stream bytes not yet taken as messages
  Bytes outbound_reply;                    // stream 1 bytes waiting in the data provider
  std::size_t reply_offset = 0;
  std::map<std::int32_t, std::uint64_t> sent;     // DATA payload bytes (padding included) by stream
  std::map<std::int32_t, std::uint64_t> updated;  // WINDOW_UPDATE increments by stream
  bool opening_update_seen = false;
  std::vector<std::int32_t> opened;

  void problem(std::string text) { state.seen.problems.push_back(std::move(text)); }
  ~Peer() {
    if (session) nghttp2_session_del(session);
  }
};

Peer& peer_of(void* user_data) { return *static_cast<Peer*>(user_data); }

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  Peer& p = peer_of(user_data);
  const nghttp2_frame_hd& hd = frame->hd;
  switch (hd.type) {
    case NGHTTP2_HEADERS:
      // The host must open a stream with an empty header block and END_HEADERS alone. An added
      // END_STREAM would close its side before it had sent a message.
      if (hd.flags != NGHTTP2_FLAG_END_HEADERS || hd.length != 0) {
        p.problem(fmt::format("HEADERS on stream {} with flags {:#x} and length {}", hd.stream_id, hd.flags, hd.length));
      }
      p.opened.push_back(hd.stream_id);
      break;
    case NGHTTP2_DATA:
      if (hd.flags != 0) p.problem(fmt::format("host DATA with flags {:#x}", hd.flags));
      break;
    case NGHTTP2_WINDOW_UPDATE: {
      const auto increment = static_cast<std::uint64_t>(frame->window_update.window_size_increment);
      // The first update on stream 0 enlarges the window and acknowledges nothing. It is kept out
      // of the totals, which final_checks expects to equal the bytes sent.
      if (hd.stream_id == 0 && !p.opening_update_seen) {
        p.opening_update_seen = true;
        if (increment != client_connection_increment) p.problem(fmt::format("opening window update {}", increment));
        break;
      }
      p.updated[hd.stream_id] += increment;
      break;
    }
    case NGHTTP2_SETTINGS:
      if (!(hd.flags & NGHTTP2_FLAG_ACK)) {
        const nghttp2_settings& s = frame->settings;
        // The count is tested first, so the two entries are read only if they exist. Their order
        // is part of the check: the same values swapped are reported too.
        const bool expected = s.niv == 2 && s.iv[0].settings_id == NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS &&
                              s.iv[0].value == 100 && s.iv[1].settings_id == NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE &&
                              s.iv[1].value == 0x100000;
        if (!expected) p.problem("host SETTINGS other than 100 streams and a 1 MiB window");
      }
      break;
    default: p.problem(fmt::format("host sent frame type {}", hd.type));
  }
  return 0;
}

int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data, std::size_t len,
                  void* user_data) {
  Peer& p = peer_of(user_data);
  // Chunks need not match message borders. Bytes pile up per stream until take_messages finds a
  // whole message in them.
  p.inbound[stream_id].insert(p.inbound[stream_id].end(), data, data + len);
  p.state.seen.received_bytes[stream_id] += len;
  return 0;
}

int on_invalid_frame(nghttp2_session*, const nghttp2_frame* frame, int error, void* user_data) {
  // Returning 0 from this callback and the next lets the session carry on, so the problem is
  // recorded and later ones can still be seen.
  peer_of(user_data).problem(
      fmt::format("nghttp2: invalid frame type {}: {}", frame->hd.type, nghttp2_strerror(error)));
  return 0;
}

int on_error(nghttp2_session*, int code, const char* message, std::size_t length, void* user_data) {
  peer_of(user_data).problem(fmt::format("nghttp2 error {}: {}", code, std::string_view(message, length)));
  return 0;
}

int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  Peer& p = peer_of(user_data);
  // Padding counts against flow control like the data itself, so the whole frame length is added;
  // the host has to acknowledge that many bytes.
  if (frame->hd.type == NGHTTP2_DATA) p.sent[frame->hd.stream_id] += frame->hd.length;
  if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR) {
    p.problem(fmt::format("nghttp2 sent GOAWAY with error {}", frame->goaway.error_code));
  }
  // A reset is expected only when the script asks for one; otherwise nghttp2 sent it because of
  // something that went wrong on the stream.
  if (frame->hd.type == NGHTTP2_RST_STREAM && p.state.script.raw != RsdRaw::rst_stream) {
    p.problem(fmt::format("nghttp2 reset stream {} with error {}", frame->hd.stream_id, frame->rst_stream.error_code));
  }
  return 0;
}

ssize_t select_padding(nghttp2_session*, const nghttp2_frame* frame, std::size_t max_payload, void* user_data) {
  const Peer& p = peer_of(user_data);
  // nghttp2 wants the total payload length back, and the unchanged length means no padding. With
  // 100 data bytes and a padding of 10 the answer is 111, cut to max_payload if that is smaller.
  if (frame->hd.type != NGHTTP2_DATA || p.state.script.padding == 0) return static_cast<ssize_t>(frame->hd.length);
  // The pad-length byte and the padding itself.
  return static_cast<ssize_t>(std::min(max_payload, frame->hd.length + 1 + p.state.script.padding));
}

ssize_t read_reply(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length, std::uint32_t* flags,
                   nghttp2_data_source*, void* user_data) {
  Peer& p = peer_of(user_data);
  // nghttp2 calls this once per DATA frame, so the smaller limit sets the frame's size. A
  // 1000-byte reply with a frame_size of 300 goes out as 300, 300, 300 and 100; a frame_size of 0
  // sets no limit.
  std::size_t n = std::min(length, p.outbound_reply.size() - p.reply_offset);
  if (p.state.script.frame_size) n = std::min(n, p.state.script.frame_size);
  std::copy_n(p.outbound_reply.begin() + static_cast<std::ptrdiff_t>(p.reply_offset), n, buf);
  p.reply_offset += n;
  // The stream stays open: the phone keeps it for later messages.
  if (p.reply_offset == p.outbound_reply.size()) *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
  return static_cast<ssize_t>(n);
}

// index is the number of messages already stored for the stream, so this must run before the new
// one is added. On stream 1 the position decides what is expected: an empty dictionary, a message
// without an object, then the Handshake.
void check_opening(Peer& p, std::int32_t stream, const xpc::Message& m, std::size_t index) {
  if (m.id != 1) p.problem(fmt::format("message id {} on stream {}", m.id, stream));
  const auto expect = [&](std::uint32_t flags, bool object) {
    if (m.flags != flags) p.problem(fmt::format("stream {} message {}: flags {:#x}, not {:#x}", stream, index, m.flags, flags));
    if (m.object.has_value() != object) p.problem(fmt::format("stream {} message {}: object presence", stream, index));
  };
  if (stream == 3) {
    expect(0x400001, false);
    return;
  }
  if (index == 0) {
    expect(0x1, true);
    if (m.body_length != 20 || !m.object || m.object->tag != 0xF000 || !m.object->keys.empty()) {
      p.problem("the opening message is not the 20-byte empty dictionary");
    }
  } else if (index == 1) {
    expect(0x201, false);
  } else if (index == 2) {
    expect(0x101, true);
  } else {
    p.problem(fmt::format("unexpected message {} on stream 1", index));
  }
}

void check_handshake(Peer& p, const xpc::Node& n) {
  const std::vector<std::string> order = {"MessageType", "MessagingProtocolVersion", "UUID", "Properties", "Services"};
  // The comparison covers the order of the keys as well as their names. The early return also
  // protects the indexing below, which relies on five items being there.
  if (n.tag != 0xF000 || n.keys != order) {
    p.problem("Handshake keys are not MessageType, MessagingProtocolVersion, UUID, Properties, Services");
    return;
  }
  const auto& e = n.items;
  if (e[0].tag != 0x9000 || e[0].text != "Handshake") p.problem("MessageType is not the string Handshake");
  if (e[1].tag != 0x4000 || e[1].number != 7) p.problem("MessagingProtocolVersion is not UInt64 7");
  if (e[2].tag != 0xA000 || e[2].bytes != Bytes(p.state.host_uuid.begin(), p.state.host_uuid.end())) {
    p.problem("UUID is not the host's UUID");
  }
  const xpc::Node& props = e[3];
  // The key list is compared first, so the two items are read only when both are present.
  if (props.tag != 0xF000 || props.keys != std::vector<std::string>{"RemoteXPCVersionFlags", "SensitivePropertiesVisible"} ||
      props.items[0].tag != 0x4000 || props.items[0].number != (std::uint64_t{1} << 56) + 6 ||
      props.items[1].tag != 0x2000 || props.items[1].number != 1) {
    p.problem("Properties differ from RemoteXPCVersionFlags 2^56+6 and SensitivePropertiesVisible true");
  }
  if (e[4].tag != 0xF000 || !e[4].keys.empty()) p.problem("Services is not an empty dictionary");
}

Bytes service_list(const RsdScript& script) {
  using namespace xpc;
  const auto port = [](Bytes value) { return dict_object({{"Port", std::move(value)}}); };
  std::vector<std::pair<std::string, Bytes>> offered;
  for (const auto& [name, number] : script.services) offered.emplace_back(name, port(uint64_object(number)));
  // Without scripted services the list mixes forms a host has to sort out: ports as signed and
  // unsigned integers and as text, one above 65535, one that is not a number, an entry that is not
  // a dictionary and one with no Port.
  const Bytes services = !offered.empty() ? dict_object(offered) : dict_object({
      {"com.apple.mobile.lockdown.remote.trusted", port(int64_object(4242))},
      {"com.apple.springboardservices.shim.remote", port(string_object("+123"))},
      {"com.example.too-big", port(uint64_object(70000))},
      {"com.example.not-a-number", port(string_object("abc"))},
      {"com.example.not-a-dictionary", int64_object(5)},
      {"com.example.no-port", dict_object({{"Entitlement", string_object("x")}})},
      {"com.apple.mobile.installation_proxy.shim.remote", port(uint64_object(58783))},
  });
  const Bytes properties = dict_object({
      {"UniqueDeviceID", string_object(script.udid.empty() ? std::string(rsd_sim_udid) : script.udid)},
      {"BootSessionUUID", uuid_object(rsd_sim_boot_uuid)},
      {"ProductType", string_object(script.product_type)},
      {"Unset", null_object()},
  });
  const Bytes reply = dict_object({
      {"MessageType", string_object("Handshake")},
      {"MessagingProtocolVersion", uint64_object(7)},
      {"Services", services},
      {"Properties", properties},
  });
  return message(0x100001, 1, reply);
}

// Builds a frame by hand, past nghttp2's own checks: a 24-bit length, the type, zero flags and the
// stream number, high bytes first. Type 8 on stream 0 with three payload bytes starts 0, 0, 3, 8,
// 0, followed by four zeros.
Bytes raw_frame(std::uint8_t type, std::uint32_t stream, Bytes payload) {
  Bytes out = {static_cast<std::uint8_t>(payload.size() >> 16), static_cast<std::uint8_t>(payload.size() >> 8),
               static_cast<std::uint8_t>(payload.size()), type, 0, static_cast<std::uint8_t>(stream >> 24),
               static_cast<std::uint8_t>(stream >> 16), static_cast<std::uint8_t>(stream >> 8),
               static_cast<std::uint8_t>(stream)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

asio::awaitable<bool> write_out(tcp::socket& socket, const RsdScript& script, const std::uint8_t* data, std::size_t n) {
  // Trickling cuts 12 bytes into writes of 5, 5 and 2, so even a 9-byte frame header takes two
  // writes. With n = 0 the loop does not run, and the zero step does no harm.
  const std::size_t piece = script.trickle ? 5 : n;
  for (std::size_t at = 0; at < n; at += piece) {
    auto [ec, written] = co_await asio::async_write(socket, asio::buffer(data + at, std::min(piece, n - at)),
                                                    asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> flush(Peer& p, tcp::socket& socket) {
  for (;;) {
    const std::uint8_t* data = nullptr;
    // The returned bytes belong to the session and last only until the next call, so they are
    // written out before asking for more. A result of 0 means nothing is left to send.
    const ssize_t n = nghttp2_session_mem_send(p.session, &data);
    if (n < 0) {
      p.problem(fmt::format("nghttp2 send failed: {}", nghttp2_strerror(static_cast<int>(n))));
      co_return false;
    }
    if (n == 0) co_return true;
    if (!co_await write_out(socket, p.state.script, data, static_cast<std::size_t>(n))) co_return false;
  }
}

void queue_reply(Peer& p, Bytes bytes) {
  // The bytes are kept in the Peer because read_reply fetches them only later, while flush runs.
  p.outbound_reply.insert(p.outbound_reply.end(), bytes.begin(), bytes.end());
  // A stream's DATA must be preceded by HEADERS, here with no fields and no END_STREAM.
  nghttp2_submit_headers(p.session, NGHTTP2_FLAG_NONE, 1, nullptr, nullptr, 0, nullptr);
  nghttp2_data_provider provider{};
  provider.read_callback = read_reply;
  nghttp2_submit_data(p.session, NGHTTP2_FLAG_NONE, 1, &provider);
}

// The answer to the Handshake; false when the socket is to close now.
asio::awaitable<bool> answer(Peer& p, tcp::socket& socket) {
  const RsdScript& script = p.state.script;
  if (script.change_settings) {
    const nghttp2_settings_entry change[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 2097152}};
    nghttp2_submit_settings(p.session, NGHTTP2_FLAG_NONE, change, 1);
  }
  // Two ways out: data goes through nghttp2 as stream 1 content, while raw is written straight to
  // the socket after it.
  Bytes data;
  for (int i = 0; i < script.empty_messages; ++i) {
    // Even turns send a message without an object and odd ones an empty dictionary: three messages
    // are none, dictionary, none. They come before whatever the script sends next on the stream.
    const Bytes m = i % 2 == 0 ? xpc::message(0x1, 1, std::nullopt) : xpc::message(0x1, 1, xpc::dict_object({}));
    data.insert(data.end(), m.begin(), m.end());
  }
  Bytes raw;
  switch (script.raw) {
    case RsdRaw::none: {
      const Bytes reply = service_list(script);
      data.insert(data.end(), reply.begin(), reply.end());
      if (script.message_after_list) {
        const Bytes later = xpc::message(0x1, 1, xpc::dict_object({{"MessageType", xpc::string_object("Heartbeat")}}));
        data.insert(data.end(), later.begin(), later.end());
      }
      break;
    }
    case RsdRaw::bad_magic: {
      // A header alone, with a length of 0, so the magic number is what is wrong with it.
      const Bytes m = xpc::message_header(0xDEADBEEF, 0x1, 0, 1);
      data.insert(data.end(), m.begin(), m.end());
      break;
    }
    case RsdRaw::body_length_4: {
      // The header announces four bytes and exactly four follow, so the message is complete but
      // has no room for an object.
      Bytes m = xpc::message_header(0x29B00B92, 0x1, 4, 1);
      m.insert(m.end(), {0x42, 0x37, 0x13, 0x42});
      data.insert(data.end(), m.begin(), m.end());
      break;
    }
    case RsdRaw::tag_6000: {
      const Bytes m = xpc::message(0x1, 1, xpc::raw_tag_object(0x6000));
      data.insert(data.end(), m.begin(), m.end());
      break;
    }
    case RsdRaw::rst_stream: nghttp2_submit_rst_stream(p.session, NGHTTP2_FLAG_NONE, 1, NGHTTP2_CANCEL); break;
    case RsdRaw::goaway_full: {
      const std::string debug = "going away";
      nghttp2_submit_goaway(p.session, NGHTTP2_FLAG_NONE, 3, NGHTTP2_NO_ERROR,
                            reinterpret_cast<const std::uint8_t*>(debug.data()), debug.size());
      break;
    }
    case RsdRaw::ping: nghttp2_submit_ping(p.session, NGHTTP2_FLAG_NONE, nullptr); break;
    // GOAWAY needs at least eight payload bytes, a stream number and an error code; this one has
    // six.
    case RsdRaw::goaway_short: raw = raw_frame(7, 0, Bytes(6, 0)); break;
    // A PRIORITY frame of the right size: four bytes of dependency and one of weight.
    case RsdRaw::priority: raw = raw_frame(2, 1, {0, 0, 0, 0, 16}); break;
    // Setting 5 is the maximum frame size, here 0x4000 or 16384, the value HTTP/2 starts with.
    case RsdRaw::settings_id5: raw = raw_frame(4, 0, {0, 5, 0, 0, 0x40, 0}); break;
    // A window update carries four bytes; this one is a byte short.
    case RsdRaw::window_update_3: raw = raw_frame(8, 0, {0, 0, 1}); break;
    // Only the first five bytes of a nine-byte frame header, after which the false result below
    // closes the socket.
    case RsdRaw::close_mid_frame: raw = {0, 0, 24, 0, 0}; break;
  }
  if (!data.empty()) queue_reply(p, std::move(data));
  // Flushing first puts the raw bytes on a frame border, after everything nghttp2 had queued.
  // Since nghttp2 does not see them, they are not in the totals of sent bytes.
  if (!co_await flush(p, socket)) co_return false;
  p.state.seen.replied = true;
  if (!raw.empty() && !co_await write_out(socket, script, raw.data(), raw.size())) co_return false;
  co_return script.raw != RsdRaw::close_mid_frame;
}

// Takes the host's complete messages and checks them; true once the
// Handshake is in.
void take_messages(Peer& p) {
  for (auto& [stream, bytes] : p.inbound) {
    // One read may complete several messages, so the loop runs until no whole one is left; an
    // unfinished tail waits for more bytes.
    while (auto m = xpc::take_message(bytes, p.state.seen.problems)) {
      auto& list = p.state.seen.messages[stream];
      check_opening(p, stream, *m, list.size());
      // The list still has its old size here, so 2 means this is the third message on stream 1.
      if (stream == 1 && list.size() == 2 && m->object) {
        check_handshake(p, *m->object);
        p.state.seen.handshake_seen = true;
      }
      list.push_back(std::move(*m));
    }
  }
}

// Whether the phone answers now: misbehaviours once the Handshake is in,
// the service list when the script says.
bool reply_due(const Peer& p) {
  const RsdScript& script = p.state.script;
  const RsdObservation& seen = p.state.seen;
  if (script.sink) return false;
  // A scripted fault waits for the Handshake whatever service_list_at says; that setting matters
  // only for the normal reply.
  if (script.raw != RsdRaw::none) return seen.handshake_seen;
  const auto count = [&](std::int32_t stream) {
    // find is used because the observation is const here and a stream without messages must count
    // as 0 instead of gaining an entry.
    const auto it = seen.messages.find(stream);
    return it == seen.messages.end() ? std::size_t{0} : it->second.size();
  };
  switch (script.service_list_at) {
    case ServiceListAt::stream_opened:
      // HEADERS on stream 1 are enough, so the list can go out before the host has sent any
      // message.
      return std::find(p.opened.begin(), p.opened.end(), 1) != p.opened.end();
    case ServiceListAt::after_opening: return count(1) >= 2 && count(3) >= 1;
    case ServiceListAt::after_handshake: return seen.handshake_seen;
  }
  return false;
}

void final_checks(Peer& p) {
  if (!p.state.seen.replied) return;
  std::uint64_t sent_total = 0;
  for (const auto& [stream, bytes] : p.sent) {
    sent_total += bytes;
    // A stream the host never acknowledged reads as 0 here. If 500 bytes went out on stream 1, it
    // needs updates of 500 on stream 1 and 500 more on stream 0, where the opening update is not
    // counted.
    if (p.updated[stream] != bytes) {
      p.problem(fmt::format("stream {}: {} DATA bytes sent, {} acknowledged", stream, bytes, p.updated[stream]));
    }
  }
  if (p.updated[0] != sent_total) {
    p.problem(fmt::format("connection: {} DATA bytes sent, {} acknowledged", sent_total, p.updated[0]));
  }
  if (p.opened != std::vector<std::int32_t>{1, 3}) p.problem("the host did not open streams 1 then 3");
}

asio::awaitable<void> serve(std::shared_ptr<RsdSim::State> state, tcp::socket socket) {
  // Turns off the merging of small writes, so that trickled pieces are not held back and joined.
  socket.set_option(tcp::no_delay(true));
  Peer p{*state};
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(callbacks, on_invalid_frame);
  nghttp2_session_callbacks_set_error_callback2(callbacks, on_error);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
  nghttp2_session_callbacks_set_select_padding_callback(callbacks, select_padding);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // The host's HEADERS are empty. Without this option nghttp2 would apply the HTTP rules and
  // reject them for lacking fields such as the method.
  nghttp2_option_set_no_http_messaging(option, 1);
  nghttp2_session_server_new2(&p.session, callbacks, &p, option);
  // The session has taken over what it needs from the option and the callbacks, so both can be
  // freed at once.
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);

  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
                                             {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, state->script.initial_window}};
  // SETTINGS must be the first frame a server sends, so this is submitted and flushed before the
  // host's bytes are read.
  nghttp2_submit_settings(p.session, NGHTTP2_FLAG_NONE, settings, 2);
  bool open = co_await flush(p, socket);
  std::array<std::uint8_t, 4096> buffer;
  while (open) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    const ssize_t used = nghttp2_session_mem_recv(p.session, buffer.data(), n);
    if (used < 0) {
      p.problem(fmt::format("nghttp2 refused the host's bytes: {}", nghttp2_strerror(static_cast<int>(used))));
      break;
    }
    // As a sink the phone still lets nghttp2 process the frames, but leaves the messages uncut and
    // unchecked and does not answer.
    if (!state->script.sink) take_messages(p);
    // answer flushes for itself, hence the continue. Once replied is set, later rounds only flush
    // what nghttp2 owes, such as acknowledgements of settings.
    if (!state->seen.replied && reply_due(p)) {
      open = co_await answer(p, socket);
      continue;
    }
    open = co_await flush(p, socket);
  }
  // The totals are final only now that the loop has ended. finished is set last, after the checks
  // have added their problems.
  final_checks(p);
  boost::system::error_code ignored;
  socket.close(ignored);
  state->seen.finished = true;
}

}  // namespace

RsdSim::RsdSim(asio::any_io_executor executor, RsdScript script, std::array<std::uint8_t, 16> host_uuid)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->script = script;
  state_->host_uuid = host_uuid;
}

// Stops the listener only; a connection already being served goes on with its own reference to the
// state.
RsdSim::~RsdSim() { state_->listener.close(); }

std::uint16_t RsdSim::listen() {
  // The handler captures the shared state and not this, so it does not depend on the RsdSim still
  // being there.
  auto state = state_;
  return state_->listener.listen(state_->executor, "rsd sim: connection failed",
                                 [state](tcp::socket socket) { return serve(state, std::move(socket)); });
}

void RsdSim::serve_connection(tcp::socket socket) {
  // Runs the same service on a socket connected elsewhere, without the listener. The completion
  // handler prints an exception to stderr, where it would otherwise go unnoticed.
  asio::co_spawn(state_->executor, serve(state_, std::move(socket)), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "rsd sim: connection failed: %s\n", e.what());
    }
  });
}

// A view of the live record, not a copy: it keeps changing until finished is set.
const RsdObservation& RsdSim::observation() const { return state_->seen; }

}  // namespace phone_sim

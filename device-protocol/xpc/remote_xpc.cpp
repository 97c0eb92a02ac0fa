/*
 * Opens a RemoteXPC session over HTTP/2 and turns the peer's first non-empty reply into a table of
 * service ports. rsd_handshake connects through the tunnel, exchange sends the opening messages in
 * a fixed order and waits for the reply, and the reply's dictionaries are then checked and copied
 * out. A failure is reported by stage: connecting, the exchange, or the shape of the reply. The
 * client is handed over with the result, so bytes it has received but not yet decoded stay with
 * the connection.
 */
#include "device-protocol/xpc/remote_xpc.h"

#include <charconv>

namespace tethrix {
namespace {

namespace asio = boost::asio;

// The opening messages' flag words: the empty dictionary on stream 1
// (0x1), the announcement of stream 3 (0x400001), the empty message that
// follows on stream 1 (0x201) and the Handshake (0x101).
constexpr std::uint32_t flags_open_root = 0x1;
constexpr std::uint32_t flags_open_reply = 0x400001;
constexpr std::uint32_t flags_after_open = 0x201;
constexpr std::uint32_t flags_handshake = 0x101;

// RemoteXPCVersionFlags: bit 56 with the low bits 6, as the host announces
// itself.
constexpr std::uint64_t remote_xpc_version_flags = (std::uint64_t{1} << 56) + 6;
// The uint64_t type matters: it picks the variant alternative, and so the tag, under which the
// number is sent.
constexpr std::uint64_t messaging_protocol_version = 7;

using HandshakeResult = std::expected<RsdHandshake, RsdError>;

RsdError library_failure(DeviceLibraryError e) {
  RsdError out;
  out.kind = RsdError::Kind::library;
  out.library = std::move(e);
  return out;
}

RsdError shape_failure(RsdError::Kind kind) {
  RsdError out;
  out.kind = kind;
  return out;
}

// Steps 2 to 7: everything that fails with a library error.
asio::awaitable<Result<std::pair<RemoteXpcClient, plist::Value>>> exchange(ByteStreamPtr stream, XpcUuid host_uuid) {
  // The client takes over the connection, which took over the stream, so an early return from any
  // later step drops all three together.
  CO_TRY(Http2Connection connection, co_await Http2Connection::connect(std::move(stream)));
  RemoteXpcClient client(std::move(connection));
  CO_TRY_VOID(co_await client.http2().open_stream(xpc_root_stream));
  std::optional<XpcObject> empty_dictionary = XpcObject(XpcDictionary());
  CO_TRY_VOID(co_await client.send_root_message(flags_open_root, std::move(empty_dictionary)));
  CO_TRY_VOID(co_await client.http2().open_stream(xpc_reply_stream));
  // Passed by value, so each of the two sends below gets its own empty copy.
  const std::optional<XpcObject> no_object;
  CO_TRY_VOID(co_await client.send_message(xpc_reply_stream, flags_open_reply, no_object));
  CO_TRY_VOID(co_await client.send_root_message(flags_after_open, no_object));
  std::optional<XpcObject> handshake = rsd_handshake_object(host_uuid);
  CO_TRY_VOID(co_await client.send_root_message(flags_handshake, std::move(handshake)));
  CO_TRY(plist::Value reply, co_await client.receive_reply());
  co_return std::pair(std::move(client), std::move(reply));
}

}  // namespace

asio::awaitable<Result<void>> RemoteXpcClient::send_message(std::uint32_t stream_id, std::uint32_t flags,
                                                            std::optional<XpcObject> object) {
  XpcMessage message;
  message.flags = flags;
  message.message_id = xpc_message_id;
  message.object = std::move(object);
  // Without an object this is the bare 24-byte header with a body length of 0.
  XpcBytes bytes = encode_xpc_message(message);
  CO_TRY_VOID(co_await http2_.send_stream_data(stream_id, std::move(bytes)));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> RemoteXpcClient::send_root_message(std::uint32_t flags, std::optional<XpcObject> object) {
  CO_TRY_VOID(co_await send_message(xpc_root_stream, flags, std::move(object)));
  co_return Result<void>{};
}

asio::awaitable<Result<plist::Value>> RemoteXpcClient::receive_reply() {
  for (;;) {
    // A view into reassembly_, so it must not be used after the erase or insert below. The decoded
    // message owns its values and does not depend on it.
    const std::span<const std::uint8_t> pending = std::span<const std::uint8_t>(reassembly_).subspan(reassembly_offset_);
    CO_TRY(std::optional<DecodedXpcMessage> decoded, decode_xpc_message(pending));
    if (!decoded) {
      // Drop what was decoded before growing the buffer, so a frame full of
      // small messages costs one move, not one per message.
      reassembly_.erase(reassembly_.begin(), reassembly_.begin() + static_cast<std::ptrdiff_t>(reassembly_offset_));
      // Must go with the erase: the undecoded bytes now start at index 0, and a stale offset would
      // skip over them.
      reassembly_offset_ = 0;
      // Bytes already queued for stream 1 are used up first; a new frame is awaited only when
      // there are none.
      if (std::optional<Http2Bytes> data = http2_.take_stream_data(xpc_root_stream)) {
        reassembly_.insert(reassembly_.end(), data->begin(), data->end());
      } else {
        CO_TRY_VOID(co_await http2_.read_http2_frame());
      }
      continue;
    }
    // Advanced before the checks below, so a skipped message is consumed too; otherwise the loop
    // would decode it again for ever.
    reassembly_offset_ += decoded->size;
    const std::optional<XpcObject>& object = decoded->message.object;
    if (!object) continue;
    if (const XpcDictionary* dict = object->get<XpcDictionary>(); dict && dict->empty()) continue;
    co_return xpc_to_plist(*object);
  }
}

std::string RsdError::text() const {
  switch (kind) {
    case Kind::connect: return io.message();
    case Kind::library: return library ? library->text() : std::string();
    case Kind::not_a_dictionary: return "the service list is not a dictionary";
    case Kind::no_services: return "the service list has no Services";
  }
  // Reached only if kind holds a value outside the enumerators.
  return {};
}

XpcObject rsd_handshake_object(const XpcUuid& host_uuid) {
  XpcDictionary properties;
  properties.set("RemoteXPCVersionFlags", remote_xpc_version_flags);
  properties.set("SensitivePropertiesVisible", true);
  XpcDictionary message;
  message.set("MessageType", std::string("Handshake"));
  message.set("MessagingProtocolVersion", messaging_protocol_version);
  message.set("UUID", host_uuid);
  message.set("Properties", std::move(properties));
  message.set("Services", XpcDictionary());
  return message;
}

// Accepts the port in two forms with the same range. The integer 70000 and the text "70000" both
// give nullopt, while "+62078" gives 62078.
std::optional<std::uint16_t> rsd_service_port(const plist::Value& entry) {
  const plist::Dictionary* dict = entry.as_dict();
  if (!dict) return std::nullopt;
  const plist::Value* port = dict->find("Port");
  if (!port) return std::nullopt;
  if (auto n = port->as_integer()) {
    if (*n < 0 || *n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*n);
  }
  const std::string* text = port->as_string();
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars would take a sign of its own; digits only from here.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint16_t value = 0;
  // Parsing straight into 16 bits makes from_chars report a range error above 65535, so no
  // separate check is needed.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

asio::awaitable<HandshakeResult> rsd_handshake(TunnelStack& stack, std::uint16_t port, XpcUuid host_uuid) {
  // connect: a TCP connection to the service-discovery port in the tunnel
  auto stream = co_await stack.connect_tcp(port);
  if (!stream) {
    RsdError error;
    error.kind = RsdError::Kind::connect;
    error.io = stream.error();
    co_return std::unexpected(std::move(error));
  }
  auto exchanged = co_await exchange(std::move(*stream), host_uuid);
  if (!exchanged) co_return std::unexpected(library_failure(std::move(exchanged).error()));
  // References into exchanged, and list and services below point into reply, so exchanged must
  // stay alive until the results are copied out.
  auto& [client, reply] = *exchanged;
  const plist::Dictionary* list = reply.as_dict();
  if (!list) co_return std::unexpected(shape_failure(RsdError::Kind::not_a_dictionary));
  const plist::Dictionary* services = list->find_dict("Services");
  if (!services) co_return std::unexpected(shape_failure(RsdError::Kind::no_services));
  RsdHandshake out;
  for (const auto& [name, entry] : *services) {
    // An unusable port drops only this entry; the handshake still succeeds, even with an empty
    // table.
    if (auto service_port = rsd_service_port(entry)) out.services.emplace(name, *service_port);
  }
  // Properties are optional: without them the result keeps an empty dictionary, whereas missing
  // Services is an error.
  if (const plist::Dictionary* properties = list->find_dict("Properties")) out.properties = *properties;
  // Moves the connection and its leftover bytes to the caller, who can go on using the same
  // session.
  out.client = std::move(client);
  co_return std::move(out);
}

}  // namespace tethrix

/*
 * Speaks JSON-RPC with one client. receive() decodes and sorts each frame: a request becomes its
 * own coroutine on the strand, while notifications and responses are handled on the spot. running_
 * maps the id of each unfinished request to its cancellation signal, and pending_ maps the ids of
 * the server's own questions to the tasks waiting for answers. Timers set to the far end of time
 * serve as events, woken by cancelling them. None of this state has a lock, so it must be touched
 * on the strand. At the end, close() releases the waiting questions and wait_idle() waits for the
 * running requests.
 */
#include "app/mcp/session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include "base/json_write.h"

namespace app::mcp {
namespace {

using nlohmann::json;

constexpr std::string_view server_info_key = "io.modelcontextprotocol/serverInfo";

// The JSON text keeps the type of the id in the key: the number 7 gives 7 and the string gives "7"
// with its quotes, so the two are different requests.
std::string id_key(const json& id) { return base::compact_json(id); }

json supported_versions() {
  json list = json::array();
  list.push_back(std::string(stateless_version));
  for (std::string_view v : handshake_versions) list.push_back(std::string(v));
  return list;
}

// The request's era: none for the handshake era, the version for the
// stateless one; an unknown version or a missing capabilities member is an
// error.
std::expected<bool, RpcError> stateless_request(const json& params) {
  // Without _meta, or without a version in it, the result is false and the request is treated as
  // one of the handshake era.
  const json* meta = find_member(params, "_meta");
  const json* version = meta ? find_member(*meta, meta_version_key) : nullptr;
  if (!version) return false;
  if (!version->is_string() || *version != stateless_version) {
    // A version that is not a string is still quoted back to the client, as its JSON text: the
    // number 5 is reported as 5.
    const std::string requested = version->is_string() ? version->get<std::string>() : base::compact_json(*version);
    json data = {{"supported", supported_versions()}, {"requested", requested}};
    return std::unexpected(RpcError{rpc_code::unsupported_protocol_version,
                                    fmt::format("Unsupported protocol version: {}.", requested),
                                    base::compact_json(data)});
  }
  // meta cannot be null here, since the version was found through it. An empty object is enough
  // for the capabilities; just its absence or another type is refused.
  const json* capabilities = find_member(*meta, meta_capabilities_key);
  if (!capabilities || !capabilities->is_object())
    return std::unexpected(RpcError{rpc_code::invalid_params,
                                    fmt::format("Requests of protocol version {} must carry {} in _meta.",
                                                stateless_version, meta_capabilities_key),
                                    {}});
  return true;
}

json capabilities() { return {{"tools", json::object()}}; }

}  // namespace

// An unknown version is no error: the last entry of handshake_versions is offered instead.
// run_request passes an empty string when the client named no version, which takes the same way.
std::string negotiate_handshake_version(std::string_view requested) {
  for (std::string_view v : handshake_versions)
    if (v == requested) return std::string(v);
  return std::string(handshake_versions[std::size(handshake_versions) - 1]);
}

// One question to the client, shared by ask_client, which waits on `ready`, and handle_response,
// which fills `answer` and wakes it. A wake with `answer` still empty means that the session
// closed or the asking task was cancelled.
struct McpSession::Pending {
  // A new timer's expiry already lies in the past, so without the far expiry the first wait would
  // end at once.
  explicit Pending(const Strand& strand) : ready(strand) { ready.expires_at(boost::asio::steady_timer::time_point::max()); }
  boost::asio::steady_timer ready;
  std::optional<std::expected<json, RpcError>> answer;
};

// The session must be owned by a shared_ptr, because start_request and run_request call
// shared_from_this().
std::shared_ptr<McpSession> McpSession::create(Strand strand, std::shared_ptr<McpServer> server, Output output) {
  return std::shared_ptr<McpSession>(new McpSession(std::move(strand), std::move(server), std::move(output)));
}

// The strand is copied into strand_, not moved, because idle_ is built from the same parameter
// afterwards.
McpSession::McpSession(Strand strand, std::shared_ptr<McpServer> server, Output output)
    : strand_(strand), server_(std::move(server)), output_(std::move(output)), idle_(strand) {
  idle_.expires_at(boost::asio::steady_timer::time_point::max());
}

// Must run on the strand. Each kind of bad input is answered with an error line and dropped, so
// one bad message does not end the session.
void McpSession::receive(Frame frame) {
  if (frame.kind == Frame::Kind::oversized) {
    // The id is salvaged from the skipped message where possible, so that the client can match the
    // error to its request; otherwise it is null.
    output_(error_line(oversized_request_id(frame).value_or(nullptr), RpcError{rpc_code::invalid_request,
                                         fmt::format("The message is longer than {} bytes and was skipped.",
                                                     max_message_bytes),
                                         {}}));
    return;
  }
  std::expected<json, RpcError> message = decode_line(frame.text);
  if (!message) {
    output_(error_line(nullptr, message.error()));
    return;
  }
  std::expected<Message::Kind, RpcError> kind = classify(*message);
  if (!kind) {
    const json* id = find_member(*message, "id");
    // Just a string or an integer is echoed as the id. A message with the id 1.5 or an object
    // there gets null instead.
    const bool usable = id && (id->is_string() || id->is_number_integer());
    output_(error_line(usable ? *id : json(nullptr), kind.error()));
    return;
  }
  switch (*kind) {
    case Message::Kind::request:
      start_request(std::move(*message));
      return;
    case Message::Kind::notification:
      handle_notification(*message);
      return;
    case Message::Kind::response:
      handle_response(*message);
      return;
  }
}

void McpSession::start_request(json message) {
  const std::string key = id_key(message["id"]);
  // A second request with a running id is refused and the first runs on undisturbed. Accepting it
  // would leave one map entry for two tasks, and cancelling could reach just one of them. The id
  // can be used again once finished() has removed it.
  if (running_.contains(key)) {
    output_(error_line(message["id"], RpcError{rpc_code::invalid_request,
                                               "A request with this id is still running.", {}}));
    return;
  }
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  // Entered before the coroutine is spawned, so that finished() finds the entry however soon the
  // request ends.
  running_.emplace(key, signal);
  auto self = shared_from_this();
  // Copied because the next statement moves the message away, while the completion handler may
  // still need the id for an error line.
  json id = message["id"];
  // run_request is a member coroutine that uses this, so the handler's copy of self keeps the
  // session alive until the request ends. The captured signal likewise outlives the slot bound to
  // it, even after its map entry is gone.
  boost::asio::co_spawn(
      strand_, run_request(std::move(message)),
      boost::asio::bind_cancellation_slot(signal->slot(), [self, key, signal, id](std::exception_ptr failure) {
        // A cancelled request answers nothing; a handler that threw (a bug)
        // still gets its request answered.
        if (failure) {
          // Rethrowing is the way to look inside an exception_ptr. system_error derives from
          // std::exception and so must be caught first, or a cancellation would be reported as an
          // internal error.
          try {
            std::rethrow_exception(failure);
          } catch (const boost::system::system_error& e) {
            if (e.code() != boost::asio::error::operation_aborted)
              self->output_(error_line(id, RpcError{rpc_code::internal_error, e.what(), {}}));
          } catch (const std::exception& e) {
            self->output_(error_line(id, RpcError{rpc_code::internal_error, e.what(), {}}));
          }
        }
        // Reached after success, failure and cancellation alike; a path that skipped it would
        // leave wait_idle() waiting for ever.
        self->finished(key);
      }));
}

void McpSession::finished(const std::string& key) {
  running_.erase(key);
  // Wakes wait_idle() just for the last request. With nobody waiting, the cancel has no effect.
  if (running_.empty()) idle_.cancel();
}

// Returns at once when nothing runs. The loop checks the map again after each wake, because
// another request may have started before this coroutine resumed. as_tuple hands over the timer's
// operation_aborted as a value, where it would otherwise be thrown.
boost::asio::awaitable<void> McpSession::wait_idle() {
  while (!running_.empty()) {
    idle_.expires_at(boost::asio::steady_timer::time_point::max());
    co_await idle_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

void McpSession::cancel_all() {
  for (auto& [key, signal] : running_) signal->emit(boost::asio::cancellation_type::terminal);
}

// Needs a message that classify() has sorted as a notification, with a string as its method. A
// cancellation for an unknown or finished id is ignored, and the id's type counts: requestId "7"
// does not stop request 7.
void McpSession::handle_notification(const json& message) {
  const std::string& method = message["method"].get_ref<const std::string&>();
  if (method != "notifications/cancelled") return;  // initialized, progress and the rest need nothing
  const json* params = find_member(message, "params");
  const json* id = params ? find_member(*params, "requestId") : nullptr;
  if (!id) return;
  if (auto it = running_.find(id_key(*id)); it != running_.end()) {
    // Held by a local: emitting may finish the task, which erases the entry.
    auto signal = it->second;
    signal->emit(boost::asio::cancellation_type::terminal);
  }
}

void McpSession::handle_response(const json& message) {
  auto it = pending_.find(id_key(message["id"]));
  if (it == pending_.end()) return;  // an answer nobody waits for any more
  std::shared_ptr<Pending> pending = it->second;
  // Removed before the answer is stored, so a second response with the same id finds nothing and
  // cannot overwrite the first.
  pending_.erase(it);
  if (const json* error = find_member(message, "error")) {
    // These defaults stand when the client's error has no integer code or no string message, so
    // even a misshapen error ends the question as a failure.
    RpcError failure{rpc_code::internal_error, "The client answered with an error.", {}};
    if (const json* code = find_member(*error, "code"); code && code->is_number_integer()) failure.code = *code;
    if (const json* text = find_member(*error, "message"); text && text->is_string()) failure.message = *text;
    pending->answer = std::unexpected(std::move(failure));
  } else {
    pending->answer = message["result"];
  }
  // Comes after the answer is stored: the woken loop in ask_client checks `answer` to learn why it
  // was woken.
  pending->ready.cancel();
}

// Sends a request to the client and suspends the asking task until the answer, close() or a
// cancellation. No time limit is set here; a caller that wants one must cancel the task.
boost::asio::awaitable<std::expected<json, RpcError>> McpSession::ask_client(std::string method, json params) {
  if (closed_) co_return std::unexpected(RpcError{rpc_code::internal_error, "The client has gone.", {}});
  // These ids are looked up in pending_ and the client's own in running_, so equal numbers on both
  // sides do not clash.
  const json id = next_id_++;
  auto pending = std::make_shared<Pending>(strand_);
  // Registered before the line is sent, so that an answer finds its entry.
  pending_.emplace(id_key(id), pending);
  output_(request_line(id, method, std::move(params)));
  while (!pending->answer && !closed_) {
    auto [woken] = co_await pending->ready.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    // The asking task was cancelled (or lost a race against a time limit).
    if (woken == boost::asio::error::operation_aborted && !pending->answer && !closed_) {
      // handle_response, close() and a cancelled task all end the wait with operation_aborted. The
      // first two are ruled out by the condition above, and the coroutine's cancellation state
      // confirms the third; any other wake goes round the loop again.
      const auto state = co_await boost::asio::this_coro::cancellation_state;
      if (state.cancelled() != boost::asio::cancellation_type::none) {
        // Drops the question, so an answer that still arrives is ignored by handle_response.
        pending_.erase(id_key(id));
        co_return std::unexpected(RpcError{rpc_code::internal_error, "The request was cancelled.", {}});
      }
    }
  }
  // handle_response has already removed an answered entry, so this matters after close(), which
  // leaves the entries in place.
  pending_.erase(id_key(id));
  if (!pending->answer) co_return std::unexpected(RpcError{rpc_code::internal_error, "The client has gone.", {}});
  co_return std::move(*pending->answer);
}

// The flag is set before the wakes, so each woken ask_client sees it and leaves its loop; later
// questions fail at once. Cancelling a timer just queues its waiters, so none of them erases from
// pending_ during this loop. Running requests are not stopped and can still answer.
void McpSession::close() {
  closed_ = true;
  for (auto& [key, pending] : pending_) pending->ready.cancel();
}

// Takes the message by value: the coroutine outlives the call that started it, and its frame must
// own what it reads after a suspension.
boost::asio::awaitable<void> McpSession::run_request(json message) {
  const json id = message["id"];
  const std::string method = message["method"];
  json params = message.contains("params") ? message["params"] : json::object();
  auto answer = [&](std::expected<json, RpcError> result, bool stateless) {
    if (!result) {
      output_(error_line(id, result.error()));
      return;
    }
    // Stateless results also carry a result type and the server info, since such a client may have
    // made no handshake. A resultType set by the tool is kept, and other members of _meta survive.
    if (stateless && result->is_object()) {
      // A tool may answer that it needs input first.
      if (!result->contains("resultType")) (*result)["resultType"] = "complete";
      (*result)["_meta"][std::string(server_info_key)] = server_->server_info();
    }
    output_(result_line(id, std::move(*result)));
  };

  // Checked before the method, so an unsupported version is reported even for an unknown method.
  // That error goes out without the stateless additions.
  std::expected<bool, RpcError> era = stateless_request(params);
  if (!era) {
    answer(std::unexpected(era.error()), false);
    co_return;
  }
  const bool stateless = *era;

  if (method == "initialize") {
    const json* requested = find_member(params, "protocolVersion");
    json info = server_->server_info();
    // Kept in the session, as are the capabilities below, for the tool calls that follow. A
    // repeated initialize replaces the version, but replaces the capabilities just when it sends
    // an object.
    negotiated_version_ =
        negotiate_handshake_version(requested && requested->is_string() ? requested->get<std::string>() : "");
    if (const json* declared = find_member(params, "capabilities"); declared && declared->is_object())
      client_capabilities_ = std::make_shared<const json>(*declared);
    answer(json{{"protocolVersion", negotiated_version_},
                {"capabilities", capabilities()},
                {"serverInfo", std::move(info)},
                {"instructions", std::string(server_instructions)}},
           false);
    co_return;
  }
  if (method == "ping") {
    answer(json::object(), stateless);
    co_return;
  }
  // Answered in the stateless form even when the request names no version, so a client can ask
  // which versions are supported before choosing one.
  if (method == "server/discover") {
    answer(json{{"supportedVersions", supported_versions()},
                {"capabilities", capabilities()},
                {"instructions", std::string(server_instructions)},
                {"ttlMs", 0},
                {"cacheScope", "private"}},
           true);
    co_return;
  }
  if (method == "tools/list") {
    json result = {{"tools", server_->tools()}};
    if (stateless) {
      result["ttlMs"] = 0;
      result["cacheScope"] = "private";
    }
    answer(std::move(result), stateless);
    co_return;
  }
  if (method == "tools/call") {
    const json* name = find_member(params, "name");
    if (!name || !name->is_string()) {
      answer(std::unexpected(RpcError{rpc_code::invalid_params, "tools/call needs the tool's name as a string.", {}}),
             stateless);
      co_return;
    }
    const json* arguments = find_member(params, "arguments");
    // Missing and null arguments both become an empty object. Any other type is handed on as it
    // came, for dispatch_tool to judge.
    json args = arguments && !arguments->is_null() ? *arguments : json::object();
    ToolCall call;
    call.stateless = stateless;
    auto self = shared_from_this();
    call.send = [self](std::string line) {
      // Runs at once when already on the strand and is queued there otherwise, so notifications
      // from other threads do not run output_ alongside the session's own lines. The captured self
      // keeps the session alive for a late line.
      boost::asio::dispatch(self->strand_, [self, line = std::move(line)]() mutable { self->output_(std::move(line)); });
    };
    if (const json* meta = find_member(params, "_meta"))
      if (const json* token = find_member(*meta, "progressToken"); token && (token->is_string() || token->is_number()))
        call.progress_token = base::compact_json(*token);
    call.params = std::make_shared<const json>(params);
    // Shares the object held at this moment. A later initialize makes a new one, so the
    // capabilities do not change under a running call.
    call.initialize_capabilities = client_capabilities_;
    call.negotiated_version = negotiated_version_;
    call.ask = [self](std::string method, json request) { return self->ask_client(std::move(method), std::move(request)); };
    std::string tool = *name;
    // While this waits the strand is free to take further frames, such as the cancellation of this
    // call or the client's answer to its question.
    std::expected<json, RpcError> result = co_await dispatch_tool(server_, std::move(tool), std::move(args), call);
    answer(std::move(result), stateless);
    co_return;
  }
  // Only the tools capability is declared: the task methods, resources,
  // prompts and the rest are not here.
  answer(std::unexpected(RpcError{rpc_code::method_not_found, method, {}}), stateless);
}

}  // namespace app::mcp

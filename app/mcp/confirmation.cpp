/*
 * Gets a person's yes or no before a tool call writes to the phone. confirm_with_person picks one
 * of four routes: an immediate yes when confirmation is switched off, a dialog on this computer
 * when the client declares no form, a form answered in a second call of the tool, or a form sent
 * as a request and awaited. Each route ends in a ConfirmationAnswer: yes with who confirmed, no
 * with a reason, or pass_on with a finished tool result. Between its two calls, the second-call
 * route carries its question in a sealed requestState that the client sends back.
 */
#include "app/mcp/confirmation.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <chrono>

#include "app/mcp/agent_text.h"
#include "app/mcp/json_rpc.h"
#include "app/mcp/plan.h"
#include "app/output.h"
#include "base/within.h"

namespace app::mcp {
namespace {

using nlohmann::json;

// The first revision in which a tool call asks for input by answering.
constexpr std::string_view input_required_version = "2026-07-28";
// Sealing puts the nonce in front of the fingerprint with no separator, and opening splits at this
// same offset: bytes 0 to 15 are the nonce, the rest is the fingerprint.
constexpr std::size_t nonce_size = 16;

constexpr std::string_view ask_again = "Call the tool again without requestState to ask again.";

ConfirmationAnswer yes(ConfirmedBy by) { return {.kind = ConfirmationAnswer::Kind::yes, .confirmed_by = by}; }
ConfirmationAnswer no(std::string reason) { return {.kind = ConfirmationAnswer::Kind::no, .reason = std::move(reason)}; }
// The result sits behind a shared_ptr because confirmation.h sees only the forward declaration of
// json, and a plain member would need the full type.
ConfirmationAnswer pass_on(json result) {
  return {.kind = ConfirmationAnswer::Kind::pass_on, .result = std::make_shared<const json>(std::move(result))};
}
// For failures the agent should read as a tool error with advice, not as the person's no.
ConfirmationAnswer pass_on(const McpServer& server, const ToolError& error) {
  return pass_on(error_result(server.demo(), error));
}

// The params may be null: find_member returns null for a null object, which lets these lookups be
// chained without checks.
const json* meta_of(const ToolCall& call) { return find_member(call.params.get(), "_meta"); }

// The capabilities in force: the request's own, else initialize's.
const json* client_capabilities(const ToolCall& call) {
  // The request's own capabilities replace initialize's as a whole, with no merging: if they leave
  // out elicitation, the client counts as unable to show a form even when initialize declared it.
  if (const json* in_meta = find_member(meta_of(call), meta_capabilities_key)) return in_meta;
  return call.initialize_capabilities.get();
}

std::string protocol_version(const ToolCall& call) {
  // A version in _meta that is not a string is ignored, and the negotiated one stands.
  if (const json* in_meta = find_member(meta_of(call), meta_version_key); in_meta && in_meta->is_string())
    return in_meta->get<std::string>();
  return call.negotiated_version;
}

// Elicitation declared, with the form mode or with no mode at all.
bool can_show_form(const ToolCall& call) {
  const json* elicitation = find_member(client_capabilities(call), "elicitation");
  if (!elicitation || !elicitation->is_object()) return false;
  // An empty object {} gives true, {"url":{}} gives false, and {"form":{},"url":{}} gives true.
  return elicitation->contains("form") || !elicitation->contains("url");
}

// Both client routes send these params, so answer_rule can read either reply. The property name
// confirm must stay the one that answer_rule looks up in content.
json form_params(const ConfirmationRequest& request, bool demo) {
  json confirm = {{"type", "boolean"},
                  {"title", "Write to the phone"},
                  {"description", "Tick and accept to write these changes now."},
                  {"default", false}};
  return {{"mode", "form"},
          {"message", form_text(request, demo)},
          {"requestedSchema", {{"type", "object"}, {"properties", {{"confirm", std::move(confirm)}}}, {"required", {"confirm"}}}}};
}

// Only accept with `confirm` exactly true is a yes.
ConfirmationAnswer answer_rule(const json& result) {
  const json* action = find_member(&result, "action");
  // A json value that is not a string compares unequal to the word, so an action of the wrong type
  // falls through without throwing.
  if (action && *action == "accept") {
    const json* confirm = find_member(find_member(&result, "content"), "confirm");
    // A missing confirm, false and the string "true" all end as not ticked. is_boolean comes first
    // because get<bool> throws on another type.
    if (confirm && confirm->is_boolean() && confirm->get<bool>()) return yes(ConfirmedBy::client);
    return no("The person did not tick the confirmation.");
  }
  if (action && *action == "decline") return no("The person declined.");
  // Both callers check is_elicitation_result first, so cancel is the one word that gets here.
  return no("The person cancelled the confirmation.");
}

// Tells an answer from a malformed reply, which answer_rule would otherwise report as the person
// cancelling.
bool is_elicitation_result(const json& result) {
  const json* action = find_member(&result, "action");
  return action && (*action == "accept" || *action == "decline" || *action == "cancel");
}

std::string random_error() {
  char reason[256] = "the system's random source failed";
  // Takes the oldest entry from OpenSSL's error queue. An empty queue gives 0, and the default
  // text stays.
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, reason, sizeof reason);
  return reason;
}

// Runs twice for one write. Without a requestState it returns the question and the call ends. The
// second call brings the state and the answer, and must pass in order: the state opens under this
// key, is long enough, has the same fingerprint and an unspent nonce; then the answer is read.
ConfirmationAnswer ask_in_second_call(McpServer& server, const ToolCall& call, const ConfirmationRequest& request) {
  const json* state = find_member(call.params.get(), "requestState");
  // A null state counts as none and asks anew, while any other value that is not a string is
  // refused below.
  if (!state || state->is_null()) {
    std::string nonce(nonce_size, '\0');
    // RAND_bytes returns 1 on success. On anything else nothing is sealed and no question goes
    // out.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce.size())) != 1)
      return pass_on(server, tool_error("internal", random_error(), true, "Try again."));
    // The fingerprint travels inside the state, so the second call can compare the Home Screen the
    // person was asked about with the present one.
    const std::string sealed = server.seal().seal_bound(
        request.key, nonce + request.fingerprint, expiry_after(server.now_ms(), confirmation_lifetime_ms));
    json input_request = {{"method", "elicitation/create"}, {"params", form_params(request, server.demo())}};
    // The name confirm in inputRequests is the one under which the second call looks in
    // inputResponses.
    return pass_on(json{{"resultType", "input_required"},
                        {"inputRequests", {{"confirm", std::move(input_request)}}},
                        {"requestState", sealed}});
  }
  // One error serves both a state that is not a string and one that does not open, since the
  // agent's next step is the same.
  const ToolError not_this_write = tool_error(
      "confirmation_invalid", "The confirmation answer does not belong to this write, or has expired.", false,
      std::string(ask_again));
  if (!state->is_string()) return pass_on(server, not_this_write);
  std::expected<std::string, SealError> opened =
      server.seal().open_bound(request.key, state->get_ref<const std::string&>(), server.now_ms());
  if (!opened) return pass_on(server, not_this_write);
  // substr throws when its start lies past the end, so the length is checked before the split.
  // Exactly 16 bytes passes and means an empty fingerprint.
  if (opened->size() < nonce_size)
    return pass_on(server, tool_error("confirmation_invalid", "The confirmation answer is malformed.", false,
                                      std::string(ask_again)));
  // Compared before the nonce is spent, so a changed Home Screen does not use up the confirmation.
  if (std::string_view(*opened).substr(nonce_size) != request.fingerprint)
    return pass_on(server, tool_error("stale_plan",
                                      "The Home Screen changed after the person was asked, so what they agreed to is "
                                      "not what would be written. Nothing was written.",
                                      false,
                                      "Call list_backups with the backup_id (or plan_changes again) to see what it "
                                      "would change now, show the person, and ask again."));
  // Spent from here on, whatever the answer is.
  if (!server.use_confirmation(opened->substr(0, nonce_size)))
    return pass_on(server, tool_error("confirmation_used", "This confirmation was already used for a write.", false,
                                      "Each yes allows one write. Call the tool again to ask again."));
  // The nonce is gone by now, so a missing or malformed answer also ends this question, and
  // another try needs a new one.
  const json* answer = find_member(find_member(call.params.get(), "inputResponses"), "confirm");
  if (!answer || !is_elicitation_result(*answer)) return no("No answer to the confirmation came back.");
  return answer_rule(*answer);
}

// Server, call and request are taken by value: the coroutine is suspended while the person
// decides, and references could outlive what they point to.
boost::asio::awaitable<ConfirmationAnswer> ask_by_request(std::shared_ptr<McpServer> server, ToolCall call,
                                                          ConfirmationRequest request) {
  // A failure to ask or to get an answer becomes a no with its cause in brackets, so it cannot be
  // taken for consent.
  const auto failed = [](std::string_view why) {
    return no(fmt::format("The confirmation could not be shown or was not answered ({}).", why));
  };
  if (!call.ask) co_return failed("the client cannot be asked");
  json params = form_params(request, server->demo());
  using Answer = std::expected<json, RpcError>;
  // The text repeats confirmation_lifetime_ms in seconds (600 * 1000 ms is 600 s) and has to
  // change with it.
  const Answer late = std::unexpected(RpcError{rpc_code::internal_error, "no answer within 600 seconds", {}});
  boost::asio::awaitable<void> timer = server->app().clock().sleep(std::chrono::milliseconds(confirmation_lifetime_ms));
  boost::asio::awaitable<Answer> asked = call.ask("elicitation/create", std::move(params));
  // Timer and question are handed over together, with late as the answer that stands for running
  // out of time.
  Answer answer = co_await base::within(std::move(timer), std::move(asked), late);
  if (!answer) co_return failed(answer.error().message);
  if (!is_elicitation_result(*answer)) co_return failed("the answer is not an elicitation result");
  co_return answer_rule(*answer);
}

boost::asio::awaitable<ConfirmationAnswer> ask_in_dialog(std::shared_ptr<McpServer> server,
                                                         ConfirmationRequest request, DialogShower dialog) {
  const std::string text = dialog_text(request, server->demo());
  DialogResult shown;
  // A demo answer takes the place of the dialog altogether: even a DialogShower passed in by the
  // caller is not called then.
  if (std::optional<DialogAnswer> demo_answer = server->demo_dialog_answer()) {
    const std::string_view word = *demo_answer == DialogAnswer::apply    ? "Apply"
                                  : *demo_answer == DialogAnswer::cancel ? "Cancel"
                                                                         : "Unavailable";
    write_stderr(fmt::format("plinkora: [demo dialog, answered {} without showing it]\n{}\n", word, text));
    shown.answer = *demo_answer;
    if (*demo_answer == DialogAnswer::unavailable) shown.reason = "no dialog can be shown here (demo)";
  } else {
    if (!dialog) dialog = show_confirmation_dialog;
    shown = co_await dialog(text);
  }
  // Only apply is a yes. Cancel leaves the switch for the no at the end, which also covers a
  // dialog that timed out. Unavailable becomes a tool error instead, because no person was asked.
  switch (shown.answer) {
    case DialogAnswer::apply:
      co_return yes(ConfirmedBy::dialog);
    case DialogAnswer::cancel:
      break;
    case DialogAnswer::unavailable:
      co_return pass_on(
          *server,
          tool_error("confirmation_unavailable",
                     fmt::format("Nothing was written: this agent's app cannot ask the person to confirm, and Plinkora "
                                 "could not show its own confirmation dialog on this computer ({}). A write needs the "
                                 "person's own yes.",
                                 shown.reason),
                     false,
                     "Do not retry, and do not write by any other route. Tell the person what you planned. They can "
                     "make the change in the Plinkora editor (run `plinkora` on this computer), use an agent app that can "
                     "ask them to confirm, or run this server where a dialog can be shown. Only they can decide to "
                     "allow writes with no confirmation at all (--allow-apply-without-confirmation)."));
  }
  co_return no("The person clicked Cancel in Plinkora's dialog on this computer, or did not answer it in time.");
}

}  // namespace

std::string form_text(const ConfirmationRequest& request, bool demo) {
  std::string out = demo ? "[Demo: pretend iPhone] " : "";
  out += request.question + "\n";
  // An empty list does not mean an empty write, so the person is told that there are changes the
  // form cannot name.
  if (request.changes.empty()) out += "• Changes that cannot be put in words (for example the order inside a folder page).\n";
  // Changes past the limit are counted, not listed: 23 changes give 20 bullets and "• and 3 more".
  // Warnings past the fifth get no such line.
  constexpr std::size_t shown_changes = 20, shown_warnings = 5;
  for (std::size_t i = 0; i < request.changes.size() && i < shown_changes; ++i) out += "• " + request.changes[i] + "\n";
  if (request.changes.size() > shown_changes)
    out += fmt::format("• and {} more\n", request.changes.size() - shown_changes);
  for (std::size_t i = 0; i < request.warnings.size() && i < shown_warnings; ++i)
    out += "Note: " + request.warnings[i] + "\n";
  out += "A backup is saved first. Afterwards the phone is read back, and the old layout is put back if the change "
         "did not land.";
  return out;
}

std::string dialog_text(const ConfirmationRequest& request, bool demo) {
  std::string out = demo ? "[Demo: pretend iPhone, nothing real is changed]\n" : "";
  // The name authorises the write, so it is shown cleaned like every other
  // text from the phone.
  out += fmt::format("An AI agent asks to {} on “{}”.\n\n", request.action, clean_name(request.phone_name));
  // Tighter limits than the form's: 15 changes give 12 bullets and "• and 3 more", while the
  // heading still says "15 changes:".
  constexpr std::size_t shown_changes = 12, shown_warnings = 3;
  if (!request.changes.empty()) {
    out += fmt::format("{} change{}:\n", request.changes.size(), request.changes.size() == 1 ? "" : "s");
    for (std::size_t i = 0; i < request.changes.size() && i < shown_changes; ++i)
      out += "• " + request.changes[i] + "\n";
    if (request.changes.size() > shown_changes)
      out += fmt::format("• and {} more\n", request.changes.size() - shown_changes);
  } else {
    out += "Changes that cannot be put in words (for example the order inside a folder page).\n";
  }
  for (std::size_t i = 0; i < request.warnings.size() && i < shown_warnings; ++i)
    out += "Note: " + request.warnings[i] + "\n";
  // The seconds come from the constant that the platform dialogs also use as their timeout, so the
  // text and the real wait agree.
  out += fmt::format("\nA backup is saved first. Apply only if you asked for this. No answer within {} seconds counts "
                     "as Cancel.",
                     dialog_timeout_seconds);
  return out;
}

boost::asio::awaitable<ConfirmationAnswer> confirm_with_person(std::shared_ptr<McpServer> server, ToolCall call,
                                                               ConfirmationRequest request, DialogShower dialog) {
  // Checked first, so that with confirmation off neither the client nor the dialog is asked.
  // ConfirmedBy::agent records that no person answered.
  if (server->write_mode().without_confirmation) co_return yes(ConfirmedBy::agent);
  if (!can_show_form(call)) co_return co_await ask_in_dialog(std::move(server), std::move(request), std::move(dialog));
  // Version texts are dates, so byte order is time order; an unknown
  // version counts as older.
  if (protocol_version(call) >= input_required_version) co_return ask_in_second_call(*server, call, request);
  // For older protocol versions the tool call stays open while the client answers.
  co_return co_await ask_by_request(std::move(server), std::move(call), std::move(request));
}

}  // namespace app::mcp

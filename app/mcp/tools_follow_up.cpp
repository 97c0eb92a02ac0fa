// write_status and resolve_unknown_write: following a write up.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "app/mcp/tools_writes.h"
#include "app/pairing.h"
#include "app/mcp/write_report.h"
#include "app/step_labels.h"
#include "core/pending_write.h"

namespace app::mcp {
namespace {

using nlohmann::json;

// The one phone with a write through this server, else the device rule.
boost::asio::awaitable<ToolOutcome<ToolDevice>> pick_phone(std::shared_ptr<McpServer> server, json arguments) {
  // An invalid argument ends the call before any guess about the phone is made.
  auto args = read_text_arguments(arguments, {"device"});
  if (!args) co_return std::unexpected(args.error());
  if (auto it = args->find("device"); it != args->end()) co_return ToolDevice::named(it->second);
  // With exactly one phone written to, a follow-up without a device means that phone, even if
  // several are connected now or it has been unplugged. With none or several, the connected phones
  // decide.
  const std::vector<std::string> written = server->write_tasks().udids();
  if (written.size() == 1) co_return ToolDevice::named(written.front());
  co_return co_await resolve_device_argument(std::move(server), std::nullopt);
}

// What one look at a pairing can show; pair_device keeps looking while it is waiting.
enum class Trust { waiting, trusted, failed };

// The pairings map: the service puts the running entry in place (replacing
// an earlier failure) before it answers, so a look after it never sees a
// stale failure; a running entry waits, a failure stays, success leaves none.
Trust look_at_pairing(const AppContext& context, const std::string& udid, std::optional<device::DeviceError>& failure) {
  ContextState& state = context.state();
  // Held for the whole look, so running and failure are read from the same moment. The function
  // does not suspend, so the lock is never kept across a wait.
  std::lock_guard lock(state.pairings_mutex);
  auto it = state.pairings.find(udid);
  if (it == state.pairings.end()) return Trust::trusted;
  if (it->second.running) return Trust::waiting;
  if (!it->second.failure) return Trust::trusted;
  // Copied out under the lock, because the entry may be replaced afterwards. It is set in this
  // case alone, and callers may read it just when the answer is failed.
  failure = it->second.failure;
  return Trust::failed;
}

}  // namespace

// Reads the marker an earlier write left in the data folder, so it also knows of writes that are
// missing from this server's own list.
UnfinishedWrite check_unfinished_write(const McpServer& server, const std::string& udid) {
  auto marker = core::read_pending_write(server.app().data_folder(), udid);
  // A marker that can't be read counts as unfinished: the doubt is reported instead of being taken
  // for a settled state.
  if (!marker) return UnfinishedWrite::unfinished;
  if (!*marker) return UnfinishedWrite::none;
  // An ignored write is kept apart because it needs no resolving, yet write_status still mentions
  // it. Other kinds count as unfinished.
  return (*marker)->kind == "ignored" ? UnfinishedWrite::ignored : UnfinishedWrite::unfinished;
}

// Joins two sources: the server's entry for the latest write and the marker on disk. They can
// disagree, for instance when there is no entry but a marker remains, so both state and
// unfinished_write are reported. It starts nothing and can be called repeatedly.
ToolTask write_status(std::shared_ptr<McpServer> server, json arguments) {
  ToolOutcome<ToolDevice> phone = co_await pick_phone(server, std::move(arguments));
  if (!phone) co_return std::unexpected(phone.error());
  const std::string& udid = phone->udid;
  const std::optional<WriteTaskEntry> entry = server->write_tasks().find(udid);
  const UnfinishedWrite check = check_unfinished_write(*server, udid);
  // Just this case sends the agent to resolve_unknown_write; an ignored write leaves the flag
  // false.
  const bool unfinished = check == UnfinishedWrite::unfinished;

  json structured = {{"udid", udid}, {"unfinished_write", unfinished}};
  std::string text, next_step;
  if (!entry) {
    structured["state"] = "none";
    text = "No write has been made to this phone through this server.\n";
    next_step = unfinished ? "An earlier write's result is unknown. Ask the person to check the phone is connected and "
                             "unlocked, then call resolve_unknown_write."
                : check == UnfinishedWrite::ignored
                    ? "The phone ignored an earlier write. Nothing to resolve: the next write first checks that it "
                      "did not take effect late."
                    : "Nothing to wait for.";
  } else {
    structured["kind"] = entry->kind;
    structured["started_at"] = entry->started_at;
    structured["steps"] = steps_json(entry->steps);
    // Both the end time and the report must be there before the write counts as finished, since
    // the other branch reads both.
    if (!entry->finished_at || !entry->report) {
      std::string labels;
      for (const core::Step& step : entry->steps) {
        // The sentence already gives the start time, so this step is skipped in the text; it stays
        // in the structured steps. Two further steps would read "first; second".
        if (step.name == "started") continue;
        labels += (labels.empty() ? "" : "; ") + step_label(step.name);
      }
      structured["state"] = "running";
      text = fmt::format("A {} started at {} is still running. Steps so far: {}\n", entry->kind, entry->started_at,
                         labels);
      next_step = "Wait a few seconds and call write_status again. Do not start another write.";
    } else {
      // Turns the stored report into text and structured data, which are then nested in this
      // answer. A write that failed is therefore still a successful status call, with the failure
      // told inside the report.
      const ToolAnswer report = apply_report_json(*entry->report, entry->confirmed_by);
      structured["state"] = "finished";
      structured["finished_at"] = *entry->finished_at;
      structured["report"] = report.structured;
      structured["confirmed_by"] = std::string(to_string(entry->confirmed_by));
      text = fmt::format("The last {} finished at {}.\n{}\n", entry->kind, *entry->finished_at, report.text);
      next_step = unfinished ? "Its result is not settled: ask the person to check the phone, then call "
                               "resolve_unknown_write."
                             : "Report this outcome to the person as stated, and follow its next step.";
    }
  }
  structured["next_step"] = next_step;
  // The same instruction goes into the text and the structured object, so the two can't give
  // different advice.
  text += "Next step: " + next_step;
  co_return ToolAnswer{std::move(text), std::move(structured)};
}

// Finds out what became of a write whose result is unknown, and turns the answer into what the
// agent may do next.
ToolTask resolve_unknown_write(std::shared_ptr<McpServer> server, json arguments) {
  ToolOutcome<ToolDevice> phone = co_await pick_phone(server, std::move(arguments));
  if (!phone) co_return std::unexpected(phone.error());
  const std::string& udid = phone->udid;
  // A write without a report may still be changing the phone, so it is refused before the phone is
  // asked. No entry at all is fine: the unknown write may be known from elsewhere than this
  // server's list.
  if (std::optional<WriteTaskEntry> entry = server->write_tasks().find(udid); entry && !entry->report)
    co_return std::unexpected(
        tool_error("busy", "A write to this phone is still running.", true, "Call write_status until it finishes."));
  AppResult<PendingResolution> resolved = co_await resolve_pending_write(server->app(), phone->request);
  if (!resolved) co_return std::unexpected(next_step_for_error(resolved.error()));

  std::string_view next_step;
  // Before and target say which layout the phone now shows, the one from before the write or the
  // one it aimed at. Other matches neither, so a person has to look.
  switch (resolved->state) {
    case core::ResolveState::nothing_pending:
      next_step = "Nothing was blocked. Carry on.";
      break;
    case core::ResolveState::before:
      next_step = "The earlier write did not take effect. With the person's OK, read_layout and plan again.";
      break;
    case core::ResolveState::target:
      next_step = "The earlier write did take effect. Tell the person, then read_layout before planning more.";
      break;
    case core::ResolveState::other:
      next_step =
          "Ask the person to look at the phone. If it is wrong, offer restore_backup with this backup_id, the layout "
          "from before that write (not whichever backup is newest), with their OK.";
      break;
  }
  // Stays null when there is no marker or it names no backup, and tool_result then removes the
  // member.
  json backup_id = nullptr;
  // The id is the file name without folder and last extension: "backups/abc.json" gives "abc".
  if (resolved->marker && !resolved->marker->backup.empty())
    backup_id = std::filesystem::path(resolved->marker->backup).stem().string();
  const std::string state(core::to_string(resolved->state));
  json structured = {{"state", state},
                     {"advice", resolved->advice},
                     {"backup_id", backup_id},
                     {"next_step", std::string(next_step)}};
  std::string text = fmt::format("State: {}. {}\nNext step: {}", state, resolved->advice, next_step);
  co_return ToolAnswer{std::move(text), std::move(structured)};
}

// Starts pairing, or joins one that is running, then waits briefly so that a quick outcome can be
// told in this same answer. A phone still waiting for its person is a success with status
// "waiting", not an error.
ToolTask pair_device(std::shared_ptr<McpServer> server, json arguments) {
  auto args = read_text_arguments(arguments, {"device"});
  if (!args) co_return std::unexpected(args.error());
  std::optional<std::string> device;
  if (auto it = args->find("device"); it != args->end()) device = it->second;
  ToolOutcome<ToolDevice> phone = co_await resolve_device_argument(server, std::move(device));
  if (!phone) co_return std::unexpected(phone.error());
  const std::string& udid = phone->udid;
  // Must come before the first look: without an entry look_at_pairing answers trusted, which would
  // be wrong for a pairing that has not been started. The returned flag tells that one was already
  // running.
  AppResult<bool> already = co_await app::pair_device(server->app(), phone->request);
  if (!already) co_return std::unexpected(next_step_for_error(already.error()));

  // Up to 3 s for a phone that already trusts this Mac (or says no at once),
  // looking every 100 ms.
  constexpr auto pause = std::chrono::milliseconds(100);
  // Counts the pauses. One look comes before them, so there are at most 31 looks and 30 pauses, 30
  // × 100 ms = 3 s, and a phone that is settled at the first look costs no wait.
  constexpr int looks = 30;
  std::optional<device::DeviceError> failure;
  Trust trust = look_at_pairing(server->app(), udid, failure);
  for (int i = 0; i < looks && trust == Trust::waiting; ++i) {
    // Suspends the task and does not block the thread, so other requests go on meanwhile.
    co_await server->app().clock().sleep(pause);
    trust = look_at_pairing(server->app(), udid, failure);
  }
  if (trust == Trust::failed) {
    // The failure is set whenever the look answered failed, so reading it is valid here. Code and
    // next step stay as the table gives them; just the message gets the prefix.
    ToolError error = next_step_for_error(app_error_from_device_error(*failure));
    error.message = "Pairing did not work: " + error.message;
    co_return std::unexpected(std::move(error));
  }
  std::string said, next_step;
  if (trust == Trust::trusted) {
    said = "This phone trusts this computer. Nothing more to do.";
    next_step = "Call list_devices, then read_layout for a device that is ready.";
  } else {
    // Reached when the looks ran out. Returning does not stop the pairing, so the agent can pass
    // the steps on and follow the outcome through list_devices.
    said = fmt::format(
        "{}Plinkora asked the phone to trust this computer and is waiting up to {} minutes for the person. Ask them to: 1. "
        "unlock the phone (connected by USB cable); 2. tap Trust on “Trust This Computer?”; 3. enter their passcode. "
        "Nothing else is needed: no other app or terminal.",
        *already ? "Pairing was already waiting for the person. " : "",
        std::chrono::duration_cast<std::chrono::minutes>(pairing_limit).count());
    next_step =
        "Tell the person those steps. Then call list_devices: trust_pending while it waits, ready once they tapped "
        "Trust, untrusted if they tapped Don't Trust or did not answer in time (then call pair_device again).";
  }
  // The status has two values here, since a failed pairing has already returned as an error.
  json structured = {{"udid", udid}, {"status", trust == Trust::trusted ? "trusted" : "waiting"}, {"next_step", next_step}};
  co_return ToolAnswer{fmt::format("{}\nNext step: {}", said, next_step), std::move(structured)};
}

}  // namespace app::mcp

/*
 * Turns a step name into its sentence by trying the fixed table first, then the two numbered
 * read-back prefixes. A name that fits neither is handed back as it came, so a new step still
 * shows up, only without a sentence.
 */
#include "app/step_labels.h"

#include <array>
#include <utility>

namespace app {
namespace {

// The size is written out, so adding a row means raising it too, or the table does not compile.
constexpr std::array<std::pair<std::string_view, std::string_view>, 25> labels = {{
    {"started", "Started"},
    {"lock", "Made sure nothing else is writing to this phone"},
    {"pending_check", "Checked for an unfinished earlier write"},
    {"read", "Read the phone"},
    {"pending_resolved", "Checked that a write the phone ignored did not take effect late"},
    {"installed_check", "Checked the list of installed apps is complete"},
    {"refresh_items", "Took the items as the phone has them now"},
    {"time_check", "Checked there is time to write and check"},
    {"baseline_check", "Checked the phone still matches the plan"},
    {"apply_ops", "Worked out the new layout"},
    {"load_backup", "Loaded the backup"},
    {"validate", "Checked the new layout against Home Screen rules"},
    {"backup", "Saved a backup of the current layout"},
    {"mark_pending", "Noted that a write is starting"},
    {"write_payload", "Prepared the new layout"},
    {"write_send", "Sent the new layout"},
    {"mark_ignored", "Noted that the phone ignored the write"},
    {"save_landed", "Saved what the phone ended up with"},
    {"rollback_memory", "Remembered web clips the write brought out of the App Library"},
    {"rollback_target", "Worked out the old layout to put back"},
    {"mark_rollback", "Noted that the old layout is going back"},
    {"rollback_connect", "Reconnected and re-read the installed apps to put the old layout back"},
    {"rollback_payload", "Prepared the old layout"},
    {"rollback_send", "Sent the old layout back"},
    {"clear_pending", "Cleared the note about the write"},
}};

// The closing underscore belongs to the prefix: cutting it off "write_readback_2" leaves just "2",
// and "write_readback" alone does not match.
constexpr std::string_view write_readback = "write_readback_";
constexpr std::string_view rollback_readback = "rollback_readback_";

}  // namespace

std::string step_label(std::string_view name) {
  for (const auto& [step, label] : labels)
    if (step == name) return std::string(label);
  // What follows the prefix is copied as text, not read as a number: "write_readback_2" gives
  // "Read the phone back to check (try 2)".
  if (name.starts_with(write_readback))
    return "Read the phone back to check (try " + std::string(name.substr(write_readback.size())) + ")";
  if (name.starts_with(rollback_readback))
    return "Read the phone back to check the old layout (try " + std::string(name.substr(rollback_readback.size())) +
           ")";
  return std::string(name);
}

}  // namespace app

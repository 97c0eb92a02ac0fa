/*
 * Checks the labels that app::step_label gives to step names, first against exact texts and then
 * for a longer list of steps that must have one at all. A name it does not know comes back
 * unchanged, and the second test uses that: a label equal to its name means that the step has no
 * text.
 */
#include "app/step_labels.h"

#include <gtest/gtest.h>

namespace {

TEST(StepLabel, NamesReadBackTriesAndUnknownNames) {
  // Names match whole, with case and spaces counting. The read-back names are the exception:
  // whatever follows the prefix goes into the label as the try, so "write_readback_2" gives "(try
  // 2)" and a bare "write_readback_" gives "(try )".
  const struct {
    const char* name;
    std::string step;
    std::string label;
  } cases[] = {
      {"first name", "started", "Started"},
      {"lock", "lock", "Made sure nothing else is writing to this phone"},
      {"a middle name", "baseline_check", "Checked the phone still matches the plan"},
      {"send", "write_send", "Sent the new layout"},
      {"rollback connect", "rollback_connect", "Reconnected and re-read the installed apps to put the old layout back"},
      {"last name", "clear_pending", "Cleared the note about the write"},
      {"write read-back", "write_readback_2", "Read the phone back to check (try 2)"},
      {"rollback read-back", "rollback_readback_1", "Read the phone back to check the old layout (try 1)"},
      {"read-back without a number", "write_readback_", "Read the phone back to check (try )"},
      {"read-back rest kept as it is", "write_readback_x 3", "Read the phone back to check (try x 3)"},
      {"capitalised", "Lock", "Lock"},
      {"leading space", " lock", " lock"},
      {"trailing space", "lock ", "lock "},
      {"names match whole", "write_sendx", "write_sendx"},
      {"prefix of a read-back name", "write_readback", "write_readback"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::step_label(c.step), c.label);
  }
}

TEST(StepLabel, EveryEngineStepHasASentence) {
  // Kept by hand, so a new step has to be added here to be covered.
  const char* steps[] = {"started",          "lock",
                         "pending_check",    "read",
                         "pending_resolved", "installed_check",
                         "refresh_items",    "time_check",
                         "baseline_check",   "apply_ops",
                         "load_backup",      "validate",
                         "backup",           "mark_pending",
                         "write_payload",    "write_send",
                         "mark_ignored",     "save_landed",
                         "rollback_memory",  "rollback_target",
                         "mark_rollback",    "rollback_connect",
                         "rollback_payload", "rollback_send",
                         "clear_pending"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    const std::string label = app::step_label(step);
    EXPECT_NE(label, step);
    // Labels carry no full stop at the end.
    EXPECT_FALSE(label.ends_with("."));
  }
}

}  // namespace

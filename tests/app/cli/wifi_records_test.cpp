// What `wifi status` prints of each kind of entry, as text and as JSON.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/cli/wifi_status.h"
#include "app/cli/wifi_texts.h"

namespace {

// Builds three status entries in memory and compares both renderings of the same list, text and
// JSON, with their full expected output, so no phone, record file or key store takes part. The
// entries cover a phone seen on the network, one not seen, and one that must be set up again. An
// empty list is then checked in both forms.
TEST(WifiStatusView, TextAndJsonOfEachKindOfEntry) {
  const std::vector<app::WifiStatusEntry> entries{
      {.udid = "A-1", .name = "Anna's iPhone", .created_at = "2025-03-01T08:05:09Z", .on_network = true,
       .setup_needed = std::nullopt, .changes_over_wifi = true, .old_key = false},
      {.udid = "B-2", .name = std::nullopt, .created_at = "2025-04-01T00:00:00Z", .on_network = false,
       .setup_needed = std::nullopt, .changes_over_wifi = false, .old_key = false},
      {.udid = "C-3", .name = std::nullopt, .created_at = "", .on_network = false,
       .setup_needed = "the record is incomplete", .changes_over_wifi = false, .old_key = true},
  };
  // Two of the three entries, B-2 and C-3, have changes_over_wifi false, so this line is expected
  // twice.
  const std::string off =
      "    changes over Wi-Fi: off (reading works over Wi-Fi; changes need the cable, or `plinkora wifi changes on`)\n";
  // C-3 has an empty created_at, which leaves its last line ending in "set up " with the trailing
  // space kept. A missing name prints as "iPhone or iPad".
  EXPECT_EQ(app::wifi_status_text(entries),
            "Anna's iPhone: on this network now\n"
            "    changes over Wi-Fi: on (new; the cable is the tested route)\n"
            "    UDID A-1, set up 2025-03-01T08:05:09Z\n"
            "iPhone or iPad: not seen on this network (check it is on the same Wi-Fi and unlock it; if it was erased "
            "or reset, run `plinkora wifi setup` with the cable)\n" +
                off +
                "    UDID B-2, set up 2025-04-01T00:00:00Z\n"
                "iPhone or iPad: Wi-Fi needs to be set up again (the record is incomplete). Plug it in, unlock it, and "
                "run `plinkora wifi setup`.\n" +
                off + "    Important: " + std::string(app::wifi_old_key_warning) +
                "\n"
                "    UDID C-3, set up \n");
  EXPECT_EQ(app::wifi_status_text({}),
            "No phone is set up for Wi-Fi on this computer. Plug it in with a USB cable, unlock it, and run "
            "`plinkora wifi setup`.\n");

  // An absent name becomes null, while an absent setup_needed leaves the member out.
  nlohmann::ordered_json expected = nlohmann::ordered_json::parse(R"([
    {"udid": "A-1", "name": "Anna's iPhone", "created_at": "2025-03-01T08:05:09Z", "on_network": true,
     "changes_over_wifi": true},
    {"udid": "B-2", "name": null, "created_at": "2025-04-01T00:00:00Z", "on_network": false,
     "changes_over_wifi": false},
    {"udid": "C-3", "name": null, "created_at": "", "on_network": false, "setup_needed": "the record is incomplete",
     "changes_over_wifi": false}
  ])");
  // A key new to an ordered_json object goes to its end, so the warning is expected after
  // changes_over_wifi.
  expected[2]["old_key_warning"] = app::wifi_old_key_warning;
  // Member order is part of the output, and ordered_json compares it.
  EXPECT_EQ(app::wifi_status_json(entries), expected);
  EXPECT_EQ(app::wifi_status_json({}), nlohmann::ordered_json::array());
}

}  // namespace

// Wi-Fi set-up from the tray: the confirmation, the second run of the
// program and how its result reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "mac-app/core/status_text.h"
#include "tests/mac-app/test_ports.h"
#include "tests/support/temp_folder.h"

namespace mac_app_test {
namespace {

class WifiSetUp : public ::testing::Test {
protected:
  WifiSetUp() {
    lay_out_app_folder(folder.path(), fake_helper());
    setenv("FAKE_HELPER_ARGS", (folder / "args").c_str(), 1);
  }
  ~WifiSetUp() override {
    unsetenv("FAKE_HELPER_ARGS");
    unsetenv("FAKE_HELPER_WIFI");
  }

  std::unique_ptr<TrayRig> ready_rig(const std::string& server_script = "start|pause") {
    auto rig = std::make_unique<TrayRig>(mac_app::TrayConfig{.bundle = folder.path(), .home = "/home/nobody"},
                                         std::map<std::string, std::string>{{"PLINKORA_APP_DEMO", "1"},
                                                                            {"PLINKORA_APP_DEMO_SCENARIO", server_script}});
    rig->settings.values[mac_app::opened_editor_once_key] = true;
    rig->tray->launch();
    if (server_script.starts_with("start")) rig->loop.run_until([&] { return rig->tray->state().started.has_value(); });
    return rig;
  }

  // Every run's arguments, one run per entry.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> all(1);
    std::ifstream file(folder / "args");
    for (std::string line; std::getline(file, line);) {
      if (line == "--")
        all.emplace_back();
      else
        all.back().push_back(line);
    }
    all.pop_back();
    return all;
  }

  test_support::TempFolder folder;
};

TEST_F(WifiSetUp, CancelStartsNothing) {
  auto rig = ready_rig();
  const std::string before = rig->ui.status();
  rig->tray->set_up_wifi();
  ASSERT_EQ(rig->ui.alerts.size(), 1u);
  const mac_app::Alert& confirmation = rig->ui.alerts[0];
  EXPECT_EQ(confirmation.message, "Set up Wi-Fi?");
  EXPECT_TRUE(confirmation.text.starts_with("Plug your iPhone or iPad into this computer with a cable and unlock it, then "
                                            "click Set Up.\n\nAfter this, Plinkora can read it over Wi-Fi"));
  EXPECT_TRUE(confirmation.text.ends_with("in a terminal with: plinkora wifi changes on"));
  ASSERT_EQ(confirmation.buttons.size(), 2u);
  EXPECT_EQ(confirmation.buttons[0].title, "Set Up");
  EXPECT_EQ(confirmation.buttons[1].title, "Cancel");
  EXPECT_EQ(rig->processes->started.size(), 1u);
  EXPECT_EQ(rig->ui.status(), before);
}

TEST_F(WifiSetUp, ShowsWhatTheRunReported) {
  const struct {
    const char* name;
    const char* script;
    const char* title;
    std::string text;
  } cases[] = {
      {"set up", R"(out:{"name":"Ann's iPhone","already":false}\n|exit:0)", "Wi-Fi is set up",
       "Ann's iPhone can now be read over Wi-Fi. Keep it unlocked and on the same network as this computer. If the computer "
       "asks whether Plinkora may find devices on your local network, allow it."},
      {"already, with an old key", R"(out:{"name":"P","already":true,"old_key_warning":"An old key was left."}|exit:0)",
       "Already set up", "P was already set up for Wi-Fi. Nothing changed.\n\nImportant: An old key was left."},
      {"error object", R"(out:{"error":"no_device","message":"No phone on the cable."}\n|err:text\n|exit:5)",
       "Wi-Fi was not set up", "No phone on the cable."},
      {"standard error only", "err:  \\n  it broke  \\n\\n|exit:1", "Wi-Fi was not set up", "it broke"},
      {"nothing at all", "exit:5", "Wi-Fi was not set up", "Something went wrong (exit code 5)."},
      {"success that does not decode", R"(out:{"name":"P"}|exit:0)", "Wi-Fi was not set up",
       "Something went wrong (exit code 0)."},
      {"killed", "kill:9", "Wi-Fi was not set up", "Something went wrong (exit code 9)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("FAKE_HELPER_WIFI", c.script, 1);
    auto rig = ready_rig();
    rig->ui.answers["Set up Wi-Fi?"] = {0};
    rig->tray->set_up_wifi();
    EXPECT_EQ(rig->ui.status(), mac_app::status_text::setting_up_wifi);
    EXPECT_FALSE(rig->ui.menu.wifi.enabled);
    // The state request waits while the run goes on.
    rig->tray->menu_will_open();
    EXPECT_TRUE(rig->http.requests.empty());
    ASSERT_TRUE(rig->loop.run_until([&] { return rig->ui.alerts.size() == 2; }));
    EXPECT_EQ(rig->ui.alerts[1].message, c.title);
    EXPECT_EQ(rig->ui.alerts[1].text, c.text);
    EXPECT_TRUE(rig->ui.menu.wifi.enabled);
    EXPECT_EQ(rig->ui.status(), mac_app::status_text::ready);
  }
}

TEST_F(WifiSetUp, DemoRunGetsDemoButNoScenario) {
  setenv("FAKE_HELPER_WIFI", "exit:0", 1);
  auto rig = ready_rig();
  rig->ui.answers["Set up Wi-Fi?"] = {0};
  rig->tray->set_up_wifi();
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->ui.alerts.size() == 2; }));
  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1], (std::vector<std::string>{"--json", "--demo", "wifi", "setup"}));
}

TEST_F(WifiSetUp, BeforeTheStartLineTheStatusReturnsToStarting) {
  setenv("FAKE_HELPER_WIFI", "exit:3", 1);
  auto rig = ready_rig("pause");
  rig->ui.answers["Set up Wi-Fi?"] = {0};
  rig->tray->set_up_wifi();
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->ui.alerts.size() == 2; }));
  EXPECT_EQ(rig->ui.status(), mac_app::status_text::starting);
}

TEST_F(WifiSetUp, KeepsAtMostAMebibyteOfOutput) {
  // Two MiB of output that would decode as the error object if all were kept.
  setenv("FAKE_HELPER_WIFI", R"(fill:2097152|out:{"message":"late"}|exit:4)", 1);
  auto rig = ready_rig();
  rig->ui.answers["Set up Wi-Fi?"] = {0};
  rig->tray->set_up_wifi();
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->ui.alerts.size() == 2; }));
  EXPECT_EQ(rig->ui.alerts[1].text, "Something went wrong (exit code 4).");
}

TEST_F(WifiSetUp, ALateResultIsIgnored) {
  auto rig = ready_rig();
  rig->tray->wifi_done(0, R"({"name":"P","already":false})", "");
  EXPECT_TRUE(rig->ui.alerts.empty());
}

}  // namespace
}  // namespace mac_app_test

// The tray core's pure functions: line splitting, the start line, the server's
// arguments and addresses, the status sentence, the About texts, the menu.
#include <gtest/gtest.h>

#include "mac-app/core/app_info.h"
#include "mac-app/core/delegate_state.h"
#include "mac-app/core/line_buffer.h"
#include "mac-app/core/started.h"
#include "mac-app/core/status_text.h"

namespace mac_app {
namespace {

using Lines = std::vector<std::string>;

TEST(LineBuffer, SplitsReadsIntoCompleteLines) {
  const struct {
    const char* name;
    std::vector<std::string> reads;
    std::vector<Lines> lines;  // per read
  } cases[] = {
      {"line split across reads", {"{\"url\":", "1}\nrest"}, {{}, {"{\"url\":1}"}}},
      {"empty lines count", {"\n\na\n"}, {{"", "", "a"}}},
      {"carriage return stays", {"a\r\n"}, {{"a\r"}}},
      {"last line without newline waits", {"a\nb", "c"}, {{"a"}, {}}},
      {"ill-formed bytes become U+FFFD", {"a\xff" "b\n"}, {{"a\xEF\xBF\xBD" "b"}}},
      {"a character split across reads", {"\xC3", "\xA9\n"}, {{}, {"\xC3\xA9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineBuffer buffer;
    for (std::size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(buffer.append(c.reads[i]), c.lines[i]) << "read " << i;
  }
}

TEST(LineBuffer, DropsAnOverlongLineAndKeepsTheNext) {
  LineBuffer buffer;
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t sent = 0; sent <= LineBuffer::pending_limit; sent += chunk.size())
    EXPECT_TRUE(buffer.append(chunk).empty());
  EXPECT_LE(buffer.pending_size(), LineBuffer::pending_limit);
  EXPECT_EQ(buffer.append(chunk + "\nnext\n"), (Lines{"next"}));
  EXPECT_EQ(buffer.pending_size(), 0u);
}

TEST(Started, DecodesOnlyALineWithAllFourMembers) {
  const struct {
    const char* name;
    const char* line;
    bool decodes;
  } cases[] = {
      {"the server's line", R"({"url":"http://127.0.0.1:5000/#t=ab","port":5000,"token":"ab","demo":false})", true},
      {"other members ignored", R"({"url":"u","port":1,"token":"t","demo":true,"extra":[1]})", true},
      {"no demo", R"({"url":"u","port":1,"token":"t"})", false},
      {"port as text", R"({"url":"u","port":"1","token":"t","demo":true})", false},
      {"port with a fraction", R"({"url":"u","port":1.5,"token":"t","demo":true})", false},
      {"demo as number", R"({"url":"u","port":1,"token":"t","demo":1})", false},
      {"not an object", R"(["url"])", false},
      {"not JSON", "plinkora: starting", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_started(c.line).has_value(), c.decodes);
  }
  EXPECT_EQ(decode_started(R"({"url":"u","port":7,"token":"t","demo":true})"),
            (Started{.url = "u", .port = 7, .token = "t", .demo = true}));
}

TEST(Started, OpensTheEditorOnlyOnLoopbackHttpWithItsOwnPort) {
  const struct {
    const char* url;
    std::int64_t port;
    bool valid;
  } cases[] = {
      {"http://127.0.0.1:5000/#t=ab", 5000, true},
      {"http://127.0.0.1:5000", 5000, true},
      {"http://localhost:5000/", 5000, false},
      {"https://127.0.0.1:5000/", 5000, false},
      {"http://127.0.0.1:5001/", 5000, false},
      {"http://127.0.0.1/", 80, false},
      {"http://127.0.0.1:/", 0, false},
      {"http://127.0.0.1.evil.example:5000/", 5000, false},
      {"http://evil@127.0.0.1:5000/", 5000, false},
      {"http://127.0.0.1:5000@evil.example/", 5000, false},
      {"HTTP://127.0.0.1:5000/", 5000, false},
      {"http://127.0.0.1:05000x/", 5000, false},
      {"127.0.0.1:5000", 5000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Started started{.url = c.url, .port = c.port, .token = "t"};
    EXPECT_EQ(started.editor_url().has_value(), c.valid);
  }
}

TEST(Helper, ServerArgumentsPassTheScenarioOnlyInDemoModeAndWhenNotEmpty) {
  const Lines base = {"--json", "--no-open", "--exit-with-stdin"};
  const struct {
    const char* name;
    bool demo;
    std::optional<std::string> scenario;
    Lines extra;
  } cases[] = {
      {"plain", false, std::nullopt, {}},
      {"scenario without demo", false, "busy", {}},
      {"demo", true, std::nullopt, {"--demo"}},
      {"demo with empty scenario", true, "", {"--demo"}},
      {"demo with scenario", true, "busy", {"--demo", "--demo-scenario", "busy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines expected = base;
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(helper::server_arguments(c.demo, c.scenario), expected);
  }
  EXPECT_EQ(helper::wifi_arguments(true), (Lines{"--json", "--demo", "wifi", "setup"}));
  EXPECT_EQ(helper::wifi_arguments(false), (Lines{"--json", "wifi", "setup"}));
}

TEST(Helper, StateUrlOnlyForAPortInRange) {
  EXPECT_EQ(helper::state_url(1), "http://127.0.0.1:1/api/state");
  EXPECT_EQ(helper::state_url(65535), "http://127.0.0.1:65535/api/state");
  EXPECT_EQ(helper::state_url(0), std::nullopt);
  EXPECT_EQ(helper::state_url(65536), std::nullopt);
  EXPECT_EQ(helper::state_url(-1), std::nullopt);
}

TEST(StatusText, DescribesTheFirstPhone) {
  const struct {
    const char* name;
    const char* body;
    const char* line;
  } cases[] = {
      {"one ready phone on the cable",
       R"({"demo":false,"devices":[{"transport":"usb","status":"ready","info":{"name":"Office iPhone"}}]})",
       "Office iPhone: connected over USB"},
      {"two phones, the first locked over Wi-Fi",
       R"({"demo":false,"devices":[{"transport":"network","status":"locked","info":{"name":"A"}},
          {"transport":"usb","status":"ready","info":{"name":"B"}}]})",
       "A: locked (+1 more)"},
      {"no info", R"({"demo":false,"devices":[{"transport":"usb","status":"ready"}]})",
       "iPhone or iPad: connected over USB"},
      {"writing wins over locked",
       R"({"demo":false,"devices":[{"transport":"usb","status":"locked","writing":true,"info":{"name":"P"}}]})",
       "P: writing changes…"},
      {"unknown status", R"({"demo":false,"devices":[{"transport":"usb","status":"error","info":{"name":"P"}}]})",
       "P: not answering"},
      {"untrusted", R"({"demo":false,"devices":[{"transport":"usb","status":"untrusted","info":{"name":"P"}}]})",
       "P: doesn't trust this computer yet"},
      {"trust pending", R"({"demo":false,"devices":[{"transport":"usb","status":"trust_pending"}]})",
       "iPhone or iPad: tap Trust on the phone"},
      {"ready over Wi-Fi", R"({"demo":false,"devices":[{"transport":"wifi","status":"ready","info":{"name":"P"}}]})",
       "P: connected over Wi-Fi"},
      {"demo phone named Demo",
       R"({"demo":true,"devices":[{"transport":"usb","status":"ready","info":{"name":"Demo iPhone"}}]})",
       "Demo iPhone: connected over USB"},
      {"demo phone named otherwise",
       R"({"demo":true,"devices":[{"transport":"usb","status":"ready","info":{"name":"demo phone"}}]})",
       "Demo: demo phone: connected over USB"},
      {"demo without phone", R"({"demo":true,"devices":[]})", "Demo: No iPhone or iPad connected"},
      {"no phone", R"({"demo":false,"devices":[],"other":1})", "No iPhone or iPad connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto state = decode_state_view(c.body);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(status_text::describe(*state), c.line);
  }
}

TEST(StatusText, RefusesABodyWithoutTheRequiredMembers) {
  const char* bodies[] = {
      R"({"error":"unauthorized","message":"The session token is missing."})",
      R"({"devices":[]})",
      R"({"demo":"yes","devices":[]})",
      R"({"demo":false,"devices":[{"status":"ready"}]})",
      R"({"demo":false,"devices":[{"transport":"usb","status":"ready","info":{}}]})",
      R"({"demo":false,"devices":[{"transport":"usb","status":"ready","writing":"no"}]})",
      R"({"demo":false,"devices":{}})",
      "<html>",
      "",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(decode_state_view(body).has_value());
  }
}

TEST(AppInfo, VersionLine) {
  const struct {
    std::optional<std::string> short_version, build;
    const char* line;
  } cases[] = {
      {"1.0.0", "42", "Version 1.0.0 (42)"},
      {"1.0.0", "1.0.0", "Version 1.0.0"},
      {"1.0.0-rc.1", "1.0.0", "Version 1.0.0-rc.1"},
      {"1.0.0", "", "Version 1.0.0"},
      {"1.0.0", std::nullopt, "Version 1.0.0"},
      {std::nullopt, "42", "Version unknown (42)"},
      {"", std::nullopt, "Version unknown"},
      {"1.0.0", "1", "Version 1.0.0 (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(app_info::version_line(c.short_version, c.build), c.line);
  }
}

TEST(AppInfo, AboutTextShowsTheLicenceLineOnlyWhenThereIsOne) {
  const AppInfo full(std::map<std::string, std::string>{{short_version_key, "1.0.0"},
                      {build_key, "7"},
                      {copyright_key, "© 2026 Someone"},
                      {license_key, "Licensed under the MIT License."}});
  EXPECT_EQ(app_info::about_text(full),
            "Version 1.0.0 (7)\n\nEdit your iPhone or iPad Home Screen from your computer.\n© 2026 Someone\n"
            "Licensed under the MIT License.\n\nNot affiliated with Apple Inc.");
  const AppInfo bare(std::map<std::string, std::string>{{short_version_key, "1.0.0"}});
  EXPECT_EQ(app_info::about_text(bare),
            "Version 1.0.0\n\nEdit your iPhone or iPad Home Screen from your computer.\n\nNot affiliated with Apple Inc.");
  const AppInfo licence_only(std::map<std::string, std::string>{{license_key, "Licensed under the MIT License."}});
  EXPECT_EQ(app_info::about_text(licence_only),
            "Version unknown\n\nEdit your iPhone or iPad Home Screen from your computer.\nLicensed under the MIT License."
            "\n\nNot affiliated with Apple Inc.");
}

TEST(AppInfo, AgentsUrlTakesOnlyHttpsWithAHost) {
  const struct {
    std::optional<std::string> value;
    bool used;
  } cases[] = {
      {"https://example.com/agents", true},
      {"https://example.com", true},
      {"https://example.com:8443/x?y#z", true},
      {"http://example.com/agents", false},
      {"https:///path", false},
      {"https://", false},
      {"agents", false},
      {"", false},
      {"https://exa mple.com/", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(none)"));
    EXPECT_EQ(app_info::agents_url(c.value), c.used ? *c.value : std::string(default_agents_url));
  }
}

TEST(AppInfo, LoadsOnlyStringValues) {
  const AppInfo info = AppInfo::load(PLINKORA_FIXTURES "/mac-app/Info.json");
  EXPECT_EQ(info.info(short_version_key), "2.1");
  EXPECT_EQ(info.info(build_key), std::nullopt);  // a number in the file
  EXPECT_EQ(AppInfo::load("/nonexistent/Info.json").info(short_version_key), std::nullopt);
}

TEST(Menu, TitlesAndEnabledStatesFollowTheState) {
  const Started started{.url = "http://127.0.0.1:1/", .port = 1, .token = "t"};
  const struct {
    const char* name;
    DelegateState state;
    bool running;
    MenuState menu;
  } cases[] = {
      {"starting", {}, true,
       {{"Open Plinkora", false}, {"Set Up Wi-Fi…", true}, {"Install Command Line Tool…", true}, {"Quit Plinkora", true}}},
      {"ready", {.started = started}, true,
       {{"Open Plinkora", true}, {"Set Up Wi-Fi…", true}, {"Install Command Line Tool…", true}, {"Quit Plinkora", true}}},
      {"stopped", {}, false,
       {{"Restart Plinkora", true}, {"Set Up Wi-Fi…", true}, {"Install Command Line Tool…", true}, {"Quit Plinkora", true}}},
      {"quitting after the stop", {.quitting = true}, false,
       {{"Open Plinkora", false}, {"Set Up Wi-Fi…", false}, {"Install Command Line Tool…", false}, {"Quitting…", false}}},
      {"quitting while ready", {.started = started, .quitting = true}, true,
       {{"Open Plinkora", false}, {"Set Up Wi-Fi…", false}, {"Install Command Line Tool…", false}, {"Quitting…", false}}},
      {"Wi-Fi run", {.started = started, .wifi_running = true}, true,
       {{"Open Plinkora", true}, {"Set Up Wi-Fi…", false}, {"Install Command Line Tool…", true}, {"Quit Plinkora", true}}},
      {"installing", {.started = started, .cli_running = true}, true,
       {{"Open Plinkora", true}, {"Set Up Wi-Fi…", true}, {"Install Command Line Tool…", false}, {"Quit Plinkora", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(menu_state(c.state, c.running), c.menu);
  }
}

TEST(Menu, DemoSettingsAndOpeningAtLaunch) {
  const struct {
    const char* name;
    std::optional<std::string> variable, scenario;
    Lines arguments;
    bool demo;
  } cases[] = {
      {"variable 1", "1", std::nullopt, {}, true},
      {"variable true", "true", std::nullopt, {}, false},
      {"variable 0 with argument", "0", std::nullopt, {"--demo"}, true},
      {"argument alone", std::nullopt, std::nullopt, {"--open", "--demo"}, true},
      {"nothing", std::nullopt, "", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DemoSettings settings = demo_settings(c.variable, c.scenario, c.arguments);
    EXPECT_EQ(settings.demo, c.demo);
    EXPECT_EQ(settings.scenario, c.scenario);
  }
  EXPECT_TRUE(open_at_launch(false, {}));
  EXPECT_FALSE(open_at_launch(true, {}));
  EXPECT_TRUE(open_at_launch(true, {"--open"}));
}

}  // namespace
}  // namespace mac_app

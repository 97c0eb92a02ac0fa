/*
 * Plays the two phone services behind the home screen, springboardservices and installation_proxy,
 * on top of a LockdownSim. The constructor registers a handler for each, and both share one State
 * with the test: setters change what later requests get, while request lists and connection
 * counters record what the client did. A SpringBoard request tries the fixed answers, then the
 * extra answers, then the built-in behaviour; a proxy request gets the prepared browse replies if
 * there are any, otherwise the installed apps, filtered and projected. builtin_home_screen
 * supplies a setup whose apps, layout and metrics fit together.
 */
#include "tests/sim/home_screen_sim.h"

#include <array>

#include "core/fake_internal.h"
#include "plist/codec.h"
#include "tests/sim/sim_png.h"

namespace phone_sim {

namespace asio = boost::asio;

// Held through a shared_ptr by the HomeScreenSim, by both registered handlers and by each running
// connection, so a connection can finish its work after the HomeScreenSim is gone.
struct HomeScreenSim::State {
  core::FakePhoneState home;
  // Icons set by the test, by bundle id; an id without an entry gets a picture from sim_icon_png.
  std::map<std::string, plist::Data> icons;
  // Without a value, the reply to a wallpaper or preview request has no pngData key.
  std::optional<plist::Data> wallpaper;
  std::optional<plist::Data> preview;
  WriteEnding ending = WriteEnding::close;
  // By command name. An entry here wins over extra_answers and over the built-in behaviour.
  std::map<std::string, CommandAnswer> answers;
  HomeScreenSim::ExtraAnswers extra_answers;
  // Records per Browse reply; zero sends them all in one.
  std::size_t browse_chunk = 0;
  // When not empty, these replace the handling of every proxy command, not just Browse.
  std::vector<plist::Dictionary> browse_replies;
  std::vector<plist::Dictionary> springboard_requests;
  std::vector<plist::Dictionary> proxy_requests;
  std::size_t springboard_connections = 0;
  std::size_t proxy_connections = 0;
};

namespace {

using State = HomeScreenSim::State;

// SpringBoard answers in binary property lists.
asio::awaitable<bool> write_binary(SimStream& stream, plist::Value message) {
  const plist::Data body = plist::write_binary(message);
  plist::Data frame;
  const auto length = static_cast<std::uint32_t>(body.size());
  // Goes from the top byte down; the cast keeps the low eight bits of each shifted value.
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
  frame.insert(frame.end(), body.begin(), body.end());
  co_return !co_await stream.write_all(frame);
}

// A missing picture is shown by leaving the key out, not by an error or empty data.
plist::Dictionary png_reply(const std::optional<plist::Data>& png) {
  plist::Dictionary reply;
  if (png) reply.set("pngData", plist::Value(*png));
  return reply;
}

// The reply to a read other than getIconState, whose reply is a list.
plist::Dictionary answer_read(State& state, const std::string& command, const plist::Dictionary& request) {
  plist::Dictionary reply;
  if (command == "getHomeScreenIconMetrics") {
    if (const plist::Dictionary* metrics = state.home.metrics.as_dict()) return *metrics;
    return reply;
  }
  if (command == "getIconPNGData") {
    const std::string* bundle = request.find_string("bundleId");
    const std::string id = bundle ? *bundle : std::string();
    auto icon = state.icons.find(id);
    return png_reply(icon != state.icons.end() ? icon->second : sim_icon_png(id));
  }
  if (command == "getHomeScreenWallpaperPNGData") return png_reply(state.wallpaper);
  if (command == "getWallpaperPreviewImage") return png_reply(state.preview);
  if (command == "getInterfaceOrientation") {
    reply.set("interfaceOrientation", plist::Value(1));
    return reply;
  }
  reply.set("Error", plist::Value("UnknownCommand"));
  return reply;
}

// Takes the shared_ptr by value, so the coroutine owns a share of the state for as long as it is
// suspended on the stream. It returns when the client leaves, when a write fails, or when an
// answer or a write ending calls for it.
asio::awaitable<void> serve_springboard(std::shared_ptr<State> state, SimStream& stream) {
  ++state->springboard_connections;
  while (auto request = co_await read_message(stream)) {
    // Recorded before anything can answer or return, so the test also sees requests that were met
    // with a close or with silence.
    state->springboard_requests.push_back(*request);
    const std::string* name = request->find_string("command");
    const std::string command = name ? *name : std::string();
    if (auto it = state->answers.find(command); it != state->answers.end()) {
      // A copy, because the coroutine suspends while writing and the test may replace or clear the
      // answers in the meantime.
      const CommandAnswer answer = it->second;
      if (answer.kind == CommandAnswer::Kind::close) co_return;
      if (answer.kind == CommandAnswer::Kind::silence) {
        // Reads on until the client leaves, answering nothing.
        while (co_await read_message(stream)) {
        }
        co_return;
      }
      // Because the loop goes on from here, a fixed answer to setIconState skips
      // receive_icon_state and leaves the home as it was.
      plist::Value reply(answer.reply);
      if (!co_await write_binary(stream, std::move(reply))) co_return;
      continue;
    }
    if (state->extra_answers) {
      // An empty optional means the callback passes on this request, which then falls through to
      // the built-in behaviour.
      if (std::optional<plist::Value> extra = state->extra_answers(*request)) {
        if (!co_await write_binary(stream, std::move(*extra))) co_return;
        continue;
      }
    }
    // No ending sends a success reply, and each one ends the connection, so a client has to open a
    // new one to read the layout back.
    if (command == "setIconState") {
      const plist::Value* icon_state = request->find("iconState");
      // Runs before the ending is played, so the home is handed the new state even when the client
      // then gets an error, silence or a cut reply. A request without iconState passes a default
      // Value.
      core::fake_detail::receive_icon_state(state->home, icon_state ? *icon_state : plist::Value());
      switch (state->ending) {
        case WriteEnding::close: co_return;
        case WriteEnding::silence:
          while (co_await read_message(stream)) {
          }
          co_return;
        case WriteEnding::error_reply: {
          plist::Dictionary reply;
          reply.set("Error", plist::Value("InvalidIconState"));
          plist::Value value(std::move(reply));
          (void)co_await write_binary(stream, std::move(value));
          co_return;
        }
        // Half of the four-byte length prefix, so the client's read breaks off before it knows the
        // size of the reply.
        case WriteEnding::two_bytes: {
          const std::array<std::uint8_t, 2> partial = {0, 0};
          (void)co_await stream.write_all(partial);
          co_return;
        }
      }
    }
    if (command == "getIconState") {
      // Comes before icon_state is read, so whatever this call changes in the home already shows
      // in this reply.
      core::fake_detail::count_down_landing(state->home);
      // The reply is the list itself, not a dictionary around it.
      if (!co_await write_binary(stream, state->home.icon_state)) co_return;
      continue;
    }
    plist::Value reply(answer_read(*state, command, *request));
    if (!co_await write_binary(stream, std::move(reply))) co_return;
  }
}

// Builds the full record; projected trims it afterwards. A missing name, or an other kind with an
// empty word, leaves its key out instead of sending an empty string.
plist::Dictionary app_record(const core::InstalledApp& app) {
  plist::Dictionary record;
  record.set("CFBundleIdentifier", plist::Value(app.bundle_id));
  if (app.name) record.set("CFBundleDisplayName", plist::Value(*app.name));
  switch (app.kind.type) {
    case core::AppKind::Type::user: record.set("ApplicationType", plist::Value("User")); break;
    case core::AppKind::Type::system: record.set("ApplicationType", plist::Value("System")); break;
    case core::AppKind::Type::other:
      if (!app.kind.word.empty()) record.set("ApplicationType", plist::Value(app.kind.word));
      break;
  }
  if (app.hidden) record.set("SBAppTags", plist::Value(plist::Array{plist::Value("hidden")}));
  record.set("IsPlaceholder", plist::Value(app.placeholder));
  return record;
}

// The record's keys that ReturnAttributes asks for; all of them without it.
plist::Dictionary projected(plist::Dictionary record, const plist::Dictionary* options) {
  const plist::Array* wanted = options ? options->find_array("ReturnAttributes") : nullptr;
  if (!wanted) return record;
  plist::Dictionary out;
  for (const plist::Value& key : *wanted) {
    const std::string* name = key.as_string();
    if (!name) continue;
    if (const plist::Value* value = record.find(*name)) out.set(*name, *value);
  }
  return out;
}

// Whether the client's ApplicationType and ShowPlaceholders let the app in:
// "User" and "System" pick their kind, "Any" (or none) every app, another
// word the apps of that type.
bool selected(const core::InstalledApp& app, const plist::Dictionary* options) {
  const plist::Value* show = options ? options->find("ShowPlaceholders") : nullptr;
  if (app.placeholder && !(show && show->as_bool() == true)) return false;
  const std::string* type = options ? options->find_string("ApplicationType") : nullptr;
  if (!type || *type == "Any") return true;
  // Compares with the word the client would be sent, so the filter and the record cannot disagree.
  // An app without an ApplicationType matches no specific type.
  const plist::Dictionary record = app_record(app);
  const std::string* own = record.find_string("ApplicationType");
  return own && *own == *type;
}

// Sends the selected records in pieces and then a separate Complete message. The plain references
// are valid across the suspensions because serve_proxy waits for this call while holding the
// state. False means that a write failed and the connection should end.
asio::awaitable<bool> browse(State& state, SimStream& stream, const plist::Dictionary* options) {
  plist::Array records;
  for (const core::InstalledApp& app : state.home.installed_apps) {
    if (selected(app, options)) records.push_back(plist::Value(projected(app_record(app), options)));
  }
  // The lower bound of one keeps the step from being zero. With no records the loop does not run
  // and the client gets Complete alone.
  const std::size_t chunk = state.browse_chunk == 0 ? std::max<std::size_t>(1, records.size()) : state.browse_chunk;
  for (std::size_t at = 0; at < records.size(); at += chunk) {
    // The last piece may be short: five records in chunks of two go out with CurrentIndex 0, 2 and
    // 4 and CurrentAmount 2, 2 and 1, each with Total 5.
    const std::size_t end = std::min(records.size(), at + chunk);
    plist::Dictionary reply;
    reply.set("CurrentAmount", plist::Value(static_cast<unsigned long long>(end - at)));
    reply.set("CurrentIndex", plist::Value(static_cast<unsigned long long>(at)));
    reply.set("CurrentList", plist::Value(plist::Array(records.begin() + static_cast<std::ptrdiff_t>(at),
                                                       records.begin() + static_cast<std::ptrdiff_t>(end))));
    reply.set("Status", plist::Value("BrowsingApplications"));
    reply.set("Total", plist::Value(static_cast<unsigned long long>(records.size())));
    if (!co_await write_message(stream, reply)) co_return false;
  }
  plist::Dictionary done;
  done.set("Status", plist::Value("Complete"));
  co_return co_await write_message(stream, done);
}

// One reply: the selected apps among BundleIDs (every selected app without
// it), by bundle id.
asio::awaitable<bool> lookup(State& state, SimStream& stream, const plist::Dictionary* options) {
  const plist::Array* ids = options ? options->find_array("BundleIDs") : nullptr;
  // No BundleIDs array lets every id through, but an empty one lets none through.
  const auto asked = [&](const std::string& id) {
    if (!ids) return true;
    for (const plist::Value& wanted : *ids)
      if (const std::string* text = wanted.as_string(); text && *text == id) return true;
    return false;
  };
  plist::Dictionary found;
  for (const core::InstalledApp& app : state.home.installed_apps) {
    if (asked(app.bundle_id) && selected(app, options)) {
      found.set(app.bundle_id, plist::Value(projected(app_record(app), options)));
    }
  }
  plist::Dictionary reply;
  reply.set("LookupResult", plist::Value(std::move(found)));
  reply.set("Status", plist::Value("Complete"));
  co_return co_await write_message(stream, reply);
}

// Serves command after command until the client leaves, as the phone does.
asio::awaitable<void> serve_proxy(std::shared_ptr<State> state, SimStream& stream) {
  ++state->proxy_connections;
  while (auto request = co_await read_message(stream)) {
    state->proxy_requests.push_back(*request);
    // Decided before the command is looked at: the first request on a connection triggers all the
    // prepared replies, whatever it asked for. Requests read during the silence afterwards are not
    // recorded.
    if (!state->browse_replies.empty()) {
      for (const plist::Dictionary& reply : state->browse_replies) {
        if (!co_await write_message(stream, reply)) co_return;
      }
      // Then silence until the client leaves.
      while (co_await read_message(stream)) {
      }
      co_return;
    }
    const plist::Dictionary* options = request->find_dict("ClientOptions");
    const std::string* command = request->find_string("Command");
    bool open = true;
    if (command && *command == "Browse") {
      open = co_await browse(*state, stream, options);
    } else if (command && *command == "Lookup") {
      open = co_await lookup(*state, stream, options);
    } else {
      plist::Dictionary refusal;
      refusal.set("Error", plist::Value("UnknownCommand"));
      open = co_await write_message(stream, refusal);
    }
    if (!open) co_return;
  }
}

}  // namespace

// Fills the home before adding the services, so a handler cannot meet an empty one. Only
// setup.home is moved from, which is why setup.ssl can still be read for both services.
HomeScreenSim::HomeScreenSim(LockdownSim& phone, HomeScreenSetup setup) : state_(std::make_shared<State>()) {
  state_->home = std::move(setup.home);
  core::fake_detail::remember_web_clips(state_->home);
  SimService springboard{.ssl = setup.ssl, .refusal = std::nullopt, .handler = nullptr};
  // The lambda is not a coroutine itself: it passes its captured pointer on as an argument, which
  // is copied into the coroutine. A coroutine lambda would reach its captures through the lambda
  // object and depend on that object staying alive.
  springboard.handler = [state = state_](SimStream& stream) { return serve_springboard(state, stream); };
  phone.add_service("com.apple.springboardservices", std::move(springboard));
  SimService proxy{.ssl = setup.ssl, .refusal = std::nullopt, .handler = nullptr};
  proxy.handler = [state = state_](SimStream& stream) { return serve_proxy(state, stream); };
  phone.add_service("com.apple.mobile.installation_proxy", std::move(proxy));
}

HomeScreenSim::~HomeScreenSim() = default;

// Gives the live state and not a copy: a change made through it shows in the next reply, and an
// icon state written by the client can be read here.
core::FakePhoneState& HomeScreenSim::home() { return state_->home; }
void HomeScreenSim::set_icon(std::string bundle_id, plist::Data png) {
  state_->icons[std::move(bundle_id)] = std::move(png);
}
void HomeScreenSim::set_wallpaper(std::optional<plist::Data> png) { state_->wallpaper = std::move(png); }
void HomeScreenSim::set_preview(std::optional<plist::Data> png) { state_->preview = std::move(png); }
// Looked up when a setIconState arrives, so it also applies to connections that are already open.
void HomeScreenSim::set_write_ending(WriteEnding ending) { state_->ending = ending; }
void HomeScreenSim::set_answer(const std::string& command, CommandAnswer answer) {
  state_->answers[command] = std::move(answer);
}
void HomeScreenSim::clear_answers() { state_->answers.clear(); }
void HomeScreenSim::set_extra_answers(ExtraAnswers answers) { state_->extra_answers = std::move(answers); }
void HomeScreenSim::set_browse_chunk(std::size_t records) { state_->browse_chunk = records; }
void HomeScreenSim::set_browse_replies(std::vector<plist::Dictionary> replies) {
  state_->browse_replies = std::move(replies);
}
// Refers to the live list, which grows with each request; an iterator or element reference kept
// across a further request may no longer be valid.
const std::vector<plist::Dictionary>& HomeScreenSim::springboard_requests() const {
  return state_->springboard_requests;
}
const std::vector<plist::Dictionary>& HomeScreenSim::proxy_requests() const { return state_->proxy_requests; }
std::size_t HomeScreenSim::springboard_connections() const { return state_->springboard_connections; }
std::size_t HomeScreenSim::proxy_connections() const { return state_->proxy_connections; }

namespace {

// Uses one id for both identifiers. The widget below is built by hand because its two differ.
plist::Value app_entry(const char* bundle_id, const char* name) {
  plist::Dictionary app;
  app.set("bundleIdentifier", plist::Value(bundle_id));
  app.set("displayIdentifier", plist::Value(bundle_id));
  app.set("displayName", plist::Value(name));
  return plist::Value(std::move(app));
}

}  // namespace

// Builds 14 installed apps: the 12 in the table, one hidden and one placeholder. The ids in the
// layout have to match this list, apart from the widget, whose container is not installed here.
HomeScreenSetup builtin_home_screen() {
  core::FakePhoneState home;
  home.device.udid = "";
  home.device.device_class = "iPhone";
  struct App {
    const char* id;
    const char* name;
    bool system;
  };
  const App apps[] = {
      {"com.apple.mobilephone", "Phone", true},   {"com.apple.MobileSMS", "Messages", true},
      {"com.apple.mobilesafari", "Safari", true}, {"com.apple.Music", "Music", true},
      {"com.apple.mobilemail", "Mail", true},     {"com.apple.mobilecal", "Calendar", true},
      {"com.apple.camera", "Camera", true},       {"com.apple.Maps", "Maps", true},
      {"com.example.notes", "Notes+", false},     {"com.example.weather", "Weather+", false},
      {"com.example.game", "Game", false},        {"com.example.reader", "Reader", false},
  };
  for (const App& app : apps) {
    home.installed_apps.push_back(
        core::InstalledApp{.bundle_id = app.id,
                           .name = std::string(app.name),
                           .kind = app.system ? core::AppKind::system() : core::AppKind::user(),
                           .hidden = false,
                           .placeholder = false});
  }
  // Installed but placed nowhere in the layout, so a client meets a hidden app that it cannot find
  // on any page.
  home.installed_apps.push_back(core::InstalledApp{.bundle_id = "com.example.secret",
                                                   .name = std::string("Secret"),
                                                   .kind = core::AppKind::user(),
                                                   .hidden = true,
                                                   .placeholder = false});
  // Does have a place, on the second page, although Browse leaves it out unless placeholders are
  // asked for.
  home.installed_apps.push_back(core::InstalledApp{.bundle_id = "com.example.coming",
                                                   .name = std::string("Coming"),
                                                   .kind = core::AppKind::user(),
                                                   .hidden = false,
                                                   .placeholder = true});

  plist::Array dock{app_entry("com.apple.mobilephone", "Phone"), app_entry("com.apple.MobileSMS", "Messages"),
                    app_entry("com.apple.mobilesafari", "Safari"), app_entry("com.apple.Music", "Music")};
  // Has two inner pages with one app each, so code that reads only the first page of a folder
  // would miss Reader.
  plist::Dictionary folder;
  folder.set("displayName", plist::Value("Games"));
  folder.set("listType", plist::Value("folder"));
  folder.set("iconLists",
             plist::Value(plist::Array{plist::Value(plist::Array{app_entry("com.example.game", "Game")}),
                                       plist::Value(plist::Array{app_entry("com.example.reader", "Reader")})}));
  plist::Dictionary widget;
  widget.set("containerBundleIdentifier", plist::Value("com.apple.weather"));
  widget.set("elementType", plist::Value("widget"));
  widget.set("gridSize", plist::Value("small"));
  widget.set("iconType", plist::Value("custom"));
  widget.set("displayIdentifier", plist::Value("com.apple.weather.widget"));
  plist::Array page1{app_entry("com.apple.mobilemail", "Mail"), app_entry("com.apple.mobilecal", "Calendar"),
                     plist::Value(std::move(folder)), plist::Value(std::move(widget))};
  plist::Array page2{app_entry("com.apple.camera", "Camera"), app_entry("com.apple.Maps", "Maps"),
                     app_entry("com.example.notes", "Notes+"), app_entry("com.example.weather", "Weather+"),
                     app_entry("com.example.coming", "Coming")};
  // The order carries the meaning: the first list is the dock, and the pages follow.
  home.icon_state = plist::Value(
      plist::Array{plist::Value(std::move(dock)), plist::Value(std::move(page1)), plist::Value(std::move(page2))});
  // The dock limit of four equals the four apps placed above, so the dock starts out full.
  plist::Dictionary metrics;
  metrics.set("homeScreenIconColumns", plist::Value(4));
  metrics.set("homeScreenIconRows", plist::Value(6));
  metrics.set("homeScreenIconDockMaxCount", plist::Value(4));
  metrics.set("homeScreenIconFolderColumns", plist::Value(3));
  metrics.set("homeScreenIconFolderRows", plist::Value(3));
  home.metrics = plist::Value(std::move(metrics));
  return HomeScreenSetup{.home = std::move(home), .ssl = true};
}

}  // namespace phone_sim

// sim-phone: simulated phones behind a simulated usbmuxd, as a program, for
// running the real plinkora (and outside tools) against them.
//
//   sim-phone (--socket PATH | --tcp) [--scenario FILE] [--device UDID]... [--state FILE]
//             [--wifi] [--off-usb] [--no-wallpaper]
//
// Prints "listening unix PATH" or "listening tcp 127.0.0.1 PORT" once it
// listens, then a line per lockdown request and a "usbmuxd ListDevices" line
// per listing of the phones, until SIGINT or SIGTERM. Each
// --device adds a trusted phone with the built-in Home Screen; the scenario
// (a JSON object, every member optional) adds one more phone:
//   udid, values (lockdown values over the defaults), icon_state and metrics
//   (property-list files, relative to the scenario), apps (installation-proxy
//   records; default: the icon state's apps as User apps), trusted (default
//   true), pair ("pending", "deny", "accept"), locked, writes (one per write:
//   "apply", "ignore", "land_wrongly", "disturb", "land_after_reads:N", or
//   "gone:N": applied, then the next N connects answer BadDevice),
//   after_set ("close", "silent", "reply", "two_bytes"),
//   ignore_fractional_dates (default true), wifi (the pairing service's
//   behaviour: "normal", "m2_error", "m4_error", "consent_denied", ...;
//   "refused" to refuse starting it), wifi_setup_code (the code the phone
//   runs pair set-up's SRP with; default "000000", the one the field's
//   clients use), wifi_exact_info_keys (refuse an M5 whose info keys are not
//   plinkora's seven; default false, as phones do not demand them).
// Every phone offers the USB pairing service for Wi-Fi set-up. With
// --state, each phone's Wi-Fi identity and the hosts it paired with are kept
// in FILE (read at start, rewritten after each pairing), so a later run
// knows this computer; without it they last for the run.
// --wifi adds every phone's Wi-Fi side (tests/sim/wifi_phone.h; root, in the
// namespace of tests/sim/avahi_netns.sh), its events printed as "wifi ..."
// lines; the scenario's wifi_hooks ({"drop_every": N, "duplicate_every",
// "reorder_every", "reset_after", "close_after"}) mangle its tunnels,
// wifi_refused_tunnels (a list of N) answers the Nth tunnel request with an
// error, wifi_left_out (service names) keeps services out of the tunnel, and
// wifi_service_list ("early", the default, as phones send it right after
// the host's opening messages; "late", only after the host's Handshake)
// times the tunnel's service list.
// --off-usb keeps the phones off the usbmuxd list, as with the cable out.
// --no-wallpaper: no phone shares its wallpaper, as some phones never do.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <nlohmann/json.hpp>

#include "plist/codec.h"
#include "tests/sim/home_screen_sim.h"
#include "tests/sim/lockdown_sim.h"
#include "tests/sim/pair_setup_sim_crypto.h"
#include "tests/sim/probe_answers_sim.h"
#include "tests/sim/usbmuxd_sim.h"
#include "tests/sim/wifi_pairing_service.h"
#include "tests/sim/wifi_phone.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* host_id = "5A1B2C3D-0000-4000-8000-00000000CAFE";
constexpr const char* system_buid = "5F1A9C3E-2B7D-4E60-8A11-C0FFEE000001";
constexpr const char* scenario_udid = "00008110-000A1B2C3D4E5F60";

struct Phone {
  std::string udid;
  std::unique_ptr<phone_sim::LockdownSim> lockdown;
  std::unique_ptr<phone_sim::HomeScreenSim> home;
  phone_sim::RelayHooks hooks;
  std::vector<unsigned> refused_tunnels;
  std::vector<std::string> left_out;
  bool late_service_list = false;
  std::unique_ptr<phone_sim::WifiPhoneSim> wifi;
};

// "gone:N" writes: after the write with this number (counted from 1), the
// phone is away for N connects.
struct Absence {
  std::size_t after_write = 0;
  std::uint32_t connects = 0;
};

[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

plist::Value read_plist_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) bad("cannot read " + path.string());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto value = plist::parse_plist(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!value) bad(path.string() + " is no property list");
  return std::move(*value);
}

plist::Value plist_of(const json& value, const std::string& key) {
  if (value.is_string()) return plist::Value(value.get<std::string>());
  if (value.is_boolean()) return plist::Value(value.get<bool>());
  if (value.is_number_integer()) return plist::Value(value.get<std::int64_t>());
  bad("values." + key + " must be a string, a boolean or an integer");
}

// Every bundle id on the Home Screen, folders included, in order.
void collect_apps(const plist::Value& value, std::vector<std::string>& out) {
  if (const plist::Array* array = value.as_array()) {
    for (const plist::Value& item : *array) collect_apps(item, out);
  } else if (const plist::Dictionary* dict = value.as_dict()) {
    if (const std::string* id = dict->find_string("bundleIdentifier")) out.push_back(*id);
    if (const plist::Value* lists = dict->find("iconLists")) collect_apps(*lists, out);
  }
}

core::InstalledApp app_from_record(const json& record) {
  if (!record.is_object() || !record.contains("CFBundleIdentifier") || !record["CFBundleIdentifier"].is_string())
    bad("every apps record needs a CFBundleIdentifier string");
  core::InstalledApp app;
  app.bundle_id = record["CFBundleIdentifier"].get<std::string>();
  if (record.contains("CFBundleDisplayName") && record["CFBundleDisplayName"].is_string())
    app.name = record["CFBundleDisplayName"].get<std::string>();
  std::optional<std::string> type;
  if (record.contains("ApplicationType") && record["ApplicationType"].is_string())
    type = record["ApplicationType"].get<std::string>();
  app.kind = core::app_kind_from_type(type);
  if (record.contains("SBAppTags") && record["SBAppTags"].is_array())
    for (const json& tag : record["SBAppTags"])
      if (tag == "hidden") app.hidden = true;
  if (record.contains("IsPlaceholder") && record["IsPlaceholder"].is_boolean())
    app.placeholder = record["IsPlaceholder"].get<bool>();
  return app;
}

core::WriteBehaviour behaviour(const std::string& word) {
  if (word == "apply") return core::WriteBehaviour::apply();
  if (word == "ignore") return core::WriteBehaviour::ignore();
  if (word == "land_wrongly") return core::WriteBehaviour::land_wrongly();
  if (word == "disturb") return core::WriteBehaviour::disturb();
  constexpr std::string_view later = "land_after_reads:";
  if (word.starts_with(later)) {
    try {
      return core::WriteBehaviour::land_after_reads(static_cast<std::uint32_t>(std::stoul(word.substr(later.size()))));
    } catch (const std::exception&) {
    }
  }
  bad("unknown write \"" + word + "\"");
}

// Where each phone's Wi-Fi identity comes from: the state file, or a new one
// for the run.
// Each phone's Wi-Fi identity key comes from its own identifier, so two
// phones' adverts never match each other's records.
std::shared_ptr<phone_sim::RemotePairingPhone> wifi_phone(phone_sim::PairingStateFile* state, const std::string& udid) {
  std::shared_ptr<phone_sim::RemotePairingPhone> phone;
  if (state) {
    phone = state->phone(udid);
  } else {
    phone = phone_sim::builtin_remote_pairing_phone();
    phone->identifier += "-" + udid;
  }
  const phone_sim::Bytes identifier(phone->identifier.begin(), phone->identifier.end());
  phone->alt_irk = phone_sim::sim_hkdf(identifier, "sim-phone", "alt-irk");
  phone->alt_irk.resize(16);
  return phone;
}

phone_sim::PairingStateFile* pairing_state = nullptr;
bool off_usb = false;
bool no_wallpaper = false;
std::map<std::string, std::shared_ptr<phone_sim::RemotePairingPhone>> wifi_identities;

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

phone_sim::RelayHooks relay_hooks(const json& hooks) {
  if (!hooks.is_object()) bad("wifi_hooks must be an object");
  phone_sim::RelayHooks out;
  const std::pair<const char*, unsigned*> fields[] = {
      {"drop_every", &out.drop_every},   {"duplicate_every", &out.duplicate_every},
      {"reorder_every", &out.reorder_every}, {"reset_after", &out.reset_after},
      {"close_after", &out.close_after},
  };
  for (const auto& [key, value] : hooks.items()) {
    const auto field = std::find_if(std::begin(fields), std::end(fields), [&](const auto& f) { return key == f.first; });
    if (field == std::end(fields)) bad("unknown wifi_hooks member " + key);
    if (!value.is_number_unsigned()) bad("wifi_hooks." + key + " must be a whole number");
    *field->second = value.get<unsigned>();
  }
  return out;
}

Phone add_phone(phone_sim::UsbmuxdSim& usbmuxd, std::uint32_t id, const std::string& udid,
                phone_sim::RemotePairingScript wifi = {}) {
  if (!off_usb) usbmuxd.add_device({.device_id = id, .udid = udid});
  Phone phone;
  phone.udid = udid;
  phone.lockdown = std::make_unique<phone_sim::LockdownSim>(usbmuxd, id, udid);
  phone.lockdown->set_log([](const std::string& event) {
    std::printf("%s\n", event.c_str());
    std::fflush(stdout);
  });
  phone_sim::HomeScreenSetup setup = phone_sim::builtin_home_screen();
  setup.home.device.udid = udid;
  setup.home.ignore_fractional_dates = true;
  phone.home = std::make_unique<phone_sim::HomeScreenSim>(*phone.lockdown, std::move(setup));
  auto identity = wifi_phone(pairing_state, udid);
  wifi_identities[udid] = identity;
  phone_sim::add_pairing_service(*phone.lockdown, identity, std::move(wifi));
  phone_sim::answer_probe_requests(*phone.lockdown, *phone.home);
  if (no_wallpaper) {
    phone.home->set_wallpaper(std::nullopt);
    phone.home->set_preview(std::nullopt);
  }
  return phone;
}

void apply_scenario(const fs::path& file, phone_sim::UsbmuxdSim& usbmuxd, std::vector<Phone>& phones,
                    std::uint32_t id) {
  std::ifstream in(file);
  if (!in) bad("cannot read the scenario " + file.string());
  json scenario = json::parse(in, nullptr, false);
  if (scenario.is_discarded() || !scenario.is_object()) bad("the scenario " + file.string() + " is no JSON object");
  auto text = [&](const char* key, std::string fallback) {
    if (!scenario.contains(key)) return fallback;
    if (!scenario[key].is_string()) bad(std::string(key) + " must be a string");
    return scenario[key].get<std::string>();
  };
  auto flag = [&](const char* key, bool fallback) {
    if (!scenario.contains(key)) return fallback;
    if (!scenario[key].is_boolean()) bad(std::string(key) + " must be true or false");
    return scenario[key].get<bool>();
  };
  const std::string udid = text("udid", scenario_udid);
  const std::string wifi = text("wifi", "normal");
  std::optional<phone_sim::RemotePairingScript> script = phone_sim::pairing_script_named(wifi);
  if (!script && wifi != "refused") bad("unknown wifi \"" + wifi + "\"");
  if (!script) script.emplace();
  script->setup.setup_code = text("wifi_setup_code", script->setup.setup_code);
  script->setup.exact_info_keys = flag("wifi_exact_info_keys", false);
  Phone phone = add_phone(usbmuxd, id, udid, *script);
  if (wifi == "refused") {
    phone_sim::SimService refused;
    refused.refusal = "InvalidService";
    phone.lockdown->add_service(std::string(phone_sim::pairing_service_name), std::move(refused));
  }
  core::FakePhoneState& home = phone.home->home();
  const fs::path folder = file.parent_path();
  if (scenario.contains("values")) {
    if (!scenario["values"].is_object()) bad("values must be an object");
    for (const auto& [key, value] : scenario["values"].items()) phone.lockdown->set_value(key, plist_of(value, key));
  }
  if (scenario.contains("icon_state")) {
    home.icon_state = read_plist_file(folder / text("icon_state", ""));
    if (!scenario.contains("apps")) {
      std::vector<std::string> ids;
      collect_apps(home.icon_state, ids);
      home.installed_apps.clear();
      for (std::string& bundle : ids)
        home.installed_apps.push_back(core::InstalledApp{.bundle_id = std::move(bundle), .name = std::nullopt,
                                                         .kind = core::AppKind::user(), .hidden = false,
                                                         .placeholder = false});
    }
  }
  if (scenario.contains("metrics")) home.metrics = read_plist_file(folder / text("metrics", ""));
  if (scenario.contains("apps")) {
    if (!scenario["apps"].is_array()) bad("apps must be a list of records");
    home.installed_apps.clear();
    for (const json& record : scenario["apps"]) home.installed_apps.push_back(app_from_record(record));
  }
  if (flag("trusted", true)) usbmuxd.set_pair_record(udid, phone.lockdown->make_trusted_record(host_id, system_buid));
  if (scenario.contains("pair")) {
    const std::string answer = text("pair", "");
    if (answer == "pending")
      phone.lockdown->set_pair_script(std::vector<phone_sim::PairAnswer>(100000, phone_sim::PairAnswer::dialog_pending));
    else if (answer == "deny")
      phone.lockdown->set_pair_script({phone_sim::PairAnswer::user_denied});
    else if (answer != "accept")
      bad("pair must be \"pending\", \"deny\" or \"accept\"");
  }
  if (flag("locked", false)) {
    home.locked = true;
    phone.lockdown->refuse_value("PasswordProtected", "DeviceLocked");
  }
  auto absences = std::make_shared<std::vector<Absence>>();
  if (scenario.contains("writes")) {
    if (!scenario["writes"].is_array()) bad("writes must be a list");
    for (const json& write : scenario["writes"]) {
      if (!write.is_string()) bad("every write must be a text");
      const std::string word = write.get<std::string>();
      constexpr std::string_view gone = "gone:";
      if (word.starts_with(gone)) {
        try {
          absences->push_back(Absence{.after_write = home.behaviours.size() + 1,
                                      .connects = static_cast<std::uint32_t>(std::stoul(word.substr(gone.size())))});
        } catch (const std::exception&) {
          bad("unknown write \"" + word + "\"");
        }
        home.behaviours.push_back(core::WriteBehaviour::apply());
      } else {
        home.behaviours.push_back(behaviour(word));
      }
    }
  }
  if (!absences->empty()) {
    phone_sim::HomeScreenSim* sim = phone.home.get();
    usbmuxd.set_connect_gate([absences, sim, id](std::uint32_t device_id) {
      if (device_id != id) return true;
      const std::size_t writes = sim->home().received.size();
      for (Absence& absence : *absences) {
        if (absence.after_write <= writes && absence.connects > 0) {
          --absence.connects;
          return false;
        }
      }
      return true;
    });
  }
  if (scenario.contains("after_set")) {
    const std::string ending = text("after_set", "");
    if (ending == "close")
      phone.home->set_write_ending(phone_sim::WriteEnding::close);
    else if (ending == "silent")
      phone.home->set_write_ending(phone_sim::WriteEnding::silence);
    else if (ending == "reply")
      phone.home->set_write_ending(phone_sim::WriteEnding::error_reply);
    else if (ending == "two_bytes")
      phone.home->set_write_ending(phone_sim::WriteEnding::two_bytes);
    else
      bad("after_set must be \"close\", \"silent\", \"reply\" or \"two_bytes\"");
  }
  home.ignore_fractional_dates = flag("ignore_fractional_dates", true);
  if (scenario.contains("wifi_hooks")) phone.hooks = relay_hooks(scenario["wifi_hooks"]);
  if (scenario.contains("wifi_refused_tunnels")) {
    const json& refused = scenario["wifi_refused_tunnels"];
    if (!refused.is_array()) bad("wifi_refused_tunnels must be a list");
    for (const json& n : refused) {
      if (!n.is_number_unsigned()) bad("every wifi_refused_tunnels entry must be a whole number");
      phone.refused_tunnels.push_back(n.get<unsigned>());
    }
  }
  if (scenario.contains("wifi_left_out")) {
    const json& names = scenario["wifi_left_out"];
    if (!names.is_array()) bad("wifi_left_out must be a list");
    for (const json& name : names) {
      if (!name.is_string()) bad("every wifi_left_out entry must be a service name");
      phone.left_out.push_back(name.get<std::string>());
    }
  }
  const std::string service_list = text("wifi_service_list", "early");
  if (service_list != "early" && service_list != "late") bad("wifi_service_list must be \"early\" or \"late\"");
  phone.late_service_list = service_list == "late";
  phones.push_back(std::move(phone));
}

int usage() {
  std::fprintf(stderr,
               "usage: sim-phone (--socket PATH | --tcp) [--scenario FILE] [--device UDID]... [--state FILE] "
               "[--wifi] [--off-usb] [--no-wallpaper]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket_path;
  bool tcp = false;
  std::string scenario;
  std::vector<std::string> udids;
  std::string state_file;
  bool wifi = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--socket" && i + 1 < argc)
      socket_path = argv[++i];
    else if (arg == "--tcp")
      tcp = true;
    else if (arg == "--scenario" && i + 1 < argc)
      scenario = argv[++i];
    else if (arg == "--device" && i + 1 < argc)
      udids.emplace_back(argv[++i]);
    else if (arg == "--state" && i + 1 < argc)
      state_file = argv[++i];
    else if (arg == "--wifi")
      wifi = true;
    else if (arg == "--off-usb")
      off_usb = true;
    else if (arg == "--no-wallpaper")
      no_wallpaper = true;
    else
      return usage();
  }
  if (socket_path.empty() == !tcp) return usage();
  try {
    std::optional<phone_sim::PairingStateFile> state;
    if (!state_file.empty()) {
      state.emplace(state_file);
      pairing_state = &*state;
    }
    boost::asio::io_context io;
    phone_sim::UsbmuxdSim usbmuxd(io.get_executor());
    // A long run would otherwise keep every request it ever received.
    usbmuxd.set_request_limit(1000);
    // So a test can count how often one run lists the phones; the other
    // usbmuxd requests show in the lockdown lines that follow them.
    usbmuxd.set_request_log([](const std::string& type) {
      if (type == "ListDevices") print_line("usbmuxd ListDevices");
    });
    std::vector<Phone> phones;
    std::uint32_t next_id = 1;
    for (const std::string& udid : udids) {
      Phone phone = add_phone(usbmuxd, next_id, udid);
      usbmuxd.set_pair_record(udid, phone.lockdown->make_trusted_record(host_id, system_buid));
      phones.push_back(std::move(phone));
      ++next_id;
    }
    try {
      if (!scenario.empty()) apply_scenario(scenario, usbmuxd, phones, next_id);
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "sim-phone: bad scenario: %s\n", e.what());
      return 2;
    }
    if (wifi) {
      unsigned index = 1;
      for (Phone& phone : phones) {
        phone.wifi = std::make_unique<phone_sim::WifiPhoneSim>(
            io.get_executor(), phone_sim::WifiPhoneSetup{.udid = phone.udid,
                                                         .pairing = wifi_identities.at(phone.udid),
                                                         .lockdown = phone.lockdown.get(),
                                                         .index = index++,
                                                         .hooks = phone.hooks,
                                                         .log = [](const std::string& line) { print_line("wifi " + line); },
                                                         .refused_tunnels = phone.refused_tunnels,
                                                         .left_out = phone.left_out,
                                                         .late_service_list = phone.late_service_list});
      }
    }
    if (tcp) {
      const auto port = usbmuxd.listen_tcp();
      std::printf("listening tcp 127.0.0.1 %u\n", static_cast<unsigned>(port));
    } else {
      usbmuxd.listen_unix(socket_path);
      std::printf("listening unix %s\n", socket_path.c_str());
    }
    std::fflush(stdout);
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
      for (Phone& phone : phones) phone.wifi.reset();
      usbmuxd.stop();
      io.stop();
    });
    io.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sim-phone: %s\n", e.what());
    return 1;
  }
  return 0;
}

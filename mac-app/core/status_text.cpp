/*
 * Decodes the editor server's state answer into a StateView and turns that into the one sentence
 * of the status line. decode_state_view checks the outer object and hands each array entry to
 * decode_device; describe then works on the typed result and needs no JSON. Decoding is all or
 * nothing, so describe never sees a partly read list.
 */
#include "mac-app/core/status_text.h"

#include <nlohmann/json.hpp>

namespace mac_app {

namespace {

// The pointer goes into `object` and is valid only while that value lives. A member that is
// present with a JSON null gives a real pointer, not nullptr, so callers refuse it by its type.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::optional<StateView::Device> decode_device(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const nlohmann::json* transport = member(value, "transport");
  const nlohmann::json* status = member(value, "status");
  const nlohmann::json* writing = member(value, "writing");
  const nlohmann::json* info = member(value, "info");
  if (!transport || !transport->is_string() || !status || !status->is_string()) return std::nullopt;
  StateView::Device device{.transport = transport->get<std::string>(), .status = status->get<std::string>()};
  // An absent `writing` keeps the default false; one of another type rejects the device.
  if (writing) {
    if (!writing->is_boolean()) return std::nullopt;
    device.writing = writing->get<bool>();
  }
  if (info) {
    if (!info->is_object()) return std::nullopt;
    const nlohmann::json* name = member(*info, "name");
    if (!name || !name->is_string()) return std::nullopt;
    device.name = name->get<std::string>();
  }
  return device;
}

}  // namespace

std::optional<StateView> decode_state_view(std::string_view body) {
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const nlohmann::json* demo = member(value, "demo");
  const nlohmann::json* devices = member(value, "devices");
  if (!demo || !demo->is_boolean() || !devices || !devices->is_array()) return std::nullopt;
  StateView state{.demo = demo->get<bool>()};
  for (const nlohmann::json& entry : *devices) {
    std::optional<StateView::Device> device = decode_device(entry);
    // One bad entry discards the whole answer, while an empty array is valid and gives a state
    // without devices.
    if (!device) return std::nullopt;
    state.devices.push_back(std::move(*device));
  }
  return state;
}

namespace status_text {

// Only the first device is described, and a write under way outranks its status. Three devices,
// the first a ready "Test phone" on "usb", give "Test phone: connected over USB (+2 more)".
std::string describe(const StateView& state) {
  const StateView::Device* first = state.devices.empty() ? nullptr : &state.devices.front();
  // The demo phone's own name already says it is a demo.
  const bool named_demo = first && first->name && first->name->find("Demo") != std::string::npos;
  const std::string prefix = state.demo && !named_demo ? "Demo: " : "";
  if (!first) return prefix + "No iPhone or iPad connected";

  const std::string way = first->transport == "usb" ? "USB" : "Wi-Fi";
  std::string what;
  if (first->writing)
    what = "writing changes…";
  else if (first->status == "ready")
    what = "connected over " + way;
  else if (first->status == "untrusted")
    what = "doesn't trust this computer yet";
  else if (first->status == "trust_pending")
    what = "tap Trust on the phone";
  else if (first->status == "locked")
    what = "locked";
  else
    what = "not answering";
  const std::string more =
      state.devices.size() > 1 ? " (+" + std::to_string(state.devices.size() - 1) + " more)" : std::string();
  return prefix + first->name.value_or("iPhone or iPad") + ": " + what + more;
}

}  // namespace status_text

}  // namespace mac_app

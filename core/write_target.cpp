// Building the layout a write puts on the phone (step "load_backup",
// "apply_ops" or "refresh_items"), and deciding after a wrong landing
// whether the write reached the phone.

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/overloaded.h"
#include "core/backups.h"
#include "core/diff.h"
#include "core/engine_internal.h"
#include "core/fingerprint.h"
#include "core/model_internal.h"
#include "core/payload.h"
#include "core/reconcile.h"
#include "core/validate.h"

namespace core::engine_detail {
namespace {

using base::Overloaded;

TargetResult restore_target(const Engine& engine, StepLog& trace, const std::string& udid, const PhoneRead& read,
                            const RestoreRequest& request) {
  const Instant began = trace.now();
  auto backup = read_backup(engine.data_folder(), udid, request.backup_id);
  if (!backup) return std::unexpected(Refusal{Refusal::BackupUnreadable{backup.error().text()}});
  if (backup->sidecar.device.udid != udid)
    return std::unexpected(Refusal{Refusal::BackupNotForDevice{backup->sidecar.device.udid}});
  auto saved = parse_icon_state(backup->property_list);
  if (!saved) return std::unexpected(Refusal{Refusal::BackupUnreadable{saved.error().message()}});
  Reconciled fitted = reconcile_with_backup(*saved, read.layout, read.grid, read.installed_apps, "the backup");
  auto& notes = trace.report().notes;
  notes.insert(notes.end(), fitted.notes.begin(), fitted.notes.end());
  trace.record("load_backup", began, true, backup->id());
  return Target{std::move(fitted.layout), {}};
}

TargetResult ops_target(StepLog& trace, const PhoneRead& read, const std::vector<Op>& ops) {
  const Instant began = trace.now();
  auto applied = apply_ops(read.layout, ops);
  if (!applied) {
    trace.record("apply_ops", began, false, applied.error().text());
    return std::unexpected(Refusal{Refusal::OpFailed{std::move(applied).error()}});
  }
  trace.record("apply_ops", began, true, fmt::format("{} ops", ops.size()));
  return Target{std::move(*applied), {}};
}

TargetResult planned_target(StepLog& trace, const PhoneRead& read, const Layout& planned) {
  const Instant began = trace.now();
  Target out{planned, {}};
  const ItemsById phone_items = non_folder_items_by_id(read.layout);
  sync_grid_sizes(phone_items, out.layout.dock);
  for (ItemList& page : out.layout.pages) sync_grid_sizes(phone_items, page);

  // No write can bring a widget back, so a planned layout may drop one only
  // through remove_widget.
  std::unordered_set<std::string> planned_ids;
  for (const PlacedItem& p : items_with_places(out.layout)) planned_ids.insert(p.item->id);
  Validation extra;
  for (const PlacedItem& p : items_with_places(read.layout))
    if (model_internal::is_widget_like(*p.item) && !planned_ids.contains(p.item->id))
      push_issue(extra, IssueCode::widget_missing, p.item->id, widget_missing_message(*p.item));
  out.extra_errors = std::move(extra.errors);
  trace.record("refresh_items", began, true, "positions from the plan, items as the phone has them now");
  return out;
}

}  // namespace

TargetResult build_target(const Engine& engine, StepLog& trace, const std::string& udid, const PhoneRead& read,
                          const WriteRequest& request) {
  return std::visit(Overloaded{
                        [&](const RestoreRequest& r) { return restore_target(engine, trace, udid, read, r); },
                        [&](const ApplyRequest& a) {
                          return std::visit(Overloaded{
                                                [&](const std::vector<Op>& ops) { return ops_target(trace, read, ops); },
                                                [&](const Layout& planned) { return planned_target(trace, read, planned); },
                                            },
                                            a.changes.value);
                        },
                    },
                    request);
}

bool planned_change_reached(const Layout& read, const Layout& target, const Layout& landed) {
  const auto planned = diff_layouts(read, target);
  const auto happened = diff_layouts(read, landed);
  for (const ContainerChange& change : planned) {
    if (std::holds_alternative<Reordered>(change)) continue;
    if (std::find(happened.begin(), happened.end(), change) != happened.end()) return true;
  }

  // Container by container (the Dock, then each page with items, by
  // position): a container the plan changed that the phone now shows
  // exactly as planned. Beyond that, a container on both sides that the
  // plan changed and that the phone now shows with the planned items, but
  // in an order that is neither the read's nor the plan's, was changed by
  // this write too: a plan that only reorders a page gives no other
  // evidence, and such a landing must be rolled back rather than left as
  // "none of the planned changes". A container that differs by other items
  // may be the phone's own doing and is left alone.
  const auto before = items_to_json(read);
  const auto meant = items_to_json(target);
  const auto shown = items_to_json(landed);
  const std::size_t count = std::max({before.size(), meant.size(), shown.size()});
  using List = std::vector<nlohmann::json>;
  auto at = [](const std::vector<List>& lists, std::size_t i) -> const List* {
    return i < lists.size() ? &lists[i] : nullptr;
  };
  auto same = [](const List* a, const List* b) { return a == nullptr ? b == nullptr : b != nullptr && *a == *b; };
  auto same_items = [](List a, List b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const List* r = at(before, i);
    const List* t = at(meant, i);
    const List* l = at(shown, i);
    if (same(r, t)) continue;  // the plan left this container alone
    if (same(l, t)) return true;
    if (r != nullptr && t != nullptr && l != nullptr && *l != *r && same_items(*l, *t)) return true;
  }
  return false;
}

}  // namespace core::engine_detail

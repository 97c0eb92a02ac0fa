/*
 * Lets a test drive the real tray and a real child process while time, alerts and answers stay in
 * its hands. Timers fire only when the test moves the clock, whereas process output is waited for
 * with poll() in real time, and neither moves the other. The rig joins these parts and takes them
 * down starting with the tray, which uses the rest.
 */
#include "tests/mac-app/test_ports.h"

#include <algorithm>

#include <poll.h>

#include "mac-app/core/child_processes.h"

namespace mac_app_test {

void TestLoop::after(std::chrono::milliseconds after, std::function<void()> fire) {
  // The running number breaks ties, so timers due at the same time fire in the order they were
  // added.
  timers_.push_back({now_ + after, order_++, std::move(fire)});
}

mac_app::Loop::WatchId TestLoop::watch_readable(int fd, std::function<void()> ready) {
  watches_[++last_] = {fd, std::move(ready)};
  return last_;
}

void TestLoop::unwatch(WatchId id) { watches_.erase(id); }

void TestLoop::advance(std::chrono::milliseconds by) {
  // The clock jumps to its end first. After advance(10ms), a timer due at 3 that asks for another
  // 5 gets 15, not 8.
  now_ += by;
  for (;;) {
    auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == timers_.end() || next->due > now_) return;
    // Taken out before the call, because the callback may add timers and invalidate the iterator.
    auto fire = std::move(next->fire);
    timers_.erase(next);
    fire();
  }
}

bool TestLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    for (const auto& [id, watch] : watches_) {
      fds.push_back({.fd = watch.first, .events = POLLIN, .revents = 0});
      ids.push_back(id);
    }
    // Covers a timeout and an interrupted call; both go back to the condition and the time limit.
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Any event counts, so a handler also runs on a hang-up and can see the end of the output.
      if (!fds[i].revents) continue;
      // A handler may unwatch others; only those still watched run.
      const auto found = watches_.find(ids[i]);
      if (found == watches_.end()) continue;
      // A copy, since a handler that unwatches itself would destroy the function while it runs.
      auto ready = found->second.second;
      ready();
    }
  }
  return true;
}

int RecordingUi::run_alert(const mac_app::Alert& alert) {
  alerts.push_back(alert);
  if (during_alert) during_alert(alert);
  auto found = answers.find(alert.message);
  if (found == answers.end() || found->second.empty()) return -1;
  const int answer = found->second.front();
  found->second.pop_front();
  return answer;
}

std::filesystem::path fake_helper() { return PLINKORA_FAKE_HELPER; }

void lay_out_app_folder(const std::filesystem::path& folder, const std::filesystem::path& helper) {
  std::filesystem::create_directories(folder / "Helpers");
  std::filesystem::create_directories(folder / "Resources");
  std::filesystem::create_symlink(helper, folder / "Helpers" / "plinkora");
}

TrayRig::TrayRig(mac_app::TrayConfig config, std::map<std::string, std::string> variables)
    : processes(std::make_unique<LoggedProcesses>(mac_app::make_child_processes(loop))), environment(std::move(variables)) {
  // Captures the rig's address, so the rig must stay where it was built.
  config.environment = [this](const char* name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
  const mac_app::Ports ports{
      .ui = ui, .loop = loop, .processes = *processes, .http = http, .settings = settings, .opener = opener};
  tray = std::make_unique<mac_app::Tray>(ports, std::move(config));
}

TrayRig::~TrayRig() {
  tray.reset();
  processes.reset();
  children.end();
}

bool TrayRig::helper_running() const {
  const auto& helper = tray->state().helper;
  return helper && processes->running(*helper);
}

void TrayRig::signal_helper(int signal_number) {
  // Past the log, which holds only what the tray sent.
  if (const auto& helper = tray->state().helper) {
    processes->send_signal(*helper, signal_number);
    // Drops the entry that send_signal() has just added.
    processes->signals.pop_back();
  }
}

}  // namespace mac_app_test

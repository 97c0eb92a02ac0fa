// Sending a layout and reading it back: the payload, the six send endings,
// the read-back schedule against the write deadline, and the result.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core/reconcile.h"
#include "tests/core/engine_fixture.h"
#include "tests/support/matchers.h"

namespace {

using core::engine_detail::ReadBackResult;
using engine_fixture::EngineTest;
using namespace std::chrono_literals;
using core::WriteBehaviour;

// Calls the engine's send and read-back directly, without the lock, backup and marker of a full
// write. A test scripts the phone, calls send(), then compares the returned result with the steps
// the observer saw.
class EngineSend : public EngineTest {
protected:
  // Reads the phone, then sends `target` (by default Maps moved from the
  // first page to the Dock) through the read's session.
  ReadBackResult send(std::optional<core::Layout> target = std::nullopt) {
    core::StepLog trace = engine->start_trace(fake_fixture::udid, "apply");
    auto read = drive(core::engine_detail::read_phone(*engine, trace, fake_fixture::listed()));
    if (!read) throw std::runtime_error("the read failed: " + read.error().text());
    // Kept as the baseline for the read-back, which tells the previous layout from the planned one
    // and from a different one.
    previous = read->read.layout;
    if (!target) {
      target = previous;
      // Page one holds Notes, Maps and the web clip, so index 1 is Maps. The copy to the Dock must
      // come before the erase, after which index 1 would be the web clip.
      target->dock.push_back(target->pages[0][1]);
      target->pages[0].erase(target->pages[0].begin() + 1);
    }
    // Drops the read's step, so that seen[0] is the first step of the send itself.
    seen.clear();
    // The read's session is moved in and cannot be used here afterwards. The text "write" becomes
    // the start of the step names, as in "write_send" and "write_readback_1".
    auto result = drive(core::engine_detail::send_layout_and_check(
        *engine, trace, "write", fake_fixture::listed(), std::move(read->session), read->read.installed_apps,
        read->read.memory, *target, previous));
    return result;
  }

  // When each read-back try began, counted from the end of the send.
  std::vector<core::Duration> try_starts() const {
    const auto* sent = find_step("write_send");
    std::vector<core::Duration> out;
    // Without a send step there is nothing to count from, and the empty list fails the comparison
    // with the expected starts.
    if (sent == nullptr) return out;
    for (const auto& s : seen)
      if (s.step.name.starts_with("write_readback_"))
        out.push_back(s.at - std::chrono::milliseconds(s.step.ms) - sent->at);
    return out;
  }

  std::vector<std::string> readback_details() const {
    std::vector<std::string> out;
    for (const auto& s : seen)
      if (s.step.name.starts_with("write_readback_")) out.push_back(s.step.detail);
    return out;
  }

  core::Layout previous;
};

TEST_F(EngineSend, ReadBackScheduleAgainstTheWriteDeadline) {
  using D = std::vector<core::Duration>;
  using T = std::vector<std::string>;
  const std::string old_layout = "still shows the previous layout";
  const struct {
    const char* name;
    core::EngineSettings settings;
    void (*script)(core::FakePhoneState&);
    D starts;
    T details;
    // 0 means the planned layout was seen, 1 the previous one, 2 a different one and 3 that the
    // phone was not read in the end.
    std::size_t result;  // index into ReadBackResult::result
  } cases[] = {
      {"an ignored write, instant reads: five tries, never a sixth", core::EngineSettings::defaults(),
       [](core::FakePhoneState& s) { s.behaviours = {WriteBehaviour::ignore()}; }, D{1s, 2s, 4s, 6s, 9s},
       T(5, old_layout), 1},
      {"the demo's quicker settings: four tries", core::EngineSettings::demo(),
       [](core::FakePhoneState& s) { s.behaviours = {WriteBehaviour::ignore()}; }, D{200ms, 400ms, 600ms, 800ms},
       T(4, old_layout), 1},
      {"every try takes the whole allowance: only two", core::EngineSettings::defaults(),
       [](core::FakePhoneState& s) {
         // Connection 1 is the read and stays quick; each later one takes a minute, longer than a
         // try may last. The first try uses up the start times at 2 s and 4 s, so the second
         // begins at 6 s and no third fits before the deadline.
         for (std::uint64_t n = 2; n < 20; ++n) s.connect_delays[n] = 1min;
       },
       D{1s, 6s}, T(2, "timed out"), 3},
      {"shown only at the third read", core::EngineSettings::defaults(),
       [](core::FakePhoneState& s) { s.behaviours = {WriteBehaviour::land_after_reads(3)}; }, D{1s, 2s, 4s},
       T{old_layout, old_layout, "shows the planned layout"}, 0},
      {"applied at once", core::EngineSettings::defaults(), [](core::FakePhoneState&) {}, D{1s},
       T{"shows the planned layout"}, 0},
      {"the last try times out after wrong landings: unread, not different", core::EngineSettings::defaults(),
       [](core::FakePhoneState& s) {
         // The last try decides: four wrong landings followed by a timeout give index 3, not 2,
         // because the phone's final layout was not seen.
         s.behaviours = {WriteBehaviour::land_wrongly()};
         s.connect_delays[6] = 1min;  // the read is connection 1, the tries 2 to 6
       },
       D{1s, 2s, 4s, 6s, 9s}, T{"shows a different layout", "shows a different layout", "shows a different layout",
                                "shows a different layout", "timed out"},
       3},
      {"a layout that keeps landing wrongly", core::EngineSettings::defaults(),
       [](core::FakePhoneState& s) { s.behaviours = {WriteBehaviour::land_wrongly()}; }, D{1s, 2s, 4s, 6s, 9s},
       T(5, "shows a different layout"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fake_fixture::small_phone();
    // The phone is scripted before make() takes it over, so the script is in force from the first
    // connection.
    c.script(s);
    make(std::move(s), c.settings);
    const ReadBackResult result = send();
    // Starts are compared exactly, without a margin, so one changed delay in the settings shows up
    // here.
    EXPECT_EQ(try_starts(), c.starts);
    EXPECT_EQ(readback_details(), c.details);
    EXPECT_EQ(result.result.index(), c.result);
    EXPECT_FALSE(result.send_error);
    for (const auto& step : seen) {
      if (step.step.name.starts_with("write_readback_")) {
        // A try that read the phone well but found another layout still counts as a failed step.
        EXPECT_EQ(step.step.ok, step.step.detail == "shows the planned layout");
      }
    }
    EXPECT_EQ(state()->open_sessions, 0u) << "every session is closed";
    EXPECT_LE(state()->peak_sessions, 2u) << "the send's session and one try's at most";
  }
}

TEST_F(EngineSend, PayloadStepAndTheSentDictionary) {
  send();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0].step.name, "write_payload");
  EXPECT_TRUE(seen[0].step.ok);
  // Mail, notes and maps are placed; the hidden app goes to the App Library.
  EXPECT_EQ(seen[0].step.detail, "1 pages, 1 apps and clips in the App Library");
  ASSERT_EQ(state()->received.size(), 1u);
  // The pointer leads into the phone's state and stays good as long as nothing more is received.
  const plist::Dictionary* sent = state()->received[0].as_dict();
  ASSERT_NE(sent, nullptr);
  // The phone gives its layout as an array with the Dock first, but it is sent a dictionary. The
  // comparison below checks the order of the keys as well as their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : *sent) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"buttonBar", "iconLists", "ignored"}));
  // The hidden app is installed but placed nowhere, so it has to be named here.
  EXPECT_EQ(fake_fixture::json(*sent->find("ignored")), R"(["com.example.secret"])");
}

// Traces the list from both of its sources: installed apps that the target does not place, and
// remembered web clips and web apps that it does not place.
TEST_F(EngineSend, TheAppLibraryListHoldsWhatTheTargetDoesNotPlace) {
  core::Layout target = phone_layout();
  target.pages[0].erase(target.pages[0].begin() + 1, target.pages[0].end());  // maps and the web clip leave
  core::DeviceMemory memory;
  memory.web_clips["clip-1"] = {};
  // Not on the phone's pages at all, yet it is expected in the list because the memory still holds
  // it.
  memory.web_clips["clip-gone"] = {};
  memory.web_apps["webapp-placed"] = {};
  core::Item placed_web_app;
  placed_web_app.kind = core::ItemKind::app;
  placed_web_app.id = "webapp-placed";
  // The item's bundle identifier is not its id. It is kept out of the list through the id
  // "webapp-placed", which is also its key in the memory.
  placed_web_app.raw = plist::Dictionary{{"bundleIdentifier", "com.apple.mobilesafari"},
                                         {"displayIdentifier", "webapp-placed"}};
  target.pages[0].push_back(placed_web_app);
  const auto& apps = state()->installed_apps;
  // Maps and the web clip left the page above, the hidden app was not placed, and "clip-gone"
  // comes from the memory. The expected list is in order of id.
  EXPECT_EQ(core::engine_detail::app_library_list(target, apps, memory),
            (std::vector<std::string>{"clip-1", "clip-gone", "com.example.maps", "com.example.secret"}));
}

TEST_F(EngineSend, DatesAreCutToWholeSecondsBeforeSending) {
  // Makes the phone ignore a layout that carries a fraction of a second, so a date sent uncut
  // would end as an ignored write.
  state()->ignore_fractional_dates = true;
  core::Layout target = phone_layout();
  core::Item& notes = target.pages[0][0];
  plist::Dictionary raw = *notes.raw.as_dict();
  // The quarter second is what has to go: 800000000.25 is to be sent as a whole number of seconds.
  raw.set("iconModDate", plist::Date{800000000.25});
  notes.raw = raw;
  // Reordering gives the write something to show. If the phone ignored it, Notes would still come
  // before Maps and the result would be index 1, not 0.
  std::swap(target.pages[0][0], target.pages[0][1]);
  const ReadBackResult result = send(target);
  EXPECT_EQ(result.result.index(), 0u) << "a phone that ignores fractional dates still takes the write";
  ASSERT_EQ(state()->received.size(), 1u);
  EXPECT_FALSE(core::has_subsecond_dates(state()->received[0]));
}

// The send's own ending and the phone's layout are judged apart. A send that fails or runs out of
// time is still followed by a read-back, and that alone sets the result.
TEST_F(EngineSend, SendEndings) {
  const struct {
    const char* name;
    void (*script)(core::FakePhoneState&);
    // Describes the send step, not the write. A missing or lost answer leaves it true because the
    // layout had gone out; an error in the reply makes it false.
    bool ok;
    std::string detail;
    // An instant phone gives 0; the send that hangs is cut off at exactly 4000.
    std::uint64_t ms;
    // Set when the send itself failed or ran out of time. An error that the phone put in its reply
    // goes into `reply_error` instead.
    std::optional<std::string> send_error;
    std::optional<std::string> reply_error;
    std::size_t result;
  } cases[] = {
      {"a reply without bytes", [](core::FakePhoneState&) {}, true, "sent; the device replied (0 bytes)", 0,
       std::nullopt, std::nullopt, 0},
      {"no reply", [](core::FakePhoneState& s) { s.withhold_reply = true; }, true, "sent; no reply (normal)", 0,
       std::nullopt, std::nullopt, 0},
      {"a reply carrying an error, the old layout kept",
       [](core::FakePhoneState& s) {
         s.reply = plist::Dictionary{{"Error", "boom"}};
         s.behaviours = {WriteBehaviour::ignore()};
       },
       false, "sent; the device replied with an error: boom", 0, std::nullopt, "boom", 1},
      {"the connection is lost while waiting for the answer",
       [](core::FakePhoneState& s) { s.reply_ending = core::ReplyEnding::lost; }, true,
       "sent; the connection was lost before the device answered", 0, std::nullopt, std::nullopt, 0},
      {"the send fails", [](core::FakePhoneState& s) { s.fail_write = device::DeviceError::disconnected(); }, false,
       "the send reported an error (the device disconnected); checking the phone anyway", 0,
       "the device disconnected", std::nullopt, 1},
      {"a send that never completes is abandoned at the send limit",
       [](core::FakePhoneState& s) { s.reply_delay = std::chrono::hours(1); }, false,
       "the send did not finish in time; checking the phone anyway", 4000, "the send did not finish in time",
       std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = fake_fixture::small_phone();
    c.script(s);
    make(std::move(s));
    const ReadBackResult result = send();
    const auto* sent = find_step("write_send");
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->step.ok, c.ok);
    EXPECT_EQ(sent->step.detail, c.detail);
    EXPECT_EQ(sent->step.ms, c.ms);
    EXPECT_EQ(result.send_error, c.send_error);
    EXPECT_EQ(result.reply_error, c.reply_error);
    EXPECT_EQ(result.result.index(), c.result);
    EXPECT_NE(find_step("write_readback_1"), nullptr) << "the phone is read back whatever the send did";
  }
}

TEST_F(EngineSend, ASessionThatKnowsItIsClosedSendsNothingAndReadsNothingBack) {
  auto s = fake_fixture::small_phone();
  // Reading still works on such a session, or send() would throw; it is the send that finds the
  // connection gone.
  s.sessions_closed = true;
  make(std::move(s));
  const ReadBackResult result = send();
  EXPECT_TRUE(std::holds_alternative<ReadBackResult::NotSent>(result.result));
  const auto* sent = find_step("write_send");
  ASSERT_NE(sent, nullptr);
  EXPECT_FALSE(sent->step.ok);
  EXPECT_EQ(sent->step.detail, "the connection to the phone was lost before the send; nothing was sent");
  // With nothing sent the phone cannot have changed, so no try is spent on reading it.
  EXPECT_EQ(find_step("write_readback_1"), nullptr);
  EXPECT_TRUE(state()->received.empty());
}

}  // namespace

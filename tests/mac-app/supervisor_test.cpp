// The editor server's supervision against the fake helper: the start line,
// unexpected stops with the restart offer, the slow start, and the quit flow.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "mac-app/core/status_text.h"
#include "tests/mac-app/test_ports.h"
#include "tests/support/temp_folder.h"

namespace mac_app_test {
namespace {

using mac_app::TrayConfig;

// Host, scheme and port agree with the "port" field here, which the tray requires before it opens
// the URL. Scripts add "\\n", a backslash and an n, which the helper prints as a line end.
constexpr const char* start_line = R"({"url":"http://127.0.0.1:4000/#t=tok","port":4000,"token":"tok","demo":true})";

// Each test gets its own fixture and so its own app folder, which lets a test remove or replace
// the helper link without touching the others.
class Supervision : public ::testing::Test {
protected:
  // Members are initialized before the constructor body runs, so the folder already exists here
  // although it is declared last.
  Supervision() { lay_out_app_folder(folder.path(), fake_helper()); }

  // A tray whose editor server runs `script`.
  std::unique_ptr<TrayRig> rig_for(const std::string& script, bool opened_before = false) {
    // The script reaches the helper through the environment. Its steps are separated by "|" and
    // run from left to right.
    auto rig = std::make_unique<TrayRig>(TrayConfig{.bundle = folder.path(), .home = "/home/nobody"},
                                         std::map<std::string, std::string>{{"PLINKORA_APP_DEMO", "1"},
                                                                            {"PLINKORA_APP_DEMO_SCENARIO", script}});
    // This has to be set before launch(). With the key present, launch() alone opens no editor, so
    // tests that pass true see only the openings they ask for.
    if (opened_before) rig->settings.values[mac_app::opened_editor_once_key] = true;
    return rig;
  }

  test_support::TempFolder folder;
};

// The split case ends its first write in mid-line, so the tray has to hold the piece until the
// line end arrives. The last case puts a second, valid start line behind the first, and the first
// one must stay in force.
TEST_F(Supervision, FindsTheStartLineAmongOtherOutput) {
  const struct {
    const char* name;
    std::string script;
    // Lines expected in stderr_tail, which takes stdout too until the start line is found.
    // "starting up\n\n" gives two entries, the second one empty, while stdout after the start line
    // leaves none.
    std::vector<std::string> tail;
  } cases[] = {
      {"alone", std::string("out:") + start_line + "\\n|stdin-eof", {}},
      {"split across writes",
       R"(out:{"url":"http://127.0.0.1:4000/#t=tok",|out:"port":4000,"token":"tok","demo":true}\n|stdin-eof)", {}},
      {"after junk", std::string("out:starting up\\n\\n|out:") + start_line + "\\n|stdin-eof", {"starting up", ""}},
      {"a second one ignored",
       std::string("out:") + start_line +
           R"(\n{"url":"http://127.0.0.1:5000/#t=x","port":5000,"token":"x","demo":false}\nlater\n|stdin-eof)",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = rig_for(c.script);
    rig->tray->launch();
    // The helper is a real process, so its output is waited for in real time. launch() returns
    // before the line has been read.
    ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
    // Lines after the start line came in the same write, so they are handled.
    const auto& state = rig->tray->state();
    EXPECT_EQ(state.started->token, "tok");
    EXPECT_EQ(state.stderr_tail, c.tail);
    EXPECT_EQ(rig->ui.status(), mac_app::status_text::demo_ready);
    // First launch: the editor opens once the line is there, and that is remembered.
    EXPECT_EQ(rig->opener.opened, std::vector<std::string>{"http://127.0.0.1:4000/#t=tok"});
    EXPECT_TRUE(rig->settings.get_bool(mac_app::opened_editor_once_key));
    EXPECT_TRUE(rig->ui.menu.open.enabled);
  }
}

// The URLs differ from the accepted form in one point each: the host name, the scheme, and a port
// 4001 against the field's 4000. The start line still counts, so the server is shown as ready and
// only the opening is refused.
TEST_F(Supervision, NeverOpensAStartLineThatPointsElsewhere) {
  for (const char* url : {"http://localhost:4000/", "https://127.0.0.1:4000/", "http://127.0.0.1:4001/"}) {
    SCOPED_TRACE(url);
    auto rig = rig_for(std::string("out:{\"url\":\"") + url + R"(","port":4000,"token":"t","demo":false}\n|stdin-eof)");
    rig->tray->launch();
    ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
    EXPECT_EQ(rig->ui.status(), mac_app::status_text::ready);
    EXPECT_TRUE(rig->opener.opened.empty());
    // Choosing "Open Plinkora" still opens nothing.
    rig->tray->open_editor_action();
    EXPECT_TRUE(rig->opener.opened.empty());
  }
}

// The text is built from how the process ended and the last complete lines of the tail. An exit
// gives "stopped (exit code N)", a signal gives "was stopped (signal N)", and without any lines
// the blank line and the list are left out.
TEST_F(Supervision, AnUnexpectedStopOffersARestartWithTheLastLines) {
  const struct {
    const char* name;
    std::string script;
    // At most four lines are shown: of one to five, "one" is dropped. In a line with the session
    // token, the part after "#t=" becomes "…".
    std::string detail;
  } cases[] = {
      {"exit 3 after five error lines", "err:one\\ntwo\\nthree\\nfour\\nfive\\n|exit:3",
       "The part of Plinkora that talks to your iPhone stopped (exit code 3).\n\ntwo\nthree\nfour\nfive"},
      {"killed by signal 9, nothing printed", "kill:9", "The part of Plinkora that talks to your iPhone was stopped (signal 9)."},
      {"no start line, other output on both streams", "out:not json\\n|err:oops\\n|exit:0",
       "The part of Plinkora that talks to your iPhone stopped (exit code 0).\n\nnot json\noops"},
      {"the session token is not shown",
       R"(out:{"url":"http://127.0.0.1:4000/#t=s3cr3t","port":4000,"token":"s3cr3t","demo":true}\n|)"
       R"(err:serving http://127.0.0.1:4000/#t=s3cr3t\n|exit:1)",
       "The part of Plinkora that talks to your iPhone stopped (exit code 1).\n\nserving http://127.0.0.1:4000/#t=…"},
      {"an unended last line is not shown", "err:whole\\npart|exit:1",
       "The part of Plinkora that talks to your iPhone stopped (exit code 1).\n\nwhole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing true keeps the editor from opening on its own, so the stop is the only thing that
    // happens in each case.
    auto rig = rig_for(c.script, true);
    rig->tray->launch();
    ASSERT_TRUE(rig->loop.run_until([&] { return !rig->ui.alerts.empty(); }));
    // No answer is set up, so run_alert has returned -1, which the tray takes as neither
    // restarting nor quitting.
    const mac_app::Alert& alert = rig->ui.alerts.back();
    EXPECT_EQ(alert.message, "Plinkora stopped unexpectedly");
    EXPECT_EQ(alert.text, c.detail);
    EXPECT_EQ(alert.style, mac_app::AlertStyle::warning);
    ASSERT_EQ(alert.buttons.size(), 3u);
    EXPECT_EQ(alert.buttons[0].title, "Restart");
    EXPECT_EQ(alert.buttons[1].title, "Quit Plinkora");
    EXPECT_EQ(alert.buttons[2].title, "Later");
    // "Later": the menu offers the restart.
    EXPECT_EQ(rig->ui.status(), mac_app::status_text::stopped);
    EXPECT_EQ(rig->ui.menu.open, (mac_app::MenuItemState{"Restart Plinkora", true}));
    // The old start line must be gone, or the tray would go on using the URL and token of a server
    // that has ended.
    EXPECT_FALSE(rig->tray->state().started.has_value());
  }
}

TEST_F(Supervision, TheTailKeepsTwentyLinesOfBoundedLength) {
  std::string script = "err:";
  for (int i = 0; i < 25; ++i) script += "line " + std::to_string(i) + "\\n";
  std::string long_line;
  for (int i = 0; i < 3000; ++i) long_line += "\xC3\xA9";  // é, two bytes each
  // The single-byte "x" shifts the pairs by one, so a cut at 2000 bytes would fall inside a
  // character and leave broken UTF-8. Counted in characters, the kept line is 1 + 2 * 1999 = 3999
  // bytes.
  script += "x" + long_line + "\\n|pause";
  auto rig = rig_for(script, true);
  rig->tray->launch();
  // The output may arrive in several reads, so the wait is for the long line, which comes last.
  ASSERT_TRUE(rig->loop.run_until([&] {
    const auto& tail = rig->tray->state().stderr_tail;
    return !tail.empty() && tail.back().starts_with('x');
  }));
  const auto& tail = rig->tray->state().stderr_tail;
  ASSERT_EQ(tail.size(), mac_app::tail_limit);
  EXPECT_EQ(tail.front(), "line 6");
  // Characters, not bytes: "x" and 1999 two-byte characters.
  EXPECT_EQ(tail.back().size(), 1 + 2 * (mac_app::tail_line_limit - 1));
  EXPECT_TRUE(tail.back() == "x" + long_line.substr(0, tail.back().size() - 1));
}

TEST_F(Supervision, RestartBeginsAFreshRunAndOpensTheEditor) {
  auto rig = rig_for("err:first run\\n|exit:2", true);
  // One answer, button 0, "Restart". The second alert finds the list empty and gets -1, which ends
  // the chain of restarts.
  rig->ui.answers["Plinkora stopped unexpectedly"] = {0};
  rig->tray->launch();
  ASSERT_TRUE(rig->loop.run_until([&] { return !rig->ui.alerts.empty(); }));
  // The restart reuses the script: it stops again, offering the restart anew.
  EXPECT_TRUE(rig->tray->state().open_when_started);
  // The alert, its answer and the new start all happened in one handler, and run_until checks its
  // condition before it polls again. Nothing from the second run has been read yet, so an empty
  // tail means the first run's lines were cleared.
  EXPECT_TRUE(rig->tray->state().stderr_tail.empty());
  EXPECT_EQ(rig->processes->started.size(), 2u);
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->ui.alerts.size() == 2; }));
  EXPECT_EQ(rig->ui.alerts.back().text,
            "The part of Plinkora that talks to your iPhone stopped (exit code 2).\n\nfirst run");
}

// The alert blocks its caller while other events still reach the tray. The answer "Restart"
// therefore has to be checked against the state after the alert, not the state before it.
TEST_F(Supervision, RestartDoesNothingOnceASecondLaunchStartedAServer) {
  auto rig = rig_for("exit:2", true);
  rig->ui.answers["Plinkora stopped unexpectedly"] = {0};
  // While the alert is up, a second launch hands over and starts a server.
  bool handed_over = false;
  // run_alert calls this before it looks up the answer, so the second server is already running
  // when "Restart" is returned.
  rig->ui.during_alert = [&](const mac_app::Alert& alert) {
    if (alert.message != "Plinkora stopped unexpectedly" || handed_over) return;
    // Set before the call, so an alert raised from within it could not hand over a second time.
    handed_over = true;
    rig->tray->open_editor_action();
  };
  rig->tray->launch();
  ASSERT_TRUE(rig->loop.run_until([&] { return handed_over; }));
  // The launch makes one start and the handover the second. A third would mean the answer had
  // started a server as well.
  EXPECT_EQ(rig->processes->started.size(), 2u) << "one server at a time, the one the tray tracks";
  EXPECT_TRUE(rig->tray->state().helper.has_value());
}

// An exit with code 0 counts as an unexpected stop too. The new server is started within the call
// itself, and the editor is to open once it is ready, even though it had been opened before.
TEST_F(Supervision, OpeningTheEditorWhileStoppedRestartsTheServer) {
  auto rig = rig_for("exit:0", true);
  rig->tray->launch();
  ASSERT_TRUE(rig->loop.run_until([&] { return !rig->ui.alerts.empty(); }));
  rig->tray->open_editor_action();
  EXPECT_EQ(rig->processes->started.size(), 2u);
  EXPECT_TRUE(rig->tray->state().open_when_started);
}

// The alert needs both conditions: no start line yet and an editor waiting to open. The second
// case is just as silent as the first but has nothing to open, so it stays quiet.
TEST_F(Supervision, SlowStartAlertOnlyWhileTheEditorIsToOpen) {
  const struct {
    const char* name;
    std::string script;
    bool opened_before;
    bool alert;
  } cases[] = {
      {"no start line on first launch", "pause", false, true},
      {"no start line, not opening", "pause", true, false},
      {"start line came", std::string("out:") + start_line + "\\n|pause", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rig = rig_for(c.script, c.opened_before);
    rig->tray->launch();
    // This wait takes real time but leaves the test clock at zero, so the full slow_start_after
    // still lies ahead afterwards.
    if (c.script.starts_with("out:")) {
      ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
    }
    // One millisecond short of the limit and then exactly on it, which pins the moment the alert
    // is due.
    rig->loop.advance(mac_app::slow_start_after - std::chrono::milliseconds(1));
    EXPECT_TRUE(rig->ui.alerts.empty());
    rig->loop.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(!rig->ui.alerts.empty(), c.alert);
    if (c.alert) {
      EXPECT_EQ(rig->ui.alerts.back().message, "Plinkora is taking long to start");
    }
  }
}

TEST_F(Supervision, AMissingServerProgramIsReportedAsDamage) {
  // This removes the link in the app folder; the helper it points to stays in place for the other
  // tests.
  std::filesystem::remove(folder / "Helpers" / "plinkora");
  auto rig = rig_for("pause");
  rig->tray->launch();
  // The loop has not run, so the missing program is noticed and reported within launch().
  ASSERT_EQ(rig->ui.alerts.size(), 1u);
  EXPECT_EQ(rig->ui.alerts[0].message, "Plinkora is damaged");
  EXPECT_EQ(rig->ui.alerts[0].text,
            "The plinkora program is missing from the app. Download Plinkora again from https://plinkora.app.");
  EXPECT_EQ(rig->ui.status(), mac_app::status_text::damaged);
  EXPECT_EQ(rig->ui.menu.open.title, "Restart Plinkora");
}

TEST_F(Supervision, AProgramThatCannotLaunchOffersARestart) {
  // The link has to go first. Opening the path for writing would follow it and overwrite the
  // helper program itself.
  std::filesystem::remove(folder / "Helpers" / "plinkora");
  {
    std::ofstream script(folder / "Helpers" / "plinkora");
    // The file exists and may be executed, but its interpreter does not exist, so the launch fails
    // with ENOENT, whose text the alert shows. The inner block closes the file before it is run.
    script << "#!/nonexistent/interpreter\n";
  }
  // Without the execute permission the launch would fail for a different reason and with a
  // different text.
  std::filesystem::permissions(folder / "Helpers" / "plinkora", std::filesystem::perms::owner_all);
  auto rig = rig_for("pause");
  rig->tray->launch();
  ASSERT_EQ(rig->ui.alerts.size(), 1u);
  EXPECT_EQ(rig->ui.alerts[0].message, "Plinkora could not start");
  EXPECT_EQ(rig->ui.alerts[0].text, "No such file or directory");
  EXPECT_EQ(rig->ui.status(), mac_app::status_text::could_not_start);
  EXPECT_EQ(rig->ui.menu.open.title, "Restart Plinkora");
}

TEST_F(Supervision, ASecondLaunchOpensTheEditorButNotWhileQuitting) {
  // "ignore-term" keeps the server alive after quit(), so that the second opening falls into the
  // time of quitting.
  auto rig = rig_for(std::string("ignore-term|out:") + start_line + "\\n|pause", true);
  rig->tray->launch();
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
  rig->tray->open_editor_action();
  EXPECT_EQ(rig->opener.opened, std::vector<std::string>{"http://127.0.0.1:4000/#t=tok"});
  rig->tray->quit();
  rig->tray->open_editor_action();
  EXPECT_EQ(rig->opener.opened.size(), 1u);
  EXPECT_EQ(rig->processes->started.size(), 1u);
  // SIGKILL cannot be ignored, so the server ends and the pending quit can complete.
  rig->signal_helper(SIGKILL);
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->ui.terminated > 0; }));
}

// With no process to wait for, quit() ends the app within the call, without a turn of the loop.
TEST_F(Supervision, QuittingWithoutAServerEndsAtOnce) {
  std::filesystem::remove(folder / "Helpers" / "plinkora");
  auto rig = rig_for("pause");
  rig->tray->launch();
  rig->tray->quit();
  EXPECT_EQ(rig->ui.terminated, 1);
}

TEST_F(Supervision, AServerThatStopsSoonAfterTheQuitShowsNoWindow) {
  auto rig = rig_for(std::string("out:") + start_line + "\\n|pause", true);
  rig->tray->launch();
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
  rig->tray->quit();
  EXPECT_EQ(rig->ui.menu.quit, (mac_app::MenuItemState{"Quitting…", false}));
  EXPECT_EQ(rig->ui.menu.open.enabled, false);
  EXPECT_EQ(rig->ui.terminated, 0);
  // A second quit must not send SIGTERM again; the log below holds just one.
  rig->tray->quit();
  EXPECT_EQ(rig->processes->signals, std::vector<int>{SIGTERM});
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->ui.terminated > 0; }));
  // Timers of the test loop cannot be taken back, so those set by quit() still fire here. They
  // must find the quit completed and show no window.
  rig->loop.advance(mac_app::force_quit_after);
  EXPECT_TRUE(rig->ui.window_texts.empty());
  EXPECT_EQ(rig->ui.terminated, 1);
}

TEST_F(Supervision, QuittingWhileAWriteIsAnnouncedShowsTheWindowAtOnce) {
  auto rig = rig_for(std::string("term-notice|out:") + start_line + "\\n|pause", true);
  rig->tray->launch();
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
  rig->tray->quit();
  // The fake announces the write on SIGTERM; the window shows at once with it.
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().finishing_write; }));
  EXPECT_EQ(rig->ui.status(), mac_app::status_text::finishing_write);
  // The test clock has not moved since quit(), so the window came from the announcement and not
  // from a timer.
  ASSERT_EQ(rig->ui.window_texts.size(), 1u);
  EXPECT_TRUE(rig->ui.window_texts[0].starts_with("Finishing a write to your iPhone…\n"));
  // The menu's state request is not sent while the write is finished.
  rig->tray->menu_will_open();
  EXPECT_TRUE(rig->http.requests.empty());
  // SIGUSR1 lets the helper finish and end. signal_helper() keeps it out of the log, so the check
  // below sees only the tray's own SIGTERM.
  rig->signal_helper(SIGUSR1);
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->ui.terminated > 0; }));
  EXPECT_FALSE(rig->ui.window_open);
  EXPECT_EQ(rig->processes->signals, std::vector<int>{SIGTERM});
}

TEST_F(Supervision, TheWindowComesAfterThreeSecondsAndChangesItsTextInPlace) {
  // The server outlives SIGTERM and announces a write only on SIGUSR2, which lets the plain
  // stopping text appear first.
  auto rig = rig_for(std::string("ignore-term|usr2-notice|out:") + start_line + "\\n|pause", true);
  rig->tray->launch();
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
  rig->tray->quit();
  rig->loop.advance(mac_app::stopping_window_after - std::chrono::milliseconds(1));
  EXPECT_TRUE(rig->ui.window_texts.empty());
  rig->loop.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(rig->ui.window_texts, std::vector<std::string>{"Stopping Plinkora…"});
  rig->signal_helper(SIGUSR2);
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->ui.window_texts.size() == 2; }));
  EXPECT_TRUE(rig->ui.window_texts[1].starts_with("Finishing a write"));
  // The window is open and its text has changed, but the forced end is offered only after
  // force_quit_after.
  EXPECT_FALSE(rig->ui.window_force_quit);
}

TEST_F(Supervision, AHungServerIsOfferedAForcedEnd) {
  auto rig = rig_for(std::string("ignore-term|out:") + start_line + "\\n|pause", true);
  rig->tray->launch();
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
  // From here on the server ignores SIGTERM, so just the forced end can complete the quit.
  rig->tray->quit();
  // Not before the offer is made.
  rig->tray->force_quit();
  EXPECT_EQ(rig->processes->signals, std::vector<int>{SIGTERM});
  rig->loop.advance(mac_app::force_quit_after - std::chrono::milliseconds(1));
  EXPECT_FALSE(rig->ui.window_force_quit);
  rig->loop.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(rig->ui.window_force_quit);
  // The window names the command to run afterwards, as a forced end can interrupt a write.
  EXPECT_NE(rig->ui.window_texts.back().find("plinkora resolve"), std::string::npos);
  rig->tray->force_quit();
  EXPECT_EQ(rig->processes->signals, (std::vector<int>{SIGTERM, SIGKILL}));
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->ui.terminated > 0; }));
  EXPECT_FALSE(rig->ui.window_open);
}

// A request goes out each time the menu opens, and its answer sets the status line. "Looking…"
// appears only before the first answer; later the old sentence stays until a new result replaces
// it.
TEST_F(Supervision, TheStatusLineAsksTheServerWithItsToken) {
  auto rig = rig_for(R"(out:{"url":"http://127.0.0.1:4000/#t=tok","port":4000,"token":"tok","demo":false}\n|pause)", true);
  rig->tray->launch();
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
  EXPECT_EQ(rig->ui.status(), mac_app::status_text::ready);
  rig->tray->menu_will_open();
  ASSERT_EQ(rig->http.requests.size(), 1u);
  const auto& request = rig->http.requests[0];
  // The "#t=" part of the start URL is not carried over; the token travels in the header instead.
  EXPECT_EQ(request.url, "http://127.0.0.1:4000/api/state");
  EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{{"x-plinkora-token", "tok"}}));
  EXPECT_EQ(request.limit, std::chrono::milliseconds(8000));
  EXPECT_EQ(rig->ui.status(), mac_app::status_text::looking);

  request.done(R"({"demo":false,"devices":[]})");
  EXPECT_EQ(rig->ui.status(), "No iPhone or iPad connected");
  // A later answer that cannot be read leaves the sentence for the failure text,
  // without "Looking…" in between.
  rig->tray->menu_will_open();
  EXPECT_EQ(rig->ui.status(), "No iPhone or iPad connected");
  // Valid JSON, but an error and not a device state. It ends in the same text as std::nullopt,
  // which stands for no answer at all.
  rig->http.requests[1].done(R"({"error":"unauthorized","message":"no"})");
  EXPECT_EQ(rig->ui.status(), mac_app::status_text::no_answer);
  rig->tray->menu_will_open();
  rig->http.requests[2].done(std::nullopt);
  EXPECT_EQ(rig->ui.status(), mac_app::status_text::no_answer);
}

// The request of the first run is left open, the server is killed and restarted, and only then is
// the request answered.
TEST_F(Supervision, AnAnswerFromAnEarlierRunIsDropped) {
  auto rig = rig_for("start|pause", true);
  rig->ui.answers["Plinkora stopped unexpectedly"] = {0};
  rig->tray->launch();
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
  const std::string first_token = rig->tray->state().started->token;
  rig->tray->menu_will_open();
  ASSERT_EQ(rig->http.requests.size(), 1u);
  rig->signal_helper(SIGKILL);
  // Waiting for the alert first matters: until the stop is noticed, the first run's start line is
  // still set and would satisfy the next wait at once.
  ASSERT_TRUE(rig->loop.run_until([&] { return !rig->ui.alerts.empty(); }));
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
  ASSERT_NE(rig->tray->state().started->token, first_token);
  // If this were accepted, the status would read "No iPhone or iPad connected" instead of the
  // second run's text.
  rig->http.requests[0].done(R"({"demo":false,"devices":[]})");
  EXPECT_EQ(rig->ui.status(), mac_app::status_text::demo_ready);
}

// The URL and the field agree on 70000, so nothing but the range is at fault: TCP ports end at
// 65535. The server still counts as ready.
TEST_F(Supervision, NoStateRequestForAPortOutOfRange) {
  auto rig = rig_for(R"(out:{"url":"http://127.0.0.1:70000/","port":70000,"token":"t","demo":false}\n|pause)", true);
  rig->tray->launch();
  ASSERT_TRUE(rig->loop.run_until([&] { return rig->tray->state().started.has_value(); }));
  rig->tray->menu_will_open();
  EXPECT_TRUE(rig->http.requests.empty());
  EXPECT_EQ(rig->ui.status(), mac_app::status_text::ready);
}

}  // namespace
}  // namespace mac_app_test

// `plinkora skill`, run as the built program over a temporary HOME: the state
// of each copy, what install writes and what it leaves alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/skills.h"
#include "app/version.h"
#include "tests/app/cli/cli_program.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using cli_test::ProgramRun;
using cli_test::RunSetting;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The start of the closing line of an install into the default places. It is kept apart because
// one test looks for its absence.
const std::string pick_up = "Agents pick the skill up in new sessions.";

// Makes the parent folders first, so tests can write straight into a skill folder that does not
// exist yet, and replaces a file already there. Binary mode keeps the bytes as given, which the
// hashes depend on. The stream is a temporary, so the file is closed before the program is run on
// it.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, so a comparison with the expected text fails instead of
// throwing.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every test gets a fresh temporary folder as HOME, so the default skill places start out absent.
// The helpers are public because the case table below calls them from lambdas through a `Skill&`,
// which protected access would not allow from a derived test class.
class Skill : public ::testing::Test {
 public:
  // run({"install"}) executes `plinkora skill install`. Only HOME is overridden; the other
  // variables come from the test's own environment.
  ProgramRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "skill");
    RunSetting setting;
    setting.environment = {{"HOME", home_.path().string()}};
    return cli_test::run_plinkora(args, setting);
  }
  fs::path claude() const { return home_ / ".claude/skills/plinkora"; }
  fs::path agents() const { return home_ / ".agents/skills/plinkora"; }
  // Every file of this version in `dir`, with or without a stamp.
  void place_current(const fs::path& dir) const {
    for (const app::SkillText& t : app::skill_texts()) write_text(dir / std::string(t.path), std::string(t.text));
  }
  // Files of another version, each recorded by a stamp, plus `extra`.
  void place_other_version(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::vector<std::pair<std::string, std::string>> stamp;
    for (const app::SkillText& t : app::skill_texts()) {
      // The path is part of the text, so each file has different contents and a hash of its own.
      const std::string old = "older " + std::string(t.path) + "\n";
      write_text(dir / std::string(t.path), old);
      // The recorded hash is that of the text just written, so the copy counts as untouched until
      // a test changes a file afterwards.
      stamp.emplace_back(t.path, app::skill_hash(old));
    }
    // These files are in the stamp but not among the current skill's files, which makes them
    // leftovers of the other version.
    for (const auto& [path, text] : extra) {
      write_text(dir / path, text);
      stamp.emplace_back(path, app::skill_hash(text));
    }
    write_text(dir / ".plinkora-skill.json", app::skill_stamp_text(stamp));
  }
  // Looks only at the files of the current skill; the stamp and any additional files are not
  // checked.
  void expect_current(const fs::path& dir) const {
    for (const app::SkillText& t : app::skill_texts())
      EXPECT_EQ(read_text(dir / std::string(t.path)), t.text) << t.path;
  }

 protected:
  test_support::TempFolder home_;
};

TEST_F(Skill, FreshHomeGetsBothCopiesWithStampThenSecondRunWritesNothing) {
  ProgramRun first = run({"install"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, claude().string() + ": installed\n" + agents().string() + ": installed\n" + pick_up +
                           " Claude Code reads ~/.claude/skills; Codex, Gemini CLI, opencode and others read "
                           "~/.agents/skills.\n");
  for (const fs::path& dir : {claude(), agents()}) {
    expect_current(dir);
    const std::string stamp_text = read_text(dir / ".plinkora-skill.json");
    // The ordered type keeps the keys as they stand in the file. The plain one would sort them,
    // and neither the byte comparison nor the check of the key order would mean anything.
    const nlohmann::ordered_json stamp = nlohmann::ordered_json::parse(stamp_text);
    EXPECT_EQ(stamp_text, stamp.dump(2) + "\n");
    // The version stands here as a literal, so this line has to change along with the program's
    // version.
    EXPECT_EQ(stamp["version"], "1.0.0-rc.1");
    std::vector<std::string> keys;
    for (const auto& [key, hash] : stamp["files"].items()) {
      keys.push_back(key);
      EXPECT_EQ(hash, app::skill_hash(*app::skill_text(key)));
    }
    // ElementsAre checks the order too: the stamp lists its files alphabetically, unlike `print
    // --list`, which puts mcp.md before cli.md.
    EXPECT_THAT(keys, ElementsAre("SKILL.md", "references/cli.md", "references/mcp.md", "references/ops.md",
                                  "references/organizing.md", "references/outcomes.md"));
  }

  // Both times are taken before the second run; finding them unchanged shows that neither the file
  // nor the stamp was written again.
  const fs::file_time_type written = fs::last_write_time(claude() / "SKILL.md");
  const fs::file_time_type stamped = fs::last_write_time(claude() / ".plinkora-skill.json");
  ProgramRun second = run({"install", "--json"});
  EXPECT_EQ(second.exit_code, 0);
  // Both sides are parsed, so spacing and key order in the output do not matter, but the order of
  // the two copies does.
  EXPECT_EQ(nlohmann::json::parse(second.out),
            nlohmann::json::parse(R"([{"dir":")" + claude().string() + R"(","state":"current"},{"dir":")" +
                                  agents().string() + R"(","state":"current"}])"));
  EXPECT_EQ(fs::last_write_time(claude() / "SKILL.md"), written);
  EXPECT_EQ(fs::last_write_time(claude() / ".plinkora-skill.json"), stamped);
  EXPECT_EQ(run({"install"}).out, claude().string() + ": already up to date\n" + agents().string() +
                                      ": already up to date\n" + pick_up +
                                      " Claude Code reads ~/.claude/skills; Codex, Gemini CLI, opencode and others "
                                      "read ~/.agents/skills.\n");
  EXPECT_EQ(run({"path"}).out,
            claude().string() + ": installed, up to date\n" + agents().string() + ": installed, up to date\n");
}

TEST_F(Skill, EachStateReadsAndInstallsAsItShould) {
  // `path_text` is what `path` must say before anything is installed, `install_text` what a plain
  // install then says. `ends_current` tells whether that install may bring the copy up to date;
  // where it is false, the copy counts as edited and only --force may replace it.
  const struct {
    const char* name;
    std::function<void(Skill&, const fs::path&)> prepare;
    std::string path_text;
    std::string install_text;
    int install_exit;
    bool ends_current;
  } cases[] = {
      {"missing", [](Skill&, const fs::path& d) { fs::create_directories(d); }, "not installed", "installed", 0,
       true},
      {"other version untouched", [](Skill& s, const fs::path& d) { s.place_other_version(d); },
       "installed, from another version (run `plinkora skill install` to update)", "updated", 0, true},
      {"edited ops.md",
       [](Skill& s, const fs::path& d) {
         // The edit must come after the stamp is written: the stamp then still holds the hash of
         // the older text, and the mismatch is what marks the file as edited.
         s.place_other_version(d);
         write_text(d / "references/ops.md", "my notes\n");
       },
       "edited, so left alone (references/ops.md); use --force to overwrite",
       "edited, so left alone (references/ops.md); use --force to overwrite", 1, false},
      {"no stamp, one file different",
       [](Skill& s, const fs::path& d) {
         // Without a stamp there are no hashes to go by, so files are measured against this
         // version's texts. Five match and cli.md does not, so only cli.md is named.
         s.place_current(d);
         write_text(d / "references/cli.md", "changed\n");
       },
       "edited, so left alone (references/cli.md); use --force to overwrite",
       "edited, so left alone (references/cli.md); use --force to overwrite", 1, false},
      {"only SKILL.md gone, ops.md edited",
       [](Skill& s, const fs::path& d) {
         // A missing file is not an edit, so the report names ops.md alone; that one edit still
         // holds back the whole install, SKILL.md included.
         s.place_other_version(d);
         fs::remove(d / "SKILL.md");
         write_text(d / "references/ops.md", "my notes\n");
       },
       "edited, so left alone (references/ops.md); use --force to overwrite",
       "edited, so left alone (references/ops.md); use --force to overwrite", 1, false},
      {"SKILL.md past the size any skill file has",
       [](Skill& s, const fs::path& d) {
         s.place_other_version(d);
         // 2 * 1024 * 1024 is 2,097,152 bytes. A file this large has to be reported as edited like
         // any other changed file.
         write_text(d / "SKILL.md", std::string(2 * 1024 * 1024, 'x'));
       },
       "edited, so left alone (SKILL.md); use --force to overwrite",
       "edited, so left alone (SKILL.md); use --force to overwrite", 1, false},
      {"stamp not of the expected form",
       [](Skill& s, const fs::path& d) {
         // One value that is not a hash spoils the whole stamp. All six files hold older texts, so
         // without a stamp each one differs from this version, and all six are named, in the order
         // `print --list` uses.
         s.place_other_version(d);
         write_text(d / ".plinkora-skill.json", R"({"version":"1","files":{"SKILL.md":"not a hash"}})");
       },
       "edited, so left alone (SKILL.md, references/mcp.md, references/cli.md, references/ops.md, "
       "references/outcomes.md, references/organizing.md); use --force to overwrite",
       "edited, so left alone (SKILL.md, references/mcp.md, references/cli.md, references/ops.md, "
       "references/outcomes.md, references/organizing.md); use --force to overwrite",
       1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name serves as the folder name, which keeps the cases apart under one HOME. The
    // program is given the folder above and adds "plinkora" itself.
    const fs::path dir = home_ / c.name / "plinkora";
    c.prepare(*this, dir);
    const std::string given = (home_ / c.name).string();
    // `path` runs first because it has to see the prepared state; the install after it may change
    // the folder.
    EXPECT_EQ(run({"path", "--dir", given}).out, dir.string() + ": " + c.path_text + "\n");
    const ProgramRun install = run({"install", "--dir", given});
    EXPECT_EQ(install.exit_code, c.install_exit) << install.err;
    EXPECT_EQ(install.out, dir.string() + ": " + c.install_text + "\n");
    if (c.ends_current) {
      expect_current(dir);
      continue;
    }
    // Reached only by the edited cases: the same folder that was just refused must now be
    // overwritten in full.
    const ProgramRun forced = run({"install", "--dir", given, "--force"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(forced.out, dir.string() + ": overwritten (--force)\n");
    expect_current(dir);
  }
}

TEST_F(Skill, EditedCopyKeepsThePersonsTextUntilForce) {
  place_other_version(claude());
  write_text(claude() / "references/ops.md", "my notes\n");
  const ProgramRun install = run({"install", "--json"});
  // One edited copy is enough for exit code 1, even though the other copy was installed in the
  // same run.
  EXPECT_EQ(install.exit_code, 1);
  const nlohmann::json reports = nlohmann::json::parse(install.out);
  // Reports follow the order of the default places: 0 is the copy under .claude, 1 the one under
  // .agents.
  EXPECT_EQ(reports[0]["state"], "edited");
  EXPECT_EQ(reports[0]["edited"], nlohmann::json::parse(R"(["references/ops.md"])"));
  EXPECT_EQ(reports[1]["state"], "installed");
  EXPECT_FALSE(reports[1].contains("edited"));
  EXPECT_EQ(read_text(claude() / "references/ops.md"), "my notes\n");
  // The first copy is still edited on this second run, so the line about new sessions must stay
  // away.
  EXPECT_THAT(run({"install"}).out, Not(HasSubstr(pick_up)));
}

TEST_F(Skill, LeftoverOfAnOldVersionGoesOnlyWhenUnchanged) {
  place_other_version(claude(), {{"references/old.md", "old\n"}, {"references/kept.md", "kept\n"}});
  // Written after the stamp, so kept.md no longer matches its recorded hash while old.md still
  // does.
  write_text(claude() / "references/kept.md", "the person's text\n");
  // The changed leftover is an edit like any other.
  EXPECT_THAT(run({"install"}).out, HasSubstr("edited, so left alone (references/kept.md)"));
  // Even with --force the two leftovers part ways: old.md matches its hash and is deleted, kept.md
  // holds the person's text and stays.
  EXPECT_EQ(run({"install", "--force"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(claude() / "references/old.md"));
  EXPECT_EQ(read_text(claude() / "references/kept.md"), "the person's text\n");
}

TEST_F(Skill, HostileStampKeysSteerNoReadOrDeletion) {
  const fs::path outside = home_ / "outside.txt";
  write_text(outside, "precious\n");
  place_other_version(claude());
  // The hash fits the outside file's real contents. A program that followed such a key would take
  // the file for an unchanged leftover and delete it.
  const std::string hash = app::skill_hash("precious\n");
  // The skill folder lies three levels below HOME, so "../../../outside.txt" leads exactly to the
  // outside file. The next key names it by its absolute path, and the third uses a backslash. Only
  // the SKILL.md entry is an ordinary one, with the hash of the text place_other_version wrote.
  write_text(claude() / ".plinkora-skill.json",
             nlohmann::json{{"version", "0.9"},
                            {"files",
                             {{"../../../outside.txt", hash},
                              {outside.string(), hash},
                              {"references\\x.md", hash},
                              {"SKILL.md", app::skill_hash("older SKILL.md\n")}}}}
                     .dump());
  // A link inside the skill folder is a further way to the outside file, this time without any key
  // in the stamp.
  fs::create_symlink(outside, claude() / "link.txt");
  const ProgramRun path = run({"path", "--json"});
  EXPECT_EQ(nlohmann::json::parse(path.out)[0]["state"], "outdated");
  EXPECT_EQ(run({"install"}).exit_code, 0);
  EXPECT_EQ(read_text(outside), "precious\n");
}

TEST_F(Skill, OversizedStampCountsAsNone) {
  place_current(claude());
  write_text(claude() / "references/mcp.md", "changed\n");
  nlohmann::json files = nlohmann::json::object();
  // 65 filler entries and the real one below make 66 in all.
  for (int i = 0; i < 65; ++i) files["f" + std::to_string(i)] = "0000000000000000";
  // This hash fits the changed text, so a stamp that was believed would make mcp.md look
  // untouched. The report "edited" therefore shows that the stamp was ignored.
  files["references/mcp.md"] = app::skill_hash("changed\n");
  write_text(claude() / ".plinkora-skill.json", nlohmann::json{{"version", "1"}, {"files", files}}.dump());
  EXPECT_THAT(run({"path"}).out, HasSubstr("edited, so left alone (references/mcp.md)"));
}

TEST_F(Skill, PlantedLinksAreRefusedAndNothingIsWrittenThroughThem) {
  const struct {
    const char* name;
    std::string link;  // relative to the skill folder; "" for the folder itself
  } cases[] = {{"skill folder", ""},
               {"references folder", "references"},
               {"a skill file", "references/ops.md"},
               {"the stamp", ".plinkora-skill.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path given = home_ / c.name;
    const fs::path dir = given / "plinkora";
    const fs::path target = home_ / (std::string(c.name) + " target");
    fs::create_directories(given);
    // The target has to be of the same kind as what the link stands in for: a folder for the first
    // two cases, a file for the other two.
    if (c.link.empty() || c.link == "references")
      fs::create_directories(target);
    else
      write_text(target, "elsewhere\n");
    // For a link inside the skill folder, the folder must exist and already holds a file of the
    // person's. Where the link is the skill folder itself, it must not exist yet, or the link
    // could not be made.
    if (!c.link.empty()) {
      fs::create_directories(dir);
      write_text(dir / "SKILL.md", "mine\n");
    }
    const fs::path link = c.link.empty() ? dir : dir / c.link;
    // For references/ops.md this makes the real references folder, so that only the file itself is
    // a link.
    fs::create_directories(link.parent_path());
    if (fs::is_directory(target))
      fs::create_directory_symlink(target, link);
    else
      fs::create_symlink(target, link);
    // With --force, because that is the strongest request there is, and even then a link must be
    // refused.
    const ProgramRun install = run({"install", "--dir", given.string(), "--force"});
    EXPECT_EQ(install.exit_code, 1);
    EXPECT_THAT(install.err, HasSubstr(link.string() + " is a symbolic link"));
    // The target is looked at directly: an empty folder or the old text shows that nothing went
    // through the link.
    if (fs::is_directory(target))
      EXPECT_TRUE(fs::is_empty(target));
    else
      EXPECT_EQ(read_text(target), "elsewhere\n");
  }
}

TEST_F(Skill, LinkedFolderAboveTheSkillIsTheirsToMake) {
  fs::create_directories(home_ / "real-skills");
  // The link is made at .claude/skills, so .claude itself has to be there first. Here the link
  // lies above the skill folder, not at or below it, and the install must follow it into
  // real-skills.
  fs::create_directories(home_ / ".claude");
  fs::create_directory_symlink(home_ / "real-skills", home_ / ".claude/skills");
  EXPECT_EQ(run({"install"}).exit_code, 0);
  expect_current(home_ / "real-skills/plinkora");
}

TEST_F(Skill, FailedInstallLeavesAStampTheNextRunFinishes) {
  place_other_version(claude());
  // A folder where a file goes makes its rename fail midway.
  fs::remove(claude() / "references/outcomes.md");
  // The folder has something in it, so it is not an empty one that could simply be removed to make
  // way.
  fs::create_directories(claude() / "references/outcomes.md/inside");
  // Naming the one folder with --dir leaves the .agents copy out, so output and exit code speak of
  // this copy alone.
  const ProgramRun failed = run({"install", "--dir", (home_ / ".claude/skills").string()});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_THAT(failed.err, HasSubstr("Could not write the skill to " + claude().string() + " ("));
  // The run failed, yet ops.md already has the new text: a failure midway does not take back files
  // that were replaced before it.
  EXPECT_EQ(read_text(claude() / "references/ops.md"), *app::skill_text("references/ops.md"));

  fs::remove_all(claude() / "references/outcomes.md");
  // By now the folder holds files of this version and lacks outcomes.md. None of that may count as
  // an edit, so a plain install has to finish with "updated" and without --force.
  const ProgramRun finished = run({"install", "--dir", (home_ / ".claude/skills").string()});
  EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
  EXPECT_EQ(finished.out, claude().string() + ": updated\n");
  expect_current(claude());
}

TEST_F(Skill, DirTwiceInstallsIntoEachInOrderWithoutTheClosingLine) {
  const ProgramRun install = run({"install", "--dir", (home_ / "a").string(), "--dir", (home_ / "b").string()});
  EXPECT_EQ(install.exit_code, 0);
  EXPECT_EQ(install.out, (home_ / "a/plinkora").string() + ": installed\n" + (home_ / "b/plinkora").string() +
                             ": installed\n");
  // Giving --dir replaces the default places instead of adding to them.
  EXPECT_FALSE(fs::exists(claude()));
}

TEST_F(Skill, NoHomeNeedsDir) {
  for (const char* command : {"install", "path"}) {
    SCOPED_TRACE(command);
    // The setting is built by hand because the fixture's run() always gives HOME a value.
    RunSetting setting;
    setting.environment = {{"HOME", std::nullopt}};
    // This local hides the fixture's run() for the rest of the loop body, so the second call names
    // cli_test::run_plinkora in full.
    ProgramRun run = cli_test::run_plinkora({"skill", command}, setting);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("HOME is not set, so there is no default place for the skill. Use --dir."));
    setting.environment = {{"HOME", ""}};
    EXPECT_EQ(cli_test::run_plinkora({"skill", command}, setting).exit_code, 2);
  }
}

TEST_F(Skill, PrintGivesExactBytesAndNamesTheFilesOnAMiss) {
  EXPECT_EQ(run({"print"}).out, *app::skill_text("SKILL.md"));
  // --json must change nothing here: the output is still the file's exact bytes, not a JSON
  // string.
  EXPECT_EQ(run({"print", "references/ops.md", "--json"}).out, *app::skill_text("references/ops.md"));
  EXPECT_EQ(run({"print", "--list"}).out,
            "SKILL.md\nreferences/mcp.md\nreferences/cli.md\nreferences/ops.md\nreferences/outcomes.md\n"
            "references/organizing.md\n");
  // A name has to equal one of the listed files exactly. Paths leading out of the skill, a folder
  // and a name in the wrong case all miss in the same way.
  for (const char* name : {"../SKILL.md", "references", "/etc/passwd", "skill.md"}) {
    SCOPED_TRACE(name);
    const ProgramRun miss = run({"print", name});
    EXPECT_EQ(miss.exit_code, 2);
    EXPECT_THAT(miss.err, HasSubstr(std::string("The skill has no file ") + name +
                                    ". It has: SKILL.md, references/mcp.md, references/cli.md, references/ops.md, "
                                    "references/outcomes.md, references/organizing.md."));
    EXPECT_EQ(miss.out, "");
  }
}

// A plain TEST, without the fixture: it reads the text held in the test program itself and needs
// neither HOME nor a child process.
TEST(SkillDocuments, FrontMatterCarriesTheProgramVersion) {
  const std::string_view skill = *app::skill_text("SKILL.md");
  EXPECT_TRUE(skill.starts_with("---\nname: plinkora\n"));
  // The closing "---" is part of the match, so the version must be the last line of the front
  // matter.
  EXPECT_THAT(std::string(skill), HasSubstr("  version: \"" + std::string(app::version) + "\"\n---\n"));
}

}  // namespace

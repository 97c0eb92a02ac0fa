/*
 * Works out where the command's link should go and words the explanation, without touching the
 * file system itself. The probe functions supply a shell command and read its output back into a
 * folder list, while default_path builds such a list from the contents of the system's files.
 * choose normalises the list it is given and picks a directory, asking about the disk through two
 * callbacks. explanation turns the resulting Plan into text with path_fix and abbreviate. No state
 * is kept between calls.
 */
#include "mac-app/core/command_install.h"

#include <algorithm>
#include <set>

namespace mac_app::command_install {

namespace {

std::string_view trim(std::string_view text, std::string_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

constexpr std::string_view white_space = " \t\r\n\v\f";

std::vector<std::string> config_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    // Either character ends a line, so "\r\n" yields an extra empty line, which the check below
    // skips.
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = trim(text.substr(0, end), " \t");
    if (!line.empty() && !line.starts_with('#')) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string probe_shell(const std::optional<std::string>& shell) {
  if (shell && shell->starts_with('/')) return *shell;
  return "/bin/zsh";
}

std::vector<std::string> probe_arguments() {
  // The markers are in single quotes and $PATH in double quotes, so the shell expands only the
  // PATH and keeps it one argument even when it holds spaces.
  return {"-ilc", "printf '%s%s%s' '" + std::string(path_marker_start) + "' \"$PATH\" '" +
                      std::string(path_marker_end) + "'"};
}

std::optional<std::vector<std::string>> path_from_shell_output(std::string_view output) {
  const std::size_t start = output.find(path_marker_start);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + path_marker_start.size();
  // The search begins after the start marker, so an end marker printed earlier is ignored.
  const std::size_t end = output.find(path_marker_end, from);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view inside = trim(output.substr(from, end - from), white_space);
  if (inside.empty()) return std::nullopt;
  std::vector<std::string> parts;
  while (!inside.empty()) {
    const std::size_t colon = inside.find(':');
    // A colon at position 0 means an empty part, which is skipped: "/a::/b" gives "/a" and "/b". A
    // PATH of ":" alone gives an empty list, not nullopt.
    if (colon != 0) parts.emplace_back(inside.substr(0, colon));
    if (colon == std::string_view::npos) break;
    inside.remove_prefix(colon + 1);
  }
  return parts;
}

std::vector<std::string> default_path(const std::optional<std::string>& etc_paths,
                                      std::vector<std::pair<std::string, std::string>> paths_d) {
  std::vector<std::string> path =
      etc_paths ? config_lines(*etc_paths)
                : std::vector<std::string>{"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  // Names compare character by character, so "10-x" comes before "9-y".
  std::sort(paths_d.begin(), paths_d.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, contents] : paths_d)
    for (std::string& line : config_lines(contents)) path.push_back(std::move(line));
  return path;
}

std::vector<std::string> normalise(const std::vector<std::string>& entries, const std::string& home) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const std::string& raw : entries) {
    // With home "/home/u", " ~/bin/ " is trimmed to "~/bin/", becomes "/home/u/bin/" and is kept
    // as "/home/u/bin". Duplicates are looked for after these steps, so different spellings of one
    // folder count once and the first position wins. Relative entries and forms such as "~name"
    // are dropped.
    std::string entry(trim(raw, " \t"));
    if (entry == "~")
      entry = home;
    else if (entry.starts_with("~/"))
      entry = home + entry.substr(1);
    while (entry.size() > 1 && entry.ends_with('/')) entry.pop_back();
    if (entry.starts_with('/') && seen.insert(entry).second) kept.push_back(entry);
  }
  return kept;
}

Plan choose(const std::string& home, const std::vector<std::string>& path,
            const std::function<bool(const std::string&)>& is_writable,
            const std::function<bool(const std::string&)>& exists) {
  const std::vector<std::string> entries = normalise(path, home);
  const std::set<std::string> on_path(entries.begin(), entries.end());
  // In order of preference; the flag tells whether a missing folder may still be chosen, to be
  // created later. home must have no trailing slash, as these strings are compared with normalised
  // entries.
  const std::pair<std::string, bool> candidates[] = {
      {home + "/.local/bin", true}, {"/usr/local/bin", false}, {home + "/bin", true}};
  for (const auto& [dir, may_create] : candidates) {
    if (!on_path.contains(dir)) continue;
    const bool there = exists(dir);
    if ((there && is_writable(dir)) || (!there && may_create)) return Plan{.directory = dir, .on_path = true};
  }
  // Nothing on the PATH was usable. This folder is returned without asking whether it exists or is
  // writable, and only this result names a directory for all users.
  return Plan{.directory = home + "/.local/bin", .on_path = false, .all_users_directory = "/usr/local/bin"};
}

std::string abbreviate(const std::string& path, const std::string& home, std::string_view replacement) {
  // The added slash keeps a neighbour apart: with home "/home/u", "/home/u/bin" becomes "~/bin"
  // but "/home/u2/bin" stays whole. The home folder itself is not shortened either.
  if (!home.empty() && path.starts_with(home + "/")) return std::string(replacement) + path.substr(home.size());
  return path;
}

PathFix path_fix(const std::optional<std::string>& shell, const std::string& directory, const std::string& home) {
  std::string name = shell ? last_component(*shell) : std::string();
  if (name.empty()) name = "zsh";
  // The path ends up inside double quotes, where a shell expands $HOME but not "~". The outer
  // single quotes make echo write $HOME and $PATH literally, so they are expanded when the
  // start-up file runs. For "/home/u/.local/bin" the line written is export
  // PATH="$HOME/.local/bin:$PATH".
  const std::string in_shell = abbreviate(directory, home, "$HOME");
  constexpr std::string_view opening = "echo 'export PATH=\"";
  if (name == "bash")
    return {.command = std::string(opening) + in_shell + ":$PATH\"' >> ~/.bash_profile", .file = "~/.bash_profile"};
  // fish_add_path gets the folder unquoted, so "~" works here, and no start-up file is named.
  if (name == "fish") return {.command = "fish_add_path " + abbreviate(directory, home)};
  return {.command = std::string(opening) + in_shell + ":$PATH\"' >> ~/.zshrc", .file = "~/.zshrc"};
}

std::string explanation(const Plan& plan, const std::string& home, bool in_applications,
                        const std::optional<std::string>& shell) {
  const std::string link = abbreviate(plan.directory + "/plinkora", home);
  std::string text = "This adds one link, " + link +
                     ", to the program inside this app, so you and AI agents can run `plinkora` in a terminal. "
                     "Nothing else changes. To remove it later, delete that link.";
  text += "\n\n" + abbreviate(plan.directory, home);
  if (plan.on_path) {
    text += " is on your PATH, so a terminal will find `plinkora` by name.";
  } else {
    text +=
        " is not on your PATH yet, so a terminal will not find `plinkora` by name until you run this once in "
        "a terminal and open a new window:\n\n" +
        path_fix(shell, plan.directory, home).command + "\n\nUntil then, type the full path: " + link;
    if (plan.all_users_directory)
      text += "\n\n“Install for All Users” puts the link in " + *plan.all_users_directory +
              " instead, which is always on the PATH, and asks for an administrator password.";
  }
  if (!in_applications)
    text += "\n\nPlinkora is not in your Applications folder. If you move it later, install the command again.";
  return text;
}

bool in_temporary_place(std::string_view source) {
  // The first test matches anywhere in the path, the other two only at its beginning.
  return source.find("/AppTranslocation/") != std::string_view::npos || source.starts_with("/Volumes/") ||
         source.starts_with("/private/var/folders/");
}

bool in_applications(std::string_view source, const std::string& home) {
  return source.starts_with("/Applications/") || source.starts_with(home + "/Applications/");
}

bool points_into_app(std::string_view destination) {
  // Compares text only, so a link whose target no longer exists still counts.
  return destination.ends_with("/Helpers/plinkora");
}

}  // namespace mac_app::command_install

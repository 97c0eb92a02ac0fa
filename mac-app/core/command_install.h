#pragma once
// The pure logic of installing the `plinkora` command: which folder on the
// person's PATH gets the link, and the texts that explain it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mac_app::command_install {

// Printed around $PATH by the login shell, so start-up chatter is skipped.
inline constexpr std::string_view path_marker_start = "__PLINKORA_PATH_START__";
inline constexpr std::string_view path_marker_end = "__PLINKORA_PATH_END__";

struct Plan {
  std::string directory;
  bool on_path = false;
  std::optional<std::string> all_users_directory;
  friend bool operator==(const Plan&, const Plan&) = default;
};

struct PathFix {
  std::string command;
  std::optional<std::string> file;  // the start-up file the command changes
  friend bool operator==(const PathFix&, const PathFix&) = default;
};

// The login shell to probe: `shell` when it is absolute, else "/bin/zsh".
std::string probe_shell(const std::optional<std::string>& shell);
// The probe's arguments: an interactive login shell printing PATH between
// the markers.
std::vector<std::string> probe_arguments();

// The folders between the first start marker and the end marker after it;
// nothing when a marker is missing or the PATH is empty.
std::optional<std::vector<std::string>> path_from_shell_output(std::string_view output);

// The system PATH from /etc/paths (or the built-in list when it is unreadable)
// followed by the files of /etc/paths.d in name order.
std::vector<std::string> default_path(const std::optional<std::string>& etc_paths,
                                      std::vector<std::pair<std::string, std::string>> paths_d);

// Trims, expands "~", drops trailing slashes, keeps absolute entries once.
std::vector<std::string> normalise(const std::vector<std::string>& entries, const std::string& home);

Plan choose(const std::string& home, const std::vector<std::string>& path,
            const std::function<bool(const std::string&)>& is_writable,
            const std::function<bool(const std::string&)>& exists);

// `path` with the home folder written as `replacement` ("~" or "$HOME").
std::string abbreviate(const std::string& path, const std::string& home, std::string_view replacement = "~");

PathFix path_fix(const std::optional<std::string>& shell, const std::string& directory, const std::string& home);

std::string explanation(const Plan& plan, const std::string& home, bool in_applications,
                        const std::optional<std::string>& shell);

// Whether the app runs from a place the system may take away (a disk image
// or a quarantine copy), where a link to it would soon break.
bool in_temporary_place(std::string_view source);
bool in_applications(std::string_view source, const std::string& home);
// A link destination inside some copy of this app (its Helpers folder).
bool points_into_app(std::string_view destination);

}  // namespace mac_app::command_install

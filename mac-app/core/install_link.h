#pragma once
// The file-system side of installing the `plinkora` command: what is at the
// link path, and making the link without ever removing a folder.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mac_app {

enum class LinkPathKind { nothing, link, file, folder };

struct LinkPathState {
  LinkPathKind kind = LinkPathKind::nothing;
  std::string destination;  // of a link, as written in it
};

LinkPathState inspect_link_path(const std::filesystem::path& link);

// Creates `folder` with its parents, then makes folder/plinkora a symbolic
// link to `source`: made under a temporary name beside it and renamed over
// whatever file or link is there, so a failure leaves the old entry. A
// folder at the link path is refused. Fails with a description.
std::expected<void, std::string> make_command_link(const std::string& source, const std::filesystem::path& folder);

// pkexec's arguments to do the same as root: the paths travel as arguments
// of a fixed script, and `ln -sfn` never descends into a link to a folder.
std::vector<std::string> administrator_arguments(const std::string& source, const std::string& folder);
// pkexec's exit status when the person dismissed the password prompt.
inline constexpr int administrator_cancelled = 126;

// PLINKORA_APP_CLI_DIR when it is an absolute path to an existing folder the
// user owns; anything else is ignored, so the variable cannot point the link
// into someone else's folder.
std::optional<std::string> usable_cli_dir(const std::optional<std::string>& value);

}  // namespace mac_app

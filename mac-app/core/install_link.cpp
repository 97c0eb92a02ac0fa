/*
 * Inspects the command's link path and puts the link there, either directly or through a shell
 * script for an administrator, with both ways refusing a real folder but replacing a link to one.
 */
#include "mac-app/core/install_link.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace mac_app {

namespace fs = std::filesystem;

LinkPathState inspect_link_path(const fs::path& link) {
  std::error_code error;
  // symlink_status does not follow the link, so one with a missing target is still reported as a
  // link.
  const fs::file_status status = fs::symlink_status(link, error);
  if (error || !fs::exists(status)) return {};
  if (fs::is_symlink(status)) {
    const fs::path destination = fs::read_symlink(link, error);
    return {.kind = LinkPathKind::link, .destination = error ? std::string() : destination.string()};
  }
  if (fs::is_directory(status)) return {.kind = LinkPathKind::folder};
  return {.kind = LinkPathKind::file};
}

std::expected<void, std::string> make_command_link(const std::string& source, const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  const fs::path link = folder / "plinkora";
  if (inspect_link_path(link).kind == LinkPathKind::folder)
    return std::unexpected(link.string() + " is a folder. Remove or rename it, then install again.");
  // Being in the same folder keeps the rename within one file system, where it replaces the old
  // entry in a single step.
  const fs::path temporary = folder / (".plinkora." + std::to_string(getpid()) + ".tmp");
  fs::remove(temporary, error);  // a leftover of an earlier try of this process id
  if (symlink(source.c_str(), temporary.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (rename(temporary.c_str(), link.c_str()) != 0) {
    // The text is taken before the clean-up, which may change errno.
    const std::string why = std::strerror(errno);
    fs::remove(temporary, error);
    return std::unexpected(why);
  }
  return {};
}

std::vector<std::string> administrator_arguments(const std::string& source, const std::string& folder) {
  // $1 is the folder and $2 the source; a folder at the link path is refused
  // like the install without a password does.
  const std::string script =
      "/bin/mkdir -p -- \"$1\" && "
      "if [ -d \"$1/plinkora\" ] && [ ! -L \"$1/plinkora\" ]; then "
      "echo \"$1/plinkora is a folder. Remove or rename it, then install again.\" >&2; exit 1; fi && "
      "/bin/ln -sfn -- \"$2\" \"$1/plinkora\"";
  // The "sh" after the script fills $0, so folder becomes $1 and source $2.
  return {"/bin/sh", "-c", script, "sh", folder, source};
}

std::optional<std::string> usable_cli_dir(const std::optional<std::string>& value) {
  if (!value || !value->starts_with('/')) return std::nullopt;
  struct stat info {};
  // stat follows links, so a link to a folder passes when the folder itself belongs to the
  // effective user.
  if (stat(value->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return std::nullopt;
  return value;
}

}  // namespace mac_app

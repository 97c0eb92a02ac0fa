/*
 * Reads, writes and removes files below a given folder, checking a path in stages before the file
 * is touched. The text of the path is checked first, then each parent folder is looked at with
 * lstat, and the last name is handled by a call that does not follow a link. Nothing is remembered
 * between calls, so each operation repeats the checks. The folder passed as dir is itself taken as
 * given; only what lies below it is examined.
 */
#include "app/skill_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace app::skill_folder {
namespace {

// Empty parts are kept: "a//b" gives "a", "", "b", and an empty path gives one empty part.
// plain_relative depends on this to refuse doubled and trailing slashes.
std::vector<std::string_view> parts_of(std::string_view rel) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t slash = rel.find('/');
    parts.push_back(rel.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    rel.remove_prefix(slash + 1);
  }
}

// Every folder of rel below dir exists as a real folder (created when
// `create`); false when one is missing, a link or not a folder.
std::error_code folders_on_the_way(const std::filesystem::path& dir, std::string_view rel, bool create) {
  std::vector<std::string_view> parts = parts_of(rel);
  std::filesystem::path at = dir;
  // The last part is the file itself and is left out: "references/mcp.md" checks only
  // "references", and "SKILL.md" checks nothing.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at /= std::string(parts[i]);
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT || !create) return {errno, std::generic_category()};
      // EEXIST means someone else made the name since the lstat above, so it is no failure; the
      // second lstat finds out what is there now.
      if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return {errno, std::generic_category()};
      if (::lstat(at.c_str(), &st) != 0) return {errno, std::generic_category()};
    }
    if (S_ISLNK(st.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

bool plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // System calls read the path only up to a NUL, so a name holding one would be checked as one
  // path and used as another.
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  for (std::string_view part : parts_of(path))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// Any lstat failure counts as absent, not just a missing name. Links among the parent folders are
// followed here, which is why remove_inside checks those first.
Entry entry_at(const std::filesystem::path& dir, std::string_view rel) {
  struct stat st{};
  if (::lstat((dir / std::string(rel)).c_str(), &st) != 0) return Entry::absent;
  if (S_ISLNK(st.st_mode)) return Entry::link;
  return S_ISREG(st.st_mode) ? Entry::regular : Entry::other;
}

Read read_inside(const std::filesystem::path& dir, std::string_view rel, std::size_t limit) {
  if (!plain_relative(rel) || folders_on_the_way(dir, rel, false)) return {};
  // O_NONBLOCK keeps the open from waiting on a named pipe without a writer; fstat then looks at
  // the opened file itself, whatever its name has come to mean since.
  Fd fd(::open((dir / std::string(rel)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return {};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<std::size_t>(st.st_size) > limit) return {.kind = Read::Kind::too_big, .bytes = {}};
  Read read{.kind = Read::Kind::ok, .bytes = {}};
  char buffer[16384];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) return read;
    read.bytes.append(buffer, static_cast<std::size_t>(n));
    // The file grew while it was read.
    if (read.bytes.size() > limit) return {.kind = Read::Kind::too_big, .bytes = {}};
  }
}

std::error_code write_inside(const std::filesystem::path& dir, std::string_view rel, std::string_view bytes) {
  if (!plain_relative(rel)) return std::make_error_code(std::errc::invalid_argument);
  if (std::error_code ec = folders_on_the_way(dir, rel, true)) return ec;
  std::filesystem::path target = dir / std::string(rel);
  // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
  // fills in the X's in place, so this string then holds the real name.
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file exclusively, so no link is followed.
  Fd fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) return {errno, std::generic_category()};
  auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    return std::error_code(error, std::generic_category());
  };
  // mkstemp makes the file readable by its owner alone; fchmod sets 0644 whatever the umask is.
  if (::fchmod(fd.get(), 0644) != 0) return fail(errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // A write error may surface only at close, so it is checked before the rename. The descriptor is
  // released first so that the destructor does not close it a second time.
  if (::close(fd.release()) != 0) return fail(errno);
  // rename replaces the name itself, never what a link there points to.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

void remove_inside(const std::filesystem::path& dir, std::string_view rel) {
  if (!plain_relative(rel) || folders_on_the_way(dir, rel, false)) return;
  if (entry_at(dir, rel) == Entry::regular) ::unlink((dir / std::string(rel)).c_str());
}

}  // namespace app::skill_folder

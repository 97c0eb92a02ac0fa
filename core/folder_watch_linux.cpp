#include "core/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/platform.h"

namespace core {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The file appears by link or rename, goes by unlink or rename, and a writer
// other than the store may rewrite it in place. The folder's own end
// (removed, moved away, its file system unmounted) ends the watch.
constexpr std::uint32_t watched_events =
    IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class InotifyWatch final : public FolderWatch {
public:
  InotifyWatch(base::UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  StoreResult<Id> add(const std::filesystem::path& folder) override {
    const int id = ::inotify_add_watch(fd_.get(), folder.c_str(), watched_events);
    if (id < 0) return std::unexpected(StoreError::io(folder, last_error()));
    return id;
  }

  Changes take_changes() override {
    Changes out;
    // Aligned for the event headers; one read takes as many whole events as fit.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) break;
      if (got <= 0) {
        // Nothing can be trusted about what was missed.
        out.all = true;
        break;
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        note(*event, out);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return out;
  }

private:
  void note(const inotify_event& event, Changes& out) {
    if (event.mask & IN_Q_OVERFLOW) {
      out.all = true;
    } else if (event.mask & IN_MOVE_SELF) {
      // The watch follows the moved folder, no longer the one at the path.
      (void)::inotify_rm_watch(fd_.get(), event.wd);
      out.lost.push_back(event.wd);
    } else if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) {
      out.lost.push_back(event.wd);
    } else if (event.len > 0 && std::strcmp(event.name, name_.c_str()) == 0) {
      // The name is padded with NULs to the event's length.
      out.changed.push_back(event.wd);
    }
  }

  base::UniqueFd fd_;
  std::string name_;
};

}  // namespace

StoreResult<std::unique_ptr<FolderWatch>> make_folder_watch(std::string name) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(StoreError::io("inotify", last_error()));
  return std::make_unique<InotifyWatch>(base::UniqueFd(fd), std::move(name));
}

}  // namespace core

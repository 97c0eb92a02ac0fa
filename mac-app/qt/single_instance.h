#pragma once
// One running copy per user: the first copy listens on a local socket named
// for the reopen hand-over in the user's own runtime folder; a later copy
// connects, asks the first to reopen, and ends.

#include <functional>
#include <memory>
#include <string>

namespace mac_app::qt {

inline constexpr const char* reopen_name = "com.plinkora.app.reopen";

class SingleInstance {
public:
  enum class Role { first, handed_over };
  // `runtime_folder` is XDG_RUNTIME_DIR's value (may be empty). The folder
  // used must be the user's own with mode 0700; else one is made under the
  // temporary folder.
  explicit SingleInstance(const std::string& runtime_folder);
  ~SingleInstance();

  // Hands over to a running copy, or becomes the first and calls `reopen`
  // for every later copy's hand-over.
  Role take(std::function<void()> reopen);
  const std::string& socket_path() const { return path_; }

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string path_;
};

// The folder for the socket, or an empty string when none is safe.
std::string socket_folder(const std::string& runtime_folder);

}  // namespace mac_app::qt

#include "mac-app/core/xdg_opener.h"

namespace mac_app {

namespace {

class XdgOpener final : public Opener {
public:
  XdgOpener(Processes& processes, std::string program) : processes_(processes), program_(std::move(program)) {}

  void open(const std::string& address_or_path) override {
    // A leading "-" would read as an option; our addresses and paths never
    // begin with one, so such a value is not ours to open.
    if (address_or_path.empty() || address_or_path.starts_with('-')) return;
    const std::vector<std::string> arguments = {address_or_path};
    // Whether it worked shows in the browser; there is nothing to tell.
    (void)processes_.start(program_, arguments, ChildInput::null_device, ChildErrors::null_device, {});
  }

private:
  Processes& processes_;
  std::string program_;
};

}  // namespace

std::unique_ptr<Opener> make_xdg_opener(Processes& processes, std::string program) {
  return std::make_unique<XdgOpener>(processes, std::move(program));
}

}  // namespace mac_app

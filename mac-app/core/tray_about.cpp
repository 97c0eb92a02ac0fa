// The About panel, the licence texts and the agents set-up page.
#include "mac-app/core/tray.h"

namespace mac_app {

void Tray::show_about() {
  // The License button only for a bundle built with a licence file; one
  // whose file went missing since still says so when it is chosen.
  const auto license = info_.info(license_file_key);
  const bool ships_license = license && *license == "LICENSE";
  std::vector<AlertButton> buttons = {{"OK", ""}, {"Third-Party Notices", ""}};
  if (ships_license) buttons.push_back({"License", ""});
  const int chosen = alert("Plinkora", app_info::about_text(info_), buttons);
  if (chosen == 1)
    open_resource("THIRD_PARTY_NOTICES");
  else if (chosen == 2 && ships_license)
    open_resource("LICENSE");
}

void Tray::open_resource(const std::string& name) {
  const std::filesystem::path file = config_.bundle / "Resources" / name;
  if (!std::filesystem::is_regular_file(file)) {
    alert(name + " is missing", std::string("Download Plinkora again from ") + product_site + ".");
    return;
  }
  ports_.opener.open(file.string());
}

void Tray::open_agents_setup() { ports_.opener.open(app_info::agents_url(info_.info(agents_url_key))); }

}  // namespace mac_app

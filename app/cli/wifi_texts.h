/*
 * Holds two messages as inline constexpr views, so the source files that include them share one
 * object each and nothing is set up at run time.
 */
#pragma once
// The fixed texts the wifi commands share.

#include <string_view>

namespace app {

// The adjacent literals join into one line without breaks, so each piece but the last must end
// with its own space.
inline constexpr std::string_view wifi_old_key_warning =
    "An earlier version of Plinkora kept this computer's Wi-Fi key for this phone in a plain file. That file no longer "
    "holds it, but copies of the old key may remain in Time Machine backups or disk snapshots, and the phone still "
    "accepts that key: Plinkora cannot make the phone forget it.";

inline constexpr std::string_view wifi_reset_instructions =
    "On the iPhone: Settings > General > Transfer or Reset iPhone > Reset > Reset Location & Privacy. This makes it "
    "forget every computer it trusts, over USB too, so afterwards it asks “Trust This Computer?” again and Wi-Fi "
    "must be set up again; it also resets the location and privacy permissions of its apps. (This is Apple's reset "
    "for trusted computers; that it also removes Wi-Fi keys is expected but not yet confirmed.)";

}  // namespace app

#pragma once
// The one table that turns the write engine's step names into sentences for
// people and agents. Every front-end uses it; none keeps a table of its own.

#include <string>
#include <string_view>

namespace app {

// The sentence for a step name, matched whole, byte for byte. The
// read-back tries "write_readback_T" and "rollback_readback_T" name their
// try T; any other name comes back unchanged. Says only what the step did:
// success and detail are the caller's to add.
std::string step_label(std::string_view name);

}  // namespace app

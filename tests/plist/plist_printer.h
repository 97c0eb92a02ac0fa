#pragma once
// Shows property-list values in test failures as their XML text, with the
// fraction of dates and the exact bits of reals that XML would not show.

#include <ostream>

#include "plist/codec.h"
#include "plist/value.h"

namespace plist {

inline void PrintTo(const Value& value, std::ostream* os) { *os << "\n" << write_xml(value); }

}  // namespace plist

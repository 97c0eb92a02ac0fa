#pragma once
// A property-list value written out with its type, for error texts that
// must tell a text from a value of another type ("String(\"7\")" and
// "Integer(7)").

#include <string>

#include "plist/value.h"

namespace device {

std::string value_debug(const plist::Value& value);

}  // namespace device

#pragma once
// The one JSON writer of the system. Two forms: compact (no spaces or line
// breaks) and pretty (two-space indentation, ": " after keys). Both escape
// texts alike: \" \\ \b \t \n \f \r, other characters below U+0020 as \u00XX
// in lower-case hex, everything else (U+007F and non-ASCII included) as
// itself. Reals are written in the shortest form that reads back as the same
// double, plain between 1e-5 and 1e16 (always with a digit after the point:
// 2.0, 0.00001) and in exponent form otherwise (1e16, 1.5e-7); non-finite
// reals as null. Members print in the value's own order: by key bytes for
// nlohmann::json, in insertion order for nlohmann::ordered_json.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace base {

enum class JsonStyle { compact, pretty };

// What becomes of text (values and keys) that is not valid UTF-8: written
// as its bytes, or with each maximal ill-formed part replaced by U+FFFD
// (lossy_utf8), so that any JSON reader accepts the document.
enum class InvalidText { as_is, replaced };

std::string write_json(const nlohmann::json& value, JsonStyle style, InvalidText invalid = InvalidText::as_is);
std::string write_json(const nlohmann::ordered_json& value, JsonStyle style,
                       InvalidText invalid = InvalidText::as_is);

inline std::string compact_json(const nlohmann::json& value) { return write_json(value, JsonStyle::compact); }
inline std::string pretty_json(const nlohmann::json& value) { return write_json(value, JsonStyle::pretty); }
inline std::string compact_json(const nlohmann::ordered_json& value) { return write_json(value, JsonStyle::compact); }
inline std::string pretty_json(const nlohmann::ordered_json& value) { return write_json(value, JsonStyle::pretty); }

// Appends the value as write_json does, its inner lines indented as if it
// stood `depth` levels deep.
void append_json(std::string& out, const nlohmann::ordered_json& value, JsonStyle style, InvalidText invalid,
                 int depth);

// Appends `text` in double quotes with the escapes above.
void append_json_string(std::string& out, std::string_view text);
// The real's text as above; "null" for NaN and infinities.
std::string format_real(double value);

}  // namespace base

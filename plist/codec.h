#pragma once
// Reading and writing property lists in the XML and binary ("bplist00")
// formats. Readers are strict and bounded: hostile input gets an error
// value, never a crash, an unbounded allocation or unbounded recursion.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plist/value.h"

namespace plist {

struct PlistError {
  std::string message;
};

template <class T>
using Result = std::expected<T, PlistError>;

// Containers nested deeper than this are refused by both readers.
inline constexpr std::size_t max_depth = 512;

// XML: the declaration, the DOCTYPE, <plist version="1.0">, one tab per
// level, empty containers as <dict/> and <array/>, reals in shortest
// round-trip form; the form Apple's tools write. Dates are written floored
// to whole seconds, as Apple writes them; a UID is written as the
// dictionary {"CF$UID": n} and read back as that dictionary. write_xml
// never fails: text XML cannot carry is written as it is and dates without
// a four-digit year are clamped (see write_xml_checked).
//
// The reader takes the bytes as UTF-8 whatever the declaration says, refuses
// entity declarations (nothing can expand) and elements other than the
// format's own, and reports errors with expat's message or its own and
// " at line N". A repeated dictionary key keeps its first position and its
// last value.
Result<Value> parse_xml(std::string_view text);
std::string write_xml(const Value& value);
// write_xml, refusing values that would not read back: strings or keys with
// characters XML 1.0 cannot hold (invalid UTF-8, controls other than tab,
// line feed and carriage return, U+FFFE, U+FFFF) and dates that are not
// finite or whose year lies outside 0..9999.
Result<std::string> write_xml_checked(const Value& value);

// Binary: offsets, references and counts are checked against the buffer
// before use; reference cycles are refused, and so are null and set
// objects, which have no value here. The writer shares equal strings,
// numbers, dates, data and UIDs as Apple's writer does (containers never).
Result<Value> parse_binary(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> write_binary(const Value& value);

// Binary when the bytes start with "bplist00", else XML.
Result<Value> parse_plist(std::span<const std::uint8_t> bytes);

}  // namespace plist

/*
 * Looks up and replaces headers in the plain request and reply records without regard to ASCII
 * case, and takes the path from a raw target.
 */
#include "app/server/http_message.h"

#include <algorithm>

namespace app::server {

bool header_name_equal(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](unsigned char x, unsigned char y) {
           return lower(x) == lower(y);
         });
}

bool is_visible_ascii(std::string_view value) {
  // An empty value passes; a line break, another control byte except the tab, or a byte from 0x7f
  // up does not.
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; });
}

// The views point into this request's headers, so they must not outlive the request.
std::vector<std::string_view> Request::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Header& header : headers)
    if (header_name_equal(header.name, name)) out.emplace_back(header.value);
  return out;
}

std::string_view Request::path() const {
  const std::string_view whole = target;
  // Without a '?' find gives npos and the whole target stays; "/api/x?y=1" gives "/api/x".
  return whole.substr(0, whole.find('?'));
}

const std::string* Reply::header(std::string_view name) const {
  for (const Header& header : headers)
    if (header_name_equal(header.name, name)) return &header.value;
  return nullptr;
}

void Reply::set_header(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const Header& header) { return header_name_equal(header.name, name); });
  headers.push_back(Header{std::string(name), std::move(value)});
}

}  // namespace app::server

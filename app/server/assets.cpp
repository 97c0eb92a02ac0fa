/*
 * Answers requests for the editor's files from the tables embedded in the program. serve_asset
 * turns the path into a name, finds the plain file or falls back to the page, and sets the type
 * and caching headers from that plain name. Only then does it look for compressed forms and let
 * pick_encoding choose between them, so a compressed reply keeps the content type of the file it
 * stands for. The helpers above it read names and the Accept-Encoding header without changing any
 * shared state.
 */
#include "app/server/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/server/replies.h"

namespace app::server {

namespace {

// Changes A to Z only, whatever the process locale; 'G' is 71 and becomes 103, 'g'.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string_view last_segment(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Takes the part after the last "-" or "_" of the file name, cut at its first dot, and asks for at
// least eight letters or digits with one digit among them. "index-4f9a2c1b.js" passes with
// "4f9a2c1b"; "site-manifest.json" does not, as "manifest" has eight letters but no digit.
bool looks_hashed(std::string_view name) {
  std::string_view stem = last_segment(name);
  stem = stem.substr(0, stem.find('.'));
  const std::size_t separator = stem.find_last_of("-_");
  if (separator == std::string_view::npos) return false;
  const std::string_view hash = stem.substr(separator + 1);
  // Setting bit 32 folds upper case onto lower case, so one range test covers both.
  const auto alnum = [](unsigned char c) { return (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z'); };
  const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  return hash.size() >= 8 && std::ranges::all_of(hash, alnum) && std::ranges::any_of(hash, digit);
}

std::optional<Asset> encoded_lookup(std::string_view name, std::string_view suffix) {
  for (const Asset& asset : encoded_asset_table())
    if (asset.name.size() == name.size() + suffix.size() && asset.name.starts_with(name) && asset.name.ends_with(suffix))
      return asset;
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The q weight in one list element's parameters ("q=0.5"): 1 without one,
// 0 for a weight that does not read as a number.
double weight_of(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = parameters.substr(0, semicolon);
    parameters = semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
    const std::size_t equals = parameter.find('=');
    // Parameters other than q are passed over, and the first q found decides.
    if (equals == std::string_view::npos || ascii_lower(trim(parameter.substr(0, equals))) != "q") continue;
    const std::string_view value = trim(parameter.substr(equals + 1));
    if (value.empty()) return 0;
    double q = 0;
    double scale = 1;
    bool point = false;
    // Read by hand, digit by digit: for "0.25", the 2 adds 2 x 0.1 and the 5 adds 5 x 0.01. A
    // sign, an exponent or a second point makes the weight 0, which refuses the coding.
    for (char c : value) {
      if (c == '.' && !point) {
        point = true;
      } else if (c >= '0' && c <= '9') {
        if (point) {
          scale /= 10;
          q += (c - '0') * scale;
        } else {
          q = q * 10 + (c - '0');
        }
      } else {
        return 0;
      }
    }
    return q;
  }
  return 1;
}

}  // namespace

std::optional<std::string_view> pick_encoding(std::string_view accept_encoding, bool have_br, bool have_gzip) {
  // -1: not named; the wildcard stands for every coding not named.
  double br = -1, gzip = -1, any = -1;
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    std::string_view element = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const std::size_t semicolon = element.find(';');
    const std::string coding = ascii_lower(trim(element.substr(0, semicolon)));
    const double q = semicolon == std::string_view::npos ? 1 : weight_of(element.substr(semicolon + 1));
    // A repeated "br" takes its last weight, while gzip keeps the larger one, since it can appear
    // under two names.
    if (coding == "br") br = q;
    else if (coding == "gzip" || coding == "x-gzip") gzip = std::max(gzip, q);
    else if (coding == "*") any = q;
  }
  // The wildcard fills in only codings that were not named, so an explicit refusal stands:
  // "br;q=0, *" leaves br at 0 and gives gzip 1. Without a wildcard the -1 remains and fails the
  // tests for > 0 below.
  if (br < 0) br = any;
  if (gzip < 0) gzip = any;
  // Equal weights go to br; a higher gzip weight wins only when a gzip form exists.
  if (have_br && br > 0 && (br >= gzip || !have_gzip)) return "br";
  if (have_gzip && gzip > 0) return "gzip";
  if (have_br && br > 0) return "br";
  return std::nullopt;
}

std::optional<Asset> asset_lookup(std::string_view name) {
  for (const Asset& asset : asset_table())
    if (asset.name == name) return asset;
  return std::nullopt;
}

std::string_view asset_content_type(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> types{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
  }};
  // The last dot counts, so "index.js.map" is typed as a map and not as a script.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = ascii_lower(name.substr(dot + 1));
  for (const auto& [known, type] : types)
    if (known == extension) return type;
  return "application/octet-stream";
}

std::string_view asset_cache_control(std::string_view name) {
  // 31536000 seconds are 365 days. Names that match must get a new name whenever their content
  // changes, because browsers will not ask again within that time.
  if (name.starts_with("assets/") || looks_hashed(name)) return "public, max-age=31536000, immutable";
  return "no-cache";
}

Reply serve_asset(std::string_view method, std::string_view path, std::string_view accept_encoding) {
  if (method != "GET" && method != "HEAD") return empty_reply(405);
  while (path.starts_with('/')) path.remove_prefix(1);
  // "/" and a path of slashes alone both lead to the page.
  std::string_view name = path.empty() ? std::string_view("index.html") : path;
  std::optional<Asset> asset = asset_lookup(name);
  if (!asset) {
    // "/settings" gets the page, but "/missing.js" gets a 404, so a browser asking for a script is
    // not handed HTML. Only the last segment is tested, so "/v1.2/settings" still gets the page.
    if (last_segment(name).find('.') != std::string_view::npos) return text_reply(404, "Not found");
    // The name changes along with the asset, because the headers and the compressed look-ups below
    // go by it.
    name = "index.html";
    asset = asset_lookup(name);
    if (!asset) return text_reply(404, "Not found");
  }
  Reply reply;
  reply.static_body = asset->contents();
  reply.set_header("content-type", std::string(asset_content_type(name)));
  reply.set_header("cache-control", std::string(asset_cache_control(name)));
  const std::optional<Asset> br = encoded_lookup(name, ".br");
  const std::optional<Asset> gzip = encoded_lookup(name, ".gz");
  if (br || gzip) {
    // Caches between keep the forms apart.
    reply.set_header("vary", "Accept-Encoding");
    const std::optional<std::string_view> coding = pick_encoding(accept_encoding, br.has_value(), gzip.has_value());
    if (coding) {
      // pick_encoding was told which forms exist and names only one of those, so the optional
      // chosen here holds a value.
      reply.static_body = (*coding == "br" ? br : gzip)->contents();
      reply.set_header("content-encoding", std::string(*coding));
    }
  }
  return reply;
}

}  // namespace app::server

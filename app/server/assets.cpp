#include "app/server/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/server/replies.h"

namespace app::server {

namespace {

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

bool looks_hashed(std::string_view name) {
  std::string_view stem = last_segment(name);
  stem = stem.substr(0, stem.find('.'));
  const std::size_t separator = stem.find_last_of("-_");
  if (separator == std::string_view::npos) return false;
  const std::string_view hash = stem.substr(separator + 1);
  const auto alnum = [](unsigned char c) { return (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z'); };
  const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  return hash.size() >= 8 && std::ranges::all_of(hash, alnum) && std::ranges::any_of(hash, digit);
}

}  // namespace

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
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = ascii_lower(name.substr(dot + 1));
  for (const auto& [known, type] : types)
    if (known == extension) return type;
  return "application/octet-stream";
}

std::string_view asset_cache_control(std::string_view name) {
  if (name.starts_with("assets/") || looks_hashed(name)) return "public, max-age=31536000, immutable";
  return "no-cache";
}

Reply serve_asset(std::string_view method, std::string_view path) {
  if (method != "GET" && method != "HEAD") return empty_reply(405);
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string_view name = path.empty() ? std::string_view("index.html") : path;
  std::optional<Asset> asset = asset_lookup(name);
  if (!asset) {
    if (last_segment(name).find('.') != std::string_view::npos) return text_reply(404, "Not found");
    name = "index.html";
    asset = asset_lookup(name);
    if (!asset) return text_reply(404, "Not found");
  }
  Reply reply;
  reply.static_body = asset->contents();
  reply.set_header("content-type", std::string(asset_content_type(name)));
  reply.set_header("cache-control", std::string(asset_cache_control(name)));
  return reply;
}

}  // namespace app::server

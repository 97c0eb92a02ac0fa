#pragma once
// The editor's files, embedded at build time (a page, a stylesheet and a
// script), and the fallback route that serves them from memory.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/server/http_message.h"

namespace app::server {

struct Asset {
  std::string_view name;  // "index.html", "assets/index-<hash>.css", ...
  // A terminating zero follows the `size` bytes; it is not part of the file.
  const unsigned char* bytes;
  std::size_t size;

  std::span<const unsigned char> contents() const { return {bytes, size}; }
};

// Sorted by name; generated from the editor's three files.
std::span<const Asset> asset_table();
// Their compressed forms, made at build time: "<name>.gz" for each, and
// "<name>.br" when the build machine had brotli.
std::span<const Asset> encoded_asset_table();

// The coding to send from an Accept-Encoding value (its comma-separated
// list of codings with optional q weights): "br" before "gzip" when both
// are accepted and available, none for identity.
std::optional<std::string_view> pick_encoding(std::string_view accept_encoding, bool have_br, bool have_gzip);

// The asset with exactly this name.
std::optional<Asset> asset_lookup(std::string_view name);

// By the extension after the name's last ".", ASCII case-insensitive;
// "application/octet-stream" when unknown or absent.
std::string_view asset_content_type(std::string_view name);
// A year and immutable for names under "assets/" or visibly content-hashed;
// "no-cache" for the rest (the page above all, so a browser finds newly
// named files after an update).
std::string_view asset_cache_control(std::string_view name);

// GET and HEAD of the raw path: the named file; a path without a file
// extension gets the page (a place inside the application); any other
// unknown name 404 "Not found". Other methods 405. A file with a
// compressed form goes compressed when `accept_encoding` (the request's
// Accept-Encoding values joined by ", ") takes it, with Content-Encoding,
// and always with "Vary: Accept-Encoding".
Reply serve_asset(std::string_view method, std::string_view path, std::string_view accept_encoding = {});

}  // namespace app::server

// The page's files as they are embedded in the executable: zlib-compressed at build time
// by embed_assets.py, expanded when the shell serves them. The generated table lives in
// the build tree (page_assets.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::shell {

struct Asset {
  std::string_view path;                      // absolute, as requested: "/index.html"
  std::string_view content_type;              // a bare MIME type: WebKit reads no parameters here
  std::span<const unsigned char> compressed;  // zlib stream
  std::size_t size;                           // expanded length
};

// The page's policy: its own script and style only, nothing fetched from elsewhere, no
// frames, no forms posted away.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-src 'none'; frame-ancestors 'none'; object-src 'none'";

// The asset served at `path`, or nothing.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

// The asset's bytes as the page reads them; nothing when the embedded stream is damaged.
std::optional<std::string> expand(const Asset& asset);

// The embedded page (generated at build time).
std::span<const Asset> page_assets();

}  // namespace quorvel::shell

// Finding and expanding embedded page files (see assets.hpp).
#include "quorvel/shell/assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace quorvel::shell {

// Scans the list in order and returns the first asset whose path matches exactly, or null when
// none does.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  const auto it =
      std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.path == path; });
  return it == assets.end() ? nullptr : &*it;
}

std::optional<std::string> expand(const Asset& asset) {
  // Both sizes must fit zlib's uLong before the casts below, which would otherwise cut them short.
  if (asset.compressed.size() > std::numeric_limits<uLong>::max() ||
      asset.size > std::numeric_limits<uLong>::max()) {
    return std::nullopt;
  }
  std::string out(asset.size, '\0');
  auto out_len = static_cast<uLongf>(asset.size);
  // zlib wants a non-null destination even for an empty file.
  Bytef scratch = 0;
  Bytef* dest = out.empty() ? &scratch : reinterpret_cast<Bytef*>(out.data());
  // An empty file decodes into a one-byte scratch buffer, and the check after the call then
  // insists that zero bytes came out.
  if (out.empty()) out_len = 1;
  const int rc = uncompress(dest, &out_len, asset.compressed.data(),
                            static_cast<uLong>(asset.compressed.size()));
  // A zlib error, or a decoded length other than the declared size, yields nothing rather than a
  // partial file.
  if (rc != Z_OK || (!out.empty() && out_len != asset.size)) return std::nullopt;
  if (out.empty() && out_len != 0) return std::nullopt;
  return out;
}

}  // namespace quorvel::shell

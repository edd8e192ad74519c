// The sizes a filtered export cuts the file by, for tests that need pieces smaller than
// their files: export_matching_to of export.hpp with sizes of one's own.
#pragma once

#include <cstddef>

#include "quorvel/core/write/export.hpp"

namespace quorvel::detail {

struct PieceSizes {
  std::size_t piece = 4 * 1024 * 1024;  // nominal bytes of a piece, cut at line starts
  std::size_t tail = 64 * 1024;         // read past a piece's end to find its last line's end
  // A piece grown past this by a long line is filtered through the map instead of a read.
  std::size_t max_read = 16 * 1024 * 1024;
};

std::variant<std::uint64_t, ExportError> export_matching_to(int fd, const FileMap& map,
                                                            const Matcher& matcher,
                                                            const WorkControl& control,
                                                            const PieceSizes& sizes);

}  // namespace quorvel::detail

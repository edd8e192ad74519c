// Where the memory a view may take comes from: the fields of /proc's files and the room
// left under each cgroup limit above the process, read from a cgroup tree made here.
#include "view/memory_budget.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_files.hpp"

namespace quorvel {
namespace {

// kib_field gives the number before " kB" times 1024 for the field named exactly, or nothing when
// the name or the number is missing.
TEST(AvailableMemory, ReadsKibFields) {
  const std::string meminfo =
      "MemTotal:       24576000 kB\nMemFree:        23000000 kB\nMemAvailable:   23807284 kB\n";
  struct Case {
    std::string text, name;
    std::optional<ByteCount> bytes;
  };
  const Case cases[] = {
      {meminfo, "MemAvailable", 23807284ull * 1024},
      {meminfo, "MemFree", 23000000ull * 1024},
      {meminfo, "Mem", std::nullopt},  // a name is matched whole, up to its colon
      {"VmPeak:\t  146744 kB\nVmSize:\t  146000 kB\n", "VmSize", 146000ull * 1024},
      {"VmSize:\t kB\n", "VmSize", std::nullopt},
      {"", "VmData", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kib_field(c.text, c.name), c.bytes) << c.name << " in " << c.text;
  }
}

TEST(AvailableMemory, TakesTheLeastRoomUnderTheCgroupsAboveTheProcess) {
  using Files = std::vector<std::pair<std::string, std::string>>;  // path under the root, content
  // In the third case the room is 1000000 - (600000 - 100000) = 500000: inactive_file is taken off
  // what is charged, while anon and active_file are not.
  const std::string stat = "anon 400000\ninactive_file 100000\nactive_file 7\n";
  struct Case {
    const char* what;
    std::string self;  // /proc/self/cgroup
    Files files;
    std::optional<ByteCount> room;
  };
  // Only a "0::" line of the self file gives the process's cgroup path; each ancestor up to the
  // root is read, and the least room wins. In the parent case a/b has 900000 left but a has 50000;
  // charges past the limit give 0.
  const Case cases[] = {
      {"no unified hierarchy", "4:memory:/a/b\n", {}, std::nullopt},
      {"no limit set",
       "0::/a/b\n",
       {{"a/b/memory.max", "max\n"}, {"a/memory.max", "max\n"}},
       std::nullopt},
      {"the limit less what is charged, inactive file pages being reclaimable",
       "1:name=systemd:/\n0::/a/b\n",
       {{"a/b/memory.max", "1000000\n"},
        {"a/b/memory.current", "600000\n"},
        {"a/b/memory.stat", stat}},
       500000},
      {"a parent's smaller room wins",
       "0::/a/b\n",
       {{"a/b/memory.max", "1000000\n"},
        {"a/b/memory.current", "100000\n"},
        {"a/memory.max", "300000\n"},
        {"a/memory.current", "250000\n"}},
       50000},
      {"charged past the limit leaves none",
       "0::/a/b\n",
       {{"a/b/memory.max", "1000\n"}, {"a/b/memory.current", "5000\n"}},
       0},
      {"the root of a namespace",
       "0::/\n",
       {{"memory.max", "2000\n"}, {"memory.current", "500\n"}},
       1500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary file is used only for its directory; the cgroup tree is built beside it.
    test_support::TempFile tree("", "unused");
    const std::string root = tree.dir() + "/cgroup";
    // a/b exists in every case, so a case lists only the files it needs.
    std::filesystem::create_directories(root + "/a/b");
    // Only the listed files are written; in the parent case neither directory has memory.stat, so
    // nothing is taken off what is charged.
    for (const auto& [path, content] : c.files) std::ofstream(root + "/" + path) << content;
    EXPECT_EQ(cgroup_room(root, c.self), c.room);
  }
}

}  // namespace
}  // namespace quorvel

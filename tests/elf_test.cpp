#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <filesystem>
#include <regex>
#include <unistd.h>
#include <vector>

#include "process.h"

#ifdef BBSAD_PATH
namespace {

std::vector<Elf64_Phdr> segments(const std::string &image) {
  Elf64_Ehdr eh;
  EXPECT_GE(image.size(), sizeof eh);
  std::memcpy(&eh, image.data(), sizeof eh);
  EXPECT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
  EXPECT_EQ(eh.e_type, ET_EXEC);
  std::vector<Elf64_Phdr> v(eh.e_phnum);
  EXPECT_LE(eh.e_phoff + eh.e_phnum * sizeof(Elf64_Phdr), image.size());
  std::memcpy(v.data(), image.data() + eh.e_phoff,
              eh.e_phnum * sizeof(Elf64_Phdr));
  return v;
}

TEST(NoRuntimeBuild, IsStaticWithAStackThatDoesNotExecute) {
  const std::string image = read_file(BBSAD_PATH);
  EXPECT_LE(image.size(), 2048u) << "bytes on disk";
  bool stack = false;
  for (const auto &p : segments(image)) {
    EXPECT_NE(p.p_type, PT_INTERP) << "asks for a dynamic loader";
    EXPECT_NE(p.p_type, PT_DYNAMIC) << "is linked dynamically";
    EXPECT_FALSE((p.p_flags & PF_W) && (p.p_flags & PF_X))
        << "a segment is both writable and executable";
    if (p.p_type == PT_GNU_STACK) {
      stack = true;
      EXPECT_FALSE(p.p_flags & PF_X) << "the stack is executable";
    }
  }
  EXPECT_TRUE(stack) << "no GNU_STACK header";
}

TEST(NoRuntimeBuild, RunsAtMostSixteenInstructions) {
  auto out = (std::filesystem::temp_directory_path() /
              ("bbsad-callgrind-" + std::to_string(getpid())))
                 .string();
  Spawn s;
  s.argv = {VALGRIND_PATH, "--tool=callgrind", "--callgrind-out-file=" + out,
            BBSAD_PATH};
  s.env = {"PATH=/usr/bin:/bin"};
  Result r = run(s);
  std::filesystem::remove(out);
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(Collected : (\d+))")))
      << r.err;
  EXPECT_LE(std::stoul(m[1]), 16u);
}

} // namespace
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <utility>
#include <vector>

#include "machines.h"
#include "process.h"

namespace {

struct Segment {
  unsigned type, flags;
};

struct Elf {
  unsigned char elf_class = ELFCLASSNONE;
  unsigned type = 0, machine = 0;
  std::vector<Segment> segments;
};

// The file header and program headers of a 32- or 64-bit ELF file.
template <class Ehdr, class Phdr> Elf parse(const std::string &image) {
  Elf elf;
  Ehdr eh;
  if (image.size() < sizeof eh) {
    ADD_FAILURE() << "shorter than an ELF header";
    return elf;
  }
  std::memcpy(&eh, image.data(), sizeof eh);
  elf.elf_class = eh.e_ident[EI_CLASS];
  elf.type = eh.e_type;
  elf.machine = eh.e_machine;
  if (eh.e_phoff + size_t{eh.e_phnum} * sizeof(Phdr) > image.size()) {
    ADD_FAILURE() << "program headers past the end of the file";
    return elf;
  }
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Phdr ph;
    std::memcpy(&ph, image.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    elf.segments.push_back({ph.p_type, ph.p_flags});
  }
  return elf;
}

Elf parse(const std::string &image) {
  if (image.size() < EI_NIDENT ||
      std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
    ADD_FAILURE() << "not an ELF file";
    return {};
  }
  return image[EI_CLASS] == ELFCLASS32 ? parse<Elf32_Ehdr, Elf32_Phdr>(image)
                                       : parse<Elf64_Ehdr, Elf64_Phdr>(image);
}

TEST(NolibcBuild, IsStaticWithAStackThatDoesNotExecute) {
  if (machines.empty()) {
    GTEST_SKIP() << "no Linux nolibc programs are built";
  }
  for (const Machine &m : machines) {
    // Each program, and the most bytes that it may take on disk: the
    // telnet program, the one that faces the network, has its server too.
    for (const auto &[file, most] :
         {std::pair{"bbsad", 2048u}, std::pair{"bbsad-utf8", 2048u},
          std::pair{"bbsad-telnet", 8192u}}) {
      SCOPED_TRACE(m.program(file));
      const std::string image = read_file(m.program(file));
      EXPECT_LE(image.size(), most) << "bytes on disk";
      const Elf elf = parse(image);
      EXPECT_EQ(elf.machine, m.elf_machine) << "the header's machine";
      EXPECT_EQ(elf.elf_class,
                m.elf_machine == EM_ARM ? ELFCLASS32 : ELFCLASS64);
      EXPECT_EQ(elf.type, ET_EXEC);
      bool stack = false;
      for (const Segment &p : elf.segments) {
        EXPECT_NE(p.type, PT_INTERP) << "asks for a dynamic loader";
        EXPECT_NE(p.type, PT_DYNAMIC) << "is linked dynamically";
        EXPECT_FALSE((p.flags & PF_W) && (p.flags & PF_X))
            << "a segment is both writable and executable";
        if (p.type == PT_GNU_STACK) {
          stack = true;
          EXPECT_FALSE(p.flags & PF_X) << "the stack is executable";
        }
      }
      EXPECT_TRUE(stack) << "no GNU_STACK header";
    }
  }
}

} // namespace

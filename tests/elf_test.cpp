#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "common/banner.h"
#include "common/banner_utf8.h"
#include "machines.h"
#include "process.h"

namespace {

// The parts of a program header that the tests use, with offset and size in 64 bits so that both
// ELF classes fit.
struct Segment {
  unsigned type, flags;
  uint64_t offset, file_size;
};

// What parse found. The defaults stand when parsing fails early: no class and no segments, with
// the failure already recorded, so callers can carry on without a check of their own.
struct Elf {
  unsigned char elf_class = ELFCLASSNONE;
  unsigned type = 0, machine = 0;
  uint64_t section_headers_at = 0;
  unsigned section_headers = 0, section_names = 0;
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
  // Copied out instead of cast, since the string's bytes need not be aligned for the header. The
  // fields are taken in the host's byte order.
  std::memcpy(&eh, image.data(), sizeof eh);
  elf.elf_class = eh.e_ident[EI_CLASS];
  elf.type = eh.e_type;
  elf.machine = eh.e_machine;
  elf.section_headers_at = eh.e_shoff;
  elf.section_headers = eh.e_shnum;
  elf.section_names = eh.e_shstrndx;
  // Must come before the loop, which copies from these offsets unchecked. In a 64-bit file, two
  // headers of 56 bytes at offset 64 need at least 176 bytes.
  if (eh.e_phoff + size_t{eh.e_phnum} * sizeof(Phdr) > image.size()) {
    ADD_FAILURE() << "program headers past the end of the file";
    return elf;
  }
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Phdr ph;
    std::memcpy(&ph, image.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    // Taken by field name, as the 32- and 64-bit headers keep p_flags in different places.
    elf.segments.push_back({ph.p_type, ph.p_flags, ph.p_offset, ph.p_filesz});
  }
  return elf;
}

// Looks at the size and magic first, so that the class byte exists and means something. A class
// other than 32-bit is read as 64-bit.
Elf parse(const std::string &image) {
  if (image.size() < EI_NIDENT ||
      std::memcmp(image.data(), ELFMAG, SELFMAG) != 0) {
    ADD_FAILURE() << "not an ELF file";
    return {};
  }
  return image[EI_CLASS] == ELFCLASS32 ? parse<Elf32_Ehdr, Elf32_Phdr>(image)
                                       : parse<Elf64_Ehdr, Elf64_Phdr>(image);
}

// Each Linux program, the screen that it holds, and the most bytes that it
// may hold beside it: the telnet program has its server too, and the
// screen in both code page 437 and UTF-8.
struct Program {
  const char *file;
  unsigned screen, budget;
  const char *budget_name;
};
const Program programs[] = {
    {"bbsad", banner_length, BBSAD_BUDGET_LINUX_BESIDE_SCREEN,
     "BBSAD_BUDGET_LINUX_BESIDE_SCREEN"},
    {"bbsad-utf8", banner_utf8_length, BBSAD_BUDGET_LINUX_BESIDE_SCREEN,
     "BBSAD_BUDGET_LINUX_BESIDE_SCREEN"},
    {"bbsad-telnet", banner_length + banner_utf8_length,
     BBSAD_BUDGET_TELNET_BESIDE_SCREEN, "BBSAD_BUDGET_TELNET_BESIDE_SCREEN"},
};

// Where tests/budgets.cmake, beside this file, sets NAME: FILE:LINE, for a
// failure to name; the file alone where it cannot be read.
std::string budget_line(const char *name) {
  std::string file(__FILE__);
  file = file.substr(0, file.rfind('/') + 1) + "budgets.cmake";
  std::ifstream in(file);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.find(std::string(name) + "=") != std::string::npos) {
      return file + ":" + std::to_string(n);
    }
  }
  return file;
}

TEST(NolibcBuild, IsStaticWithAStackThatDoesNotExecute) {
  if (machines.empty()) {
    GTEST_SKIP() << "no Linux nolibc programs are built";
  }
  for (const Machine &m : machines) {
    for (const Program &program : programs) {
      SCOPED_TRACE(m.program(program.file));
      const std::string image = read_file(m.program(program.file));
      EXPECT_LE(image.size(), program.screen + program.budget)
          << budget_line(program.budget_name) << ": bytes on disk, "
          << program.screen << " of them the screen's, beyond "
          << program.budget_name << ": where the growth is meant, raise it "
          << "there with its reason";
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

// Nothing in the file that no loader reads: no section headers, and no
// byte past the last that a segment loads.
TEST(NolibcBuild, IsItsProgramHeadersAndTheBytesTheyLoad) {
  if (machines.empty()) {
    GTEST_SKIP() << "no Linux nolibc programs are built";
  }
  for (const Machine &m : machines) {
    for (const Program &program : programs) {
      SCOPED_TRACE(m.program(program.file));
      const std::string image = read_file(m.program(program.file));
      const Elf elf = parse(image);
      EXPECT_EQ(elf.section_headers_at, 0u) << "e_shoff";
      EXPECT_EQ(elf.section_headers, 0u) << "e_shnum";
      EXPECT_EQ(elf.section_names, 0u) << "e_shstrndx";
      uint64_t end = 0;
      for (const Segment &p : elf.segments) {
        if (p.type == PT_LOAD) {
          // Counts bytes in the file, not in memory, so zero-filled data adds nothing. Loads of
          // 400 bytes at 0 and 100 at 400 end at 500, and a 501st byte in the file would fail.
          end = std::max(end, p.offset + p.file_size);
        }
      }
      EXPECT_EQ(end, image.size()) << "where the loaded bytes end";

      // The same as readelf reads it, with not a word of warning.
      Spawn s;
      s.argv = {READELF_PATH, "-lSW", m.program(program.file)};
      // The C locale keeps readelf's messages in the English that the checks below search for.
      s.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
      const Result r = run(s);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find("There are no sections in this file."),
                std::string::npos)
          << r.out;
      std::smatch headers;
      // An ASSERT, because the next line reads the captured count; a mismatch ends the whole test,
      // leaving later programs unchecked.
      ASSERT_TRUE(std::regex_search(
          r.out, headers, std::regex(R"(There are (\d+) program headers)")))
          << r.out;
      EXPECT_EQ(std::stoul(headers[1]), elf.segments.size()) << r.out;
    }
  }
}

// bbsad and bbsad-utf8 are one segment laid out byte after byte: the
// linker's map of each shows no fill between what it put together.
TEST(NolibcBuild, OneSegmentHasNoPadding) {
  if (machines.empty()) {
    GTEST_SKIP() << "no Linux nolibc programs are built";
  }
  for (const Machine &m : machines) {
    for (const char *file : {"bbsad", "bbsad-utf8"}) {
      const std::string map = m.program(file) + ".map";
      SCOPED_TRACE(map);
      std::istringstream lines(read_file(map));
      bool laid_out = false;
      for (std::string line; std::getline(lines, line);) {
        // True from the first line that begins with .text in column one, and it stays true.
        // Without it, an empty map would pass, having no fill to show.
        laid_out = laid_out || line.rfind(".text ", 0) == 0;
        EXPECT_EQ(line.find("*fill*"), std::string::npos) << line;
      }
      EXPECT_TRUE(laid_out) << "the map holds no .text";
    }
  }
}

} // namespace

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "common/banner.h"
#include "process.h"

namespace {

// A file whose MZ header and image are the DOS program: BBSAD.EXE for DOS,
// and the Windows BBSAD.EXE, which holds the program in front of its PE.
struct DosFile {
  std::string name, path;
  bool windows;
};

std::ostream &operator<<(std::ostream &os, const DosFile &f) {
  return os << f.name;
}

struct Header {
  size_t last_page, pages, relocations, paragraphs, min_alloc, max_alloc, ss,
      sp, ip, cs, relocation_table;

  // How much of the file DOS reads: its page counts.
  size_t declared() const {
    return pages * 512 - (last_page == 0 ? 0 : 512 - last_page);
  }
  size_t image_start() const { return paragraphs * 16; }
};

unsigned word(const std::string &file, size_t at) {
  return static_cast<unsigned char>(file.at(at)) |
         static_cast<unsigned char>(file.at(at + 1)) << 8;
}

Header header_of(const std::string &file) {
  const auto w = [&](size_t at) { return word(file, at); };
  return {w(2),  w(4),  w(6),  w(8),  w(10), w(12),
          w(14), w(16), w(20), w(22), w(24)};
}

// The image that DOS loads.
std::string dos_image_of(const std::string &file) {
  const Header h = header_of(file);
  return file.substr(h.image_start(), h.declared() - h.image_start());
}

class DosFileTest : public ::testing::TestWithParam<DosFile> {
protected:
  const std::string image = read_file(GetParam().path);

  unsigned word(size_t at) const { return ::word(image, at); }
  Header header() const { return header_of(image); }
  std::string dos_image() const { return dos_image_of(image); }
};

TEST_P(DosFileTest, HeaderDescribesTheImage) {
  ASSERT_GE(image.size(), 64u);
  EXPECT_EQ(image.substr(0, 2), "MZ");
  const Header h = header();
  if (GetParam().windows) {
    const size_t pe = word(0x3C) | size_t{word(0x3E)} << 16;
    EXPECT_EQ(h.paragraphs, 4u) << "a 64-byte header";
    EXPECT_EQ(pe % 8, 0u) << "the PE header is not 8-byte aligned";
    EXPECT_GE(h.relocation_table, 0x40u);
    EXPECT_LE(h.declared(), pe) << "DOS would load part of the PE";
    EXPECT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
  } else {
    EXPECT_EQ(h.declared(), image.size()) << "file size against page counts";
    EXPECT_LE(image.size(), banner_length + BBSAD_BUDGET_DOS_BESIDE_SCREEN)
        << "bytes on disk";
  }
  EXPECT_EQ(h.relocations, 0u);

  // DOS loads the image, then reserves the minimum allocation past it.
  const size_t loaded = (h.declared() - h.image_start() + 15) / 16 * 16;
  const size_t held = loaded + h.min_alloc * 16;
  EXPECT_EQ(h.min_alloc * 16, 256u) << "asks for a 256-byte stack, no more";
  EXPECT_EQ(h.ss * 16, loaded) << "the stack starts right past the image";
  EXPECT_EQ(h.ss * 16 + h.sp, held) << "its top is the allocation's end";
  EXPECT_EQ(h.max_alloc, h.min_alloc) << "holds no more memory than it needs";
}

struct Instruction {
  std::vector<unsigned> bytes;
  std::string text;
};

// The code from START to STOP in the file, disassembled as 8086 code.
std::vector<Instruction> code(const std::string &path, size_t start,
                              size_t stop) {
  Spawn s;
  s.argv = {OBJDUMP_PATH,
            "-D",
            "-b",
            "binary",
            "-m",
            "i8086",
            "--start-address=" + std::to_string(start),
            "--stop-address=" + std::to_string(stop),
            path};
  s.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  Result r = run(s);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Instruction> v;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // "  20:\t0e                   \tpush   %cs"
    auto tab = line.find(":\t");
    if (tab == std::string::npos || line.find('<') != std::string::npos) {
      continue;
    }
    auto rest = line.substr(tab + 2);
    auto tab2 = rest.find('\t');
    Instruction i;
    std::istringstream bytes(rest.substr(0, tab2));
    for (unsigned b; bytes >> std::hex >> b;) {
      i.bytes.push_back(b);
    }
    if (tab2 != std::string::npos) {
      i.text = rest.substr(tab2 + 1);
    }
    v.push_back(i);
  }
  return v;
}

// Whether the 8086 has the instruction: not one of the opcodes that the
// 80186 and later processors added, nor a prefix of the 80386's.
bool on_the_8086(const Instruction &i) {
  size_t k = 0;
  while (k < i.bytes.size() &&
         (i.bytes[k] == 0x26 || i.bytes[k] == 0x2E || i.bytes[k] == 0x36 ||
          i.bytes[k] == 0x3E || i.bytes[k] == 0xF0 || i.bytes[k] == 0xF2 ||
          i.bytes[k] == 0xF3)) {
    ++k; // a segment override, LOCK or a repeat
  }
  if (k == i.bytes.size()) {
    return false;
  }
  const unsigned op = i.bytes[k];
  return op != 0x0F                     // two-byte opcodes (POP CS on the 8086)
         && !(op >= 0x60 && op <= 0x6F) // PUSHA to OUTS, FS, GS, 66, 67
         && op != 0xC0 && op != 0xC1    // shifts by an immediate count
         && op != 0xC8 && op != 0xC9;   // ENTER, LEAVE
}

// The image opens with the screen and its "$", where the Windows program
// reads it too.
TEST_P(DosFileTest, ImageOpensWithTheScreen) {
  EXPECT_EQ(dos_image().find(std::string(banner.c, banner_length + 1)), 0u);
}

// From its entry to the image's end, every instruction is one that the
// 8086 runs; what the code does, the DOSBox tests see it do.
TEST_P(DosFileTest, CodeIs8086Code) {
  const Header h = header();
  const size_t entry = h.image_start() + h.cs * 16 + h.ip;
  ASSERT_LT(entry, h.declared()) << "the entry lies past the image";
  const auto instructions = code(GetParam().path, entry, h.declared());
  ASSERT_FALSE(instructions.empty());
  for (const Instruction &i : instructions) {
    EXPECT_TRUE(on_the_8086(i)) << i.text;
  }
}

#ifdef BBSAD_WINDOWS_EXE_PATH
// The Windows file holds the DOS program, byte for byte, as its stub.
TEST(WindowsExeStub, IsTheDosProgram) {
  EXPECT_EQ(dos_image_of(read_file(BBSAD_WINDOWS_EXE_PATH)),
            dos_image_of(read_file(BBSAD_EXE_PATH)));
}
#endif

INSTANTIATE_TEST_SUITE_P(Files, DosFileTest,
                         ::testing::Values(DosFile{"dos", BBSAD_EXE_PATH, false}
#ifdef BBSAD_WINDOWS_EXE_PATH
                                           ,
                                           DosFile{"windows",
                                                   BBSAD_WINDOWS_EXE_PATH, true}
#endif
                                           ),
                         [](const auto &info) { return info.param.name; });

} // namespace

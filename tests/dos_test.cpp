#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "banner.h"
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
  std::string bytes, text;
};

// The entry, disassembled as 8086 code from CS:IP.
std::vector<Instruction> entry(const std::string &path, size_t start) {
  Spawn s;
  s.argv = {OBJDUMP_PATH,
            "-D",
            "-b",
            "binary",
            "-m",
            "i8086",
            "--start-address=" + std::to_string(start),
            "--stop-address=" + std::to_string(start + 32),
            path};
  s.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  Result r = run(s);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Instruction> v;
  int calls = 0; // up to the second call to DOS
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // "  20:\t0e                   \tpush   %cs"
    auto tab = line.find(":\t");
    if (tab == std::string::npos || line.find('<') != std::string::npos) {
      continue;
    }
    auto rest = line.substr(tab + 2);
    auto tab2 = rest.find('\t');
    std::string bytes = rest.substr(0, tab2), text;
    if (tab2 != std::string::npos) {
      std::istringstream words(rest.substr(tab2 + 1));
      for (std::string w; words >> w;) {
        text += (text.empty() ? "" : " ") + w;
      }
    }
    v.push_back({bytes, text});
    if (text == "int $0x21" && ++calls == 2) {
      break;
    }
  }
  return v;
}

TEST_P(DosFileTest, EntryIsStraightLine8086Code) {
  const std::string loaded = dos_image();
  const auto at = loaded.find(std::string(banner.c, banner_length + 1));
  ASSERT_NE(at, std::string::npos) << "banner is not in the image";
  EXPECT_EQ(at, 0u) << "the screen does not open the image";
  // DS holds the PSP's segment at entry, and the image stands 256 bytes on.
  std::ostringstream offset;
  offset << "mov $0x" << std::hex << 0x100 + at << ",%dx";

  const std::vector<std::string> expected = {
      offset.str(),      // DS:DX: banner's first byte
      "mov $0x9,%ah",    // display string
      "int $0x21",       //
      "mov $0x4c00,%ax", // terminate, return code 0
      "int $0x21",
  };
  const Header h = header();
  const auto code = entry(GetParam().path, h.image_start() + h.cs * 16 + h.ip);
  ASSERT_EQ(code.size(), expected.size());
  for (size_t i = 0; i < code.size(); ++i) {
    EXPECT_EQ(code[i].text, expected[i]);
    const auto first = code[i].bytes.substr(0, 2);
    EXPECT_NE(first, "66") << "operand-size prefix: " << code[i].text;
    EXPECT_NE(first, "67") << "address-size prefix: " << code[i].text;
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

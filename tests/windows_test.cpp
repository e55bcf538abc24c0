/*
 * Reads the finished Windows program from disk and checks its layout without running it. A small
 * reader turns header fields, sections and imports into plain values, working them out anew from
 * the file's bytes on each call. The tests share one such reader for the finished program, and the
 * last one opens a second on the linker's output to compare the two. Addresses of the loaded image
 * have to be turned into file offsets through the section table before anything can be read at
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/banner.h"
#include "process.h"
#include "windows/stub/pe.h"

namespace {

// A PE file as Windows reads it: the fields it needs, by their names.
class Pe {
public:
  explicit Pe(const std::string &path) : bytes_(read_file(path)) {}

  // Takes a place in the file, not an address of the loaded image; an address goes through offset
  // first.
  uint32_t get(size_t at, unsigned width) const {
    return pe::get(bytes_, at, width);
  }
  const std::string &bytes() const { return bytes_; }

  size_t header() const { return pe::headers(bytes_).signature; }
  size_t file_header() const { return pe::headers(bytes_).file_header; }
  size_t optional() const { return pe::headers(bytes_).optional; }
  uint32_t optional_field(size_t at, unsigned width) const {
    return get(optional() + at, width);
  }

  // The virtual fields describe the section in memory and the raw ones its bytes in the file;
  // raw_at counts from the start of the file.
  struct Section {
    std::string name;
    uint32_t virtual_address, virtual_size, raw_size, raw_at;
  };
  std::vector<Section> sections() const {
    std::vector<Section> v;
    namespace section = pe::section;
    const size_t table = pe::headers(bytes_).sections;
    for (unsigned i = 0;
         i < get(file_header() + pe::coff::number_of_sections, 2); ++i) {
      const size_t s = table + size_t{i} * section::size;
      // A section name fills 8 bytes and is padded with NULs, which c_str cuts off. A name of
      // exactly 8 has no NUL in the file, but the copy made by substr ends in one.
      v.push_back({bytes_.substr(s + section::name, 8).c_str(),
                   get(s + section::virtual_address, 4),
                   get(s + section::virtual_size, 4),
                   get(s + section::size_of_raw_data, 4),
                   get(s + section::pointer_to_raw_data, 4)});
    }
    return v;
  }
  std::string data(const Section &s) const {
    return bytes_.substr(s.raw_at, s.raw_size);
  }
  // Where an address of the loaded image stands in the file.
  size_t offset(uint32_t rva) const {
    for (const Section &s : sections()) {
      // The bound is the size in the file, not in memory, because bytes past it have no place on
      // disk. For a section at address 0x1000 whose data starts at 0x400, address 0x1010 gives
      // 0x410.
      if (rva >= s.virtual_address && rva < s.virtual_address + s.raw_size) {
        return s.raw_at + (rva - s.virtual_address);
      }
    }
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded and
    // the caller goes on with offset 0, the start of the file.
    ADD_FAILURE() << "address " << rva << " lies in no section";
    return 0;
  }
  std::string string_at(uint32_t rva) const {
    return bytes_.c_str() + offset(rva);
  }

  // Each imported DLL, with the functions taken from it.
  std::vector<std::pair<std::string, std::set<std::string>>> imports() const {
    std::vector<std::pair<std::string, std::set<std::string>>> v;
    // The directory holds an address of the image, as do the name and thunk fields below, so each
    // passes through offset. The table has no count: a descriptor whose name is zero ends it.
    size_t d = offset(
        optional_field(pe::opt::data_directory(pe::opt::import_directory), 4));
    for (; get(d + pe::imports::name, 4) != 0; d += pe::imports::size) {
      std::set<std::string> names;
      uint32_t thunks = get(d + pe::imports::original_first_thunk, 4);
      // A linker may leave the first field zero; in a file not yet loaded, the second table holds
      // the same entries.
      thunks = thunks != 0 ? thunks : get(d + pe::imports::first_thunk, 4);
      // Entries are 4 bytes wide in a PE32 file, and a zero entry ends the list. A 64-bit image
      // would need a step of 8.
      for (size_t t = offset(thunks); get(t, 4) != 0; t += 4) {
        const uint32_t entry = get(t, 4);
        // The top bit marks an import by number, which has no name to read. The placeholder
        // matches no function name, so such an import fails the comparison with the expected set.
        names.insert(entry & 0x80000000u ? "#ordinal"
                                         : string_at(entry + 2)); // past hint
      }
      v.emplace_back(string_at(get(d + pe::imports::name, 4)), names);
    }
    return v;
  }

private:
  std::string bytes_;
};

// Read once, before main runs, and const, so no test can change what another sees.
const Pe exe(BBSAD_WINDOWS_EXE_PATH);

TEST(WindowsExe, IsA32BitConsoleProgram) {
  ASSERT_EQ(exe.bytes().substr(0, 2), "MZ");
  // The length is given because the signature ends in two NULs, at which a plain literal would
  // stop. Both signatures are asserted, as the fields below are found relative to these headers.
  ASSERT_EQ(exe.bytes().substr(exe.header(), 4), std::string("PE\0\0", 4));
  EXPECT_EQ(exe.get(exe.file_header() + pe::coff::machine, 2), 0x14Cu)
      << "i386";
  const uint32_t characteristics =
      exe.get(exe.file_header() + pe::coff::characteristics, 2);
  EXPECT_TRUE(characteristics & 0x0002) << "an executable image";
  EXPECT_TRUE(characteristics & 0x0100) << "a 32-bit machine";
  EXPECT_EQ(exe.optional_field(pe::opt::magic, 2), pe::opt::pe32) << "PE32";
  EXPECT_EQ(exe.optional_field(pe::opt::subsystem, 2), 3u)
      << "the console subsystem";
  const uint32_t dll = exe.optional_field(pe::opt::dll_characteristics, 2);
  EXPECT_TRUE(dll & 0x0100) << "no data execution (NX_COMPAT)";
}

// One copy of the screen serves DOS and Windows: the DOS program's, which
// Windows maps with the headers. Within its budget of blocks of the file
// alignment: the headers, which hold the DOS program, and one section.
TEST(WindowsExe, HoldsTheScreenOnce) {
  const std::string screen(banner.c, banner_length);
  const size_t at = exe.bytes().find(screen);
  ASSERT_NE(at, std::string::npos);
  // Searching from one byte further on, rather than from the end of the first copy, would find an
  // overlapping copy as well.
  EXPECT_EQ(exe.bytes().find(screen, at + 1), std::string::npos);
  EXPECT_LT(at + banner_length, exe.optional_field(pe::opt::size_of_headers, 4))
      << "the screen lies outside the headers, which Windows maps";
  EXPECT_LE(exe.bytes().size(),
            BBSAD_BUDGET_WINDOWS_BLOCKS *
                exe.optional_field(pe::opt::file_alignment, 4))
      << "bytes on disk";
}

TEST(WindowsExe, ImportsOnlyFromKernel32) {
  const auto imports = exe.imports();
  ASSERT_EQ(imports.size(), 1u);
  std::string name = imports[0].first;
  // Windows ignores case in DLL names, so the linker's spelling must not matter.
  std::transform(name.begin(), name.end(), name.begin(), ::toupper);
  EXPECT_EQ(name, "KERNEL32.DLL");
  // The sets must be equal: a function missing fails the test just as one too many does.
  EXPECT_EQ(imports[0].second,
            (std::set<std::string>{"ExitProcess", "GetStdHandle",
                                   "MultiByteToWideChar", "WriteConsoleW",
                                   "WriteFile"}));
}

// Moving the linker's headers behind the DOS program leaves every section
// as the linker made it, and the headers still fit in front of them.
TEST(WindowsExe, SectionsAreTheLinkersBehindTheDosProgram) {
  const Pe linked(BBSAD_WIN32_PATH);
  const auto ours = exe.sections(), theirs = linked.sections();
  // The loop below indexes both lists with one counter, so their lengths must agree; with no
  // sections at all it would pass without checking anything.
  ASSERT_EQ(ours.size(), theirs.size());
  ASSERT_FALSE(ours.empty());
  const size_t headers = exe.optional_field(pe::opt::size_of_headers, 4);
  // The section table comes last in the headers, so its end, the start plus one entry for each
  // section, is the least that they must cover.
  EXPECT_GE(headers, pe::headers(exe.bytes()).sections +
                         ours.size() * pe::section::size);
  EXPECT_EQ(headers % exe.optional_field(pe::opt::file_alignment, 4), 0u)
      << "FileAlignment";
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(ours[i].name);
    EXPECT_EQ(ours[i].name, theirs[i].name);
    EXPECT_EQ(ours[i].virtual_address, theirs[i].virtual_address);
    // The place in the file may differ from the linker's, since the headers in front have grown,
    // but it must not fall inside them. The virtual address may not move, because the code and the
    // import tables refer to it.
    EXPECT_GE(ours[i].raw_at, headers);
    EXPECT_EQ(exe.data(ours[i]), linked.data(theirs[i]));
  }
  EXPECT_EQ(exe.optional_field(pe::opt::address_of_entry_point, 4),
            linked.optional_field(pe::opt::address_of_entry_point, 4))
      << "AddressOfEntryPoint";
}

} // namespace

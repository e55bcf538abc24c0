#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "banner.h"
#include "process.h"

namespace {

// A PE file as Windows reads it: the fields it needs, by their offsets.
class Pe {
public:
  explicit Pe(const std::string &path) : bytes_(read_file(path)) {}

  uint32_t get(size_t at, unsigned width) const {
    if (at + width > bytes_.size()) {
      ADD_FAILURE() << "a field past the end of the file, at " << at;
      return 0;
    }
    uint32_t v = 0;
    for (unsigned i = width; i-- > 0;) {
      v = v << 8 | static_cast<unsigned char>(bytes_[at + i]);
    }
    return v;
  }
  const std::string &bytes() const { return bytes_; }

  size_t header() const { return get(0x3C, 4); } // e_lfanew
  size_t file_header() const { return header() + 4; }
  size_t optional() const { return file_header() + 20; }

  struct Section {
    std::string name;
    uint32_t virtual_address, virtual_size, raw_size, raw_at;
  };
  std::vector<Section> sections() const {
    std::vector<Section> v;
    const size_t table = optional() + get(file_header() + 16, 2);
    for (unsigned i = 0; i < get(file_header() + 2, 2); ++i) {
      const size_t s = table + size_t{i} * 40;
      v.push_back({bytes_.substr(s, 8).c_str(), get(s + 12, 4), get(s + 8, 4),
                   get(s + 16, 4), get(s + 20, 4)});
    }
    return v;
  }
  std::string data(const Section &s) const {
    return bytes_.substr(s.raw_at, s.raw_size);
  }
  // Where an address of the loaded image stands in the file.
  size_t offset(uint32_t rva) const {
    for (const Section &s : sections()) {
      if (rva >= s.virtual_address && rva < s.virtual_address + s.raw_size) {
        return s.raw_at + (rva - s.virtual_address);
      }
    }
    ADD_FAILURE() << "address " << rva << " lies in no section";
    return 0;
  }
  std::string string_at(uint32_t rva) const {
    return bytes_.c_str() + offset(rva);
  }

  // Each imported DLL, with the functions taken from it.
  std::vector<std::pair<std::string, std::set<std::string>>> imports() const {
    std::vector<std::pair<std::string, std::set<std::string>>> v;
    // Data directory 1, the import table.
    size_t d = offset(get(optional() + 104, 4));
    for (; get(d + 12, 4) != 0; d += 20) {
      std::set<std::string> names;
      uint32_t thunks = get(d, 4) != 0 ? get(d, 4) : get(d + 16, 4);
      for (size_t t = offset(thunks); get(t, 4) != 0; t += 4) {
        const uint32_t entry = get(t, 4);
        names.insert(entry & 0x80000000u ? "#ordinal"
                                         : string_at(entry + 2)); // past hint
      }
      v.emplace_back(string_at(get(d + 12, 4)), names);
    }
    return v;
  }

private:
  std::string bytes_;
};

const Pe exe(BBSAD_WINDOWS_EXE_PATH);

TEST(WindowsExe, IsA32BitConsoleProgram) {
  ASSERT_EQ(exe.bytes().substr(0, 2), "MZ");
  ASSERT_EQ(exe.bytes().substr(exe.header(), 4), std::string("PE\0\0", 4));
  EXPECT_EQ(exe.get(exe.file_header(), 2), 0x14Cu) << "i386";
  const uint32_t characteristics = exe.get(exe.file_header() + 18, 2);
  EXPECT_TRUE(characteristics & 0x0002) << "an executable image";
  EXPECT_TRUE(characteristics & 0x0100) << "a 32-bit machine";
  EXPECT_EQ(exe.get(exe.optional(), 2), 0x10Bu) << "PE32";
  EXPECT_EQ(exe.get(exe.optional() + 68, 2), 3u) << "the console subsystem";
  const uint32_t dll = exe.get(exe.optional() + 70, 2);
  EXPECT_TRUE(dll & 0x0100) << "no data execution (NX_COMPAT)";
}

// One copy of the screen serves DOS and Windows: the DOS program's, which
// Windows maps with the headers. Within its budget of blocks of the file
// alignment: the headers, which hold the DOS program, and one section.
TEST(WindowsExe, HoldsTheScreenOnce) {
  const std::string screen(banner.c, banner_length);
  const size_t at = exe.bytes().find(screen);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(exe.bytes().find(screen, at + 1), std::string::npos);
  EXPECT_LT(at + banner_length, exe.get(exe.optional() + 60, 4))
      << "the screen lies outside the headers, which Windows maps";
  EXPECT_LE(exe.bytes().size(),
            BBSAD_BUDGET_WINDOWS_BLOCKS * exe.get(exe.optional() + 36, 4))
      << "bytes on disk";
}

TEST(WindowsExe, ImportsOnlyFromKernel32) {
  const auto imports = exe.imports();
  ASSERT_EQ(imports.size(), 1u);
  std::string name = imports[0].first;
  std::transform(name.begin(), name.end(), name.begin(), ::toupper);
  EXPECT_EQ(name, "KERNEL32.DLL");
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
  ASSERT_EQ(ours.size(), theirs.size());
  ASSERT_FALSE(ours.empty());
  const size_t headers = exe.get(exe.optional() + 60, 4); // SizeOfHeaders
  EXPECT_GE(headers, exe.optional() + exe.get(exe.file_header() + 16, 2) +
                         ours.size() * 40);
  EXPECT_EQ(headers % exe.get(exe.optional() + 36, 4), 0u) << "FileAlignment";
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(ours[i].name);
    EXPECT_EQ(ours[i].name, theirs[i].name);
    EXPECT_EQ(ours[i].virtual_address, theirs[i].virtual_address);
    EXPECT_GE(ours[i].raw_at, headers);
    EXPECT_EQ(exe.data(ours[i]), linked.data(theirs[i]));
  }
  EXPECT_EQ(exe.get(exe.optional() + 16, 4),
            linked.get(linked.optional() + 16, 4))
      << "AddressOfEntryPoint";
}

// The PE checksum, as the loader of a driver or a system file checks it:
// the file's little-endian 16-bit words summed in one's complement, the
// CheckSum field's two words counted as zero, plus the file's length.
uint32_t pe_checksum(const std::string &file, size_t field) {
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    if (i != field && i != field + 2) {
      sum += static_cast<unsigned char>(file[i]);
      if (i + 1 < file.size()) {
        sum += uint64_t{static_cast<unsigned char>(file[i + 1])} << 8;
      }
    }
  }
  while (sum >> 16 != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint32_t>(sum + file.size());
}

TEST(WindowsExe, CheckSumIsThatOfTheFinishedFile) {
  const size_t field = exe.optional() + 64;
  EXPECT_EQ(exe.get(field, 4), pe_checksum(exe.bytes(), field));
}

} // namespace

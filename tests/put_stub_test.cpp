#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "process.h"

namespace {

using Bytes = std::string;

uint32_t get(const Bytes &b, size_t at, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = width; i-- > 0;) {
    v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  }
  return v;
}

void put(Bytes &b, size_t at, unsigned width, uint32_t v) {
  for (unsigned i = 0; i < width; ++i) {
    b.at(at + i) = static_cast<char>(v >> (8 * i));
  }
}

// Where the PE's headers stand: its signature, file header, optional
// header and first section header.
struct Layout {
  size_t signature, file_header, optional, first_section;
  explicit Layout(const Bytes &pe)
      : signature(get(pe, 0x3C, 4)), file_header(signature + 4),
        optional(file_header + 20),
        first_section(optional + get(pe, file_header + 16, 2)) {}
};

// Where data directory D's entry stands in the optional header.
constexpr size_t data_directory(unsigned d) { return 96 + size_t{8} * d; }

void write_file(const std::string &path, const Bytes &b) {
  std::ofstream(path, std::ios::binary) << b;
}

// One DOS program or PE that put-stub cannot safely change, made from the
// real ones, and what it says of it.
struct Broken {
  const char *name, *message;
  std::function<void(Bytes &dos, Bytes &pe, const Layout &at)> change;
};

const Broken broken[] = {
    {"a DOS program that is not MZ", "the DOS program is not an MZ file",
     [](Bytes &dos, Bytes &, const Layout &) { dos[0] = 'X'; }},
    {"a DOS program past its e_lfanew",
     "the DOS program runs past its e_lfanew",
     [](Bytes &dos, Bytes &, const Layout &) { put(dos, 0x3C, 4, 0x40); }},
    {"no PE signature", "no PE signature",
     [](Bytes &, Bytes &pe, const Layout &at) { pe[at.signature] = 'X'; }},
    {"PE32+", "not PE32",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.optional, 2, 0x20B);
     }},
    {"a truncated file", "a field lies past the end of the file",
     [](Bytes &, Bytes &pe, const Layout &at) {
       pe.resize(at.file_header + 10);
     }},
    {"a symbol table", "the PE has a symbol table: link it stripped",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.file_header + 8, 4, 0x1000);
     }},
    {"a certificate", "the PE has a certificate or debug directory",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.optional + data_directory(4) + 4, 4, 16);
     }},
    {"a debug directory", "the PE has a certificate or debug directory",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.optional + data_directory(6), 4, 0x1000);
     }},
    {"a DOS program whose PE header would stand before the linker's",
     "the DOS program is smaller than the linker's",
     [](Bytes &dos, Bytes &, const Layout &at) {
       dos.resize(64); // its header alone, which rounds up as before
       put(dos, 0x3C, 4, static_cast<uint32_t>(at.signature - 16));
     }},
    {"no FileAlignment", "the PE has no FileAlignment",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.optional + 36, 4, 0);
     }},
    {"headers larger than the new ones",
     "the DOS program is smaller than the linker's",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.optional + 60, 4, 0x10000);
     }},
    {"SizeOfHeaders past the end", "SizeOfHeaders past the end of the file",
     [](Bytes &, Bytes &pe, const Layout &at) {
       pe.resize(get(pe, at.optional + 60, 4) - 1);
     }},
    {"a section at address 0", "the headers would overlap the first section",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.first_section + 12, 4, 0);
     }},
    {"relocations in a section", "a section has relocations or line numbers",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.first_section + 24, 4, 0x100);
     }},
    {"a section's data among the headers",
     "a section's data lies among the headers",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.first_section + 20, 4, 0x10);
     }},
};

class PutStub : public ::testing::Test {
protected:
  const Bytes dos = read_file(BBSAD_DOS_STUB_PATH);
  const Bytes pe = read_file(BBSAD_WIN32_PATH);
  const std::string dos_path = temp_path("stub.exe"),
                    pe_path = temp_path("win32.exe"),
                    out_path = temp_path("BBSAD.EXE");

  void TearDown() override {
    for (const auto &p : {dos_path, pe_path, out_path}) {
      std::filesystem::remove(p);
    }
  }

  Result put_stub(const Bytes &d, const Bytes &p) const {
    write_file(dos_path, d);
    write_file(pe_path, p);
    write_file(out_path, "an earlier build's file");
    Spawn s;
    s.argv = {PUT_STUB_PATH, dos_path, pe_path, out_path};
    return run(s);
  }
};

// The same bytes as the build's, in a program that anyone may run: the
// output stood there before as a file that no one could.
TEST_F(PutStub, JoinsTheRealFilesAsTheBuildDid) {
  namespace fs = std::filesystem;
  write_file(out_path, "");
  fs::permissions(out_path, fs::perms::owner_read | fs::perms::owner_write);
  const Result r = put_stub(dos, pe);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out_path), read_file(BBSAD_WINDOWS_EXE_PATH));
  const fs::perms all_exec =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  EXPECT_EQ(fs::status(out_path).permissions() & all_exec, all_exec)
      << "not executable";
}

TEST_F(PutStub, RefusesWhatItCannotSafelyChange) {
  for (const Broken &b : broken) {
    SCOPED_TRACE(b.name);
    Bytes d = dos, p = pe;
    b.change(d, p, Layout(pe));
    const Result r = put_stub(d, p);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("put-stub: ") + b.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(out_path)) << "left an output file";
  }
}

} // namespace

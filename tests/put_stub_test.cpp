/*
 * Runs put-stub as a process on a DOS program and a PE, and compares its status, its error line
 * and its output file with what is expected. The fixture reads the real files that the build made,
 * and tests pass them, or altered copies, to put_stub(), which writes them to temporary paths and
 * runs the tool. Good input has to give the build's own file byte for byte; each entry of the
 * broken table has to give one exact message and no output file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "process.h"
#include "windows/stub/pe.h"

namespace {

using Bytes = std::string;
using pe::get;
using pe::put;
using Layout = pe::Headers;
namespace opt = pe::opt;
namespace section = pe::section;

// The stream is a temporary, so the file is flushed and closed when the statement ends, before
// put-stub opens it.
void write_file(const std::string &path, const Bytes &b) {
  std::ofstream(path, std::ios::binary) << b;
}

// One DOS program or PE that put-stub cannot safely change, made from the
// real ones, and what it says of it.
struct Broken {
  const char *name, *message;
  // Alters either file in place. AT holds offsets found in the intact PE, so they do not depend on
  // the damage.
  std::function<void(Bytes &dos, Bytes &pe, const Layout &at)> change;
};

const Broken broken[] = {
    {"a DOS program that is not MZ", "the DOS program is not an MZ file",
     [](Bytes &dos, Bytes &, const Layout &) { dos[0] = 'X'; }},
    {"a DOS program past its e_lfanew",
     "the DOS program runs past its e_lfanew",
     [](Bytes &dos, Bytes &, const Layout &) {
       // 0x40 is where the 64-byte MZ header ends, so whatever follows that header lies past it.
       put(dos, pe::mz::e_lfanew, 4, 0x40);
     }},
    {"no PE signature", "no PE signature",
     [](Bytes &, Bytes &pe, const Layout &at) { pe[at.signature] = 'X'; }},
    {"PE32+", "not PE32",
     [](Bytes &, Bytes &pe, const Layout &at) {
       // 0x20B is the magic of PE32+; PE32 has 0x10B.
       put(pe, at.optional + opt::magic, 2, 0x20B);
     }},
    {"a truncated file", "a field lies past the end of the file",
     [](Bytes &, Bytes &pe, const Layout &at) {
       // Cuts the file 10 bytes into the 20-byte COFF header, so that the signature is still found
       // but later fields are gone.
       pe.resize(at.file_header + 10);
     }},
    {"a symbol table", "the PE has a symbol table: link it stripped",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.file_header + pe::coff::pointer_to_symbol_table, 4, 0x1000);
     }},
    {"a certificate", "the PE has a certificate or debug directory",
     [](Bytes &, Bytes &pe, const Layout &at) {
       // A directory entry is a 4-byte address and then a 4-byte size. This sets the size alone,
       // and the debug case below the address alone.
       put(pe, at.optional + opt::data_directory(opt::security_directory) + 4,
           4, 16);
     }},
    {"a debug directory", "the PE has a certificate or debug directory",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.optional + opt::data_directory(opt::debug_directory), 4,
           0x1000);
     }},
    {"a DOS program whose PE header would stand before the linker's",
     "the DOS program is smaller than the linker's",
     [](Bytes &dos, Bytes &, const Layout &at) {
       dos.resize(64); // its header alone, which rounds up as before
       // With the linker's signature at 0x80, for example, this gives 0x70: still past the 64
       // bytes kept, so the check on e_lfanew passes and the later one is reached.
       put(dos, pe::mz::e_lfanew, 4, static_cast<uint32_t>(at.signature - 16));
     }},
    {"no FileAlignment", "the PE has no FileAlignment",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.optional + opt::file_alignment, 4, 0);
     }},
    {"headers larger than the new ones",
     "the DOS program is smaller than the linker's",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.optional + opt::size_of_headers, 4, 0x10000);
     }},
    {"SizeOfHeaders past the end", "SizeOfHeaders past the end of the file",
     [](Bytes &, Bytes &pe, const Layout &at) {
       // One byte short, the nearest miss: a SizeOfHeaders of 0x400 leaves a file of 0x3FF bytes.
       pe.resize(get(pe, at.optional + opt::size_of_headers, 4) - 1);
     }},
    {"a section at address 0", "the headers would overlap the first section",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.sections + section::virtual_address, 4, 0);
     }},
    {"relocations in a section", "a section has relocations or line numbers",
     [](Bytes &, Bytes &pe, const Layout &at) {
       put(pe, at.sections + section::pointer_to_relocations, 4, 0x100);
     }},
    {"a section's data among the headers",
     "a section's data lies among the headers",
     [](Bytes &, Bytes &pe, const Layout &at) {
       // 0x10 lies inside the MZ header itself, so it is among the headers however long the DOS
       // program is.
       put(pe, at.sections + section::pointer_to_raw_data, 4, 0x10);
     }},
};

class PutStub : public ::testing::Test {
protected:
  const Bytes dos = read_file(BBSAD_DOS_STUB_PATH);
  // This member does not hide the namespace of the same name: before "::" only namespaces and
  // types are looked up, so pe::headers(pe) works.
  const Bytes pe = read_file(BBSAD_WIN32_PATH);
  const std::string dos_path = temp_path("stub.exe"),
                    pe_path = temp_path("win32.exe"),
                    out_path = temp_path("BBSAD.EXE");

  // Removing a path that does not exist is no error, so this also serves after a refusal, which
  // leaves no output.
  void TearDown() override {
    for (const auto &p : {dos_path, pe_path, out_path}) {
      std::filesystem::remove(p);
    }
  }

  Result put_stub(const Bytes &d, const Bytes &p) const {
    write_file(dos_path, d);
    write_file(pe_path, p);
    // With a file already there, a refusal passes only if the old output is gone too, and a
    // success only if its contents are replaced.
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
  // put_stub() rewrites this file but keeps its mode, so any execute bit found afterwards was set
  // by put-stub.
  fs::permissions(out_path, fs::perms::owner_read | fs::perms::owner_write);
  const Result r = put_stub(dos, pe);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out_path), read_file(BBSAD_WINDOWS_EXE_PATH));
  const fs::perms all_exec =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // Compared with the whole mask, since a test for nonzero would pass with the owner's bit alone.
  EXPECT_EQ(fs::status(out_path).permissions() & all_exec, all_exec)
      << "not executable";
}

// The CheckSum that the linker wrote counts for nothing in the new one,
// both of its words: one of 0x10000 or more gives the same file.
TEST_F(PutStub, CountsTheCheckSumAnewWhateverTheOldOne) {
  Bytes p = pe;
  const size_t field = pe::headers(p).optional + opt::check_sum;
  // Makes sure that the values below differ from the linker's in the high word, which is the half
  // in question.
  ASSERT_LT(get(p, field, 4), 0x10000u) << "the linker's, with a high word";
  // 0x00010000 has only its high word set, so a sum that left out just the low word would still be
  // changed by it.
  for (const uint32_t old : {0x00010000u, 0xFFFFFFFFu, 0x5A5AA5A5u}) {
    SCOPED_TRACE(old);
    put(p, field, 4, old);
    const Result r = put_stub(dos, p);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out_path), read_file(BBSAD_WINDOWS_EXE_PATH));
  }
}

TEST_F(PutStub, RefusesWhatItCannotSafelyChange) {
  for (const Broken &b : broken) {
    SCOPED_TRACE(b.name);
    // Fresh copies for each case, so that no damage carries over to the next.
    Bytes d = dos, p = pe;
    b.change(d, p, pe::headers(pe));
    const Result r = put_stub(d, p);
    EXPECT_EQ(r.status, 1);
    // The whole of standard error is compared, so a second message or a different refusal fails
    // the case.
    EXPECT_EQ(r.err, std::string("put-stub: ") + b.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(out_path)) << "left an output file";
  }
}

} // namespace

// put-stub DOS-PROGRAM PE OUTPUT
//
// Makes one file that runs on DOS and on Windows: every PE file begins with
// a DOS program, its stub, and this one's is ours. OUTPUT is DOS-PROGRAM,
// whose MZ header says at 3Ch (e_lfanew) where the PE header is to stand,
// padded to there, then the PE headers of PE (signature, file header,
// optional header, section table) and the sections' data, with the stub
// that the linker put in front of them left out.
//
// The headers grow by the difference in stub size, so the sections' data
// start at the next multiple of FileAlignment past them: SizeOfHeaders and
// every PointerToRawData move by the same amount, and CheckSum is counted
// anew. Nothing else in a stripped executable holds a file offset; the
// tool refuses a PE in which something might.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "windows/stub/pe.h"

namespace {

using namespace pe;

using Bytes = std::vector<unsigned char>;

void require(bool ok, const std::string &what) {
  if (!ok) {
    throw std::runtime_error(what);
  }
}

uint32_t align(uint32_t n, uint32_t to) { return (n + to - 1) / to * to; }

// The PE checksum: the file's 16-bit words summed with their carries
// folded back in, the checksum field counted as zero, plus the file size.
uint32_t check_sum(const Bytes &b, size_t field) {
  uint32_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    uint32_t word = b[i] | (i + 1 < b.size() ? b[i + 1] << 8 : 0);
    if (i == field || i == field + 2) {
      word = 0;
    }
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<uint32_t>(b.size());
}

Bytes read(const char *path) {
  std::ifstream f(path, std::ios::binary);
  require(f.good(), std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(f), {}};
}

Bytes put_stub(const Bytes &dos, const Bytes &pe) {
  require(get(dos, 0, 2) == 0x5A4D, "the DOS program is not an MZ file");
  const uint32_t header = get(dos, mz::e_lfanew, 4);
  require(dos.size() <= header, "the DOS program runs past its e_lfanew");

  const Headers at = headers(pe);
  const size_t old_header = at.signature, file_header = at.file_header,
               optional = at.optional, table = at.sections;
  // The headers only ever move forward.
  require(header >= old_header, "the DOS program is smaller than the linker's");
  require(get(pe, old_header, 4) == 0x4550, "no PE signature");
  require(get(pe, optional + opt::magic, 2) == opt::pe32, "not PE32");
  const unsigned sections = get(pe, file_header + coff::number_of_sections, 2);
  const size_t headers_end = table + size_t{sections} * section::size;
  require(get(pe, file_header + coff::pointer_to_symbol_table, 4) == 0,
          "the PE has a symbol table: link it stripped");
  const unsigned directories =
      get(pe, optional + opt::number_of_rva_and_sizes, 4);
  for (unsigned d : {opt::security_directory, opt::debug_directory}) {
    const size_t entry = optional + opt::data_directory(d);
    require(d >= directories ||
                (get(pe, entry, 4) == 0 && get(pe, entry + 4, 4) == 0),
            "the PE has a certificate or debug directory");
  }

  const uint32_t alignment = get(pe, optional + opt::file_alignment, 4);
  require(alignment != 0, "the PE has no FileAlignment");
  const uint32_t old_size = get(pe, optional + opt::size_of_headers, 4);
  const uint32_t new_size = align(
      static_cast<uint32_t>(header + headers_end - old_header), alignment);
  require(new_size >= old_size, "the DOS program is smaller than the linker's");
  require(old_size <= pe.size(), "SizeOfHeaders past the end of the file");

  Bytes out(dos);
  out.resize(header);
  out.insert(out.end(), pe.begin() + static_cast<long>(old_header),
             pe.begin() + static_cast<long>(headers_end));
  out.resize(new_size);
  out.insert(out.end(), pe.begin() + old_size, pe.end());

  // The same fields, now at the new headers' place.
  const size_t shift = header - old_header;
  const uint32_t moved = new_size - old_size;
  put(out, optional + shift + opt::size_of_headers, 4, new_size);
  for (unsigned i = 0; i < sections; ++i) {
    const size_t s = table + shift + i * section::size;
    require(get(out, s + section::virtual_address, 4) >= new_size,
            "the headers would overlap the first section");
    require(get(out, s + section::pointer_to_relocations, 4) == 0 &&
                get(out, s + section::pointer_to_linenumbers, 4) == 0,
            "a section has relocations or line numbers");
    const uint32_t raw = get(out, s + section::pointer_to_raw_data, 4);
    if (raw != 0) {
      require(raw >= old_size, "a section's data lies among the headers");
      put(out, s + section::pointer_to_raw_data, 4, raw + moved);
    }
  }
  const size_t sum = optional + shift + opt::check_sum;
  put(out, sum, 4, check_sum(out, sum));
  return out;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fputs("usage: put-stub DOS-PROGRAM PE OUTPUT\n", stderr);
    return 2;
  }
  try {
    const Bytes out = put_stub(read(argv[1]), read(argv[2]));
    std::ofstream f(argv[3], std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(out.data()),
            static_cast<std::streamsize>(out.size()));
    f.close();
    require(f.good(), std::string("cannot write ") + argv[3]);
    namespace fs = std::filesystem;
    fs::permissions(argv[3],
                    fs::perms::owner_exec | fs::perms::group_exec |
                        fs::perms::others_exec,
                    fs::perm_options::add);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "put-stub: %s\n", e.what());
    std::remove(argv[3]);
    return 1;
  }
  return 0;
}

#pragma once

// Where the fields of a PE file stand, by the names that the format gives
// them, and how one is read and written: for put-stub, and for the tests
// that read what it made. Bytes is any container of chars or unsigned
// chars.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace pe {

// In the MZ header, the DOS program's, in front of the PE.
namespace mz {
constexpr size_t e_lfanew = 0x3C; // where the PE signature stands
} // namespace mz
// In the file header, which follows the 4-byte signature.
namespace coff {
constexpr size_t size = 20;
constexpr size_t machine = 0;
constexpr size_t number_of_sections = 2;
constexpr size_t pointer_to_symbol_table = 8;
constexpr size_t size_of_optional_header = 16;
constexpr size_t characteristics = 18;
} // namespace coff
// In the optional header (PE32), which follows the file header.
namespace opt {
constexpr size_t magic = 0;
constexpr unsigned pe32 = 0x10B;
constexpr size_t address_of_entry_point = 16;
constexpr size_t file_alignment = 36;
constexpr size_t size_of_headers = 60;
constexpr size_t check_sum = 64;
constexpr size_t subsystem = 68;
constexpr size_t dll_characteristics = 70;
constexpr size_t number_of_rva_and_sizes = 92;
constexpr size_t data_directories = 96;
constexpr unsigned import_directory = 1;
constexpr unsigned security_directory = 4; // holds a file offset
constexpr unsigned debug_directory = 6;    // whose entries hold file offsets
// Where data directory D's entry stands: its address, then its size.
constexpr size_t data_directory(unsigned d) {
  return data_directories + size_t{8} * d;
}
} // namespace opt
// In a section header; the table of them follows the optional header.
namespace section {
constexpr size_t size = 40;
constexpr size_t name = 0;
constexpr size_t virtual_size = 8;
constexpr size_t virtual_address = 12;
constexpr size_t size_of_raw_data = 16;
constexpr size_t pointer_to_raw_data = 20;
constexpr size_t pointer_to_relocations = 24;
constexpr size_t pointer_to_linenumbers = 28;
} // namespace section
// In an entry of the import directory, one for each DLL; a zero name ends
// them.
namespace imports {
constexpr size_t size = 20;
constexpr size_t original_first_thunk = 0; // the names looked up
constexpr size_t name = 12;
constexpr size_t first_thunk = 16; // the same, until the loader binds them
} // namespace imports

// The little-endian field of WIDTH bytes at AT.
template <class Bytes> uint32_t get(const Bytes &b, size_t at, unsigned width) {
  if (at + width > b.size()) {
    throw std::runtime_error("a field lies past the end of the file");
  }
  uint32_t v = 0;
  for (unsigned i = width; i-- > 0;) {
    v = v << 8 | static_cast<unsigned char>(b[at + i]);
  }
  return v;
}

template <class Bytes>
void put(Bytes &b, size_t at, unsigned width, uint32_t v) {
  if (at + width > b.size()) {
    throw std::runtime_error("a field lies past the end of the file");
  }
  for (unsigned i = 0; i < width; ++i) {
    b[at + i] = static_cast<typename Bytes::value_type>(v >> (8 * i));
  }
}

// Where a PE file's headers stand: its signature, file header, optional
// header and table of section headers.
struct Headers {
  size_t signature, file_header, optional, sections;
};

template <class Bytes> Headers headers(const Bytes &b) {
  Headers h{};
  h.signature = get(b, mz::e_lfanew, 4);
  h.file_header = h.signature + 4;
  h.optional = h.file_header + coff::size;
  h.sections =
      h.optional + get(b, h.file_header + coff::size_of_optional_header, 2);
  return h;
}

} // namespace pe

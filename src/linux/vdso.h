#pragma once

// The clock without a system call: the kernel maps into every process a
// small shared object of its own, the vDSO, whose clock_gettime reads the
// time from a page that the kernel keeps up to date. Its ELF image is
// read once, at the start, from where the auxiliary vector says it lies
// (AT_SYSINFO_EHDR); where there is none (an emulator such as qemu-user,
// a kernel built without it) or its clock_gettime cannot be found, the
// clock is the system call, as before. The image is read within the
// bounds that its first loaded segment gives, and a symbol is taken only
// when it is defined there.

#include "linux/sys.h"

namespace sys {

// What the vDSO's clock_gettime is named is the CPU's header's
// vdso_clock_name.

using clock_function = long (*)(int, timespec *);

// The vDSO's clock_gettime, once found; null, the system call.
inline constinit clock_function vdso_clock = nullptr;

namespace elf {

// An ELF image's headers, in the words of this CPU: long is the size of
// an address on every CPU here, 4 bytes for the 32-bit ones.
struct header {
  unsigned char ident[16];
  unsigned short type, machine;
  unsigned version;
  unsigned long entry, phoff, shoff;
  unsigned flags;
  unsigned short ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
#if defined(__LP64__)
struct segment {
  unsigned type, flags;
  unsigned long offset, vaddr, paddr, filesz, memsz, align;
};
struct symbol {
  unsigned name;
  unsigned char info, other;
  unsigned short shndx;
  unsigned long value, size;
};
#else
struct segment {
  unsigned long type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
struct symbol {
  unsigned long name, value, size;
  unsigned char info, other;
  unsigned short shndx;
};
#endif
struct dynamic {
  long tag;
  unsigned long value;
};
constexpr unsigned long pt_load = 1, pt_dynamic = 2;
constexpr long dt_null = 0, dt_hash = 4, dt_strtab = 5, dt_symtab = 6,
               dt_strsz = 10;
constexpr unsigned char stt_func = 2;

inline bool same(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The address of the function NAME in the image at BASE, or null: its
// symbols are found through its dynamic segment, as a loader finds them,
// their count from the symbol hash table's (every CPU's vDSO has one).
inline clock_function find(unsigned char *base, const char *name) {
  const auto *h = reinterpret_cast<const header *>(base);
  if (h->ident[0] != 0x7f || h->ident[1] != 'E' || h->ident[2] != 'L' ||
      h->ident[3] != 'F' || h->phentsize != sizeof(segment)) {
    return nullptr;
  }
  // The segment that holds the headers: the image's extent, and where it
  // was linked to lie.
  const auto *segments = reinterpret_cast<const segment *>(base + h->phoff);
  const segment *first = nullptr, *dynamics = nullptr;
  for (unsigned i = 0; i < h->phnum; ++i) {
    if (segments[i].type == pt_load && segments[i].offset == 0) {
      first = &segments[i];
    } else if (segments[i].type == pt_dynamic) {
      dynamics = &segments[i];
    }
  }
  if (first == nullptr || dynamics == nullptr) {
    return nullptr;
  }
  const unsigned long extent = first->filesz;
  const auto within = [extent](unsigned long offset, unsigned long size) {
    return offset <= extent && size <= extent - offset;
  };
  // An address as linked, as an offset into the image.
  const auto at = [first](unsigned long address) {
    return address - first->vaddr;
  };
  if (!within(dynamics->offset, dynamics->filesz)) {
    return nullptr;
  }
  const auto *d = reinterpret_cast<const dynamic *>(base + dynamics->offset);
  unsigned long hash = 0, names = 0, names_size = 0, symbols = 0;
  for (unsigned long i = 0;
       i < dynamics->filesz / sizeof(dynamic) && d[i].tag != dt_null; ++i) {
    switch (d[i].tag) {
    case dt_hash:
      hash = at(d[i].value);
      break;
    case dt_strtab:
      names = at(d[i].value);
      break;
    case dt_strsz:
      names_size = d[i].value;
      break;
    case dt_symtab:
      symbols = at(d[i].value);
      break;
    default:
      break;
    }
  }
  // The hash table's words: buckets, then chains, one a symbol.
  if (hash == 0 || names == 0 || symbols == 0 || !within(hash, 8) ||
      !within(names, names_size)) {
    return nullptr;
  }
  const unsigned count = reinterpret_cast<const unsigned *>(base + hash)[1];
  if (!within(symbols, static_cast<unsigned long>(count) * sizeof(symbol))) {
    return nullptr;
  }
  const auto *y = reinterpret_cast<const symbol *>(base + symbols);
  const char *n = reinterpret_cast<const char *>(base + names);
  for (unsigned j = 0; j < count; ++j) {
    // A name that ends within the table, of a function defined in the
    // image.
    if (y[j].name >= names_size || y[j].shndx == 0 ||
        (y[j].info & 0xf) != stt_func || !within(at(y[j].value), 1)) {
      continue;
    }
    bool ends = false;
    for (unsigned long k = y[j].name; k < names_size && !ends; ++k) {
      ends = n[k] == '\0';
    }
    if (ends && same(n + y[j].name, name)) {
      return reinterpret_cast<clock_function>(base + at(y[j].value));
    }
  }
  return nullptr;
}

} // namespace elf

// The auxiliary vector's end, and its entry for the vDSO's image.
constexpr long at_null = 0, at_sysinfo_ehdr = 33;

// Finds the vDSO's clock from STACK, where the kernel started the process:
// the argument count, the arguments, a null, the environment, a null, and
// then the auxiliary vector, pairs of a type and a value up to a type 0,
// each a word: the vDSO's is the address of its image.
inline void find_vdso_clock(long *stack) {
  struct auxiliary {
    long type;
    unsigned char *value;
  };
  long *p = stack + 1 + stack[0] + 1;
  while (*p != 0) {
    ++p;
  }
  static_assert(sizeof(auxiliary) == 2 * sizeof(long));
  for (const auto *a = reinterpret_cast<const auxiliary *>(p + 1);
       a->type != at_null; ++a) {
    if (a->type == at_sysinfo_ehdr && a->value != nullptr) {
      vdso_clock = elf::find(a->value, vdso_clock_name);
      return;
    }
  }
}

// The clock, from the vDSO where it was found, else by the system call;
// the vDSO's own falls back to the system call for a clock it cannot
// read.
inline long clock(int which, timespec *t) {
  return vdso_clock != nullptr ? vdso_clock(which, t) : clock_gettime(which, t);
}

} // namespace sys

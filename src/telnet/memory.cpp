// memset and memcpy, which the compiler may call on its own to clear or
// copy a structure, even in a program with no C library. Their stores are
// volatile, so that the compiler cannot turn the loops back into calls to
// themselves; they are only ever given a few dozen bytes.

extern "C" void *memset(void *to, int c, unsigned long n) {
  auto *p = static_cast<volatile unsigned char *>(to);
  while (n-- != 0) {
    *p++ = static_cast<unsigned char>(c);
  }
  return to;
}

extern "C" void *memcpy(void *to, const void *from, unsigned long n) {
  auto *p = static_cast<volatile unsigned char *>(to);
  const auto *q = static_cast<const unsigned char *>(from);
  while (n-- != 0) {
    *p++ = *q++;
  }
  return to;
}

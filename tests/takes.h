#pragma once

// How a writer of the tests' own behaves: how many units it takes on its
// call-th call, offered n, where a negative number is a failed call. The
// write loop's test and the Windows program's choice of writes share them.

namespace takes {

using Take = long (*)(unsigned call, unsigned long offered);

inline long everything(unsigned, unsigned long n) { return long(n); }
inline long one_a_call(unsigned, unsigned long) { return 1; }
inline long hundred_then_fails(unsigned call, unsigned long) {
  return call == 0 ? 100 : -1;
}
inline long nothing(unsigned, unsigned long) { return 0; }
inline long fails(unsigned, unsigned long) { return -1; }

} // namespace takes

#pragma once

// Writes all of a text through a platform's one write call, for bytes and
// for 16-bit units alike. No library is used, so every nolibc build
// can have it.
//
// write(p, n) offers the n units from p and returns how many were taken, at
// most n, or zero or less when it took none. A write taken in part is
// carried on from where it stopped. A call that fails or takes nothing ends
// the loop, so it never runs forever.
//
// Returns how many units were not written: 0 when everything was taken, n
// when nothing was.
template <class Unit, class Write>
unsigned long write_all(Write write, const Unit *p, unsigned long n) {
  while (n != 0) {
    long taken = write(p, n);
    if (taken <= 0) {
      break;
    }
    p += taken;
    n -= static_cast<unsigned long>(taken);
  }
  return n;
}

#pragma once

// The server's live lines by the address that they come from, so that a
// new caller's count of lines from its address costs the same however many
// callers are held: a hash of address keys, in open addressing over twice
// as many places as there are lines, with linear probing; each place holds
// an address's key, its count of lines and the first of them, and the
// lines of one address are a list through the table of lines. A place
// that empties is filled by the keys after it that belong before it, so
// that no search ever passes a place that is no longer used.

#include "serving/source.h"

namespace serving {

template <unsigned lines> class by_address {
public:
  static constexpr unsigned none = 0xFFFF;
  static_assert(lines < none, "a line is numbered in 16 bits");

  // Every hash is SEED's, taken at the start, so that no caller can
  // choose addresses that all go to one place.
  void seed(unsigned long long s) { seed_ = s; }

  unsigned count(const address_key &k) const { return places_[find(k)].count; }
  // The first line from K, and the one after LINE, or none.
  unsigned first(const address_key &k) const {
    const place &p = places_[find(k)];
    return p.count == 0 ? none : p.first;
  }
  unsigned next(unsigned line) const { return next_[line]; }
  // Where K is kept, or would be: what the seed decides.
  unsigned where(const address_key &k) const { return find(k); }

  [[gnu::noinline]] void add(const address_key &k, unsigned line) {
    place &p = places_[find(k)];
    const unsigned short at = static_cast<unsigned short>(line);
    next_[line] = p.count == 0 ? none : p.first;
    previous_[line] = none;
    if (p.count != 0) {
      previous_[p.first] = at;
    }
    p.key = k;
    p.first = at;
    ++p.count;
  }

  // LINE, from K, which was added.
  [[gnu::noinline]] void remove(const address_key &k, unsigned line) {
    unsigned i = find(k);
    place &p = places_[i];
    const unsigned short before = previous_[line], after = next_[line];
    if (before == none) {
      p.first = after;
    } else {
      next_[before] = after;
    }
    if (after != none) {
      previous_[after] = before;
    }
    if (--p.count != 0) {
      return;
    }
    // The keys after the emptied place that would be searched for past
    // it are moved back into it.
    for (unsigned j = (i + 1) & mask; places_[j].count != 0;
         j = (j + 1) & mask) {
      const unsigned home = hash(places_[j].key);
      if (((j - home) & mask) >= ((j - i) & mask)) {
        places_[i] = places_[j];
        places_[j].count = 0;
        i = j;
      }
    }
  }

private:
  static constexpr unsigned places = 2 * lines;
  static_assert((places & (places - 1)) == 0, "the places are a power of 2");
  static constexpr unsigned mask = places - 1;

  struct place {
    address_key key;
    unsigned short count = 0, first = 0;
  };

  unsigned hash(const address_key &k) const {
    const unsigned long long h =
        (k.high * 0x9E3779B97F4A7C15ull ^ k.low) * (seed_ | 1);
    return static_cast<unsigned>(h >> 40) & mask;
  }

  // K's place, or the empty one where it would go.
  [[gnu::noinline]] unsigned find(const address_key &k) const {
    unsigned i = hash(k);
    while (places_[i].count != 0 && !(places_[i].key == k)) {
      i = (i + 1) & mask;
    }
    return i;
  }

  place places_[places];
  unsigned short next_[lines] = {}, previous_[lines] = {};
  // 0 until seeded, as every member is, so that the table takes no room in
  // the program's file.
  unsigned long long seed_ = 0;
};

} // namespace serving

#pragma once

// Text put together in a buffer of a fixed size, for the callers' log and
// the server's messages: what does not fit is cut. Numbers are written
// without dividing, which 32-bit ARM would do with a call to the C
// library that a program with none of it does not have.

namespace serving {

// V / D, for V below 1 << 31, as a multiplication and a shift: exact
// there, since D * M exceeds 2 to the SHIFT by less than D, which is at most
// 2 to the SHIFT - 31.
template <unsigned d> constexpr unsigned quotient(unsigned v) {
  static_assert(d > 1, "a divisor of 2 or more");
  constexpr unsigned bits = 32 - __builtin_clz(d - 1); // 2 to BITS >= D
  constexpr unsigned shift = 31 + bits;
  constexpr unsigned long long m = (1ull << shift) / d + 1;
  static_assert(m < 1ull << 32, "the multiplier takes 32 bits");
  return static_cast<unsigned>(static_cast<unsigned long long>(v) * m >> shift);
}

class text {
public:
  constexpr text() = default;
  constexpr text(char *buffer, unsigned size) : p_(buffer), size_(size) {}

  // Whether it takes anything: a closed text is one that was dropped.
  bool open() const { return size_ != 0; }
  unsigned length() const { return used_; }
  const char *data() const { return p_; }

  void put(const char *s) {
    for (; *s != '\0'; ++s) {
      put(*s);
    }
  }

  void put(char c) {
    if (used_ < size_) {
      p_[used_++] = c;
    }
  }

  // At most MOST bytes of S, each that is not printable ASCII (a control
  // character, a newline among them, DEL, or above ASCII) as '?': what a
  // caller chose, such as its TERM, can neither make a false line of the
  // log nor run past its field.
  void put_printable(const char *s, unsigned most) {
    for (unsigned i = 0; i < most && s[i] != '\0'; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      put(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
  }

  // In decimal; with FRACTION, the last that many digits after a point.
  void number(unsigned v, int fraction = 0) {
    static constexpr unsigned powers[] = {
        1000000000, 100000000, 10000000, 1000000, 100000,
        10000,      1000,      100,      10,      1};
    constexpr int count = sizeof powers / sizeof powers[0];
    bool started = false;
    for (int i = 0; i < count; ++i) {
      char digit = '0';
      while (v >= powers[i]) {
        v -= powers[i];
        ++digit;
      }
      const int place = count - 1 - i; // the digits that follow this one
      started = started || digit != '0' || place <= fraction;
      if (started) {
        put(digit);
        if (place == fraction && fraction != 0) {
          put('.');
        }
      }
    }
  }

  // In decimal, WIDTH digits at least, with leading zeros.
  void padded(unsigned v, int width) {
    unsigned bound = 10;
    for (int n = 1; n < width; ++n, bound *= 10) {
      if (v < bound) {
        put('0');
      }
    }
    number(v);
  }

  // In hexadecimal, lowercase, without leading zeros.
  void hex(unsigned v) {
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xF;
      started = started || d != 0 || shift == 0;
      if (started) {
        put(static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10));
      }
    }
  }

private:
  char *p_ = nullptr;
  unsigned size_ = 0;
  unsigned used_ = 0;
};

} // namespace serving

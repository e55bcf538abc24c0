#pragma once

// Fixed-length runs of characters whose length is part of their type, so
// that the compiler checks every width while the screen is put together.
// Nothing here runs in the program: it is all evaluated at compile time.
// No standard header is used, so the same code builds for DOS.

template <unsigned N> struct chars {
  char c[N];
  static constexpr unsigned size = N;
};

// The characters of a string literal, without its closing NUL.
template <unsigned N> constexpr chars<N - 1> lit(const char (&s)[N]) {
  chars<N - 1> t{};
  for (unsigned i = 0; i + 1 < N; ++i) {
    t.c[i] = s[i];
  }
  return t;
}

// N copies of one character.
template <unsigned N> constexpr chars<N> rep(char ch) {
  chars<N> t{};
  for (unsigned i = 0; i < N; ++i) {
    t.c[i] = ch;
  }
  return t;
}

template <unsigned A, unsigned B>
constexpr chars<A + B> operator+(const chars<A> &a, const chars<B> &b) {
  chars<A + B> t{};
  for (unsigned i = 0; i < A; ++i) {
    t.c[i] = a.c[i];
  }
  for (unsigned i = 0; i < B; ++i) {
    t.c[A + i] = b.c[i];
  }
  return t;
}

template <unsigned N> constexpr unsigned count(const chars<N> &t, char ch) {
  unsigned n = 0;
  for (char x : t.c) {
    n += x == ch ? 1 : 0;
  }
  return n;
}

template <unsigned N>
constexpr bool operator==(const chars<N> &a, const chars<N> &b) {
  for (unsigned i = 0; i < N; ++i) {
    if (a.c[i] != b.c[i]) {
      return false;
    }
  }
  return true;
}

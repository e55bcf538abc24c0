#pragma once

// The address that --listen takes: [ADDRESS:]PORT, where
// ADDRESS is IPv4's dotted four numbers or an IPv6 address in brackets,
// and PORT 1 to 65535. With no ADDRESS, every address of IPv6 and IPv4.

struct listen_address {
  enum family_t : unsigned char { any, ipv4, ipv6 } family = any;
  unsigned char addr[16] = {}; // ipv4: the first four
  unsigned short port = 0;     // in the machine's order
};

namespace address_parts {

constexpr int digit(char c, unsigned base) {
  unsigned v = c >= '0' && c <= '9'   ? unsigned(c - '0')
               : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
               : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                      : 99;
  return v < base ? int(v) : -1;
}

// A number of at most LIMIT from p to end, in BASE, with at least one and
// at most WIDTH digits; -1 when it is not one.
constexpr long number(const char *p, const char *end, unsigned base, int width,
                      long limit) {
  if (p == end || end - p > width) {
    return -1;
  }
  long v = 0;
  for (; p != end; ++p) {
    const int d = digit(*p, base);
    if (d < 0) {
      return -1;
    }
    v = v * base + d;
  }
  return v <= limit ? v : -1;
}

constexpr bool ipv4(const char *p, const char *end, unsigned char *out) {
  for (int i = 0; i < 4; ++i) {
    const char *dot = p;
    while (dot != end && *dot != '.') {
      ++dot;
    }
    if ((i < 3) != (dot != end)) {
      return false;
    }
    const long v = number(p, dot, 10, 3, 255);
    if (v < 0) {
      return false;
    }
    out[i] = static_cast<unsigned char>(v);
    p = dot == end ? end : dot + 1;
  }
  return true;
}

// Eight groups of hexadecimal digits, or fewer with one "::" standing for
// the groups of zeros left out.
constexpr bool ipv6(const char *p, const char *end, unsigned char *out) {
  unsigned short groups[8] = {};
  int n = 0, gap = -1;
  if (end - p >= 2 && p[0] == ':' && p[1] == ':') {
    gap = 0;
    p += 2;
  }
  while (p != end) {
    const char *colon = p;
    while (colon != end && *colon != ':') {
      ++colon;
    }
    const long v = number(p, colon, 16, 4, 0xFFFF);
    if (v < 0 || n == 8) {
      return false;
    }
    groups[n++] = static_cast<unsigned short>(v);
    if (colon == end) {
      p = end;
    } else if (colon + 1 != end && colon[1] == ':') {
      if (gap >= 0) {
        return false;
      }
      gap = n;
      p = colon + 2;
    } else if (colon + 1 == end) {
      return false;
    } else {
      p = colon + 1;
    }
  }
  if (gap < 0 ? n != 8 : n == 8) {
    return false;
  }
  unsigned short all[8] = {};
  const int tail = gap < 0 ? 0 : n - gap;
  for (int i = 0; i < n - tail; ++i) {
    all[i] = groups[i];
  }
  for (int i = 0; i < tail; ++i) {
    all[8 - tail + i] = groups[n - tail + i];
  }
  for (int i = 0; i < 8; ++i, out += 2) {
    out[0] = static_cast<unsigned char>(all[i] >> 8);
    out[1] = static_cast<unsigned char>(all[i]);
  }
  return true;
}

} // namespace address_parts

// Reads TEXT, a string closed by a NUL; false when it is not an address.
constexpr bool parse_listen_address(const char *text, listen_address &a) {
  using namespace address_parts;
  const char *end = text;
  while (*end != '\0') {
    ++end;
  }
  const char *colon = end;
  while (colon != text && colon[-1] != ':') {
    --colon;
  }
  const long port = number(colon, end, 10, 5, 65535);
  if (port <= 0) {
    return false;
  }
  a = listen_address{};
  a.port = static_cast<unsigned short>(port);
  if (colon == text) {
    return true;
  }
  const char *host_end = colon - 1;
  if (*text == '[') {
    a.family = listen_address::ipv6;
    return host_end - text >= 2 && host_end[-1] == ']' &&
           ipv6(text + 1, host_end - 1, a.addr);
  }
  a.family = listen_address::ipv4;
  return ipv4(text, host_end, a.addr);
}

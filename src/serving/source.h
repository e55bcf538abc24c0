#pragma once

// Where a caller comes from: its address, as IPv6 has it (an IPv4 caller
// mapped, ::ffff:a.b.c.d, whichever socket took it), and its port; which
// callers count as one address for the limit of callers from one; and
// both as the callers' log writes them.

#include "serving/text.h"

namespace serving {

// Room for the kernel's address of an IPv4 or IPv6 socket (sockaddr_in,
// sockaddr_in6), as accept and getsockname write it: its family first,
// in the machine's order, then the port in the network's, then the
// address (IPv4's at 4, IPv6's at 8). The layout is Linux's on every CPU, and
// the C library's too, so neither program's system calls are needed to read it.
struct socket_address {
  unsigned short family = 0;
  unsigned char port[2] = {};
  unsigned char rest[24] = {}; // IPv4's address; IPv6's flow, address, scope
  static constexpr unsigned short inet = 2, inet6 = 10; // AF_INET, AF_INET6
};
static_assert(sizeof(socket_address) == 28, "the size of sockaddr_in6");

// A port, or any 16-bit number, between the machine's order and the
// network's: the same swap both ways.
constexpr unsigned short network_order(unsigned short v) {
  return static_cast<unsigned short>(v >> 8 | v << 8);
}

// What the limit of callers from one address counts by: the IPv4 address,
// or the IPv6 /64, as two numbers.
struct address_key {
  unsigned long long high = 0, low = 0;
  bool operator==(const address_key &) const = default;
};

struct source {
  unsigned char addr[16] = {};
  unsigned short port = 0; // in the machine's order

  static source of(const socket_address &a) {
    source s;
    if (a.family == socket_address::inet6) {
      for (int i = 0; i < 16; ++i) {
        s.addr[i] = a.rest[4 + i];
      }
    } else {
      s.addr[10] = s.addr[11] = 0xFF;
      for (int i = 0; i < 4; ++i) {
        s.addr[12 + i] = a.rest[i];
      }
    }
    s.port = static_cast<unsigned short>(a.port[0] << 8 | a.port[1]);
    return s;
  }

  bool ipv4() const {
    for (int i = 0; i < 10; ++i) {
      if (addr[i] != 0) {
        return false;
      }
    }
    return addr[10] == 0xFF && addr[11] == 0xFF;
  }

  // One address for the limit: the same IPv4 address, or the same IPv6
  // /64, the network that one home or one server is given, from which a
  // caller may take any address it likes.
  // An IPv4 address is mapped, so its low half is never 0 as an IPv6
  // one's is.
  address_key key() const {
    address_key k;
    for (int i = 0; i < 8; ++i) {
      k.high = k.high << 8 | addr[i];
      k.low = k.low << 8 | addr[8 + i];
    }
    if (!ipv4()) {
      k.low = 0;
    }
    return k;
  }
  bool same_address(const source &o) const { return key() == o.key(); }

  // 192.0.2.7:40112, or [2001:db8::7]:40112, the longest run of two or
  // more zero groups written as "::".
  void write(text &out) const {
    if (ipv4()) {
      for (int i = 12; i < 16; ++i) {
        out.number(addr[i]);
        out.put(i < 15 ? "." : "");
      }
    } else {
      unsigned group[8];
      int run = 0, longest = 0, at = 8;
      const unsigned char *b = addr;
      for (int i = 0; i < 8; ++i, b += 2) {
        group[i] = static_cast<unsigned>(b[0] << 8 | b[1]);
        run = group[i] == 0 ? run + 1 : 0;
        if (run > longest && run > 1) {
          longest = run;
          at = i + 1 - run;
        }
      }
      out.put("[");
      for (int i = 0; i < 8; ++i) {
        if (i == at) {
          out.put("::");
          i += longest - 1;
          continue;
        }
        if (i != 0 && i != at + longest) {
          out.put(":");
        }
        out.hex(group[i]);
      }
      out.put("]");
    }
    out.put(":");
    out.number(port);
  }
};

} // namespace serving

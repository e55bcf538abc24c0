#pragma once

// Where a caller comes from: its address, as IPv6 has it (an IPv4 caller
// mapped, ::ffff:a.b.c.d, whichever socket took it), and its port; which
// callers count as one address for the limit of callers from one; and
// both as the callers' log writes them.

#include "linux/sys.h"
#include "telnet/text.h"

namespace telnet {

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

  static source of(const sys::sockaddr_any &a) {
    source s;
    if (a.family == sys::af_inet6) {
      for (int i = 0; i < 16; ++i) {
        s.addr[i] = a.in6.addr[i];
      }
      s.port = a.in6.port;
    } else {
      s.addr[10] = s.addr[11] = 0xFF;
      for (int i = 0; i < 4; ++i) {
        s.addr[12 + i] = a.in.addr[i];
      }
      s.port = a.in.port;
    }
    s.port = network_order(s.port);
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

} // namespace telnet

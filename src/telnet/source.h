#pragma once

// Where a caller comes from: its address, as IPv6 has it (an IPv4 caller
// mapped, ::ffff:a.b.c.d, whichever socket took it), and its port; which
// callers count as one address for the limit of callers from one; and
// both as the callers' log writes them.

#include "linux/sys.h"
#include "telnet/text.h"

namespace telnet {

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
    s.port = static_cast<unsigned short>(s.port >> 8 | s.port << 8);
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
  bool same_address(const source &o) const {
    const bool v4 = ipv4();
    if (v4 != o.ipv4()) {
      return false;
    }
    const int bytes = v4 ? 16 : 8;
    for (int i = 0; i < bytes; ++i) {
      if (addr[i] != o.addr[i]) {
        return false;
      }
    }
    return true;
  }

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

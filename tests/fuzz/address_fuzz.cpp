// libFuzzer's target for --listen's address: parse_listen_address takes
// what the C library's inet_pton takes, with the same bytes, and a port
// from 1 to 65535 of at most five digits, and nothing else. Two forms of
// inet_pton's it leaves out, and may refuse: IPv4 inside IPv6
// ("[::ffff:1.2.3.4]"); and it reads an IPv4 number with leading zeros,
// which inet_pton refuses, as decimal.

#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "serving/address.h"

namespace {

// Whether TEXT is a port, as the usage says.
bool port(const std::string &text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long p = std::strtol(text.c_str(), nullptr, 10);
  return p >= 1 && p <= 65535;
}

// TEXT, dotted IPv4, without the leading zeros of each part of at most
// three characters.
std::string without_leading_zeros(const std::string &text) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t dot = std::min(text.find('.', at), text.size());
    std::string part = text.substr(at, dot - at);
    while (part.size() > 1 && part.size() <= 3 && part[0] == '0') {
      part.erase(0, 1);
    }
    out += part;
    if (dot == text.size()) {
      return out;
    }
    out += '.';
    at = dot + 1;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (text.find('\0') != std::string::npos) {
    return 0;
  }
  // Exactly the text and its NUL, so that a read past them is caught.
  const auto copy = std::make_unique<char[]>(size + 1);
  std::memcpy(copy.get(), text.c_str(), size + 1);
  listen_address a;
  const bool parsed = parse_listen_address(copy.get(), a);

  const std::size_t colon = text.rfind(':');
  const std::string host =
      colon == std::string::npos ? "" : text.substr(0, colon);
  const std::string digits =
      colon == std::string::npos ? text : text.substr(colon + 1);
  unsigned char addr[16] = {};
  bool expected = port(digits);
  listen_address::family_t family = listen_address::any;
  bool may_refuse = false;
  if (expected && colon != std::string::npos) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      family = listen_address::ipv6;
      const std::string inside = host.substr(1, host.size() - 2);
      expected = inet_pton(AF_INET6, inside.c_str(), addr) == 1;
      may_refuse = inside.find('.') != std::string::npos;
    } else {
      family = listen_address::ipv4;
      expected =
          inet_pton(AF_INET, without_leading_zeros(host).c_str(), addr) == 1;
    }
  }
  if (parsed != expected && !(may_refuse && !parsed)) {
    std::abort();
  }
  if (parsed && (a.family != family ||
                 a.port != std::strtol(digits.c_str(), nullptr, 10) ||
                 std::memcmp(a.addr, addr, sizeof addr) != 0)) {
    std::abort();
  }
  return 0;
}

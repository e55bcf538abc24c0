// libFuzzer's target for the telnet filter: whatever a caller sends, cut
// into reads anywhere, the filter finds the same keys as it does in the
// whole, and they are the data that a telnet client's own decoder
// (bench/telnet_client.h, written apart) finds in it, whole or cut. The
// first byte says where the reads are cut: every N bytes, N from 1 to 16.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telnet/telnet_input.h"
#include "telnet_client.h"

namespace {

std::string keys(std::string_view sent, std::size_t read) {
  telnet_input in;
  std::string k;
  for (std::size_t at = 0; at < sent.size(); at += read) {
    for (const char c : sent.substr(at, read)) {
      if (in.key(static_cast<unsigned char>(c))) {
        k += c;
      }
    }
  }
  return k;
}

std::string shown(std::string_view sent, std::size_t read) {
  telnet_client client;
  std::string s;
  for (std::size_t at = 0; at < sent.size(); at += read) {
    client.take(sent.substr(at, read), s);
  }
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t read = 1 + data[0] % 16;
  const std::string_view sent(reinterpret_cast<const char *>(data) + 1,
                              size - 1);
  const std::string whole = keys(sent, sent.size() + 1);
  if (keys(sent, read) != whole || shown(sent, sent.size() + 1) != whole ||
      shown(sent, read) != whole) {
    std::abort();
  }
  return 0;
}

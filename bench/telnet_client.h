#pragma once

// What a telnet client shows of what it is sent: the data, with the
// commands taken out. A command is IAC and one byte; IAC WILL, WONT, DO or
// DONT and an option; or IAC SB, up to IAC SE, inside which IAC and any
// byte is a pair. IAC IAC stands for the byte 0xFF. The caller's own,
// written apart from the server's filter so that a fault in one is not
// hidden by the same fault in the other: it holds back a command that a
// read cut, and reads each command whole once the rest has come.

#include <cstddef>
#include <string>
#include <string_view>

class telnet_client {
public:
  // Appends to SHOWN the data of the next bytes that came.
  void take(std::string_view bytes, std::string &shown) {
    held_.append(bytes);
    std::size_t i = 0;
    while (i < held_.size()) {
      if (held_[i] != iac) {
        shown += held_[i++];
        continue;
      }
      const std::size_t n = command(i);
      if (n == 0) {
        break;
      }
      if (held_[i + 1] == iac) {
        shown += iac;
      }
      i += n;
    }
    held_.erase(0, i);
  }

private:
  static constexpr char iac = '\xFF', se = '\xF0', sb = '\xFA', will = '\xFB',
                        dont = '\xFE';

  // The length of the command at AT, which begins with IAC; 0 when the
  // rest of it has not come yet.
  std::size_t command(std::size_t at) const {
    if (at + 1 >= held_.size()) {
      return 0;
    }
    const char c = held_[at + 1];
    if (c >= will && c <= dont) {
      return at + 2 < held_.size() ? 3 : 0;
    }
    if (c != sb) {
      return 2;
    }
    for (std::size_t j = at + 2; j + 1 < held_.size(); ++j) {
      if (held_[j] == iac) {
        if (held_[j + 1] == se) {
          return j + 2 - at;
        }
        ++j;
      }
    }
    return 0;
  }

  std::string held_; // what a read cut, from its IAC
};

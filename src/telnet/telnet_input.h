#pragma once

// What a caller sends, told apart: the telnet commands that its client
// sends by itself (IAC WILL, WONT, DO or DONT and an option; IAC SB ...
// IAC SE; any other IAC and its command) and the keys that its user
// presses, every other byte, IAC IAC among them, which stands for 0xFF.
// A command may be split across reads: the state carries over.

class telnet_input {
public:
  static constexpr unsigned char iac = 255, will = 251, wont = 252, do_ = 253,
                                 dont = 254, sb = 250, se = 240;

  // Takes the next byte; true when it is a key.
  constexpr bool key(unsigned char c) {
    switch (state_) {
    case state::data:
      if (c == iac) {
        state_ = state::command;
        return false;
      }
      return true;
    case state::command:
      if (c == iac) {
        state_ = state::data;
        return true;
      }
      state_ = c >= will ? state::option : c == sb ? state::sub : state::data;
      return false;
    case state::option:
      state_ = state::data;
      return false;
    case state::sub:
      if (c == iac) {
        state_ = state::sub_command;
      }
      return false;
    case state::sub_command:
      state_ = c == se ? state::data : state::sub;
      return false;
    }
    return false;
  }

private:
  enum class state : unsigned char { data, command, option, sub, sub_command };
  state state_ = state::data;
};

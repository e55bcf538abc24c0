#pragma once

// One SSH caller, in a process of its own that the server forks for it:
// the handshake, then "none" for any user name, then one session channel,
// with a pty request or none, on which the shell is the screen. With a
// pty the caller is sent what a telnet line sends a terminal (the screen
// in code page 437, then the question, and the redraw in UTF-8 to a
// terminal that answers so); with none, the screen's bytes alone, as a
// script takes them. The line is held until a key, the end of the
// caller's input, or the hold time; then it is sent exit status 0, the
// end of the data and the channel's close, and given the linger to close
// the connection itself. Everything else is refused: a command, a
// subsystem (sftp, scp), the environment, X11 and agent forwarding, every
// other channel (a second session, -L and -D's direct-tcpip) and every
// global request (-R's tcpip-forward).
//
// The server kills the process at the deadline, whatever it is doing (a
// caller who stops in the handshake, or never asks for a channel, is let
// go so); SIGTERM ends the hold at once. What became of the line is
// written into REPORT, which the server reads when the process has ended.

#include <csignal>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <unistd.h>

#include "serving/libc_calls.h"
#include "ssh/report.h"
#include "telnet/charset.h"
#include "telnet/limits.h"
#include "telnet/line.h"

namespace ssh_server {

// What a caller with a pty is sent first: the screen, then the question
// to its terminal (telnet/charset.h).
constexpr auto pty_greeting = composed_banner + telnet::question;
// What is sent to a terminal that answers UTF-8: the redraw.
constexpr auto redraw = telnet::clear + composed_banner_utf8;

inline volatile std::sig_atomic_t stopping = 0;

class caller {
public:
  caller(report &r, const telnet::timing &t, telnet::ms start,
         telnet::charset how)
      : report_(r), timing_(t), start_(start), how_(how) {}

  // Serves the caller on FD, with the host key of BIND, the signals of
  // MASK unblocked once SIGTERM ends the hold; never returns.
  [[noreturn]] void serve(ssh_bind bind, int fd, const sigset_t &mask) {
    struct sigaction a = {};
    a.sa_handler = [](int) { stopping = 1; };
    sigaction(SIGTERM, &a, nullptr);
    sigaction(SIGINT, &a, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);

    session_ = ssh_new();
    if (session_ == nullptr || ssh_bind_accept_fd(bind, session_, fd) != 0) {
      finish();
    }
    // Bounded by the server's deadline, which kills the process; libssh's
    // own timeout lies past it.
    long seconds = (timing_.hold + timing_.linger) / 1000 + 1;
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_set_auth_methods(session_, SSH_AUTH_METHOD_NONE);

    ssh_callbacks_init(&server_callbacks_);
    server_callbacks_.userdata = this;
    server_callbacks_.auth_none_function = [](ssh_session, const char *,
                                              void *) {
      return static_cast<int>(SSH_AUTH_SUCCESS);
    };
    server_callbacks_.channel_open_request_session_function = [](ssh_session,
                                                                 void *self) {
      return static_cast<caller *>(self)->open_channel();
    };
    ssh_set_server_callbacks(session_, &server_callbacks_);

    ssh_callbacks_init(&channel_callbacks_);
    channel_callbacks_.userdata = this;
    channel_callbacks_.channel_pty_request_function =
        [](ssh_session, ssh_channel, const char *term, int, int, int, int,
           void *self) { return static_cast<caller *>(self)->pty(term); };
    channel_callbacks_.channel_pty_window_change_function =
        [](ssh_session, ssh_channel, int, int, int, int, void *) { return 0; };
    channel_callbacks_.channel_shell_request_function =
        [](ssh_session, ssh_channel, void *self) {
          return static_cast<caller *>(self)->shell();
        };
    channel_callbacks_.channel_data_function = [](ssh_session, ssh_channel,
                                                  void *data, uint32_t n,
                                                  int is_stderr, void *self) {
      return static_cast<caller *>(self)->input(
          static_cast<const unsigned char *>(data), n, is_stderr != 0);
    };
    channel_callbacks_.channel_eof_function = [](ssh_session, ssh_channel,
                                                 void *self) {
      static_cast<caller *>(self)->end_hold(telnet::ending::hang_up);
    };
    channel_callbacks_.channel_close_function = [](ssh_session, ssh_channel,
                                                   void *self) {
      auto &c = *static_cast<caller *>(self);
      c.end_hold(telnet::ending::hang_up);
      c.closed_ = true;
    };

    if (ssh_handle_key_exchange(session_) != SSH_OK) {
      end_hold(stopping != 0 ? telnet::ending::stop : telnet::ending::hang_up);
      finish();
    }
    report_.reached = stage::authenticating;
    ssh_event event = ssh_event_new();
    if (event == nullptr || ssh_event_add_session(event, session_) != SSH_OK) {
      finish();
    }
    for (;;) {
      const telnet::ms at = serving::libc_calls::now();
      if (stopping != 0) {
        end_hold(telnet::ending::stop);
      }
      if (holding_ && telnet::until(at, start_ + timing_.hold) == 0) {
        end_hold(telnet::ending::hold_time);
      }
      if (!send_due()) {
        finish();
      }
      if (!holding_ && !shut_ && !redraw_due_ && sent_ == length_) {
        if (channel_ == nullptr || closed_) {
          finish(); // no channel to end the data on
        }
        shut_ = true;
        linger_until_ = at + timing_.linger;
        ssh_channel_request_send_exit_status(channel_, 0);
        ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_);
      }
      if (shut_ && (closed_ || telnet::until(at, linger_until_) == 0)) {
        finish();
      }
      const int status = ssh_get_status(session_);
      if ((status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
        end_hold(telnet::ending::hang_up);
        finish();
      }
      const telnet::ms next = shut_ ? linger_until_ : start_ + timing_.hold;
      const int r = ssh_event_dopoll(event, telnet::until(at, next));
      if (r == SSH_ERROR && stopping == 0) {
        end_hold(telnet::ending::hang_up);
        finish();
      }
    }
  }

private:
  ssh_channel open_channel() {
    if (channel_ != nullptr) {
      return nullptr; // one session channel, no second
    }
    channel_ = ssh_channel_new(session_);
    if (channel_ != nullptr) {
      ssh_set_channel_callbacks(channel_, &channel_callbacks_);
      report_.reached = stage::channel;
    }
    return channel_;
  }

  // A pty before the shell; its TERM, in the letters that a name of one
  // takes, for the log.
  int pty(const char *term) {
    if (started_ || report_.pty) {
      return 1;
    }
    report_.pty = true;
    unsigned n = 0;
    for (; term != nullptr && *term != '\0' && n + 1 < sizeof report_.term;
         ++term) {
      const char c = *term;
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                         c == '+' || c == '_';
      report_.term[n++] = plain ? c : '?';
    }
    report_.term[n] = '\0';
    return 0;
  }

  // The shell is the screen: with a pty, as a terminal is sent it on a
  // telnet line; without, its bytes alone.
  int shell() {
    if (started_) {
      return 1;
    }
    started_ = true;
    report_.reached = stage::shown;
    if (how_ == telnet::charset::utf8) {
      from(composed_banner_utf8.c, composed_banner_utf8.size, true);
    } else if (report_.pty && how_ == telnet::charset::ask) {
      from(pty_greeting.c, pty_greeting.size, false);
      asking_ = true;
    } else {
      from(composed_banner.c, composed_banner.size, false);
    }
    return 0;
  }

  // The caller's data: the answer, or a key; past the input cap it is no
  // longer taken, and the channel's window then holds the caller back.
  int input(const unsigned char *data, uint32_t n, bool is_stderr) {
    if (taken_ >= telnet_limits::input_bytes) {
      return 0;
    }
    taken_ += n;
    // Before the shell it is sent nothing, and nothing it sends is a key.
    for (uint32_t i = 0; i < n && started_ && !is_stderr; ++i) {
      data_byte(data[i]);
    }
    if (taken_ >= telnet_limits::input_bytes) {
      end_hold(telnet::ending::input_limit);
    }
    return static_cast<int>(n);
  }

  void data_byte(unsigned char c) {
    if (!asking_) {
      end_hold(telnet::ending::key);
      return;
    }
    switch (reply_.take(c)) {
    case telnet::answer::partial:
      return;
    case telnet::answer::utf8:
      redraw_due_ = holding_;
      break;
    case telnet::answer::single_byte:
      break;
    case telnet::answer::key:
      end_hold(telnet::ending::key);
      break;
    }
    asking_ = false;
  }

  void end_hold(telnet::ending how) {
    if (holding_) {
      holding_ = false;
      report_.why = how;
    }
  }

  void from(const char *data, unsigned length, bool utf8) {
    data_ = data;
    length_ = length;
    sent_ = 0;
    report_.utf8 = utf8;
    report_.shown = 0;
  }

  // Sends what is due: the greeting, then the redraw; false when the
  // caller is gone.
  bool send_due() {
    if (channel_ == nullptr || closed_) {
      return true;
    }
    if (sent_ == length_ && redraw_due_) {
      redraw_due_ = false;
      from(redraw.c, redraw.size, true);
      screen_at_ = telnet::clear.size;
    }
    if (sent_ < length_) {
      const int n = ssh_channel_write(channel_, data_ + sent_, length_ - sent_);
      if (n < 0) {
        return false;
      }
      sent_ += static_cast<unsigned>(n);
      const unsigned whole = report_.utf8 ? banner_utf8_length : banner_length;
      const unsigned past = sent_ > screen_at_ ? sent_ - screen_at_ : 0;
      report_.shown = past < whole ? past : whole;
    }
    return true;
  }

  [[noreturn]] void finish() {
    if (session_ != nullptr) {
      ssh_disconnect(session_);
    }
    _exit(0);
  }

  report &report_;
  telnet::timing timing_;
  telnet::ms start_;
  telnet::charset how_;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  ssh_server_callbacks_struct server_callbacks_{};
  ssh_channel_callbacks_struct channel_callbacks_{};
  const char *data_ = nullptr;
  unsigned length_ = 0, sent_ = 0, screen_at_ = 0, taken_ = 0;
  telnet::ms linger_until_ = 0;
  bool holding_ = true, started_ = false, asking_ = false;
  bool redraw_due_ = false, shut_ = false, closed_ = false;
  telnet::answer reply_;
};

} // namespace ssh_server

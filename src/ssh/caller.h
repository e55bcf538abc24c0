#pragma once

// One SSH caller, a line of the serving core (ssh/protocol.h), served in
// its one event loop on a libssh session that never blocks: the key exchange,
// then a login by any method, then one session channel, with a pty request or
// none, on which the shell is the screen. With a pty the caller is sent what a
// telnet line sends a terminal (the screen in code page 437, then the question,
// and the redraw in UTF-8 to a terminal that answers so); with none, the
// screen's bytes alone, as a script takes them. The line is held until a
// key, the end of the caller's input, or the hold time from the screen;
// then it is sent exit status 0, the end of the data and the channel's
// close, and given the linger to close the connection itself. Everything
// else is refused: a command, a subsystem (sftp, scp), a pty after the
// shell, the environment, X11 and agent forwarding, every other channel
// (a second session, -L and -D's direct-tcpip) and every global request
// (-R's tcpip-forward).
//
// Any login is let in, since the board asks nothing of anyone: "none", a
// password, keyboard-interactive, and a key, whose offer without a
// signature is answered that the key would do (the protocol's PK_OK) and
// whose signature, when it comes, libssh checks; a wrong one is refused.
//
// Its times: until the screen, the grace time from the connection (the
// key exchange and the login, a host-key question read among them), in
// which the core counts it among the callers in their handshake; from
// the screen, the hold and then the linger. libssh reads and writes the
// socket only when the server's wait says it may: what it cannot write at
// once it keeps, and the server waits for the socket to take more.

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "serving/charset.h"
#include "serving/clock.h"
#include "serving/log_words.h"
#include "ssh/limits.h"

namespace ssh {

using serving::ending;
using serving::ms;
using serving::timing;

// What a caller with a pty is sent first: the screen, then the question
// to its terminal (serving/charset.h).
constexpr auto pty_greeting = composed_banner + serving::question;
// What is sent to a terminal that answers UTF-8: the redraw.
constexpr auto redraw = serving::clear + composed_banner_utf8;

// How far a caller came, for the callers' log.
enum class stage : unsigned char {
  handshake,      // the key exchange, not finished
  authenticating, // keys exchanged; no session channel yet
  channel,        // a session channel, no shell asked for
  shown,          // the shell asked for: the screen sent, or being sent
};

class caller {
public:
  bool live = false;
  ending why = ending::none;
  stage reached = stage::handshake;
  bool pty_asked = false; // a pty was asked for
  bool utf8 = false;      // the screen sent is in UTF-8
  char term[24] = {};     // the pty's TERM, in letters a name takes

  // Takes the caller on FD, with the host key and algorithms of BIND;
  // false when libssh cannot (the socket is then closed).
  bool begin(ssh_bind bind, int fd, ms at, const timing &t,
             serving::charset how) {
    *this = caller{};
    how_ = how;
    end_by_ = at + t.grace;
    fd_ = fd;
    session_ = ssh_new();
    if (session_ == nullptr) {
      close(fd);
      return false;
    }
    // The bind's algorithms are the session's once it takes the socket;
    // compression is then taken off, which libssh offers by default and
    // which costs a caller hundreds of KiB.
    if (ssh_bind_accept_fd(bind, session_, fd) != SSH_OK ||
        ssh_options_set(session_, SSH_OPTIONS_COMPRESSION_C_S, "none") != 0 ||
        ssh_options_set(session_, SSH_OPTIONS_COMPRESSION_S_C, "none") != 0) {
      // The socket is the session's once it has taken it, and closed
      // with it; before, it is still the caller's to close.
      const bool taken = ssh_get_fd(session_) == fd;
      end();
      if (!taken) {
        close(fd);
      }
      return false;
    }
    ssh_set_blocking(session_, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    ssh_set_auth_methods(
        session_, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD |
                      SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_INTERACTIVE);
    set_callbacks();
    // Its version, sent at once; the rest as the caller answers. The
    // session's socket is then in libssh's own wait, which an event of
    // its own takes over, to be looked at after the key exchange.
    live = true;
    event_ = ssh_event_new();
    if (event_ == nullptr) {
      end();
      return false;
    }
    key_exchange();
    if (live && ssh_event_add_session(event_, session_) != SSH_OK) {
      end();
      return false;
    }
    return true;
  }

  int fd() const { return fd_; }

  // What the server's wait is to watch for: the caller's input, and the
  // socket's room while libssh holds output it could not write.
  unsigned events() const {
    return EPOLLIN |
           ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0 ? EPOLLOUT
                                                                    : 0u);
  }

  // The time of its next step that no event brings.
  ms next(const timing &t) const {
    return holding_ && timed_ ? shown_at_ + t.hold : end_by_;
  }

  bool before_screen() const { return reached != stage::shown; }

  // Bytes of the screen sent, of screen_size().
  unsigned shown() const {
    const unsigned past = sent_ > screen_at_ ? sent_ - screen_at_ : 0;
    return past < screen_size() ? past : screen_size();
  }
  unsigned screen_size() const {
    return utf8 ? banner_utf8_length : banner_length;
  }

  // One step, for what the wait reported and the time; no longer live
  // when it has ended.
  void step(unsigned reported, ms at, const timing &t) {
    if ((reported & EPOLLIN) != 0) {
      // Each key exchange takes a wake at least, the client waiting for
      // the server's half of it: so the wakes before the screen bound
      // the key exchanges that a caller makes the server do before it
      // has logged in.
      if (++wakes_ > (reached == stage::shown ? ssh_limits::input_wakes
                                              : ssh_limits::handshake_wakes)) {
        end_hold(ending::input_limit);
        finish();
        return;
      }
    }
    // Before the screen every message is answered at once, and the
    // client's next waits for the answer's acknowledgement (its small
    // writes held back until the last is acknowledged): so each is
    // acknowledged at once, not after the kernel's delay of 40 ms.
    if (reached != stage::shown) {
      const int on = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    // A read or a write may bring more to do (a key, the room for the
    // rest of the screen): a few rounds, each with libssh's own look at
    // the socket, which never waits.
    for (int round = 0; round < 3 && live; ++round) {
      if (reached == stage::handshake) {
        key_exchange();
      } else if (ssh_event_dopoll(event_, 0) == SSH_ERROR) {
        gone();
      }
      if (live) {
        act(at, t);
      }
      if (!live || (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) == 0) {
        break;
      }
    }
    // Let go, the caller still there: before the screen, at the grace
    // time; after it, at the linger, its hold's end as it came.
    if (live && until_(at, end_by_) == 0) {
      end_hold(reached == stage::shown ? ending::deadline : ending::grace_time);
      finish();
    }
  }

  // The server stops: a caller before the screen is let go at its next
  // step, which is due now; a held one has its hold ended now, and the
  // linger. (The line ends in a step, where its end is seen.)
  void stop(ms at, const timing &t) {
    if (reached != stage::shown) {
      end_hold(ending::stop);
      end_by_ = at;
      return;
    }
    end_hold(ending::stop);
    bring_forward(at + t.linger);
    act(at, t);
  }

  // Ends the caller, whatever it is doing, for HOW (the server's own
  // failure where it is none).
  void give_up(ending how) {
    end_hold(how);
    end();
  }

  // Gives up the caller, whatever it is doing: what libssh holds for it
  // is freed and its socket closed. Once is enough; what the log says of
  // it stays.
  void end() {
    if (session_ != nullptr) {
      ssh_disconnect(session_);
      if (event_ != nullptr) {
        ssh_event_remove_session(event_, session_);
      }
      ssh_free(session_); // its channel and socket with it
      session_ = nullptr;
    }
    if (event_ != nullptr) {
      ssh_event_free(event_);
      event_ = nullptr;
    }
    channel_ = nullptr;
    live = false;
  }

private:
  static int until_(ms a, ms b) { return serving::until(a, b); }

  void set_callbacks() {
    ssh_callbacks_init(&server_callbacks_);
    server_callbacks_.userdata = this;
    server_callbacks_.auth_none_function = [](ssh_session, const char *,
                                              void *) {
      return static_cast<int>(SSH_AUTH_SUCCESS);
    };
    server_callbacks_.auth_password_function = [](ssh_session, const char *,
                                                  const char *, void *) {
      return static_cast<int>(SSH_AUTH_SUCCESS);
    };
    // An offer (no signature) is answered that the key would do; a
    // signature is let in once libssh has found it right.
    server_callbacks_.auth_pubkey_function = [](ssh_session, const char *,
                                                ssh_key, char state, void *) {
      return static_cast<int>(state == SSH_PUBLICKEY_STATE_NONE ||
                                      state == SSH_PUBLICKEY_STATE_VALID
                                  ? SSH_AUTH_SUCCESS
                                  : SSH_AUTH_DENIED);
    };
    server_callbacks_.channel_open_request_session_function = [](ssh_session,
                                                                 void *self) {
      return static_cast<caller *>(self)->open_channel();
    };
    ssh_set_server_callbacks(session_, &server_callbacks_);
    // keyboard-interactive comes as a message, which no callback above
    // takes: it is let in with no question asked.
    ssh_set_message_callback(
        session_,
        [](ssh_session, ssh_message m, void *) {
          if (ssh_message_type(m) == SSH_REQUEST_AUTH &&
              ssh_message_subtype(m) == SSH_AUTH_METHOD_INTERACTIVE) {
            ssh_message_auth_reply_success(m, 0);
            return 0;
          }
          return 1; // the default answer: refused
        },
        nullptr);

    ssh_callbacks_init(&channel_callbacks_);
    channel_callbacks_.userdata = this;
    channel_callbacks_.channel_pty_request_function =
        [](ssh_session, ssh_channel, const char *name, int, int, int, int,
           void *self) { return static_cast<caller *>(self)->pty(name); };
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
      static_cast<caller *>(self)->end_hold(ending::hang_up);
    };
    channel_callbacks_.channel_close_function = [](ssh_session, ssh_channel,
                                                   void *self) {
      auto &c = *static_cast<caller *>(self);
      c.end_hold(ending::hang_up);
      c.closed_ = true;
    };
  }

  void key_exchange() {
    const int r = ssh_handle_key_exchange(session_);
    if (r == SSH_OK) {
      reached = stage::authenticating;
      // What came with the end of the key exchange (a client that logs
      // in in the same packet, as dropbear's does) is taken now: no wake
      // would come for it, the socket's bytes being read already.
      if (ssh_event_dopoll(event_, 0) == SSH_ERROR) {
        gone();
      }
    } else if (r == SSH_ERROR) {
      gone();
    }
  }

  // The connection has failed or the caller has closed it.
  void gone() {
    end_hold(ending::hang_up);
    finish();
  }

  // What is due: the screen and the redraw sent, the hold's end and the
  // channel's; the caller let go once it has closed.
  void act(ms at, const timing &t) {
    if ((ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
      gone();
      return;
    }
    if (reached == stage::shown && !timed_) {
      // The hold, and the deadline, count from the screen.
      timed_ = true;
      shown_at_ = at;
      end_by_ = at + t.hold + t.linger;
    }
    if (holding_ && timed_ && until_(at, shown_at_ + t.hold) == 0) {
      end_hold(ending::hold_time);
    }
    if (!send_due()) {
      gone();
      return;
    }
    if (!holding_ && !shut_ && !redraw_due_ && sent_ == length_ &&
        reached == stage::shown) {
      shut_ = true;
      bring_forward(at + t.linger);
      if (!closed_) {
        ssh_channel_request_send_exit_status(channel_, 0);
        ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_);
      }
    }
    if (shut_ && closed_) {
      finish();
    }
  }

  ssh_channel open_channel() {
    if (channel_ != nullptr) {
      return nullptr; // one session channel, no second
    }
    channel_ = ssh_channel_new(session_);
    if (channel_ != nullptr) {
      ssh_set_channel_callbacks(channel_, &channel_callbacks_);
      reached = stage::channel;
    }
    return channel_;
  }

  // A pty before the shell; its TERM, in the letters that a name of one
  // takes, for the log.
  int pty(const char *name) {
    if (started_ || pty_asked) {
      return 1;
    }
    pty_asked = true;
    unsigned n = 0;
    for (; name != nullptr && *name != '\0' && n + 1 < sizeof term; ++name) {
      const char c = *name;
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                         c == '+' || c == '_';
      term[n++] = plain ? c : '?';
    }
    term[n] = '\0';
    return 0;
  }

  // The shell is the screen: with a pty, as a terminal is sent it on a
  // telnet line; without, its bytes alone.
  int shell() {
    if (started_) {
      return 1;
    }
    started_ = true;
    reached = stage::shown;
    if (how_ == serving::charset::utf8) {
      from(composed_banner_utf8.c, composed_banner_utf8.size, true);
    } else if (pty_asked && how_ == serving::charset::ask) {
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
    if (taken_ >= ssh_limits::input_bytes) {
      return static_cast<int>(n); // thrown away
    }
    taken_ += n;
    // Before the shell it is sent nothing, and nothing it sends is a key.
    for (uint32_t i = 0; i < n && started_ && !is_stderr; ++i) {
      data_byte(data[i]);
    }
    if (taken_ >= ssh_limits::input_bytes) {
      end_hold(ending::input_limit);
    }
    return static_cast<int>(n);
  }

  void data_byte(unsigned char c) {
    if (!asking_) {
      end_hold(ending::key);
      return;
    }
    switch (reply_.take(c)) {
    case serving::answer::partial:
      return;
    case serving::answer::utf8:
      redraw_due_ = holding_;
      break;
    case serving::answer::single_byte:
      break;
    case serving::answer::key:
      end_hold(ending::key);
      break;
    }
    asking_ = false;
  }

  void end_hold(ending how) {
    if (holding_) {
      holding_ = false;
      why = how;
    }
  }

  void bring_forward(ms deadline) {
    if (until_(deadline, end_by_) > 0) {
      end_by_ = deadline;
    }
  }

  void from(const char *data, unsigned length, bool in_utf8) {
    data_ = data;
    length_ = length;
    sent_ = 0;
    utf8 = in_utf8;
  }

  // Sends what the channel's window takes of what is due: the greeting,
  // then the redraw; false when the caller is gone.
  bool send_due() {
    if (channel_ == nullptr || closed_ || !started_) {
      return true;
    }
    if (sent_ == length_ && redraw_due_) {
      redraw_due_ = false;
      from(redraw.c, redraw.size, true);
      screen_at_ = serving::clear.size;
    }
    if (sent_ < length_) {
      const int n = ssh_channel_write(channel_, data_ + sent_, length_ - sent_);
      if (n < 0) {
        return false;
      }
      sent_ += static_cast<unsigned>(n);
    }
    return true;
  }

  void finish() { end(); }

  int fd_ = -1;
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  ssh_channel channel_ = nullptr;
  ssh_server_callbacks_struct server_callbacks_{};
  ssh_channel_callbacks_struct channel_callbacks_{};
  const char *data_ = nullptr;
  unsigned length_ = 0, sent_ = 0, screen_at_ = 0, taken_ = 0, wakes_ = 0;
  ms shown_at_ = 0, end_by_ = 0;
  serving::charset how_ = serving::charset::ask;
  bool holding_ = true, started_ = false, asking_ = false;
  bool redraw_due_ = false, shut_ = false, closed_ = false, timed_ = false;
  serving::answer reply_;
};

} // namespace ssh

#pragma once

// bbsad-ssh's server: one process, one epoll, every caller a libssh
// session that never blocks (ssh/caller.h), in a fixed table. It takes
// callers on its listening sockets (its own from --listen, or those that
// systemd hands in), counts them in all and from each address against the
// same table and limits as bbsad-telnet's, and steps each caller when its
// socket is ready or its time has come (the lines by address in a hash,
// by their next time in a heap, as bbsad-telnet's). Of the callers still
// before the screen, at most ssh_limits::handshakes at once: past them,
// the one silent the longest is given up for the newcomer. SIGTERM or
// SIGINT stops it as bbsad-telnet: no more callers, every hold ended at
// once, and the end once every caller has, within the linger, whatever
// the callers do, since none of them can make it wait.
//
// Each fault of its start is a message and status 1; out of files while
// it serves, it stops taking callers for a short time and tries again.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "ssh/caller.h"
#include "ssh/limits.h"
#include "telnet/by_address.h"
#include "telnet/limits.h"
#include "telnet/line.h"
#include "telnet/log.h"
#include "telnet/log_words.h"
#include "telnet/source.h"
#include "telnet/text.h"
#include "telnet/timers.h"

namespace ssh_server {

// Writes "bbsad-ssh: WHAT", then DETAIL if any, and ends with STATUS.
[[noreturn]] inline void refuse(const char *what, const char *detail = nullptr,
                                int status = 1) {
  char b[400];
  telnet::text m(b, sizeof b);
  m.put("bbsad-ssh: ");
  m.put(what);
  if (detail != nullptr) {
    m.put(": ");
    m.put(detail);
  }
  m.put('\n');
  [[maybe_unused]] const ssize_t n = write(2, m.data(), m.length());
  _exit(status);
}

// What a failed call of the start returned, or a message with errno's
// words and status 1.
inline int started(int result, const char *what) {
  if (result < 0) {
    refuse(what, std::strerror(errno));
  }
  return result;
}

// The log's writes to standard error: to the journal's socket without
// waiting for it, so that a slow journal costs lines and not callers; to
// a pipe, a file or a terminal as they take it.
struct log_writer {
  bool not_a_socket = false;

  long operator()(const char *p, unsigned n) {
    if (!not_a_socket) {
      const ssize_t r = send(2, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r >= 0 || errno != ENOTSOCK) {
        return r >= 0 ? r : -errno;
      }
      not_a_socket = true;
    }
    const ssize_t r = write(2, p, n);
    return r >= 0 ? r : -errno;
  }

  // The time of day, for a log whose lines begin with their time.
  static telnet::wall_time utc() {
    ::timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return {static_cast<unsigned>(t.tv_sec),
            static_cast<unsigned>(t.tv_nsec / 1000000)};
  }
};

// The kernel's address as the log and the per-address limit take it.
inline telnet::source source_of(const sockaddr_storage &a) {
  sys::sockaddr_any any{};
  std::memcpy(&any, &a, sizeof any);
  return telnet::source::of(any);
}

class server {
public:
  static constexpr unsigned most_listeners = telnet_limits::most_listeners;

  telnet::callers_log<log_writer> log;
  telnet::charset how = telnet::charset::ask;

  // Takes a listening socket; false when there is no room for it.
  bool listen_on(int fd) {
    if (listeners_ == most_listeners) {
      return false;
    }
    listener_[listeners_++] = fd;
    return true;
  }

  unsigned listeners() const { return listeners_; }

  [[noreturn]] void run(const times &t, ssh_bind bind,
                        const char *fingerprint) {
    t_ = t;
    bind_ = bind;
    start(fingerprint);
    loop();
  }

private:
  static constexpr unsigned callers = telnet_limits::callers;
  static constexpr unsigned listener_tag = callers;
  static constexpr unsigned signal_tag = listener_tag + most_listeners;
  // Files besides the callers', at most: standard input, output and
  // error, the epoll, the signals and the listeners.
  static constexpr unsigned own_files = 5 + most_listeners;
  static constexpr telnet::ms retry_ms = 250;
  static constexpr int events_a_wait = telnet_limits::events_a_wait;
  static constexpr unsigned short none = 0xFFFF;

  struct slot {
    caller c;
    unsigned watched = 0;
    telnet::source from;
    // The callers before the screen, the longest silent first.
    unsigned short older = none, newer = none;
    bool waiting = false; // in that list
  };

  static int earliest(int a, int b) {
    return a < 0 ? b : b < 0 ? a : a < b ? a : b;
  }

  void start(const char *fingerprint) {
    raise_file_limit();
    ep_ = started(epoll_create1(EPOLL_CLOEXEC), "cannot make an epoll");
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    sigset_t blocked = stopping;
    sigaddset(&blocked, SIGPIPE);
    started(sigprocmask(SIG_BLOCK, &blocked, nullptr),
            "cannot block SIGTERM and SIGINT");
    signals_ = started(signalfd(-1, &stopping, SFD_CLOEXEC),
                       "cannot take SIGTERM and SIGINT");
    started(watch(signals_, EPOLLIN, signal_tag) ? 0 : -1,
            "cannot watch for SIGTERM and SIGINT");
    int highest = ep_ > signals_ ? ep_ : signals_;
    for (unsigned i = 0; i < listeners_; ++i) {
      const int fd = listener_[i];
      sockaddr_storage a{};
      socklen_t length = sizeof a;
      int accepting = 0;
      socklen_t size = sizeof accepting;
      if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 ||
          accepting != 1 ||
          getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0 ||
          (a.ss_family != AF_INET && a.ss_family != AF_INET6)) {
        char n[12];
        telnet::text m(n, sizeof n - 1);
        m.number(static_cast<unsigned>(fd));
        n[m.length()] = '\0';
        refuse("not a listening TCP socket: file", n);
      }
      listening_[i] = source_of(a);
      const int flags =
          started(fcntl(fd, F_GETFL, 0), "cannot read a socket's flags");
      started(fcntl(fd, F_SETFL, flags | O_NONBLOCK),
              "cannot make a socket non-blocking");
      started(watch(fd, EPOLLIN, listener_tag + i) ? 0 : -1,
              "cannot watch a listening socket");
      highest = fd > highest ? fd : highest;
    }
    size_table(highest);
    for (unsigned i = 0; i < capacity_; ++i) {
      free_[i] = static_cast<unsigned short>(capacity_ - 1 - i);
    }
    free_count_ = capacity_;
    ::timespec seed{};
    clock_gettime(CLOCK_MONOTONIC, &seed);
    by_address_.seed(static_cast<unsigned long long>(seed.tv_nsec) << 32 ^
                     static_cast<unsigned long long>(seed.tv_sec) ^
                     reinterpret_cast<unsigned long>(&seed));
    at_ = telnet::now();
    if (telnet::text m = log.line(at_, true); m.open()) {
      m.put("listening for SSH on");
      for (unsigned i = 0; i < listeners_; ++i) {
        m.put(" ");
        listening_[i].write(m);
      }
      m.put("; host key ");
      m.put(fingerprint);
      telnet::put_limits(m, telnet::whole_seconds(t_.t.hold),
                         telnet::whole_seconds(t_.t.linger), how, capacity_);
      m.put(", grace ");
      m.number(telnet::whole_seconds(t_.grace));
      m.put(" s");
      log.end(m);
    }
    log.write_due(at_, true);
  }

  [[noreturn]] void loop() {
    for (;;) {
      expire();
      if (paused_ && !stopping_ && telnet::until(at_, resume_at_) == 0) {
        paused_ = false;
        watch_listeners(EPOLLIN);
      }
      if (stopping_ && live_ == 0) {
        if (telnet::text m = log.line(at_, true); m.open()) {
          m.put("stopped");
          log.end(m);
        }
        log.write_last(at_);
        _exit(0);
      }
      log.write_due(at_);
      int timeout =
          timers_.empty() ? -1 : telnet::until(at_, timers_.first_time());
      if (paused_ && !stopping_) {
        timeout = earliest(timeout, telnet::until(at_, resume_at_));
      }
      timeout = earliest(timeout, log.due(at_));
      epoll_event events[events_a_wait];
      int n = epoll_wait(ep_, events, events_a_wait, timeout);
      if (n < 0 && errno == EINTR) {
        n = 0;
      } else if (n < 0) {
        refuse("cannot wait for callers", std::strerror(errno));
      }
      at_ = telnet::now();
      // The callers and the signals first, then the listeners: a caller
      // that has ended makes room for one of the same wait.
      unsigned ready = 0;
      for (int i = 0; i < n; ++i) {
        const auto tag = static_cast<unsigned>(events[i].data.u32);
        if (tag < callers) {
          step(tag, events[i].events);
        } else if (tag == signal_tag) {
          stop();
        } else {
          ready |= 1u << (tag - listener_tag);
        }
      }
      for (unsigned i = 0; i < listeners_ && !stopping_; ++i) {
        if ((ready & 1u << i) != 0) {
          accept_callers(listener_[i]);
        }
      }
    }
  }

  static void raise_file_limit() {
    rlimit r{};
    started(getrlimit(RLIMIT_NOFILE, &r),
            "cannot read the limit of open files");
    const rlim_t want = callers + own_files;
    if (r.rlim_cur < want) {
      r.rlim_cur = r.rlim_max < want ? r.rlim_max : want;
      setrlimit(RLIMIT_NOFILE, &r);
    }
  }

  void size_table(int highest) {
    rlimit r{};
    started(getrlimit(RLIMIT_NOFILE, &r),
            "cannot read the limit of open files");
    const rlim_t first_free = static_cast<rlim_t>(highest) + 1;
    if (r.rlim_cur <= first_free) {
      refuse("the limit of open files leaves none for a caller");
    }
    const rlim_t room = r.rlim_cur - first_free;
    capacity_ = room < callers ? static_cast<unsigned>(room) : callers;
  }

  bool watch(int fd, unsigned events, unsigned tag, int op = EPOLL_CTL_ADD) {
    epoll_event e{};
    e.events = events;
    e.data.u32 = tag;
    return epoll_ctl(ep_, op, fd, &e) == 0;
  }

  void watch_listeners(unsigned events) {
    for (unsigned i = 0; i < listeners_; ++i) {
      watch(listener_[i], events, listener_tag + i, EPOLL_CTL_MOD);
    }
  }

  // Steps the callers whose time has come, and no other.
  void expire() {
    for (unsigned k = 0; k < 2 * capacity_ && !timers_.empty() &&
                         telnet::until(at_, timers_.first_time()) == 0;
         ++k) {
      step(timers_.first(), 0);
    }
  }

  void step(unsigned i, unsigned reported) {
    slot &s = slot_[i];
    if (!s.c.live) {
      return; // ended by an earlier event of the same wait
    }
    s.c.step(reported, at_, t_);
    settle(i);
  }

  // After a caller's step: its end, or its watch, its time and its place
  // among the callers before the screen brought up to date.
  void settle(unsigned i) {
    slot &s = slot_[i];
    if (!s.c.live) {
      finish(i);
      return;
    }
    if (s.waiting && !s.c.before_screen()) {
      unlist(i);
    } else if (s.waiting && s.c.heard == at_) {
      unlist(i);
      enlist(i);
    }
    const unsigned e = s.c.events();
    if (e != s.watched) {
      s.watched = e;
      if (!watch(s.c.fd(), e, i, EPOLL_CTL_MOD)) {
        s.c.end();
        finish(i);
        return;
      }
    }
    timers_.set(i, s.c.next(t_));
  }

  void enlist(unsigned i) {
    slot &s = slot_[i];
    s.waiting = true;
    s.older = newest_;
    s.newer = none;
    if (newest_ != none) {
      slot_[newest_].newer = static_cast<unsigned short>(i);
    } else {
      oldest_ = static_cast<unsigned short>(i);
    }
    newest_ = static_cast<unsigned short>(i);
    ++waiting_;
  }

  void unlist(unsigned i) {
    slot &s = slot_[i];
    if (!s.waiting) {
      return;
    }
    (s.older != none ? slot_[s.older].newer : oldest_) = s.newer;
    (s.newer != none ? slot_[s.newer].older : newest_) = s.older;
    s.waiting = false;
    --waiting_;
  }

  // The caller's line of the log: where from, how long, how it ended,
  // how far it came, and what it was shown.
  void say_caller(const telnet::source &from, telnet::ms took,
                  const char *ended, const caller *c) {
    telnet::text m = log.line(at_);
    if (!m.open()) {
      return;
    }
    from.write(m);
    m.put(" SSH connected ");
    m.number(took, 3);
    m.put(" s, ended by ");
    m.put(ended);
    if (c == nullptr) {
      m.put(", shown nothing");
    } else if (c->reached == stage::handshake) {
      m.put(", in the handshake");
    } else if (c->reached == stage::authenticating) {
      m.put(", before a session channel");
    } else if (c->reached == stage::channel) {
      m.put(", before a shell");
    } else {
      telnet::put_shown(m, c->shown(), c->screen_size(), c->utf8);
      if (c->pty_asked) {
        m.put(", pty ");
        m.put(c->term[0] != '\0' ? c->term : "with no TERM");
      } else {
        m.put(", no pty");
      }
    }
    log.end(m);
  }

  // An ended caller: its line of the log, and its place given back.
  void finish(unsigned i, const char *ended = nullptr) {
    slot &s = slot_[i];
    if (s.c.live) {
      s.c.end();
    }
    unlist(i);
    say_caller(s.from, at_ - s.c.start,
               ended != nullptr ? ended : telnet::said(s.c.why), &s.c);
    timers_.remove(i);
    by_address_.remove(s.from.key(), i);
    free_[free_count_++] = static_cast<unsigned short>(i);
    --live_;
    if (paused_ && !stopping_) {
      paused_ = false;
      watch_listeners(EPOLLIN);
    }
  }

  void pause() {
    paused_ = true;
    resume_at_ = at_ + retry_ms;
    watch_listeners(0);
  }

  void accept_callers(int listener) {
    for (int k = 0; k < events_a_wait; ++k) {
      sockaddr_storage a{};
      socklen_t length = sizeof a;
      const int fd = accept4(listener, reinterpret_cast<sockaddr *>(&a),
                             &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          return;
        }
        if (errno == ECONNABORTED || errno == EINTR || errno == EPERM ||
            errno == EPROTO) {
          continue; // a caller who left before it was taken
        }
        pause(); // no file for a caller, or no memory: a short wait
        return;
      }
      const telnet::source from = source_of(a);
      const telnet::address_key key = from.key();
      if (by_address_.count(key) >= telnet_limits::callers_per_address ||
          free_count_ == 0) {
        close(fd);
        say_caller(from, 0,
                   free_count_ == 0 ? "full table" : "per-address limit",
                   nullptr);
        continue;
      }
      if (waiting_ >= ssh_limits::handshakes) {
        finish(oldest_, "a newer caller"); // the longest silent
      }
      // The screen and each answer in a segment of its own, at once.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      const unsigned i = free_[--free_count_];
      slot &s = slot_[i];
      s.from = from;
      s.watched = 0;
      by_address_.add(key, i);
      ++live_;
      if (!s.c.begin(bind_, fd, at_, t_, how)) {
        finish(i, "error");
        continue;
      }
      if (!s.c.live) {
        finish(i); // gone at once
        continue;
      }
      enlist(i);
      s.watched = s.c.events();
      if (!watch(fd, s.watched, i)) {
        finish(i, "error");
        continue;
      }
      timers_.set(i, s.c.next(t_));
    }
  }

  void stop() {
    signalfd_siginfo info{};
    if (read(signals_, &info, sizeof info) !=
            static_cast<ssize_t>(sizeof info) ||
        stopping_) {
      return;
    }
    stopping_ = true;
    paused_ = false;
    for (unsigned i = 0; i < listeners_; ++i) {
      close(listener_[i]);
    }
    if (telnet::text m = log.line(at_, true); m.open()) {
      telnet::put_stopping(m, info.ssi_signo == SIGINT, live_,
                           telnet::whole_seconds(t_.t.linger));
      log.end(m);
    }
    for (unsigned i = 0; i < capacity_; ++i) {
      if (slot_[i].c.live) {
        slot_[i].c.stop(at_, t_);
        settle(i);
      }
    }
  }

  times t_{};
  ssh_bind bind_ = nullptr;
  slot slot_[callers];
  telnet::by_address<callers> by_address_;
  telnet::timers<callers> timers_;
  unsigned short free_[callers] = {};
  unsigned free_count_ = 0, capacity_ = 0, live_ = 0, waiting_ = 0;
  unsigned short oldest_ = none, newest_ = none;
  int listener_[most_listeners] = {};
  telnet::source listening_[most_listeners];
  unsigned listeners_ = 0;
  int ep_ = -1, signals_ = -1;
  telnet::ms at_ = 0, resume_at_ = 0;
  bool stopping_ = false, paused_ = false;
};

} // namespace ssh_server

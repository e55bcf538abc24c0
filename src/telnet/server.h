#pragma once

// bbsad-telnet as one server for every caller: listening sockets, handed
// in by systemd or made by --listen, and a fixed table of lines, all
// watched by one epoll. Nothing is allocated: the table is the whole of
// its memory. A caller past a limit (the table's callers, or
// callers_per_address from one address) is closed at once. SIGTERM or
// SIGINT stops it: it takes no more callers, ends every hold at once
// (once the screen is out), lets each line linger as usual, and then
// ends with status 0, within the linger whatever the hold.
//
// What it cannot start with (a file handed in that is no listening TCP
// socket, too few files to serve one caller, any call of its start that
// fails) ends it with a message and status 1. Out of files while it
// serves, it stops taking callers for a short time, whatever is live, and
// tries again. It writes the callers' log (telnet/log.h) on standard
// error.

#include "linux/sys.h"
#include "telnet/limits.h"
#include "telnet/line.h"
#include "telnet/log.h"
#include "telnet/log_words.h"
#include "telnet/source.h"
#include "telnet/text.h"

namespace telnet {

// Writes a message on standard error: WHAT, then NUMBER if given, then
// the error if any; and ends with STATUS.
[[noreturn, gnu::noinline, gnu::cold]] inline void
refuse(const char *what, long error = 0, long number = -1, int status = 1) {
  char b[200];
  text m(b, sizeof b);
  m.put("bbsad-telnet: ");
  m.put(what);
  if (number >= 0) {
    m.number(static_cast<unsigned>(number));
  }
  if (error < 0) {
    m.put(" (error ");
    m.number(static_cast<unsigned>(-error));
    m.put(")");
  }
  m.put('\n');
  sys::write(2, m.data(), m.length());
  sys::exit(status);
}

// The log's writes to standard error: to the journal's socket without
// waiting for it, so that a slow journal costs lines and not callers; to
// a pipe, a file or a terminal as they take it. SIGPIPE is blocked, so a
// reader that has gone makes a failed write, not the server's end.
struct log_writer {
  bool not_a_socket = false;

  long operator()(const char *p, unsigned n) {
    if (!not_a_socket) {
      sys::iovec v = {p, n};
      sys::msghdr m{};
      m.iov = &v;
      m.iov_count = 1;
      const long r = sys::sendmsg(2, &m, sys::msg_nosignal | sys::msg_dontwait);
      if (r != -sys::enotsock) {
        return r;
      }
      not_a_socket = true;
    }
    return sys::write(2, p, n);
  }
};

class server {
public:
  static constexpr unsigned most_listeners = telnet_limits::most_listeners;

  callers_log<log_writer> log;
  charset how = charset::ask; // --charset

  // Takes a listening socket; false when there is no room for it.
  bool listen_on(int fd) {
    if (listeners_ == most_listeners) {
      return false;
    }
    listener_[listeners_++] = fd;
    return true;
  }

  unsigned listeners() const { return listeners_; }

  [[noreturn]] void run(const timing &t) {
    raise_file_limit();
    ep_ =
        started(sys::epoll_create1(sys::epoll_cloexec), "cannot make an epoll");
    constexpr sys::sigset stopping =
        sys::signal_bit(sys::sigterm) | sys::signal_bit(sys::sigint);
    constexpr sys::sigset blocked = stopping | sys::signal_bit(sys::sigpipe);
    started(sys::rt_sigprocmask(sys::sig_block, &blocked),
            "cannot block SIGTERM and SIGINT");
    signals_ = started(sys::signalfd4(&stopping, sys::sfd_cloexec),
                       "cannot take SIGTERM and SIGINT");
    started(watch(signals_, sys::pollin, signal_tag),
            "cannot watch for SIGTERM and SIGINT");
    int highest = ep_ > signals_ ? ep_ : signals_;
    for (unsigned i = 0; i < listeners_; ++i) {
      const int fd = listener_[i];
      sys::sockaddr_any a{};
      unsigned length = sizeof a;
      if (sys::getsockopt(fd, sys::sol_socket, sys::so_acceptconn) != 1 ||
          sys::getsockname(fd, &a, &length) != 0 ||
          (a.family != sys::af_inet && a.family != sys::af_inet6)) {
        refuse("not a listening TCP socket: file ", 0, fd);
      }
      listening_[i] = source::of(a);
      const long flags = started(sys::fcntl(fd, sys::f_getfl, 0),
                                 "cannot read a socket's flags");
      started(sys::fcntl(fd, sys::f_setfl, flags | sys::o_nonblock),
              "cannot make a socket non-blocking");
      started(watch(fd, sys::pollin, listener_tag + i),
              "cannot watch a listening socket");
      highest = fd > highest ? fd : highest;
    }
    size_table(highest);
    // The first lines of the table are taken first, so that few are
    // looked at.
    for (unsigned i = 0; i < capacity_; ++i) {
      free_[i] = static_cast<unsigned short>(capacity_ - 1 - i);
    }
    free_count_ = capacity_;

    ms at = now();
    say_start(at, t);
    for (;;) {
      int timeout = expire(at, t);
      if (paused_ && !stopping_ && until(at, resume_at_) == 0) {
        paused_ = false;
        watch_listeners(sys::pollin);
      }
      if (paused_ && !stopping_) {
        timeout = earliest(timeout, until(at, resume_at_));
      }
      if (stopping_ && live_ == 0) {
        if (text m = log.line(at); m.open()) {
          m.put("stopped");
          log.end(m);
        }
        log.write_due(at, true);
        sys::exit(0);
      }
      log.write_due(at);
      timeout = earliest(timeout, log.due(at));
      // As many events a wait as take a flood in few waits, and few
      // enough that no caller waits long for one wait's work.
      sys::epoll_event events[64];
      long n = sys::epoll_pwait(ep_, events, 64, timeout);
      if (n == -sys::eintr) {
        n = 0;
      } else if (n < 0) {
        refuse("cannot wait for callers", n);
      }
      at = now();
      for (long i = 0; i < n; ++i) {
        const auto tag = static_cast<unsigned>(events[i].data);
        if (tag < telnet_limits::callers) {
          step(tag, events[i].events, at, t);
        } else if (tag == signal_tag) {
          stop(at, t);
        } else if (!stopping_) { // its listeners closed by now
          accept(listener_[tag - listener_tag], at, t);
        }
      }
    }
  }

private:
  static constexpr unsigned listener_tag = telnet_limits::callers;
  static constexpr unsigned signal_tag = listener_tag + most_listeners;
  // Files besides the callers', at most: standard input, output and
  // error, the epoll, the signals and the listeners.
  static constexpr unsigned own_files = 5 + most_listeners;
  // How long it takes no callers when there was no file for one: soon
  // enough for the callers who wait, seldom enough to cost no processor.
  static constexpr ms retry_ms = 250;

  struct slot {
    line l;
    unsigned watched = 0; // the events that epoll waits for
    source from;
  };

  // What a call of the start returned, or a message and status 1.
  static int started(long result, const char *what) {
    if (result < 0) {
      refuse(what, result);
    }
    return static_cast<int>(result);
  }

  static int earliest(int a, int b) {
    return a < 0 ? b : b < 0 ? a : a < b ? a : b;
  }

  // The limit of open files raised, as far as the system lets it, to as
  // many as the table and the server's own files take.
  static void raise_file_limit() {
    sys::rlimit64 r{};
    started(sys::prlimit64(sys::rlimit_nofile, nullptr, &r),
            "cannot read the limit of open files");
    const unsigned long long want = telnet_limits::callers + own_files;
    if (r.soft < want) {
      r.soft = r.hard < want ? r.hard : want;
      sys::prlimit64(sys::rlimit_nofile, &r, nullptr);
    }
  }

  // As many callers as the table holds and the limit of open files allows
  // past the highest file of the server's own; none is a message and
  // status 1.
  void size_table(int highest) {
    sys::rlimit64 r{};
    started(sys::prlimit64(sys::rlimit_nofile, nullptr, &r),
            "cannot read the limit of open files");
    const unsigned long long first_free = static_cast<unsigned>(highest) + 1u;
    if (r.soft <= first_free) {
      refuse("the limit of open files leaves none for a caller: ", 0,
             static_cast<long>(r.soft)); // no more than a file number
    }
    const unsigned long long room = r.soft - first_free;
    capacity_ = room < telnet_limits::callers ? static_cast<unsigned>(room)
                                              : telnet_limits::callers;
  }

  void say_start(ms at, const timing &t) {
    if (text m = log.line(at); m.open()) {
      m.put("listening on");
      for (unsigned i = 0; i < listeners_; ++i) {
        m.put(" ");
        listening_[i].write(m);
      }
      put_limits(m, seconds(t.hold), seconds(t.linger), how, capacity_);
      log.end(m);
    }
    log.write_due(at, true);
  }

  // Whole seconds, counted: a division is a call on 32-bit ARM.
  static unsigned seconds(ms m) {
    unsigned s = 0;
    for (; m >= 1000; m -= 1000) {
      ++s;
    }
    return s;
  }

  bool watch(int fd, unsigned events, unsigned tag,
             int op = sys::epoll_ctl_add) {
    sys::epoll_event e{};
    e.events = events;
    e.data = tag;
    return sys::epoll_ctl(ep_, op, fd, &e) == 0;
  }

  // Waits for EVENTS on every listener: callers, or none at all.
  void watch_listeners(unsigned events) {
    for (unsigned i = 0; i < listeners_; ++i) {
      watch(listener_[i], events, listener_tag + i, sys::epoll_ctl_mod);
    }
  }

  // Ends the lines whose time has come; the milliseconds until the next.
  int expire(ms at, const timing &t) {
    int timeout = -1;
    for (unsigned i = 0; i < high_; ++i) {
      slot &s = slot_[i];
      if (!s.l.live) {
        continue;
      }
      int left = until(at, s.l.next(t));
      if (left == 0) {
        step(i, 0, at, t);
        if (!s.l.live) {
          continue;
        }
        left = until(at, s.l.next(t));
      }
      timeout = earliest(timeout, left);
    }
    return timeout;
  }

  void step(unsigned i, unsigned reported, ms at, const timing &t) {
    slot &s = slot_[i];
    if (!s.l.live) {
      return; // ended by an earlier event of the same wait
    }
    s.l.step(reported, at, t);
    if (!s.l.live) {
      finish(i, at);
    } else if (s.l.events() != s.watched) {
      s.watched = s.l.events();
      if (!watch(s.l.in, s.watched, i, sys::epoll_ctl_mod)) {
        finish(i, at);
      }
    }
  }

  // One caller's line of the log: where from, how long, how it ended,
  // whether it was shown the whole screen, and in which charset; L is
  // none for a caller past a limit, shown nothing.
  void say_caller(const source &from, ms took, const char *how, const line *l,
                  ms at) {
    text m = log.line(at);
    if (!m.open()) {
      return;
    }
    from.write(m);
    m.put(" held ");
    m.number(took, 3);
    m.put(" s, ended by ");
    m.put(how);
    const unsigned shown = l != nullptr ? l->shown() : 0;
    const unsigned whole = l != nullptr ? l->screen_length() : banner_length;
    put_shown(m, shown, whole, l != nullptr && l->utf8);
    log.end(m);
  }

  // Closes an ended line, says how it went, and gives its place back.
  void finish(unsigned i, ms at) {
    slot &s = slot_[i];
    s.l.live = false;
    sys::close(s.l.in);
    say_caller(s.from, at - s.l.start, said(s.l.why), &s.l, at);
    free_[free_count_++] = static_cast<unsigned short>(i);
    --live_;
    if (paused_ && !stopping_) {
      paused_ = false;
      watch_listeners(sys::pollin);
    }
  }

  // The live lines from FROM's address. At the limit, each of them that
  // still reads is read first: a caller who hung up and called again is
  // let in, though the wait has not yet reported the hang-up.
  unsigned callers_from(const source &from, ms at, const timing &t) {
    unsigned n = 0;
    for (unsigned i = 0; i < high_; ++i) {
      n += slot_[i].l.live && slot_[i].from.same_address(from) ? 1 : 0;
    }
    if (n < telnet_limits::callers_per_address) {
      return n;
    }
    n = 0;
    for (unsigned i = 0; i < high_; ++i) {
      slot &s = slot_[i];
      if (s.l.live && s.from.same_address(from)) {
        if (s.l.reading) {
          step(i, sys::pollin, at, t);
        }
        n += s.l.live ? 1 : 0;
      }
    }
    return n;
  }

  // Takes no callers for retry_ms.
  void pause(ms at) {
    paused_ = true;
    resume_at_ = at + retry_ms;
    watch_listeners(0);
  }

  void accept(int listener, ms at, const timing &t) {
    // At most 64 callers from one listener for one event, so that a flood
    // on one leaves time for the others and for the lines.
    for (int k = 0; k < 64; ++k) {
      sys::sockaddr_any a{};
      unsigned length = sizeof a;
      const long fd = sys::accept4(listener, &a, &length,
                                   sys::sock_nonblock | sys::sock_cloexec);
      if (fd == -sys::eagain) {
        return;
      }
      if (fd < 0) {
        if (fd == -sys::econnaborted || fd == -sys::eintr ||
            fd == -sys::eperm || fd == -sys::eproto) {
          continue; // a caller who left before it was taken
        }
        // No file for a caller (EMFILE, ENFILE), no memory: a short wait
        // before trying again.
        pause(at);
        return;
      }
      const source from = source::of(a);
      if (free_count_ == 0 ||
          callers_from(from, at, t) >= telnet_limits::callers_per_address) {
        sys::close(static_cast<int>(fd));
        say_caller(from, 0,
                   free_count_ == 0 ? "full table" : "per-address limit",
                   nullptr, at);
        continue;
      }
      const unsigned i = free_[--free_count_];
      if (i >= high_) {
        high_ = i + 1;
      }
      slot &s = slot_[i];
      s.from = from;
      s.l.begin(static_cast<int>(fd), static_cast<int>(fd), at, t, how);
      ++live_;
      s.l.step(sys::pollout, at, t);
      if (!s.l.live) {
        finish(i, at);
        continue;
      }
      s.watched = s.l.events();
      if (!watch(s.l.in, s.watched, i)) {
        finish(i, at);
      }
    }
  }

  void stop(ms at, const timing &t) {
    char info[sys::signalfd_siginfo_size];
    if (sys::read(signals_, info, sizeof info) !=
            static_cast<long>(sizeof info) ||
        stopping_) {
      return;
    }
    stopping_ = true;
    paused_ = false; // no listener to take callers on again
    for (unsigned i = 0; i < listeners_; ++i) {
      sys::close(listener_[i]);
    }
    if (text m = log.line(at); m.open()) {
      put_stopping(m, info[0] == sys::sigint, live_, seconds(t.linger));
      log.end(m);
    }
    for (unsigned i = 0; i < high_; ++i) {
      if (slot_[i].l.live) {
        slot_[i].l.stop(at, t);
        step(i, 0, at, t);
      }
    }
  }

  slot slot_[telnet_limits::callers];
  unsigned short free_[telnet_limits::callers] = {};
  unsigned free_count_ = 0, capacity_ = 0, high_ = 0, live_ = 0;
  int listener_[most_listeners] = {};
  source listening_[most_listeners];
  unsigned listeners_ = 0;
  int ep_ = 0, signals_ = 0;
  ms resume_at_ = 0;
  bool stopping_ = false, paused_ = false;
};

} // namespace telnet

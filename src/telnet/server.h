#pragma once

// bbsad-telnet as one server for every caller: listening sockets, handed
// in by systemd or made by --listen, and a fixed table of lines, all
// watched by one epoll. Nothing is allocated: the table is the whole of
// its memory. What a new caller and a wake cost does not grow with the
// callers held: the lines are found by their address in a hash
// (telnet/by_address.h), and by their next time in a heap
// (telnet/timers.h). A wait's hang-ups and keys are taken before its
// callers, and with the table full those that have come since, so that a
// line that has ended makes room for a caller.
//
// A caller past the limit of one address (callers_per_address) is closed
// at once, shown nothing, so that one caller cannot keep the rest out. A
// caller past the table (its callers, all held) is sent the screen at
// once, and its line ended: no hold, no linger. SIGTERM or SIGINT stops
// it: it takes no more callers, ends every hold at once (once the screen
// is out), lets each line linger as usual, and then ends with status 0,
// within the linger whatever the hold.
//
// What it cannot start with (a file handed in that is no listening TCP
// socket, too few files to serve one caller, any call of its start that
// fails) ends it with a message and status 1. Out of files while it
// serves, it stops taking callers for a short time, whatever is live, and
// tries again. It writes the callers' log (telnet/log.h) on standard
// error.

#include "linux/sys.h"
#include "telnet/by_address.h"
#include "telnet/failure.h"
#include "telnet/limits.h"
#include "telnet/line.h"
#include "telnet/log.h"
#include "telnet/log_words.h"
#include "telnet/source.h"
#include "telnet/text.h"
#include "telnet/timers.h"

namespace telnet {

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

  static wall_time utc() {
    sys::timespec t{};
    sys::clock(sys::clock_realtime, &t);
    return {static_cast<unsigned>(t.tv_sec),
            quotient<1000000>(static_cast<unsigned>(t.tv_nsec))};
  }
};

// What the command line asks of the server.
struct serving {
  timing t{};
  charset how = charset::ask; // --charset
  bool quiet = false;         // --quiet
  bool stamped = false;       // each line of the log begins with its time
};

class server {
public:
  static constexpr unsigned most_listeners = telnet_limits::most_listeners;

  // Takes a listening socket; false when there is no room for it.
  bool listen_on(int fd) {
    if (listeners_ == most_listeners) {
      return false;
    }
    listener_[listeners_++] = fd;
    return true;
  }

  unsigned listeners() const { return listeners_; }

  [[noreturn]] void run(const serving &s) {
    start(s);
    loop();
  }

private:
  static constexpr unsigned callers = telnet_limits::callers;
  static constexpr unsigned listener_tag = callers;
  static constexpr unsigned signal_tag = listener_tag + most_listeners;
  // Files besides the callers', at most: standard input, output and
  // error, the epoll, the signals and the listeners.
  static constexpr unsigned own_files = 5 + most_listeners;
  // How long it takes no callers when there was no file for one: soon
  // enough for the callers who wait, seldom enough to cost no processor.
  static constexpr ms retry_ms = 250;
  static constexpr int events_a_wait = telnet_limits::events_a_wait;

  struct slot {
    line l;
    unsigned watched = 0; // the events that epoll waits for
    source from;
  };

  // What a call of the start returned, or a message and status 1.
  static int started(long result, const char *what) {
    if (result < 0) {
      fail(what, result);
    }
    return static_cast<int>(result);
  }

  static int earliest(int a, int b) {
    return a < 0 ? b : b < 0 ? a : a < b ? a : b;
  }

  // Everything that serving takes, made or checked; the first line of
  // the log.
  void start(const serving &s) {
    o_ = s;
    log_.quiet = s.quiet;
    log_.stamped = s.stamped;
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
        fail("not a listening TCP socket: file ", 0, fd);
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
    // The first lines of the table are taken first, so that few pages of
    // it are touched.
    for (unsigned i = 0; i < capacity_; ++i) {
      free_[i] = static_cast<unsigned short>(capacity_ - 1 - i);
    }
    free_count_ = capacity_;
    sys::timespec seed{};
    sys::clock(sys::clock_monotonic, &seed);
    by_address_.seed(static_cast<unsigned long long>(seed.tv_nsec) << 32 ^
                     static_cast<unsigned long long>(seed.tv_sec) ^
                     reinterpret_cast<unsigned long>(&seed));
    at_ = now();
    say_start();
  }

  [[noreturn]] void loop() {
    for (;;) {
      expire();
      if (paused_ && !stopping_ && until(at_, resume_at_) == 0) {
        paused_ = false;
        watch_listeners(sys::pollin);
      }
      if (stopping_ && live_ == 0) {
        if (text m = log_.line(at_, true); m.open()) {
          m.put("stopped");
          log_.end(m);
        }
        log_.write_last(at_);
        sys::exit(0);
      }
      log_.write_due(at_);
      int timeout = timers_.empty() ? -1 : until(at_, timers_.first_time());
      if (paused_ && !stopping_) {
        timeout = earliest(timeout, until(at_, resume_at_));
      }
      timeout = earliest(timeout, log_.due(at_));
      sys::epoll_event events[events_a_wait];
      long n = sys::epoll_pwait(ep_, events, events_a_wait, timeout);
      if (n == -sys::eintr) {
        n = 0;
      } else if (n < 0) {
        fail("cannot wait for callers", n);
      }
      at_ = now();
      // The lines and the signals first, then the callers: a line that
      // has ended makes room for a caller of the same wait.
      unsigned ready = 0; // a bit for each listener with callers
      for (long i = 0; i < n; ++i) {
        const auto tag = static_cast<unsigned>(events[i].data);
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
          accept(listener_[i]);
        }
      }
    }
  }

  // The limit of open files raised, as far as the system lets it, to as
  // many as the table and the server's own files take.
  static void raise_file_limit() {
    sys::rlimit64 r{};
    started(sys::prlimit64(sys::rlimit_nofile, nullptr, &r),
            "cannot read the limit of open files");
    const unsigned long long want = callers + own_files;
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
      fail("the limit of open files leaves none for a caller: ", 0,
           static_cast<long>(r.soft)); // no more than a file number
    }
    const unsigned long long room = r.soft - first_free;
    capacity_ =
        room < callers ? static_cast<unsigned>(room) : unsigned{callers};
  }

  void say_start() {
    if (text m = log_.line(at_, true); m.open()) {
      m.put("listening on");
      for (unsigned i = 0; i < listeners_; ++i) {
        m.put(" ");
        listening_[i].write(m);
      }
      put_limits(m, whole_seconds(o_.t.hold), whole_seconds(o_.t.linger),
                 o_.how, capacity_);
      log_.end(m);
    }
    log_.write_due(at_, true);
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

  // Steps the lines whose time has come, and no other. Each step at its
  // time ends the hold or the line, so that its next time is later; the
  // count bounds it all the same.
  void expire() {
    for (unsigned k = 0; k < 2 * capacity_ && !timers_.empty() &&
                         until(at_, timers_.first_time()) == 0;
         ++k) {
      step(timers_.first(), 0);
    }
  }

  void step(unsigned i, unsigned reported) {
    slot &s = slot_[i];
    if (!s.l.live) {
      return; // ended by an earlier event of the same wait
    }
    s.l.step(reported, at_, o_.t);
    if (!s.l.live) {
      finish(i);
      return;
    }
    if (s.l.events() != s.watched) {
      s.watched = s.l.events();
      if (!watch(s.l.in, s.watched, i, sys::epoll_ctl_mod)) {
        finish(i);
        return;
      }
    }
    timers_.set(i, s.l.next(o_.t));
  }

  // One caller's line of the log: where from, how long it was connected,
  // how it ended, and how much of the screen it was shown (of WHOLE
  // bytes), in which charset.
  void say_caller(const source &from, ms took, const char *how, unsigned shown,
                  unsigned whole, bool utf8) {
    text m = log_.line(at_);
    if (!m.open()) {
      return;
    }
    from.write(m);
    m.put(" connected ");
    m.number(took, 3);
    m.put(" s, ended by ");
    m.put(how);
    put_shown(m, shown, whole, utf8);
    log_.end(m);
  }

  // Closes an ended line, says how it went, and gives its place back.
  void finish(unsigned i) {
    slot &s = slot_[i];
    s.l.live = false;
    sys::close(s.l.in);
    say_caller(s.from, at_ - s.l.start, said(s.l.why), s.l.shown(),
               s.l.banner_size(), s.l.utf8);
    timers_.remove(i);
    by_address_.remove(s.from.key(), i);
    free_[free_count_++] = static_cast<unsigned short>(i);
    --live_;
    if (paused_ && !stopping_) {
      paused_ = false;
      watch_listeners(sys::pollin);
    }
  }

  // The live lines from K's address, each of them that still reads read
  // first when ALL or at the limit: a caller who hung up and called again
  // is let in, though the wait has not yet reported the hang-up.
  unsigned callers_from(const address_key &k, bool all) {
    const unsigned n = by_address_.count(k);
    if (n < telnet_limits::callers_per_address && !all) {
      return n;
    }
    for (unsigned i = by_address_.first(k); i != by_address_.none;) {
      const unsigned after = by_address_.next(i);
      if (slot_[i].l.reading) {
        step(i, sys::pollin);
      }
      i = after;
    }
    return by_address_.count(k);
  }

  // Takes no callers for retry_ms.
  void pause() {
    paused_ = true;
    resume_at_ = at_ + retry_ms;
    watch_listeners(0);
  }

  // A caller past the table: the screen at once, and the end.
  void past_table(int fd, const source &from) {
    const bool utf8 = o_.how == charset::utf8;
    const char *banner =
        utf8 ? redraw_and_offer.c + clear.size : cp437_greeting.c;
    const unsigned length = utf8 ? banner_utf8_length : banner_length;
    sys::iovec v = {banner, length};
    sys::msghdr m{};
    m.iov = &v;
    m.iov_count = 1;
    const long sent =
        sys::sendmsg(fd, &m, sys::msg_nosignal | sys::msg_dontwait);
    sys::close(fd);
    say_caller(from, 0, "full table",
               sent > 0 ? static_cast<unsigned>(sent) : 0, length, utf8);
  }

  // The table full: the lines whose hang-ups and keys have come since the
  // wait, which no wait has yet reported, are stepped, so that those that
  // have ended make room. What else is ready stays so for the next wait.
  void reap() {
    sys::epoll_event events[events_a_wait];
    const long n = sys::epoll_pwait(ep_, events, events_a_wait, 0);
    for (long i = 0; i < n; ++i) {
      const auto tag = static_cast<unsigned>(events[i].data);
      if (tag < callers) {
        step(tag, events[i].events);
      }
    }
  }

  void accept(int listener) {
    bool may_reap = true; // until a reap has freed nothing
    // At most a wait's worth of callers from one listener for one event,
    // so that a flood on one leaves time for the others and for the lines.
    for (int k = 0; k < events_a_wait; ++k) {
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
        pause();
        return;
      }
      const int f = static_cast<int>(fd);
      const source from = source::of(a);
      const address_key key = from.key();
      if (callers_from(key, free_count_ == 0) >=
          telnet_limits::callers_per_address) {
        sys::close(f);
        say_caller(from, 0, "per-address limit", 0, banner_length, false);
        continue;
      }
      if (free_count_ == 0 && may_reap) {
        reap();
        may_reap = free_count_ != 0;
      }
      if (free_count_ == 0) {
        past_table(f, from);
        continue;
      }
      const unsigned i = free_[--free_count_];
      slot &s = slot_[i];
      s.from = from;
      by_address_.add(key, i);
      s.l.begin(f, f, at_, o_.t, o_.how);
      ++live_;
      s.watched = 0;
      s.l.step(sys::pollout, at_, o_.t);
      if (!s.l.live) {
        finish(i);
        continue;
      }
      s.watched = s.l.events();
      if (!watch(f, s.watched, i)) {
        finish(i);
        continue;
      }
      timers_.set(i, s.l.next(o_.t));
    }
  }

  void stop() {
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
    if (text m = log_.line(at_, true); m.open()) {
      put_stopping(m, info[0] == sys::sigint, live_,
                   whole_seconds(o_.t.linger));
      log_.end(m);
    }
    for (unsigned i = 0; i < capacity_; ++i) {
      if (slot_[i].l.live) {
        slot_[i].l.stop(at_, o_.t);
        step(i, 0);
      }
    }
  }

  serving o_;
  callers_log<log_writer> log_;
  slot slot_[callers];
  by_address<callers> by_address_;
  timers<callers> timers_;
  unsigned short free_[callers] = {};
  unsigned free_count_ = 0, capacity_ = 0, live_ = 0;
  int listener_[most_listeners] = {};
  source listening_[most_listeners];
  unsigned listeners_ = 0;
  int ep_ = 0, signals_ = 0;
  ms at_ = 0, resume_at_ = 0;
  bool stopping_ = false, paused_ = false;
};

} // namespace telnet

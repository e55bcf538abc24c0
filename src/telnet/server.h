#pragma once

// bbsad-telnet as one server for every caller: listening sockets, handed
// in by systemd or made by --listen, and a fixed table of lines, all
// watched by one epoll. Nothing is allocated: the table is the whole of
// its memory. A caller past a limit (the table's callers, or
// callers_per_address from one address) is closed at once. SIGTERM or
// SIGINT stops it listening; the callers that it holds end by their own
// deadline, and then so does the server, with status 0.

#include "linux/sys.h"
#include "telnet/limits.h"
#include "telnet/line.h"

namespace telnet {

class server {
public:
  static constexpr unsigned most_listeners = 8;

  // Takes a listening socket; false when there is no room for it.
  bool listen_on(int fd) {
    if (listeners_ == most_listeners) {
      return false;
    }
    listener_[listeners_++] = fd;
    return true;
  }

  [[noreturn]] void run(const timing &t) {
    open_files();
    ep_ = static_cast<int>(sys::epoll_create1(sys::epoll_cloexec));
    constexpr sys::sigset stop =
        sys::signal_bit(sys::sigterm) | sys::signal_bit(sys::sigint);
    sys::rt_sigprocmask(sys::sig_block, &stop);
    signals_ = static_cast<int>(sys::signalfd4(&stop, sys::sfd_cloexec));
    watch(signals_, sys::pollin, signal_tag);
    for (unsigned i = 0; i < listeners_; ++i) {
      sys::fcntl(listener_[i], sys::f_setfl,
                 sys::fcntl(listener_[i], sys::f_getfl, 0) | sys::o_nonblock);
      watch(listener_[i], sys::pollin, listener_tag + i);
    }
    // The first lines of the table are taken first, so that few are
    // looked at.
    for (unsigned i = 0; i < capacity_; ++i) {
      free_[i] = static_cast<unsigned short>(capacity_ - 1 - i);
    }
    free_count_ = capacity_;

    ms at = now();
    for (;;) {
      const int timeout = expire(at, t);
      if (stopping_ && live_ == 0) {
        sys::exit(0);
      }
      sys::epoll_event events[64];
      const long n = sys::epoll_pwait(ep_, events, 64, timeout);
      at = now();
      for (long i = 0; i < n; ++i) {
        const auto tag = static_cast<unsigned>(events[i].data);
        if (tag < telnet_limits::callers) {
          step(tag, events[i].events, at, t);
        } else if (tag == signal_tag) {
          stop_listening();
        } else {
          accept(listener_[tag - listener_tag], at, t);
        }
      }
    }
  }

private:
  static constexpr unsigned listener_tag = telnet_limits::callers;
  static constexpr unsigned signal_tag = listener_tag + most_listeners;
  // Files besides the callers': standard input, output and error, the
  // epoll, the signals and the listeners.
  static constexpr unsigned own_files = 5 + most_listeners;

  struct slot {
    line l;
    unsigned watched = 0;          // the events that epoll waits for
    unsigned char source[16] = {}; // the caller's address, as IPv6 has it
  };

  // As many callers as the table holds and the limit of open files allows,
  // raising the limit as far as the system lets it.
  void open_files() {
    sys::rlimit64 r{};
    sys::prlimit64(sys::rlimit_nofile, nullptr, &r);
    const unsigned long long want = telnet_limits::callers + own_files;
    if (r.soft < want) {
      r.soft = r.hard < want ? r.hard : want;
      sys::prlimit64(sys::rlimit_nofile, &r, nullptr);
      sys::prlimit64(sys::rlimit_nofile, nullptr, &r);
    }
    capacity_ = r.soft >= want ? telnet_limits::callers
                : r.soft > own_files + 1
                    ? static_cast<unsigned>(r.soft - own_files)
                    : 1;
  }

  void watch(int fd, unsigned events, unsigned tag,
             int op = sys::epoll_ctl_add) {
    sys::epoll_event e{};
    e.events = events;
    e.data = tag;
    sys::epoll_ctl(ep_, op, fd, &e);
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
      if (timeout < 0 || left < timeout) {
        timeout = left;
      }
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
      finish(i);
    } else if (s.l.events() != s.watched) {
      s.watched = s.l.events();
      watch(s.l.in, s.watched, i, sys::epoll_ctl_mod);
    }
  }

  // Closes an ended line and gives its place back.
  void finish(unsigned i) {
    sys::close(slot_[i].l.in);
    free_[free_count_++] = static_cast<unsigned short>(i);
    --live_;
    if (paused_) {
      paused_ = false;
      watch_listeners(sys::pollin);
    }
  }

  static void source_of(const sys::sockaddr_any &a, unsigned char *out) {
    for (int i = 0; i < 16; ++i) {
      out[i] = 0;
    }
    if (a.family == sys::af_inet6) {
      for (int i = 0; i < 16; ++i) {
        out[i] = a.in6.addr[i];
      }
    } else {
      out[10] = out[11] = 0xFF; // IPv4, mapped as IPv6 maps it
      for (int i = 0; i < 4; ++i) {
        out[12 + i] = a.in.addr[i];
      }
    }
  }

  unsigned callers_from(const unsigned char *source) const {
    unsigned n = 0;
    for (unsigned i = 0; i < high_; ++i) {
      if (!slot_[i].l.live) {
        continue;
      }
      bool same = true;
      for (int k = 0; k < 16 && same; ++k) {
        same = slot_[i].source[k] == source[k];
      }
      n += same ? 1 : 0;
    }
    return n;
  }

  void accept(int listener, ms at, const timing &t) {
    for (int k = 0; k < 64; ++k) {
      sys::sockaddr_any a{};
      unsigned length = sizeof a;
      const long fd = sys::accept4(listener, &a, &length,
                                   sys::sock_nonblock | sys::sock_cloexec);
      if (fd == -sys::eagain) {
        return;
      }
      if (fd == -sys::emfile || fd == -sys::enfile) {
        // No file for a caller: wait for a line to end before taking more.
        paused_ = true;
        watch_listeners(0);
        return;
      }
      if (fd < 0) {
        continue; // a caller who left before it was taken
      }
      unsigned char source[16];
      source_of(a, source);
      if (free_count_ == 0 ||
          callers_from(source) >= telnet_limits::callers_per_address) {
        sys::close(static_cast<int>(fd));
        continue;
      }
      const unsigned i = free_[--free_count_];
      if (i >= high_) {
        high_ = i + 1;
      }
      slot &s = slot_[i];
      for (int b = 0; b < 16; ++b) {
        s.source[b] = source[b];
      }
      s.l.begin(static_cast<int>(fd), static_cast<int>(fd), at);
      ++live_;
      s.l.step(sys::pollout, at, t);
      if (!s.l.live) {
        finish(i);
        continue;
      }
      s.watched = s.l.events();
      watch(s.l.in, s.watched, i);
    }
  }

  void stop_listening() {
    char info[sys::signalfd_siginfo_size];
    sys::read(signals_, info, sizeof info);
    if (!stopping_) {
      stopping_ = true;
      for (unsigned i = 0; i < listeners_; ++i) {
        sys::close(listener_[i]);
      }
    }
  }

  slot slot_[telnet_limits::callers];
  unsigned short free_[telnet_limits::callers] = {};
  unsigned free_count_ = 0, capacity_ = 0, high_ = 0, live_ = 0;
  int listener_[most_listeners] = {};
  unsigned listeners_ = 0;
  int ep_ = 0, signals_ = 0;
  bool stopping_ = false, paused_ = false;
};

} // namespace telnet

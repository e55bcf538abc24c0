#pragma once

// bbsad-ssh's server: one process that takes every caller on its
// listening sockets (its own from --listen, or those that systemd hands
// in), counts them in all and from each address against the same table
// and limits as bbsad-telnet's, and forks a process for each one taken
// (ssh/caller.h), which does the handshake and shows the screen. It
// watches each by a pidfd in one epoll with the listeners and its
// signals, and kills it at the line's deadline, the hold and the linger
// from its start, whatever it is doing; then it writes the caller's line
// of the log (serving/log.h) from what the process reported. SIGTERM or
// SIGINT stops it as bbsad-telnet: no more callers, every hold ended at
// once, and the end once every caller has, within the linger.
//
// Each fault of its start is a message and status 1; out of files or
// processes while it serves, it stops taking callers for a short time
// and tries again.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <libssh/server.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "serving/libc_calls.h"
#include "serving/log.h"
#include "serving/log_words.h"
#include "serving/source.h"
#include "serving/text.h"
#include "ssh/caller.h"
#include "ssh/report.h"
#include "telnet/limits.h"
#include "telnet/line.h"

namespace ssh_server {

// Writes "bbsad-ssh: WHAT", then DETAIL if any, and ends with STATUS.
[[noreturn]] inline void refuse(const char *what, const char *detail = nullptr,
                                int status = 1) {
  char b[300];
  serving::text m(b, sizeof b);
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
  static serving::wall_time utc() {
    ::timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return {static_cast<unsigned>(t.tv_sec),
            static_cast<unsigned>(t.tv_nsec / 1000000)};
  }
};

// The kernel's address as the log and the per-address limit take it.
inline serving::source source_of(const sockaddr_storage &a) {
  serving::socket_address any{};
  std::memcpy(static_cast<void *>(&any), &a, sizeof any);
  return serving::source::of(any);
}

class server {
public:
  static constexpr unsigned most_listeners = telnet_limits::most_listeners;

  serving::callers_log<log_writer> log;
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

  [[noreturn]] void run(const telnet::timing &t, ssh_bind bind,
                        const char *fingerprint) {
    bind_ = bind;
    raise_file_limit();
    void *shared =
        mmap(nullptr, sizeof(report) * telnet_limits::callers,
             PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      refuse("cannot share memory with the callers", std::strerror(errno));
    }
    reports_ = static_cast<report *>(shared);
    ep_ = started(epoll_create1(EPOLL_CLOEXEC), "cannot make an epoll");
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    sigset_t blocked = stopping;
    sigaddset(&blocked, SIGPIPE);
    started(sigprocmask(SIG_BLOCK, &blocked, &unblocked_),
            "cannot block SIGTERM and SIGINT");
    signals_ = started(signalfd(-1, &stopping, SFD_CLOEXEC),
                       "cannot take SIGTERM and SIGINT");
    started(watch(signals_, EPOLLIN, signal_tag),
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
        serving::text m(n, sizeof n - 1);
        m.number(static_cast<unsigned>(fd));
        n[m.length()] = '\0';
        refuse("not a listening TCP socket: file", n);
      }
      listening_[i] = source_of(a);
      const int flags =
          started(fcntl(fd, F_GETFL, 0), "cannot read a socket's flags");
      started(fcntl(fd, F_SETFL, flags | O_NONBLOCK),
              "cannot make a socket non-blocking");
      started(watch(fd, EPOLLIN, listener_tag + i),
              "cannot watch a listening socket");
      highest = fd > highest ? fd : highest;
    }
    size_table(highest);
    for (unsigned i = 0; i < capacity_; ++i) {
      free_[i] = static_cast<unsigned short>(capacity_ - 1 - i);
    }
    free_count_ = capacity_;

    telnet::ms at = serving::libc_calls::now();
    say_start(at, t, fingerprint);
    for (;;) {
      int timeout = expire(at);
      if (paused_ && !stopping_ && telnet::until(at, resume_at_) == 0) {
        paused_ = false;
        watch_listeners(EPOLLIN);
      }
      if (paused_ && !stopping_) {
        timeout = earliest(timeout, telnet::until(at, resume_at_));
      }
      if (stopping_ && live_ == 0) {
        if (serving::text m = log.line(at); m.open()) {
          m.put("stopped");
          log.end(m);
        }
        log.write_due(at, true);
        _exit(0);
      }
      log.write_due(at);
      timeout = earliest(timeout, log.due(at));
      epoll_event events[64];
      int n = epoll_wait(ep_, events, 64, timeout);
      if (n < 0 && errno == EINTR) {
        n = 0;
      } else if (n < 0) {
        refuse("cannot wait for callers", std::strerror(errno));
      }
      at = serving::libc_calls::now();
      for (int i = 0; i < n; ++i) {
        const auto tag = static_cast<unsigned>(events[i].data.u32);
        if (tag < telnet_limits::callers) {
          reap(tag, at);
        } else if (tag == signal_tag) {
          stop(at, t);
        } else if (!stopping_) {
          accept_callers(listener_[tag - listener_tag], at, t);
        }
      }
    }
  }

private:
  static constexpr unsigned listener_tag = telnet_limits::callers;
  static constexpr unsigned signal_tag = listener_tag + most_listeners;
  // Files besides the callers' pidfds: standard input, output and error,
  // the epoll, the signals, the listeners, and a caller's socket while it
  // is handed to its process.
  static constexpr unsigned own_files = 6 + most_listeners;
  static constexpr telnet::ms retry_ms = 250;

  struct slot {
    pid_t pid = 0;
    int pidfd = -1;
    telnet::ms start = 0, end_by = 0;
    serving::source from;
    bool live = false, killed = false;
  };

  static int earliest(int a, int b) {
    return a < 0 ? b : b < 0 ? a : a < b ? a : b;
  }

  static void raise_file_limit() {
    rlimit r{};
    started(getrlimit(RLIMIT_NOFILE, &r),
            "cannot read the limit of open files");
    const rlim_t want = telnet_limits::callers + own_files;
    if (r.rlim_cur < want) {
      r.rlim_cur = r.rlim_max < want ? r.rlim_max : want;
      setrlimit(RLIMIT_NOFILE, &r);
    }
  }

  void size_table(int highest) {
    rlimit r{};
    started(getrlimit(RLIMIT_NOFILE, &r),
            "cannot read the limit of open files");
    // Past the server's own files, one for the socket being handed on.
    const rlim_t first_free = static_cast<rlim_t>(highest) + 2;
    if (r.rlim_cur <= first_free) {
      refuse("the limit of open files leaves none for a caller");
    }
    const rlim_t room = r.rlim_cur - first_free;
    capacity_ = room < telnet_limits::callers ? static_cast<unsigned>(room)
                                              : telnet_limits::callers;
  }

  static unsigned seconds(telnet::ms m) { return m / 1000; }

  void say_start(telnet::ms at, const telnet::timing &t,
                 const char *fingerprint) {
    if (serving::text m = log.line(at); m.open()) {
      m.put("listening for SSH on");
      for (unsigned i = 0; i < listeners_; ++i) {
        m.put(" ");
        listening_[i].write(m);
      }
      m.put("; host key ");
      m.put(fingerprint);
      serving::put_limits(
          m, seconds(t.hold), seconds(t.linger), capacity_,
          [this](serving::text &l) {
            l.put(", charset ");
            l.put(telnet::charset_names[static_cast<unsigned>(how)]);
          });
      log.end(m);
    }
    log.write_due(at, true);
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

  // Kills the callers whose deadline has come; the milliseconds until the
  // next.
  int expire(telnet::ms at) {
    int timeout = -1;
    for (unsigned i = 0; i < high_; ++i) {
      slot &s = slot_[i];
      if (!s.live || s.killed) {
        continue;
      }
      const int left = telnet::until(at, s.end_by);
      if (left == 0) {
        s.killed = true;
        kill(s.pid, SIGKILL);
        continue;
      }
      timeout = earliest(timeout, left);
    }
    return timeout;
  }

  // The caller's line of the log: where from, how long, how it ended,
  // how far it came, and what it was shown.
  void say_caller(const serving::source &from, telnet::ms took,
                  const char *ended, const report *r, telnet::ms at) {
    serving::text m = log.line(at);
    if (!m.open()) {
      return;
    }
    from.write(m);
    m.put(" SSH connected ");
    m.number(took, 3);
    m.put(" s, ended by ");
    m.put(ended);
    const stage reached = r != nullptr ? r->reached : stage::handshake;
    if (r == nullptr) {
      m.put(", shown nothing");
    } else if (reached == stage::handshake) {
      m.put(", in the handshake");
    } else if (reached == stage::authenticating) {
      m.put(", before a session channel");
    } else if (reached == stage::channel) {
      m.put(", before a shell");
    } else {
      serving::put_shown(m, r->shown,
                         r->utf8 ? banner_utf8_length : banner_length, r->utf8);
      if (r->pty) {
        m.put(", pty ");
        m.put(r->term[0] != '\0' ? r->term : "with no TERM");
      } else {
        m.put(", no pty");
      }
    }
    log.end(m);
  }

  // A caller's process has ended: its line of the log, and its place
  // given back.
  void reap(unsigned i, telnet::ms at) {
    slot &s = slot_[i];
    if (!s.live || waitpid(s.pid, nullptr, WNOHANG) != s.pid) {
      return;
    }
    s.live = false;
    close(s.pidfd);
    const report &r = reports_[i];
    const char *ended = s.killed ? "deadline" : serving::said(r.why);
    say_caller(s.from, at - s.start, ended, &r, at);
    free_[free_count_++] = static_cast<unsigned short>(i);
    --live_;
    if (paused_ && !stopping_) {
      paused_ = false;
      watch_listeners(EPOLLIN);
    }
  }

  unsigned callers_from(const serving::source &from) const {
    unsigned n = 0;
    for (unsigned i = 0; i < high_; ++i) {
      n += slot_[i].live && slot_[i].from.same_address(from) ? 1 : 0;
    }
    return n;
  }

  void pause(telnet::ms at) {
    paused_ = true;
    resume_at_ = at + retry_ms;
    watch_listeners(0);
  }

  void accept_callers(int listener, telnet::ms at, const telnet::timing &t) {
    for (int k = 0; k < 64; ++k) {
      sockaddr_storage a{};
      socklen_t length = sizeof a;
      const int fd = accept4(listener, reinterpret_cast<sockaddr *>(&a),
                             &length, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          return;
        }
        if (errno == ECONNABORTED || errno == EINTR || errno == EPERM ||
            errno == EPROTO) {
          continue;
        }
        pause(at);
        return;
      }
      const serving::source from = source_of(a);
      if (free_count_ == 0 ||
          callers_from(from) >= telnet_limits::callers_per_address) {
        close(fd);
        say_caller(from, 0,
                   free_count_ == 0 ? "full table" : "per-address limit",
                   nullptr, at);
        continue;
      }
      const unsigned i = free_[free_count_ - 1];
      if (!hand_on(i, fd, from, at, t)) {
        close(fd);
        pause(at);
        return;
      }
      close(fd);
      --free_count_;
      high_ = i >= high_ ? i + 1 : high_;
      ++live_;
    }
  }

  // Forks the process of the caller on FD, in place I; false when there
  // is no process or no file for it.
  bool hand_on(unsigned i, int fd, const serving::source &from, telnet::ms at,
               const telnet::timing &t) {
    reports_[i] = report{};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
      return false;
    }
    if (pid == 0) {
      // Nothing of the server's but the caller's socket, which is file 3;
      // killed with the server.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent ||
          dup2(fd, 3) != 3 || syscall(SYS_close_range, 4, ~0U, 0) != 0) {
        _exit(1);
      }
      signal(SIGPIPE, SIG_IGN);
      caller c(reports_[i], t, at, how);
      c.serve(bind_, 3, unblocked_);
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0 || !watch(pidfd, EPOLLIN, i)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      if (pidfd >= 0) {
        close(pidfd);
      }
      return false;
    }
    slot &s = slot_[i];
    s = slot{};
    s.pid = pid;
    s.pidfd = pidfd;
    s.start = at;
    s.end_by = at + t.hold + t.linger;
    s.from = from;
    s.live = true;
    return true;
  }

  void stop(telnet::ms at, const telnet::timing &t) {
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
    if (serving::text m = log.line(at); m.open()) {
      serving::put_stopping(m, info.ssi_signo == SIGINT, live_,
                            seconds(t.linger));
      log.end(m);
    }
    for (unsigned i = 0; i < high_; ++i) {
      slot &s = slot_[i];
      if (s.live && !s.killed) {
        kill(s.pid, SIGTERM);
        if (telnet::until(at + t.linger, s.end_by) > 0) {
          s.end_by = at + t.linger;
        }
      }
    }
  }

  slot slot_[telnet_limits::callers];
  report *reports_ = nullptr;
  unsigned short free_[telnet_limits::callers] = {};
  unsigned free_count_ = 0, capacity_ = 0, high_ = 0, live_ = 0;
  int listener_[most_listeners] = {};
  serving::source listening_[most_listeners];
  unsigned listeners_ = 0;
  int ep_ = -1, signals_ = -1;
  sigset_t unblocked_{};
  ssh_bind bind_ = nullptr;
  telnet::ms resume_at_ = 0;
  bool stopping_ = false, paused_ = false;
};

} // namespace ssh_server

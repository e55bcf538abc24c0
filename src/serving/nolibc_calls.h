#pragma once

// The serving core's system calls for a program with no C library, as
// src/linux/ makes them (linux/sys.h): each returns what the kernel
// returns, the result or minus the error number. serving/libc_calls.h is
// the same through the C library; the core reaches the system through one
// of the two alone.

#include "linux/sys.h"
#include "linux/vdso.h"
#include "serving/clock.h"
#include "serving/source.h"

namespace serving {

struct nolibc_calls {
  // What epoll waits for and reports.
  static constexpr unsigned in = sys::pollin, out = sys::pollout,
                            error = sys::pollerr, hang_up = sys::pollhup,
                            read_hang_up = sys::pollrdhup;
  // Error numbers.
  static constexpr long eperm = sys::eperm, eintr = sys::eintr,
                        ebadf = sys::ebadf, eagain = sys::eagain,
                        eproto = sys::eproto, enotsock = sys::enotsock,
                        econnaborted = sys::econnaborted;
  static constexpr int add = sys::epoll_ctl_add, modify = sys::epoll_ctl_mod;
  static constexpr int sigint = sys::sigint;

  using event = sys::epoll_event;
  static unsigned tag(const event &e) { return static_cast<unsigned>(e.data); }
  static unsigned events(const event &e) { return e.events; }

  static long write(int fd, const char *p, unsigned long n) {
    return sys::write(fd, p, n);
  }
  static long read(int fd, char *p, unsigned long n) {
    return sys::read(fd, p, n);
  }
  // Whether FD takes a write now: room in a pipe or a terminal.
  static bool writable(int fd) {
    sys::pollfd p = {fd, static_cast<short>(sys::pollout), 0};
    sys::timespec none = {0, 0};
    return sys::ppoll(&p, 1, &none) == 1 && (p.revents & sys::pollout) != 0;
  }
  static long close(int fd) { return sys::close(fd); }
  [[noreturn]] static void exit(int status) { sys::exit(status); }
  static long getpid() { return sys::getpid(); }

  // Sends without waiting, and without SIGPIPE should the caller be gone.
  static long send(int fd, const char *p, unsigned long n) {
    sys::iovec v = {p, n};
    sys::msghdr m{};
    m.iov = &v;
    m.iov_count = 1;
    return sys::sendmsg(fd, &m, sys::msg_nosignal | sys::msg_dontwait);
  }

  // Sockets.
  static long accept(int fd, socket_address *a) {
    unsigned length = sizeof *a;
    return sys::accept4(fd, reinterpret_cast<sys::sockaddr_any *>(a), &length,
                        sys::sock_nonblock | sys::sock_cloexec);
  }
  // 1 when FD is a socket that listens.
  static long accepting(int fd) {
    return sys::getsockopt(fd, sys::sol_socket, sys::so_acceptconn);
  }
  static long local_address(int fd, socket_address *a) {
    unsigned length = sizeof *a;
    return sys::getsockname(fd, reinterpret_cast<sys::sockaddr_any *>(a),
                            &length);
  }
  static constexpr long o_nonblock = sys::o_nonblock;
  static long get_flags(int fd) { return sys::fcntl(fd, sys::f_getfl, 0); }
  static long set_flags(int fd, long flags) {
    return sys::fcntl(fd, sys::f_setfl, flags);
  }
  static long no_delay(int fd) {
    return sys::setsockopt(fd, ipproto_tcp, tcp_nodelay, 1);
  }
  // A TCP socket of FAMILY (socket_address's), closed on exec.
  static long tcp_socket(unsigned short family) {
    return sys::socket(family, sys::sock_stream | sys::sock_cloexec, 0);
  }
  static long v6_only(int fd, bool only) {
    return sys::setsockopt(fd, sys::ipproto_ipv6, sys::ipv6_v6only, only);
  }
  static long reuse_address(int fd) {
    return sys::setsockopt(fd, sys::sol_socket, sys::so_reuseaddr, 1);
  }
  static long bind(int fd, const socket_address *a, unsigned length) {
    return sys::bind(fd, reinterpret_cast<const sys::sockaddr_any *>(a),
                     length);
  }
  static long listen(int fd, int backlog) { return sys::listen(fd, backlog); }

  // epoll.
  static long epoll() { return sys::epoll_create1(sys::epoll_cloexec); }
  static long watch(int ep, int op, int fd, unsigned events, unsigned tag) {
    sys::epoll_event e{};
    e.events = events;
    e.data = tag;
    return sys::epoll_ctl(ep, op, fd, &e);
  }
  static long wait(int ep, event *events, int n, int timeout_ms) {
    return sys::epoll_pwait(ep, events, n, timeout_ms);
  }

  // SIGTERM, SIGINT and SIGPIPE blocked: the first two are read from a
  // signalfd, and a reader of the log or a caller that has gone makes a
  // failed write, not the server's end.
  static long block_signals() {
    constexpr sys::sigset blocked = stopping | sys::signal_bit(sys::sigpipe);
    return sys::rt_sigprocmask(sys::sig_block, &blocked);
  }
  static long signals() { return sys::signalfd4(&stopping, sys::sfd_cloexec); }
  // The signal read from FD, or -1.
  static int read_signal(int fd) {
    char info[sys::signalfd_siginfo_size];
    return sys::read(fd, info, sizeof info) == static_cast<long>(sizeof info)
               ? static_cast<unsigned char>(info[0])
               : -1;
  }

  // The limit of open files.
  static long file_limit(unsigned long long &soft, unsigned long long &hard) {
    sys::rlimit64 r{};
    const long result = sys::prlimit64(sys::rlimit_nofile, nullptr, &r);
    soft = r.soft;
    hard = r.hard;
    return result;
  }
  static long set_file_limit(unsigned long long soft, unsigned long long hard) {
    const sys::rlimit64 r = {soft, hard};
    return sys::prlimit64(sys::rlimit_nofile, &r, nullptr);
  }

  // The device and inode of the file FD, the device as the C library's
  // stat has it, as systemd writes it in JOURNAL_STREAM.
  static long file_id(int fd, unsigned long long &device,
                      unsigned long long &inode) {
    sys::statx_result r{};
    const long result = sys::fstatx(fd, &r);
    const unsigned long long major = r.dev_major, minor = r.dev_minor;
    device = (major & 0xFFFu) << 8 | (major & 0xFFFFF000u) << 32 |
             (minor & 0xFFu) | (minor & 0xFFFFFF00u) << 12;
    inode = r.inode;
    return result;
  }

  // The one place where the core reads the clock: milliseconds of the
  // monotonic clock, and the time of day for a stamped log.
  static ms now() {
    sys::timespec t{};
    sys::clock(sys::clock_monotonic, &t);
    return static_cast<ms>(t.tv_sec) * 1000u +
           static_cast<ms>(t.tv_nsec) / 1000000u;
  }
  static wall_time utc() {
    sys::timespec t{};
    sys::clock(sys::clock_realtime, &t);
    return {static_cast<unsigned>(t.tv_sec),
            quotient<1000000>(static_cast<unsigned>(t.tv_nsec))};
  }
  // What no caller can guess, for the hash of addresses.
  static unsigned long long seed() {
    sys::timespec t{};
    sys::clock(sys::clock_monotonic, &t);
    return static_cast<unsigned long long>(t.tv_nsec) << 32 ^
           static_cast<unsigned long long>(t.tv_sec) ^
           reinterpret_cast<unsigned long>(&t);
  }

private:
  static constexpr int ipproto_tcp = 6, tcp_nodelay = 1;
  static constexpr sys::sigset stopping =
      sys::signal_bit(sys::sigterm) | sys::signal_bit(sys::sigint);
};

} // namespace serving

/*
 * Each call here goes to the C library and comes back as one signed number, so that the code above
 * it tests a single value and never looks at errno. Most calls pass through result(), which folds
 * the failure value and errno into that number; socket and option calls share a second helper for
 * setting an int. Nothing is stored in the struct: descriptors, buffers and events belong to
 * whoever calls. Order matters for signals: they are blocked before the descriptor that reports
 * them is of use.
 */
#pragma once

// The serving core's system calls through the C library, for a program
// that has one: the same calls as serving/nolibc_calls.h, each returning
// its result or minus errno, as the kernel's own do; the clock is the C
// library's.

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "serving/clock.h"
#include "serving/source.h"

namespace serving {

struct libc_calls {
  static constexpr unsigned in = EPOLLIN, out = EPOLLOUT, error = EPOLLERR,
                            hang_up = EPOLLHUP, read_hang_up = EPOLLRDHUP;
  static constexpr long eperm = EPERM, eintr = EINTR, ebadf = EBADF,
                        eagain = EAGAIN, eproto = EPROTO, enotsock = ENOTSOCK,
                        econnaborted = ECONNABORTED;
  static constexpr int add = EPOLL_CTL_ADD, modify = EPOLL_CTL_MOD;
  static constexpr int sigint = SIGINT;
  // Addresses are cast to sockaddr and filled in by the kernel, so the size must be that of
  // sockaddr_in6, the larger of the two families.
  static_assert(socket_address::inet == AF_INET &&
                    socket_address::inet6 == AF_INET6 &&
                    sizeof(socket_address) == sizeof(sockaddr_in6),
                "socket_address is the kernel's");

  using event = epoll_event;
  // Gives back what watch() stored in the same member of the union.
  static unsigned tag(const event &e) { return e.data.u32; }
  static unsigned events(const event &e) { return e.events; }

  static long write(int fd, const char *p, unsigned long n) {
    return result(::write(fd, p, n));
  }
  static long read(int fd, char *p, unsigned long n) {
    return result(::read(fd, p, n));
  }
  // Whether FD takes a write now: room in a pipe or a terminal.
  static bool writable(int fd) {
    pollfd p = {fd, POLLOUT, 0};
    // A zero timeout makes poll only look. A descriptor that reports an error alone, without
    // POLLOUT, counts as not writable.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
  }
  static long close(int fd) { return result(::close(fd)); }
  // _exit runs no atexit handlers and flushes no stdio buffers.
  [[noreturn]] static void exit(int status) { ::_exit(status); }
  static long getpid() { return ::getpid(); }

  static long send(int fd, const char *p, unsigned long n) {
    // MSG_DONTWAIT holds for this call whatever the descriptor's own flags, so a full socket
    // buffer gives -EAGAIN.
    return result(::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT));
  }

  static long accept(int fd, socket_address *a) {
    socklen_t length = sizeof *a;
    // The flags are set as the socket is made, with no moment in which it could block or be
    // inherited through an exec.
    return result(::accept4(fd, reinterpret_cast<sockaddr *>(a), &length,
                            SOCK_NONBLOCK | SOCK_CLOEXEC));
  }
  static long accepting(int fd) {
    int value = 0;
    socklen_t size = sizeof value;
    const int r = ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &size);
    // The option's value is the answer here, so result() cannot serve: 1 listening, 0 not,
    // negative for an error such as -ENOTSOCK.
    return r < 0 ? -errno : value;
  }
  static long local_address(int fd, socket_address *a) {
    socklen_t length = sizeof *a;
    return result(::getsockname(fd, reinterpret_cast<sockaddr *>(a), &length));
  }
  static constexpr long o_nonblock = O_NONBLOCK;
  static long get_flags(int fd) { return result(::fcntl(fd, F_GETFL, 0)); }
  // F_SETFL replaces the status flags as a whole, so o_nonblock has to be added to what
  // get_flags() returned.
  static long set_flags(int fd, long flags) {
    return result(::fcntl(fd, F_SETFL, static_cast<int>(flags)));
  }
  static long no_delay(int fd) {
    return option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  }
  static long tcp_socket(unsigned short family) {
    return result(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  }
  static long v6_only(int fd, bool only) {
    // With the option on, an IPv6 socket leaves IPv4 on the same port free for a socket of its
    // own.
    return option(fd, IPPROTO_IPV6, IPV6_V6ONLY, only ? 1 : 0);
  }
  static long reuse_address(int fd) {
    return option(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  }
  static long bind(int fd, const socket_address *a, unsigned length) {
    return result(::bind(fd, reinterpret_cast<const sockaddr *>(a), length));
  }
  static long listen(int fd, int backlog) {
    return result(::listen(fd, backlog));
  }

  static long epoll() { return result(::epoll_create1(EPOLL_CLOEXEC)); }
  // A modify replaces both the events and the tag, so the tag must be passed again.
  static long watch(int ep, int op, int fd, unsigned events, unsigned tag) {
    epoll_event e{};
    e.events = events;
    e.data.u32 = tag;
    return result(::epoll_ctl(ep, op, fd, &e));
  }
  static long wait(int ep, event *events, int n, int timeout_ms) {
    return result(::epoll_wait(ep, events, n, timeout_ms));
  }

  static long block_signals() {
    sigset_t blocked = stopping();
    sigaddset(&blocked, SIGPIPE);
    return result(::sigprocmask(SIG_BLOCK, &blocked, nullptr));
  }
  static long signals() {
    const sigset_t s = stopping();
    // Without SFD_NONBLOCK a read waits while no signal is pending, so read it once epoll reports
    // it.
    return result(::signalfd(-1, &s, SFD_CLOEXEC));
  }
  static int read_signal(int fd) {
    signalfd_siginfo info{};
    return ::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)
               ? static_cast<int>(info.ssi_signo)
               : -1;
  }

  static long file_limit(unsigned long long &soft, unsigned long long &hard) {
    // Zeroed first, so that both limits come out as 0 when the call fails.
    rlimit r{};
    const long got = result(::getrlimit(RLIMIT_NOFILE, &r));
    soft = r.rlim_cur;
    hard = r.rlim_max;
    return got;
  }
  static long set_file_limit(unsigned long long soft, unsigned long long hard) {
    const rlimit r = {static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
    return result(::setrlimit(RLIMIT_NOFILE, &r));
  }

  static long file_id(int fd, unsigned long long &device,
                      unsigned long long &inode) {
    struct stat s = {};
    const long got = result(::fstat(fd, &s));
    device = s.st_dev;
    inode = s.st_ino;
    return got;
  }

  // The one place where the core reads the clock, the C library's.
  static ms now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // Unsigned arithmetic wraps at 2^32: 4294968 s and 5000000 ns give 4294968000 + 5, kept as
    // 709.
    return static_cast<ms>(t.tv_sec) * 1000u +
           static_cast<ms>(t.tv_nsec / 1000000);
  }
  static wall_time utc() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return {static_cast<unsigned>(t.tv_sec),
            static_cast<unsigned>(t.tv_nsec / 1000000)};
  }
  static unsigned long long seed() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // The shift binds before the XOR: nanoseconds fill the upper half, seconds the lower, and the
    // stack address of t is mixed over them.
    return static_cast<unsigned long long>(t.tv_nsec) << 32 ^
           static_cast<unsigned long long>(t.tv_sec) ^
           reinterpret_cast<unsigned long>(&t);
  }

private:
  // errno holds only until the next library call, so the call's value must come straight here.
  static long result(long r) { return r < 0 ? -errno : r; }
  static long option(int fd, int level, int name, int value) {
    return result(::setsockopt(fd, level, name, &value, sizeof value));
  }
  // One set for both blocking and signalfd, since a signal left unblocked would take its default
  // action and end the process.
  static sigset_t stopping() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    sigaddset(&s, SIGINT);
    return s;
  }
};

} // namespace serving

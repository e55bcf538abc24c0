#pragma once

// The kernel's calls that the Linux programs make, as functions, on every
// CPU that linux/arch.h knows; their types and constants as the kernel has
// them. A call returns what the kernel returns: the result, or minus the
// error number. Each call's number is the kernel's own, __NR_NAME of
// <asm/unistd.h>, which has nothing but macros and which Debian's
// linux-libc-dev installs for this machine (linux-libc-dev-<arch>-cross for
// another CPU's compiler).

#include <asm/unistd.h>

#include "linux/arch.h"

namespace sys {

// Error numbers, the same on every CPU here.
constexpr long eperm = 1, eintr = 4, ebadf = 9, eagain = 11, eproto = 71,
               enotsock = 88, econnaborted = 103;

struct pollfd {
  int fd;
  short events, revents;
};
// What poll and epoll wait for and report, the same bits for both.
constexpr unsigned pollin = 0x1;       // something to read
constexpr unsigned pollout = 0x4;      // room to write
constexpr unsigned pollerr = 0x8;      // an error, such as a reset
constexpr unsigned pollhup = 0x10;     // both directions ended
constexpr unsigned pollrdhup = 0x2000; // the other end sends no more

// The kernel's own timespec for ppoll and clock_gettime: two longs, which on
// 32-bit ARM is the form that these calls take.
struct timespec {
  long tv_sec, tv_nsec;
};
constexpr int clock_realtime = 0, clock_monotonic = 1;

constexpr int shut_wr = 1; // SHUT_WR: no more writing

inline long write(int fd, const char *p, unsigned long n) {
  return call3(__NR_write, fd, reinterpret_cast<long>(p), static_cast<long>(n));
}

inline long read(int fd, char *p, unsigned long n) {
  return call3(__NR_read, fd, reinterpret_cast<long>(p), static_cast<long>(n));
}

inline long close(int fd) { return call3(__NR_close, fd, 0, 0); }

inline long shutdown(int fd, int how) {
  return call3(__NR_shutdown, fd, how, 0);
}

// A signal mask, as the kernel takes it: a bit for each signal. Every call
// that takes one takes its size too.
using sigset = unsigned long long;

// With no signal mask. The kernel writes back into *timeout how much of it
// is left.
inline long ppoll(pollfd *fds, unsigned long n, timespec *timeout) {
  return call5(__NR_ppoll, reinterpret_cast<long>(fds), static_cast<long>(n),
               reinterpret_cast<long>(timeout), 0, sizeof(sigset));
}

inline long clock_gettime(int clock, timespec *t) {
  return call3(__NR_clock_gettime, clock, reinterpret_cast<long>(t), 0);
}

inline long getpid() { return call3(__NR_getpid, 0, 0, 0); }

// Sockets.
constexpr int af_inet = 2, af_inet6 = 10;
constexpr int sock_stream = 1;
constexpr int sock_nonblock = 04000, sock_cloexec = 02000000;
constexpr int sol_socket = 1, so_reuseaddr = 2, so_acceptconn = 30;
constexpr int ipproto_ipv6 = 41, ipv6_v6only = 26;
constexpr int msg_dontwait = 0x40, msg_nosignal = 0x4000;

struct sockaddr_in {
  unsigned short family, port; // the port in network order
  unsigned char addr[4];
  unsigned char zero[8];
};
struct sockaddr_in6 {
  unsigned short family, port;
  unsigned flowinfo;
  unsigned char addr[16];
  unsigned scope_id;
};
// Room for either.
union sockaddr_any {
  unsigned short family;
  sockaddr_in in;
  sockaddr_in6 in6;
};

struct iovec {
  const void *base;
  unsigned long length;
};
struct msghdr {
  void *name;
  unsigned name_length;
  iovec *iov;
  unsigned long iov_count;
  void *control;
  unsigned long control_length;
  unsigned flags;
};

inline long socket(int family, int type, int protocol) {
  return call3(__NR_socket, family, type, protocol);
}

inline long setsockopt(int fd, int level, int name, int value) {
  return call5(__NR_setsockopt, fd, level, name, reinterpret_cast<long>(&value),
               sizeof value);
}

// An int option's value, or minus the error.
inline long getsockopt(int fd, int level, int name) {
  int value = 0;
  unsigned length = sizeof value;
  const long r =
      call5(__NR_getsockopt, fd, level, name, reinterpret_cast<long>(&value),
            reinterpret_cast<long>(&length));
  return r < 0 ? r : value;
}

inline long getsockname(int fd, sockaddr_any *a, unsigned *length) {
  return call3(__NR_getsockname, fd, reinterpret_cast<long>(a),
               reinterpret_cast<long>(length));
}

inline long bind(int fd, const sockaddr_any *a, unsigned length) {
  return call3(__NR_bind, fd, reinterpret_cast<long>(a), length);
}

inline long listen(int fd, int backlog) {
  return call3(__NR_listen, fd, backlog, 0);
}

inline long accept4(int fd, sockaddr_any *a, unsigned *length, int flags) {
  return call4(__NR_accept4, fd, reinterpret_cast<long>(a),
               reinterpret_cast<long>(length), flags);
}

inline long sendmsg(int fd, const msghdr *m, int flags) {
  return call3(__NR_sendmsg, fd, reinterpret_cast<long>(m), flags);
}

// File status flags.
constexpr int f_getfl = 3, f_setfl = 4, o_nonblock = 04000;

inline long fcntl(int fd, int command, long argument) {
  return call3(__NR_fcntl, fd, command, argument);
}

// The limit of open files, as two 64-bit numbers whatever the CPU.
constexpr int rlimit_nofile = 7;
struct rlimit64 {
  unsigned long long soft, hard;
};

inline long prlimit64(int resource, const rlimit64 *set, rlimit64 *old) {
  return call4(__NR_prlimit64, 0, resource, reinterpret_cast<long>(set),
               reinterpret_cast<long>(old));
}

// Signals, taken as data from a signalfd rather than by a handler.
constexpr int sigint = 2, sigpipe = 13, sigterm = 15;
constexpr int sig_block = 0;
constexpr int sfd_cloexec = 02000000;
constexpr sigset signal_bit(int signal) { return 1ULL << (signal - 1); }
constexpr unsigned long signalfd_siginfo_size = 128;

inline long rt_sigprocmask(int how, const sigset *set) {
  return call4(__NR_rt_sigprocmask, how, reinterpret_cast<long>(set), 0,
               sizeof(sigset));
}

inline long signalfd4(const sigset *set, int flags) {
  return call4(__NR_signalfd4, -1, reinterpret_cast<long>(set), sizeof(sigset),
               flags);
}

// epoll.
constexpr int epoll_cloexec = 02000000;
constexpr int epoll_ctl_add = 1, epoll_ctl_mod = 3;

template <bool packed> struct epoll_event_for {
  unsigned events;
  unsigned long long data;
};
template <> struct [[gnu::packed]] epoll_event_for<true> {
  unsigned events;
  unsigned long long data;
};
using epoll_event = epoll_event_for<epoll_event_packed>;

inline long epoll_create1(int flags) {
  return call3(__NR_epoll_create1, flags, 0, 0);
}

inline long epoll_ctl(int ep, int op, int fd, epoll_event *e) {
  return call4(__NR_epoll_ctl, ep, op, fd, reinterpret_cast<long>(e));
}

// With no signal mask: as epoll_wait, which not every CPU has. The size
// of the mask is the kernel's, as it is for every call that takes one.
inline long epoll_pwait(int ep, epoll_event *events, int n, int timeout_ms) {
  return call6(__NR_epoll_pwait, ep, reinterpret_cast<long>(events), n,
               timeout_ms, 0, sizeof(sigset));
}

// What a file is: of statx's answer, the device that it is on and its
// inode, which every CPU has in the same place.
struct statx_result {
  unsigned mask, block_size;
  unsigned long long attributes;
  unsigned links, uid, gid;
  unsigned short mode, spare;
  unsigned long long inode, size, blocks, attributes_mask;
  unsigned long long times[8];
  unsigned rdev_major, rdev_minor, dev_major, dev_minor;
  unsigned long long rest[14];
};
static_assert(sizeof(statx_result) == 256, "statx's answer is 256 bytes");
constexpr int at_empty_path = 0x1000;
constexpr unsigned statx_ino = 0x100;

// The file FD is, by its number alone.
inline long fstatx(int fd, statx_result *r) {
  return call5(__NR_statx, fd, reinterpret_cast<long>(""), at_empty_path,
               statx_ino, reinterpret_cast<long>(r));
}

[[noreturn]] inline void exit(int status) { call1_noreturn(__NR_exit, status); }

} // namespace sys

#pragma once

// The system-call numbers of the kernel's generic table, which the newer
// CPUs share (64-bit ARM and 64-bit RISC-V among them).

namespace sys {

constexpr long nr_read = 63;
constexpr long nr_write = 64;
constexpr long nr_shutdown = 210;
constexpr long nr_ppoll = 73;
constexpr long nr_close = 57;
constexpr long nr_sendmsg = 211;
constexpr long nr_socket = 198;
constexpr long nr_accept4 = 242;
constexpr long nr_bind = 200;
constexpr long nr_listen = 201;
constexpr long nr_getsockname = 204;
constexpr long nr_getsockopt = 209;
constexpr long nr_setsockopt = 208;
constexpr long nr_getpid = 172;
constexpr long nr_fcntl = 25;
constexpr long nr_clock_gettime = 113;
constexpr long nr_epoll_create1 = 20;
constexpr long nr_epoll_ctl = 21;
constexpr long nr_epoll_pwait = 22;
constexpr long nr_rt_sigprocmask = 135;
constexpr long nr_signalfd4 = 74;
constexpr long nr_prlimit64 = 261;
constexpr long nr_exit = 93;

} // namespace sys

// The kernel's numbers that sys.h uses and that the kernel's own headers
// leave to the C library (they are in none of its user headers): held at
// compile time, as kernel_check.cpp holds the rest, to the C library's
// headers for the CPU, which Debian's cross compiler for it brings
// (libc6-dev-<deb>-cross) and which take them from the kernel's sources.

#include <signal.h>
#include <sys/socket.h>

#include "linux/kernel_check.h"
#include "linux/sys.h"

// The socket's families and type (MIPS's SOCK_STREAM is 2), its calls'
// flags, and shutdown's.
SYS_SAME(sys::af_inet, AF_INET);
SYS_SAME(sys::af_inet6, AF_INET6);
SYS_SAME(sys::sock_stream, SOCK_STREAM);
SYS_SAME(sys::sock_nonblock, SOCK_NONBLOCK);
SYS_SAME(sys::sock_cloexec, SOCK_CLOEXEC);
SYS_SAME(sys::msg_dontwait, MSG_DONTWAIT);
SYS_SAME(sys::msg_nosignal, MSG_NOSIGNAL);
SYS_SAME(sys::shut_wr, SHUT_WR);

// sendmsg's header, as the kernel reads it.
SYS_LAYOUT(sys::msghdr, msghdr);
SYS_FIELD(sys::msghdr, name, msghdr, msg_name);
SYS_FIELD(sys::msghdr, name_length, msghdr, msg_namelen);
SYS_FIELD(sys::msghdr, iov, msghdr, msg_iov);
SYS_FIELD(sys::msghdr, iov_count, msghdr, msg_iovlen);
SYS_FIELD(sys::msghdr, control, msghdr, msg_control);
SYS_FIELD(sys::msghdr, control_length, msghdr, msg_controllen);
SYS_FIELD(sys::msghdr, flags, msghdr, msg_flags);

// The kernel's signal mask: a bit for each signal, up to the last
// (SIGRTMAX; 127 on MIPS, whose mask is 128 bits), in 64-bit words.
SYS_SAME(sizeof(sys::sigset) * 8,
         static_cast<unsigned long>((__SIGRTMAX + 63) / 64) * 64);

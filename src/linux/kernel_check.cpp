// What sys.h, vdso.h and the CPU's header say of the kernel, held at
// compile time to the kernel's own headers for the CPU (Debian's
// linux-libc-dev, or linux-libc-dev-<deb>-cross for another CPU's
// compiler): every constant, and the size and the place of every field of
// every structure that passes to or from the kernel. Compiled with each
// Linux build's compiler and flags, into an object that nothing links: a
// number that differs stops the build with the number's name and the file
// to change. kernel_check_libc.cpp has the numbers that the kernel's
// headers leave to the C library.

#include <linux/auxvec.h>
#include <linux/elf.h>
#include <linux/errno.h>
#include <linux/eventpoll.h>
#include <linux/fcntl.h>
#include <linux/in.h>
#include <linux/in6.h>
#include <linux/poll.h>
#include <linux/resource.h>
#include <linux/signal.h>
#include <linux/signalfd.h>
#include <linux/stat.h>
#include <linux/time.h>
#include <linux/time_types.h>
#include <linux/uio.h>

#include <asm/socket.h>

#include "linux/kernel_check.h"
#include "linux/sys.h"
#include "linux/vdso.h"

// The error numbers (<asm/errno.h>: MIPS, Alpha, SPARC and PA-RISC have
// their own).
SYS_SAME(sys::eperm, EPERM);
SYS_SAME(sys::eintr, EINTR);
SYS_SAME(sys::ebadf, EBADF);
SYS_SAME(sys::eagain, EAGAIN);
SYS_SAME(sys::eproto, EPROTO);
SYS_SAME(sys::enotsock, ENOTSOCK);
SYS_SAME(sys::econnaborted, ECONNABORTED);

// poll and epoll (<asm/poll.h>, <linux/eventpoll.h>): one set of bits for
// both.
SYS_LAYOUT(sys::pollfd, pollfd);
SYS_FIELD(sys::pollfd, fd, pollfd, fd);
SYS_FIELD(sys::pollfd, events, pollfd, events);
SYS_FIELD(sys::pollfd, revents, pollfd, revents);
SYS_SAME(sys::pollin, POLLIN);
SYS_SAME(sys::pollout, POLLOUT);
SYS_SAME(sys::pollerr, POLLERR);
SYS_SAME(sys::pollhup, POLLHUP);
SYS_SAME(sys::pollrdhup, POLLRDHUP);
SYS_SAME(sys::pollin, EPOLLIN);
SYS_SAME(sys::pollout, EPOLLOUT);
SYS_SAME(sys::pollerr, EPOLLERR);
SYS_SAME(sys::pollhup, EPOLLHUP);
SYS_SAME(sys::pollrdhup, EPOLLRDHUP);
SYS_SAME(sys::epoll_cloexec, EPOLL_CLOEXEC);
SYS_SAME(sys::epoll_ctl_add, EPOLL_CTL_ADD);
SYS_SAME(sys::epoll_ctl_mod, EPOLL_CTL_MOD);
// Packed or not as the CPU's header says.
CPU_LAYOUT(sys::epoll_event, epoll_event);
CPU_FIELD(sys::epoll_event, events, epoll_event, events);
CPU_FIELD(sys::epoll_event, data, epoll_event, data);

// The timespec of ppoll and clock_gettime, the calls without _time64
// (<linux/time_types.h>), and the clocks (<linux/time.h>).
SYS_LAYOUT(sys::timespec, __kernel_old_timespec);
SYS_FIELD(sys::timespec, tv_sec, __kernel_old_timespec, tv_sec);
SYS_FIELD(sys::timespec, tv_nsec, __kernel_old_timespec, tv_nsec);
SYS_SAME(sys::clock_realtime, CLOCK_REALTIME);
SYS_SAME(sys::clock_monotonic, CLOCK_MONOTONIC);

// Sockets: the options of <asm/socket.h> (MIPS's SOL_SOCKET is 0xffff),
// IPv4's and IPv6's (<linux/in.h>, <linux/in6.h>), and the calls' flags,
// which are the file flags of the same names (<asm/fcntl.h>).
SYS_SAME(sys::sol_socket, SOL_SOCKET);
SYS_SAME(sys::so_reuseaddr, SO_REUSEADDR);
SYS_SAME(sys::so_acceptconn, SO_ACCEPTCONN);
SYS_SAME(sys::ipproto_ipv6, IPPROTO_IPV6);
SYS_SAME(sys::ipv6_v6only, IPV6_V6ONLY);
SYS_SAME(sys::sock_nonblock, O_NONBLOCK);
SYS_SAME(sys::sock_cloexec, O_CLOEXEC);
SYS_LAYOUT(sys::sockaddr_in, sockaddr_in);
SYS_FIELD(sys::sockaddr_in, family, sockaddr_in, sin_family);
SYS_FIELD(sys::sockaddr_in, port, sockaddr_in, sin_port);
SYS_FIELD(sys::sockaddr_in, addr, sockaddr_in, sin_addr);
SYS_LAYOUT(sys::sockaddr_in6, sockaddr_in6);
SYS_FIELD(sys::sockaddr_in6, family, sockaddr_in6, sin6_family);
SYS_FIELD(sys::sockaddr_in6, port, sockaddr_in6, sin6_port);
SYS_FIELD(sys::sockaddr_in6, flowinfo, sockaddr_in6, sin6_flowinfo);
SYS_FIELD(sys::sockaddr_in6, addr, sockaddr_in6, sin6_addr);
SYS_FIELD(sys::sockaddr_in6, scope_id, sockaddr_in6, sin6_scope_id);
SYS_LAYOUT(sys::iovec, iovec);
SYS_FIELD(sys::iovec, base, iovec, iov_base);
SYS_FIELD(sys::iovec, length, iovec, iov_len);

// Files (<asm/fcntl.h>, <linux/fcntl.h>, <linux/stat.h>).
SYS_SAME(sys::f_getfl, F_GETFL);
SYS_SAME(sys::f_setfl, F_SETFL);
SYS_SAME(sys::o_nonblock, O_NONBLOCK);
SYS_SAME(sys::at_empty_path, AT_EMPTY_PATH);
SYS_SAME(sys::statx_ino, STATX_INO);
SYS_LAYOUT(sys::statx_result, statx);
SYS_FIELD(sys::statx_result, mask, statx, stx_mask);
SYS_FIELD(sys::statx_result, inode, statx, stx_ino);
SYS_FIELD(sys::statx_result, dev_major, statx, stx_dev_major);
SYS_FIELD(sys::statx_result, dev_minor, statx, stx_dev_minor);

// The limit of open files (<asm/resource.h>: MIPS's RLIMIT_NOFILE is 5).
SYS_SAME(sys::rlimit_nofile, RLIMIT_NOFILE);
SYS_LAYOUT(sys::rlimit64, rlimit64);
SYS_FIELD(sys::rlimit64, soft, rlimit64, rlim_cur);
SYS_FIELD(sys::rlimit64, hard, rlimit64, rlim_max);

// Signals (<asm/signal.h>, <linux/signalfd.h>): the numbers, and the mask
// as the kernel's sigset_t where its headers give its size (_NSIG; not on
// x86-64 or ARM, whose user headers keep an older one: the C library's
// check holds it there).
SYS_SAME(sys::sigint, SIGINT);
SYS_SAME(sys::sigpipe, SIGPIPE);
SYS_SAME(sys::sigterm, SIGTERM);
SYS_SAME(sys::sig_block, SIG_BLOCK);
SYS_SAME(sys::sfd_cloexec, SFD_CLOEXEC);
SYS_SAME(sys::signalfd_siginfo_size, sizeof(signalfd_siginfo));
#ifdef _NSIG
SYS_SAME(sizeof(sys::sigset) * 8, _NSIG);
#endif

// The vDSO's ELF image (<linux/elf.h>), in the words of this CPU, and
// where the auxiliary vector says it lies (<linux/auxvec.h>).
#if defined(__LP64__)
#define ELF(name) Elf64_##name
#else
#define ELF(name) Elf32_##name
#endif
VDSO_LAYOUT(sys::elf::header, ELF(Ehdr));
VDSO_FIELD(sys::elf::header, machine, ELF(Ehdr), e_machine);
VDSO_FIELD(sys::elf::header, phoff, ELF(Ehdr), e_phoff);
VDSO_FIELD(sys::elf::header, phentsize, ELF(Ehdr), e_phentsize);
VDSO_FIELD(sys::elf::header, phnum, ELF(Ehdr), e_phnum);
VDSO_LAYOUT(sys::elf::segment, ELF(Phdr));
VDSO_FIELD(sys::elf::segment, type, ELF(Phdr), p_type);
VDSO_FIELD(sys::elf::segment, offset, ELF(Phdr), p_offset);
VDSO_FIELD(sys::elf::segment, vaddr, ELF(Phdr), p_vaddr);
VDSO_FIELD(sys::elf::segment, filesz, ELF(Phdr), p_filesz);
VDSO_LAYOUT(sys::elf::symbol, ELF(Sym));
VDSO_FIELD(sys::elf::symbol, name, ELF(Sym), st_name);
VDSO_FIELD(sys::elf::symbol, info, ELF(Sym), st_info);
VDSO_FIELD(sys::elf::symbol, shndx, ELF(Sym), st_shndx);
VDSO_FIELD(sys::elf::symbol, value, ELF(Sym), st_value);
VDSO_LAYOUT(sys::elf::dynamic, ELF(Dyn));
VDSO_FIELD(sys::elf::dynamic, tag, ELF(Dyn), d_tag);
VDSO_FIELD(sys::elf::dynamic, value, ELF(Dyn), d_un);
VDSO_SAME(sys::elf::pt_load, PT_LOAD);
VDSO_SAME(sys::elf::pt_dynamic, PT_DYNAMIC);
VDSO_SAME(sys::elf::dt_null, DT_NULL);
VDSO_SAME(sys::elf::dt_hash, DT_HASH);
VDSO_SAME(sys::elf::dt_strtab, DT_STRTAB);
VDSO_SAME(sys::elf::dt_symtab, DT_SYMTAB);
VDSO_SAME(sys::elf::dt_strsz, DT_STRSZ);
VDSO_SAME(sys::elf::stt_func, STT_FUNC);
VDSO_SAME(sys::at_null, AT_NULL);
VDSO_SAME(sys::at_sysinfo_ehdr, AT_SYSINFO_EHDR);

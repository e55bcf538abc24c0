// caller: one telnet caller of the tests' and the benchmark's own, on
// loopback, from the address SOURCE if given; HOST and SOURCE are IPv4 or
// IPv6 addresses. It connects, behaves as KIND says, and writes what it
// was shown to standard output, with the telnet commands that came with
// it taken out as a telnet client takes them (by a decoder of its own,
// telnet_client.h, not the server's filter); then "end=... ms=..." to
// standard error: how the connection ended, "eof" (a read that returned
// 0), "reset", "open" when nothing ended it within a minute, or "closed"
// for a caller that closed first, and when; for a flooder " let_go_ms=...",
// when its sending failed.
//
//   caller HOST PORT KIND [SOURCE]
//       KIND: reads          reads until the end, sending nothing
//             negotiates     sends a telnet negotiation at once, then
//                            reads until the end
//             key            sends a telnet negotiation at once, a key
//                            half a second later, and reads until the end
//             half-closes    shuts its side down at once, then reads
//             closes         closes at once without reading
//             resets         resets the connection at once
//             silent         reads until the end, then keeps the
//                            connection open for 8 seconds
//             never-reads    reads nothing until 5 seconds past the
//                            deadline of a line with the default hold
//                            (the hold and the linger), then reads what
//                            came
//             floods         sends telnet commands, never a key, without
//                            end while it reads, until the server lets it
//                            go or a minute has passed
//             sips           reads with a receive buffer as small as the
//                            system allows, so that a server whose own
//                            buffer is small too sends the greeting in
//                            parts, and presses a key once it has been
//                            shown the question
//           Terminals, which answer the question (ESC [ 6 n) once they
//           have been shown it, and read until the end:
//             answers-utf-8  as a UTF-8 terminal: ESC [ row ; column R,
//                            the row where what it was shown left the
//                            cursor and the column, each character after
//                            the last CR one column, a UTF-8 sequence one
//             answers-cp437  as a code page 437 terminal: each byte one
//                            column
//             answers-junk   with the UTF-8 answer, its last byte wrong
//             answers-half   with the UTF-8 answer up to its ";", a byte
//                            at a time with a telnet command after the
//                            first, and never the rest
//             answers-floods with the UTF-8 answer, then as floods does
//
// Status 2 for a wrong command line or a connection that could not be
// made.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "calling.h"
#include "telnet/limits.h"

namespace {

using namespace calling;

// How long the caller that never reads waits before it reads: past the
// deadline of a line held the default time, so that the server has let it
// go, with the screen still unread, by then.
constexpr auto never_reads_for = std::chrono::seconds(
    telnet_limits::hold_seconds + telnet_limits::linger_seconds + 5);

// IAC DO ECHO, IAC WILL NAWS, IAC WILL TERMINAL-TYPE, IAC DO SGA, and the
// window's size: IAC SB NAWS 0 80 0 25 IAC SE.
const std::string negotiation{"\xff\xfd\x01\xff\xfb\x1f\xff\xfb\x18\xff\xfd\x03"
                              "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0",
                              21};

// IAC NOP, over and over: commands, never a key, sent from another thread
// without end until the server lets the caller go (LET_GO, the time since
// START that sending failed) or a minute has passed since START.
std::thread flood(int fd, Clock::time_point start, std::atomic<long> &let_go) {
  return std::thread([fd, start, &let_go] {
    std::string junk;
    for (int i = 0; i < 2048; ++i) {
      junk += "\xff\xf1";
    }
    const timeval second = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    while (ms_since(start) < wait_ms) {
      if (send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) < 0 &&
          errno != EAGAIN && errno != EWOULDBLOCK) {
        let_go = ms_since(start);
        return;
      }
    }
  });
}

int one(const char *host, int port, const std::string &kind,
        const char *source) {
  const auto start = Clock::now();
  const int fd = connect_to(host, port, source, kind == "sips" ? 1 : 0);
  Shown r;
  std::atomic<long> let_go{-1};
  std::thread flooding;
  if (kind == "reads" || kind == "silent") {
    r = read_all(fd);
  } else if (kind == "negotiates") {
    send_all(fd, negotiation);
    r = read_all(fd);
  } else if (kind == "key") {
    send_all(fd, negotiation);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    send_all(fd, "x");
    r = read_all(fd);
  } else if (kind == "half-closes") {
    shutdown(fd, SHUT_WR);
    r = read_all(fd);
  } else if (kind == "closes" || kind == "resets") {
    if (kind == "resets") {
      const linger now = {1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(fd);
    std::fprintf(stderr, "end=closed ms=%ld\n", ms_since(start));
    return 0;
  } else if (kind == "never-reads") {
    std::this_thread::sleep_for(never_reads_for);
    r = read_all(fd);
  } else if (kind == "floods") {
    flooding = flood(fd, start, let_go);
    r = read_all(fd);
  } else if (kind == "sips") {
    r = read_all(fd, 0, [fd](const std::string &) { send_all(fd, "x"); });
  } else if (kind == "answers-utf-8" || kind == "answers-cp437") {
    r = read_all(fd, 0, [fd, &kind](const std::string &shown) {
      send_all(fd, answer_of(shown, kind == "answers-utf-8"));
    });
  } else if (kind == "answers-junk") {
    r = read_all(fd, 0, [fd](const std::string &shown) {
      std::string junk = answer_of(shown, true);
      junk.back() = 'x';
      send_all(fd, junk);
    });
  } else if (kind == "answers-half") {
    r = read_all(fd, 0, [fd](const std::string &shown) {
      const std::string whole = answer_of(shown, true);
      const std::string half = whole.substr(0, whole.find(';') + 1);
      for (size_t i = 0; i < half.size(); ++i) {
        send_all(fd, half.substr(i, 1) + (i == 0 ? "\xff\xf1" : ""));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  } else if (kind == "answers-floods") {
    r = read_all(fd, 0, [&](const std::string &shown) {
      send_all(fd, answer_of(shown, true));
      flooding = flood(fd, start, let_go);
    });
  } else {
    std::fprintf(stderr, "caller: no kind %s\n", kind.c_str());
    return 2;
  }
  if (flooding.joinable()) {
    flooding.join();
  }
  std::fwrite(r.bytes.data(), 1, r.bytes.size(), stdout);
  std::fprintf(
      stderr, "end=%s ms=%ld", r.end.c_str(),
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(r.ended - start)
              .count()));
  if (kind == "floods" || kind == "answers-floods") {
    std::fprintf(stderr, " let_go_ms=%ld", let_go.load());
  }
  std::fprintf(stderr, "\n");
  if (kind == "silent") {
    std::this_thread::sleep_for(std::chrono::seconds(8));
  }
  close(fd);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 4 || argc == 5) {
    return one(argv[1], std::atoi(argv[2]), argv[3],
               argc == 5 ? argv[4] : nullptr);
  }
  std::fputs("usage: caller HOST PORT KIND [SOURCE]\n", stderr);
  return 2;
}

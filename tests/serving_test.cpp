// The serving core (serving/server.h, serving/options.h) through a fake
// line: a protocol of the test's own, on system calls of the test's own
// that play the kernel, the clock and the callers, so that each duty of
// the core is seen at the moment that it matters: the start and its
// limits, the table and its room, the count by address, the handshake's
// caps and its time, the log and its reader, the stop. And what the two
// sets of real system calls do alike: the signals that they block, the
// seed that they give.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "serving/libc_calls.h"
#include "serving/nolibc_calls.h"
#include "serving/options.h"
#include "serving/server.h"

namespace {

using serving::ending;
using serving::ms;

// What a connection is, as the fake kernel holds it.
struct connection {
  serving::socket_address from;
  bool hung_up = false;      // the caller has closed its end
  bool key = false;          // a key waiting to be read
  bool handshake = false;    // the rest of the handshake waiting to be read
  bool closed = false;       // by the server
  bool gone_at_stop = false; // found gone when the server stops its line
};

// The end of a run: the status that the server ended with, or none when
// it waited with nothing left to come (the world went quiet).
struct exited {
  int status;
};
struct quiet {};

// The fake kernel, its clock and its callers. What happens at a time is
// an action of the script, run once the server waits past it.
struct world {
  ms now = 5000;
  std::map<int, std::vector<int>> pending; // a listener's callers to accept
  std::map<int, int> family;               // a listener's, or 1 for Unix
  std::map<int, bool> listening;
  std::map<int, connection> connections;
  std::map<int, std::pair<unsigned, unsigned>> watched; // fd: events, tag
  int next_fd = 3, signals_fd = -1, signal = 0;
  std::multimap<ms, std::function<void()>> script;
  std::function<void()> on_accept; // run once, inside the next accept
  std::string log;                 // what standard error took
  bool journal = false;            // standard error is a socket, else a pipe
  bool stalled = false;            // its reader takes nothing
  bool blocked = false;            // a write that would wait for it
  unsigned long long soft = 4096, hard = 4096;
  std::vector<std::pair<unsigned long long, unsigned long long>> limits_set;
  int seeded = 0, waits = 0;
  bool signals_blocked = false; // SIGTERM, SIGINT and SIGPIPE
  std::vector<int> past_table;  // the callers given the screen at once
  std::vector<ms> timeouts;     // of each wait

  int file() { return next_fd++; }
  // A listener made before the start, as systemd or --listen makes it.
  int listener(int fam = serving::socket_address::inet) {
    const int fd = file();
    family[fd] = fam;
    listening[fd] = true;
    return fd;
  }
  // A caller from A.B.C.D at the listener FD's queue; its file number.
  int call(int listener, unsigned char a, unsigned char b, unsigned char c,
           unsigned char d) {
    const int fd = file();
    connection k;
    k.from.family = serving::socket_address::inet;
    k.from.port[0] = static_cast<unsigned char>(fd >> 8);
    k.from.port[1] = static_cast<unsigned char>(fd);
    const unsigned char addr[4] = {a, b, c, d};
    std::copy(addr, addr + 4, k.from.rest);
    connections[fd] = k;
    pending[listener].push_back(fd);
    return fd;
  }
  void at(ms when, const std::function<void()> &f) { script.emplace(when, f); }

  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::string::size_type from = 0, to;
    while ((to = log.find('\n', from)) != std::string::npos) {
      v.push_back(log.substr(from, to - from));
      from = to + 1;
    }
    return v;
  }
  // The log's line about the caller on FD, or "".
  std::string line_of(int fd) const {
    std::string at(1, ':');
    at.append(std::to_string(fd)).append(" connected");
    for (const std::string &l : lines()) {
      if (l.find(at) != std::string::npos) {
        return l.substr(l.find(" connected") + 1);
      }
    }
    return "";
  }
  unsigned count(const std::string &s) const {
    unsigned n = 0;
    for (const std::string &l : lines()) {
      n += l.find(s) != std::string::npos ? 1 : 0;
    }
    return n;
  }
};

world *w = nullptr;

// The serving core's system calls, played by *w.
struct fake_calls {
  static constexpr unsigned in = 1, error = 8, hang_up = 16,
                            read_hang_up = 0x2000;
  static constexpr long eperm = 1, eintr = 4, ebadf = 9, eagain = 11,
                        eproto = 71, enotsock = 88, econnaborted = 103;
  static constexpr int add = 1, modify = 3, sigint = 2;
  static constexpr long o_nonblock = 04000;
  struct event {
    unsigned events, tag;
  };
  static unsigned tag(const event &e) { return e.tag; }
  static unsigned events(const event &e) { return e.events; }

  static long write(int fd, const char *p, unsigned long n) {
    if (fd != 2) {
      return -ebadf;
    }
    if (w->stalled) {
      w->blocked = true; // a write that waits for a reader who takes nothing
    }
    w->log.append(p, n);
    return static_cast<long>(n);
  }
  static bool writable(int fd) { return fd == 2 && !w->journal && !w->stalled; }
  static long send(int fd, const char *p, unsigned long n) {
    if (fd != 2 || !w->journal) {
      return -enotsock;
    }
    if (w->stalled) {
      return -eagain;
    }
    w->log.append(p, n);
    return static_cast<long>(n);
  }
  static long read(int, char *, unsigned long) { return -eagain; }
  static long close(int fd) {
    w->watched.erase(fd);
    if (w->connections.count(fd) != 0) {
      EXPECT_FALSE(w->connections[fd].closed) << "file " << fd << " twice";
      w->connections[fd].closed = true;
    }
    w->listening.erase(fd);
    return 0;
  }
  [[noreturn]] static void exit(int status) { throw exited{status}; }
  static long getpid() { return 4242; }

  static long accept(int fd, serving::socket_address *a) {
    std::vector<int> &queue = w->pending[fd];
    if (queue.empty()) {
      return -eagain;
    }
    const int c = queue.front();
    queue.erase(queue.begin());
    *a = w->connections[c].from;
    if (w->on_accept) {
      const auto f = w->on_accept;
      w->on_accept = nullptr;
      f();
    }
    return c;
  }
  static long accepting(int fd) {
    return w->listening.count(fd) != 0 && w->listening[fd] ? 1 : 0;
  }
  static long local_address(int fd, serving::socket_address *a) {
    *a = serving::socket_address{};
    a->family = static_cast<unsigned short>(w->family[fd]);
    a->port[1] = 23;
    return 0;
  }
  static long get_flags(int) { return 2; }
  static long set_flags(int, long) { return 0; }
  static long no_delay(int) { return 0; }
  static long tcp_socket(unsigned short family) { return w->listener(family); }
  static long v6_only(int, bool) { return 0; }
  static long reuse_address(int) { return 0; }
  static long bind(int, const serving::socket_address *, unsigned) { return 0; }
  static long listen(int, int) { return 0; }

  static long epoll() { return w->file(); }
  static long watch(int, int op, int fd, unsigned events, unsigned tag) {
    const bool there = w->watched.count(fd) != 0;
    if (op == add ? there : !there) {
      ADD_FAILURE() << "watch " << (op == add ? "added" : "modified")
                    << " for file " << fd;
      return -17;
    }
    w->watched[fd] = {events, tag};
    return 0;
  }

  // What is ready, in the order of the files; else the clock moves on to
  // the timeout or to the script's next action, whichever comes first.
  static long wait(int, event *events, int n, int timeout) {
    if (++w->waits > 100000) {
      ADD_FAILURE() << "the server spins";
      throw quiet{};
    }
    w->timeouts.push_back(static_cast<ms>(timeout));
    long got = ready(events, n);
    if (got != 0 || timeout == 0) {
      return got;
    }
    if (w->script.empty()) {
      if (timeout < 0) {
        throw quiet{};
      }
      w->now += static_cast<ms>(timeout);
      return 0;
    }
    const auto next = w->script.begin();
    if (timeout >= 0 && static_cast<int>(next->first - w->now) > timeout) {
      w->now += static_cast<ms>(timeout);
      return 0;
    }
    if (static_cast<int>(next->first - w->now) > 0) {
      w->now = next->first;
    }
    const auto action = next->second;
    w->script.erase(next);
    action();
    return ready(events, n);
  }
  static long ready(event *events, int n) {
    long got = 0;
    for (const auto &[fd, watch] : w->watched) {
      const auto [want, tag] = watch;
      unsigned e = 0;
      if (w->pending.count(fd) != 0) {
        e = w->pending[fd].empty() ? 0 : in;
      } else if (fd == w->signals_fd) {
        e = w->signal != 0 ? in : 0;
      } else if (w->connections.count(fd) != 0) {
        const connection &c = w->connections[fd];
        e = c.hung_up              ? in | read_hang_up | hang_up
            : c.key || c.handshake ? in
                                   : 0;
        e &= want | hang_up | error;
      }
      if (e != 0 && got < n) {
        events[got++] = {e, tag};
      }
    }
    return got;
  }

  static long block_signals() {
    w->signals_blocked = true;
    return 0;
  }
  static long signals() { return w->signals_fd = w->file(); }
  static int read_signal(int) {
    const int s = w->signal;
    w->signal = 0;
    return s != 0 ? s : -1;
  }

  static long file_limit(unsigned long long &soft, unsigned long long &hard) {
    soft = w->soft;
    hard = w->hard;
    return 0;
  }
  static long set_file_limit(unsigned long long soft, unsigned long long hard) {
    w->limits_set.emplace_back(soft, hard);
    if (soft > hard || hard > w->hard) {
      return -eperm; // as the kernel refuses it
    }
    w->soft = soft;
    w->hard = hard;
    return 0;
  }
  static long file_id(int, unsigned long long &device,
                      unsigned long long &inode) {
    device = 1;
    inode = 2;
    return 0;
  }
  static ms now() { return w->now; }
  static serving::wall_time utc() { return {1798119858, 0}; }
  static unsigned long long seed() {
    ++w->seeded;
    return 0x5EED;
  }
};

// A line of the test's own: the screen is "shown" at once, or once the
// caller's handshake has come where the protocol has one (within the
// grace time); then the hold, until a key, a hang-up or the hold time;
// then a linger, until the caller hangs up or the deadline.
template <bool with_handshake> struct fake_protocol {
  struct line {
    int fd = 0;
    bool live = false, reading = false, holding = false, shut = false,
         handshaking = false, shown = false;
    ending why = ending::none;
    ms hold_until = 0, end_by = 0;
  };
  static constexpr char program[] = "fake";
  static constexpr char listening[] = "listening on";
  static constexpr char connected[] = " connected ";
  static constexpr bool handshakes = with_handshake;
  static constexpr bool no_delay = with_handshake;

  static void show(line &l, ms at, const serving::timing &t) {
    l.shown = l.holding = true;
    l.hold_until = at + t.hold;
    l.end_by = at + t.hold + t.linger;
  }
  static void end_hold(line &l, ending why) {
    if (l.holding) {
      l.holding = false;
      l.why = why;
    }
  }
  static bool due(ms at, ms by) { return static_cast<int>(at - by) >= 0; }

  void begin(line &l, int fd, ms at, const serving::timing &t) const {
    l = line{};
    l.fd = fd;
    l.live = l.reading = true;
    if (handshakes) {
      l.handshaking = true;
      l.end_by = at + t.grace;
    } else {
      show(l, at, t);
    }
  }
  static void step(line &l, unsigned reported, ms at,
                   const serving::timing &t) {
    connection &c = w->connections[l.fd];
    if ((reported & fake_calls::in) != 0) {
      if (c.handshake && l.handshaking) {
        c.handshake = l.handshaking = false;
        show(l, at, t);
      }
      if (c.key) {
        c.key = false;
        end_hold(l, ending::key);
      }
      if (c.hung_up) {
        l.live = false;
        end_hold(l, ending::hang_up);
        l.why = l.why == ending::none ? ending::hang_up : l.why;
        return;
      }
    }
    if (l.handshaking) {
      if (due(at, l.end_by)) {
        l.live = false;
        l.why = l.why == ending::none ? ending::grace_time : l.why;
      }
      return;
    }
    if (l.holding && due(at, l.hold_until)) {
      end_hold(l, ending::hold_time);
    }
    if (!l.holding && !l.shut) {
      l.shut = true;
      if (due(l.end_by, at + t.linger)) {
        l.end_by = at + t.linger;
      }
    }
    if (due(at, l.end_by)) {
      l.live = false;
      if (l.why == ending::none || l.why == ending::hold_time) {
        l.why = ending::deadline;
      }
    }
  }
  static void stop(line &l, ms at, const serving::timing &) {
    if (w->connections[l.fd].gone_at_stop) {
      l.live = false; // as a session that finds its caller gone
      end_hold(l, ending::hang_up);
      return;
    }
    if (l.handshaking) {
      l.why = ending::stop;
      l.end_by = at;
    }
    end_hold(l, ending::stop);
  }
  static void give_up(line &l, ending why) {
    l.live = false;
    l.why = why;
  }
  static void close(line &l) {
    l.live = false;
    fake_calls::close(l.fd);
  }
  static bool live(const line &l) { return l.live; }
  static bool reading(const line &l) { return l.reading; }
  static bool in_handshake(const line &l) { return l.handshaking; }
  static int fd(const line &l) { return l.fd; }
  static unsigned events(const line &l) {
    return (l.reading ? fake_calls::in : 0u) | fake_calls::read_hang_up;
  }
  static ms next(const line &l, const serving::timing &) {
    return l.holding ? l.hold_until : l.end_by;
  }
  static ending why(const line &l) { return l.why; }
  static void put_outcome(const line &l, serving::text &m) {
    m.put(l.shown ? ", shown" : ", not shown");
  }
  static void put_refused(serving::text &m) { m.put(", refused"); }
  long past_table(int fd) const {
    w->past_table.push_back(fd);
    return 1;
  }
  void put_past_table(serving::text &m, long) const { m.put(", past"); }
  static void put_start(serving::text &) {}
  void put_limits(serving::text &) const {}
};

constexpr unsigned table = serving_limits::callers,
                   per_address = serving_limits::callers_per_address,
                   hold_ms = 10000,
                   linger_ms = serving_limits::linger_seconds * 1000u,
                   grace_ms = serving_limits::grace_seconds * 1000u;

template <bool handshakes>
using server = serving::server<fake_protocol<handshakes>, fake_calls>;

// A world of the test's own, with one listener (file 3: the epoll is 4,
// the signals 5), and a server for it.
template <bool handshakes = false> struct fixture {
  world here;
  std::unique_ptr<server<handshakes>> s;
  int listener;

  fixture() : s(std::make_unique<server<handshakes>>()) {
    w = &here;
    listener = here.listener();
    s->listen_on(listener);
  }
  ~fixture() { w = nullptr; }

  // Runs the server to its end: its status, or -1 where the world went
  // quiet with the server waiting for nothing.
  int run(bool quiet_log = false) {
    serving::serving_options o;
    o.t = {hold_ms, linger_ms, grace_ms};
    o.quiet = quiet_log;
    try {
      s->run(o);
    } catch (const exited &e) {
      return e.status;
    } catch (const quiet &) {
      return -1;
    }
    return -1;
  }
  void signal(ms at, int which = SIGTERM) {
    here.at(at, [this, which] { here.signal = which; });
  }
};

TEST(ServingCore, StartsOnlyWithWhatItCanServe) {
  struct Case {
    const char *what;
    int family; // of the listener handed in
    bool listens;
    unsigned long long soft, hard;
    int status;
    std::string said; // the log's first line begins so
    std::vector<std::pair<unsigned long long, unsigned long long>> raised;
  };
  // A caller's file comes past the server's own, 3 to 5.
  const unsigned long long want = table + 5 + serving_limits::most_listeners;
  const std::string listening = "listening on 0.0.0.0:23; hold 10 s, linger " +
                                std::to_string(linger_ms / 1000) + " s, ";
  const Case cases[] = {
      {"a TCP socket that listens, and files for the whole table",
       serving::socket_address::inet,
       true,
       8192,
       8192,
       0,
       listening + std::to_string(table) + " callers at once, ",
       {}},
      {"a soft limit below the table's: raised to what it takes",
       serving::socket_address::inet6,
       true,
       1024,
       1 << 20,
       0,
       "listening on [::]:23; hold 10 s, linger 5 s, " + std::to_string(table) +
           " callers at once, ",
       {{want, 1 << 20}}},
      {"a hard limit below the table's: the soft one raised to it alone",
       serving::socket_address::inet,
       true,
       64,
       518,
       0,
       listening + "512 callers at once (the limit of open files allows no "
                   "more), ",
       {{518, 518}}},
      {"no file for a caller",
       serving::socket_address::inet,
       true,
       6,
       6,
       1,
       "fake: the limit of open files leaves none for a caller: 6",
       {{6, 6}}},
      {"a Unix socket handed in",
       1,
       true,
       8192,
       8192,
       1,
       "fake: not a listening TCP socket: file 3",
       {}},
      {"a socket that does not listen",
       serving::socket_address::inet,
       false,
       8192,
       8192,
       1,
       "fake: not a listening TCP socket: file 3",
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fixture f;
    f.here.family[f.listener] = c.family;
    f.here.listening[f.listener] = c.listens;
    f.here.soft = c.soft;
    f.here.hard = c.hard;
    f.signal(f.here.now + 10);
    EXPECT_EQ(f.run(), c.status);
    ASSERT_FALSE(f.here.lines().empty());
    EXPECT_EQ(f.here.lines()[0].substr(0, c.said.size()), c.said) << f.here.log;
    EXPECT_EQ(f.here.limits_set, c.raised);
    if (c.status == 0) {
      EXPECT_EQ(f.here.seeded, 1) << "the hash of addresses not seeded";
      EXPECT_TRUE(f.here.signals_blocked);
      EXPECT_EQ(f.here.lines().size(), 3u) << f.here.log;
      EXPECT_EQ(f.here.lines().back(), "stopped");
    }
  }
}

// The limit of an address, the table full, and the room that the lines
// that have ended make for a caller of the same wake.
TEST(ServingCore, KeepsItsTableForTheCallersWhoAreThere) {
  fixture f;
  world &k = f.here;
  k.soft = k.hard = 6 + per_address + 1; // a table of per_address + 1
  std::vector<int> held;
  const ms t0 = k.now;
  k.at(t0 + 100, [&] {
    for (unsigned i = 0; i < per_address + 1; ++i) {
      held.push_back(k.call(f.listener, 192, 0, 2, 1));
    }
  });
  int other = 0, past = 0, again = 0, late = 0;
  k.at(t0 + 200, [&] { other = k.call(f.listener, 192, 0, 2, 2); });
  k.at(t0 + 300, [&] { past = k.call(f.listener, 192, 0, 2, 3); });
  // A caller who hangs up while the server takes the next caller, which
  // no wait has yet reported: the table full, its line makes room.
  k.at(t0 + 400, [&] {
    again = k.call(f.listener, 192, 0, 2, 4);
    k.on_accept = [&] { k.connections[other].hung_up = true; };
  });
  // One from an address at its limit, one of whose lines hung up since
  // the wait: let in.
  k.at(t0 + 500, [&] {
    late = k.call(f.listener, 192, 0, 2, 1);
    k.on_accept = [&] { k.connections[held[0]].hung_up = true; };
  });
  f.signal(t0 + 600);
  EXPECT_EQ(f.run(), 0);
  SCOPED_TRACE(k.log);
  for (unsigned i = 0; i < per_address; ++i) {
    EXPECT_TRUE(k.connections[held[i]].closed);
  }
  EXPECT_EQ(k.line_of(held[per_address]),
            "connected 0.000 s, ended by per-address limit, refused");
  EXPECT_EQ(k.line_of(held[0]).substr(0, 35),
            "connected 0.400 s, ended by hang-up");
  EXPECT_EQ(k.line_of(past), "connected 0.000 s, ended by full table, past");
  EXPECT_EQ(k.past_table, std::vector<int>{past});
  EXPECT_EQ(k.line_of(other), "connected 0.200 s, ended by hang-up, shown");
  EXPECT_EQ(k.line_of(again), "connected 5.200 s, ended by stop, shown");
  EXPECT_EQ(k.line_of(late), "connected 5.100 s, ended by stop, shown");
  EXPECT_EQ(k.count("SIGTERM: no more callers; " +
                    std::to_string(per_address + 1) +
                    " connected, each let "
                    "go within 5 s"),
            1u);
}

// SIGTERM ends every hold at once and the server within the linger; its
// line and the count of the lines dropped before it are never dropped,
// whatever the rate; a key and a stop stay how a line ended, though the
// caller then kept its line until it was let go.
TEST(ServingCore, StopsWithinTheLingerAndSaysHowEachLineEnded) {
  fixture f;
  world &k = f.here;
  const ms t0 = k.now;
  int kept_key = 0, quick_key = 0, stays = 0, leaves = 0;
  k.at(t0 + 100, [&] {
    kept_key = k.call(f.listener, 10, 0, 0, 1);
    quick_key = k.call(f.listener, 10, 0, 0, 2);
  });
  k.at(t0 + 200, [&] {
    k.connections[kept_key].key = k.connections[quick_key].key = true;
  });
  k.at(t0 + 300, [&] { k.connections[quick_key].hung_up = true; });
  // Past the rate of the log, callers who hang up at once, in the same
  // second as the stop.
  const unsigned flood = serving_limits::log_lines_per_second + 50;
  k.at(t0 + 1000, [&] {
    for (unsigned i = 0; i < flood; ++i) {
      const int fd = k.call(f.listener, 10, 1, static_cast<unsigned char>(i),
                            static_cast<unsigned char>(i >> 8));
      k.connections[fd].hung_up = true;
    }
  });
  k.at(t0 + 1100, [&] {
    stays = k.call(f.listener, 10, 0, 0, 3);
    leaves = k.call(f.listener, 10, 0, 0, 4);
  });
  // A line that ends in the stop itself, its caller found gone there:
  // counted, and not waited for (its line of the log is one of the
  // second's dropped ones).
  int gone = 0;
  k.at(t0 + 1150, [&] {
    gone = k.call(f.listener, 10, 0, 0, 5);
    k.connections[gone].gone_at_stop = true;
  });
  const ms stop_at = t0 + 1200;
  f.signal(stop_at);
  k.at(stop_at + 1000, [&] { k.connections[leaves].hung_up = true; });
  EXPECT_EQ(f.run(), 0);
  SCOPED_TRACE(k.log);
  EXPECT_EQ(k.now - stop_at, linger_ms) << "not ended by the linger";
  EXPECT_EQ(k.line_of(kept_key), "connected 5.100 s, ended by key, shown");
  EXPECT_EQ(k.line_of(quick_key), "connected 0.200 s, ended by key, shown");
  EXPECT_EQ(k.line_of(stays), "connected 5.100 s, ended by stop, shown");
  EXPECT_EQ(k.line_of(leaves), "connected 1.100 s, ended by stop, shown");
  EXPECT_EQ(k.count("SIGTERM: no more callers; 4 connected, each let go "
                    "within 5 s"),
            1u);
  // Every line written or counted: the start, the callers, the stop's two.
  const auto lines = k.lines();
  unsigned dropped = 0, counts = 0;
  for (const std::string &l : lines) {
    unsigned n = 0;
    if (l.find(" lines of callers dropped, past ") != std::string::npos &&
        std::sscanf(l.c_str(), "%u", &n) == 1) {
      dropped += n;
      ++counts;
    }
  }
  EXPECT_NE(dropped, 0u);
  EXPECT_EQ(lines.size() - counts + dropped, 1 + 2 + flood + 3 + 1 + 1);
  EXPECT_EQ(lines.back(), "stopped");
}

// A reader of the log that takes nothing, the journal's or a pipe's,
// costs lines, counted, and never holds the server up; a line kept is
// written within a second, whatever else the server waits for; quiet, it
// writes nothing.
TEST(ServingCore, WritesItsLogWithoutWaitingForItsReader) {
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "to the journal" : "to a pipe");
    fixture f;
    world &k = f.here;
    k.journal = journal;
    const ms t0 = k.now;
    int first = 0, second = 0, third = 0;
    k.at(t0 + 100, [&] {
      first = k.call(f.listener, 10, 0, 0, 1);
      k.connections[first].hung_up = true;
    });
    k.at(t0 + 3000, [&] {
      k.stalled = true;
      second = k.call(f.listener, 10, 0, 0, 2);
      k.connections[second].hung_up = true;
    });
    k.at(t0 + 5000, [&] {
      k.stalled = false;
      third = k.call(f.listener, 10, 0, 0, 3);
      k.connections[third].hung_up = true;
    });
    EXPECT_EQ(f.run(), -1);
    SCOPED_TRACE(k.log);
    EXPECT_FALSE(k.blocked) << "a write that waits for the log's reader";
    EXPECT_EQ(k.line_of(first), "connected 0.000 s, ended by hang-up, shown");
    EXPECT_EQ(k.line_of(second), "");
    EXPECT_EQ(k.count("1 lines of callers dropped, past "), 1u);
    EXPECT_EQ(k.line_of(third), "connected 0.000 s, ended by hang-up, shown");
    // Written by a second after it came, though no line had a time left.
    EXPECT_EQ(k.now, t0 + 6000);
  }
  fixture f;
  f.here.at(f.here.now + 100, [&] {
    f.here.connections[f.here.call(f.listener, 10, 0, 0, 1)].hung_up = true;
  });
  f.signal(f.here.now + 200);
  EXPECT_EQ(f.run(true), 0);
  EXPECT_EQ(f.here.log, "");
}

// "S.MMM", as the log writes a time of M milliseconds.
std::string seconds(ms m) {
  char b[32];
  std::snprintf(b, sizeof b, "%u.%03u", m / 1000, m % 1000);
  return b;
}

// The callers still in their handshake: each has the grace time for it,
// and its hold starts when the screen is shown; at most so many in all and
// from one address, the longest in it given up for a newcomer.
TEST(ServingCore, GivesTheHandshakeItsOwnTimeAndCapsIt) {
  {
    fixture<true> f;
    world &k = f.here;
    const ms t0 = k.now;
    int done = 0, slow = 0, never = 0;
    k.at(t0 + 10, [&] {
      done = k.call(f.listener, 10, 9, 9, 1);
      slow = k.call(f.listener, 10, 9, 9, 2);
      never = k.call(f.listener, 10, 9, 9, 3);
    });
    k.at(t0 + 20, [&] { k.connections[done].handshake = true; });
    k.at(t0 + 10 + grace_ms - 1, [&] { k.connections[slow].handshake = true; });
    f.signal(t0 + 2 * grace_ms);
    EXPECT_EQ(f.run(), 0);
    SCOPED_TRACE(k.log);
    EXPECT_NE(
        k.lines()[0].find(
            "; " + std::to_string(serving_limits::most_in_handshake) +
            " in their handshake at once, " +
            std::to_string(serving_limits::most_in_handshake_per_address) +
            " from one address, each for " + std::to_string(grace_ms / 1000) +
            " s"),
        std::string::npos);
    EXPECT_EQ(k.line_of(done), "connected " +
                                   seconds(10 + hold_ms + linger_ms) +
                                   " s, ended by deadline, shown");
    EXPECT_EQ(k.line_of(slow), "connected " +
                                   seconds(grace_ms - 1 + hold_ms + linger_ms) +
                                   " s, ended by deadline, shown");
    EXPECT_EQ(k.line_of(never), "connected " + seconds(grace_ms) +
                                    " s, ended by grace time, not shown");
  }
  fixture<true> f;
  world &k = f.here;
  const ms t0 = k.now;
  constexpr unsigned most = serving_limits::most_in_handshake,
                     from_one = serving_limits::most_in_handshake_per_address;
  std::vector<int> silent;
  int newcomer = 0, last = 0;
  // From one address, one more than its cap, all in one millisecond: the
  // first given up for the last.
  k.at(t0 + 100, [&] {
    for (unsigned i = 0; i <= from_one; ++i) {
      silent.push_back(k.call(f.listener, 10, 0, 0, 1));
    }
  });
  // Two whose handshake is done, and no longer count.
  std::vector<int> done;
  k.at(t0 + 150, [&] {
    done = {k.call(f.listener, 10, 3, 0, 1), k.call(f.listener, 10, 3, 0, 2)};
  });
  k.at(t0 + 160, [&] {
    for (const int fd : done) {
      k.connections[fd].handshake = true;
    }
  });
  // From as many other addresses as fill the cap of all, then two more:
  // the longest in the handshake given up for each of them.
  k.at(t0 + 200, [&] {
    for (unsigned i = 0; i < most - from_one; ++i) {
      k.call(f.listener, 10, 1, static_cast<unsigned char>(i >> 8),
             static_cast<unsigned char>(i));
    }
  });
  k.at(t0 + 300, [&] { newcomer = k.call(f.listener, 10, 2, 0, 1); });
  k.at(t0 + 400, [&] { last = k.call(f.listener, 10, 2, 0, 2); });
  std::vector<int> closed;
  k.at(t0 + 1000, [&] {
    for (const auto &[fd, c] : k.connections) {
      if (c.closed) {
        closed.push_back(fd);
      }
    }
  });
  f.signal(t0 + 2 * grace_ms);
  EXPECT_EQ(f.run(), 0);
  SCOPED_TRACE(k.log.substr(0, 2000));
  ASSERT_EQ(silent.size(), from_one + 1);
  EXPECT_EQ(closed, (std::vector<int>{silent[0], silent[1], silent[2]}));
  EXPECT_EQ(k.line_of(silent[0]),
            "connected 0.000 s, ended by handshake limit, not shown");
  EXPECT_EQ(k.line_of(silent[1]),
            "connected 0.200 s, ended by handshake limit, not shown");
  EXPECT_EQ(k.line_of(silent[2]),
            "connected 0.300 s, ended by handshake limit, not shown");
  EXPECT_TRUE(k.connections[newcomer].closed && k.connections[last].closed);
  for (const int fd : done) {
    EXPECT_EQ(k.line_of(fd), "connected " + seconds(10 + hold_ms + linger_ms) +
                                 " s, ended by deadline, shown");
  }
  EXPECT_EQ(k.count("SIGTERM: no more callers; 0 connected"), 1u);
}

// What the program's own command line and systemd give the core.
TEST(ServingCore, TakesItsOptionsAndSystemdsSockets) {
  const auto usage = [] { throw exited{2}; };
  {
    fixture f;
    std::vector<std::string> args = {"fake"};
    for (unsigned i = 0; i < serving_limits::most_listeners; ++i) {
      args.insert(args.end(), {"--listen", std::to_string(2300 + i)});
    }
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    serving::command_line c;
    // One listener is the fixture's: the last --listen is one too many.
    int status = -1;
    try {
      for (long i = 1; i < static_cast<long>(args.size()); ++i) {
        ASSERT_TRUE(serving::take_option<fake_calls>(
            *f.s, c, static_cast<long>(args.size()), argv.data(), i, usage));
      }
    } catch (const exited &e) {
      status = e.status;
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(f.s->listeners(), serving_limits::most_listeners);
    EXPECT_EQ(f.here.log, "fake: too many sockets to listen on; the most is " +
                              std::to_string(serving_limits::most_listeners) +
                              "\n");
  }
  struct Case {
    const char *what;
    std::vector<std::string> environment;
    unsigned listeners;
  };
  const Case cases[] = {
      {"none", {}, 1},
      {"two, for this process", {"LISTEN_FDS=2", "LISTEN_PID=4242"}, 3},
      {"for another process", {"LISTEN_FDS=2", "LISTEN_PID=4241"}, 1},
      {"for a process misread", {"LISTEN_FDS=2", "LISTEN_PID=4242x"}, 1},
      {"none, for this process", {"LISTEN_FDS=0", "LISTEN_PID=4242"}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fixture f;
    std::vector<std::string> env = c.environment;
    std::vector<char *> e;
    e.reserve(env.size() + 1);
    for (std::string &v : env) {
      e.push_back(v.data());
    }
    e.push_back(nullptr);
    serving::command_line line;
    line.listening = true;
    serving::take_systemd_sockets<fake_calls>(*f.s, line, e.data());
    EXPECT_EQ(f.s->listeners(), c.listeners);
  }
  fixture f;
  std::string quiet = "--quiet";
  char *argv[] = {nullptr, quiet.data(), nullptr};
  serving::command_line c;
  long i = 1;
  ASSERT_TRUE(serving::take_option<fake_calls>(*f.s, c, 2, argv, i, usage));
  char *none[] = {nullptr};
  const serving::serving_options o = serving::options_of<fake_calls>(c, none);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.t.hold, serving_limits::hold_seconds * 1000u);
  EXPECT_EQ(o.t.linger, linger_ms);
  EXPECT_EQ(o.t.grace, grace_ms);
}

// The signals that both sets of real calls block, and the seed that each
// gives: a reader of the log that has gone must make a failed write, not
// the server's end.
TEST(ServingCalls, BlockSigpipeAndSeedTheHash) {
  sigset_t before, after;
  sigprocmask(SIG_SETMASK, nullptr, &before);
  for (const auto block : {serving::nolibc_calls::block_signals,
                           serving::libc_calls::block_signals}) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    EXPECT_EQ(block(), 0);
    sigprocmask(SIG_SETMASK, nullptr, &after);
    for (const int s : {SIGPIPE, SIGTERM, SIGINT}) {
      EXPECT_TRUE(sigismember(&after, s)) << "signal " << s;
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  for (const auto seed :
       {serving::nolibc_calls::seed, serving::libc_calls::seed}) {
    const unsigned long long a = seed();
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    EXPECT_NE(a, seed());
  }
}

} // namespace

#pragma once

// The serving core: one server for every caller of a protocol, on
// listening sockets handed in by systemd or made by --listen
// (serving/options.h), with a fixed table of lines, all watched by one
// epoll. Nothing is allocated: the table is the whole of its memory. What
// a new caller and a wake cost does not grow with the callers held: the
// lines are found by their address in a hash (serving/by_address.h), and
// by their next time in a heap (serving/timers.h). A wait's hang-ups and
// keys are taken before its callers, and with the table full those that
// have come since, so that a line that has ended makes room for a caller.
//
// A caller past the limit of one address (callers_per_address) is closed
// at once, shown nothing, so that one caller cannot keep the rest out. A
// caller past the table (its callers, all held) is given what the
// protocol gives one (the screen at once), and its line ended: no hold,
// no linger. Where the protocol has a handshake before the screen, the
// lines still in it are capped, in all and from one address: a newcomer
// past either cap takes the place of the line that has been in its
// handshake longest (of its address, for the address's cap). SIGTERM or
// SIGINT stops it: it takes no more callers, ends every hold at once
// (once the screen is out), lets each line linger as usual, and then
// ends with status 0, within the linger whatever the hold.
//
// What it cannot start with (a file handed in that is no listening TCP
// socket, too few files to serve one caller, any call of its start that
// fails) ends it with a message and status 1. Out of files while it
// serves, it stops taking callers for a short time, whatever is live, and
// tries again. It writes the callers' log (serving/log.h) on standard
// error.
//
// PROTOCOL is what a line does (src/telnet/'s, src/ssh/'s; a fake one in
// the tests), CALLS the system calls (serving/nolibc_calls.h or
// serving/libc_calls.h). docs/DEVELOPING.md says what a protocol gives.

#include "serving/by_address.h"
#include "serving/clock.h"
#include "serving/failure.h"
#include "serving/limits.h"
#include "serving/log.h"
#include "serving/log_words.h"
#include "serving/source.h"
#include "serving/text.h"
#include "serving/timers.h"

namespace serving {

// The log's writes to standard error: to the journal's socket without
// waiting for it, so that a slow journal costs lines and not callers; to
// a pipe, a file or a terminal only while it has room, and no more than a
// pipe takes whole once it has any (a page), so that a reader that has
// stalled (a pipe nobody reads, a terminal at Ctrl-S) costs lines too.
// SIGPIPE is blocked, so a reader that has gone makes a failed write, not
// the server's end.
template <class Calls> struct log_writer {
  static constexpr unsigned page = 4096; // PIPE_BUF
  bool not_a_socket = false;

  long operator()(const char *p, unsigned n) {
    if (!not_a_socket) {
      const long r = Calls::send(2, p, n);
      if (r != -Calls::enotsock) {
        return r;
      }
      not_a_socket = true;
    }
    if (!Calls::writable(2)) {
      return -Calls::eagain;
    }
    return Calls::write(2, p, n < page ? n : page);
  }

  static wall_time utc() { return Calls::utc(); }
};

// A if WHICH, else B: what <type_traits> has, for a program with no C++
// library.
template <bool which, class A, class B> struct pick {
  using type = A; // which
};
template <class A, class B> struct pick<false, A, B> {
  using type = B; // not which
};

// What the command line asks of the server, beside the protocol's own.
struct serving_options {
  timing t{};
  bool quiet = false;   // --quiet
  bool stamped = false; // each line of the log begins with its time
};

template <class Protocol, class Calls> class server {
public:
  static constexpr unsigned most_listeners = serving_limits::most_listeners;
  using protocol_type = Protocol;
  using line = typename Protocol::line;

  // What a line does, set before run().
  Protocol protocol{};

  // Takes a listening socket; false when there is no room for it.
  bool listen_on(int fd) {
    if (listeners_ == most_listeners) {
      return false;
    }
    listener_[listeners_++] = fd;
    return true;
  }

  unsigned listeners() const { return listeners_; }

  [[noreturn]] void run(const serving_options &s) {
    start(s);
    loop();
  }

private:
  static constexpr unsigned callers = serving_limits::callers;
  static constexpr unsigned listener_tag = callers;
  static constexpr unsigned signal_tag = listener_tag + most_listeners;
  // Files besides the callers', at most: standard input, output and
  // error, the epoll, the signals and the listeners.
  static constexpr unsigned own_files = 5 + most_listeners;
  // How long it takes no callers when there was no file for one: soon
  // enough for the callers who wait, seldom enough to cost no processor.
  static constexpr ms retry_ms = 250;
  static constexpr int events_a_wait = serving_limits::events_a_wait;
  static constexpr unsigned short none = 0xFFFF;

  struct slot {
    line l;
    unsigned watched = 0; // the events that epoll waits for
    source from;
    ms start = 0;
  };

  // The lines still in their handshake, oldest first, where the protocol
  // has one: a list through the table.
  struct handshaking {
    unsigned short before[callers] = {}, after[callers] = {};
    // The order of joining, which tells apart lines taken in the same
    // millisecond.
    unsigned joined[callers] = {};
    unsigned joins = 0;
    bool in[callers] = {};
    unsigned short oldest = none, newest = none;
    unsigned count = 0;
  };
  struct no_handshake {};

  [[noreturn]] static void fail(const char *what, long error = 0,
                                long number = -1) {
    serving::fail<Calls>(Protocol::program, what, error, number);
  }

  // What a call of the start returned, or a message and status 1.
  static int started(long result, const char *what) {
    if (result < 0) {
      fail(what, result);
    }
    return static_cast<int>(result);
  }

  static int earliest(int a, int b) {
    return a < 0 ? b : b < 0 ? a : a < b ? a : b;
  }

  // Everything that serving takes, made or checked; the first line of
  // the log.
  void start(const serving_options &s) {
    o_ = s;
    log_.quiet = s.quiet;
    log_.stamped = s.stamped;
    raise_file_limit();
    ep_ = started(Calls::epoll(), "cannot make an epoll");
    started(Calls::block_signals(), "cannot block SIGTERM and SIGINT");
    signals_ = started(Calls::signals(), "cannot take SIGTERM and SIGINT");
    started(watch(signals_, Calls::in, signal_tag),
            "cannot watch for SIGTERM and SIGINT");
    int highest = ep_ > signals_ ? ep_ : signals_;
    for (unsigned i = 0; i < listeners_; ++i) {
      const int fd = listener_[i];
      socket_address a{};
      if (Calls::accepting(fd) != 1 || Calls::local_address(fd, &a) != 0 ||
          (a.family != socket_address::inet &&
           a.family != socket_address::inet6)) {
        fail("not a listening TCP socket: file ", 0, fd);
      }
      listening_[i] = source::of(a);
      const long flags =
          started(Calls::get_flags(fd), "cannot read a socket's flags");
      started(Calls::set_flags(fd, flags | Calls::o_nonblock),
              "cannot make a socket non-blocking");
      started(watch(fd, Calls::in, listener_tag + i),
              "cannot watch a listening socket");
      highest = fd > highest ? fd : highest;
    }
    size_table(highest);
    // The first lines of the table are taken first, so that few pages of
    // it are touched.
    for (unsigned i = 0; i < capacity_; ++i) {
      free_[i] = static_cast<unsigned short>(capacity_ - 1 - i);
    }
    free_count_ = capacity_;
    by_address_.seed(Calls::seed());
    at_ = Calls::now();
    say_start();
  }

  [[noreturn]] void loop() {
    for (;;) {
      expire();
      if (paused_ && !stopping_ && until(at_, resume_at_) == 0) {
        paused_ = false;
        watch_listeners(Calls::in);
      }
      if (stopping_ && live_ == 0) {
        if (text m = log_.line(at_, true); m.open()) {
          m.put("stopped");
          log_.end(m);
        }
        log_.write_last(at_);
        Calls::exit(0);
      }
      log_.write_due(at_);
      int timeout = timers_.empty() ? -1 : until(at_, timers_.first_time());
      if (paused_ && !stopping_) {
        timeout = earliest(timeout, until(at_, resume_at_));
      }
      timeout = earliest(timeout, log_.due(at_));
      // The wait has a timeout, the earliest line's deadline, and the
      // clock is read after it, because every line has a deadline: the
      // clock costs no system call where the kernel maps the vDSO.
      typename Calls::event events[events_a_wait];
      long n = Calls::wait(ep_, events, events_a_wait, timeout);
      if (n == -Calls::eintr) {
        n = 0;
      } else if (n < 0) {
        fail("cannot wait for callers", n);
      }
      at_ = Calls::now();
      // The lines and the signals first, then the callers: a line that
      // has ended makes room for a caller of the same wait.
      unsigned ready = 0; // a bit for each listener with callers
      for (long i = 0; i < n; ++i) {
        const unsigned tag = Calls::tag(events[i]);
        if (tag < callers) {
          step(tag, Calls::events(events[i]));
        } else if (tag == signal_tag) {
          stop();
        } else {
          ready |= 1u << (tag - listener_tag);
        }
      }
      for (unsigned i = 0; i < listeners_ && !stopping_; ++i) {
        if ((ready & 1u << i) != 0) {
          accept(listener_[i]);
        }
      }
    }
  }

  // The limit of open files raised, as far as the system lets it, to as
  // many as the table and the server's own files take.
  static void raise_file_limit() {
    unsigned long long soft = 0, hard = 0;
    started(Calls::file_limit(soft, hard),
            "cannot read the limit of open files");
    const unsigned long long want = callers + own_files;
    if (soft < want) {
      Calls::set_file_limit(hard < want ? hard : want, hard);
    }
  }

  // As many callers as the table holds and the limit of open files allows
  // past the highest file of the server's own; none is a message and
  // status 1.
  void size_table(int highest) {
    unsigned long long soft = 0, hard = 0;
    started(Calls::file_limit(soft, hard),
            "cannot read the limit of open files");
    const unsigned long long first_free = static_cast<unsigned>(highest) + 1u;
    if (soft <= first_free) {
      fail("the limit of open files leaves none for a caller: ", 0,
           static_cast<long>(soft)); // no more than a file number
    }
    const unsigned long long room = soft - first_free;
    capacity_ =
        room < callers ? static_cast<unsigned>(room) : unsigned{callers};
  }

  void say_start() {
    if (text m = log_.line(at_, true); m.open()) {
      m.put(Protocol::listening);
      for (unsigned i = 0; i < listeners_; ++i) {
        m.put(" ");
        listening_[i].write(m);
      }
      protocol.put_start(m);
      put_limits(m, whole_seconds(o_.t.hold), whole_seconds(o_.t.linger),
                 capacity_, [this](text &t) { protocol.put_limits(t); });
      if constexpr (Protocol::handshakes) {
        m.put("; ");
        m.number(serving_limits::most_in_handshake);
        m.put(" in their handshake at once, ");
        m.number(serving_limits::most_in_handshake_per_address);
        m.put(" from one address, each for ");
        m.number(whole_seconds(o_.t.grace));
        m.put(" s");
      }
      log_.end(m);
    }
    log_.write_due(at_, true);
  }

  bool watch(int fd, unsigned events, unsigned tag, int op = Calls::add) {
    return Calls::watch(ep_, op, fd, events, tag) == 0;
  }

  // Waits for EVENTS on every listener: callers, or none at all.
  void watch_listeners(unsigned events) {
    for (unsigned i = 0; i < listeners_; ++i) {
      watch(listener_[i], events, listener_tag + i, Calls::modify);
    }
  }

  // Steps the lines whose time has come, and no other. Each step at its
  // time ends the hold or the line, so that its next time is later; the
  // count bounds it all the same.
  void expire() {
    for (unsigned k = 0; k < 2 * capacity_ && !timers_.empty() &&
                         until(at_, timers_.first_time()) == 0;
         ++k) {
      step(timers_.first(), 0);
    }
  }

  void step(unsigned i, unsigned reported) {
    slot &s = slot_[i];
    if (!protocol.live(s.l)) {
      return; // ended by an earlier event of the same wait
    }
    protocol.step(s.l, reported, at_, o_.t);
    settle(i);
  }

  // After a line's step: ended, or watched for what it waits for now, at
  // the time of its next step.
  void settle(unsigned i) {
    slot &s = slot_[i];
    if (!protocol.live(s.l)) {
      finish(i);
      return;
    }
    if constexpr (Protocol::handshakes) {
      if (handshaking_.in[i] && !protocol.in_handshake(s.l)) {
        leave_handshake(i);
      }
    }
    const unsigned events = protocol.events(s.l);
    if (events != s.watched) {
      const bool added = s.watched == 0;
      s.watched = events;
      if (!watch(protocol.fd(s.l), events, i,
                 added ? Calls::add : Calls::modify)) {
        protocol.give_up(s.l, ending::none);
        finish(i);
        return;
      }
    }
    timers_.set(i, protocol.next(s.l, o_.t));
  }

  // One caller's line of the log, begun: where from, how long it was
  // connected, how it ended; the protocol says the rest of it, and
  // log_.end() ends it. A closed text when it is dropped.
  [[gnu::noinline]] text say_caller(const source &from, ms took,
                                    const char *how) {
    text m = log_.line(at_);
    if (m.open()) {
      from.write(m);
      m.put(Protocol::connected);
      m.number(took, 3);
      m.put(" s, ended by ");
      m.put(how);
    }
    return m;
  }

  // Closes an ended line, says how it went, and gives its place back.
  void finish(unsigned i) {
    slot &s = slot_[i];
    protocol.close(s.l);
    if (text m = say_caller(s.from, at_ - s.start, said(protocol.why(s.l)));
        m.open()) {
      protocol.put_outcome(s.l, m);
      log_.end(m);
    }
    timers_.remove(i);
    by_address_.remove(s.from.key(), i);
    if constexpr (Protocol::handshakes) {
      if (handshaking_.in[i]) {
        leave_handshake(i);
      }
    }
    free_[free_count_++] = static_cast<unsigned short>(i);
    --live_;
    if (paused_ && !stopping_) {
      paused_ = false;
      watch_listeners(Calls::in);
    }
  }

  // The live lines from K's address, each of them that still reads read
  // first when ALL or at the limit: a caller who hung up and called again
  // is let in, though the wait has not yet reported the hang-up.
  unsigned callers_from(const address_key &k, bool all) {
    const unsigned n = by_address_.count(k);
    if (n < serving_limits::callers_per_address && !all) {
      return n;
    }
    for (unsigned i = by_address_.first(k); i != by_address_.none;) {
      const unsigned after = by_address_.next(i);
      if (protocol.reading(slot_[i].l)) {
        step(i, Calls::in);
      }
      i = after;
    }
    return by_address_.count(k);
  }

  // Takes no callers for retry_ms.
  void pause() {
    paused_ = true;
    resume_at_ = at_ + retry_ms;
    watch_listeners(0);
  }

  // The table full: the lines whose hang-ups and keys have come since the
  // wait, which no wait has yet reported, are stepped, so that those that
  // have ended make room. What else is ready stays so for the next wait.
  void reap() {
    typename Calls::event events[events_a_wait];
    const long n = Calls::wait(ep_, events, events_a_wait, 0);
    for (long i = 0; i < n; ++i) {
      const unsigned tag = Calls::tag(events[i]);
      if (tag < callers) {
        step(tag, Calls::events(events[i]));
      }
    }
  }

  // The handshake's list: line I joins it as the newest, or leaves it.
  void join_handshake(unsigned i) {
    handshaking &h = handshaking_;
    h.in[i] = true;
    h.joined[i] = h.joins++;
    h.before[i] = h.newest;
    h.after[i] = none;
    (h.newest == none ? h.oldest : h.after[h.newest]) =
        static_cast<unsigned short>(i);
    h.newest = static_cast<unsigned short>(i);
    ++h.count;
  }
  void leave_handshake(unsigned i) {
    handshaking &h = handshaking_;
    h.in[i] = false;
    (h.before[i] == none ? h.oldest : h.after[h.before[i]]) = h.after[i];
    (h.after[i] == none ? h.newest : h.before[h.after[i]]) = h.before[i];
    --h.count;
  }
  void give_up(unsigned i) {
    protocol.give_up(slot_[i].l, ending::handshake_limit);
    finish(i);
  }

  // Room for a newcomer from K in the handshake's caps: the longest in
  // its handshake from K given up at the address's cap, the longest of
  // all at the cap of all.
  void make_handshake_room(const address_key &k) {
    unsigned from_k = 0, oldest = none;
    for (unsigned i = by_address_.first(k); i != by_address_.none;
         i = by_address_.next(i)) {
      if (handshaking_.in[i]) {
        ++from_k;
        if (oldest == none ||
            static_cast<int>(handshaking_.joined[i] -
                             handshaking_.joined[oldest]) < 0) {
          oldest = i;
        }
      }
    }
    if (from_k >= serving_limits::most_in_handshake_per_address) {
      give_up(oldest);
    }
    if (handshaking_.count >= serving_limits::most_in_handshake) {
      give_up(handshaking_.oldest);
    }
  }

  void accept(int listener) {
    bool may_reap = true; // until a reap has freed nothing
    // At most a wait's worth of callers from one listener for one event,
    // so that a flood on one leaves time for the others and for the lines.
    for (int k = 0; k < events_a_wait; ++k) {
      // The caller's address, which its per-address count and its line of
      // the log take, comes with it at no further call.
      socket_address a{};
      const long fd = Calls::accept(listener, &a);
      if (fd == -Calls::eagain) {
        return;
      }
      if (fd < 0) {
        if (fd == -Calls::econnaborted || fd == -Calls::eintr ||
            fd == -Calls::eperm || fd == -Calls::eproto) {
          continue; // a caller who left before it was taken
        }
        // No file for a caller (EMFILE, ENFILE), no memory: a short wait
        // before trying again.
        pause();
        return;
      }
      const int f = static_cast<int>(fd);
      const source from = source::of(a);
      const address_key key = from.key();
      if (callers_from(key, free_count_ == 0) >=
          serving_limits::callers_per_address) {
        Calls::close(f);
        if (text m = say_caller(from, 0, "per-address limit"); m.open()) {
          protocol.put_refused(m);
          log_.end(m);
        }
        continue;
      }
      if constexpr (Protocol::handshakes) {
        make_handshake_room(key);
      }
      if (free_count_ == 0 && may_reap) {
        reap();
        may_reap = free_count_ != 0;
      }
      if (free_count_ == 0) {
        const long sent = protocol.past_table(f);
        Calls::close(f);
        if (text m = say_caller(from, 0, "full table"); m.open()) {
          protocol.put_past_table(m, sent);
          log_.end(m);
        }
        continue;
      }
      if constexpr (Protocol::no_delay) {
        Calls::no_delay(f);
      }
      const unsigned i = free_[--free_count_];
      slot &s = slot_[i];
      s.from = from;
      s.start = at_;
      by_address_.add(key, i);
      ++live_;
      s.watched = 0;
      protocol.begin(s.l, f, at_, o_.t);
      if constexpr (Protocol::handshakes) {
        if (protocol.live(s.l) && protocol.in_handshake(s.l)) {
          join_handshake(i);
        }
      }
      settle(i);
    }
  }

  void stop() {
    const int signal = Calls::read_signal(signals_);
    if (signal < 0 || stopping_) {
      return;
    }
    stopping_ = true;
    paused_ = false; // no listener to take callers on again
    for (unsigned i = 0; i < listeners_; ++i) {
      Calls::close(listener_[i]);
    }
    if (text m = log_.line(at_, true); m.open()) {
      put_stopping(m, signal == Calls::sigint, live_,
                   whole_seconds(o_.t.linger));
      log_.end(m);
    }
    // A line may end in its stop (a session that finds its caller gone):
    // settled then all the same, so that it is counted and its timer
    // taken, or the stop would wait for it for ever.
    for (unsigned i = 0; i < capacity_; ++i) {
      line &l = slot_[i].l;
      if (protocol.live(l)) {
        protocol.stop(l, at_, o_.t);
        if (protocol.live(l)) {
          protocol.step(l, 0, at_, o_.t);
        }
        settle(i);
      }
    }
  }

  serving_options o_;
  callers_log<log_writer<Calls>> log_;
  slot slot_[callers];
  by_address<callers> by_address_;
  timers<callers> timers_;
  [[no_unique_address]]
  typename pick<Protocol::handshakes, handshaking, no_handshake>::type
      handshaking_;
  unsigned short free_[callers] = {};
  unsigned free_count_ = 0, capacity_ = 0, live_ = 0;
  int listener_[most_listeners] = {};
  source listening_[most_listeners];
  unsigned listeners_ = 0;
  int ep_ = 0, signals_ = 0;
  ms at_ = 0, resume_at_ = 0;
  bool stopping_ = false, paused_ = false;
};

} // namespace serving

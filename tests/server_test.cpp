// The parts of bbsad-telnet's server that need no process: one caller's
// line, driven by events and times with its system calls recorded; the
// callers' log; a caller's address.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "serving/by_address.h"
#include "serving/log.h"
#include "serving/source.h"
#include "serving/timers.h"
#include "telnet/line.h"
#include "telnet/protocol.h"

namespace {

using telnet::ms;

// What a read gives: bytes, the end of the data (none), or an error.
struct Read {
  std::string bytes;
  long error = 0;
};

// The calls of a line, recorded: "send F" for a sendmsg that offers the
// code page 437 greeting (the screen, the offer and the question) from its
// byte F to the question's end, "send utf-8 F" for one that offers the
// redraw (the clear and the UTF-8 screen) from its byte F to the screen's
// end; "(to the offer)" after either when it ends with the offer instead,
// as a greeting that asks nothing does, "(short)" when it ends elsewhere;
// "read", "shut". A sendmsg takes what the script says, or all it is
// offered; a read gives the next of the script's reads.
struct Script {
  std::vector<long> sends;
  std::vector<Read> reads;
  std::string calls;
};

struct Recorder {
  Script *s;

  long sendmsg(int, const sys::msghdr *m, int) const {
    using telnet::cp437_greeting, telnet::redraw_and_offer, telnet::clear;
    const char *p = static_cast<const char *>(m->iov[0].base);
    const bool cp437 =
        p >= cp437_greeting.c && p < cp437_greeting.c + cp437_greeting.size;
    const auto from = static_cast<unsigned>(
        p - (cp437 ? cp437_greeting.c : redraw_and_offer.c));
    unsigned long offered = 0;
    for (unsigned long i = 0; i < m->iov_count; ++i) {
      offered += m->iov[i].length;
    }
    const unsigned long end = from + offered;
    const unsigned long whole =
        cp437 ? cp437_greeting.size
              : redraw_and_offer.size - telnet::offer.size;
    const unsigned long offer_end =
        cp437 ? banner_length + telnet::offer.size : redraw_and_offer.size;
    s->calls += std::string(cp437 ? "send " : "send utf-8 ") +
                std::to_string(from) +
                (end == whole       ? " "
                 : end == offer_end ? " (to the offer) "
                                    : " (short) ");
    if (s->sends.empty()) {
      return static_cast<long>(offered);
    }
    const long r = s->sends.front();
    s->sends.erase(s->sends.begin());
    return r;
  }
  long read(int, char *p, unsigned long n) const {
    s->calls += "read ";
    if (s->reads.empty()) {
      return -sys::eagain;
    }
    const Read r = s->reads.front();
    s->reads.erase(s->reads.begin());
    if (r.error != 0) {
      return r.error;
    }
    const unsigned long taken = r.bytes.size() < n ? r.bytes.size() : n;
    std::copy_n(r.bytes.data(), taken, p);
    return static_cast<long>(taken);
  }
  long shutdown(int, int how) const {
    s->calls += how == sys::shut_wr ? "shut " : "shutdown? ";
    return 0;
  }
};

// "ended HOW", or what the live line does: sending (the greeting or the
// redraw not all out), holding or shut (the end of the data sent), deaf
// (reading no more), and the time of its next step, from the line's
// start.
std::string state(const telnet::line &l, const telnet::timing &t, ms start) {
  if (!l.live) {
    return std::string("ended ") + serving::said(l.why);
  }
  std::string s;
  s += l.sent < l.length ? "sending " : "";
  s += l.holding ? "holding " : l.shut ? "shut " : "";
  s += l.reading ? "" : "deaf ";
  return s + "next=" + std::to_string(l.next(t) - start);
}

constexpr unsigned stop = 1u << 31; // not an event: the server stops

struct Event {
  ms at; // from the line's start
  unsigned reported;
  std::string after; // the line's state after this step
  std::vector<long> sends = {};
  std::vector<Read> reads = {};
};

struct Case {
  const char *what;
  ms hold;
  std::vector<Event> events;
  std::string calls;
  telnet::charset how = telnet::charset::ask;
};

// "send F" for each F, as the recorder writes them.
std::string sends_from(std::initializer_list<unsigned> from) {
  std::string s;
  for (unsigned f : from) {
    s += "send " + std::to_string(f) + " ";
  }
  return s;
}

TEST(Line, StepsByItsEventsAndTheClock) {
  constexpr unsigned in = sys::pollin, out = sys::pollout,
                     gone = sys::pollin | sys::pollrdhup;
  const Read eof{};
  const std::string nops(1024, '\xf1'); // with IAC before each: IAC NOP
  std::string commands;
  for (char c : nops.substr(0, 512)) {
    commands += std::string("\xff") + c;
  }
  const long epipe = -32;
  // A terminal's answers to the question, ESC [ row ; column R, and the
  // redraw that a UTF-8 one is sent.
  const std::string utf8 =
                        "\x1b[22;" + std::to_string(telnet::utf8_column) + "R",
                    cp437 = "\x1b[22;" +
                            std::to_string(telnet::utf8_column + 1) + "R";
  const std::string redraw = "send utf-8 0 ";
  // The server's linger, from which every time past the end of the data
  // is counted: "shut next=..." for a line shut, waiting for its deadline.
  constexpr ms linger = telnet_limits::linger_seconds * 1000u;
  const auto then = [](const char *what, ms next) {
    return what + ("next=" + std::to_string(next));
  };
  const Case cases[] = {
      {"the greeting, the hold time, the end of the data, then the deadline",
       10000,
       {{0, out, "holding next=10000"},
        {9999, 0, "holding next=10000"},
        {10000, 0, then("shut ", 10000 + linger)},
        {10000 + linger - 1, 0, then("shut ", 10000 + linger)},
        {10000 + linger, 0, "ended deadline"}},
       sends_from({0}) + "shut "},
      {"a key: the end of the data at once, and a linger from it, "
       "not from the deadline; the key is what ended it, though the caller "
       "kept its line",
       60000,
       {{0, out, "holding next=60000"},
        {1000, in, then("shut ", 1000 + linger), {}, {{"x"}}},
        {1000 + linger, 0, "ended key"}},
       sends_from({0}) + "read shut "},
      {"a caller who closes after its key ended by the key",
       10000,
       {{0, out, "holding next=10000"},
        {500, in, then("shut ", 500 + linger), {}, {{"\xff\xfd\x01x"}}},
        {700, gone, "ended key", {}, {eof}}},
       sends_from({0}) + "read shut read "},
      {"a command split across reads is no key",
       10000,
       {{0, out, "holding next=10000"},
        {100, in, "holding next=10000", {}, {{"\xff"}}},
        {200, in, "holding next=10000", {}, {{"\xfd"}}},
        {300, in, "holding next=10000", {}, {{"\x01"}}},
        {400, in, then("shut ", 400 + linger), {}, {{"q"}}}},
       sends_from({0}) + "read read read read shut "},
      {"what the caller sends moves neither the hold nor the deadline",
       1000,
       {{0, out, "holding next=1000"},
        {900, in, "holding next=1000", {}, {{"\xff\xf1"}}},
        {1000, 0, then("shut ", 1000 + linger)},
        {1000 + linger / 2, in, then("shut ", 1000 + linger), {}, {{"ab"}}},
        {1000 + linger - 1, in, then("shut ", 1000 + linger), {}, {{"c"}}},
        {1000 + linger, 0, "ended deadline"}},
       sends_from({0}) + "read shut read read "},
      {"a send taken in part goes on from where it stopped, in the screen "
       "and in the offer",
       10000,
       {{0, out, "sending holding next=10000", {500}},
        {10, out, "sending holding next=10000", {banner_length - 500 + 2}},
        {20, out, "holding next=10000"}},
       sends_from({0, 500, banner_length + 2})},
      {"no room for the greeting: it waits",
       10000,
       {{0, out, "sending holding next=10000", {-sys::eagain}},
        {50, in, "sending holding next=10000"},
        {60, out, "holding next=10000"}},
       sends_from({0}) + "read " + sends_from({0})},
      {"the screen still going out at the hold time: the end of the data "
       "after it, by the deadline",
       1000,
       {{0, out, "sending holding next=1000", {100}},
        {1000, 0, then("sending ", 1000 + linger)},
        {2000, out, then("shut ", 1000 + linger)},
        {1000 + linger, 0, "ended deadline"}},
       sends_from({0, 100}) + "shut "},
      {"a hang-up during the hold",
       10000,
       {{0, out, "holding next=10000"},
        {100, gone, "ended hang-up", {}, {eof}}},
       sends_from({0}) + "read "},
      {"a reset",
       10000,
       {{0, out, "holding next=10000"}, {100, sys::pollerr, "ended hang-up"}},
       sends_from({0})},
      {"a caller gone before the screen went out",
       10000,
       {{0, out, "ended hang-up", {epipe}}},
       sends_from({0})},
      {"a caller who sends without end is read no more past the input limit",
       10000,
       {{0, out, "holding next=10000"},
        {10, in, "holding next=10000", {}, {{commands}}},
        {20, in, "holding next=10000", {}, {{commands}}},
        {30, in, "holding next=10000", {}, {{commands}}},
        {40, in, then("shut deaf ", 40 + linger), {}, {{commands}}},
        {50, in, then("shut deaf ", 40 + linger)},
        {60, gone, "ended input limit"}},
       sends_from({0}) + "read read read read shut "},
      {"a caller past the input limit who keeps its line: ended by the limit",
       10000,
       {{0, out, "holding next=10000"},
        {10, in, "holding next=10000", {}, {{commands}}},
        {20, in, "holding next=10000", {}, {{commands}}},
        {30, in, "holding next=10000", {}, {{commands}}},
        {40, in, then("shut deaf ", 40 + linger), {}, {{commands}}},
        {40 + linger, 0, "ended input limit"}},
       sends_from({0}) + "read read read read shut "},
      {"a stop ends the hold at once and the line within the linger, "
       "whatever the hold",
       3600000,
       {{0, out, "holding next=3600000"},
        {2000, stop, then("shut ", 2000 + linger)},
        {2000 + linger / 2, gone, "ended stop", {}, {eof}}},
       sends_from({0}) + "shut read "},
      {"a stop while the screen goes out: the end of the data after it, "
       "within the linger",
       3600000,
       {{0, out, "sending holding next=3600000", {100}},
        {2000, stop, then("sending ", 2000 + linger)},
        {2000 + linger / 2, out, then("shut ", 2000 + linger)},
        {2000 + linger, 0, "ended stop"}},
       sends_from({0, 100}) + "shut "},
      {"no hold: the end of the data with the greeting",
       0,
       {{0, out, then("shut ", linger)}},
       sends_from({0}) + "shut "},
      {"a UTF-8 terminal's answer: the redraw, and the hold goes on",
       10000,
       {{0, out, "holding next=10000"},
        {100, in, "holding next=10000", {}, {{utf8}}},
        {10000, 0, then("shut ", 10000 + linger)}},
       sends_from({0}) + "read " + redraw + "shut "},
      {"a code page 437 terminal's answer: nothing more, and the hold goes on",
       10000,
       {{0, out, "holding next=10000"},
        {100, in, "holding next=10000", {}, {{cp437}}},
        {10000, 0, then("shut ", 10000 + linger)}},
       sends_from({0}) + "read shut "},
      {"an answer split across reads, with a telnet command inside it",
       10000,
       {{0, out, "holding next=10000"},
        {100, in, "holding next=10000", {}, {{"\x1b"}}},
        {200, in, "holding next=10000", {}, {{"[2\xff\xfb\x1f"}}},
        {300, in, "holding next=10000", {}, {{"2;"}}},
        {400, in, "holding next=10000", {}, {{"2R"}}}},
       sends_from({0}) + "read read read read " + redraw},
      {"a key after the answer, in the same read: the redraw, then the end "
       "of the data",
       10000,
       {{0, out, "holding next=10000"},
        {100, in, then("shut ", 100 + linger), {}, {{utf8 + "x"}}}},
       sends_from({0}) + "read " + redraw + "shut "},
      {"a key before the answer ends the hold: no redraw",
       10000,
       {{0, out, "holding next=10000"},
        {100, in, then("shut ", 100 + linger), {}, {{"x" + utf8}}}},
       sends_from({0}) + "read shut "},
      {"an answer too long is keys",
       10000,
       {{0, out, "holding next=10000"},
        {100, in, then("shut ", 100 + linger), {}, {{"\x1b[22;00002R"}}}},
       sends_from({0}) + "read shut "},
      {"a second answer is keys",
       10000,
       {{0, out, "holding next=10000"},
        {100, in, then("shut ", 100 + linger), {}, {{cp437 + utf8}}}},
       sends_from({0}) + "read shut "},
      {"an answer before the greeting is all out: the redraw after it",
       10000,
       {{0, out, "sending holding next=10000", {500}},
        {10, in, "sending holding next=10000", {}, {{utf8}}},
        {20, out, "holding next=10000"}},
       sends_from({0}) + "read " + sends_from({500}) + redraw},
      {"the redraw taken in part goes on past the hold time, and the end of "
       "the data after it, by the deadline",
       1000,
       {{0, out, "holding next=1000"},
        {100, in, "sending holding next=1000", {100}, {{utf8}}},
        {1000, 0, then("sending ", 1000 + linger)},
        {1100, out, then("shut ", 1000 + linger)}},
       sends_from({0}) + "read " + redraw + "send utf-8 100 shut "},
      {"an answer after the hold changes nothing",
       1000,
       {{0, out, "holding next=1000"},
        {1000, 0, then("shut ", 1000 + linger)},
        {2000, in, then("shut ", 1000 + linger), {}, {{utf8}}}},
       sends_from({0}) + "shut read "},
      {"--charset cp437: the screen and the offer, and no answer awaited",
       10000,
       {{0, out, "holding next=10000"},
        {100, in, then("shut ", 100 + linger), {}, {{utf8}}}},
       "send 0 (to the offer) read shut ",
       telnet::charset::cp437},
      {"--charset utf-8: the screen in UTF-8 and the offer, no question",
       10000,
       {{0, out, "holding next=10000"},
        {10000, 0, then("shut ", 10000 + linger)}},
       "send utf-8 " + std::to_string(telnet::clear.size) +
           " (to the offer) shut ",
       telnet::charset::utf8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const telnet::timing t = {c.hold, linger};
    // A start just before the clock wraps around.
    const ms start = 0u - 4000u;
    Script script;
    telnet::line l;
    l.begin(5, 5, start, t, c.how);
    for (const Event &e : c.events) {
      script.sends = e.sends;
      script.reads = e.reads;
      if (e.reported == stop) {
        l.stop(start + e.at, t);
        l.step(0, start + e.at, t, Recorder{&script});
      } else {
        l.step(e.reported, start + e.at, t, Recorder{&script});
      }
      EXPECT_EQ(state(l, t, start), e.after) << "at " << e.at << " ms";
    }
    EXPECT_EQ(script.calls, c.calls);
  }
}

// The log's writes, recorded; the first FAILING of them take nothing. The
// time of day is *CLOCK, and each asking for it counted in *ASKED.
struct Writes {
  std::vector<std::string> *taken;
  int *failing;
  serving::wall_time *clock = nullptr;
  int *asked = nullptr;
  long operator()(const char *p, unsigned n) const {
    if (*failing > 0) {
      --*failing;
      return -sys::eagain;
    }
    taken->emplace_back(p, n);
    return n;
  }
  serving::wall_time utc() const {
    ++*asked;
    return *clock;
  }
};

// What the reader took, all of its writes one after the other.
std::string joined(const std::vector<std::string> &writes) {
  std::string all;
  for (const std::string &w : writes) {
    all += w;
  }
  return all;
}

// COUNT lines "caller N", one a millisecond from AT.
void lines(serving::callers_log<Writes> &log, unsigned count, ms at) {
  for (unsigned i = 0; i < count; ++i) {
    serving::text t = log.line(at + i);
    if (t.open()) {
      t.put("caller ");
      t.number(i);
      log.end(t);
    }
  }
}

TEST(CallersLog, WritesOnceASecondAndCountsWhatItDrops) {
  std::vector<std::string> writes;
  int failing = 0;
  serving::callers_log<Writes> log;
  log.write = Writes{&writes, &failing};
  const unsigned rate = telnet_limits::log_lines_per_second;

  // A few lines: written together, a second after the first.
  lines(log, 3, 0);
  EXPECT_EQ(log.due(2), 998);
  log.write_due(999);
  EXPECT_TRUE(writes.empty());
  log.write_due(1000);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], "caller 0\ncaller 1\ncaller 2\n");
  EXPECT_EQ(log.due(1000), -1);

  // Past the rate in a second: the rest dropped, and said.
  writes.clear();
  lines(log, rate + 50, 2000);
  log.write_due(3000);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(std::count(writes[0].begin(), writes[0].end(), '\n'), rate + 1);
  EXPECT_NE(writes[0].find("\ncaller " + std::to_string(rate - 1) +
                           "\n50 lines "
                           "of callers dropped, past " +
                           std::to_string(rate) + " a second\n"),
            std::string::npos)
      << writes[0];

  // A reader that takes nothing: its lines are counted, and said once it
  // takes them again.
  writes.clear();
  failing = 1;
  lines(log, 2, 5000);
  log.write_due(6000);
  EXPECT_TRUE(writes.empty());
  lines(log, 1, 7000);
  log.write_due(8000, true);
  EXPECT_EQ(joined(writes), "2 lines of callers dropped, past " +
                                std::to_string(rate) + " a second\ncaller 0\n");

  // A stop within the second of lines dropped, past the rate or by a
  // write that failed: their count is written at the stop, before it ends.
  const std::string two_dropped = "2 lines of callers dropped, past " +
                                  std::to_string(rate) + " a second\n";
  writes.clear();
  lines(log, rate + 2, 10000);
  log.write_due(10500, true);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].substr(writes[0].size() - two_dropped.size()),
            two_dropped);
  writes.clear();
  failing = 1;
  lines(log, 2, 12000);
  log.write_due(13000);
  log.write_due(13000, true);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], two_dropped);

  // Quiet: nothing at all.
  writes.clear();
  log.quiet = true;
  lines(log, 3, 9000);
  log.write_due(20000, true);
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(log.due(20000), -1);
}

TEST(CallersLog, NeverDropsTheStartNorTheStopNorTheCountOfWhatItDropped) {
  std::vector<std::string> writes;
  int failing = 0;
  serving::callers_log<Writes> log;
  log.write = Writes{&writes, &failing};
  const unsigned rate = telnet_limits::log_lines_per_second;
  const auto kept = [&](const char *what, ms at) {
    serving::text t = log.line(at, true);
    ASSERT_TRUE(t.open()) << what;
    t.put(what);
    log.end(t);
  };
  kept("listening", 0);
  lines(log, rate + 5, 1);
  kept("SIGTERM", rate + 6);
  lines(log, 3, rate + 7);
  log.write_due(rate + 10, true);
  const std::string dropped =
      " lines of callers dropped, past " + std::to_string(rate) + " a second\n";
  const std::string all = joined(writes);
  EXPECT_EQ(all.substr(0, 10), "listening\n");
  EXPECT_NE(all.find("\ncaller " + std::to_string(rate - 1) + "\n5" + dropped +
                     "SIGTERM\n3" + dropped),
            std::string::npos)
      << all;
  const auto before = writes.size();
  // The reader takes nothing of the last write: the count of what it
  // lost is written all the same.
  lines(log, 2, 2000);
  kept("stopped", 2002);
  failing = 1;
  log.write_last(2002);
  ASSERT_EQ(writes.size(), before + 1);
  EXPECT_EQ(writes.back(), "3" + dropped);
}

// Lines of every length, some kept, at every pace, to a reader that now
// and then takes nothing: once it takes all, every line was written or
// counted, the counts that it lost among them.
TEST(CallersLog, WritesOrCountsEveryLine) {
  std::mt19937 random(39);
  std::vector<std::string> writes;
  int failing = 0;
  serving::callers_log<Writes> log;
  log.write = Writes{&writes, &failing};
  unsigned made = 0;
  ms at = 0;
  for (int i = 0; i < 50000; ++i) {
    at += random() % 20;
    if (random() % 100 == 0) {
      failing = static_cast<int>(random() % 4);
    }
    serving::text t = log.line(at, random() % 200 == 0);
    ++made;
    if (t.open()) {
      t.put(std::string(1 + random() % 180, 'x').c_str());
      log.end(t);
    }
    if (random() % 8 == 0) {
      log.write_due(at);
    }
  }
  failing = 0;
  log.write_last(at);
  unsigned written = 0, counted = 0;
  std::string all;
  for (const std::string &w : writes) {
    all += w;
  }
  std::string::size_type from = 0, to;
  while ((to = all.find('\n', from)) != std::string::npos) {
    const std::string l = all.substr(from, to - from);
    if (l.find(" lines of callers dropped, past ") != std::string::npos) {
      counted += static_cast<unsigned>(std::stoul(l));
    } else {
      ASSERT_EQ(l.find_first_not_of('x'), std::string::npos) << l;
      ++written;
    }
    from = to + 1;
  }
  EXPECT_NE(counted, 0u);
  EXPECT_EQ(written + counted, made);
}

TEST(CallersLog, BeginsEachLineWithItsTimeWhereItIsStamped) {
  std::vector<std::string> writes;
  int failing = 0, asked = 0;
  serving::wall_time clock{1798119858, 990};
  serving::callers_log<Writes> log;
  log.write = Writes{&writes, &failing, &clock, &asked};
  log.stamped = true;
  // The clock asked once a second at most, and counted on from there.
  lines(log, 3, 5000);
  clock = {1798119859, 500};
  lines(log, 1, 6000);
  log.write_due(0, true);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], "2026-12-24T13:44:18.990Z caller 0\n"
                       "2026-12-24T13:44:18.991Z caller 1\n"
                       "2026-12-24T13:44:18.992Z caller 2\n"
                       "2026-12-24T13:44:19.500Z caller 0\n");
  EXPECT_EQ(asked, 2);
}

TEST(Text, WritesATimeAsIso8601InUtc) {
  const std::pair<serving::wall_time, const char *> cases[] = {
      {{0, 0}, "1970-01-01T00:00:00.000Z "},
      {{951782400, 7}, "2000-02-29T00:00:00.007Z "},
      {{951868799, 999}, "2000-02-29T23:59:59.999Z "},
      {{1798119858, 42}, "2026-12-24T13:44:18.042Z "},
      {{2147483647, 0}, "2038-01-19T03:14:07.000Z "},
      {{4107542399, 1}, "2100-02-28T23:59:59.001Z "},
      {{4294967295, 0}, "2106-02-07T06:28:15.000Z "},
  };
  for (const auto &[t, want] : cases) {
    char b[40];
    serving::text m(b, sizeof b);
    serving::put_time(m, t);
    EXPECT_EQ(std::string(m.data(), m.length()), want);
  }
}

// Each divisor that the server takes a quotient by, at the edges of its
// multiples and at the end of the range.
template <unsigned d> void quotients() {
  for (unsigned v : {0u, 1u, d - 1, d, d + 1, 7 * d - 1, 7 * d,
                     (1u << 31) / d * d - 1, (1u << 31) - 1}) {
    EXPECT_EQ(serving::quotient<d>(v), v / d) << v << " / " << d;
  }
}

TEST(Text, TakesQuotientsByMultiplying) {
  quotients<5>();
  quotients<60>();
  quotients<100>();
  quotients<153>();
  quotients<365>();
  quotients<675>();
  quotients<1000>();
  quotients<1460>();
  quotients<3600>();
  quotients<36524>();
  quotients<86400>();
  quotients<146096>();
  quotients<146097>();
  quotients<1000000>();
}

// A small table, whose places fill and collide, against a plain count:
// every count and every address's list of lines right after each of many
// adds and removes in a random order.
TEST(ByAddress, CountsAndListsTheLinesOfEachAddress) {
  constexpr unsigned lines = 16;
  std::mt19937 random(37);
  for (unsigned long long seed : {1ull, 0x9E3779B97F4A7C15ull, 12345ull}) {
    serving::by_address<lines> table;
    table.seed(seed);
    std::map<unsigned, serving::address_key> of; // live line: its address
    std::vector<serving::address_key> keys;
    keys.reserve(12);
    for (unsigned i = 0; i < 12; ++i) { // IPv4 and IPv6 alike
      keys.push_back(i % 2
                         ? serving::address_key{0, 0xFFFF00000000ull + i}
                         : serving::address_key{0x20010DB800000000ull + i, 0});
    }
    for (int step = 0; step < 20000; ++step) {
      const unsigned line = random() % lines;
      if (of.count(line) != 0) {
        table.remove(of[line], line);
        of.erase(line);
      } else {
        of[line] = keys[random() % keys.size()];
        table.add(of[line], line);
      }
      for (const serving::address_key &k : keys) {
        std::set<unsigned> want, listed;
        for (const auto &[l, key] : of) {
          if (key == k) {
            want.insert(l);
          }
        }
        for (unsigned l = table.first(k); l != table.none; l = table.next(l)) {
          ASSERT_TRUE(listed.insert(l).second) << "line " << l << " twice";
        }
        ASSERT_EQ(table.count(k), want.size()) << "step " << step;
        ASSERT_EQ(listed, want) << "step " << step;
      }
    }
  }
}

// The whole table, each line from an address of its own: a search for
// one more address still ends, with none; and the seed decides where each
// address is kept, so that no caller can choose addresses that all go to
// one place.
TEST(ByAddress, HoldsATableOfAddressesAndPlacesThemByItsSeed) {
  constexpr unsigned lines = serving_limits::callers;
  const auto key = [](unsigned i) {
    return serving::address_key{0, 0xFFFFC0000000ull + i};
  };
  EXPECT_EXIT(
      {
        alarm(10); // a search that never ends is the fault
        auto table = std::make_unique<serving::by_address<lines>>();
        table->seed(12345);
        for (unsigned i = 0; i < lines; ++i) {
          table->add(key(i), i);
        }
        bool right = table->count(key(lines)) == 0 &&
                     table->first(key(lines)) == table->none;
        for (unsigned i = 0; i < lines; ++i) {
          right =
              right && table->count(key(i)) == 1 && table->first(key(i)) == i;
        }
        std::_Exit(right ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  auto a = std::make_unique<serving::by_address<lines>>(),
       b = std::make_unique<serving::by_address<lines>>();
  a->seed(0x0123456789ABCDEFull);
  b->seed(0xFEDCBA9876543210ull);
  unsigned moved = 0;
  for (unsigned i = 0; i < 64; ++i) {
    moved += a->where(key(i)) != b->where(key(i)) ? 1 : 0;
  }
  EXPECT_GT(moved, 48u) << "the seed moves few addresses";
}

// A caller past the table is sent the whole screen at once, in the
// charset that the server was told to send, and the log says so.
TEST(TelnetProtocol, ShowsACallerPastTheTableTheWholeScreen) {
  const std::string cp437(banner.c, banner_length),
      utf8(composed_banner_utf8.c, banner_utf8_length);
  for (const auto &[how, want, said] :
       {std::tuple{telnet::charset::cp437, cp437, ", shown the screen"},
        std::tuple{telnet::charset::ask, cp437, ", shown the screen"},
        std::tuple{telnet::charset::utf8, utf8,
                   ", shown the screen in UTF-8"}}) {
    SCOPED_TRACE(telnet::charset_names[static_cast<unsigned>(how)]);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    telnet::protocol p;
    p.how = how;
    const long sent = p.past_table(pair[0]);
    close(pair[0]);
    std::string got;
    char b[4096];
    for (long n; (n = ::read(pair[1], b, sizeof b)) > 0;) {
      got.append(b, static_cast<unsigned long>(n));
    }
    close(pair[1]);
    EXPECT_EQ(got, want);
    char line[200];
    serving::text m(line, sizeof line);
    p.put_past_table(m, sent);
    EXPECT_EQ(std::string(m.data(), m.length()), said);
  }
}

// Against a plain list of times, lines set, moved and removed in a random
// order, with times on both sides of the clock's wrap: the first is always
// one of the earliest, and every so often a copy taken first by first
// gives them all in their order, so that a line out of its place anywhere
// in the heap is seen.
TEST(Timers, KeepTheEarliestFirst) {
  constexpr unsigned lines = 64;
  std::mt19937 random(38);
  serving::timers<lines> heap;
  std::map<unsigned, ms> time;
  const ms base = 0u - 30000u;
  for (int step = 0; step < 20000; ++step) {
    const unsigned line = random() % lines;
    if (random() % 3 == 0) {
      heap.remove(line);
      time.erase(line);
    } else {
      time[line] = base + random() % 60000;
      heap.set(line, time[line]);
    }
    ASSERT_EQ(heap.empty(), time.empty());
    if (time.empty()) {
      continue;
    }
    ms earliest = time.begin()->second;
    for (const auto &[l, t] : time) {
      earliest = static_cast<int>(t - earliest) < 0 ? t : earliest;
    }
    ASSERT_EQ(heap.first_time(), earliest) << "step " << step;
    ASSERT_EQ(time.at(heap.first()), earliest) << "step " << step;
    if (step % 100 == 0) {
      std::vector<ms> in_order;
      in_order.reserve(time.size());
      for (const auto &[l, t] : time) {
        in_order.push_back(t - base);
      }
      std::sort(in_order.begin(), in_order.end());
      serving::timers<lines> copy = heap;
      for (const ms t : in_order) {
        ASSERT_FALSE(copy.empty());
        ASSERT_EQ(copy.first_time() - base, t) << "step " << step;
        copy.remove(copy.first());
      }
      ASSERT_TRUE(copy.empty());
    }
  }
}

// The kernel's address, as the core reads it.
serving::source of(const sys::sockaddr_any &s) {
  static_assert(sizeof s == sizeof(serving::socket_address));
  serving::socket_address a;
  std::memcpy(static_cast<void *>(&a), &s, sizeof a);
  return serving::source::of(a);
}

serving::source ipv4(unsigned char a, unsigned char b, unsigned char c,
                     unsigned char d, unsigned short port = 1) {
  sys::sockaddr_any s{};
  s.in.family = sys::af_inet;
  s.in.port = static_cast<unsigned short>(port >> 8 | port << 8);
  const unsigned char addr[4] = {a, b, c, d};
  std::memcpy(s.in.addr, addr, 4);
  return of(s);
}

serving::source ipv6(std::initializer_list<unsigned> groups,
                     unsigned short port = 1) {
  sys::sockaddr_any s{};
  s.in6.family = sys::af_inet6;
  s.in6.port = static_cast<unsigned short>(port >> 8 | port << 8);
  int i = 0;
  for (unsigned g : groups) {
    s.in6.addr[i++] = static_cast<unsigned char>(g >> 8);
    s.in6.addr[i++] = static_cast<unsigned char>(g);
  }
  return of(s);
}

std::string written(const serving::source &s) {
  char b[64];
  serving::text t(b, sizeof b);
  s.write(t);
  return {t.data(), t.length()};
}

TEST(Source, CountsAnIpv6CallerByItsSlash64) {
  struct Case {
    const char *what;
    serving::source a, b;
    bool same;
  };
  const Case cases[] = {
      {"one IPv4 address", ipv4(192, 0, 2, 7, 1), ipv4(192, 0, 2, 7, 2), true},
      {"two IPv4 addresses", ipv4(192, 0, 2, 7), ipv4(192, 0, 2, 8), false},
      {"IPv4, and the same mapped by an IPv6 socket", ipv4(192, 0, 2, 7),
       ipv6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0207}), true},
      {"one /64", ipv6({0x2001, 0xdb8, 1, 2, 0xa, 0xb, 0xc, 0xd}),
       ipv6({0x2001, 0xdb8, 1, 2, 0xffff, 0, 0, 1}), true},
      {"two /64s", ipv6({0x2001, 0xdb8, 1, 2, 0, 0, 0, 1}),
       ipv6({0x2001, 0xdb8, 1, 3, 0, 0, 0, 1}), false},
      {"::1 and 127.0.0.1, both in ::/64", ipv6({0, 0, 0, 0, 0, 0, 0, 1}),
       ipv4(127, 0, 0, 1), false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.a.same_address(c.b), c.same) << c.what;
    EXPECT_EQ(c.b.same_address(c.a), c.same) << c.what;
  }
}

TEST(Source, IsWrittenAsTheLogWritesIt) {
  const std::pair<serving::source, const char *> cases[] = {
      {ipv4(192, 0, 2, 7, 40112), "192.0.2.7:40112"},
      {ipv6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 1}, 23), "127.0.0.1:23"},
      {ipv6({0, 0, 0, 0, 0, 0, 0, 0}, 2323), "[::]:2323"},
      {ipv6({0, 0, 0, 0, 0, 0, 0, 1}, 65535), "[::1]:65535"},
      {ipv6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7}, 1), "[2001:db8::7]:1"},
      {ipv6({1, 0, 0, 2, 0, 0, 0, 3}), "[1:0:0:2::3]:1"},
      {ipv6({1, 0, 0, 2, 0, 0, 3, 4}), "[1::2:0:0:3:4]:1"},
      {ipv6({1, 0, 2, 3, 4, 5, 6, 0}), "[1:0:2:3:4:5:6:0]:1"},
      {ipv6({0xfe80, 0, 0, 0, 0xabcd, 0xef01, 0x2345, 0x6789}),
       "[fe80::abcd:ef01:2345:6789]:1"},
  };
  for (const auto &[s, text] : cases) {
    EXPECT_EQ(written(s), text);
  }
}

// What a caller chose, such as its TERM, put in the log: each byte that
// is not printable ASCII as "?", so that no newline makes a false line,
// and no more than its field.
TEST(Text, PutsWhatACallerChosePrintableAndBounded) {
  const struct {
    const char *chosen;
    unsigned most;
    const char *put;
  } cases[] = {
      {"xterm-256color", 16, "xterm-256color"},
      {"xterm\n127.0.0.1:1 connected", 32, "xterm?127.0.0.1:1 connected"},
      {"\x1b[2J\r\x7f\xc3\xa9", 16, "?[2J????"},
      {"sixteen-bytes-ok", 16, "sixteen-bytes-ok"},
      {"seventeen-bytes-x", 16, "seventeen-bytes-"},
      {"", 16, ""},
  };
  for (const auto &c : cases) {
    char b[64];
    serving::text t(b, sizeof b);
    t.put_printable(c.chosen, c.most);
    EXPECT_EQ(std::string(t.data(), t.length()), c.put) << c.chosen;
  }
}

TEST(Text, WritesNumbersWithoutDividing) {
  const struct {
    unsigned v;
    int fraction;
    const char *text;
  } cases[] = {
      {0, 0, "0"},         {7, 0, "7"},
      {40112, 0, "40112"}, {4294967295U, 0, "4294967295"},
      {0, 3, "0.000"},     {12, 3, "0.012"},
      {3214, 3, "3.214"},  {3600000, 3, "3600.000"},
  };
  for (const auto &c : cases) {
    char b[32];
    serving::text t(b, sizeof b);
    t.number(c.v, c.fraction);
    EXPECT_EQ(std::string(t.data(), t.length()), c.text);
  }
  char b[4];
  serving::text t(b, sizeof b);
  t.put("cut here");
  EXPECT_EQ(std::string(t.data(), t.length()), "cut ");
}

} // namespace

#!/usr/bin/env python3
"""Fails where a document says other than the build.

The facts are the build's (BBSAD_* in the environment): the version, the
ports, the telnet server's limits and times, the SSH server's handshake,
the screen's length, the display file's columns and rows, the page's
rows (src/web/bbsad.html.in), and the DOS program's image, stack and
memory, read from BBSAD.EXE's MZ header where the build makes one. Each
fact has the forms in which prose states it: the words that name it and
its unit around the number, with a few words of any kind between, within
one clause. Every number in such a form must be the build's; a fact that
no document states any more is reported too, since its forms would then
be stale. The system calls that the manual lists for bbsad.service are
those that the unit allows.

  documents.py [--statements] SOURCE-DIR BUILD-DIR [BBSAD.EXE]

With --statements, it prints every statement of a fact that it finds:
FILE:LINE, the fact, the figure and the words around it, tab-separated.

Each mismatch is reported as FILE:LINE: what the document says, and what
the build says. The sizes that the benchmark's page gives are held to
this build's only where the page was measured on this build, which the
page names as bench/build-id does; else it says so, once.
"""

import os
import re
import struct
import subprocess
import sys

# A word's ending, then a few words, within the clause, and an opening
# mark: between the words of a form, and its number.
GAP = r"\w*\s+(?:\S+\s+){0,%d}?[(\"'\[]?"
NUMBER = r"(\d{1,3}(?:,\d{3})+|\d+(?:\.\d+)?)(?![\w:]|\.\d)"


def form(text, gap=3):
    """A form of a fact, case aside: N is the number; _ a few words of any
    kind (the word before it may go on: hold_ is holds too); a space any
    space."""
    text = text.replace(" _ ", GAP % gap).replace(" ", r"\s+")
    return re.compile(text.replace("N", r"(?<![\w.,-])" + NUMBER), re.I)


class Fact:
    """A figure that the build knows, and how prose states it."""

    def __init__(self, name, value, forms, unless=None, not_after=None, scale=None, pick=None, needed=True):
        self.name, self.value = name, None if value is None else str(value)
        self.forms = [form(f) if isinstance(f, str) else f for f in forms]
        # a clause that holds no statement of the fact
        self.unless = re.compile(unless, re.I) if unless else None
        # the words just before a number that make it not the fact's
        self.not_after = re.compile(rf"(?:{not_after})\W*$", re.I) if not_after else None
        self.scale = scale or {}  # a unit's name: what its figure is times
        # (clause, where, file): the fact that the number is of, or None
        self.pick = pick
        self.needed = needed  # whether some document must state it
        self.stated = 0


def nearest(clause, at, *words):
    """How far from AT, in CLAUSE, each of WORDS (regular expressions) is
    at its nearest, before AT first (a name comes before what it names)
    and after it next; past the clause's end where it is not there."""
    def far(m):
        return at - m.start() if m.start() < at else len(clause) + m.start() - at
    return [min((far(m) for m in re.finditer(w, clause, re.I)), default=3 * len(clause)) for w in words]


def context(text, start, end):
    """The words of TEXT around START:END, a few on each side."""
    while start > 0 and not text[start - 1].isspace():
        start -= 1
    end += len(re.match(r"\S*", text[end:]).group(0))
    return " ".join(text[:start].split()[-3:] + text[start:end].split() + text[end:].split()[:3])


def env(name):
    value = os.environ.get("BBSAD_" + name)
    if value is None:
        sys.exit(f"documents: no BBSAD_{name} in the environment: run it as ctest does")
    return int(value) if value.isdigit() else value


def dos_figures(exe):
    """What DOS loads of EXE and gives it: its image, the image rounded up
    to a paragraph, the stack, and with the 256-byte PSP in front the KB
    that the program holds (to a tenth, rounded down)."""
    with open(exe, "rb") as f:
        last, pages, _, header, stack = struct.unpack("<2x5H", f.read(12))
    image = pages * 512 - (512 - last if last else 0) - header * 16
    loaded = (image + 15) // 16 * 16
    tenths = (256 + loaded + stack * 16) * 10 // 1024
    return image, loaded, stack * 16, f"{tenths // 10}.{tenths % 10}"


def facts(source, exe):
    """The facts, in the order in which they take a number: a number that
    one fact's form takes is no later one's."""
    with open(os.path.join(source, "src/web/bbsad.html.in"), encoding="utf-8") as f:
        rows = re.search(r"\.slice\(-(\d+)\)", f.read())
    if not rows:
        sys.exit("documents: src/web/bbsad.html.in keeps no count of rows (.slice(-N))")
    version = env("VERSION")
    hold, linger = env("TELNET_HOLD_SECONDS"), env("TELNET_LINGER_SECONDS")
    s = r"(?:more )?(?:seconds?|s)\b"  # the unit of a time
    ssh_port = Fact("the SSH port", env("SSH_PORT"),
                    ["SSH _ port N", "ssh -p N", "SSH on \\S*?N", "bbsad-ssh\\b.*--listen \\S*?N", "port N _ SSH"])
    telnet_port = Fact("the telnet port", env("TELNET_PORT"), ["(?<![\\w-])telnet \\S+ N", "^N stream tcp"])

    page_rows = Fact("the page's rows", rows.group(1), [])
    display_rows = Fact("the display file's rows", env("DISPLAY_FILE_HEIGHT"), [])

    def which_rows(clause, at, _):
        """The page's, where the page is named nearer the number than the
        display file; the display file's where that is named; else none."""
        far = nearest(clause, at, r"page|browser|console", r"SAUCE|display file|\.asc\b|art viewers|record")
        return None if far[0] == far[1] else page_rows if far[0] < far[1] else display_rows

    def which_port(clause, at, shown):
        """The SSH server's in its manifests, or where SSH is named nearer
        the number than telnet; else the telnet server's."""
        if re.search(r"ssh[^/]*$", shown):
            return ssh_port
        far = nearest(clause, at, "ssh", "telnet")
        return ssh_port if far[0] < far[1] else telnet_port

    ports = ["port:? N", "--listen \\S*?N", "listening on \\S*:N", "(?:publish|-p) N:", "(?:publish|-p) \\d+:N",
             "N/tcp"]
    listed = [
        Fact("the version", version, [re.compile(r"\bbbsad(?:-ssh)?[-_:](\d+\.\d+\.\d+)\b"),
                                      re.compile(r"\bversion\s+(\d+\.\d+\.\d+)\b", re.I)]),
        Fact("the short version", version.rsplit(".", 1)[0].replace(".", ""), [re.compile(r"\bBBSAD(\d+)\.ZIP\b")]),
        # The ports: the SSH server's where the words or the file are
        # bbsad-ssh's, the telnet server's where they are not.
        ssh_port,
        Fact("a port", None, ports, pick=which_port, unless=r"null-?modem"),
        telnet_port,
        # The servers' limits and times; the SSH handshake's first, whose
        # words are the callers' too.
        Fact("the SSH handshake's callers from one address", env("SSH_MOST_IN_HANDSHAKE_PER_ADDRESS"),
             ["N of them (?:from|per) (?:one|an?|each) address",
              "handshake _ N (?:callers )?(?:from|per) (?:one|an?|each) address"]),
        Fact("the SSH handshake's callers at once", env("SSH_MOST_IN_HANDSHAKE"),
             ["N _ in (?:their|the|a) handshake", "handshake _ (?:at most|up to) N"]),
        Fact("callers from one address", env("TELNET_CALLERS_PER_ADDRESS"),
             ["N (?:callers )?(?:from|of|per) (?:one|an?|each|the same) address"]),
        Fact("callers at once", env("TELNET_CALLERS"),
             ["(?:at most|up to|no more than|limit of) N (?:callers )?(?:at once|at a time)",
              "(?:at most|up to|no more than|limit of) N callers", "table of N", "past the N\\b"]),
        Fact("hold and linger", hold + linger,
             ["N " + s + " after _ (?:began|came|call|connect)", "N " + s + " in all"]),
        Fact("the linger", linger,
             ["linger\\w* _ N " + s, "hold(?: time)? and N " + s, "N more seconds", "within N " + s]),
        Fact("the longest hold", env("TELNET_MOST_HOLD_SECONDS"),
             ["hold _ (?:from \\d+ )?(?:to|at most|up to) N"]),
        Fact("the hold", hold, ["hold _ N " + s, "N " + s + " _ -?-hold"], unless=r"--hold\s+\d",
             not_after=r"\b(?:past|after|than|over|beyond|under)"),
        Fact("the longest SSH grace time", env("SSH_MOST_GRACE_SECONDS"),
             ["grace _ (?:from \\d+ )?(?:to|at most|up to) N"], needed=False),
        Fact("the SSH grace time", env("SSH_GRACE_SECONDS"), ["grace _ N " + s, "N " + s + " _ -?-grace"]),
        Fact("the weakest RSA key", env("SSH_RSA_BITS"),
             ["(?:fewer|less|shorter|weaker) than N bits", "(?:at least|under|below) N bits"],
             unless=r"^(?!.*\bRSA\b)"),
        Fact("the sockets that it listens on", env("TELNET_MOST_LISTENERS"),
             ["(?:more than|at most|up to) N sockets", "N sockets (?:at most|in all)"]),
        Fact("the log's lines a second", env("TELNET_LOG_LINES_PER_SECOND"),
             ["(?:past|most|up to) N _ (?:a|per|each) second", "N lines _ (?:a|per|each) second"]),
        # The screen, the display file and the page.
        Fact("the screen's bytes in UTF-8", env("BANNER_UTF8_LENGTH"), ["UTF-8 _ N bytes", "N bytes (?:of|in) UTF-8"],
             needed=False),
        Fact("the display file's bytes", env("DISPLAY_FILE_SIZE"), ["N-byte display file", "display file _ N bytes"],
             needed=False),
        Fact("the screen's bytes", env("BANNER_LENGTH"),
             ["(?:screen|text|same|stores|writes|archive)\\S* _ N bytes\\b",
              "N bytes (?:of the screen|in code page 437)"],
             unless=r"\bUTF-8 bytes\b|\bheader\b|\bimage\b|\bprogram segment\b"),
        Fact("the bytes read of a caller", env("TELNET_INPUT_BYTES"),
             ["(?:read|input) _ N (bytes|KB|KiB)\\b", "N (bytes|KB|KiB) (?:of (?:its )?input|unread)"],
             scale={"KB": 1024, "KiB": 1024}),
        page_rows, display_rows, Fact("rows", None, ["N rows"], pick=which_rows),
        Fact("the display file's columns", env("DISPLAY_FILE_COLUMNS"), ["N columns\\b"],
             unless=r"one column|two columns"),
    ]
    if exe:
        image, loaded, stack, held = dos_figures(exe)
        listed[0:0] = [
            Fact("the DOS image", image, ["N-byte image", "image of N bytes"]),
            Fact("the DOS image as loaded", loaded, ["image, rounded up to N"]),
            Fact("the DOS stack", stack, ["N-byte stack", "stack of N bytes"]),
            Fact("the DOS program's memory", held, ["N KB of memory", "holds N KB"]),
        ]
    return listed


INLINE_MACROS = re.compile(r"\b(?:Ar|Cm|Dq|Ev|Em|Ic|Li|Nm|No|Ns|Oc|Oo|Op|Pa|Pq|Ql|Sq|Sy|Va|Xr|Dv|Er|Aq|Qq)\s+")
BREAKS = re.compile(r"^\.(?:Pp|Sh|Ss|It|Bl|El|Bd|Ed|Nd|Dt|Os|TH|SH|PP)\b")


def clauses(path):
    """Each clause of a document: its text, with the markup taken out,
    and the line of each character. A paragraph's lines are joined; a
    clause ends at . ; ! ? before a space, a table's cell, a list's item;
    a line of code or of a manifest's settings is one of its own."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    roff = path.endswith(".1")
    paragraph, code = [], False
    for number, line in enumerate(lines, 1):
        alone = False
        if line.startswith("```"):
            code = not code
            line = ""
        elif code or line.startswith("    ") and not roff and path.endswith(".TXT"):
            alone = True
        elif roff and line.startswith("."):
            if BREAKS.match(line):
                yield from split(paragraph)
                paragraph = []
            line = re.sub(r"\bFl\s+", "-", re.sub(r"^\.(?!Fl)\w+\s*|^\.", "", line))
            line = INLINE_MACROS.sub("", line)
        elif re.match(r"\s*#", line):
            line = re.sub(r"^\s*#+\s?", "", line)
        elif re.match(r"\s*(?:[-*]|\d+\.)\s|\s*\|", line) or (not roff and re.match(r"\s*[\w-]+:", line)
                                                               and not path.endswith((".md", ".TXT"))):
            yield from split(paragraph)
            paragraph = []
            alone = not line.lstrip().startswith(("-", "*"))
        line = re.sub(r"[`*]|\\&|\\\(.. ?", "", line).replace("\\-", "-")
        line = re.sub(r"\[([^]]*)\]\([^)]*\)", r"\1", line)
        if not line.strip() or alone:
            yield from split(paragraph)
            paragraph = [(line, number)] if alone else []
            if alone:
                yield from split(paragraph)
                paragraph = []
        else:
            paragraph.append((line, number))
    yield from split(paragraph)


def split(paragraph):
    text, where = "", []
    for line, number in paragraph:
        text += line.strip() + " "
        where += [number] * (len(line.strip()) + 1)
    start = 0
    for end in [m.end() for m in re.finditer(r"[.;!?](?=\s)|\s\|\s", text)] + [len(text)]:
        if text[start:end].strip():
            yield text[start:end], where[start:end]
        start = end


def check(files, listed, show=False):
    """FILE:LINE: for each number, in a fact's form, that is not the
    build's; each number is the first fact's whose form it is in."""
    mismatches = []
    for path, shown in files:
        for text, where in clauses(path):
            taken = set()
            for fact in listed:
                if fact.unless and fact.unless.search(text):
                    continue
                for f in fact.forms:
                    for m in f.finditer(text):
                        if m.start(1) in taken or fact.not_after and fact.not_after.search(text[:m.start(1)]):
                            continue
                        of = fact.pick(text, m.start(1), shown) if fact.pick else fact
                        if of is None:
                            continue
                        taken.add(m.start(1))
                        said = m.group(1).replace(",", "")
                        unit = m.group(2) if m.lastindex and m.lastindex > 1 else None
                        if unit in of.scale:
                            said = str(int(float(said) * of.scale[unit]))
                            unit += f", {said}"
                        of.stated += 1
                        if show:
                            print(f"{shown}:{where[m.start(1)]}\t{of.name}\t{m.group(1)}\t{context(text, m.start(), m.end())}")
                        if said != of.value:
                            phrase = context(text, m.start(), m.end())
                            mismatches.append(f"{shown}:{where[m.start(1)]}: says {of.name} is {m.group(1)}"
                                              f"{' ' + unit if unit else ''} (\"{phrase}\"); the build's is "
                                              f"{of.value}")
    return mismatches


def system_calls(source):
    """The system calls that the manual lists for bbsad.service: those of
    the unit's first and last SystemCallFilter= lines (the second takes
    systemd's own set back), sorted, as systemctl shows them."""
    unit, manual = "src/telnet/bbsad.service", "docs/bbsad.1"
    allowed, lines = set(), []
    with open(os.path.join(source, unit), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = re.match(r"SystemCallFilter=([^~].*)", line)
            if m:
                allowed |= set(m.group(1).split())
                lines.append(str(number))
    if not allowed:
        return [f"{unit}: allows no system call by SystemCallFilter="]
    with open(os.path.join(source, manual), encoding="utf-8") as f:
        text = f.read().split("\n")
    for number, line in enumerate(text, 1):
        if line.endswith("system calls:") and number + 1 < len(text) and text[number].startswith(".Bd"):
            listed = text[number + 1].split()
            if listed == sorted(allowed):
                return []
            lacks, more = " ".join(sorted(allowed - set(listed))), " ".join(sorted(set(listed) - allowed))
            wrong = "; ".join([f"it lacks {lacks}"] * bool(lacks) + [f"the unit does not allow {more}"] * bool(more))
            return [f"{manual}:{number + 2}: lists the system calls that {unit}:{','.join(lines)} allows, sorted "
                    f"as systemctl shows them: {wrong or 'they are not sorted'}"]
    return [f"{manual}: lists no system calls (a line that ends \"system calls:\", then .Bd and the list)"]


PAGE = "docs/BENCHMARK.md"


def identity(text):
    """A build's identity as bench/build-id writes it: its sources, its
    type, and the set of its tools."""
    m = re.fullmatch(r"sources: (.*); build: (.*?); tools: (.*)", text.strip())
    return (m.group(1), m.group(2), set(m.group(3).split("; "))) if m else None


def benchmark(source, build):
    """The sizes that the benchmark's page gives, each of this build's
    where the page was measured on it: the same sources, build type and
    tools (this build's tools among the page's, which may have built more
    machines). Prints, once, why they are not held where they are not."""
    with open(os.path.join(source, PAGE), encoding="utf-8") as f:
        lines = f.read().split("\n")
    named = re.search(r"on\s+the\s+build\s+`([^`]*)`", "\n".join(lines))
    ran = subprocess.run([os.path.join(source, "bench/build-id"), build], capture_output=True, text=True, check=False)
    if ran.returncode != 0:
        return [f"bench/build-id {build}: {ran.stderr.strip()}"]
    this = identity(ran.stdout)
    page = identity(named.group(1)) if named else None
    if not page:
        print(f"documents: {PAGE} names no build in the form of bench/build-id: its sizes are not held")
        return []
    # Sources are the same only as the same commit's trees: two trees with
    # changes, or not in git, may differ in anything.
    same_sources = page[0] == this[0] and re.match(r"src [0-9a-f]+,", this[0])
    differ = [what for what, same in (("sources", same_sources), ("build type", page[1] == this[1]),
                                      ("tools", this[2] <= page[2])) if not same]
    if differ:
        print(f"documents: {PAGE} was measured on another build, of other {' and '.join(differ)} than this one "
              f"({ran.stdout.strip()}): its sizes are not held; script/bench --markdown measures this one")
        return []
    rows = [([c.strip() for c in line.strip().strip("|").split("|")], number)
            for number, line in enumerate(lines, 1) if line.startswith("| ")]
    here = "Linux " + os.uname().machine
    failures, held = [], 0

    def hold(what, value, cells):
        """VALUE, in each row that a key of CELLS picks, in its column."""
        nonlocal held
        found = False
        for row, number in rows:
            for column, key in cells:
                if column < len(row) and key(row):
                    found = True
                    held += 1
                    if row[column] != value:
                        failures.append(f"{PAGE}:{number}: gives {what} as \"{row[column]}\", where this build's "
                                        f"is \"{value}\": run script/bench --markdown")
        if not found:
            failures.append(f"{PAGE}: gives no size of {what}: run script/bench --markdown")

    sizes = subprocess.run([os.path.join(source, "bench/sizes"), build], capture_output=True, text=True, check=True)
    for line in sizes.stdout.splitlines():
        kind, *pairs = line.split("\t")
        f = dict(p.split("=", 1) for p in pairs)
        if kind == "size":
            m, p = f["machine"], f["program"]
            keys = [(2, lambda r, m=m, p=p: r[:2] == [m, p])]
            if m == here:  # the programs run alone: the size is the fifth column
                keys.append((4, lambda r, p=p: len(r) == 8 and (r[0] == p or r[0].startswith(p + " ("))))
            if p.endswith(".wasm"):
                keys.append((1, lambda r, p=p: r[0].startswith(p + ",")))
            hold(f"{p} ({m})", f"{f['size']} bytes", keys)
        elif kind == "dos":
            n = f["name"]
            hold(f"{n}'s size", f"{f['size']} bytes", [(1, lambda r, n=n: r[0] == n)])
            total = int(f["psp"]) + int(f["image"]) + int(f["stack"])
            held_memory = f"{total} bytes (PSP {f['psp']}, image {f['image']}, stack {f['stack']})"
            hold(f"the memory that DOS gives {n}", held_memory, [(2, lambda r, n=n: r[0] == n)])
    print(f"documents: {PAGE} was measured on this build: {held} of its sizes held")
    return failures


def main():
    args = sys.argv[1:]
    show = args[:1] == ["--statements"]
    args = args[1:] if show else args
    if len(args) not in (2, 3):
        sys.exit("usage: documents.py [--statements] SOURCE-DIR BUILD-DIR [BBSAD.EXE]")
    source, build, exe = args[0], args[1], args[2] if len(args) == 3 else None
    names = ["README.md"] + sorted("docs/" + n for n in os.listdir(os.path.join(source, "docs"))
                                   if n.endswith((".md", ".1", ".TXT")) and n != "BENCHMARK.md")
    names += ["packaging/kubernetes/" + n for n in sorted(os.listdir(os.path.join(source, "packaging/kubernetes")))
              if n.endswith(".yaml")] + ["src/telnet/bbsad.service"]
    listed = facts(source, exe)
    failures = check([(os.path.join(source, n), n) for n in names], listed, show)
    stated = {}
    for fact in (f for f in listed if f.value is not None and f.needed):
        stated[fact.name] = stated.get(fact.name, 0) + fact.stated
    failures += [f"no document states {name} any more: add it where a reader needs it, or take its forms out "
                 f"of tests/documents.py" for name, count in stated.items() if count == 0]
    failures += system_calls(source)
    failures += benchmark(source, build)
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"the documents agree with the build: {sum(stated.values())} statements of {len(stated)} facts, "
          f"in {len(names)} files, and the unit's system calls")
    return 0


if __name__ == "__main__":
    sys.exit(main())

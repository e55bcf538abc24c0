#!/usr/bin/env python3
"""Hostile SSH callers that no client plays, on plain TCP, for ssh.sh.

  ssh_callers.py stalls HOST PORT
      says its version and stops there, mid-handshake; prints the
      milliseconds until the server ended the connection
  ssh_callers.py floods HOST PORT
      sends lines before a version without end; prints the milliseconds
      until the server let it go (its sending failed or it was closed)
  ssh_callers.py holds COUNT FIRST-SOURCE PER-SOURCE HOST PORT SECONDS
      COUNT connections, PER-SOURCE from each of the loopback addresses
      from FIRST-SOURCE on (127.0.0.N, N counting up), each held open
      SECONDS unless the server ends it; prints "held N" for those that the
      server took (it sent its version) and "refused N" for those that it
      closed at once
  ssh_callers.py crowds COUNT SOURCE HOST PORT
      COUNT connections from SOURCE, one after another, each once the
      server has sent its version on it, none of them saying anything;
      then, after a second, prints "closed: N..." for those that the
      server has closed (numbered from 1, the oldest) and "kept: N..."
      for the rest
  ssh_callers.py silent COUNT FIRST-SOURCE HOST PORT SECONDS
      COUNT connections, each from an address of its own from
      FIRST-SOURCE on (127.a.b.c counting up), none saying anything;
      prints "connected N" once all are made, then holds them SECONDS
Each waits 60 seconds at most for what it waits for; status 2 when a
connection could not be made.
"""

import resource
import select
import socket
import sys
import time

MOST = 60.0


def connect(host, port, source=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if source is not None:
        s.bind((source, 0))
    try:
        s.connect((host, port))
    except OSError as e:
        print(f"cannot connect: {e}", file=sys.stderr)
        sys.exit(2)
    return s


def until_closed(s, start):
    """Reads until the server ends the connection; its time in ms."""
    while time.monotonic() - start < MOST:
        ready, _, _ = select.select([s], [], [], 1.0)
        if ready:
            try:
                if not s.recv(65536):
                    break
            except ConnectionResetError:
                break
    return int((time.monotonic() - start) * 1000)


def stalls(host, port):
    start = time.monotonic()
    s = connect(host, port)
    s.sendall(b"SSH-2.0-stalls\r\n")
    print(until_closed(s, start))


def floods(host, port):
    start = time.monotonic()
    s = connect(host, port)
    s.setblocking(False)
    line = b"x" * 200 + b"\r\n"
    while time.monotonic() - start < MOST:
        _, writable, _ = select.select([s], [s], [], 1.0)
        try:
            if writable:
                s.send(line)
            if select.select([s], [], [], 0)[0] and not s.recv(65536):
                break
        except (BlockingIOError, InterruptedError):
            continue
        except OSError:
            break
    print(int((time.monotonic() - start) * 1000))


def files_for(count):
    """A file for each of COUNT connections, past a soft limit of 1024 if
    need be; status 2 where the hard limit will not have it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count + 64
    if soft != resource.RLIM_INFINITY and soft < want:
        if hard != resource.RLIM_INFINITY and hard < want:
            print(f"cannot open {count} connections: the limit of open files is {hard}", file=sys.stderr)
            sys.exit(2)
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def holds(count, first, per_source, host, port, seconds):
    files_for(count)
    sockets = []
    base = first.rsplit(".", 1)
    for i in range(count):
        source = f"{base[0]}.{int(base[1]) + i // per_source}"
        sockets.append(connect(host, port, source))
    held = refused = 0
    by = time.monotonic() + MOST
    poll = select.poll()  # select() takes no file past 1023
    waiting = {s.fileno(): s for s in sockets}
    for fd in waiting:
        poll.register(fd, select.POLLIN)
    while waiting and time.monotonic() < by:
        for fd, _ in poll.poll(1000):
            s = waiting.pop(fd)
            poll.unregister(fd)
            try:
                got = s.recv(256)
            except ConnectionResetError:
                got = b""
            if got.startswith(b"SSH-"):
                held += 1
            else:
                refused += 1
    print(f"held {held}")
    print(f"refused {refused}")
    sys.stdout.flush()
    time.sleep(seconds)


def next_address(address, n):
    a = [int(part) for part in address.split(".")]
    value = (a[1] << 16 | a[2] << 8 | a[3]) + n
    return f"{a[0]}.{value >> 16 & 255}.{value >> 8 & 255}.{value & 255}"


def crowds(count, source, host, port):
    sockets = []
    for _ in range(count):
        s = connect(host, port, source)
        s.settimeout(MOST)
        if not s.recv(256).startswith(b"SSH-"):
            print("a connection was not sent the server's version", file=sys.stderr)
            sys.exit(2)
        s.setblocking(False)
        sockets.append(s)
    time.sleep(1.0)
    closed, kept = [], []
    for n, s in enumerate(sockets, 1):
        # What the server sent before it closed (its message of the end)
        # is read past.
        ended = False
        try:
            for _ in range(64):
                if s.recv(65536) == b"":
                    ended = True
                    break
        except BlockingIOError:
            pass
        except ConnectionResetError:
            ended = True
        (closed if ended else kept).append(str(n))
    print("closed: " + " ".join(closed))
    print("kept: " + " ".join(kept))


def silent(count, first, host, port, seconds):
    files_for(count)
    sockets = [connect(host, port, next_address(first, i)) for i in range(count)]
    print(f"connected {len(sockets)}")
    sys.stdout.flush()
    time.sleep(seconds)


def main():
    a = sys.argv[1:]
    if len(a) == 3 and a[0] == "stalls":
        stalls(a[1], int(a[2]))
    elif len(a) == 3 and a[0] == "floods":
        floods(a[1], int(a[2]))
    elif len(a) == 7 and a[0] == "holds":
        holds(int(a[1]), a[2], int(a[3]), a[4], int(a[5]), float(a[6]))
    elif len(a) == 5 and a[0] == "crowds":
        crowds(int(a[1]), a[2], a[3], int(a[4]))
    elif len(a) == 6 and a[0] == "silent":
        silent(int(a[1]), a[2], a[3], int(a[4]), float(a[5]))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


main()

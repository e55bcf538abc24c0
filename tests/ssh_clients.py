#!/usr/bin/python3
"""SSH callers on Python's SSH libraries, for ssh_clients.sh.

  ssh_clients.py paramiko|asyncssh none|password|key PORT KNOWN-HOSTS [KEY]
      logs in to 127.0.0.1:PORT by that method alone (KEY: an ed25519
      private key file, for key), once the server's host key is the one
      that KNOWN-HOSTS (OpenSSH's format) has for it; asks for the shell
      with no pty, ends its input, and writes what it is shown to standard
      output; status the exit status the server sent, 3 for another host
      key
  ssh_clients.py wrong-signature PORT KEY OTHER-KEY
      offers KEY's public key with a signature made by OTHER-KEY: prints
      "refused" when the server refused it (naming the methods that may
      go on), "accepted" when not, "no answer: ..." when it did not
      answer within 5 seconds
  ssh_clients.py rekeys PORT before|after
      exchanges keys again and again, before logging in or after "none"
      (with no channel): prints how many exchanges the server took before
      it ended the connection, or "unbounded" past 2,000
The callers that do not log in take any host key. Each waits 30 seconds
at most for the server.
"""

import asyncio
import sys
import time
import warnings

USER = "anyone"
HOST = "127.0.0.1"


def known_key(known_hosts, port):
    """The key that KNOWN-HOSTS has for 127.0.0.1:PORT, as "TYPE BASE64"."""
    with open(known_hosts) as f:
        for line in f:
            words = line.split()
            if len(words) >= 3 and f"[{HOST}]:{port}" in words[0].split(","):
                return f"{words[1]} {words[2]}"
    return None


def paramiko_shell(how, port, known_hosts, key):
    import paramiko

    t = paramiko.Transport((HOST, port))
    t.banner_timeout = t.auth_timeout = 30
    t.connect()
    shown = t.get_remote_server_key()
    if f"{shown.get_name()} {shown.get_base64()}" != known_key(known_hosts, port):
        print("paramiko: not the host key known", file=sys.stderr)
        t.close()
        return 3
    if how == "none":
        t.auth_none(USER)
    elif how == "password":
        t.auth_password(USER, "any password")
    else:
        t.auth_publickey(USER, paramiko.Ed25519Key.from_private_key_file(key))
    ch = t.open_session(timeout=30)
    ch.settimeout(30)
    ch.invoke_shell()  # no pty asked for
    ch.shutdown_write()
    shown = b""
    while True:
        d = ch.recv(65536)
        if not d:
            break
        shown += d
    sys.stdout.buffer.write(shown)
    status = ch.recv_exit_status()
    t.close()
    return status


async def asyncssh_shell(how, port, known_hosts, key):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # those of its ciphers' library
        import asyncssh

    options = dict(port=port, username=USER, known_hosts=known_hosts, agent_path=None,
                   login_timeout=30)
    if how == "none":
        options.update(client_keys=None, preferred_auth="none")
    elif how == "password":
        options.update(client_keys=None, password="any password", preferred_auth="password")
    else:
        options.update(client_keys=[key], preferred_auth="publickey")
    async with asyncssh.connect(HOST, **options) as c:
        r = await asyncio.wait_for(c.run(encoding=None, stdin=asyncssh.DEVNULL, term_type=None), 30)
        sys.stdout.buffer.write(r.stdout)
        return r.exit_status


def wrong_signature(port, key, other):
    import paramiko

    offered = paramiko.Ed25519Key.from_private_key_file(key)
    signer = paramiko.Ed25519Key.from_private_key_file(other)

    class Mismatched(paramiko.Ed25519Key):
        """KEY's public key, OTHER-KEY's signatures."""

        def __init__(self):
            self.__dict__.update(offered.__dict__)

        def sign_ssh_data(self, data, algorithm=None):
            return signer.sign_ssh_data(data)

    t = paramiko.Transport((HOST, port))
    t.banner_timeout = 30
    t.auth_timeout = 5
    t.connect()
    try:
        t.auth_publickey(USER, Mismatched())
        print("accepted")
    except paramiko.AuthenticationException as e:
        # A refusal names the methods that may go on; no answer is a
        # timeout.
        print("refused" if getattr(e, "allowed_types", None) else f"no answer: {e}")
    t.close()
    return 0


def rekeys(port, when):
    import paramiko

    t = paramiko.Transport((HOST, port))
    t.banner_timeout = 30
    t.connect()
    if when == "after":
        t.auth_none(USER)
    by = time.monotonic() + 30
    n = 0
    try:
        while n < 2000 and time.monotonic() < by and t.is_active():
            t.renegotiate_keys()
            n += 1
    except (paramiko.SSHException, EOFError, OSError):
        pass
    print(n if n < 2000 and time.monotonic() < by else "unbounded")
    t.close()
    return 0


def main():
    a = sys.argv[1:]
    if len(a) >= 4 and a[0] in ("paramiko", "asyncssh") and a[1] in ("none", "password", "key"):
        key = a[4] if len(a) > 4 else None
        if a[0] == "paramiko":
            return paramiko_shell(a[1], int(a[2]), a[3], key)
        return asyncio.run(asyncssh_shell(a[1], int(a[2]), a[3], key))
    if len(a) == 4 and a[0] == "wrong-signature":
        return wrong_signature(int(a[1]), a[2], a[3])
    if len(a) == 3 and a[0] == "rekeys" and a[2] in ("before", "after"):
        return rekeys(int(a[1]), a[2])
    print(__doc__, file=sys.stderr)
    return 2


sys.exit(main())

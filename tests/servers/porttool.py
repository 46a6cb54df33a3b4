#!/usr/bin/python3
"""Small network helpers for ftp-server.sh, limited to 127.0.0.1.

  porttool.py free COUNT          print BASE such that BASE..BASE+COUNT-1 are free on 127.0.0.1
  porttool.py greeting PORT SECS  wait until 127.0.0.1:PORT answers with a 220 line (exit 0) or give up (exit 1)
"""

import random
import socket
import sys
import time

# Below Linux's ephemeral range (32768-60999), so client sockets rarely take our ports.
LOW, HIGH = 20000, 32000


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def free_block(count):
    for _ in range(200):
        base = random.randint(LOW, HIGH - count)
        if all(port_is_free(base + i) for i in range(count)):
            return base
    return None


def wait_greeting(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as sock:
                sock.settimeout(max(0.5, deadline - time.monotonic()))
                data = b""
                while b"\n" not in data:
                    chunk = sock.recv(512)
                    if not chunk:
                        break
                    data += chunk
                # Leave politely so the server does not log an aborted session.
                try:
                    sock.sendall(b"QUIT\r\n")
                except OSError:
                    pass
                if data.startswith(b"220"):
                    return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


def main(argv):
    if len(argv) == 3 and argv[1] == "free":
        base = free_block(int(argv[2]))
        if base is None:
            print("no free port block found", file=sys.stderr)
            return 1
        print(base)
        return 0
    if len(argv) == 4 and argv[1] == "greeting":
        return 0 if wait_greeting(int(argv[2]), float(argv[3])) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

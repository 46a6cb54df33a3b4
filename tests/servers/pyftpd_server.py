#!/usr/bin/python3
"""pyftpdlib on 127.0.0.1 (or ::1) for the tests, started by ftp-server.sh.

The password comes on the first line of standard input: pyftpdlib's own command line
would put it on argv, where every local user can read it.

  pyftpd_server.py --user NAME --root DIR --port-file PATH --log PATH [--host ADDRESS] [--run-as UID:GID] < password
"""

import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def drop_privileges(run_as):
    uid, gid = (int(part) for part in run_as.split(":"))
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--run-as", help="UID:GID to serve as after binding (when started as root)")
    args = parser.parse_args()

    password = sys.stdin.readline().rstrip("\r\n")
    if not password:
        print("no password on standard input", file=sys.stderr)
        return 2

    logging.basicConfig(filename=args.log, level=logging.INFO,
                        format="%(asctime)s %(message)s")

    authorizer = DummyAuthorizer()
    # e l r a d f m w M T: every right, including MFMT (set file time).
    authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")

    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "velmora test pyftpdlib ready"
    # Failed logins answer after half a second instead of three, to keep refusal tests quick.
    handler.auth_failed_timeout = 0.5

    server = FTPServer((args.host, 0), handler)
    port = server.socket.getsockname()[1]
    # Written before dropping privileges: the instance folder belongs to the caller.
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as port_file:
        port_file.write(f"{port}\n")
    os.replace(temporary, args.port_file)

    if args.run_as:
        drop_privileges(args.run_as)
    os.umask(0o022)

    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())

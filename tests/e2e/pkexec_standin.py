#!/usr/bin/env python3
"""A stand-in for pkexec that needs no polkit daemon: its two halves meet on
a Unix socket.

  serve <socket> <program> <log>   as root: runs, as root, what a client asks
      for, only when it is <program> with the update shim's install flag as
      its only argument (what the package's polkit action allows), with the
      client's standard streams, PKEXEC_UID set to the client's user and the
      test hooks of the step as root from its own environment; anything else
      fails as pkexec does when authorisation is refused (127). Each request
      is logged as "uid=<n> argv=<JSON list> status=<n>".
  client <socket> <program> [<argument>...]   as the user, in pkexec's place:
      hands its arguments and its standard streams to the server and exits
      with the status the server reports.
"""
import json
import os
import socket
import struct
import subprocess
import sys

INSTALL_FLAG = "--install-as-root"
HOOKS = ("TROMVALE_TEST_INSTALLER", "TROMVALE_TEST_ROOT_WORK", "TROMVALE_TEST_MANIFEST_KEYS",
         "TROMVALE_TEST_DPKG_ADMINDIR")


def serve(path, program, log):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    os.chmod(path, 0o666)
    server.listen()
    while True:
        conn, _ = server.accept()
        with conn:
            message, fds, _, _ = socket.recv_fds(conn, 1 << 16, 3)
            _, uid, _ = struct.unpack("3i", conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
            argv = json.loads(message)
            if argv == [program, INSTALL_FLAG] and len(fds) == 3:
                env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID": str(uid)}
                env.update({k: os.environ[k] for k in HOOKS if k in os.environ})
                status = subprocess.run(argv, stdin=fds[0], stdout=fds[1], stderr=fds[2], env=env).returncode
            else:
                if len(fds) == 3:
                    os.write(fds[2], b"Error executing command as another user: Not authorized\n")
                status = 127
            for fd in fds:
                os.close(fd)
            with open(log, "a") as out:
                out.write("uid=%d argv=%s status=%d\n" % (uid, json.dumps(argv), status))
            conn.sendall(str(status).encode())


def client(path, argv):
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(path)
    socket.send_fds(conn, [json.dumps(argv).encode()], [0, 1, 2])
    reply = conn.recv(16)
    sys.exit(int(reply) if reply else 127)


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(*sys.argv[2:5])
    else:
        client(sys.argv[2], sys.argv[3:])

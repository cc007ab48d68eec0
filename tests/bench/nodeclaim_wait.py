#!/usr/bin/env python3
"""How long nodeclaim waits for a node file whose lock another program
holds before it gives up, in all and per retry (the figures man nodeclaim
gives).

Usage: nodeclaim_wait.py NODECLAIM
"""
import fcntl
import os
import subprocess
import sys
import tempfile
import time

RETRIES = 45  # RetryLimit


def main(nodeclaim):
    nodeclaim = os.path.abspath(nodeclaim)
    with tempfile.TemporaryDirectory() as board:
        fd = os.open(os.path.join(board, "AUTONODE.DAT"), os.O_RDWR | os.O_CREAT)
        os.write(fd, b"1" * 250)
        # Byte 0 is the file's lock; a classic POSIX lock of another program.
        fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0)
        started = time.monotonic()
        r = subprocess.run([nodeclaim, "true"], cwd=board, capture_output=True,
                           stdin=subprocess.DEVNULL)
        took = time.monotonic() - started
    if r.returncode != 1:
        print("nodeclaim ended with %d, not 1: %s" % (r.returncode, r.stderr), file=sys.stderr)
        return 1
    print("nodeclaim gave up on a held lock after %.1f s: %.2f s per retry (%d retries)"
          % (took, took / RETRIES, RETRIES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

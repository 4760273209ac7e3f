#!/usr/bin/env python3
"""Joins the outputs of the pieces, in order, into OUTPUT. They are written
to a new temporary file beside OUTPUT, which is renamed to OUTPUT once whole,
so that OUTPUT is never a half-written file and never written through a link
onto another file; a failed or interrupted join leaves no temporary file.

    join_pieces.py OUTPUT PIECE_1 ... PIECE_N
"""
import os
import secrets
import shutil
import signal
import sys


def create_temporary(output):
    prefix = os.path.join(os.path.dirname(output), ".kelvane-")
    for _ in range(100):
        name = f"{prefix}{secrets.token_hex(4)}.tmp"
        try:
            # new, never an existing file or a link; the umask sets the mode
            return name, os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
    raise FileExistsError(f"no free temporary name beside '{output}'")


def main(argv):
    if len(argv) < 2:
        sys.exit("kelvane: error: usage: join_pieces.py OUTPUT PIECE_1 ... PIECE_N")
    output, pieces = argv[1], argv[2:]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGHUP, lambda *_: sys.exit(129))
    temp = None
    what = f"cannot write output file '{output}'"
    try:
        # no signal between creating the temporary file and noting its name
        stopping = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP}
        signal.pthread_sigmask(signal.SIG_BLOCK, stopping)
        try:
            temp, fd = create_temporary(output)
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, stopping)
        with os.fdopen(fd, "wb") as out:
            for piece in pieces:
                what = f"cannot read piece '{piece}'"
                with open(piece, "rb") as f:
                    shutil.copyfileobj(f, out, 1 << 20)
                what = f"cannot write output file '{output}'"
        os.replace(temp, output)
        temp = None
    except OSError as e:
        why = os.strerror(e.errno) if e.errno else str(e)
        print(f"kelvane: error: {what}: {why}", file=sys.stderr)
        return 1
    finally:
        if temp is not None:
            try:
                os.unlink(temp)
            except OSError:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

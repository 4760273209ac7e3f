#!/usr/bin/env python3
"""Cuts a FASTA or FASTQ file (plain or gzip-compressed) into N pieces of
consecutive records, in input order, as equal in record count as they can be
(the first pieces take one record more; with fewer records than pieces the
last pieces are empty). Every record is copied byte for byte, blank lines
going with the record before them, so the pieces concatenated give the
(decompressed) input back.

The records are read as kelvane reads a query file, and a file that kelvane
refuses is refused here too, with kelvane's message and before any piece is
written: damaged gzip data or data after its end, a file that is not FASTA or
FASTQ, a malformed record (counted from the start of the whole file, not of
a piece).

The record rules are kelvane's own, restated here rather than asked of
kelvane: a node of the workflow needs only the kelvane program (the Python
module is an optional build), and neither the program nor the module's
read_sequences gives a record's bytes as the file has them (blank lines,
line ends, comments, qualities), which a piece must keep. The workflow's
hostile-input test holds the two to the same refusals and messages.

    split_reads.py READS N PIECE_1 ... PIECE_N
"""
import os
import re
import signal
import sys
import zlib

MAX_LENGTH = 2**31 - 1  # kelvane's longest query sequence
BLANK = b" \t\n\r\x0b\x0c"
GZIP_MAGIC = b"\x1f\x8b"
RAW_BLOCK = 1 << 16     # bytes read from the file at a time
OUT_BLOCK = 1 << 20     # decompressed bytes handed on at a time


class Refused(Exception):
    """The input is one that kelvane refuses; the text is kelvane's message."""


def shown(byte):
    return f"'{chr(byte)}'" if 0x20 <= byte < 0x7F else f"0x{byte:02x}"


class Stream:
    """The bytes of a plain or gzip-compressed file, with kelvane's checks of
    the gzip data: read() hands on every byte before a fault, then b'' with
    `error` set."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)  # OSError: cannot open
        self.error = ""
        self.done = False
        self.raw_end = False
        self.inbuf = b""
        self.more_out = False  # the last block filled the output: more may be pending
        while len(self.inbuf) < 2 and self._fill():
            pass
        self.gzip = self.inbuf[:2] == GZIP_MAGIC
        self.z = zlib.decompressobj(31) if self.gzip else None

    def close(self):
        os.close(self.fd)

    def _fill(self):
        """Reads more of the file after inbuf; False at its end or on an error."""
        if self.raw_end:
            return False
        try:
            data = os.read(self.fd, RAW_BLOCK)
        except OSError as e:
            self.error = os.strerror(e.errno)
            self.raw_end = self.done = True
            return False
        if not data:
            self.raw_end = True
            return False
        self.inbuf += data
        return True

    def _fail(self, why):
        self.error = why
        self.done = True

    def _damaged(self, what):
        self._fail(f"corrupt or truncated compressed data ({what})")

    def read(self):
        if self.done:
            return b""
        if not self.gzip:
            if not self.inbuf and not self._fill():
                self.done = True
                return b""
            data, self.inbuf = self.inbuf, b""
            return data
        while not self.done:
            if self.z is None:
                # after a member: another member, the end, or trailing data
                while len(self.inbuf) < 2 and self._fill():
                    pass
                if self.error:
                    self.done = True
                elif not self.inbuf:
                    self.done = True
                elif self.inbuf[:2] != GZIP_MAGIC:
                    self._fail("data after the end of the gzip stream that is not another gzip member")
                else:
                    self.z = zlib.decompressobj(31)
                continue
            if not self.inbuf and not self.more_out and not self._fill():
                if not self.error:
                    self._damaged("unexpected end of file")
                self.done = True
                break
            before = self.z.copy()
            data = self.inbuf
            try:
                out = self.z.decompress(data, OUT_BLOCK)
            except zlib.error as e:
                # kelvane passes on what came before the fault: feed the
                # block again byte by byte up to it
                self._damaged(str(e).split(": ", 1)[1] if ": " in str(e) else "invalid data")
                return self._until_fault(before, data)
            self.more_out = len(out) == OUT_BLOCK
            if self.z.eof:
                self.inbuf = self.z.unused_data
                self.z = None
            else:
                self.inbuf = self.z.unconsumed_tail
            if out:
                return out
        return b""

    @staticmethod
    def _until_fault(z, data):
        out = []
        try:
            for i in range(len(data)):
                out.append(z.decompress(data[i:i + 1]))
        except zlib.error:
            pass
        return b"".join(out)


class Reader:
    """kelvane's query reader: the same records, the same refusals and
    messages. `line_start` is the offset in the (decompressed) stream of the
    line last read. Before each line is read, `on_line` is given the offset
    before which every byte belongs to a record already returned (or to
    blank lines after it)."""

    def __init__(self, path, on_data=None, on_line=None):
        self.path = path
        self.on_data = on_data or (lambda data: None)
        self.on_line = on_line or (lambda offset: None)
        try:
            self.stream = Stream(path)
        except OSError as e:
            raise Refused(f"cannot open query file '{path}': {os.strerror(e.errno)}") from None
        self.buf, self.pos, self.base = b"", 0, 0
        self.at_end = False
        self.line, self.cut, self.line_is_next = b"", False, False
        self.line_no = 0
        self.line_start = 0
        self.record_start = None  # the header of the record being read
        self.records = 0
        # A file that is not FASTA or FASTQ would otherwise pass as one with
        # few or no records; white space before the first record is skipped.
        while True:
            if self.pos == len(self.buf) and not self._next_block():
                if self.stream.error:
                    raise Refused(f"cannot read query file '{path}': {self.stream.error}")
                return
            stripped = self.buf[self.pos:].lstrip(BLANK)
            self.pos = len(self.buf) - len(stripped)
            if stripped:
                break
        if stripped[0] not in b">@":
            raise Refused(f"query file '{path}' is not FASTA or FASTQ: it begins with "
                          f"{shown(stripped[0])}, not '>' or '@'")

    def close(self):
        self.stream.close()

    def _next_block(self):
        self.base += len(self.buf)
        self.buf, self.pos = self.stream.read(), 0
        self.on_data(self.buf)
        return bool(self.buf)

    def read_line(self, cap):
        """The next line without its line end (and a carriage return before
        it); False at the end or when the data ends in a fault. A line longer
        than cap is cut there (self.cut)."""
        self.line_start = self.base + self.pos
        self.on_line(self.line_start if self.record_start is None else self.record_start)
        parts, size, got_any = [], 0, False
        self.cut = False
        while True:
            if self.pos == len(self.buf):
                if self.at_end:
                    break
                if not self._next_block():
                    self.at_end = True
                    # a line cut by a read error or damaged data is not whole
                    if self.stream.error:
                        return False
                    break
            got_any = True
            nl = self.buf.find(b"\n", self.pos)
            take = (nl if nl >= 0 else len(self.buf)) - self.pos
            if size + take > cap:
                parts.append(self.buf[self.pos:self.pos + cap - size])
                self.line, self.cut = b"".join(parts), True
                return True
            parts.append(self.buf[self.pos:self.pos + take])
            size += take
            if nl >= 0:
                self.pos += take + 1
                break
            self.pos = len(self.buf)
        if not got_any:
            return False
        self.line_no += 1
        line = b"".join(parts)
        self.line = line[:-1] if line.endswith(b"\r") else line
        return True

    def next_record(self):
        """Reads the next record and returns the offset of its header line;
        None at the end. Raises Refused for a record kelvane refuses."""
        number = self.records + 1
        self.record_start = None

        def reject(why):
            raise Refused(f"query file '{self.path}' record {number}: {why}")

        def line_ref():
            return f"line {self.line_no}"

        def end_of_file(what):
            if self.stream.error:
                reject(self.stream.error)
            if what:
                reject(what)
            return None

        # the header line, after any blank lines
        while True:
            if not self.line_is_next and not self.read_line(MAX_LENGTH):
                return end_of_file("")
            self.line_is_next = False
            if self.line.strip(BLANK):
                break
        start = self.record_start = self.line_start
        marker = self.line[0]
        if marker not in b">@":
            reject(f"{line_ref()} is not a header line: it begins with {shown(marker)}, not '>' or '@'")
        if self.cut:
            reject(f"{line_ref()}: header line too long")
        fastq = marker == ord("@")

        # the sequence lines
        seq, seq_lines = 0, 0
        while True:
            if not self.read_line(MAX_LENGTH + 1):
                if not fastq and not self.stream.error:
                    break  # the last record of a FASTA file
                return end_of_file("the file ends after the header line, with no sequence" if seq_lines == 0
                                   else "the file ends after the sequence, with no '+' line")
            if not self.line.strip(BLANK) and not self.cut:
                continue
            c = self.line[0]
            if c in b">@":
                if fastq:
                    reject(f"{line_ref()} begins the next record before this one had its '+' line")
                self.line_is_next = True
                break
            if c == ord("+"):
                if not fastq:
                    reject(f"{line_ref()}: a '+' line in a FASTA record")
                break
            if self.cut or seq + len(self.line) > MAX_LENGTH:
                more = "more than " if self.cut else ""
                reject(f"sequence of {more}{seq + len(self.line)} bases, longer than the limit of {MAX_LENGTH}")
            seq += len(self.line)
            seq_lines += 1
        if fastq:
            # the quality: as long as the sequence, on one line when the sequence is
            qual, qual_lines = 0, 0

            def mismatch():
                reject(f"quality string of {qual} characters for a sequence of {seq} bases ({line_ref()})")

            while qual < seq:
                if not self.read_line(MAX_LENGTH + 1):
                    return end_of_file("the file ends after the '+' line, with no quality string"
                                       if qual_lines == 0 else "the file ends inside the quality string")
                if self.cut:
                    mismatch()
                qual += len(self.line)
                qual_lines += 1
                if seq_lines <= 1 and qual != seq:
                    mismatch()
            if qual != seq:
                mismatch()
        self.records += 1
        return start


def count_records(path):
    reader = Reader(path)
    try:
        while reader.next_record() is not None:
            pass
        return reader.records
    finally:
        reader.close()


def write_pieces(path, sizes, outs):
    """Reads the file again and writes its bytes to the pieces, switching at
    the header lines of the records that begin a piece."""
    pending = bytearray()  # the bytes from offset `done` on, not yet written
    state = {"done": 0, "piece": 0}

    def flush(upto):
        n = upto - state["done"]
        assert n >= 0, "the bytes of a piece were written to the one before"
        outs[state["piece"]].write(pending[:n])
        del pending[:n]
        state["done"] = upto

    def on_line(offset):
        # the bytes before offset go to the current piece whatever follows
        if len(pending) > OUT_BLOCK:
            flush(offset)

    reader = Reader(path, on_data=pending.extend, on_line=on_line)
    try:
        firsts = {}  # record number -> the piece it begins (its first piece not empty)
        number = 0
        for piece, size in enumerate(sizes):
            if size > 0 and piece > 0:
                firsts[number + 1] = piece
            number += size
        while True:
            start = reader.next_record()
            if start is None:
                break
            piece = firsts.get(reader.records)
            if piece is not None:
                flush(start)
                state["piece"] = piece
        if reader.records != sum(sizes):
            raise Refused(f"query file '{path}' changed while it was split")
        flush(state["done"] + len(pending))
    finally:
        reader.close()


def main(argv):
    if len(argv) < 4 or not re.fullmatch(r"[0-9]+", argv[2]):
        sys.exit("kelvane: error: usage: split_reads.py READS N PIECE_1 ... PIECE_N")
    reads, n, pieces = argv[1], int(argv[2]), argv[3:]
    if n < 1 or len(pieces) != n:
        sys.exit("kelvane: error: split_reads.py: give N >= 1 and exactly N piece names")
    # an interrupted split leaves no pieces that look whole
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    outs = []
    try:
        total = count_records(reads)
        base, extra = divmod(total, n)
        sizes = [base + (1 if i < extra else 0) for i in range(n)]
        for p in pieces:
            try:
                outs.append(open(p, "wb"))
            except OSError as e:
                raise Refused(f"cannot create piece '{p}': {os.strerror(e.errno)}") from None
        try:
            write_pieces(reads, sizes, outs)
            for out in outs:
                out.close()
        except OSError as e:
            if e.errno is None:
                raise
            raise Refused(f"cannot write the pieces of '{reads}': {os.strerror(e.errno)}") from None
    except BaseException as e:
        for out in outs:
            try:
                out.close()
            except OSError:
                pass
        for p in pieces[:len(outs)]:
            try:
                os.unlink(p)
            except OSError:
                pass
        if not isinstance(e, Refused):
            raise
        print(f"kelvane: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

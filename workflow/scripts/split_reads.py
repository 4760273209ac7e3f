#!/usr/bin/env python3
"""Cuts a FASTA or FASTQ file (plain or gzip-compressed) into N pieces of
consecutive records, in input order, as equal in record count as they can be
(the first pieces take one record more; with fewer records than pieces the
last pieces are empty). Every record is copied byte for byte, blank lines
going with the record before them, so the pieces concatenated give the
input back.

    split_reads.py READS N PIECE_1 ... PIECE_N
"""
import gzip
import sys


def open_reads(path):
    with open(path, "rb") as f:
        magic = f.read(2)
    return gzip.open(path, "rb") if magic == b"\x1f\x8b" else open(path, "rb")


def fasta_records(first, lines):
    record = [first]
    for line in lines:
        if line.startswith(b">"):
            yield record
            record = [line]
        else:
            record.append(line)
    yield record


def fastq_records(first, lines):
    """Multi-line records too: the sequence ends at the '+' line, the
    quality when it is as long as the sequence."""
    header = first
    while header is not None:
        record = [header]
        seq_len = 0
        for line in lines:
            record.append(line)
            if line.startswith(b"+"):
                break
            seq_len += len(line.rstrip(b"\r\n"))
        qual_len = 0
        header = None
        for line in lines:
            if qual_len >= seq_len and line.strip():
                header = line
                break
            record.append(line)
            qual_len += len(line.rstrip(b"\r\n"))
        yield record


def records(path):
    """Every record as its lines (bytes, line ends kept). Input that is
    neither FASTA nor FASTQ is passed on whole, for the mapper to refuse."""
    with open_reads(path) as f:
        lines = iter(f)
        lead = []
        first = next(lines, None)
        while first is not None and not first.strip():
            lead.append(first)
            first = next(lines, None)
        if first is None:
            if lead:
                yield lead
            return
        if first.startswith(b">"):
            parse = fasta_records
        elif first.startswith(b"@"):
            parse = fastq_records
        else:
            yield lead + [first] + list(lines)
            return
        for i, record in enumerate(parse(first, lines)):
            yield lead + record if i == 0 else record


def main(argv):
    if len(argv) < 4:
        sys.exit("usage: split_reads.py READS N PIECE_1 ... PIECE_N")
    reads, n, pieces = argv[1], int(argv[2]), argv[3:]
    if n < 1 or len(pieces) != n:
        sys.exit("split_reads.py: give N >= 1 and exactly N piece names")
    total = sum(1 for _ in records(reads))
    base, extra = divmod(total, n)
    sizes = [base + (1 if i < extra else 0) for i in range(n)]
    outs = [open(p, "wb") for p in pieces]
    piece, written = 0, 0
    for record in records(reads):
        while written == sizes[piece]:
            piece, written = piece + 1, 0
        outs[piece].writelines(record)
        written += 1
    for out in outs:
        out.close()


if __name__ == "__main__":
    main(sys.argv)

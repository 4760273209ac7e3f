"""Kelvane: strobemer seeds, the seed index and NAMs in Python.

The functions are those of the kelvane program: the same seeds, the same
NAMs in the order the program writes them, and the same checks of the
settings, whose failures are ValueError (with .status, the program's exit
status) and whose file errors are OSError, each with the program's message.

    import kelvane
    index = kelvane.Index("ref.fa", protocol="randstrobes", k=20)
    for nam in index.map("ACGT...", name="read1"):
        print(nam.ref, nam.ref_start, nam.ref_end, nam.strand, nam.score)
"""

from ._kelvane import (  # noqa: F401
    Index,
    MapFileIterator,
    Nam,
    __version__,
    options,
    parse_options,
    protocol_table,
    protocols,
    read_sequences,
    seeds,
    settings,
)

__all__ = ["Index", "Nam", "MapFileIterator", "protocols", "protocol_table", "options", "read_sequences", "seeds", "settings", "parse_options", "__version__"]

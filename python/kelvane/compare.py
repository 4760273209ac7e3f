"""kelvane-compare: which seeding protocol covers a sequence best under its
mutations, and at what seed count.

Each protocol seeds the reference and each query with the module's seeds
(the program's own); the metrics compare the query's forward seeds with the
reference's, and the NAMs and chains come from kelvane.Index.map.
"""

import math
import os
import signal
import stat
import sys
import tempfile
import time

import numpy as np

import kelvane

PROG = "kelvane-compare"

COLUMNS = ["protocol", "settings", "rate", "query", "matches", "match_coverage", "sequence_coverage",
           "expected_island", "nams", "nam_coverage", "seeds", "seconds"]

# The protocols as the program's table describes them, by name.
PROTOCOLS = {p["name"]: p for p in kelvane.protocol_table()}


def fair_settings(name):
    """Settings that sample the same number of bases per seed (30) for every
    protocol, for a fair comparison when no seeding option is given: k-mers of
    2k against two strobes of k, a short and a long strobe adding up to 2k,
    two strobes of variable length adding up to 2k."""
    p = PROTOCOLS.get(name, {})
    if p.get("strobes") == "unused":
        return dict(k=30)
    if p.get("lengths") == "two":
        return dict(n=2, k=10, k2=20)
    return dict(n=2, k=15)


# The program's seeding options (but -c: --protocols names the protocols,
# and --syncmer asks for the thinned runs beside the others) and their
# keywords in the module.
SEEDING_OPTIONS = {o["name"]: o["keyword"] for o in kelvane.options()
                   if o["section"] == "seeding" and o["keyword"] not in (None, "protocol", "syncmer")}
OPTION_OF_KEYWORD = {keyword: name for name, keyword in SEEDING_OPTIONS.items()}

# The s-mer length of the thinned runs by default: the anchor length less
# four, about one seed in five.
SYNCMER_BELOW_ANCHOR = 4
DEFAULT_SYNCMER = object()

USAGE = """\
Usage: kelvane-compare [--protocols LIST] [seeding options] [--syncmer S|none] [-t INT]
                       REFERENCE QUERY -o DIR
       kelvane-compare --simulate [--length N] [--rates LIST] [--indels FRACTION] [--seed S]
                       [--protocols LIST] [seeding options] [--syncmer S|none] [-t INT] -o DIR

Compares the seeding protocols on the sequences of QUERY against REFERENCE, or
on mutated copies of a random sequence against it (--simulate), and writes
DIR/compare.tsv, DIR/compare.png and DIR/compare.svg, and a ranking, with the
seeds per kb and the coverage of each protocol without and with thinning.

  --protocols LIST  comma-separated protocols, or all [all]
  -n -k -k2 -b -v -w -f INT
                    seeding options as in kelvane, for every protocol
                    (without them each protocol samples 30 bases per seed)
  --syncmer S|none  each protocol also thinned to the seeds at open syncmers
                    of s-mers of length S, or none: without the thinned runs
                    [the protocol's k - 4]
  -t INT            threads of the index builds [3]
  --simulate        random sequence and mutated copies of it
  --length N        length of the random sequence [100000]
  --rates LIST      comma-separated mutation rates [0.01,0.02,0.05,0.1,0.15]
  --indels FRACTION share of the mutations that are small indels [0.5]
  --seed S          seed of the random numbers [1]
  -o DIR            output directory (made when missing)
  -h, --help        this help
"""


class Failure(Exception):
    """One error line for standard error and the exit status."""

    def __init__(self, line, status=1):
        super().__init__(line)
        self.line = line
        self.status = status


class Interrupted(BaseException):
    """A signal that ends the run: raised in the main thread, so that the
    temporary files are removed on the way out."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


# The signals whose default is to end the process, which then ends with the
# signal's own status once its temporary files are removed.
CLEANUP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

# A signal that comes while a temporary file is made and its name noted
# waits until the name is noted (a thread's signal mask would not do: the
# handler runs in the main thread whichever thread the signal reached).
_signals = {"deferring": False, "pending": None}


def on_signal(signum, _frame):
    # a second signal must not stop the removal of the temporary files
    for s in CLEANUP_SIGNALS:
        signal.signal(s, signal.SIG_IGN)
    if _signals["deferring"]:
        _signals["pending"] = signum
        return
    raise Interrupted(signum)


class signals_deferred:
    def __enter__(self):
        _signals["deferring"] = True

    def __exit__(self, *exc):
        _signals["deferring"] = False
        signum, _signals["pending"] = _signals["pending"], None
        if signum is not None:
            raise Interrupted(signum)
        return False


def fail(message, status=1):
    # every error line of the suite begins as the program's do
    return Failure("kelvane: error: %s: %s" % (PROG, message), status)


def shown(value):
    """A value as an error line shows it: control characters escaped."""
    return value.encode("unicode_escape").decode("ascii") if any(ord(c) < 32 or ord(c) == 127 for c in value) else value


# ---------------------------------------------------------------------------
# The metrics


def union_mask(length, starts, ends):
    """Positions [0, length) covered by the intervals [starts, ends)."""
    if length == 0:
        return np.zeros(0, dtype=bool)
    starts = np.clip(np.asarray(starts, dtype=np.int64), 0, length)
    ends = np.clip(np.asarray(ends, dtype=np.int64), 0, length)
    keep = ends > starts
    delta = (np.bincount(starts[keep], minlength=length + 1) - np.bincount(ends[keep], minlength=length + 1))
    return np.cumsum(delta[:length]) > 0


def island_sizes(covered):
    """The lengths of the maximal runs of uncovered positions."""
    padded = np.concatenate(([True], covered, [True]))
    changes = np.flatnonzero(padded[1:] != padded[:-1])
    return changes[1::2] - changes[0::2]


def seed_metrics(query_seeds, reference_hashes, length, strobe_length):
    """matches, match_coverage, sequence_coverage, expected_island and seeds
    of a query's seeds against the reference's hashes (sorted, unique)."""
    matching = np.isin(query_seeds["hash"], reference_hashes, assume_unique=False)
    hit = query_seeds[matching]
    s1 = hit["strobe1_pos"].astype(np.int64)
    s2 = hit["strobe2_pos"].astype(np.int64)
    s3 = hit["strobe3_pos"].astype(np.int64)
    spans = union_mask(length, s1, s3 + strobe_length)
    strobes = union_mask(length, np.concatenate((s1, s2, s3)), np.concatenate((s1, s2, s3)) + strobe_length)
    islands = island_sizes(spans)
    return {
        "matches": int(matching.sum()),
        "match_coverage": float(spans.mean()) if length else 0.0,
        "sequence_coverage": float(strobes.mean()) if length else 0.0,
        "expected_island": float((islands.astype(np.float64) ** 2).sum() / length) if length else 0.0,
        "seeds": int(len(query_seeds)),
    }


def nam_metrics(index, seq):
    """nams: the query's NAMs (both strands, as kelvane writes them);
    nam_coverage: the share of the query its primary chain's NAMs cover."""
    nams = index.map(seq)
    chains = index.map(seq, chain=True)
    primary = [c for c in chains if c.primary]
    covered = primary[0].query_covered if primary else 0
    return {"nams": len(nams), "nam_coverage": covered / len(seq) if seq else 0.0}


# ---------------------------------------------------------------------------
# Simulation


def random_sequence(rng, length):
    return "".join(rng.choice(list("ACGT"), size=length))


def mutate(rng, seq, rate, indels):
    """A copy of seq with a mutation at each position with probability rate:
    a substitution, or with probability indels a small insertion or deletion
    (1 to 5 bases, geometric)."""
    out = []
    bases = "ACGT"
    events = np.flatnonzero(rng.random(len(seq)) < rate)
    kinds = rng.random(len(events))
    sizes = np.minimum(rng.geometric(0.5, size=len(events)), 5)
    pos = 0
    for at, kind, size in zip(events, kinds, sizes):
        if at < pos:
            continue  # inside a deletion just made
        out.append(seq[pos:at])
        if kind >= indels:
            out.append(bases[(bases.index(seq[at]) + int(rng.integers(1, 4))) % 4])
            pos = at + 1
        elif kind < indels / 2:
            out.append("".join(rng.choice(list(bases), size=int(size))))
            out.append(seq[at])
            pos = at + 1
        else:
            pos = at + int(size)
    out.append(seq[pos:])
    return "".join(out)


# ---------------------------------------------------------------------------
# The command line


def parse_list(option, value, convert, check):
    items = value.split(",")
    try:
        converted = [convert(x) for x in items]
    except ValueError:
        converted = None
    if not converted or converted is None or not all(check(x) for x in converted):
        raise fail("option %s: '%s' is not a comma-separated list of %s" % (
            option, shown(value), "rates from 0 to 1" if convert is float else "protocols"), 2)
    return converted


def parse_number(option, value, convert, check, what):
    try:
        v = convert(value)
    except ValueError:
        v = None
    if v is None or not check(v):
        raise fail("option %s: '%s' is not %s" % (option, shown(value), what), 2)
    return v


def parse_args(argv):
    opts = {"protocols": "all", "simulate": False, "length": 100000, "rates": [0.01, 0.02, 0.05, 0.1, 0.15],
            "indels": 0.5, "seed": 1, "out": None, "threads": "3", "seeding": [], "files": [],
            "syncmer": DEFAULT_SYNCMER}
    i = 0
    with_value = {"--protocols", "--length", "--rates", "--indels", "--seed", "-o", "-t",
                  "--syncmer"} | set(SEEDING_OPTIONS)
    while i < len(argv):
        a = argv[i]
        if a in ("-h", "--help"):
            sys.stdout.write(USAGE)
            raise SystemExit(0)
        if a == "--version":
            sys.stdout.write("%s %s\n" % (PROG, kelvane.__version__))
            raise SystemExit(0)
        if a == "--simulate":
            opts["simulate"] = True
            i += 1
            continue
        if a in with_value:
            if i + 1 >= len(argv):
                raise fail("option %s needs a value" % a, 2)
            v = argv[i + 1]
            i += 2
            if a == "--protocols":
                opts["protocols"] = v
            elif a == "--length":
                opts["length"] = parse_number(a, v, int, lambda x: 1 <= x <= 100000000,
                                              "a length from 1 to 100000000")
            elif a == "--rates":
                opts["rates"] = parse_list(a, v, float, lambda x: 0 <= x <= 1 and not math.isnan(x))
            elif a == "--indels":
                opts["indels"] = parse_number(a, v, float, lambda x: 0 <= x <= 1, "a fraction from 0 to 1")
            elif a == "--seed":
                opts["seed"] = parse_number(a, v, int, lambda x: x >= 0, "a whole number of at least 0")
            elif a == "-o":
                if v == "":
                    raise fail("option -o: the output directory name is empty", 2)
                opts["out"] = v
            elif a == "-t":
                opts["threads"] = v
            elif a == "--syncmer":
                # a length is checked as kelvane checks it, against each protocol's k
                opts["syncmer"] = None if v == "none" else v
            else:
                opts["seeding"] += [a, v]
            continue
        if a.startswith("-") and a != "-":
            raise fail("unrecognised option '%s'" % shown(a), 2)
        opts["files"].append(a)
        i += 1
    if opts["out"] is None:
        raise fail("missing the output directory (-o DIR)", 2)
    if opts["simulate"]:
        if opts["files"]:
            raise fail("--simulate takes no sequence files, not '%s'" % shown(opts["files"][0]), 2)
    elif len(opts["files"]) != 2:
        raise fail("needs REFERENCE and QUERY (or --simulate), not %d file names" % len(opts["files"]), 2)
    return opts


def protocol_runs(opts):
    """(protocol, keywords, settings text) of every protocol compared, checked
    by kelvane's own settings checks (their failure: its error line)."""
    available = kelvane.protocols()
    if opts["protocols"] == "all":
        names = available
    else:
        names = opts["protocols"].split(",")
        if not all(names):
            raise fail("option --protocols: '%s' is not a comma-separated list of protocols"
                       % shown(opts["protocols"]), 2)
    runs = []
    threads = 3
    for name in names:
        checked = checked_options(["-c", name, "-t", opts["threads"]] + opts["seeding"])
        threads = checked["threads"]
        if opts["seeding"]:
            given = {SEEDING_OPTIONS[o] for o in opts["seeding"][0::2]}
            kw = {key: checked[key] for key in given}
        else:
            kw = fair_settings(name)
            checked = kelvane.settings(protocol=name, **kw)
        text = describe(checked)
        runs.append((name, kw, text, checked["strobe_length"], None))
        if opts["syncmer"] is not None:
            # the anchor is k bases long for every protocol (the k of the settings)
            s = (str(max(2, checked["k"] - SYNCMER_BELOW_ANCHOR)) if opts["syncmer"] is DEFAULT_SYNCMER
                 else opts["syncmer"])
            thinned = checked_options(["-c", name] + options_of(kw) + ["--syncmer", s])
            runs.append((name, dict(kw, syncmer=thinned["syncmer"]), describe(thinned), thinned["strobe_length"],
                         text))
    return runs, threads


def checked_options(options):
    """The settings of kelvane's options, or its error line as a failure."""
    try:
        return kelvane.parse_options(options)
    except ValueError as e:
        raise Failure(str(e), getattr(e, "status", 1))


def options_of(kw):
    """The seeding keywords as kelvane's options."""
    return [a for key, value in kw.items() for a in (OPTION_OF_KEYWORD[key], str(value))]


def describe(s):
    """The settings of a protocol, as the report states them."""
    p = PROTOCOLS[s["protocol"]]
    if p["strobes"] == "unused":
        return "k=%d" % s["k"] + syncmer_text(s)
    parts = ["n=%d" % s["n"], "k=%d" % s["k"]]
    if p["lengths"] == "two":
        parts.append("k2=%d" % s["k2"])
    if p["lengths"] == "variable":
        parts.append("b=%d" % s["k_boundary"])
    parts.append("w=%d..%d" % (s["w_min"], s["w_max"]))
    if p["mixed"]:
        parts.append("f=%d" % s["fraction"])
    return " ".join(parts) + syncmer_text(s)


def syncmer_text(s):
    return " syncmer=%d" % s["syncmer"] if s.get("syncmer") else ""


def file_failure(error):
    """A file error of the module as this program's own line."""
    line = str(error)
    lead = "kelvane: error: "
    return fail(line[len(lead):] if line.startswith(lead) else line, 1)


def read_input(path, kind):
    try:
        records = kelvane.read_sequences(path, kind)
    except OSError as e:
        raise file_failure(e)
    if not records or not any(seq for _, seq in records):
        raise fail("%s file '%s' holds no sequence" % (kind, shown(path)), 1)
    return records


# ---------------------------------------------------------------------------
# The comparison


def compare(runs, threads, reference_path, reference, queries):
    """One row per protocol and query: reference is a list of (name, seq),
    queries a list of (rate or None, name, seq)."""
    rows = []
    for name, kw, settings_text, strobe_length, thinned_of in runs:
        try:
            index = kelvane.Index(reference_path, protocol=name, threads=threads, **kw)
        except ValueError as e:
            raise Failure(str(e), getattr(e, "status", 1))
        except OSError as e:
            raise file_failure(e)
        ref_hashes = np.unique(np.concatenate(
            [kelvane.seeds(seq, protocol=name, **seed_keywords(kw))["hash"] for _, seq in reference]))
        for record, (rate, qname, seq) in enumerate(queries):
            start = time.perf_counter()
            q = kelvane.seeds(seq, protocol=name, **seed_keywords(kw))
            metrics = seed_metrics(q, ref_hashes, len(seq), strobe_length)
            metrics.update(nam_metrics(index, seq))
            seconds = time.perf_counter() - start
            # by record, not by name: names may repeat
            rows.append(dict(protocol=name, settings=settings_text, rate=rate, query=qname, seconds=seconds,
                             _record=record, _length=len(seq), _thinned_of=thinned_of, **metrics))
    return rows


def seed_keywords(kw):
    """The Index keywords as seeds takes them (its defaults are kelvane's)."""
    return {k: v for k, v in kw.items() if v is not None}


def tsv_text(rows):
    lines = ["\t".join(COLUMNS)]
    for r in rows:
        values = []
        for c in COLUMNS:
            v = r[c]
            if v is None:
                values.append("")
            elif c == "rate":
                values.append("%g" % v)
            elif isinstance(v, float):
                values.append("%.6g" % v)
            else:
                values.append(str(v))
        lines.append("\t".join(values))
    return "\n".join(lines) + "\n"


def ranking(rows):
    """Protocols by mean match coverage, most first; fewer seeds break ties."""
    by = {}
    for r in rows:
        by.setdefault((r["protocol"], r["settings"]), []).append(r)
    table = []
    for (protocol, settings), rs in by.items():
        table.append((float(np.mean([r["match_coverage"] for r in rs])),
                      float(np.mean([r["seeds"] / max(1, len_of(r)) for r in rs])),
                      float(np.mean([r["expected_island"] for r in rs])),
                      protocol, settings))
    table.sort(key=lambda t: (-round(t[0], 4), t[1]))
    return table


def len_of(row):
    return row["_length"] if "_length" in row else 1


def recommendation_text(table, simulate):
    lines = ["Protocols ranked by match coverage%s, fewer seeds first on ties:" % (
        " (mean over the rates)" if simulate else " (mean over the queries)")]
    # wider only for the longer settings of thinned runs
    width = max([28] + [len(t[4]) for t in table if "syncmer=" in t[4]])
    for i, (cov, seeds_per_base, island, protocol, settings) in enumerate(table, 1):
        lines.append("  %d. %-19s %-*s match coverage %.3f, %.1f seeds per kb, expected island %.1f" % (
            i, protocol, width, settings, cov, 1000 * seeds_per_base, island))
    if table:
        best = table[0]
        lines.append("Recommended for this data: %s with %s" % (best[3], best[4]))
    return "\n".join(lines) + "\n"


def thinning(rows):
    """Per thinned run: protocol, its settings, and the means of seeds per
    base, match coverage and primary chain coverage of the run with every
    seed and of the thinned one."""
    by = {}
    for r in rows:
        by.setdefault((r["protocol"], r["settings"]), []).append(r)

    def means(rs):
        return tuple(float(np.mean(v)) for v in ([r["seeds"] / max(1, len_of(r)) for r in rs],
                                                   [r["match_coverage"] for r in rs],
                                                   [r["nam_coverage"] for r in rs]))
    return [(protocol, settings, means(by[(protocol, rs[0]["_thinned_of"])]), means(rs))
            for (protocol, settings), rs in by.items() if rs[0].get("_thinned_of") is not None]


def thinning_text(table, simulate):
    """The thinned runs beside those with every seed; nothing without them."""
    if not table:
        return ""
    lines = ["Thinned to the seeds at open syncmers, against every seed%s:" % (
        " (mean over the rates)" if simulate else " (mean over the queries)")]
    width = max(len(t[1]) for t in table)
    for protocol, settings, every, thinned in table:
        lines.append("  %-19s %-*s %.1f -> %.1f seeds per kb (%.0f %%), match coverage %.3f -> %.3f, "
                     "primary chain coverage %.3f -> %.3f" % (
                         protocol, width, settings, 1000 * every[0], 1000 * thinned[0],
                         100 * thinned[0] / every[0] if every[0] else 0.0, every[1], thinned[1], every[2],
                         thinned[2]))
    return "\n".join(lines) + "\n"


# Up to this many queries are drawn one by one, by name.
max_named_queries = 20


def draw(rows, simulate, png, svg):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    metrics = [("match_coverage", "match coverage"), ("sequence_coverage", "sequence coverage"),
               ("expected_island", "expected island (bp)"), ("nam_coverage", "primary chain coverage"),
               ("matches", "matching seeds"), ("seeds", "query seeds")]
    # the longer legend of thinned runs gets its own room
    any_thinned = any(r.get("_thinned_of") is not None for r in rows)
    fig, axes = plt.subplots(2, 3, figsize=(15, 7.5) if any_thinned else (13, 7.5))
    protocols = list(dict.fromkeys(r["protocol"] for r in rows))
    # the queries by record: two of one name are two queries
    queries = [name for _, name in sorted({(r["_record"], r["query"]) for r in rows})]
    cmap = plt.get_cmap("tab10")
    # many queries: each protocol's values sorted, against the share of the queries
    sorted_values = not simulate and len(queries) > max_named_queries
    # a thinned run in its protocol's colour, dotted
    runs = list(dict.fromkeys((r["protocol"], r["settings"], r.get("_thinned_of") is not None) for r in rows))
    for ax, (key, label) in zip(axes.flat, metrics):
        for p, settings, thinned in runs:
            i = protocols.index(p)
            rs = [r for r in rows if (r["protocol"], r["settings"]) == (p, settings)]
            ys = [r[key] for r in rs]
            if simulate:
                xs = [100 * r["rate"] for r in rs]
            elif sorted_values:
                ys = sorted(ys, reverse=True)
                xs = list(np.linspace(0, 100, len(ys)))
            else:
                xs = [r["_record"] for r in rs]
            ax.plot(xs, ys, marker=None if sorted_values else "o", markersize=3, color=cmap(i % 10),
                    label="%s, %s" % (p, settings.split()[-1]) if thinned else p,
                    linestyle=(":" if i < 10 else "-.") if thinned else "-" if i < 10 else "--")
        ax.set_title(label, fontsize=10)
        ax.grid(True, alpha=0.3)
        if simulate:
            ax.set_xlabel("mutation rate (%)", fontsize=9)
        elif sorted_values:
            ax.set_xlabel("queries (%), by decreasing value", fontsize=9)
        else:
            ax.set_xticks(range(len(queries)))
            ax.set_xticklabels([q if len(q) <= 12 else q[:11] + "\u2026" for q in queries], rotation=30,
                               fontsize=7, ha="right")
    handles, labels = axes.flat[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="center right", fontsize=9, frameon=False)
    settings = list(dict.fromkeys("%s: %s" % (r["protocol"], r["settings"]) for r in rows))
    fig.suptitle("kelvane-compare: seeding protocols" + (" on mutated copies" if simulate else ""), fontsize=12)
    fig.text(0.01, 0.005, "; ".join(settings), fontsize=6.5, wrap=True)
    fig.tight_layout(rect=(0, 0.04, 0.8 if any_thinned else 0.86, 0.96))
    fig.savefig(png, dpi=90, format="png")
    fig.savefig(svg, format="svg")
    plt.close(fig)


def make_output_dir(path):
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        raise fail("cannot create output directory '%s': %s" % (shown(path), e.strerror or e), 1)
    if not os.path.isdir(path):
        raise fail("cannot create output directory '%s': it is not a directory" % shown(path), 1)


def write_outputs(out_dir, rows, simulate):
    """compare.tsv, compare.png and compare.svg, each written under a
    temporary name and renamed once all three are complete."""
    finals = output_paths(out_dir)
    temps = []
    try:
        for final in finals:
            with signals_deferred():
                fd, temp = tempfile.mkstemp(prefix=".%s." % os.path.basename(final), dir=out_dir)
                temps.append(temp)
            os.close(fd)
        with open(temps[0], "w") as f:
            f.write(tsv_text(rows))
        draw(rows, simulate, temps[1], temps[2])
        for temp, final in list(zip(temps, finals)):
            os.chmod(temp, 0o644)
            os.replace(temp, final)
            temps.remove(temp)
    except BaseException as e:
        # a failure or a signal: no temporary file stays
        for temp in temps:
            try:
                os.unlink(temp)
            except OSError:
                pass
        if isinstance(e, OSError):
            raise fail("cannot write the output in '%s': %s" % (shown(out_dir), e.strerror or e), 1)
        raise
    return finals


def output_paths(out_dir):
    return [os.path.join(out_dir, n) for n in ("compare.tsv", "compare.png", "compare.svg")]


def file_id(path):
    """The device and inode of path, links followed; None when it does not
    exist or is a terminal or /dev/null (which may well be an input and an
    output at once)."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return None if stat.S_ISCHR(st.st_mode) else (st.st_dev, st.st_ino)


def refuse_inputs_as_outputs(inputs, out_dir):
    """No output may replace an input (under any name, through a link or a
    hard link): refused before any work."""
    ids = [(role, path, file_id(path)) for role, path in inputs]
    for final in output_paths(out_dir):
        out = file_id(final)
        for role, path, known in ids:
            if out is not None and out == known:
                raise fail("output file '%s' is the %s file '%s'; it is not overwritten"
                           % (shown(final), role, shown(path)), 1)


def run(argv):
    opts = parse_args(argv)
    runs, threads = protocol_runs(opts)
    with tempfile.TemporaryDirectory(prefix="kelvane-compare-") as work:
        if opts["simulate"]:
            rng = np.random.default_rng(opts["seed"])
            original = random_sequence(rng, opts["length"])
            reference_path = os.path.join(work, "original.fa")
            with open(reference_path, "w") as f:
                f.write(">original\n%s\n" % original)
            reference = [("original", original)]
            queries = [(rate, "copy_%g" % rate, mutate(rng, original, rate, opts["indels"]))
                       for rate in opts["rates"]]
        else:
            reference_path, query_path = opts["files"]
            refuse_inputs_as_outputs([("reference", reference_path), ("query", query_path)], opts["out"])
            reference = read_input(reference_path, "reference")
            queries = [(None, name, seq) for name, seq in read_input(query_path, "query")]
        # the directory only once the inputs are known to be good
        make_output_dir(opts["out"])
        rows = compare(runs, threads, reference_path, reference, queries)
    write_outputs(opts["out"], rows, opts["simulate"])
    sys.stdout.write(recommendation_text(ranking(rows), opts["simulate"]))
    sys.stdout.write(thinning_text(thinning(rows), opts["simulate"]))
    return 0


def main(argv):
    before = {s: signal.signal(s, on_signal) for s in CLEANUP_SIGNALS}
    try:
        return run(argv)
    except Failure as e:
        sys.stdout.flush()
        sys.stderr.write(e.line + "\n")
        return e.status
    except Interrupted as e:
        # the temporary files are gone: end as the signal would have
        try:
            sys.stdout.flush()
        except OSError:
            pass
        signal.signal(e.signum, signal.SIG_DFL)
        os.kill(os.getpid(), e.signum)
        return 128 + e.signum
    finally:
        for s, handler in before.items():
            signal.signal(s, handler)

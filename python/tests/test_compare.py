"""kelvane-compare: each metric on small hand-made pairs, the report on
simulated copies, its outputs, and its bad inputs (one row each)."""

import csv
import os
import random
import shutil
import signal
import subprocess
import sys
import unittest

import numpy as np

import kelvane
from kelvane import compare
from temp_dir import TempDir

COMPARE = os.environ["KELVANE_COMPARE"]
EXAMPLES = os.environ["KELVANE_EXAMPLES"]
REFERENCE = os.path.join(EXAMPLES, "lambda_virus.fa")

HEADER = ("protocol\tsettings\trate\tquery\tmatches\tmatch_coverage\tsequence_coverage\texpected_island\tnams\t"
          "nam_coverage\tseeds\tseconds")


def run_compare(args):
    return subprocess.run([sys.executable, COMPARE] + args, capture_output=True, text=True)


def read_rows(path):
    with open(path) as f:
        return list(csv.DictReader(f, delimiter="\t"))


def every_seed(rows):
    """The rows of the runs with every seed (not thinned to open syncmers)."""
    return [row for row in rows if "syncmer=" not in row["settings"]]


def random_bases(n, seed):
    rng = random.Random(seed)
    return "".join(rng.choice("ACGT") for _ in range(n))


def seed_array(rows):
    a = np.zeros(len(rows), dtype=[("hash", "<u8"), ("strobe1_pos", "<u4"), ("strobe2_pos", "<u4"),
                                   ("strobe3_pos", "<u4")])
    for i, r in enumerate(rows):
        a[i] = r
    return a




class SeedMetricsByHand(unittest.TestCase):
    """Three seeds on a query of 30 bases, strobes of 4, the first and the
    third matching: spans [0, 14) and [12, 18), strobes [0, 4), [10, 14),
    [12, 16), [14, 18); one island [18, 30)."""

    def test_each_metric(self):
        q = seed_array([(1, 0, 10, 10), (2, 5, 20, 20), (3, 12, 14, 14)])
        m = compare.seed_metrics(q, np.array([1, 3, 99], dtype=np.uint64), 30, 4)
        self.assertEqual(m["matches"], 2)
        self.assertEqual(m["seeds"], 3)
        self.assertAlmostEqual(m["match_coverage"], 18 / 30)
        self.assertAlmostEqual(m["sequence_coverage"], 12 / 30)
        self.assertAlmostEqual(m["expected_island"], 12 ** 2 / 30)

    def test_islands_at_both_ends_and_between(self):
        # spans [3, 7) and [10, 14) on 15 bases: islands of 3, 3 and 1
        q = seed_array([(5, 3, 3, 3), (5, 10, 10, 10)])
        m = compare.seed_metrics(q, np.array([5], dtype=np.uint64), 15, 4)
        self.assertAlmostEqual(m["match_coverage"], 8 / 15)
        self.assertAlmostEqual(m["expected_island"], (3 ** 2 + 3 ** 2 + 1 ** 2) / 15)
        # on 12 bases the second span is cut at the query's end: [10, 12)
        m = compare.seed_metrics(q, np.array([5], dtype=np.uint64), 12, 4)
        self.assertAlmostEqual(m["match_coverage"], 6 / 12)
        self.assertAlmostEqual(m["expected_island"], (3 ** 2 + 3 ** 2) / 12)

    def test_nothing_matches(self):
        q = seed_array([(1, 0, 5, 9)])
        m = compare.seed_metrics(q, np.array([2], dtype=np.uint64), 20, 8)
        self.assertEqual((m["matches"], m["match_coverage"], m["sequence_coverage"]), (0, 0.0, 0.0))
        self.assertAlmostEqual(m["expected_island"], 20.0)


class HandMadePairs(TempDir):
    """A random reference of 60 bases and a copy with one base changed at
    position 30: k-mers of 8 give 53 seeds, of which the 8 that hold the
    change do not match; the spans cover all but position 30."""

    def setUp(self):
        super().setUp()
        self.ref = random_bases(60, 7)
        changed = {"A": "C", "C": "G", "G": "T", "T": "A"}[self.ref[30]]
        self.query = self.ref[:30] + changed + self.ref[31:]
        self.write("ref.fa", ">ref\n%s\n" % self.ref)
        self.write("q.fa", ">same\n%s\n>changed\n%s\n" % (self.ref, self.query))

    def test_kmers_row_of_each_query(self):
        r = run_compare(["--protocols", "kmers", "-k", "8", self.path("ref.fa"), self.path("q.fa"), "-o",
                         self.path("out")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        rows = {row["query"]: row for row in every_seed(read_rows(self.path("out/compare.tsv")))}
        same, changed = rows["same"], rows["changed"]
        for row in (same, changed):
            self.assertEqual(row["protocol"], "kmers")
            self.assertEqual(row["settings"], "k=8")
            self.assertEqual(row["rate"], "")
            self.assertEqual(int(row["seeds"]), 53)
        self.assertEqual(int(same["matches"]), 53)
        self.assertEqual(float(same["match_coverage"]), 1.0)
        self.assertEqual(float(same["expected_island"]), 0.0)
        self.assertEqual(int(changed["matches"]), 45)
        self.assertAlmostEqual(float(changed["match_coverage"]), 59 / 60, places=5)
        self.assertAlmostEqual(float(changed["sequence_coverage"]), 59 / 60, places=5)
        self.assertAlmostEqual(float(changed["expected_island"]), 1 / 60, places=5)
        # the NAMs of kelvane: one over the whole copy, two around the change,
        # chained into one primary that covers the same 59 bases
        index = kelvane.Index(self.path("ref.fa"), protocol="kmers", k=8)
        self.assertEqual(int(same["nams"]), len(index.map(self.ref)))
        self.assertEqual(int(changed["nams"]), len(index.map(self.query)))
        self.assertEqual(len([n for n in index.map(self.query) if n.strand == "+"]), 2)
        self.assertAlmostEqual(float(same["nam_coverage"]), 1.0)
        self.assertAlmostEqual(float(changed["nam_coverage"]), 59 / 60, places=5)
        self.assertGreaterEqual(float(changed["seconds"]), 0.0)

    def test_strobes_alone_cover_less_than_their_spans(self):
        r = run_compare(["--protocols", "randstrobes", "-k", "8", "-v", "9", "-w", "12", self.path("ref.fa"),
                         self.path("q.fa"), "-o", self.path("out")])
        self.assertEqual(r.returncode, 0, r.stderr)
        row = {row["query"]: row for row in every_seed(read_rows(self.path("out/compare.tsv")))}["changed"]
        seeds = kelvane.seeds(self.query, protocol="randstrobes", k=8, w_min=9, w_max=12)
        ref_hashes = kelvane.seeds(self.ref, protocol="randstrobes", k=8, w_min=9, w_max=12)["hash"]
        matching = seeds[np.isin(seeds["hash"], ref_hashes)]
        spans = np.zeros(60, bool)
        strobes = np.zeros(60, bool)
        for s in matching:
            spans[s["strobe1_pos"]:s["strobe3_pos"] + 8] = True
            for p in (s["strobe1_pos"], s["strobe2_pos"], s["strobe3_pos"]):
                strobes[p:p + 8] = True
        self.assertEqual(int(row["matches"]), len(matching))
        self.assertAlmostEqual(float(row["match_coverage"]), spans.mean(), places=5)
        self.assertAlmostEqual(float(row["sequence_coverage"]), strobes.mean(), places=5)
        self.assertLess(strobes.mean(), spans.mean())
        self.assertEqual(row["settings"], "n=2 k=8 w=9..12")

    def test_thinned_rows_beside_every_seed(self):
        # the thinned run seeds the query and the reference, and indexes it, with syncmer=S: by default
        # the anchor length less four
        for extra, s in (([], 4), (["--syncmer", "6"], 6)):
            with self.subTest(extra=extra):
                out = self.path("out%d" % s)
                r = run_compare(["--protocols", "kmers,randstrobes", "-k", "8", "-v", "9", "-w", "12"] + extra +
                                [self.path("ref.fa"), self.path("q.fa"), "-o", out])
                self.assertEqual(r.returncode, 0, r.stderr)
                rows = read_rows(os.path.join(out, "compare.tsv"))
                self.assertEqual([(row["protocol"], row["settings"]) for row in rows[::2]],
                                 [("kmers", "k=8"), ("kmers", "k=8 syncmer=%d" % s), ("randstrobes", "n=2 k=8 w=9..12"),
                                  ("randstrobes", "n=2 k=8 w=9..12 syncmer=%d" % s)])
                for row in rows:
                    if "syncmer=" not in row["settings"]:
                        continue
                    kw = dict(protocol=row["protocol"], k=8, syncmer=s)
                    if row["protocol"] == "randstrobes":
                        kw.update(w_min=9, w_max=12)
                    seq = self.ref if row["query"] == "same" else self.query
                    seeds = kelvane.seeds(seq, **kw)
                    matching = np.isin(seeds["hash"], kelvane.seeds(self.ref, **kw)["hash"])
                    self.assertEqual(int(row["seeds"]), len(seeds))
                    self.assertEqual(int(row["matches"]), int(matching.sum()))
                    self.assertEqual(int(row["nams"]), len(kelvane.Index(self.path("ref.fa"), **kw).map(seq)))
                    self.assertLess(len(seeds), len(kelvane.seeds(seq, **dict(kw, syncmer=None))) / 2)
                lines = r.stdout.splitlines()
                thinned = lines[lines.index(
                    "Thinned to the seeds at open syncmers, against every seed (mean over the queries):") + 1:]
                self.assertEqual(len(thinned), 2)
                self.assertEqual(thinned[0].split()[:3], ["kmers", "k=8", "syncmer=%d" % s])
                self.assertIn(" seeds per kb (", thinned[0])
                self.assertIn(", match coverage ", thinned[0])


class Simulated(TempDir):
    def test_what_the_literature_shows(self):
        out = self.path("sim")
        r = run_compare(["--simulate", "--length", "30000", "--rates", "0.01,0.05,0.1", "--seed", "3", "--syncmer",
                         "none", "-o", out])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(out, "compare.tsv")) as f:
            self.assertEqual(f.readline().rstrip("\n"), HEADER)
        rows = read_rows(os.path.join(out, "compare.tsv"))
        self.assertEqual(len(rows), 3 * len(kelvane.protocols()))
        by = {}
        for row in rows:
            by.setdefault(row["protocol"], {})[float(row["rate"])] = row
        self.assertEqual(sorted(by), sorted(kelvane.protocols()))
        for protocol, rates in by.items():
            coverage = [float(rates[x]["match_coverage"]) for x in (0.01, 0.05, 0.1)]
            self.assertGreater(coverage[0], coverage[1], protocol)
            self.assertGreater(coverage[1], coverage[2], protocol)
        rand, kmers = by["randstrobes"][0.1], by["kmers"][0.1]
        self.assertGreater(float(rand["match_coverage"]), float(kmers["match_coverage"]))
        self.assertLess(float(rand["expected_island"]), float(kmers["expected_island"]))
        # the same bases per seed for each protocol, stated in the report
        self.assertEqual(kmers["settings"], "k=30")
        self.assertEqual(rand["settings"], "n=2 k=15 w=16..70")
        self.assertEqual(by["altstrobes"][0.1]["settings"], "n=2 k=10 k2=20 w=11..70")
        for name, magic in (("compare.png", b"\x89PNG\r\n\x1a\n"), ("compare.svg", b"<?xml")):
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(len(magic)), magic, name)
        lines = r.stdout.splitlines()
        self.assertTrue(lines[0].startswith("Protocols ranked by match coverage"))
        self.assertEqual(len(lines), 2 + len(kelvane.protocols()))
        self.assertTrue(lines[-1].startswith("Recommended for this data: "))
        self.assertEqual(sorted(os.listdir(out)), ["compare.png", "compare.svg", "compare.tsv"])

    def test_open_syncmers_thin_every_protocol_to_a_fifth(self):
        out = self.path("sim")
        r = run_compare(["--simulate", "--length", "30000", "--rates", "0.01,0.05,0.1", "--seed", "3", "-o", out])
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = read_rows(os.path.join(out, "compare.tsv"))
        self.assertEqual(len(rows), 2 * 3 * len(kelvane.protocols()))
        every = {(row["protocol"], row["rate"]): row for row in every_seed(rows)}
        thinned = {(row["protocol"], row["rate"]): row for row in rows if "syncmer=" in row["settings"]}
        self.assertEqual(sorted(every), sorted(thinned))
        # the anchor length less four: k, the short strobe of altstrobes, the strobe length of multistrobes
        s = {"kmers": 26, "altstrobes": 6}
        for key, row in thinned.items():
            with self.subTest(key):
                base = every[key]
                self.assertEqual(row["settings"], base["settings"] + " syncmer=%d" % s.get(key[0], 11))
                # about one anchor in k - s + 1 = 5 is an open syncmer
                self.assertAlmostEqual(int(row["seeds"]) / int(base["seeds"]), 0.2, delta=0.03)
                # the thinned seeds are some of the others: never more matches or coverage
                self.assertLessEqual(int(row["matches"]), int(base["matches"]))
                self.assertLessEqual(float(row["match_coverage"]), float(base["match_coverage"]))
                self.assertLessEqual(float(row["sequence_coverage"]), float(base["sequence_coverage"]))
        for protocol in kelvane.protocols():
            coverage = [float(thinned[(protocol, x)]["match_coverage"]) for x in ("0.01", "0.05", "0.1")]
            self.assertGreater(coverage[0], coverage[1], protocol)
            self.assertGreater(coverage[1], coverage[2], protocol)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 2 + 2 * len(kelvane.protocols()) + 1 + len(kelvane.protocols()))
        at = lines.index("Thinned to the seeds at open syncmers, against every seed (mean over the rates):")
        self.assertEqual([line.split()[0] for line in lines[at + 1:]], kelvane.protocols())
        for line in lines[at + 1:]:
            self.assertRegex(line, r" syncmer=\d+ +\d+\.\d -> \d+\.\d seeds per kb \(\d+ %\), match coverage "
                             r"0\.\d{3} -> 0\.\d{3}, primary chain coverage")

    def test_the_same_seed_gives_the_same_report(self):
        args = ["--simulate", "--length", "5000", "--rates", "0.05", "--protocols", "kmers,randstrobes"]
        a = run_compare(args + ["-o", self.path("a")])
        b = run_compare(args + ["-o", self.path("b")])
        self.assertEqual(a.returncode, 0, a.stderr)

        def stable(path):
            return [{k: v for k, v in row.items() if k != "seconds"} for row in read_rows(path)]
        self.assertEqual(stable(self.path("a/compare.tsv")), stable(self.path("b/compare.tsv")))
        self.assertEqual(a.stdout, b.stdout)

    def test_mutation_rate_and_indels(self):
        rng = np.random.default_rng(1)
        seq = compare.random_sequence(rng, 20000)
        self.assertEqual(compare.mutate(rng, seq, 0.0, 0.5), seq)
        same_length = compare.mutate(rng, seq, 0.1, 0.0)
        self.assertEqual(len(same_length), len(seq))
        differ = sum(a != b for a, b in zip(seq, same_length)) / len(seq)
        self.assertAlmostEqual(differ, 0.1, delta=0.01)
        self.assertNotEqual(len(compare.mutate(rng, seq, 0.1, 1.0)), len(seq))


def bad_input_rows():
    """(name, set-up of the directory returning the arguments, exit status,
    what the one error line begins with, what it holds, paths that must not
    exist afterwards)."""

    def inputs(d):
        with open(os.path.join(d, "q.fa"), "w") as f:
            f.write(">q\n%s\n" % random_bases(200, 1))
        return [REFERENCE, os.path.join(d, "q.fa")]

    def with_files(extra):
        return lambda d: extra + inputs(d) + ["-o", os.path.join(d, "out")]

    def empty_reference(d):
        open(os.path.join(d, "empty.fa"), "w").close()
        return [os.path.join(d, "empty.fa"), inputs(d)[1], "-o", os.path.join(d, "out")]

    def headers_only(d):
        with open(os.path.join(d, "h.fa"), "w") as f:
            f.write(">a\n>b\n")
        return [REFERENCE, os.path.join(d, "h.fa"), "-o", os.path.join(d, "out")]

    def not_fasta(d):
        with open(os.path.join(d, "notes.txt"), "w") as f:
            f.write("hello\n")
        return [os.path.join(d, "notes.txt"), inputs(d)[1], "-o", os.path.join(d, "out")]

    def under_a_file(d):
        open(os.path.join(d, "plain"), "w").close()
        return inputs(d) + ["-o", os.path.join(d, "plain", "out")]

    def unwritable(d):
        ro = os.path.join(d, "ro")
        os.mkdir(ro)
        os.chmod(ro, 0o555)
        return ["--protocols", "kmers"] + inputs(d) + ["-o", ro]

    def name_taken(d):
        os.makedirs(os.path.join(d, "out", "compare.tsv"))
        return ["--protocols", "kmers"] + inputs(d) + ["-o", os.path.join(d, "out")]

    def query_is_an_output(d):
        out = os.path.join(d, "out")
        os.mkdir(out)
        with open(os.path.join(out, "compare.tsv"), "w") as f:
            f.write(">q\n%s\n" % random_bases(200, 1))
        return ["--protocols", "kmers", REFERENCE, os.path.join(out, "compare.tsv"), "-o", out]

    def reference_hard_linked_as_an_output(d):
        out = os.path.join(d, "out")
        os.mkdir(out)
        shutil.copy(REFERENCE, os.path.join(d, "ref.fa"))
        os.link(os.path.join(d, "ref.fa"), os.path.join(out, "compare.svg"))
        return ["--protocols", "kmers", os.path.join(d, "ref.fa"), inputs(d)[1], "-o", out]

    kelvane_lead = "kelvane: "
    lead = "kelvane: error: kelvane-compare: "
    return [
        ("unknown_protocol", with_files(["--protocols", "kmers,spaced"]), 1, kelvane_lead,
         "spacednot implemented : option -c takes one of kmers", ["out"]),
        ("k_too_small", with_files(["-k", "5"]), 1, "kelvane: check failed (k > 7)", "", ["out"]),
        ("k_not_an_integer", with_files(["-k", "x"]), 2, "kelvane: error: option -k: 'x' is not an integer", "",
         ["out"]),
        ("window_inverted", with_files(["-v", "80"]), 1, "kelvane: error: options -v and -w", "", ["out"]),
        ("minstrobes_of_three", with_files(["--protocols", "minstrobes", "-n", "3"]), 1,
         "kelvane: error: option -n: minstrobes", "", ["out"]),
        ("threads_zero", with_files(["-t", "0"]), 1, "kelvane: error: option -t", "", ["out"]),
        ("empty_protocol_list", with_files(["--protocols", "kmers,"]), 2, lead + "option --protocols", "", ["out"]),
        ("unknown_option", with_files(["--fast"]), 2, lead + "unrecognised option '--fast'", "", ["out"]),
        ("missing_output", lambda d: inputs(d), 2, lead + "missing the output directory", "", []),
        ("one_file_only", lambda d: inputs(d)[:1] + ["-o", os.path.join(d, "out")], 2, lead + "needs REFERENCE",
         "", ["out"]),
        ("bad_rates", lambda d: ["--simulate", "--rates", "0.1,x", "-o", os.path.join(d, "out")], 2,
         lead + "option --rates: '0.1,x'", "", ["out"]),
        ("rate_above_one", lambda d: ["--simulate", "--rates", "1.5", "-o", os.path.join(d, "out")], 2,
         lead + "option --rates", "", ["out"]),
        ("bad_length", lambda d: ["--simulate", "--length", "0", "-o", os.path.join(d, "out")], 2,
         lead + "option --length: '0'", "", ["out"]),
        ("missing_query", lambda d: [REFERENCE, os.path.join(d, "none.fa"), "-o", os.path.join(d, "out")], 1,
         lead + "cannot open query file '", "none.fa': No such file or directory", ["out"]),
        ("empty_reference", empty_reference, 1, lead + "reference file '", "empty.fa' holds no sequence", ["out"]),
        ("query_of_headers_only", headers_only, 1, lead + "query file '", "h.fa' holds no sequence", ["out"]),
        ("reference_not_fasta", not_fasta, 1, lead + "reference file '", "is not FASTA or FASTQ", ["out"]),
        ("output_under_a_file", under_a_file, 1, lead + "cannot create output directory '", "Not a directory",
         []),
        ("output_name_taken_by_a_directory", name_taken, 1, lead + "cannot write the output in '",
         "Is a directory", ["out/compare.png", "out/compare.svg"]),
        ("output_not_writable", unwritable, 1, lead + "cannot write the output in '", "Permission denied",
         ["ro/compare.tsv", "ro/compare.png", "ro/compare.svg"]),
        # an output that is an input: refused before any work, by device and inode
        ("query_is_an_output", query_is_an_output, 1, lead + "output file '",
         "out/compare.tsv' is the query file '", ["out/compare.png", "out/compare.svg"]),
        ("reference_hard_linked_as_an_output", reference_hard_linked_as_an_output, 1, lead + "output file '",
         "out/compare.svg' is the reference file '", ["out/compare.tsv", "out/compare.png"]),
        # thinning: an s-mer length as kelvane checks it, against each protocol's k (randstrobes: 15)
        ("syncmer_zero", with_files(["--syncmer", "0"]), 2, "kelvane: error: option --syncmer: '0' is not an s-mer "
         "length", "", ["out"]),
        ("syncmer_not_a_number", with_files(["--syncmer", "x"]), 2, "kelvane: error: option --syncmer: 'x'", "",
         ["out"]),
        ("syncmer_not_below_k", with_files(["--protocols", "kmers,randstrobes", "--syncmer", "20"]), 2,
         "kelvane: error: option --syncmer: 20 is not below k (15)", "", ["out"]),
        ("syncmer_below_k_with_the_given_k", with_files(["-k", "12", "--syncmer", "12"]), 2,
         "kelvane: error: option --syncmer: 12 is not below k (12)", "", ["out"]),
        ("syncmer_without_a_value", lambda d: inputs(d) + ["-o", os.path.join(d, "out"), "--syncmer"], 2,
         lead + "option --syncmer needs a value", "", ["out"]),
    ]


class BadInput(TempDir):
    def test_one_line_and_the_status(self):
        for name, setup, status, begins, holds, absent in bad_input_rows():
            if name == "output_not_writable" and os.geteuid() == 0:
                continue  # root writes anywhere
            with self.subTest(name):
                d = os.path.join(self.dir, name)
                os.mkdir(d)
                r = run_compare(setup(d))
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                self.assertTrue(r.stderr.startswith(begins), r.stderr)
                self.assertIn(holds, r.stderr)
                for path in absent:
                    self.assertFalse(os.path.exists(os.path.join(d, path)), path)
                leftovers = [f for _, _, files in os.walk(d) for f in files if f.startswith(".compare")]
                self.assertEqual(leftovers, [])

    def test_settings_errors_are_the_programs_lines(self):
        kelvane_bin = os.environ["KELVANE_BIN"]
        for args in (["-k", "40"], ["-c", "spaced"], ["-n", "x"], ["-f", "101", "-c", "mixedrandstrobes"],
                     ["--syncmer", "1"], ["-k", "16", "--syncmer", "16"]):
            with self.subTest(args=args):
                program = subprocess.run([kelvane_bin] + args + [REFERENCE, REFERENCE], capture_output=True,
                                         text=True)
                options = ["--protocols", args[1]] + args[2:] if args[0] == "-c" else args
                if args[-2] == "-c":
                    options = ["--protocols", args[-1]] + args[:-2]
                r = run_compare(options + [REFERENCE, REFERENCE, "-o", os.path.join(self.dir, "x")])
                self.assertEqual(r.stderr, program.stderr.splitlines()[-1] + "\n")
                self.assertEqual(r.returncode, program.returncode)

    def test_man_page_renders_and_lists_every_option(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        page = os.path.join(os.environ["KELVANE_SOURCE_DIR"], "doc", "kelvane-compare.1")
        r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                           env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "", "troff warnings")
        for section in ("NAME", "SYNOPSIS", "OPTIONS", "OUTPUT", "EXIT STATUS", "EXAMPLES"):
            self.assertIn("\n%s\n" % section, r.stdout)
        usage = run_compare(["--help"]).stdout
        options = {w.rstrip(",") for line in usage.splitlines() for w in line.split()
                   if w.startswith("-") and w not in ("-", "-o")} | {"-o"}
        self.assertGreaterEqual(len(options), 15)
        for option in options:
            self.assertIn(option, r.stdout, option)
        for column in HEADER.split("\t"):
            self.assertIn(column, r.stdout, column)

    def test_help(self):
        r = run_compare(["--help"])
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("Usage: kelvane-compare "))
        self.assertEqual(r.stderr, "")


class QueriesOfOneName(TempDir):
    def test_figures_by_record_not_by_name(self):
        # ten queries of one name, one long and nine short: each row and the
        # ranking's seeds per kb as with ten names
        ref = random_bases(20000, 3)
        self.write("ref.fa", ">ref\n%s\n" % ref)
        pieces = [ref[:10000]] + [ref[i * 100:i * 100 + 200] for i in range(9)]
        self.write("dup.fa", "".join(">dup\n%s\n" % p for p in pieces))
        self.write("named.fa", "".join(">q%d\n%s\n" % (i, p) for i, p in enumerate(pieces)))
        reports = {}
        for name in ("dup", "named"):
            r = run_compare(["--protocols", "kmers", self.path("ref.fa"), self.path(name + ".fa"), "-o",
                             self.path(name)])
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = read_rows(self.path(name + "/compare.tsv"))
            reports[name] = (r.stdout, [{k: v for k, v in row.items() if k not in ("query", "seconds")}
                                        for row in rows])
        self.assertEqual(reports["dup"], reports["named"])
        self.assertIn("869.2 seeds per kb", reports["dup"][0])


class SignalsDuringARun(TempDir):
    """SIGINT or SIGTERM while the outputs are written (the temporary files
    exist, or one was just made): they are removed, the old outputs stay,
    and the run ends with the signal's status. One row per signal and
    moment."""

    def test_one_row_per_signal(self):
        script = (
            "import signal, sys, tempfile\n"
            "from kelvane import compare\n"
            "def then_signalled(f):\n"
            "    def call(*args, **kw):\n"
            "        got = f(*args, **kw)\n"
            "        signal.raise_signal(signal.%s)\n"
            "        return got\n"
            "    return call\n"
            "%s = then_signalled(%s)\n"
            "sys.exit(compare.main(sys.argv[1:]))\n")
        for name, after in (("SIGINT", "compare.draw"), ("SIGTERM", "compare.draw"),
                            ("SIGTERM", "tempfile.mkstemp")):
            with self.subTest(name + " after " + after):
                d = self.path(name + after)
                out, tmp = os.path.join(d, "out"), os.path.join(d, "tmp")
                os.makedirs(out)
                os.mkdir(tmp)
                for f in ("compare.tsv", "compare.png", "compare.svg"):
                    with open(os.path.join(out, f), "w") as f:
                        f.write("old\n")
                r = subprocess.run(
                    [sys.executable, "-c", script % (name, after, after), "--simulate", "--length", "3000", "--rates", "0.05",
                     "--protocols", "kmers", "-o", out], capture_output=True, text=True,
                    env=dict(os.environ, TMPDIR=tmp))
                self.assertEqual(r.returncode, -getattr(signal, name), r.stderr)
                self.assertEqual(sorted(os.listdir(out)), ["compare.png", "compare.svg", "compare.tsv"])
                for f in os.listdir(out):
                    with open(os.path.join(out, f)) as f:
                        self.assertEqual(f.read(), "old\n")
                self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main()

"""The module kelvane against the program: the same NAMs, chains and seeds,
index files that either side reads, threads, and the program's errors."""

import concurrent.futures
import functools
import gzip
import math
import os
import random
import shutil
import subprocess
import sys
import unittest

import kelvane
from temp_dir import TempDir

KELVANE = os.environ["KELVANE_BIN"]
SEED_DUMP = os.environ["KELVANE_SEED_DUMP"]
EXAMPLES = os.environ["KELVANE_EXAMPLES"]
REFERENCE = os.path.join(EXAMPLES, "lambda_virus.fa")
READS = os.path.join(EXAMPLES, "lambda_longreads.fq.gz")

# Every protocol with the settings a user would try, seeding options as on
# kelvane's command line and as the module's keywords.
PROTOCOL_SETTINGS = [
    (["-c", "kmers"], dict(protocol="kmers")),
    (["-c", "kmers", "-k", "15"], dict(protocol="kmers", k=15)),
    (["-c", "minstrobes", "-k", "15", "-v", "10", "-w", "40"], dict(protocol="minstrobes", k=15, w_min=10, w_max=40)),
    (["-c", "mixedminstrobes", "-f", "30"], dict(protocol="mixedminstrobes", fraction=30)),
    (["-c", "hybridstrobes", "-n", "3", "-k", "15"], dict(protocol="hybridstrobes", n=3, k=15)),
    (["-c", "mixedhybridstrobes"], dict(protocol="mixedhybridstrobes")),
    ([], dict()),
    (["-c", "randstrobes", "-n", "3", "-k", "12"], dict(protocol="randstrobes", n=3, k=12)),
    (["-c", "randstrobes", "-n", "4", "-k", "10", "-w", "30"], dict(protocol="randstrobes", n=4, k=10, w_max=30)),
    (["-c", "mixedrandstrobes", "-n", "3", "-f", "80"], dict(protocol="mixedrandstrobes", n=3, fraction=80)),
    (["-c", "altstrobes"], dict(protocol="altstrobes")),
    (["-c", "altstrobes", "-n", "4", "-k", "12", "-k2", "18"], dict(protocol="altstrobes", n=4, k=12, k2=18)),
    (["-c", "multistrobes"], dict(protocol="multistrobes")),
    (["-c", "multistrobes", "-k", "16", "-b", "8"], dict(protocol="multistrobes", k=16, k_boundary=8)),
]

# Seeds thinned to open syncmers, as on kelvane's command line and as the
# module's keywords: the long and short default strobes, both lengths of
# altstrobes (the anchor is -k, the short one) and multistrobes (-k, not -b).
SYNCMER_SETTINGS = [
    (["--syncmer", "16"], dict(syncmer=16)),
    (["-c", "kmers", "-k", "15", "--syncmer", "9"], dict(protocol="kmers", k=15, syncmer=9)),
    (["-c", "randstrobes", "-n", "3", "-k", "12", "--syncmer", "2"], dict(protocol="randstrobes", n=3, k=12,
                                                                      syncmer=2)),
    (["-c", "altstrobes", "--syncmer", "19"], dict(protocol="altstrobes", syncmer=19)),
    (["-c", "multistrobes", "-k", "16", "-b", "8", "--syncmer", "12"], dict(protocol="multistrobes", k=16,
                                                                          k_boundary=8, syncmer=12)),
    (["-c", "mixedhybridstrobes", "--syncmer", "14"], dict(protocol="mixedhybridstrobes", syncmer=14)),
]

# Matching options: kelvane's and the keywords of map and map_file.
MATCHING_OPTIONS = [
    ([], dict()),
    (["-C", "3", "-L", "2"], dict(cutoff=3, max_nams=2)),
    (["-S", "-L", "4"], dict(sort_by_score=True, max_nams=4)),
    (["-u"], dict(unique=True)),
    (["-C", "-1", "-L", "-1"], dict(cutoff=-1, max_nams=-1)),
]


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def paf_nams(text):
    """The NAM fields of kelvane's PAF lines: per query, in their order."""
    out = {}
    for line in text.splitlines():
        f = line.split("\t")
        tags = dict(t.split(":i:") for t in f[12:])
        out.setdefault(f[0], []).append(
            (f[5], int(f[7]), int(f[8]), int(f[2]), int(f[3]), f[4], int(tags["nh"]), int(tags["sc"])))
    return out


def module_nams(results):
    return [(r.ref, r.ref_start, r.ref_end, r.query_start, r.query_end, r.strand, r.n_hits, r.score) for r in results]


def paf_chains(text):
    out = {}
    for line in text.splitlines():
        f = line.split("\t")
        tags = {t[:2]: t[5:] for t in f[12:]}
        out.setdefault(f[0], []).append(
            (f[5], int(f[7]), int(f[8]), int(f[2]), int(f[3]), f[4], int(f[9]), int(f[11]), tags["tp"] == "P",
             int(tags["cm"]), int(tags["s1"]), int(tags["s2"]), int(tags["nh"])))
    return out


def paf_rounded(x):
    """A score as PAF writes it: halves away from zero (round() takes them to the even number)."""
    return int(math.floor(x + 0.5))


def module_chains(results):
    return [(r.ref, r.ref_start, r.ref_end, r.query_start, r.query_end, r.strand, r.query_covered, r.mapq,
             r.primary, r.n_nams, paf_rounded(r.score), paf_rounded(r.competing), r.n_hits) for r in results]




class SameNamsAsTheProgram(TempDir):
    @classmethod
    def setUpClass(cls):
        cls.reads = kelvane.read_sequences(READS)

    def program(self, args, query=READS, reference=REFERENCE):
        r = run([KELVANE, "--paf", "-t", "2", "-o", "-"] + args + [reference, query])
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_every_protocol_map_and_map_file(self):
        for args, kw in PROTOCOL_SETTINGS:
            with self.subTest(args=args):
                self.same_nams(args, kw)

    def same_nams(self, args, kw):
        expected = paf_nams(self.program(args))
        index = kelvane.Index(REFERENCE, threads=2, **kw)
        got = {name: module_nams(res) for name, res in index.map_file(READS, threads=2) if res}
        self.assertEqual(got, expected)
        # map, one record at a time, as map_file
        name, seq = self.reads[7]
        self.assertEqual(module_nams(index.map(seq, name=name)), expected.get(name, []))
        return expected

    def test_thinned_to_open_syncmers(self):
        every = paf_nams(self.program([]))
        for args, kw in SYNCMER_SETTINGS:
            with self.subTest(args=args):
                expected = self.same_nams(args, kw)
                self.assertTrue(expected)
                self.assertEqual(kelvane.Index(REFERENCE, **kw).settings["syncmer"], kw["syncmer"])
        # fewer seeds, so fewer hits than without thinning, on the queries both find
        thinned = paf_nams(self.program(["--syncmer", "16"]))
        hits = lambda nams, names: sum(n[6] for q in names for n in nams[q])
        both = set(thinned) & set(every)
        self.assertLess(hits(thinned, both), hits(every, both) / 2)
        # and the chains of thinned seeds, as the program chains them
        expected = paf_chains(self.program(["--chain", "--syncmer", "16"]))
        index = kelvane.Index(REFERENCE, syncmer=16)
        self.assertEqual({name: module_chains(res) for name, res in index.map_file(READS, chain=True) if res},
                         expected)

    def test_matching_options(self):
        for args, kw in MATCHING_OPTIONS:
            for seeding, seeding_kw in (([], {}), (["-c", "kmers", "-k", "15"], dict(protocol="kmers", k=15))):
                with self.subTest(args=args + seeding):
                    expected = paf_nams(self.program(seeding + args))
                    index = kelvane.Index(REFERENCE, **seeding_kw)
                    got = {name: module_nams(res) for name, res in index.map_file(READS, **kw) if res}
                    self.assertEqual(got, expected)

    def test_chains(self):
        for args, kw in (([], {}), (["--secondary", "0"], dict(secondaries=0)),
                         (["-c", "altstrobes"], dict()), (["-L", "3"], dict(max_nams=3))):
            with self.subTest(args=args):
                seeding = {"protocol": "altstrobes"} if "altstrobes" in args else {}
                expected = paf_chains(self.program(["--chain"] + args))
                index = kelvane.Index(REFERENCE, **seeding)
                got = {name: module_chains(res) for name, res in index.map_file(READS, chain=True, **kw) if res}
                self.assertEqual(got, expected)
                self.assertTrue(all(r.is_chain for _, res in index.map_file(READS, chain=True) for r in res))

    def test_own_accession_rule_takes_the_name(self):
        # the reference copied as a query named as the reference, and as another name
        name, = kelvane.Index(REFERENCE).names
        seq = kelvane.read_sequences(REFERENCE)[0][1][1000:3000]
        query = self.write("q.fa", ">%s some comment\n%s\n>other\n%s\n" % (name.split()[0], seq, seq))
        expected = paf_nams(self.program([], query=query))
        index = kelvane.Index(REFERENCE)
        self.assertNotIn(name, expected)
        self.assertEqual(index.map(seq, name=name + " some comment"), [])
        self.assertEqual(module_nams(index.map(seq, name="other")), expected["other"])
        self.assertEqual(module_nams(index.map(seq)), expected["other"])

    def test_fasta_and_gzip_references_and_fastq_queries(self):
        with open(REFERENCE, "rb") as f:
            data = f.read()
        gz = self.path("ref.fa.gz")
        with gzip.open(gz, "wb") as f:
            f.write(data)
        plain = kelvane.Index(REFERENCE)
        packed = kelvane.Index(gz)
        self.assertEqual(packed.names, plain.names)
        self.assertEqual(packed.lengths, [48502])
        self.assertEqual([(n, module_nams(r)) for n, r in packed.map_file(READS)],
                         [(n, module_nams(r)) for n, r in plain.map_file(READS)])
        # results compare by value
        self.assertEqual(list(packed.map_file(READS)), list(plain.map_file(READS)))

    def test_results_read_like_records(self):
        index = kelvane.Index(REFERENCE)
        name, seq = self.reads[0]
        nams = index.map(seq, name=name)
        self.assertTrue(nams)
        n = nams[0]
        self.assertIn(n.strand, "+-")
        self.assertLess(n.query_start, n.query_end)
        self.assertLessEqual(n.query_end, len(seq))
        self.assertEqual(n.score, (n.query_end - n.query_start) * n.n_hits)
        self.assertIn("Nam(ref=", repr(n))


class SameSeedsAsTheProgram(TempDir):
    def program_seeds(self, args, fasta):
        """The program's seeds of each record of fasta, by record number."""
        r = run([SEED_DUMP] + args + ["-i", fasta])
        self.assertEqual(r.returncode, 0, r.stderr)
        seeds = {}
        for line in r.stdout.splitlines():
            rec, h, s1, s2, s3 = map(int, line.split("\t"))
            seeds.setdefault(rec, []).append((h, s1, s2, s3))
        return seeds

    def test_every_protocol(self):
        seqs = kelvane.read_sequences(READS)[:3] + [("lower", "acgtn" + "ACGTTGCAAGCTTAGCATCGATCGTTAGC" * 9)]
        fasta = self.write("s.fa", "".join(">%s\n%s\n" % x for x in seqs))
        covered = set()
        for args, kw in PROTOCOL_SETTINGS:
            with self.subTest(args=args):
                expected = self.program_seeds(args, fasta)
                for rec, (_, seq) in enumerate(seqs):
                    got = kelvane.seeds(seq, **kw)
                    self.assertEqual(got.dtype.names, ("hash", "strobe1_pos", "strobe2_pos", "strobe3_pos"))
                    self.assertEqual(str(got.dtype["hash"]), "uint64")
                    self.assertEqual(str(got.dtype["strobe3_pos"]), "uint32")
                    self.assertEqual([tuple(int(v) for v in x) for x in got], expected.get(rec, []))
                covered.add(kw.get("protocol", "randstrobes"))
        self.assertEqual(covered, set(kelvane.protocols()))

    def test_short_and_empty_sequences(self):
        self.assertEqual(len(kelvane.seeds("")), 0)
        self.assertEqual(len(kelvane.seeds("ACGT" * 5)), 0)
        self.assertEqual(len(kelvane.seeds("ACGT" * 5, protocol="kmers")), 1)

    def test_thinned_to_open_syncmers(self):
        seqs = kelvane.read_sequences(READS)[:3] + [("lower", "acgtn" + "ACGTTGCAAGCTTAGCATCGATCGTTAGC" * 9)]
        fasta = self.write("s.fa", "".join(">%s\n%s\n" % x for x in seqs))
        for args, kw in SYNCMER_SETTINGS:
            with self.subTest(args=args):
                expected = self.program_seeds(args, fasta)
                self.assertTrue(expected)
                for rec, (_, seq) in enumerate(seqs):
                    got = kelvane.seeds(seq, **kw)
                    self.assertEqual([tuple(int(v) for v in x) for x in got], expected.get(rec, []))


# The program's k-mer hash, written out: on the packed bases (two bits a
# base, A C G T as 0 to 3, the first base highest) of a k-mer of length L,
# reduced to its 2L bits after each additive step.
def kmer_hash(x, length):
    mask = (1 << 64) - 1 if length >= 32 else (1 << (2 * length)) - 1
    x = (~x + (x << 21)) & mask
    x ^= x >> 24
    x = (x + (x << 3) + (x << 8)) & mask
    x ^= x >> 14
    x = (x + (x << 2) + (x << 4)) & mask
    x ^= x >> 28
    x = (x + (x << 31)) & mask
    return x


BASE_CODES = {c: i for i, c in enumerate("ACGT")}
BASE_CODES.update({c.lower(): i for c, i in BASE_CODES.items()}, U=3, u=3)


def packed(bases):
    x = 0
    for c in bases:
        x = (x << 2) | BASE_CODES[c]
    return x


@functools.lru_cache(maxsize=None)
def smer_hash(smer):
    return kmer_hash(packed(smer), len(smer))


def is_open_syncmer(anchor, k, s):
    """Whether the k bases of anchor are an open syncmer of s-mers: the
    smallest hash of its k - s + 1 s-mers, the leftmost on ties, at offset
    (k - s) // 2. An anchor cut by the sequence's end or holding a base other
    than A, C, G, T (U) is none."""
    if len(anchor) < k or any(c not in BASE_CODES for c in anchor):
        return False
    hashes = [smer_hash(anchor[i:i + s]) for i in range(k - s + 1)]
    return hashes.index(min(hashes)) == (k - s) // 2


class SeedsAtOpenSyncmers(unittest.TestCase):
    """seeds(..., syncmer=S) against the rule computed here: exactly the
    seeds without it whose anchor, the k bases at strobe1_pos (-k, for every
    protocol), is an open syncmer."""

    def test_the_hash_written_here_is_the_programs(self):
        for bases, value in (("ACGTACGT", 45203), ("CCCCCCCC", 61784), ("GATTACAGATTACAGATTAC", 1096602466006),
                             ("TTTTTTTTTT", 0)):
            self.assertEqual(smer_hash(bases), value, bases)
        # ties: the leftmost smallest s-mer counts, so in a run of one base
        # (all s-mers equal) no k-mer is an open syncmer
        self.assertEqual(len(kelvane.seeds("T" * 40, protocol="kmers", k=8)), 33)
        self.assertEqual(len(kelvane.seeds("T" * 40, protocol="kmers", k=8, syncmer=4)), 0)

    def test_every_protocol_keeps_exactly_the_seeds_at_open_syncmers(self):
        rng = random.Random(5)
        bases = [rng.choice("ACGT") for _ in range(2500)]
        for i in range(40, len(bases), 97):
            bases[i] = "N"  # anchors across an N: the strobes of multistrobes are shorter than -k
        bases[700] = "R"
        other = "".join(bases)
        other = other[:500] + other[500:900].lower() + other[900:]
        seqs = [seq for _, seq in kelvane.read_sequences(READS)[:3]] + [other, "ACGT" * 40]
        covered, invalid_anchors = set(), 0
        for _, kw in PROTOCOL_SETTINGS:
            k = kelvane.settings(**kw)["k"]
            for s in sorted({2, k // 2, k - 4, k - 1}):
                with self.subTest(settings=kw, syncmer=s):
                    kept = dropped = 0
                    for seq in seqs:
                        every = [tuple(int(v) for v in x) for x in kelvane.seeds(seq, **kw)]
                        want = [x for x in every if is_open_syncmer(seq[x[1]:x[1] + k], k, s)]
                        got = [tuple(int(v) for v in x) for x in kelvane.seeds(seq, syncmer=s, **kw)]
                        self.assertEqual(got, want)
                        kept += len(want)
                        dropped += len(every) - len(want)
                        invalid_anchors += sum(1 for x in every if any(c not in BASE_CODES for c in
                                                                         seq[x[1]:x[1] + k]))
                    self.assertGreater(kept, 0)
                    self.assertGreater(dropped, 0)
                    self.assertEqual(kelvane.settings(syncmer=s, **kw)["syncmer"], s)
            covered.add(kw.get("protocol", "randstrobes"))
        self.assertEqual(covered, set(kelvane.protocols()))
        self.assertGreater(invalid_anchors, 0)

    def test_none_and_zero_are_every_seed(self):
        seq = kelvane.read_sequences(READS)[2][1]
        every = kelvane.seeds(seq).tolist()
        self.assertEqual(kelvane.seeds(seq, syncmer=None).tolist(), every)
        self.assertEqual(kelvane.seeds(seq, syncmer=0).tolist(), every)
        self.assertEqual(kelvane.settings(syncmer=0)["syncmer"], 0)
        self.assertEqual(kelvane.settings()["syncmer"], 0)
        self.assertEqual(kelvane.parse_options(["--syncmer", "11"])["syncmer"], 11)


class IndexFiles(TempDir):
    def test_the_program_reads_the_module_index_file_and_the_module_the_programs(self):
        for args, kw in (([], {}), (["-c", "altstrobes", "-k", "12"], dict(protocol="altstrobes", k=12)),
                         (["-c", "multistrobes"], dict(protocol="multistrobes")),
                         (["-c", "mixedhybridstrobes", "-n", "3"], dict(protocol="mixedhybridstrobes", n=3)),
                         (["--syncmer", "16"], dict(syncmer=16)),
                         (["-c", "multistrobes", "--syncmer", "11"], dict(protocol="multistrobes", syncmer=11))):
            with self.subTest(args=args):
                from_fasta = run([KELVANE, "--paf", "-o", "-"] + args + [REFERENCE, READS])
                self.assertEqual(from_fasta.returncode, 0, from_fasta.stderr)

                module_file = self.path("module.kvi")
                kelvane.Index(REFERENCE, **kw).save(module_file)
                from_module_file = run([KELVANE, "--paf", "-o", "-", module_file, READS])
                self.assertEqual(from_module_file.returncode, 0, from_module_file.stderr)
                self.assertEqual(from_module_file.stdout, from_fasta.stdout)

                program_file = self.path("program.kvi")
                r = run([KELVANE, "-d", program_file] + args + [REFERENCE])
                self.assertEqual(r.returncode, 0, r.stderr)
                loaded = kelvane.Index(program_file)
                self.assertEqual(loaded.settings, kelvane.Index(REFERENCE, **kw).settings)
                self.assertEqual(loaded.settings["syncmer"], kw.get("syncmer", 0))
                self.assertEqual(kelvane.Index(module_file).settings["syncmer"], kw.get("syncmer", 0))
                self.assertEqual(loaded.names, kelvane.Index(REFERENCE).names)
                self.assertEqual(loaded.lengths, [48502])
                got = {name: module_nams(res) for name, res in loaded.map_file(READS) if res}
                self.assertEqual(got, paf_nams(from_fasta.stdout))
                # and the given options must agree with the stored ones, as with the program
                loaded_again = kelvane.Index(program_file, **kw)
                self.assertEqual(loaded_again.settings, loaded.settings)
                # an index loaded from a file saves the same index again
                again = self.path("again.kvi")
                loaded.save(again)
                self.assertEqual(run([KELVANE, "--paf", "-o", "-", again, READS]).stdout, from_fasta.stdout)

    def test_an_option_differing_from_the_stored_one(self):
        kvi = self.path("i.kvi")
        kelvane.Index(REFERENCE, k=15).save(kvi)
        r = run([KELVANE, "-k", "16", kvi, READS])
        with self.assertRaises(ValueError) as e:
            kelvane.Index(kvi, k=16)
        self.assertEqual(str(e.exception), r.stderr.strip())
        self.assertEqual(e.exception.status, r.returncode)

    def test_a_stored_syncmer_and_another_asked(self):
        thinned, every = self.path("thinned.kvi"), self.path("every.kvi")
        kelvane.Index(REFERENCE, syncmer=16).save(thinned)
        kelvane.Index(REFERENCE).save(every)
        # (index file, the keyword, the program's option or None: the module's own line)
        for path, syncmer, option in ((thinned, 12, ["--syncmer", "12"]), (every, 16, ["--syncmer", "16"]),
                                      (thinned, 0, None)):
            with self.subTest(path=path, syncmer=syncmer):
                with self.assertRaises(ValueError) as e:
                    kelvane.Index(path, syncmer=syncmer)
                if option is None:
                    line, status = ("kelvane: error: option --syncmer: 0 differs from the value 16 that index file "
                                    "'%s' was built with" % path, 1)
                else:
                    r = run([KELVANE] + option + [path, READS])
                    line, status = r.stderr.strip(), r.returncode
                self.assertEqual(str(e.exception), line)
                self.assertEqual(e.exception.status, status)
        # the stored setting, asked for or not
        self.assertEqual(kelvane.Index(thinned).n_seeds, kelvane.Index(REFERENCE, syncmer=16).n_seeds)
        self.assertEqual(kelvane.Index(thinned, syncmer=16).settings["syncmer"], 16)
        self.assertEqual(kelvane.Index(every, syncmer=None).settings["syncmer"], 0)
        self.assertEqual(kelvane.Index(every, syncmer=0).settings["syncmer"], 0)
        self.assertLess(kelvane.Index(thinned).n_seeds, kelvane.Index(every).n_seeds / 3)

    def test_save_refuses_the_reference_and_leaves_nothing_behind(self):
        ref = self.path("ref.fa")
        shutil.copy(REFERENCE, ref)
        index = kelvane.Index(ref)
        with self.assertRaises(OSError) as e:
            index.save(ref)
        self.assertIn("is the reference file '%s'" % ref, str(e.exception))
        with open(ref, "rb") as f, open(REFERENCE, "rb") as g:
            self.assertEqual(f.read(), g.read())
        with self.assertRaises(OSError) as e:
            index.save(self.path("no/such/dir/i.kvi"))
        self.assertTrue(str(e.exception).startswith("kelvane: error: "), str(e.exception))
        self.assertEqual(sorted(os.listdir(self.dir)), ["ref.fa"])


class Threads(unittest.TestCase):
    def test_map_file_in_input_order_on_any_number_of_threads(self):
        index = kelvane.Index(REFERENCE)
        one = list(index.map_file(READS, threads=1))
        self.assertEqual(len(one), 300)
        names = [name for name, _ in kelvane.read_sequences(READS)]
        self.assertEqual([name for name, _ in one], names)
        for threads in (2, 7):
            many = list(index.map_file(READS, threads=threads))
            self.assertEqual([(n, module_nams(r)) for n, r in many], [(n, module_nams(r)) for n, r in one])

    def test_python_threads_share_one_index(self):
        index = kelvane.Index(REFERENCE, protocol="hybridstrobes")
        reads = kelvane.read_sequences(READS)
        alone = [module_nams(index.map(seq, name=name)) for name, seq in reads]
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            together = list(pool.map(lambda r: module_nams(index.map(r[1], name=r[0])), reads))
            files = list(pool.map(lambda _: [module_nams(r) for _, r in index.map_file(READS, threads=2)], range(3)))
        self.assertEqual(together, alone)
        for f in files:
            self.assertEqual(f, alone)

    def test_an_iterator_keeps_its_index(self):
        it = kelvane.Index(REFERENCE).map_file(READS)
        self.assertEqual(sum(1 for _ in it), 300)
        with self.assertRaises(StopIteration):
            next(it)


class TheProgramsTables(unittest.TestCase):
    """protocol_table and options say what the program does with them."""

    def test_protocol_rules_are_those_the_program_checks(self):
        table = kelvane.protocol_table()
        self.assertEqual([p["name"] for p in table], kelvane.protocols())
        for p in table:
            name = p["name"]
            with self.subTest(protocol=name):
                accepted = {}
                for n in (2, 3, 4):
                    try:
                        accepted[n] = kelvane.parse_options(["-c", name, "-n", str(n)])["n"]
                    except ValueError as e:
                        self.assertEqual(e.status, 1)
                        accepted[n] = None
                want = {"unused": {2: 2, 3: 3, 4: 4}, "from_two": {2: 2, 3: 3, 4: 4}, "two": {2: 2, 3: None, 4: None},
                        "even": {2: 2, 3: 2, 4: 4}, "two_after_even": {2: 2, 3: 2, 4: None}}[p["strobes"]]
                self.assertEqual(accepted, want)
                windows = {}
                for w_min, w_max in ((30, 30), (30, 32), (30, 33)):
                    try:
                        kelvane.parse_options(["-c", name, "-v", str(w_min), "-w", str(w_max)])
                        windows[w_max - w_min] = True
                    except ValueError:
                        windows[w_max - w_min] = False
                want = {"none": {0: True, 2: True, 3: True}, "w_min_below_w_max": {0: False, 2: True, 3: True},
                        "span_of_three": {0: False, 2: False, 3: True}}[p["window"]]
                self.assertEqual(windows, want)
                s = kelvane.settings(protocol=name)
                self.assertEqual(s["k2"] != 0, p["lengths"] == "two")
                self.assertEqual(s["k_boundary"] != 0, p["lengths"] == "variable")

    def test_options_are_read_as_the_table_says(self):
        for o in kelvane.options():
            name = o["name"]
            with self.subTest(option=name):
                r = run([KELVANE, name])
                if o["section"] == "other":  # -h, --help, --version, --check-options: no run
                    self.assertEqual(r.returncode, 0)
                elif o["value"] == "none":
                    self.assertEqual(r.stderr.strip().splitlines()[-1], "kelvane: error: missing the reference file name")
                else:
                    self.assertEqual(r.stderr, "kelvane: error: option %s needs a value\n" % name)
                if o["value"] == "integer":
                    with self.assertRaises(ValueError) as e:
                        kelvane.parse_options([name, "x"])
                    self.assertEqual(str(e.exception), "kelvane: error: option %s: 'x' is not an integer" % name)
                if not o["whole_word"]:
                    # found by its first letter, as kelvane reads it
                    joined = name + "9"
                    self.assertNotIn("unrecognised", run([KELVANE, joined, "x"]).stderr)
                if o["keyword"] is not None and o["value"] == "integer":
                    value = {"-n": 2, "-k": 18, "-k2": 33, "-b": 6, "-v": 31, "-w": 61, "-f": 42}[name]
                    given = ["-c", "multistrobes", "-k", "16", "-v", "30", "-w", "60", name, str(value)]
                    self.assertEqual(kelvane.parse_options(given)[o["keyword"]], value)
                if o["keyword"] is not None and o["value"] == "count":
                    self.assertEqual(kelvane.parse_options([name, "11"])[o["keyword"]], 11)


class ErrorsAsTheProgramGivesThem(TempDir):
    def test_settings_are_value_errors_with_the_programs_line_and_status(self):
        cases = [
            (["-c", "spaced"], dict(protocol="spaced")),
            (["-k", "5"], dict(k=5)),
            (["-k", "40"], dict(k=40)),
            (["-n", "1"], dict(n=1)),
            (["-c", "minstrobes", "-n", "3"], dict(protocol="minstrobes", n=3)),
            (["-v", "80"], dict(w_min=80)),
            (["-f", "101", "-c", "mixedrandstrobes"], dict(fraction=101, protocol="mixedrandstrobes")),
            (["-c", "altstrobes", "-k2", "10"], dict(protocol="altstrobes", k2=10)),
            (["-c", "multistrobes", "-b", "3"], dict(protocol="multistrobes", k_boundary=3)),
            (["-t", "0"], dict(threads=0)),
            (["--syncmer", "1"], dict(syncmer=1)),
            (["--syncmer", "-3"], dict(syncmer=-3)),
            (["--syncmer", "20"], dict(syncmer=20)),
            (["-k", "15", "--syncmer", "15"], dict(k=15, syncmer=15)),
            # the anchor is -k: the short strobe of altstrobes, the strobe length of multistrobes
            (["-c", "altstrobes", "--syncmer", "20"], dict(protocol="altstrobes", syncmer=20)),
            (["-c", "multistrobes", "-k", "16", "--syncmer", "16"], dict(protocol="multistrobes", k=16, syncmer=16)),
        ]
        for args, kw in cases:
            with self.subTest(args=args):
                r = run([KELVANE] + args + [REFERENCE, READS])
                self.assertIn(r.returncode, (1, 2))
                line = r.stderr.strip().splitlines()[-1]
                with self.assertRaises(ValueError) as e:
                    kelvane.Index(REFERENCE, **kw)
                self.assertEqual(str(e.exception), line)
                self.assertEqual(e.exception.status, r.returncode)
                if "threads" not in kw:
                    with self.assertRaises(ValueError) as e:
                        kelvane.seeds("ACGT" * 30, **kw)
                    self.assertEqual(str(e.exception), line)

    def test_matching_options_are_checked_as_the_program_checks_them(self):
        index = kelvane.Index(REFERENCE)
        for args, kw in ((["-C", "4294967296"], dict(cutoff=2 ** 32)), (["--secondary", "-1"], dict(secondaries=-1))):
            with self.subTest(args=args):
                r = run([KELVANE] + args + [REFERENCE, READS])
                with self.assertRaises(ValueError) as e:
                    index.map("ACGT" * 40, **kw)
                self.assertEqual(str(e.exception), r.stderr.strip().splitlines()[-1])
                self.assertEqual(e.exception.status, r.returncode)
        r = run([KELVANE, "-t", "2000", REFERENCE, READS])
        with self.assertRaises(ValueError) as e:
            index.map_file(READS, threads=2000)
        self.assertEqual(str(e.exception), r.stderr.strip())

    def test_files_are_os_errors_with_the_programs_line(self):
        not_fasta = self.write("notes.txt", "hello\n")
        bad_record = self.write("bad.fq", "@r1\nACGT\n+\nIIII\n@r2\nACGT\n")
        kvi = self.path("cut.kvi")
        kelvane.Index(REFERENCE).save(kvi)
        with open(kvi, "rb") as f:
            data = f.read()
        with open(kvi, "wb") as f:
            f.write(data[: len(data) // 2])
        missing = self.path("missing.fa")
        for reference in (missing, not_fasta, kvi):
            with self.subTest(reference=reference):
                r = run([KELVANE, reference, READS])
                self.assertEqual(r.returncode, 1)
                with self.assertRaises(OSError) as e:
                    kelvane.Index(reference)
                self.assertEqual(str(e.exception), r.stderr.strip().splitlines()[-1])
        index = kelvane.Index(REFERENCE)
        for query in (missing, not_fasta):
            with self.subTest(query=query):
                r = run([KELVANE, REFERENCE, query])
                with self.assertRaises(OSError) as e:
                    index.map_file(query)
                self.assertEqual(str(e.exception), r.stderr.strip().splitlines()[-1])
        # a bad record after good ones: the good ones first, then the error
        r = run([KELVANE, "-o", self.path("out.tsv"), REFERENCE, bad_record])
        it = index.map_file(bad_record)
        self.assertEqual(next(it)[0], "r1")
        with self.assertRaises(OSError) as e:
            next(it)
        self.assertEqual(str(e.exception), r.stderr.strip().splitlines()[-1])
        with self.assertRaises(OSError) as e:
            kelvane.read_sequences(missing, "reference")
        self.assertEqual(str(e.exception), "kelvane: error: cannot open reference file '%s': No such file or directory"
                         % missing)


class ReadmeExample(TempDir):
    def test_the_python_example_runs(self):
        with open(os.path.join(os.environ["KELVANE_SOURCE_DIR"], "README.md")) as f:
            readme = f.read()
        code = readme.split("```python\n", 1)[1].split("```", 1)[0]
        os.symlink(EXAMPLES, self.path("examples"))
        r = run([sys.executable, "-c", code], cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        self.assertIn("gi|9626243|ref|NC_001416.1|\t" if "\t" in r.stdout else "gi|9626243|ref|NC_001416.1| ",
                      r.stdout)
        self.assertTrue(os.path.exists(self.path("lambda.kvi")))


class AGuestInTheInterpreter(TempDir):
    def test_nothing_on_standard_output_and_no_signal_handler(self):
        script = (
            "import signal, kelvane\n"
            "before = [signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGPIPE)]\n"
            "ix = kelvane.Index(%r)\n"
            "ix.save(%r)\n"
            "for name, seq in kelvane.read_sequences(%r)[:20]:\n"
            "    ix.map(seq, unique=True)\n"
            "list(ix.map_file(%r, unique=True))\n"
            "kelvane.Index(%r).map('ACGT' * 50)\n"
            "after = [signal.getsignal(s) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGPIPE)]\n"
            "assert before == after, (before, after)\n"
        ) % (REFERENCE, self.path("i.kvi"), READS, READS, self.path("i.kvi"))
        r = run([sys.executable, "-c", script])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr, "")

    def test_the_module_calls_no_signal_function(self):
        nm = shutil.which("nm")
        if nm is None:
            self.skipTest("nm is not installed")
        so = kelvane._kelvane.__file__
        r = run([nm, "-D", "--undefined-only", so])
        self.assertEqual(r.returncode, 0, r.stderr)
        used = {line.split()[-1].split("@")[0] for line in r.stdout.splitlines() if line.strip()}
        self.assertTrue(used)
        for f in ("sigaction", "signal", "pthread_sigmask", "sigprocmask"):
            self.assertNotIn(f, used)


class HostileCalls(TempDir):
    """Calls as a hostile user makes them, one row each: the call (in the
    test's directory, which it may leave), the exception it must raise
    (None: none), what its one line holds, and a check of the result or of
    what is left afterwards."""

    def rows(self):
        ref = self.path("ref.fa")
        shutil.copy(REFERENCE, ref)
        name, = kelvane.Index(ref).names
        seq = kelvane.read_sequences(ref)[0][1][1000:3000]
        index = kelvane.Index(ref)
        parts = self.path("parts.kvi")
        r = run([KELVANE, "--parts", "2", "-d", parts, ref])
        self.assertEqual(r.returncode, 0, r.stderr)
        os.mkdir(self.path("elsewhere"))
        namesake = self.write("elsewhere/ref.fa", ">other\nACGT\n")

        def reference_unchanged(_):
            with open(ref, "rb") as f, open(REFERENCE, "rb") as g:
                self.assertEqual(f.read(), g.read())

        def save_from(directory, path):
            def call():
                ix = kelvane.Index("ref.fa")
                os.chdir(directory)
                ix.save(path)
            return call

        def an_index_file(path):
            def check(_):
                self.assertEqual(kelvane.Index(path).names, [name])
            return check

        return [
            # the reference by device and inode, not by its path taken again from another directory
            ("save_onto_the_reference_after_a_change_of_directory", save_from("/", ref), OSError,
             "kelvane: error: output file '%s' is the reference file 'ref.fa'; it is not overwritten" % ref,
             reference_unchanged),
            ("save_onto_a_link_to_the_reference_after_a_change_of_directory",
             lambda: (os.symlink(ref, self.path("link.fa")), save_from("/", self.path("link.fa"))()), OSError,
             "is the reference file 'ref.fa'", reference_unchanged),
            # the old name in the new directory is another file: written
            ("save_onto_a_namesake_of_the_reference_in_another_directory",
             save_from(self.path("elsewhere"), "ref.fa"), None, "", an_index_file(namesake)),
            ("index_file_of_parts", lambda: kelvane.Index(parts), OSError,
             "kelvane: error: index file '%s' is an index file of parts" % parts, None),
            # a query name ends at the first blank or tab, as in a record's header
            ("map_own_name_before_a_tab", lambda: index.map(seq, name=name + "\tx"), None, "",
             lambda got: self.assertEqual(got, [])),
            ("parse_options_help", lambda: kelvane.parse_options(["--help"]), ValueError,
             "kelvane: error: option --help is not a setting: parse_options takes seeding options", None),
            ("parse_options_h", lambda: kelvane.parse_options(["-k", "15", "-h"]), ValueError,
             "kelvane: error: option -h is not a setting", None),
            ("parse_options_version", lambda: kelvane.parse_options(["--version"]), ValueError,
             "kelvane: error: option --version is not a setting", None),
        ]

    def test_one_row_each(self):
        cwd = os.getcwd()
        try:
            for name, call, error, holds, check in self.rows():
                with self.subTest(name):
                    os.chdir(self.dir)
                    if error is None:
                        got = call()
                    else:
                        with self.assertRaises(error) as e:
                            call()
                        line = str(e.exception)
                        self.assertEqual(len(line.splitlines()), 1, line)
                        self.assertIn(holds, line)
                        if error is ValueError:
                            self.assertEqual(e.exception.status, 2)
                        got = None
                    if check is not None:
                        check(got)
        finally:
            os.chdir(cwd)


if __name__ == "__main__":
    unittest.main()

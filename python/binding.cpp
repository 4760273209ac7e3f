// The Python module kelvane: seeds, the seed index and NAMs through the same
// functions as the program. Settings go through the program's own command
// line checks, so that the module accepts and refuses what kelvane does,
// with its messages; the module adds no matching of its own.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvane.hpp"

namespace py = pybind11;

namespace {

// ---------------------------------------------------------------------------
// Errors: a bad setting is a ValueError with the program's line and its exit
// status (2: a malformed value, 1: a failed check); a file is an OSError.

struct settings_error {
    // The complete line shown to the user, with the "kelvane: error: " prefix already in it.
    std::string message;
    // Becomes the status attribute of the Python ValueError.
    int status;
};
// Carries no status: the translator at the end turns it into an OSError holding just the message.
struct file_error {
    std::string message;
};

// For messages the library returns bare. Text taken from the option check's error stream goes
// through last_line instead, which adds no prefix.
std::string error_line(const std::string &e) { return "kelvane: error: " + e; }

// The last line the program wrote to standard error (the usage text of a
// malformed command line comes before it).
std::string last_line(const std::string &text) {
    // Trailing newlines go first, otherwise the search below would find the final one and return
    // an empty string. "usage\nkelvane: error: x\n" gives "kelvane: error: x".
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// ---------------------------------------------------------------------------
// Settings

struct seeding_args {
    // An empty optional leaves its option off the command line, so the program's default applies,
    // or the stored value when the reference is an index file.
    std::optional<std::string> protocol;
    // The bindings fill this struct by position, so the order of the fields must match the brace
    // lists in the module definition. Two neighbouring integers swapped here would still compile.
    std::optional<int> n, k, w_min, w_max, fraction, k2, k_boundary;
    // 0 as None: no thinning, which the command line says by leaving the option out
    std::optional<int> syncmer;
};

// Also filled by position from the map and map_file bindings. The defaults here equal the keyword
// defaults declared there and have to be changed together with them.
struct matching_args {
    int64_t cutoff = 1000, max_nams = 1000;
    bool sort_by_score = false, unique = false, chain = false;
    int64_t secondaries = 5;
};

// The run settings of the keywords, as options of the option table checked
// as kelvane checks its command line with -i. With source, a reference that
// is an index file gives the seeding settings, and stays open in source.
run_settings parse_settings(const seeding_args &a, const std::optional<int64_t> &threads, const matching_args *m,
                            const std::string &reference, index_file_source *source) {
    std::vector<std::string> args;
    // Appends an option and its value as two words, or nothing when the optional is empty: k = 15
    // adds "-k" and "15".
    const auto option = [&](const char *name, const auto &value) {
        if (!value) return;
        args.push_back(name);
        // The branch must be chosen at compile time, because std::to_string has no overload for a
        // string.
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>)
            args.push_back(*value);
        else
            args.push_back(std::to_string(*value));
    };
    option("-c", a.protocol);
    option("-n", a.n);
    option("-k", a.k);
    option("-k2", a.k2);
    option("-b", a.k_boundary);
    option("-v", a.w_min);
    option("-w", a.w_max);
    option("-f", a.fraction);
    // An empty optional compares unequal to 0, so None does reach option, which drops it. An
    // explicit 0 is stopped here, and 5 becomes "--syncmer 5".
    if (a.syncmer != 0) option("--syncmer", a.syncmer);
    option("-t", threads);
    // Callers that only need seeding settings or a thread count pass null, which leaves the
    // matching options at the program's defaults.
    if (m != nullptr) {
        // The values are wrapped in an optional because option tests and dereferences its
        // argument; here they are always set.
        option("-C", std::optional<int64_t>(m->cutoff));
        option("-L", std::optional<int64_t>(m->max_nams));
        option("--secondary", std::optional<int64_t>(m->secondaries));
        // Switches are single words without a value, so they are added directly and only when on.
        if (m->sort_by_score) args.push_back("-S");
        if (m->unique) args.push_back("-u");
        if (m->chain) args.push_back("--chain");
    }
    // Keeps a failure to read the index file apart from a bad setting, since the two become
    // different Python exceptions.
    std::string peek_error;
    index_settings_reader reader;
    // Without a source the reader stays empty, so no index file is opened through this function.
    // The lambda captures local variables by reference and must not outlive this call.
    if (source != nullptr)
        reader = [&](const std::string &path, std::optional<seeding_settings> &stored) {
            peek_error = peek_index_file(path, stored, *source);
            return peek_error;
        };
    run_settings s;
    std::ostringstream out, err;
    const int status = read_option_settings(args, reference, s, out, err, reader);
    // Tested before the status, so that a failed read of the index file is raised as a file error
    // even if the option check also ended with an exit status.
    if (!peek_error.empty()) throw file_error{error_line(peek_error)};
    // A status of 0 or more means the program would stop here with that exit status; a negative
    // one means the settings are complete.
    if (status >= 0) throw settings_error{last_line(err.str()), status};
    return s;
}

// The options of a map call, with nothing written anywhere.
matching_options parse_matching(const matching_args &m) {
    // The word "query" only fills the place of the reference name, and the null source keeps it
    // from being opened as an index file here. The seeding options stay empty, because only the
    // matching part is taken from the result.
    matching_options o = matching_options_of(parse_settings({}, std::nullopt, &m, "query", nullptr));
    o.notices = nullptr;
    return o;
}

// A plain command line of seeding options, checked as kelvane checks it.
run_settings parse_option_list(const std::vector<std::string> &options) {
    run_settings s;
    std::ostringstream out, err;
    // "sequence" fills the place of the reference name, so the caller's list needs to hold nothing
    // but options.
    const int status = read_option_settings(options, "sequence", s, out, err);
    // The program would print a text and end with status 0; in the module
    // that is no setting, and a ValueError with an empty message would say
    // nothing.
    if (status == 0) {
        // Three requests end with status 0 and are told apart by what they printed: text on the
        // error stream means -h, exactly the version line means --version, and other output means
        // --help.
        const std::string asked = !err.str().empty() ? "-h" : out.str() == "kelvane " + std::string(kelvane_version) + "\n" ? "--version"
                                                                                                : "--help";
        throw settings_error{"kelvane: error: option " + asked +
                                 " is not a setting: parse_options takes seeding options, e.g. ['-c', 'kmers', "
                                 "'-k', '15'] (kelvane --help lists them)",
                             2};
    }
    if (status >= 0) throw settings_error{last_line(err.str()), status};
    return s;
}

// The keys are the keyword names of the Python functions, so an entry can be passed back under the
// same name.
py::dict settings_dict(const seeding_settings &z) {
    py::dict d;
    d["protocol"] = z.choice;
    d["n"] = z.n;
    d["k"] = z.k;
    d["k2"] = z.k2;
    d["k_boundary"] = z.k_boundary;
    d["w_min"] = z.w_min;
    d["w_max"] = z.w_max;
    d["fraction"] = z.strobe_fraction;
    d["syncmer"] = z.syncmer;
    return d;
}

// ---------------------------------------------------------------------------
// Seeds

py::array seeds_array(const mers_vector &seeds) {
    // Numpy packs a dtype given as a list of fields without padding, so a record is 8 + 4 + 4 + 4
    // = 20 bytes. The offsets in the loop below depend on this order and these widths.
    py::list fields;
    for (const char *name : {"hash", "strobe1_pos", "strobe2_pos", "strobe3_pos"})
        fields.append(py::make_tuple(name, std::string(name) == "hash" ? "<u8" : "<u4"));
    py::module_ np = py::module_::import("numpy");
    // The array starts uninitialised; the loop writes all 20 bytes of every record.
    py::array out = np.attr("empty")(seeds.size(), np.attr("dtype")(fields));
    auto *p = static_cast<unsigned char *>(out.mutable_data());
    // Record 3 starts at byte 60, which is no multiple of 8, so its hash cannot be stored through
    // a uint64_t pointer. memcpy has no alignment requirement. The bytes are copied in host order,
    // which has to be the little-endian order the dtype declares.
    for (const seed &x : seeds) {
        std::memcpy(p, &x.seed_hash, 8);
        std::memcpy(p + 8, &x.strobe1_pos, 4);
        std::memcpy(p + 12, &x.strobe2_pos, 4);
        std::memcpy(p + 16, &x.strobe3_pos, 4);
        p += 20;
    }
    return out;
}

py::array seeds(const std::string &seq, const seeding_args &a) {
    // Settings are checked while the GIL is still held, so a bad value raises before any seeding
    // starts.
    const run_settings s = parse_settings(a, std::nullopt, nullptr, "sequence", nullptr);
    const seeding_plan plan = plan_seeding(s);
    // Declared outside the block below, because the seeds are made without the GIL but turned into
    // a Python object only once it is held again.
    mers_vector out;
    {
        py::gil_scoped_release released;
        // seed_sequence is given a mutable string, while seq is const.
        std::string copy = seq;
        out = seed_sequence(plan, copy, 0);
    }
    return seeds_array(out);
}

// ---------------------------------------------------------------------------
// Results: a NAM, or a chain, as the program writes it (query coordinates on
// the forward query, as in PAF).

struct nam_result {
    // The fields up to score are filled by position in results_of, so their order matters there.
    std::string ref;
    uint32_t ref_start, ref_end, query_start, query_end;
    // Either "+" or "-".
    std::string strand;
    uint64_t n_hits;
    double score;  // a NAM's: an integer; a chain's: as computed (PAF rounds it)
    // chains only
    bool is_chain = false;
    // From here on the fields keep their defaults for a plain NAM. They are still part of the
    // equality comparison.
    bool primary = false;
    uint32_t n_nams = 0, query_covered = 0;
    int mapq = 0;
    double competing = 0;
};

// An index and what the results need of its references.
struct index_data {
    run_settings s;
    seeding_plan plan;
    loaded_index_file file;  // when loaded from an index file: idx points into it
    // Members are destroyed in reverse order, so the index goes before the file it may point into.
    // Keep it declared after file.
    seed_index idx;
    idx_to_acc acc_map;
    acc_to_idx acc_map_to_idx;
    // Taken from the index file's metadata or from the sequences read, and passed on to chaining
    // and to the saved index file.
    std::vector<uint32_t> lengths;
    std::string reference;
    // the reference file by device and inode, as it was when the index was
    // made: its path may mean another file after a change of directory
    bool reference_known = false;
    dev_t reference_dev = 0;
    ino_t reference_ino = 0;
};

// One query's results, in the order of the program's records: NAMs
// (forward, then reverse complement) or chains.
std::vector<nam_result> results_of(const index_data &ix, const matching_options &m, const seeding_plan &plan,
                                   const std::string &seq, const std::string &acc, uint32_t q_id, bool as_chains) {
    query_nams nams;
    map_query_nams(m, plan, ix.idx, ix.acc_map_to_idx, seq, acc, q_id, nams);
    const auto length = static_cast<uint32_t>(seq.size());
    // A reference id without a name gives an empty string instead of an exception.
    const auto name_of = [&](uint32_t ref_id) {
        const auto it = ix.acc_map.find(ref_id);
        return it == ix.acc_map.end() ? std::string() : it->second;
    };
    std::vector<nam_result> out;
    if (as_chains) {
        // Chaining receives the NAMs uncut and takes them over by move, so nams must not be used
        // afterwards; this branch returns on its own.
        for (const chain_line &l : chain_query(m, ix.lengths, std::move(nams), length)) {
            const chain &c = l.c;
            // Matches on the reverse strand are found in coordinates of the reverse complement. On
            // a query of 100 bases, 10 to 30 there is 70 to 90 on the forward query.
            const query_interval q = forward_query_interval(c.query_s, c.query_e, length, c.reverse);
            // Sets the fields shared with a NAM; those only a chain has are filled in one by one
            // below.
            nam_result r{name_of(c.ref_id), c.ref_s, c.ref_e, q.start, q.end, c.reverse ? "-" : "+",
                         c.n_hits, c.score};
            r.is_chain = true;
            r.primary = l.primary;
            r.n_nams = c.n_nams;
            r.query_covered = c.query_covered;
            r.mapq = l.mapq;
            r.competing = l.competing;
            out.push_back(std::move(r));
        }
        return out;
    }
    // Each strand is cut separately, so the line limit applies to the forward and the reverse NAMs
    // in turn, not to their sum.
    cut_nams(nams.forward, m.max_lines, m.sort_on_score);
    cut_nams(nams.reverse, m.max_lines, m.sort_on_score);
    for (const bool rc : {false, true})
        for (const nam &n : rc ? nams.reverse : nams.forward) {
            const query_interval q = forward_query_interval(n.query_s, n.query_e, length, rc);
            // The integer score is stored as a double so that NAMs and chains share one type; the
            // Python property converts it back.
            out.push_back({name_of(n.ref_id), n.ref_s, n.ref_e, q.start, q.end, rc ? "-" : "+", n.n_hits,
                           static_cast<double>(nam_score(n))});
        }
    return out;
}

// The accession of a query name, as the program takes it from a record's
// header: up to the first blank, tab or other white space. Without a name, a
// blank: no reference accession holds one, so the own-accession rule drops
// nothing.
std::string accession_of(const std::optional<std::string> &name) {
    if (!name) return " ";
    // Without white space the search returns npos and substr keeps the whole name. "read1 extra"
    // becomes "read1", and a name that starts with a blank becomes empty.
    return name->substr(0, name->find_first_of(" \t\n\r\v\f"));
}

// ---------------------------------------------------------------------------
// The index

std::shared_ptr<index_data> make_index(const std::string &reference, const seeding_args &a, int64_t threads) {
    auto ix = std::make_shared<index_data>();
    // Filled while the settings are parsed and read again by load_index_file below, so it has to
    // live through the whole function.
    index_file_source source;
    // For an index file this also brings in the stored seeding settings. They are needed before
    // the checks and the plan that follow.
    ix->s = parse_settings(a, threads, nullptr, reference, &source);
    // syncmer=0 asks for every seed, which the command line says by leaving
    // the option out: an index file of thinned seeds has not got them
    if (a.syncmer == 0 && ix->s.reference_is_index && ix->s.seeding.syncmer != 0)
        throw settings_error{error_line("option --syncmer: 0 differs from the value " +
                                        std::to_string(ix->s.seeding.syncmer) + " that index file '" + reference +
                                        "' was built with"),
                             1};
    ix->plan = plan_seeding(ix->s);
    ix->reference = reference;
    // An index file of parts holds one index per part, which the module does
    // not map; its arrays are not read at all.
    if (ix->s.reference_is_index && source.parts)
        throw file_error{error_line("index file '" + reference +
                                    "' is an index file of parts (written by kelvane --parts with -d): the module "
                                    "reads a single index file; map it with kelvane, or give the module the FASTA "
                                    "file or an index file written without --parts")};
    // If stat fails, reference_known stays false and save_index has nothing to compare its output
    // path with.
    if (struct stat st {}; stat(reference.c_str(), &st) == 0) {
        ix->reference_known = true;
        ix->reference_dev = st.st_dev;
        ix->reference_ino = st.st_ino;
    }
    std::string error;
    // Distinguishes a failed build, raised as a ValueError with status 1, from a file that could
    // not be read, raised as an OSError.
    bool too_large = false;  // the build's own failure, not a file's
    {
        // No Python object may be touched in this block. Failures are therefore carried out in
        // error and thrown after it.
        py::gil_scoped_release released;
        const run_settings &s = ix->s;
        if (s.reference_is_index) {
            error = load_index_file(source, s.n_threads, ix->file);
            if (error.empty()) {
                // Names and lengths come from the file's metadata, as no sequences are read on
                // this path.
                reference_names_of(ix->file.meta, ix->acc_map, ix->acc_map_to_idx);
                ix->lengths = ix->file.meta.lengths;
                error = load_seed_index(ix->file, reference, s.n_threads, ix->plan, ix->idx);
            }
        } else {
            // Local to this branch: the sequences are freed once the index is built, and only
            // names, lengths and the index remain.
            references seqs;
            error = read_references(seqs, ix->acc_map, ix->acc_map_to_idx, reference);
            if (error.empty()) {
                // Collects what the build would print; the module discards it.
                std::ostringstream messages;
                ix->idx = run_index_build(ix->plan, seqs, s.n_threads, messages, error, nullptr, true);
                too_large = !error.empty();
                ix->lengths = reference_lengths(seqs, ix->acc_map.size());
            }
        }
    }
    // A failed build also sets error, so this test has to come first or the failure would be
    // raised as an OSError.
    if (too_large) throw settings_error{error_line(error), 1};
    if (!error.empty()) throw file_error{error_line(error)};
    return ix;
}

// Whether path (links followed) is the file the index was made from. A
// terminal or /dev/null may well be an input and the output at once.
bool is_the_reference(const index_data &ix, const std::string &path) {
    // A path that does not exist yet fails stat and so counts as a different file. Comparing
    // device and inode also recognises the reference through a symbolic or hard link.
    struct stat st {};
    return ix.reference_known && stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode) &&
           st.st_dev == ix.reference_dev && st.st_ino == ix.reference_ino;
}

void save_index(const index_data &ix, const std::string &path) {
    std::string error;
    {
        py::gil_scoped_release released;
        // Declared after the GIL release, so it is destroyed, and its work ended, before the GIL
        // is taken back.
        output_set out;
        // the reference by its device and inode, not by its path, which the
        // output code would look up again from the current directory
        if (is_the_reference(ix, path))
            error = "output file '" + path + "' is the reference file '" + ix.reference + "'; it is not overwritten";
        else
            error = open_index_file(path, {}, {}, out);
        // Writes only if the output was opened; otherwise the earlier message is kept and raised
        // below.
        if (error.empty())
            error = save_seed_index(out, index_file_meta_of(ix.s.seeding, ix.lengths, ix.acc_map), ix.idx,
                                    ix.s.n_threads);
    }
    if (!error.empty()) throw file_error{error_line(error)};
}

// Needs the GIL, as it creates Python objects. The results are moved out, so the caller's vector
// is used up.
py::list to_python(std::vector<nam_result> &&results) {
    py::list l;
    for (nam_result &r : results) l.append(py::cast(std::move(r)));
    return l;
}

// ---------------------------------------------------------------------------
// map_file: chunks of records mapped on worker threads without the GIL,
// handed out in input order.

struct file_mapper {
    // Shared with the Python Index object, so the index survives when the script drops its Index
    // while still iterating.
    std::shared_ptr<index_data> ix;
    matching_options m;
    bool chain = false;
    int threads = 1;
    query_reader_ptr reader;
    // Accession and results of records already mapped but not yet handed out, in input order.
    std::deque<std::pair<std::string, std::vector<nam_result>>> ready;
    // Makes query ids run on across chunks: with 4096 records before it, the record at position 3
    // of the second chunk gets id 4099.
    uint64_t records_before = 0;
    // Stops further reads once the reader has reported its end, so that calling next again simply
    // ends the iteration.
    bool finished = false;
};

// A new chunk is read only when the queue is empty, so no more than one chunk's results wait in
// memory at a time.
constexpr size_t records_per_chunk = 4096;

// Maps the next chunk into f.ready; false at the end of the file.
bool map_next_chunk(file_mapper &f) {
    std::vector<query_record> chunk;
    if (!read_query_chunk(*f.reader, records_per_chunk, chunk)) return false;
    // One slot per record, sized before the threads start. Workers write to different slots and
    // need no lock, and the input order is kept whichever thread finishes first.
    std::vector<std::pair<std::string, std::vector<nam_result>>> done(chunk.size());
    // Hands each index to exactly one worker. A worker busy with a long record takes fewer of
    // them, and the others carry on.
    std::atomic<size_t> next{0};
    std::mutex failed_lock;
    std::exception_ptr failed;
    const auto work = [&] {
        for (size_t i = next++; i < chunk.size(); i = next++) {
            // An exception that left a thread's function would end the process. It is caught here,
            // and the first one is rethrown on the calling thread after the joins.
            try {
                const std::string acc = split_string(chunk[i].name, " ");
                done[i] = {acc, results_of(*f.ix, f.m, f.ix->plan, chunk[i].seq, acc,
                                           static_cast<uint32_t>(f.records_before + i), f.chain)};
            } catch (...) {
                // Several workers can fail at once; the lock makes sure that one exception is
                // stored and later ones are ignored.
                std::lock_guard<std::mutex> lock(failed_lock);
                if (!failed) failed = std::current_exception();
            }
        }
    };
    // The calling thread is one of the workers: 3 threads on a full chunk start two more, and a
    // chunk of one record starts none.
    const size_t n_workers = std::min<size_t>(static_cast<size_t>(f.threads), chunk.size());
    std::vector<std::thread> workers;
    for (size_t t = 1; t < n_workers; ++t) workers.emplace_back(work);
    work();
    // Both done and failed are read only after the joins, when no worker can still be writing to
    // them.
    for (std::thread &w : workers) w.join();
    if (failed) std::rethrow_exception(failed);
    // The workers read this count for their query ids, so it may change only after they have
    // ended.
    f.records_before += chunk.size();
    for (auto &d : done) f.ready.push_back(std::move(d));
    return true;
}

py::object next_result(file_mapper &f) {
    // Loops because a chunk may turn out empty without being the end of the file.
    while (f.ready.empty() && !f.finished) {
        bool more = false;
        {
            // Held only around the mapping; the GIL is back before any exception is raised or
            // Python object made.
            py::gil_scoped_release released;
            more = map_next_chunk(f);
        }
        if (!more) {
            // Set before the error check, so after an OSError the next call ends the iteration. A
            // read error surfaces here, once the results mapped before it have been handed out.
            f.finished = true;
            if (const std::string &e = query_reader_error(*f.reader); !e.empty()) throw file_error{error_line(e)};
        }
    }
    if (f.ready.empty()) throw py::stop_iteration();
    // The entry is moved out before pop_front destroys it.
    auto [name, results] = std::move(f.ready.front());
    f.ready.pop_front();
    return py::make_tuple(name, to_python(std::move(results)));
}

py::list read_sequences(const std::string &path, const std::string &kind) {
    std::vector<query_record> records;
    std::string error;
    {
        py::gil_scoped_release released;
        std::string why;
        input_stream_ptr f = open_input_stream(path, why);
        if (f == nullptr) {
            // The reason comes from open_input_stream. The file's kind is the caller's word, so
            // the message can say "query file" or whatever was passed.
            error = "cannot open " + kind + " file '" + path + "': " + why;
        } else {
            // Takes over the stream. On failure it returns null with error set, and the reading
            // below is skipped.
            query_reader_ptr r = open_record_reader(std::move(f), path, kind, error);
            if (r) {
                std::vector<query_record> chunk;
                while (read_query_chunk(*r, records_per_chunk, chunk))
                    for (query_record &rec : chunk) records.push_back(std::move(rec));
                // Checked after the last chunk: a file that breaks off midway raises an error and
                // gives no partial list.
                error = query_reader_error(*r);
            }
        }
    }
    if (!error.empty()) throw file_error{error_line(error)};
    py::list out;
    // The name is cut by the same split_string call that map_next_chunk uses for accessions, so
    // both functions report the same name for a record.
    for (const query_record &rec : records) out.append(py::make_tuple(split_string(rec.name, " "), rec.seq));
    return out;
}

}  // namespace

// The name given here becomes part of the init symbol Python looks up, so the built extension must
// be called _kelvane too.
PYBIND11_MODULE(_kelvane, mod) {
    mod.doc() = "Kelvane: strobemer seeds, the seed index and NAMs, as the kelvane program finds them";
    mod.attr("__version__") = kelvane_version;

    // pybind11 passes exceptions through its registered translators. One that matches neither type
    // below leaves this function and goes on to the next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const settings_error &e) {
            // An instance is created by hand because the status attribute must be set on it before
            // it is raised.
            py::object error = py::module_::import("builtins").attr("ValueError")(e.message);
            error.attr("status") = e.status;
            PyErr_SetObject(PyExc_ValueError, error.ptr());
        } catch (const file_error &e) {
            PyErr_SetString(PyExc_OSError, e.message.c_str());
        }
    });

    mod.def(
        "protocols",
        [] {
            std::vector<std::string> names;
            // A protocol in the table that find_protocol does not know is left out.
            for (const protocol &p : protocol_table())
                if (find_protocol(p.name) != nullptr) names.push_back(p.name);
            return names;
        },
        "The seeding protocols of this build, in the order kelvane --help lists them.");

    mod.def(
        "protocol_table",
        [] {
            // The switch has no default, so a compiler can warn when a new enumerator has no case;
            // the return after it covers values outside the enumeration.
            const auto strobes = [](strobe_count c) {
                switch (c) {
                    case strobe_count::unused: return "unused";
                    case strobe_count::from_two: return "from_two";
                    case strobe_count::two: return "two";
                    case strobe_count::even: return "even";
                    case strobe_count::two_after_even: return "two_after_even";
                }
                return "";
            };
            // The last name also catches any enumerator added later, here and in the two lambdas
            // below, so a new value needs its own test.
            const auto lengths = [](strobe_lengths l) {
                return l == strobe_lengths::one ? "one" : l == strobe_lengths::two ? "two" : "variable";
            };
            const auto window = [](window_rule w) {
                return w == window_rule::none                ? "none"
                       : w == window_rule::w_min_below_w_max ? "w_min_below_w_max"
                                                             : "span_of_three";
            };
            const auto order = [](strobe_order o) {
                return o == strobe_order::any        ? "any"
                       : o == strobe_order::in_order ? "in_order"
                                                     : "in_order_with_two";
            };
            py::list rows;
            for (const protocol &p : protocol_table()) {
                // The same filter as in protocols(), which keeps the rows in step with its list.
                if (find_protocol(p.name) == nullptr) continue;
                py::dict d;
                d["name"] = p.name;
                d["mixed"] = p.mixed;
                d["strobes"] = strobes(p.strobes);
                d["lengths"] = lengths(p.lengths);
                d["window"] = window(p.window);
                d["strobe_order"] = order(p.order);
                d["hash_below_four_to_length"] = p.hash_below_four_to_length;
                d["splittable"] = p.splittable;
                d["build_bytes_per_base"] = p.build_bytes_per_base;
                rows.append(d);
            }
            return rows;
        },
        "The protocol table of this build, in the order of protocols(): one dict per protocol with name,\n"
        "mixed (k-mer seeds mixed in by -f), strobes (the numbers of strobes it takes: 'unused' for k-mers,\n"
        "'from_two', 'two', 'even' (an odd n lowered by one), 'two_after_even'), lengths (of its strobes:\n"
        "'one' k, 'two' k and k2, 'variable' from k_boundary), window ('none', 'w_min_below_w_max',\n"
        "'span_of_three'), strobe_order ('any', 'in_order', 'in_order_with_two'), hash_below_four_to_length,\n"
        "splittable and build_bytes_per_base (bytes a reference base at the index build's peak).");

    mod.def(
        "options",
        [] {
            const auto value = [](option_value v) {
                switch (v) {
                    case option_value::none: return "none";
                    case option_value::integer: return "integer";
                    case option_value::text: return "text";
                    case option_value::count: return "count";
                    case option_value::size: return "size";
                }
                return "";
            };
            // "other" likewise stands for every section not named before it.
            const auto section = [](option_section x) {
                return x == option_section::seeding              ? "seeding"
                       : x == option_section::mapping_and_output ? "mapping and output"
                       : x == option_section::index              ? "index"
                                                                 : "other";
            };
            py::list rows;
            for (const option_row &r : option_table()) {
                if (!in_this_build(r)) continue;
                py::dict d;
                d["name"] = r.name;
                d["value"] = value(r.value);
                d["section"] = section(r.section);
                d["whole_word"] = r.whole_word;
                // Both arms are converted to py::object because the conditional operator needs a
                // common type. A null keyword becomes None.
                d["keyword"] = r.keyword != nullptr ? py::object(py::str(r.keyword)) : py::object(py::none());
                rows.append(d);
            }
            return rows;
        },
        "kelvane's options, in the order kelvane --help lists them: one dict per option with name, value\n"
        "(what follows it: 'none', 'integer', 'text', 'count' or 'size'), section (of --help: 'seeding',\n"
        "'mapping and output', 'index', 'other'), whole_word (False: a short option found by its first\n"
        "letter, as -k15 is -k) and keyword (of settings and Index, for a seeding option).");

    mod.def(
        "seeds",
        [](const std::string &seq, std::string protocol, int n, int k, std::optional<int> w_min, int w_max,
           int fraction, std::optional<int> k2, int k_boundary, std::optional<int> syncmer) {
            // The plain integers turn into set optionals, so their options are always passed. Only
            // w_min, k2 and syncmer can be left to the program.
            return seeds(seq, {protocol, n, k, w_min, w_max, fraction, k2, k_boundary, syncmer});
        },
        py::arg("seq"), py::arg("protocol") = "randstrobes", py::arg("n") = 2, py::arg("k") = 20,
        py::arg("w_min") = py::none(), py::arg("w_max") = 70, py::arg("fraction") = 60, py::arg("k2") = py::none(),
        py::arg("k_boundary") = 5, py::arg("syncmer") = py::none(),
        "The seeds of seq as kelvane makes them, in their order: a numpy structured array with the fields\n"
        "hash (uint64), strobe1_pos, strobe2_pos, strobe3_pos (uint32). syncmer=S (--syncmer) keeps the\n"
        "seeds whose anchor, the k bases at strobe1_pos, is an open syncmer of s-mers of length S (2 to\n"
        "k - 1); None or 0: every seed.");

    // Captured by value in the lambdas below, since this local is gone once the module has been
    // initialised.
    const auto with_strobe_length = [](const run_settings &s) {
        py::dict d = settings_dict(s.seeding);
        // what NAM finding adds to the last strobe's start for a seed's end
        d["strobe_length"] = plan_seeding(s).k;
        d["threads"] = s.n_threads;
        return d;
    };
    mod.def(
        "settings",
        [with_strobe_length](std::optional<std::string> protocol, std::optional<int> n, std::optional<int> k,
                             std::optional<int> w_min, std::optional<int> w_max, std::optional<int> fraction,
                             std::optional<int> k2, std::optional<int> k_boundary, std::optional<int> syncmer) {
            return with_strobe_length(parse_settings({protocol, n, k, w_min, w_max, fraction, k2, k_boundary, syncmer},
                                                     std::nullopt, nullptr, "sequence", nullptr));
        },
        py::arg("protocol") = py::none(), py::arg("n") = py::none(), py::arg("k") = py::none(),
        py::arg("w_min") = py::none(), py::arg("w_max") = py::none(), py::arg("fraction") = py::none(),
        py::arg("k2") = py::none(), py::arg("k_boundary") = py::none(), py::arg("syncmer") = py::none(),
        "The seeding settings the keywords give (None: kelvane's default), with the derived ones, as a\n"
        "dict; strobe_length is the length a seed's last strobe counts for (its end: strobe3_pos plus it);\n"
        "syncmer is 0 without thinning (syncmer None or 0).");
    mod.def(
        "parse_options",
        [with_strobe_length](const std::vector<std::string> &options) {
            return with_strobe_length(parse_option_list(options));
        },
        py::arg("options"),
        "As settings, from seeding options as kelvane's command line takes them, e.g. ['-c', 'kmers', '-k', '15'].\n"
        "-h, --help and --version are not settings: a ValueError with status 2, as for a file name.");

    mod.def("read_sequences", &read_sequences, py::arg("path"), py::arg("kind") = "query",
            "The records of a FASTA or FASTQ file (plain or gzip) as (name, sequence) pairs, read as kelvane\n"
            "reads its queries; kind names the file in the messages.");

    py::class_<nam_result>(mod, "Nam", "A NAM (or a chain) as kelvane writes it: 0-based, ends exclusive, query\n"
                                       "coordinates on the forward query as in PAF.")
        .def_readonly("ref", &nam_result::ref)
        .def_readonly("ref_start", &nam_result::ref_start)
        .def_readonly("ref_end", &nam_result::ref_end)
        .def_readonly("query_start", &nam_result::query_start)
        .def_readonly("query_end", &nam_result::query_end)
        .def_readonly("strand", &nam_result::strand)
        .def_readonly("n_hits", &nam_result::n_hits)
        .def_property_readonly("score",
                               [](const nam_result &r) -> py::object {
                                   // Chains have fractional scores and return a float; a NAM's
                                   // score was an integer before it was stored, so it is given
                                   // back as an int.
                                   if (r.is_chain) return py::float_(r.score);
                                   return py::int_(static_cast<uint64_t>(r.score));
                               })
        .def_readonly("is_chain", &nam_result::is_chain)
        .def_readonly("primary", &nam_result::primary)
        .def_readonly("n_nams", &nam_result::n_nams)
        .def_readonly("query_covered", &nam_result::query_covered)
        .def_readonly("mapq", &nam_result::mapq)
        .def_readonly("competing", &nam_result::competing)
        .def("__eq__",
             [](const nam_result &a, const nam_result &b) {
                 // Every field takes part, chain-only ones included, so a NAM never equals a
                 // chain; floating-point values are compared exactly. A field added to nam_result
                 // has to be added here as well.
                 const auto fields = [](const nam_result &r) {
                     return std::tie(r.ref, r.ref_start, r.ref_end, r.query_start, r.query_end, r.strand, r.n_hits,
                                     r.score, r.is_chain, r.primary, r.n_nams, r.query_covered, r.mapq, r.competing);
                 };
                 return fields(a) == fields(b);
             })
        .def("__repr__", [](const nam_result &r) {
            std::ostringstream o;
            o << (r.is_chain ? "Chain(" : "Nam(") << "ref='" << r.ref << "', ref_start=" << r.ref_start
              << ", ref_end=" << r.ref_end << ", query_start=" << r.query_start << ", query_end=" << r.query_end
              << ", strand='" << r.strand << "', n_hits=" << r.n_hits << ", score=";
            // Only a chain shows primary and mapq. The score of a NAM is cast so that it prints as
            // an integer.
            if (r.is_chain)
                o << r.score << ", primary=" << (r.primary ? "True" : "False") << ", mapq=" << r.mapq;
            else
                o << static_cast<uint64_t>(r.score);
            o << ")";
            return o.str();
        });

    // Held by shared_ptr so that a file iterator can own the index together with Python.
    py::class_<index_data, std::shared_ptr<index_data>>(
        mod, "Index",
        "The seed index of a reference: a FASTA/FASTQ file (plain or gzip) or an index file written by\n"
        "kelvane -d or Index.save. Seeding options left at None take kelvane's defaults, or for an index\n"
        "file its stored settings (options given must agree with them). syncmer=S (--syncmer) indexes\n"
        "and maps only the seeds whose anchor is an open syncmer; 0 asks for every seed, which an index\n"
        "file of thinned seeds cannot give.")
        .def(py::init([](const std::string &reference, std::optional<std::string> protocol, std::optional<int> n,
                         std::optional<int> k, std::optional<int> w_min, std::optional<int> w_max,
                         std::optional<int> fraction, std::optional<int> k2, std::optional<int> k_boundary,
                         int64_t threads, std::optional<int> syncmer) {
                 // threads is a plain integer here, so -t is always passed, unlike the seeding
                 // options, which may be None.
                 return make_index(reference, {protocol, n, k, w_min, w_max, fraction, k2, k_boundary, syncmer},
                                   threads);
             }),
             py::arg("reference"), py::arg("protocol") = py::none(), py::arg("n") = py::none(),
             py::arg("k") = py::none(), py::arg("w_min") = py::none(), py::arg("w_max") = py::none(),
             py::arg("fraction") = py::none(), py::arg("k2") = py::none(), py::arg("k_boundary") = py::none(),
             py::arg("threads") = 3, py::arg("syncmer") = py::none())
        .def_property_readonly("settings", [](const index_data &ix) { return settings_dict(ix.s.seeding); },
                               "The seeding settings, as kelvane's echo shows them and an index file stores them.")
        .def_property_readonly("names",
                               [](const index_data &ix) {
                                   // Uses the reference id as position, which relies on the ids
                                   // running from 0 to the number of names minus one.
                                   std::vector<std::string> names(ix.acc_map.size());
                                   for (const auto &[r, name] : ix.acc_map) names[r] = name;
                                   return names;
                               })
        .def_property_readonly("lengths", [](const index_data &ix) { return ix.lengths; })
        .def_property_readonly("n_seeds", [](const index_data &ix) { return ix.idx.table.n_records; })
        .def("save", &save_index, py::arg("path"),
             "Writes the index file that kelvane reads in place of the reference (under a temporary name\n"
             "until complete); never onto the reference file the index was made from, known by its device\n"
             "and inode, also after a change of directory.")
        .def(
            "map",
            [](const index_data &ix, const std::string &seq, std::optional<std::string> name, int64_t cutoff,
               int64_t max_nams, bool sort_by_score, bool unique, bool chain, int64_t secondaries) {
                // Parsed before the GIL is released, so a bad option raises its ValueError before
                // any mapping.
                const matching_options m =
                    parse_matching({cutoff, max_nams, sort_by_score, unique, chain, secondaries});
                std::vector<nam_result> results;
                {
                    py::gil_scoped_release released;
                    // The query id is fixed at 0, as each call maps a single sequence.
                    results = results_of(ix, m, ix.plan, seq, accession_of(name), 0, chain);
                }
                return to_python(std::move(results));
            },
            py::arg("seq"), py::arg("name") = py::none(), py::arg("cutoff") = 1000, py::arg("max_nams") = 1000,
            py::arg("sort_by_score") = false, py::arg("unique") = false, py::arg("chain") = false,
            py::arg("secondaries") = 5,
            "The NAMs of seq (forward ones first) or with chain=True its chains, as kelvane writes them for a\n"
            "query named name (-C cutoff, -L max_nams, -S, -u, --chain, --secondary). As in a record's header,\n"
            "the name ends at the first blank or tab.")
        .def(
            "map_file",
            [](std::shared_ptr<index_data> ix, const std::string &path, int64_t threads, int64_t cutoff,
               int64_t max_nams, bool sort_by_score, bool unique, bool chain, int64_t secondaries) {
                auto f = std::make_unique<file_mapper>();
                // Options are checked before the file is opened, so a bad option is reported even
                // when the path is wrong too.
                f->m = parse_matching({cutoff, max_nams, sort_by_score, unique, chain, secondaries});
                // the thread count as -t takes it
                f->threads = parse_settings({}, threads, nullptr, "query", nullptr).n_threads;
                f->chain = chain;
                f->ix = std::move(ix);
                std::string error;
                // Opened during the call and not at the first next, so a missing file raises
                // straight away.
                f->reader = open_query_reader(path, error);
                if (!f->reader) throw file_error{error_line(error)};
                return f;
            },
            py::arg("path"), py::arg("threads") = 3, py::arg("cutoff") = 1000, py::arg("max_nams") = 1000,
            py::arg("sort_by_score") = false, py::arg("unique") = false, py::arg("chain") = false,
            py::arg("secondaries") = 5,
            "An iterator of (name, results) for the records of a FASTA/FASTQ file (- for standard input), in\n"
            "input order, mapped on threads threads without the GIL.");

    // __iter__ gives back the same Python object, which pybind11 finds by its address, so the
    // records can be gone through once. Another pass needs a new map_file call.
    py::class_<file_mapper>(mod, "MapFileIterator")
        .def("__iter__", [](file_mapper &f) -> file_mapper & { return f; })
        .def("__next__", &next_result);
}

// Writing and loading the index file of parts.
#include "store/part_index_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>

#include "parts/part_counts.hpp"
#include "io/temporary_files.hpp"

namespace {
constexpr uint32_t tag_part_directory = 16;  // uint64: part count, count cutoff, bases of each part
constexpr uint32_t tag_part_counts = 17;     // uint64 pairs: hash, count over the whole reference
constexpr size_t arrays_per_part = seed_section_count;  // those of a seed index in an index file
constexpr uint32_t no_cutoff = UINT32_MAX;   // -C -1: nothing is masked, nothing counted

constexpr uint64_t small_array_alignment = 64;

// The index file being written: arrays appended one after the other at
// their alignment, their rows of the table noted.
struct array_writer {
    output_set &out;
    int n_threads;
    uint64_t at = 0;
    std::vector<index_array_entry> table;

    void add(uint32_t tag, uint32_t element_size, const void *data, uint64_t bytes) {
        // An array below a page (those of an empty part among them) is not
        // padded to one: the loader keeps every array's offset within its
        // page, and 64 bytes serve any element.
        const uint64_t alignment = bytes < index_array_alignment ? small_array_alignment : index_array_alignment;
        table.push_back(section_entry({tag, element_size, data, bytes}, alignment, at, n_threads));
        at = write_section(out, at, table.back(), data);
    }
};

// A part's index mapped back from the file being written (fd, complete up
// to its arrays), for the second round of the count.
std::string map_written_part(int fd, const std::string &path, const std::vector<index_array_entry> &entries,
                             const index_file_meta &meta, const seeding_plan &plan, int n_threads, seed_index &idx) {
    const uint64_t from = entries.front().offset;
    const uint64_t bytes = entries.back().offset + entries.back().bytes - from;
    idx = seed_index{};
    if (bytes == 0) return {};
    file_window window;
    if (const std::string e = map_file_range(fd, from, bytes, system_page_size(), window); !e.empty())
        return "cannot map index file '" + path + "' while it is written: " + e;
    loaded_index_file file;
    file.map = window.map;
    file.meta.lengths = meta.lengths;
    for (const index_array_entry &e : entries)
        file.arrays.push_back({e.tag, e.element_size, window.data + (e.offset - from), e.bytes});
    return seed_index_from_file(file, path, n_threads, static_cast<uint32_t>(plan.k), strobes_in_order(plan),
                                seed_hash_limit(plan), idx);
}

// Copies the bytes of fd (the staged file) to out, in order.
std::string copy_staged(int fd, uint64_t bytes, output_set &out) {
    std::string block(size_t{1} << 20, '\0');
    for (uint64_t done = 0; done < bytes;) {
        const uint64_t n = std::min<uint64_t>(block.size(), bytes - done);
        if (!read_at(fd, block.data(), n, done)) return errno != 0 ? std::strerror(errno) : "it ended early";
        if (!write_output(out, 0, std::string_view(block.data(), static_cast<size_t>(n)))) break;
        done += n;
    }
    return {};
}

std::string damaged(const index_file_source &source, const std::string &why) {
    return sections_damaged(source.path, why);
}

std::string part_context(size_t p, size_t n_parts) {
    return "part " + std::to_string(p + 1) + " of " + std::to_string(n_parts) + ": ";
}
}  // namespace

uint32_t count_cutoff_of(const run_settings &s) { return s.unique ? 1 : s.filter_cutoff; }

std::string write_part_index_file(output_set &out, const index_file_meta &meta, const seeding_plan &plan,
                                  const std::vector<reference_part> &parts, references &ref_seqs,
                                  uint32_t count_cutoff, int n_threads, uint64_t *n_seeds) {
    const std::string path = out.files.front().path;
    if (n_seeds) *n_seeds = 0;
    const auto fail = [&](const std::string &e) {
        discard_outputs(out);
        return e;
    };
    for (size_t i = 0; i < meta.names.size(); ++i)
        if (const std::string why = bad_reference_name(meta.names[i]); !why.empty())
            return fail("cannot write index file '" + path + "': the name of reference " + std::to_string(i) + " " + why);
    const size_t n_parts = parts.size();
    std::vector<references> part_seqs = sequences_of_parts(parts, ref_seqs);

    // The file is written with its header last and read back for the counts:
    // an output that is not a regular file of its own (a pipe, standard
    // output) gets it whole, in order, from a private temporary file.
    output_set stage;
    const bool staged = out.files.front().temp_path.empty();
    if (staged) {
        std::string e;
        const int fd = open_private_temporary(temporary_folder_for(path, false),
                                              "index file '" + path + "' before it is copied there", e);
        if (fd < 0) return fail(e);
        stage.files.emplace_back();
        output_file &t = stage.files.front();
        t.path = path;
        t.fd = fd;
        t.capacity = size_t{1} << 20;
        t.buffer = std::make_unique<char[]>(t.capacity);
    }
    output_set &to = staged ? stage : out;
    struct stage_closer {
        output_set &stage;
        ~stage_closer() { discard_outputs(stage); }
    } const close_stage{stage};

    // The header and metadata come last, in their place: their size does not
    // depend on the values of the table.
    const size_t n_arrays = 2 + arrays_per_part * n_parts;
    const uint64_t head_bytes =
        index_file_head(meta, std::vector<index_array_entry>(n_arrays, index_array_entry{}), true, 0).size();
    array_writer w{to, n_threads, 0, {}};
    write_output(to, 0, std::string(head_bytes, '\0'));
    w.at = head_bytes;

    std::vector<uint64_t> directory = {n_parts, count_cutoff};
    for (const reference_part &part : parts) directory.push_back(part.bases);
    w.add(tag_part_directory, 8, directory.data(), directory.size() * 8);

    const bool counts = count_cutoff != no_cutoff;
    const uint64_t candidate_min = candidate_min_count(count_cutoff, n_parts);
    // many candidates (-u, a small -C): counted in slices from the written file
    const size_t n_slices = counts ? count_slices_of_parts(parts, candidate_min) : 1;
    std::vector<uint64_t> candidates;
    seed_index idx;
    std::ostream quiet(nullptr);  // the build lines of a single run are not repeated per part
    for (size_t p = 0; p < n_parts; ++p) {
        idx = seed_index{};
        std::string error;
        // round 1 of the count: the part's candidates, found by its build
        std::vector<uint64_t> found;
        idx = run_index_build(plan, part_seqs[p], n_threads, quiet, error, nullptr, false, candidate_min,
                              counts && n_slices == 1 ? &found : nullptr);
        if (!error.empty()) return fail(error);
        references().swap(part_seqs[p]);
        if (n_seeds) *n_seeds += idx.table.n_records;
        candidates.insert(candidates.end(), found.begin(), found.end());
        seed_index_values values;
        for (const index_array &a : seed_index_arrays(idx, values)) w.add(a.tag, a.element_size, a.data, a.bytes);
    }
    flush_outputs(to);
    output_file &f = to.files.front();
    if (f.write_errno != 0) return fail("cannot write index file '" + path + "': " + std::strerror(f.write_errno));

    // The counts read the parts back: the staged file is open for reading; a
    // named one is opened again.
    struct fd_closer {
        int fd;
        bool own;
        ~fd_closer() {
            if (own && fd >= 0) ::close(fd);
        }
    };
    int read_fd = f.fd;
    if (counts && (n_slices > 1 || n_parts > 1) && !staged &&
        (read_fd = ::open(f.temp_path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
        return fail("cannot read index file '" + path + "' while it is written: " + std::strerror(errno));
    const fd_closer close_read{read_fd, read_fd != f.fd};
    std::vector<std::pair<uint64_t, uint64_t>> above;
    if (counts) {
        // the last part built is still held for round 2 alone; the others
        // are mapped back from the file
        bool last_held = n_slices == 1;
        if (!last_held) idx = seed_index{};
        std::string error;
        const part_visitor visit = [&](size_t p, const std::function<void(const vector_index &)> &use) {
            if (!error.empty()) return;
            if (last_held && p + 1 == n_parts) {
                last_held = false;
                use(idx.table);
                idx = seed_index{};
                return;
            }
            const auto first = w.table.begin() + static_cast<std::ptrdiff_t>(1 + arrays_per_part * p);
            seed_index part;
            error = map_written_part(read_fd, path, std::vector<index_array_entry>(first, first + arrays_per_part),
                                     meta, plan, n_threads, part);
            if (error.empty()) use(part.table);
        };
        above = n_slices > 1 ? hashes_above_in_slices(n_parts, count_cutoff, n_slices, n_threads, visit)
                             : candidates_above(std::move(candidates), n_parts, count_cutoff, n_threads, visit);
        if (!error.empty()) return fail(error);
    }
    std::vector<uint64_t> pairs;
    for (const auto &[hash, count] : above) {
        pairs.push_back(hash);
        pairs.push_back(count);
    }
    idx = seed_index{};
    w.add(tag_part_counts, 16, pairs.data(), pairs.size() * 8);
    flush_outputs(to);
    if (f.write_errno != 0) return fail("cannot write index file '" + path + "': " + std::strerror(f.write_errno));
    const std::string head = index_file_head(meta, w.table, true, w.at);
    if (!write_at(f.fd, head.data(), head.size(), 0)) {
        const int e = errno;
        return fail("cannot write index file '" + path + "': " +
                    (e == ESPIPE ? std::string("an index file of parts must be a regular file") : std::strerror(e)));
    }
    if (staged) {
        if (const std::string e = copy_staged(f.fd, w.at, out); !e.empty())
            return fail("cannot read back the temporary file of index file '" + path + "': " + e);
    }
    return commit_outputs(out);
}

bool part_index_has_seeds(const index_file_source &source) {
    // the records are the second array of each part's five
    for (size_t i = 2; i + 1 < source.table.size(); i += arrays_per_part)
        if (source.table[i].bytes > 0) return true;
    return false;
}

std::string no_seeds_warning(bool from_index_file, const std::string &path) {
    return std::string("kelvane: warning: the index holds no seeds (") +
           (from_index_file ? "index file '" : "reference file '") + path +
           (from_index_file ? "' was built from no sequence long enough to seed)"
                            : "' has no sequence long enough to seed)");
}

std::string open_part_index(index_file_source &source, int n_threads, part_index &out) {
    const std::vector<index_array_entry> &table = source.table;
    if (table.size() < 2 || table.front().tag != tag_part_directory || table.front().element_size != 8 ||
        table.back().tag != tag_part_counts || table.back().element_size != 16)
        return damaged(source, "its arrays are not those of an index of parts");
    loaded_index_file head;
    if (const std::string e = load_index_arrays(source, 0, 1, n_threads, "", head); !e.empty()) return e;
    const auto *v = static_cast<const uint64_t *>(head.arrays[0].data);
    const uint64_t words = head.arrays[0].bytes / 8;
    if (words < 2 || v[0] < 1 || v[0] > UINT32_MAX || v[1] > UINT32_MAX || words != 2 + v[0] ||
        table.size() != 2 + arrays_per_part * v[0])
        return damaged(source, "its directory of parts does not match its arrays");
    out.n_parts = static_cast<uint32_t>(v[0]);
    out.count_cutoff = static_cast<uint32_t>(v[1]);
    out.part_bases.assign(v + 2, v + words);
    loaded_index_file counts;
    if (const std::string e = load_index_arrays(source, table.size() - 1, 1, n_threads, "the counts: ", counts);
        !e.empty())
        return e;
    const auto *c = static_cast<const uint64_t *>(counts.arrays[0].data);
    const uint64_t n = counts.arrays[0].bytes / 16;
    out.count_hashes.resize(n);
    out.counts.resize(n);
    for (uint64_t i = 0; i < n; ++i) {
        out.count_hashes[i] = c[2 * i];
        out.counts[i] = c[2 * i + 1];
        if ((i > 0 && out.count_hashes[i] <= out.count_hashes[i - 1]) || out.counts[i] <= out.count_cutoff)
            return damaged(source, "its stored counts are not ascending hashes with counts above " +
                                       std::to_string(out.count_cutoff));
    }
    return {};
}

std::string reopen_part_index(const std::string &path, index_file_source &source, int n_threads, part_index &out) {
    std::optional<seeding_settings> stored;
    if (const std::string e = peek_index_file(path, stored, source); !e.empty()) return e;
    if (!stored || !source.parts) return "index file '" + path + "' cannot be read back after it was written";
    return open_part_index(source, n_threads, out);
}

std::string load_index_part(index_file_source &source, const part_index &pi, size_t p, const seeding_plan &plan,
                            int n_threads, seed_index &idx) {
    idx = seed_index{};
    loaded_index_file file;
    const std::string context = part_context(p, pi.n_parts);
    if (const std::string e = load_index_arrays(source, 1 + arrays_per_part * p, arrays_per_part, n_threads, context, file);
        !e.empty())
        return e;
    file.meta.lengths = source.meta.lengths;
    std::string e = seed_index_from_file(file, source.path, n_threads, static_cast<uint32_t>(plan.k),
                                         strobes_in_order(plan), seed_hash_limit(plan), idx);
    // the part's faults are told as the part's
    if (const std::string said = "cannot be used: "; !e.empty() && e.find(said) != std::string::npos)
        e.insert(e.find(said) + said.size(), context);
    return e;
}

std::string blocked_hashes(index_file_source &source, const part_index &pi, const seeding_plan &plan,
                           uint32_t cutoff, int n_threads, std::vector<uint64_t> &blocked, bool &counted_again) {
    blocked.clear();
    counted_again = false;
    if (cutoff == no_cutoff) return {};
    if (cutoff >= pi.count_cutoff) {
        for (size_t i = 0; i < pi.counts.size(); ++i)
            if (pi.counts[i] > cutoff) blocked.push_back(pi.count_hashes[i]);
        return {};
    }
    // the two rounds again, from the parts of the file; the last part
    // loaded in round 1 is still held for round 2
    counted_again = true;
    const uint64_t candidate_min = candidate_min_count(cutoff, pi.n_parts);
    const size_t n_slices = count_slices_of_parts(pi.part_bases, candidate_min);
    std::string error;
    seed_index idx;
    size_t held = SIZE_MAX;
    const part_visitor visit = [&](size_t p, const std::function<void(const vector_index &)> &use) {
        if (!error.empty()) return;
        if (held != p) {
            held = SIZE_MAX;
            if (!(error = load_index_part(source, pi, p, plan, n_threads, idx)).empty()) return;
            held = p;
        }
        use(idx.table);
    };
    std::vector<std::pair<uint64_t, uint64_t>> above;
    if (n_slices > 1) {
        above = hashes_above_in_slices(pi.n_parts, cutoff, n_slices, n_threads, visit);
    } else {
        std::vector<uint64_t> candidates;
        for (size_t p = 0; p < pi.n_parts; ++p)
            visit(p, [&](const vector_index &part) {
                if (part.n_buckets == 0) return;
                const std::vector<uint64_t> found = hashes_with_count(part, candidate_min, n_threads);
                candidates.insert(candidates.end(), found.begin(), found.end());
            });
        if (error.empty()) above = candidates_above(std::move(candidates), pi.n_parts, cutoff, n_threads, visit);
    }
    if (!error.empty()) return error;
    blocked = hashes_of(above);
    return {};
}

// Fuzz target: loading an index file of parts. The first byte chooses the
// kind of file. Bit 0 set: the rest of the input is the file, after the
// magic bytes of an index file of parts. Bit 0 clear: a genuine index file of
// parts of random references is written (the input gives the references, the
// part count, empty parts among them, and the stored count cutoff); with bit
// 1 set it is then changed where the input says (bytes of the directory, of
// a part's arrays or of the stored counts, its settings, names and lengths)
// and written again with its checksums recomputed, so that the checks behind
// the checksums are what is tested; with bit 2 set (and bit 1 clear) bytes
// of it are flipped with the checksums left as they are. A file that is
// accepted must give a directory that matches its arrays, parts whose every
// record names a reference and lies inside it, and blocked hashes (stored or
// counted again) in ascending order; every refusal is one line naming the
// file.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../support/crafted_index.hpp"
#include "fuzz_support.hpp"
#include "store/part_index_file.hpp"

namespace fuzz_part_index_file_target {

inline std::string read_all(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    std::string bytes;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

// Writes a genuine index file of parts as the input describes it.
inline std::string write_genuine(fuzz_support::byte_reader &in, const std::string &path, const seeding_plan &plan) {
    index_file_meta meta;
    meta.seeding = {"randstrobes", 2, 20, 0, 0, 21, 70, 60};
    references refs;
    std::vector<uint32_t> lengths;
    const int n_refs = 1 + in.next() % 4;
    uint32_t state = in.next_u32() | 1;
    for (int r = 0; r < n_refs; ++r) {
        // short ones among them, which give no seeds
        std::string seq(in.next() % 4 == 0 ? in.next() % 30 : 200 + in.next() * 8, 'A');
        for (char &c : seq) {
            state = state * 1664525u + 1013904223u;
            c = "ACGT"[state >> 30];
        }
        // a repeat, so that some hashes count more than once
        if (seq.size() > 400 && in.next() & 1) std::copy(seq.begin(), seq.begin() + 150, seq.end() - 150);
        meta.names.push_back("r" + std::to_string(r));
        meta.lengths.push_back(static_cast<uint32_t>(seq.size()));
        lengths.push_back(static_cast<uint32_t>(seq.size()));
        refs[static_cast<uint32_t>(r)] = std::move(seq);
    }
    const size_t n_parts = 2 + in.next() % 5;  // more parts than sequences: empty ones
    std::vector<reference_part> parts = split_references(lengths, n_parts);
    parts.resize(n_parts);
    const uint32_t cutoffs[] = {1, 2, 1000, UINT32_MAX};
    output_set out;
    if (const std::string e = open_index_file(path, {}, {}, out); !e.empty()) return e;
    return write_part_index_file(out, meta, plan, parts, refs, cutoffs[in.next() % 4], 1);
}

// The file at path changed as the input says, its checksums recomputed.
inline std::string mutate_sealed(fuzz_support::byte_reader &in, const std::string &path) {
    crafted::index_file_parts parts;
    if (!crafted::split(read_all(path), parts)) return "cannot take the index file apart";
    for (int edits = 1 + in.next() % 6; edits > 0; --edits) {
        const uint8_t what = in.next() % 8;
        if (what < 5 && !parts.arrays.empty()) {
            // the directory, the counts, or an array of some part
            const size_t i = what == 0 ? 0 : what == 1 ? parts.arrays.size() - 1 : in.next() % parts.arrays.size();
            std::string &a = parts.arrays[i];
            if (in.next() % 8 == 0) {
                a.resize(in.next() % (a.size() + 17));
            } else if (!a.empty()) {
                a[in.next_u32() % a.size()] ^= static_cast<char>(in.next() | 1);
            }
        } else if (what == 5) {
            seeding_settings &z = parts.meta.seeding;
            int *fields[] = {&z.n, &z.k, &z.k2, &z.k_boundary, &z.w_min, &z.w_max, &z.strobe_fraction};
            *fields[in.next() % 7] = static_cast<int>(in.next_u32() % 80) - 8;
        } else if (what == 6 && !parts.meta.names.empty()) {
            const size_t r = in.next() % parts.meta.names.size();
            if (in.next() & 1) parts.meta.lengths[r] = in.next_u32() % 4000;
            else parts.meta.names[r] += static_cast<char>(in.next());
        } else if (!parts.table.empty()) {
            // a row of the table: its tag, element size or alignment
            index_array_entry &e = parts.table[in.next() % parts.table.size()];
            const uint8_t field = in.next() % 3;
            if (field == 0) e.tag = in.next() % 20;
            else if (field == 1) e.element_size = in.next() % 20;
            else e.alignment = uint64_t{1} << (in.next() % 14);
        }
    }
    std::string bytes = crafted::join(parts);
    crafted::header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    std::memcpy(h.magic, part_index_file_magic, sizeof h.magic);
    h.version = part_index_file_version;
    crafted::seal_header(h);
    bytes.replace(0, sizeof h, reinterpret_cast<const char *>(&h), sizeof h);
    return fuzz_support::write_plain(path, bytes) ? "" : "cannot write the changed index file";
}

// Bytes of the file at path flipped, the checksums left as they are.
inline std::string flip_bytes(fuzz_support::byte_reader &in, const std::string &path) {
    std::string bytes = read_all(path);
    if (bytes.empty()) return "cannot read the index file back";
    for (int edits = 1 + in.next() % 4; edits > 0; --edits)
        bytes[in.next_u32() % bytes.size()] ^= static_cast<char>(in.next() | 1);
    return fuzz_support::write_plain(path, bytes) ? "" : "cannot write the changed index file";
}

inline std::string one_line_naming(const std::string &error, const std::string &path) {
    if (error.find('\n') != std::string::npos) return "a multi-line error: " + error;
    if (error.find(path) == std::string::npos) return "the error does not name the file: " + error;
    return {};
}

// Problems with loading one file: empty when the loader behaved.
inline std::string check_input(const uint8_t *data, size_t size) {
    fuzz_support::byte_reader in{data, size};
    const uint8_t mode = in.next();
    const std::string &path = fuzz_support::temp_path();
    const seeding_plan plan = plan_seeding(run_settings{});
    if (mode & 1) {
        if (!fuzz_support::write_plain(path, std::string(part_index_file_magic, sizeof part_index_file_magic) + in.rest()))
            return "cannot write the temporary file";
    } else {
        if (const std::string e = write_genuine(in, path, plan); !e.empty()) return "cannot write the index file: " + e;
        if (mode & 2) {
            if (const std::string e = mutate_sealed(in, path); !e.empty()) return e;
        } else if (mode & 4) {
            if (const std::string e = flip_bytes(in, path); !e.empty()) return e;
        }
    }

    std::optional<seeding_settings> stored;
    index_file_source source;
    if (const std::string e = peek_index_file(path, stored, source); !e.empty()) return one_line_naming(e, path);
    if (!stored) {
        // left to the FASTA reader: only a file whose magic bytes were changed
        if (read_all(path).rfind(std::string(part_index_file_magic, sizeof part_index_file_magic), 0) == 0)
            return "the peek took an index file of parts for a FASTA file";
        return {};
    }
    if (!source.parts) return "an index file of parts peeked as an index file of one part";
    part_index pi;
    if (const std::string e = open_part_index(source, 1, pi); !e.empty()) return one_line_naming(e, path);
    if (pi.part_bases.size() != pi.n_parts || source.table.size() != 2 + 5 * size_t{pi.n_parts})
        return "a directory that does not match its arrays was accepted";
    for (size_t i = 1; i < pi.count_hashes.size(); ++i)
        if (pi.count_hashes[i] <= pi.count_hashes[i - 1]) return "stored counts out of order were accepted";
    // the parts are loaded as a run with the written settings loads them
    const seeding_settings &z = *stored;
    if (z.choice != "randstrobes" || z.n != 2 || z.k != 20 || z.k2 != 0 || z.w_min != 21 || z.w_max != 70)
        return {};
    const std::vector<uint32_t> &lengths = source.meta.lengths;
    for (size_t p = 0; p < pi.n_parts; ++p) {
        seed_index idx;
        if (const std::string e = load_index_part(source, pi, p, plan, 1, idx); !e.empty())
            return one_line_naming(e, path);
        const vector_index &t = idx.table;
        for (uint64_t i = 0; i < t.n_records; ++i) {
            const index_record r = read_record(t, i);
            const uint32_t ref = record_reference(t, r);
            if (ref >= lengths.size()) return "a record of an unknown reference was accepted";
            const uint32_t s1 = record_ref_start(t, r), s3 = record_ref_end(t, r, 0);
            if (uint64_t{s1} + 20 > lengths[ref] || uint64_t{s3} + 20 > lengths[ref])
                return "a record outside its reference was accepted";
        }
    }
    for (const uint32_t cutoff : {uint32_t{1}, uint32_t{3}, uint32_t{1000}}) {
        std::vector<uint64_t> blocked;
        bool again = false;
        if (const std::string e = blocked_hashes(source, pi, plan, cutoff, 1, blocked, again); !e.empty())
            return one_line_naming(e, path);
        if (!std::is_sorted(blocked.begin(), blocked.end())) return "blocked hashes out of order";
    }
    return {};
}

}  // namespace fuzz_part_index_file_target

KELVANE_FUZZ_ENTRY(fuzz_part_index_file_target::check_input)

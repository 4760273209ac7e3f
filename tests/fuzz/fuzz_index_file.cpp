// Fuzz target: loading an index file. The first byte chooses the kind of
// file. Bit 0 set: the rest of the input is the file, after the magic bytes
// (so every input gets past the first-byte test). Bit 0 clear: the input
// describes the file's contents (references, index numbers, records, bucket
// offsets, reference numbers), which are written as a well-formed file with
// valid checksums, so that the structural checks are what is tested; bit 1
// makes the bucket offsets ascending, so that most files reach the record
// checks and the lookups. Bit 2 set (with bit 0 clear): a genuine index of
// random references is written, then changed where the input says (bytes of
// its arrays, its settings, names and lengths) and written again with its
// checksums recomputed, so that the checks behind the checksums are what is
// tested. A file that is accepted must give an index whose every lookup
// stays inside its arrays and whose every record names a reference and lies
// inside it.
#include <string>
#include <vector>

#include "../support/crafted_index.hpp"
#include "fuzz_support.hpp"
#include "run/index_build.hpp"
#include "store/index_file.hpp"

namespace fuzz_index_file_target {

// Writes the file that the input describes.
inline std::string write_described(fuzz_support::byte_reader &in, const std::string &path, bool ascending) {
    index_file_meta meta;
    meta.seeding = {"randstrobes", 2, 20, 0, 0, 21, 70, 60};
    const int refs = in.next() % 5;
    for (int r = 0; r < refs; ++r) {
        meta.names.push_back(std::string(1, static_cast<char>('a' + r)));
        meta.lengths.push_back(in.next_u32() % 3000);
    }
    // a layout near the one written for k 20 (or any), records of random bits
    const uint64_t record_bytes = in.next() & 1 ? 16 : 8;
    const seed_index_values values = {uint64_t{in.next()} % 44,
                                      in.next_u32() % 300,
                                      in.next() % 16 == 0 ? uint64_t{in.next()} % 20 : record_bytes,
                                      in.next() & 1 ? uint64_t{40} : uint64_t{in.next()} % 70,
                                      uint64_t{in.next()} % 4,
                                      in.next() & 1 ? uint64_t{12} : uint64_t{in.next()} % 36,
                                      uint64_t{in.next()} % 37,
                                      static_cast<uint64_t>(static_cast<int64_t>(in.next()) - 128)};
    const size_t n_records = in.next();
    std::string records(n_records * record_bytes, '\0');
    for (char &c : records) c = static_cast<char>(in.next());
    std::vector<index_escape> escapes(in.next() % 4);
    uint64_t at = 0;
    for (index_escape &e : escapes) {
        at += in.next() % 8;
        e = {at, in.next_u32() % 4000};
    }
    // usually the count that the bucket bits ask for, sometimes not
    const uint64_t bits = values[0];
    size_t n_starts = bits <= 12 ? 2 * ((size_t{1} << bits) + 1) : in.next();  // (start, fingerprint) pairs
    if (in.next() % 8 == 0) n_starts = in.next();
    std::vector<uint32_t> starts(n_starts);
    uint64_t sum = 0;
    for (size_t b = 0; b < n_starts; ++b) {
        if (ascending) {
            if (b % 2 == 1) {
                starts[b] = in.next() % 4 == 0 ? 0 : in.next_u32();
                continue;
            }
            starts[b] = static_cast<uint32_t>(std::min<uint64_t>(sum, n_records));
            sum += in.next() % 3;
        } else {
            starts[b] = in.next();
        }
    }
    if (ascending && starts.size() >= 2 && in.next() % 4 != 0) {
        starts[starts.size() - 2] = static_cast<uint32_t>(n_records);
        starts.back() = 0;
    }
    std::vector<uint32_t> ref_ids(in.next() % 4);
    for (uint32_t &id : ref_ids) id = in.next() % 6;
    const std::vector<index_array> arrays = {
        {1, 8, values.data(), sizeof values},
        {2, static_cast<uint32_t>(record_bytes), records.data(), records.size()},
        {3, 4, starts.data(), starts.size() * 4},
        {4, 4, ref_ids.data(), ref_ids.size() * 4},
        {5, sizeof(index_escape), escapes.data(), escapes.size() * sizeof(index_escape)},
    };
    output_set out;
    if (const std::string e = open_index_file(path, {}, {}, out); !e.empty()) return e;
    return write_index_file(out, meta, arrays, 1);
}

// Writes a genuine index of random references (randstrobes, k 20), changed
// as the input says, with its checksums recomputed.
inline std::string write_mutated(fuzz_support::byte_reader &in, const std::string &path) {
    index_file_meta meta;
    meta.seeding = {"randstrobes", 2, 20, 0, 0, 21, 70, 60};
    three_pos_index tmp;
    const int refs = 1 + in.next() % 4;
    uint32_t state = in.next_u32() | 1;
    for (int r = 0; r < refs; ++r) {
        std::string seq(200 + in.next() * 8, 'A');
        for (char &c : seq) {
            state = state * 1664525u + 1013904223u;
            c = "ACGT"[state >> 30];
        }
        meta.names.push_back("r" + std::to_string(r));
        meta.lengths.push_back(static_cast<uint32_t>(seq.size()));
        mers_vector seeds = seq_to_randstrobes2(2, 20, 21, 70, seq, static_cast<uint32_t>(r));
        if (!seeds.empty()) tmp[static_cast<uint32_t>(r)] = std::move(seeds);
    }
    seed_index built;
    uint64_t unique = 0;
    if (!build_vector_index(tmp, built.table, unique, 1, UINT32_MAX, uint64_t{1} << 40)) return "the index could not be built";
    seed_index_values values;
    output_set out;
    if (const std::string e = open_index_file(path, {}, {}, out); !e.empty()) return e;
    if (const std::string e = write_index_file(out, meta, seed_index_arrays(built, values), 1); !e.empty()) return e;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "cannot read the index file back";
    std::string bytes;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    crafted::index_file_parts parts;
    if (!crafted::split(bytes, parts)) return "cannot take the index file apart";
    for (int edits = 1 + in.next() % 8; edits > 0; --edits) {
        const uint8_t what = in.next() % 7;
        if (what < 5) {
            std::string &a = parts.arrays[what];
            if (!a.empty()) a[in.next_u32() % a.size()] ^= static_cast<char>(in.next() | 1);
        } else if (what == 5) {
            seeding_settings &z = parts.meta.seeding;
            int *fields[] = {&z.n, &z.k, &z.k2, &z.k_boundary, &z.w_min, &z.w_max, &z.strobe_fraction};
            *fields[in.next() % 7] = static_cast<int>(in.next_u32() % 80) - 8;
        } else {
            const size_t r = in.next() % parts.meta.names.size();
            if (in.next() & 1) parts.meta.lengths[r] = in.next_u32() % 4000;
            else parts.meta.names[r] += static_cast<char>(in.next());
        }
    }
    return fuzz_support::write_plain(path, crafted::join(parts)) ? "" : "cannot write the changed index file";
}

// Problems with loading one file: empty when the loader behaved.
inline std::string check_input(const uint8_t *data, size_t size) {
    fuzz_support::byte_reader in{data, size};
    const uint8_t mode = in.next();
    const std::string &path = fuzz_support::temp_path();
    if (mode & 1) {
        if (!fuzz_support::write_plain(path, std::string(index_file_magic, sizeof index_file_magic) + in.rest()))
            return "cannot write the temporary file";
    } else if (mode & 4) {
        if (const std::string e = write_mutated(in, path); !e.empty()) return "cannot write the index file: " + e;
    } else if (const std::string e = write_described(in, path, (mode & 2) != 0); !e.empty()) {
        return "cannot write the index file: " + e;
    }

    std::optional<seeding_settings> stored;
    const std::string peeked = peek_index_file(path, stored);
    loaded_index_file file;
    std::string error = load_index_file(path, 1, file);
    seed_index idx;
    // the checks that a run with the stored settings makes (for randstrobes, k 20, as written)
    const bool as_written = stored && stored->choice == "randstrobes" && stored->n == 2 && stored->k == 20;
    const uint32_t seed_k = as_written ? 20 : 1;
    if (error.empty()) error = seed_index_from_file(file, path, 1, seed_k, as_written, as_written ? uint64_t{1} << 40 : 0, idx);
    if (!error.empty()) {
        if (error.find('\n') != std::string::npos) return "a multi-line error: " + error;
        if (error.find(path) == std::string::npos) return "the error does not name the file: " + error;
        return {};
    }
    if (!peeked.empty() || !stored) return "the peek refused a file that loads: " + peeked;
    if (!(mode & 1) && stored->choice != "randstrobes") return "the settings did not come back";

    // Every record names a reference and lies inside it.
    const vector_index &t = idx.table;
    const std::vector<uint32_t> &lengths = file.meta.lengths;
    for (uint64_t i = 0; i < t.n_records; ++i) {
        const index_record r = read_record(t, i);
        const uint32_t ref = record_reference(t, r);
        if (ref >= lengths.size()) return "a record of an unknown reference was accepted";
        const uint32_t s1 = record_ref_start(t, r), s3 = record_ref_end(t, r, 0);
        if (uint64_t{s1} + seed_k > lengths[ref] || uint64_t{s3} + seed_k > lengths[ref])
            return "a record outside its reference was accepted";
        if (as_written && s3 < s1)
            return "a record with its strobes out of order was accepted";
    }
    // Lookups of every record's own hash, and of other hashes, stay inside.
    const auto look = [&](uint64_t mixed) -> std::string {
        prefetch_bucket(t, mixed);
        prefetch_records(t, mixed);
        seed_run run{};
        if (find_mixed_run(t, mixed, run) && (run.count == 0 || run.offset + run.count > t.n_records))
            return "a run outside the records";
        return {};
    };
    for (uint64_t i = 0; i < t.n_records; ++i) {
        const int bits = t.bucket_bits;
        uint64_t bucket = 0;
        while (bucket + 1 < (uint64_t{1} << bits) && bucket_start(t, bucket + 1) <= i) ++bucket;
        const uint64_t mixed = (bucket << (t.layout.hash_bits - bits)) | record_rest(t, i);
        if (const std::string e = look(mixed); !e.empty()) return e;
    }
    for (uint64_t m : {uint64_t{0}, ~uint64_t{0}, uint64_t{1} << 63, uint64_t{0x123456789abcdef}})
        if (const std::string e = look(m); !e.empty()) return e;
    return {};
}

}  // namespace fuzz_index_file_target

KELVANE_FUZZ_ENTRY(fuzz_index_file_target::check_input)

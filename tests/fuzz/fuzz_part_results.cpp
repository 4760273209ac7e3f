// Fuzz target: opening a part results file (--merge) and reading back the
// lists of its queries. The first byte chooses the kind of file. Bit 0 set:
// the rest of the input is the file, after the magic bytes (so every input
// gets past the first test). Bit 0 clear: the input describes the file's
// contents (the query count, each query's lists or none, list sizes that may
// lie, NAMs anywhere, offsets that may point anywhere, counts in header and
// trailer that may differ), which are written with valid checksums, so that
// the checks behind the checksums are what is tested. A file that is opened
// must give, for every query, either one error line naming the file or NAMs
// that lie on a reference of the index, within it and within the query, and
// never more NAMs than the file has room for.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/crafted_part_results.hpp"
#include "fuzz_support.hpp"
#include "parts/part_merge.hpp"
#include "store/part_results_file.hpp"

namespace fuzz_part_results_target {

// The index the lists are checked against, and the length of every query.
inline const std::vector<uint32_t> &ref_lengths() {
    static const std::vector<uint32_t> lengths = {1000, 500, 2000};
    return lengths;
}
constexpr uint32_t query_length = 200;

// The bytes of the file that the input describes.
inline std::string write_described(fuzz_support::byte_reader &in) {
    crafted_results::file f;
    const char magic[8] = {'\x89', 'K', 'L', 'V', 'N', 'A', 'M', '\n'};
    std::memcpy(f.h.magic, magic, sizeof magic);
    f.h.version = part_results_version;
    f.h.byte_order = 0x01020304;
    f.h.part = 1;
    f.h.n_parts = 2;
    const uint64_t n_queries = in.next() % 12;
    std::vector<uint64_t> offsets(n_queries, crafted_results::no_nams);
    for (uint64_t q = 0; q < n_queries; ++q) {
        if (in.next() % 3 == 0) continue;  // no NAMs
        offsets[q] = sizeof(crafted_results::header) + f.body.size();
        uint64_t sizes[2] = {uint64_t{in.next()} % 4, uint64_t{in.next()} % 4};
        const uint64_t real = sizes[0] + sizes[1];
        // sometimes sizes that claim more than there is, up to 2^64 - 1
        if (in.next() % 8 == 0) sizes[in.next() & 1] = in.next() & 1 ? in.next_u32() : ~uint64_t{0} - in.next();
        f.body.append(reinterpret_cast<const char *>(sizes), sizeof sizes);
        for (uint64_t i = 0; i < real; ++i) {
            // mostly within the index and the query
            const bool wild = in.next() % 8 == 0;
            nam n;
            n.ref_id = wild ? in.next_u32() : in.next() % 3;
            const uint32_t ref_len = n.ref_id < 3 ? ref_lengths()[n.ref_id] : 1000;
            n.query_s = wild ? in.next_u32() : in.next_u32() % query_length;
            n.query_e = wild ? in.next_u32() : n.query_s + 1 + in.next_u32() % (query_length - n.query_s);
            n.ref_s = wild ? in.next_u32() : in.next_u32() % ref_len;
            n.ref_e = wild ? in.next_u32() : n.ref_s + 1 + in.next_u32() % (ref_len - n.ref_s);
            n.n_hits = 1 + in.next();
            n.previous_query_start = n.query_s;
            n.previous_ref_start = n.ref_s;
            f.body.append(reinterpret_cast<const char *>(&n), sizeof n);
        }
    }
    for (uint64_t &at : offsets)
        if (in.next() % 10 == 0) at = in.next() & 1 ? in.next_u32() % 400 : ~uint64_t{0} - in.next();
    f.t.offsets_at = sizeof(crafted_results::header) + f.body.size();
    f.body.append(reinterpret_cast<const char *>(offsets.data()), offsets.size() * 8);
    f.t.n_queries = n_queries;
    f.h.n_queries = n_queries;
    if (in.next() % 16 == 0) f.t.n_queries = in.next();
    if (in.next() % 16 == 0) f.h.n_queries = in.next();
    if (in.next() % 16 == 0) f.t.offsets_at = in.next_u32() % 600;
    f.h.queries_low = in.next_u32();
    return crafted_results::join(f);
}

// Problems with opening and reading one file: empty when the loader behaved.
inline std::string check_input(const uint8_t *data, size_t size) {
    fuzz_support::byte_reader in{data, size};
    const uint8_t mode = in.next();
    const std::string &path = fuzz_support::temp_path();
    const std::string bytes = mode & 1 ? std::string("\x89KLVNAM\n", 8) + in.rest() : write_described(in);
    if (!fuzz_support::write_plain(path, bytes)) return "cannot write the temporary file";

    const auto bad_line = [&](const std::string &error) -> std::string {
        if (error.find('\n') != std::string::npos) return "a multi-line error: " + error;
        if (error.find("'" + path + "'") == std::string::npos) return "the error does not name the file: " + error;
        return {};
    };
    spill_file file;
    part_lists spill;
    part_results_identity id;
    if (const std::string error = open_part_results(path, file, spill, id); !error.empty()) {
        close_spill_file(file);
        return bad_line(error);
    }
    if (spill.offsets.size() != spill.queries.queries)
        return "the table of queries does not match the query count";
    std::string problem;
    const std::vector<const part_lists *> spills = {&spill};
    for (uint64_t q = 0; q < spill.queries.queries && problem.empty(); ++q) {
        query_nams nams;
        try {
            merge_part_nams(spills, q, query_length, ref_lengths(), nams);
        } catch (const std::runtime_error &e) {
            problem = bad_line(e.what());
            break;
        }
        if ((nams.forward.size() + nams.reverse.size()) * sizeof(nam) > bytes.size())
            problem = "more NAMs than the file has room for";
        for (const std::vector<nam> *list : {&nams.forward, &nams.reverse})
            for (const nam &n : *list) {
                if (n.ref_id >= ref_lengths().size()) problem = "a NAM of an unknown reference was accepted";
                else if (n.ref_s >= ref_lengths()[n.ref_id] || n.ref_e > ref_lengths()[n.ref_id])
                    problem = "a NAM outside its reference was accepted";
                else if (n.query_s >= query_length || n.query_e > query_length)
                    problem = "a NAM outside its query was accepted";
            }
    }
    close_spill_file(file);
    return problem;
}

}  // namespace fuzz_part_results_target

KELVANE_FUZZ_ENTRY(fuzz_part_results_target::check_input)

// Building the seed index: seeds spread over partitions of the mixed hash as
// they arrive, then each partition counted into its buckets, scattered once
// and its buckets finished while they are in cache.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <tuple>
#include <type_traits>

#include "index.hpp"
#include "parallel.hpp"

namespace {

// Anonymous memory from the system, given back as soon as it is freed (the
// allocator would keep much of it), on huge pages when asked and large.
struct mapped_buffer {
    void *data = nullptr;
    size_t bytes = 0;
    mapped_buffer() = default;
    explicit mapped_buffer(size_t n, bool huge = false) : bytes(n) {
        if (n == 0) return;
        data = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (data == MAP_FAILED) {
            data = nullptr;
            throw std::bad_alloc();
        }
#ifdef MADV_HUGEPAGE
        if (huge && n >= (size_t{32} << 20)) madvise(data, n, MADV_HUGEPAGE);
#endif
    }
    mapped_buffer(const mapped_buffer &) = delete;
    mapped_buffer &operator=(const mapped_buffer &) = delete;
    mapped_buffer(mapped_buffer &&o) noexcept : data(o.data), bytes(o.bytes) { o.data = nullptr; }
    mapped_buffer &operator=(mapped_buffer &&o) noexcept {
        std::swap(data, o.data);
        std::swap(bytes, o.bytes);
        return *this;
    }
    ~mapped_buffer() {
        if (data) munmap(data, bytes);
    }
};

// What an index built here owns.
struct owned_arrays {
    mapped_buffer records;
    mapped_buffer starts;
    std::vector<uint32_t> ref_ids;
};

// The fewest and the most partitions, and about how many seeds each holds:
// a partition's records and bucket counters then fit in cache while it is
// finished.
constexpr int min_partition_bits = 8;
constexpr int max_partition_bits = 12;
constexpr uint64_t seeds_per_partition = 32768;
constexpr uint32_t chunk_records = 4096;
constexpr size_t chunks_per_slab = 512;

// A seed while the index is built; its reference is that of its segment.
struct pending_seed {
    uint64_t mixed;
    uint32_t strobe1_pos;
    uint32_t strobe3_pos;
};

// Consecutive seeds of one part of one reference, in the part's order.
struct segment {
    uint64_t order;
    uint32_t ref;
    uint32_t count;
    pending_seed *data;
};

struct partition {
    std::mutex m;
    std::vector<pending_seed *> chunks;
    uint32_t used_in_last = chunk_records;
    std::vector<segment> segments;
    uint64_t records = 0;
};

bool anchor_order(const seed &a, const seed &b) {
    return std::tie(a.strobe1_pos, a.strobe2_pos, a.strobe3_pos) <
           std::tie(b.strobe1_pos, b.strobe2_pos, b.strobe3_pos);
}

// Stable insertion sort by key for the few records of a bucket.
void sort_bucket(index_record *b, index_record *e) {
    if (e - b > 32) {
        std::stable_sort(b, e, [](const index_record &x, const index_record &y) { return x.key < y.key; });
        return;
    }
    for (index_record *i = b + 1; i < e; ++i) {
        const index_record x = *i;
        index_record *j = i;
        while (j > b && x.key < (j - 1)->key) {
            *j = *(j - 1);
            --j;
        }
        *j = x;
    }
}

}  // namespace

// Small chunks keep the room left over in the partitions' last chunks
// small; they come from large slabs, and each is given back to the system
// on its own once its partition is finished.
struct index_builder {
    int part_bits = min_partition_bits;
    bool huge_pages = false;
    std::vector<partition> parts;
    std::mutex slab_lock;
    std::vector<mapped_buffer> slabs;
    size_t used_in_slab = chunks_per_slab;
};

namespace {

pending_seed *new_chunk(index_builder &b) {
    std::lock_guard<std::mutex> lock(b.slab_lock);
    if (b.used_in_slab == chunks_per_slab) {
        b.slabs.emplace_back(sizeof(pending_seed) * chunk_records * chunks_per_slab);
        b.used_in_slab = 0;
    }
    return static_cast<pending_seed *>(b.slabs.back().data) + chunk_records * b.used_in_slab++;
}

void free_chunks(partition &part) {
    for (pending_seed *c : part.chunks) madvise(c, sizeof(pending_seed) * chunk_records, MADV_DONTNEED);
    std::vector<pending_seed *>().swap(part.chunks);
}

}  // namespace

void index_builder_deleter::operator()(index_builder *b) const { delete b; }

index_builder_ptr new_index_builder(uint64_t expected_seeds, bool huge_pages) {
    index_builder_ptr b(new index_builder);
    b->huge_pages = huge_pages;
    b->part_bits = std::clamp(static_cast<int>(std::bit_width(expected_seeds / seeds_per_partition)),
                              min_partition_bits, max_partition_bits);
    b->parts = std::vector<partition>(size_t{1} << b->part_bits);
    return b;
}

void add_reference_seeds(index_builder &builder, uint64_t order, uint32_t ref, mers_vector &seeds) {
    if (seeds.empty()) return;
    // the runs keep the seeds' order within a reference
    if (!std::is_sorted(seeds.begin(), seeds.end(), anchor_order))
        std::stable_sort(seeds.begin(), seeds.end(), anchor_order);
    const size_t n_partitions = builder.parts.size();
    const int shift = 64 - builder.part_bits;
    thread_local std::vector<uint32_t> counts, next_span;
    counts.assign(n_partitions, 0);
    next_span.assign(n_partitions, 0);
    for (const seed &s : seeds) ++counts[mix_seed_hash(s.seed_hash) >> shift];

    // Room in every partition, taken under its lock; filled outside it.
    struct span {
        pending_seed *at;
        uint32_t left;
    };
    thread_local std::vector<span> spans;
    spans.clear();
    for (size_t p = 0; p < n_partitions; ++p) {
        next_span[p] = static_cast<uint32_t>(spans.size());
        uint32_t want = counts[p];
        if (want == 0) continue;
        partition &part = builder.parts[p];
        std::lock_guard<std::mutex> lock(part.m);
        part.records += want;
        while (want > 0) {
            if (part.used_in_last == chunk_records) {
                part.chunks.push_back(new_chunk(builder));
                part.used_in_last = 0;
            }
            const uint32_t take = std::min(want, chunk_records - part.used_in_last);
            pending_seed *at = part.chunks.back() + part.used_in_last;
            part.segments.push_back({order, ref, take, at});
            spans.push_back({at, take});
            part.used_in_last += take;
            want -= take;
        }
    }
    for (const seed &s : seeds) {
        const uint64_t m = mix_seed_hash(s.seed_hash);
        const size_t p = m >> shift;
        span *sp = &spans[next_span[p]];
        if (sp->left == 0) sp = &spans[++next_span[p]];
        *sp->at++ = {m, s.strobe1_pos, s.strobe3_pos};
        --sp->left;
    }
}

bool finish_index(index_builder &builder, vector_index &idx, uint64_t &unique_mers, int n_threads,
                  uint64_t max_run) {
    idx = vector_index{};
    unique_mers = 1;
    uint64_t n = 0;
    std::vector<uint32_t> refs;
    for (partition &part : builder.parts) {
        n += part.records;
        for (const segment &s : part.segments) refs.push_back(s.ref);
    }
    std::sort(refs.begin(), refs.end());
    refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    const auto release = [&builder] {
        for (partition &part : builder.parts) {
            std::vector<pending_seed *>().swap(part.chunks);
            std::vector<segment>().swap(part.segments);
            part.used_in_last = chunk_records;
            part.records = 0;
        }
        std::vector<mapped_buffer>().swap(builder.slabs);
        builder.used_in_slab = chunks_per_slab;
    };
    if (n == 0) {
        release();
        return true;
    }

    // About one bucket per record (the power of two nearest the number of
    // records), but never fewer bits than the local reference numbers need:
    // they share the key's low bits with the bucket's, and many short
    // references of a seed or two each have more numbers than records halve.
    const int part_bits = builder.part_bits;
    const size_t n_partitions = builder.parts.size();
    int bits = static_cast<int>(std::bit_width(n - 1));
    if (bits > 0 && static_cast<double>(n) * 1.4142135623730951 < std::ldexp(1.0, bits)) --bits;
    bits = std::max({min_partition_bits, bits, static_cast<int>(std::bit_width(refs.size() - 1))});
    const uint64_t n_buckets = uint64_t{1} << bits;
    const bool dense = refs.back() < n_buckets;  // references numbered as they are
    const bool wide = n >= (uint64_t{1} << 32);

    auto owned = std::make_shared<owned_arrays>();
    owned->records = mapped_buffer(n * sizeof(index_record), builder.huge_pages);
    owned->starts = mapped_buffer((n_buckets + 1) * (wide ? 8 : 4), builder.huge_pages);
    if (!dense) owned->ref_ids = refs;
    auto *records = static_cast<index_record *>(owned->records.data);
    auto *starts32 = wide ? nullptr : static_cast<uint32_t *>(owned->starts.data);
    auto *starts64 = wide ? static_cast<uint64_t *>(owned->starts.data) : nullptr;
    const auto set_start = [&](uint64_t b, uint64_t v) {
        if (wide) starts64[b] = v;
        else starts32[b] = static_cast<uint32_t>(v);
    };

    std::vector<uint64_t> base(n_partitions + 1, 0);
    for (size_t p = 0; p < n_partitions; ++p) base[p + 1] = base[p] + builder.parts[p].records;
    // A partition covers per_part buckets; with fewer buckets than partitions
    // it covers a part of one bucket, whose start the first such part sets.
    const int local_bits = std::max(bits - part_bits, 0);
    const uint64_t per_part = uint64_t{1} << local_bits;
    const int shift = 64 - part_bits - local_bits;
    const int parts_per_bucket_bits = std::max(part_bits - bits, 0);
    std::atomic<uint64_t> distinct{0};
    std::atomic<bool> too_long{false};

    parallel_for_each(n_threads, n_partitions, [&](size_t p) {
        partition &part = builder.parts[p];
        std::stable_sort(part.segments.begin(), part.segments.end(),
                         [](const segment &a, const segment &b) { return a.order < b.order; });
        thread_local std::vector<uint64_t> pos;  // bucket counts, then where the next record goes
        pos.assign(per_part, 0);
        for (const segment &s : part.segments)
            for (uint32_t i = 0; i < s.count; ++i) ++pos[(s.data[i].mixed >> shift) & (per_part - 1)];
        uint64_t sum = base[p];
        for (uint64_t b = 0; b < per_part; ++b) {
            const uint64_t here = pos[b];
            pos[b] = sum;
            if ((p & ((size_t{1} << parts_per_bucket_bits) - 1)) == 0)
                set_start((p >> parts_per_bucket_bits) * per_part + b, sum);
            sum += here;
        }
        for (const segment &s : part.segments) {
            const uint64_t local =
                dense ? s.ref : static_cast<uint64_t>(std::lower_bound(refs.begin(), refs.end(), s.ref) - refs.begin());
            for (uint32_t i = 0; i < s.count; ++i) {
                const pending_seed &x = s.data[i];
                records[pos[(x.mixed >> shift) & (per_part - 1)]++] = {(x.mixed << bits) | local, x.strobe1_pos,
                                                                       x.strobe3_pos};
            }
        }
        free_chunks(part);
        std::vector<segment>().swap(part.segments);

        uint64_t found = 0;
        uint64_t lo = base[p];
        for (uint64_t b = 0; b < per_part; ++b) {
            const uint64_t hi = pos[b];
            sort_bucket(records + lo, records + hi);
            for (uint64_t i = lo; i < hi;) {
                const uint64_t hash_part = records[i].key >> bits;
                uint64_t j = i + 1;
                while (j < hi && (records[j].key >> bits) == hash_part) ++j;
                if (j - i > max_run) too_long = true;
                ++found;
                i = j;
            }
            lo = hi;
        }
        distinct += found;
    });
    release();
    if (too_long) return false;
    set_start(n_buckets, n);

    idx.records = records;
    idx.n_records = n;
    idx.starts32 = starts32;
    idx.starts64 = starts64;
    idx.ref_ids = dense ? nullptr : owned->ref_ids.data();
    idx.n_ref_ids = dense ? 0 : static_cast<uint32_t>(owned->ref_ids.size());
    idx.bucket_bits = bits;
    idx.entries = distinct;
    idx.storage = std::move(owned);
    unique_mers = idx.entries;
    return true;
}

bool build_vector_index(three_pos_index &tmp_index, vector_index &idx, uint64_t &unique_mers,
                        int n_threads, uint64_t max_run) {
    std::vector<uint32_t> refs;
    for (const auto &entry : tmp_index) refs.push_back(entry.first);
    std::sort(refs.begin(), refs.end());
    index_builder_ptr builder = new_index_builder();
    for (size_t i = 0; i < refs.size(); ++i) {
        mers_vector &part = tmp_index[refs[i]];
        add_reference_seeds(*builder, i, refs[i], part);
        mers_vector().swap(part);
    }
    return finish_index(*builder, idx, unique_mers, n_threads, max_run);
}

vector_index_arrays index_arrays(const vector_index &idx) {
    vector_index_arrays a;
    a.records = idx.records;
    a.n_records = idx.n_records;
    a.bucket_starts = idx.starts32 ? static_cast<const void *>(idx.starts32) : static_cast<const void *>(idx.starts64);
    a.start_bytes = idx.starts64 ? 8 : 4;
    a.ref_ids = idx.ref_ids;
    a.n_ref_ids = idx.n_ref_ids;
    a.bucket_bits = idx.bucket_bits;
    a.entries = idx.entries;
    return a;
}

namespace {

// The seed hash is checked in the first record of every hash_sample-th bucket.
constexpr uint64_t hash_sample = 8;

// The first fault among buckets [lo, hi) of arrays a, or an empty string;
// distinct receives the distinct hashes found there.
std::string check_buckets(const vector_index_arrays &a, const index_record_bounds &bounds, uint64_t lo, uint64_t hi,
                          uint64_t &distinct_out) {
    const bool wide = a.start_bytes == 8;
    const auto *s32 = static_cast<const uint32_t *>(a.bucket_starts);
    const auto *s64 = static_cast<const uint64_t *>(a.bucket_starts);
    const auto at = [&](uint64_t b) -> uint64_t { return wide ? s64[b] : s32[b]; };
    for (uint64_t b = lo; b < hi; ++b)
        if (at(b) > at(b + 1)) return "bucket offsets out of order";
    if (at(hi) > a.n_records) return "bucket offsets that do not span the records";
    const int bits = a.bucket_bits;
    const uint64_t local_mask = (uint64_t{1} << bits) - 1;
    uint64_t distinct = 0;  // counted here: the callers' counters share cache lines
    for (uint64_t b = lo; b < hi; ++b) {
        const uint64_t end = at(b + 1);
        for (uint64_t i = at(b); i < end; ++i) {
            const index_record &r = a.records[i];
            if (i > at(b)) {
                const uint64_t before = a.records[i - 1].key;
                if (r.key < before) return "records out of order in bucket " + std::to_string(b);
                if ((r.key >> bits) != (before >> bits)) ++distinct;
            } else {
                ++distinct;
            }
            const uint64_t local = r.key & local_mask;
            if (a.n_ref_ids != 0 && local >= a.n_ref_ids) return "a record of an unknown reference";
            if (!bounds.lengths) continue;
            const uint64_t ref = a.n_ref_ids != 0 ? a.ref_ids[local] : local;
            if (ref >= bounds.n_refs)
                return "seed record " + std::to_string(i) + " of reference " + std::to_string(ref) + ", past the " +
                       std::to_string(bounds.n_refs) + " references";
            if (bounds.hash_limit != 0 && b % hash_sample == 0 && i == at(b) &&
                unmix_seed_hash((b << (64 - bits)) | (r.key >> bits)) >= bounds.hash_limit)
                return "seed record " + std::to_string(i) + " in bucket " + std::to_string(b) +
                       " with a hash that the stored settings cannot give (another k, or another bucket)";
            if (bounds.ordered && r.strobe3_pos < r.strobe1_pos)
                return "seed record " + std::to_string(i) + " whose last strobe (at " + std::to_string(r.strobe3_pos) +
                       ") comes before its first (at " + std::to_string(r.strobe1_pos) + ")";
            const uint64_t len = bounds.lengths[ref];
            if (uint64_t{r.strobe1_pos} + bounds.seed_k > len || uint64_t{r.strobe3_pos} + bounds.seed_k > len)
                return "seed record " + std::to_string(i) + " outside its reference " + std::to_string(ref) +
                       " (strobes at " + std::to_string(r.strobe1_pos) + " and " + std::to_string(r.strobe3_pos) +
                       ", " + std::to_string(bounds.seed_k) + " bases each, in a sequence of " + std::to_string(len) +
                       ")";
        }
    }
    distinct_out = distinct;
    return {};
}

// The records of buckets [first, last) without branches that depend on the
// data; starts marks, as bits from first, the records that open a bucket,
// and last_start[ref] is the last position where a strobe of k bases fits
// in reference ref (-1: none). Compiled once for each kind of index, so that
// the loop holds only the checks that apply.
template <bool with_ids, bool with_lengths, bool ordered>
bool records_pass(const vector_index_arrays &a, const index_record_bounds &bounds, const int64_t *last_start,
                  uint64_t first, uint64_t last, const uint64_t *starts, uint64_t &distinct_out) {
    const uint64_t local_mask = (uint64_t{1} << a.bucket_bits) - 1;
    const uint64_t n_ids = a.n_ref_ids;
    const uint64_t n_refs = bounds.n_refs;
    bool bad = false;
    uint64_t distinct = 0;
    uint64_t before = 0;
    for (uint64_t group = first; group < last; group += 64) {
        uint64_t opening = starts[(group - first) >> 6];
        const uint64_t end = std::min(group + 64, last);
        for (uint64_t i = group; i < end; ++i, opening >>= 1) {
            const index_record &r = a.records[i];
            const bool opens = opening & 1;
            bad |= !opens & (r.key < before);
            // a new hash: a key that differs from the one before above the local number
            distinct += opens | ((r.key ^ before) > local_mask);
            before = r.key;
            const uint64_t local = r.key & local_mask;
            if constexpr (with_ids) bad |= local >= n_ids;
            if constexpr (with_lengths) {
                uint64_t ref = local;
                if constexpr (with_ids) ref = a.ref_ids[std::min(local, n_ids - 1)];
                bad |= ref >= n_refs;
                const int64_t fits = last_start[std::min(ref, n_refs - 1)];
                if constexpr (ordered) {
                    bad |= r.strobe3_pos < r.strobe1_pos;
                    bad |= int64_t{r.strobe3_pos} > fits;
                } else {
                    bad |= int64_t{std::max(r.strobe1_pos, r.strobe3_pos)} > fits;
                }
            }
        }
    }
    distinct_out = distinct;
    return !bad;
}

// check_buckets without branches that depend on the data, for the pass over
// every record: true when buckets [lo, hi) hold no fault (then distinct is
// their distinct-hash count); false sends the caller to check_buckets for
// the description.
bool buckets_pass(const vector_index_arrays &a, const index_record_bounds &bounds, const int64_t *last_start,
                  uint64_t lo, uint64_t hi, uint64_t &distinct_out) {
    const bool wide = a.start_bytes == 8;
    const auto *s32 = static_cast<const uint32_t *>(a.bucket_starts);
    const auto *s64 = static_cast<const uint64_t *>(a.bucket_starts);
    const auto at = [&](uint64_t b) -> uint64_t { return wide ? s64[b] : s32[b]; };
    const uint64_t first = at(lo), last = at(hi);
    if (first > last || last > a.n_records) return false;
    // The offsets in order, and the first records of the buckets as bits:
    // with the offsets ascending a word is gathered in a register and stored
    // once it is complete (an or into memory per bucket would wait on the one
    // before); offsets out of order, kept inside the bits, only fail the pass.
    thread_local std::vector<uint64_t> starts;
    starts.assign((last - first) / 64 + 1, 0);
    bool bad = false;
    uint64_t word = 0, bits_here = 0;
    for (uint64_t b = lo; b < hi; ++b) {
        const uint64_t start = at(b);
        bad |= start > at(b + 1);
        const uint64_t x = std::clamp(start, first, last) - first;
        if ((x >> 6) != word) {
            starts[word] = bits_here;
            word = x >> 6;
            bits_here = 0;
        }
        bits_here |= uint64_t{1} << (x & 63);
    }
    starts[word] = bits_here;
    if (bad) return false;
    if (first == last) {
        distinct_out = 0;
        return true;
    }
    if (bounds.lengths && bounds.n_refs == 0) return false;
    const int bits = a.bucket_bits;
    if (bounds.hash_limit != 0)
        for (uint64_t b = lo; b < hi; b += hash_sample) {
            const uint64_t i = std::min(at(b), last - 1);
            bad |= (at(b) < at(b + 1)) &
                   (unmix_seed_hash((b << (64 - bits)) | (a.records[i].key >> bits)) >= bounds.hash_limit);
        }
    const bool ids = a.n_ref_ids != 0;
    const auto pass = [&](auto with_ids, auto with_lengths, auto ordered) {
        return records_pass<decltype(with_ids)::value, decltype(with_lengths)::value, decltype(ordered)::value>(
            a, bounds, last_start, first, last, starts.data(), distinct_out);
    };
    using yes = std::true_type;
    using no = std::false_type;
    bool good;
    if (!bounds.lengths) good = ids ? pass(yes{}, no{}, no{}) : pass(no{}, no{}, no{});
    else if (bounds.ordered) good = ids ? pass(yes{}, yes{}, yes{}) : pass(no{}, yes{}, yes{});
    else good = ids ? pass(yes{}, yes{}, no{}) : pass(no{}, yes{}, no{});
    return good && !bad;
}

}  // namespace

std::string index_from_arrays(const vector_index_arrays &a, std::shared_ptr<const void> storage,
                              vector_index &idx, const index_record_bounds &bounds, int n_threads) {
    if (a.n_records == 0) {
        if (a.bucket_bits != 0 || a.entries != 0) return "an empty index with buckets or entries";
        idx = vector_index{};
        idx.storage = std::move(storage);
        return {};
    }
    if (a.bucket_bits < min_partition_bits || a.bucket_bits > 40) return "bucket bits out of range";
    if (!a.records || !a.bucket_starts) return "missing arrays";
    const bool wide = a.n_records >= (uint64_t{1} << 32);
    if (a.start_bytes != (wide ? 8 : 4)) return "bucket offsets of the wrong width";
    if (a.entries == 0 || a.entries > a.n_records) return "a distinct-hash count that does not fit the records";
    const uint64_t n_buckets = uint64_t{1} << a.bucket_bits;
    const auto *s32 = static_cast<const uint32_t *>(a.bucket_starts);
    const auto *s64 = static_cast<const uint64_t *>(a.bucket_starts);
    const auto at = [&](uint64_t b) -> uint64_t { return wide ? s64[b] : s32[b]; };
    if (at(0) != 0 || at(n_buckets) != a.n_records) return "bucket offsets that do not span the records";
    if (a.n_ref_ids != 0 && !a.ref_ids) return "missing reference numbers";
    // an index whose reference numbers overflow into the hash bits finds seeds on the wrong references
    if (a.n_ref_ids > n_buckets)
        return std::to_string(a.n_ref_ids) + " references with seeds, more than its " + std::to_string(n_buckets) +
               " buckets can number (build the index file again with -d)";
    if (bounds.lengths)
        for (uint32_t i = 0; i < a.n_ref_ids; ++i)
            if (a.ref_ids[i] >= bounds.n_refs)
                return "reference numbers past its " + std::to_string(bounds.n_refs) + " references";
    // One pass over blocks of buckets; the first fault in bucket order is
    // reported. A block's records (about 16 bytes a bucket) stay in the
    // core's cache from the hash sample to the pass over all of them.
    const uint64_t per_block = uint64_t{1} << 14;
    const uint64_t blocks = (n_buckets + per_block - 1) / per_block;
    std::vector<int64_t> last_start(bounds.lengths ? bounds.n_refs : 0);
    for (size_t r = 0; r < last_start.size(); ++r)
        last_start[r] = int64_t{bounds.lengths[r]} - int64_t{bounds.seed_k};
    std::vector<std::string> faults(blocks);
    std::vector<uint64_t> found(blocks, 0);
    parallel_for_each(n_threads, blocks, [&](size_t blk) {
        const uint64_t lo = blk * per_block;
        const uint64_t hi = std::min(n_buckets, lo + per_block);
        uint64_t distinct = 0;
        if (!buckets_pass(a, bounds, last_start.data(), lo, hi, distinct)) {
            faults[blk] = check_buckets(a, bounds, lo, hi, distinct);
            // the two must agree; should the description miss the fault, it is still one
            if (faults[blk].empty())
                faults[blk] = "a fault in buckets " + std::to_string(lo) + " to " + std::to_string(hi - 1);
        }
        found[blk] = distinct;
    });
    uint64_t distinct = 0;
    for (uint64_t blk = 0; blk < blocks; ++blk) {
        if (!faults[blk].empty()) return faults[blk];
        distinct += found[blk];
    }
    if (distinct != a.entries)
        return "a distinct-hash count of " + std::to_string(a.entries) + " where the records hold " +
               std::to_string(distinct);
    idx = vector_index{};
    idx.records = a.records;
    idx.n_records = a.n_records;
    idx.starts32 = wide ? nullptr : s32;
    idx.starts64 = wide ? s64 : nullptr;
    idx.ref_ids = a.n_ref_ids ? a.ref_ids : nullptr;
    idx.n_ref_ids = a.n_ref_ids;
    idx.bucket_bits = a.bucket_bits;
    idx.entries = a.entries;
    idx.storage = std::move(storage);
    return {};
}

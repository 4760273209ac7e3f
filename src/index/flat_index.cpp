// Building the seed index: seeds spread over partitions of the mixed hash as
// they arrive, then each partition counted into its buckets, scattered once
// and its buckets finished while they are in cache.
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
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
        if (huge && n >= (size_t{2} << 20)) madvise(data, n, MADV_HUGEPAGE);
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
    std::vector<index_escape> escapes;
};

// The fewest and the most partitions, and about how many seeds each holds:
// a partition's records and bucket counters then fit in cache while it is
// finished.
constexpr int min_partition_bits = 8;
constexpr int max_partition_bits = 12;
constexpr uint64_t seeds_per_partition = 32768;
constexpr uint32_t chunk_records = 65536;
constexpr size_t chunks_per_slab = 512;

// A seed while the index is built; its reference is that of its segment,
// the top bits of its mixed hash those of its partition. 12 bytes when the
// mixed hash's other bits fit 32 (hashes bounded by k <= 22 k-mers), else 16.
struct pending_seed_12 {
    uint32_t within;
    uint32_t strobe1_pos;
    uint32_t strobe3_pos;
};
struct pending_seed_16 {
    uint64_t within;
    uint32_t strobe1_pos;
    uint32_t strobe3_pos;
};
static_assert(sizeof(pending_seed_12) == 12 && sizeof(pending_seed_16) == 16);

struct pending_seed {
    uint64_t within;
    uint32_t strobe1_pos;
    uint32_t strobe3_pos;
};

inline void put_pending(unsigned char *at, size_t bytes, const pending_seed &x) {
    if (bytes == 12) {
        const pending_seed_12 y{static_cast<uint32_t>(x.within), x.strobe1_pos, x.strobe3_pos};
        std::memcpy(at, &y, 12);
    } else {
        const pending_seed_16 y{x.within, x.strobe1_pos, x.strobe3_pos};
        std::memcpy(at, &y, 16);
    }
}

inline pending_seed get_pending(const unsigned char *at, size_t bytes) {
    if (bytes == 12) {
        pending_seed_12 y;
        std::memcpy(&y, at, 12);
        return {y.within, y.strobe1_pos, y.strobe3_pos};
    }
    pending_seed_16 y;
    std::memcpy(&y, at, 16);
    return {y.within, y.strobe1_pos, y.strobe3_pos};
}

// Consecutive seeds of one part of one reference, in the part's order.
struct segment {
    uint64_t order;
    uint32_t ref;
    uint32_t count;
    unsigned char *data;
};

struct partition {
    std::mutex m;
    std::vector<unsigned char *> chunks;
    uint32_t used_in_last = chunk_records;
    std::vector<segment> segments;
    uint64_t records = 0;
};

bool anchor_order(const seed &a, const seed &b) {
    return std::tie(a.strobe1_pos, a.strobe2_pos, a.strobe3_pos) <
           std::tie(b.strobe1_pos, b.strobe2_pos, b.strobe3_pos);
}

// A record while its partition is finished.
struct loose_record {
    uint64_t rest;  // the mixed hash's bits kept in the record
    uint32_t local;
    uint32_t strobe1_pos;
    uint32_t strobe3_pos;
};

bool key_below(const loose_record &x, const loose_record &y) {
    return x.rest != y.rest ? x.rest < y.rest : x.local < y.local;
}

// Stable insertion sort by (hash, reference) for the few records of a
// bucket: the order of one reference's seeds is that of their arrival.
void sort_bucket(loose_record *b, loose_record *e) {
    if (e - b < 2) return;  // also an empty partition's, whose array may be none
    if (e - b > 32) {
        std::stable_sort(b, e, key_below);
        return;
    }
    for (loose_record *i = b + 1; i < e; ++i) {
        const loose_record x = *i;
        loose_record *j = i;
        while (j > b && key_below(x, *(j - 1))) {
            *j = *(j - 1);
            --j;
        }
        *j = x;
    }
}

uint64_t low_bits(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// The fields a lookup derives from the layout.
void set_lookup_fields(vector_index &idx) {
    const record_layout &l = idx.layout;
    if (idx.n_records == 0) {
        idx.n_buckets = 0;
        idx.hash_max = 0;
        idx.bucket_shift = 0;
        return;
    }
    idx.n_buckets = uint64_t{1} << idx.bucket_bits;
    idx.hash_max = low_bits(l.hash_bits);
    idx.bucket_shift = l.hash_bits - idx.bucket_bits;
    idx.rest_mask = low_bits(l.hash_bits - idx.bucket_bits);
    idx.pos_shift = l.offset_bits;
    idx.ref_shift = l.offset_bits + l.pos_bits;
    idx.rest_shift = 64 - (l.hash_bits - idx.bucket_bits);
    idx.ref_mask = low_bits(l.ref_bits);
    idx.pos_mask = low_bits(l.pos_bits);
    idx.offset_mask = low_bits(l.offset_bits);
    idx.record_stride = static_cast<uint64_t>(l.record_bytes);
    idx.high_offset = l.record_bytes > 8 ? 8 : 0;
}

// The largest hash bits of a protocol's seeds, and never fewer than the
// partitions take.
constexpr int min_hash_bits = 12;

int hash_bits_of_limit(uint64_t limit) {
    if (limit == 0) return 64;
    return std::max(min_hash_bits, static_cast<int>(std::bit_width(limit - 1)));
}

// The smallest distance field that leaves at most about one seed in 64 to
// the escapes, from the counts of the distances' bit widths, with a bias of
// 0, or of half the field's range below 0 when some last strobes come first.
int offset_bits_needed(const std::array<uint64_t, 34> &forward, const std::array<uint64_t, 34> &backward,
                       uint64_t n) {
    uint64_t back = 0;
    for (uint64_t c : backward) back += c;
    for (int ob = 1; ob < 34; ++ob) {
        uint64_t escaped = 0;
        for (int j = 0; j < 34; ++j) {
            if (back == 0 ? j >= ob : j >= ob - 1) escaped += forward[static_cast<size_t>(j)];
            if (back != 0 && j >= ob) escaped += backward[static_cast<size_t>(j)];
        }
        if (escaped <= n / 64) return ob;
    }
    return 34;
}

}  // namespace

// Small chunks keep the room left over in the partitions' last chunks
// small; they come from large slabs, and each is given back to the system
// on its own once its partition is finished.
struct index_builder {
    int part_bits = min_partition_bits;
    int hash_bits = 64;
    size_t pending_bytes = 16;
    bool huge_pages = false;
    // what the records' layout is chosen from
    std::mutex stats_lock;
    uint32_t max_strobe1 = 0;
    std::array<uint64_t, 34> forward{};   // bit widths of strobe3_pos - strobe1_pos >= 0
    std::array<uint64_t, 34> backward{};  // of strobe1_pos - strobe3_pos > 0
    std::atomic<bool> hash_above_limit{false};
    std::vector<partition> parts;
    std::mutex slab_lock;
    std::vector<mapped_buffer> slabs;
    size_t used_in_slab = chunks_per_slab;
    // buffers in which seeds are grouped by partition, one a thread at a time
    std::mutex scratch_lock;
    std::vector<mapped_buffer> scratch;
};

namespace {

unsigned char *new_chunk(index_builder &b) {
    std::lock_guard<std::mutex> lock(b.slab_lock);
    const size_t chunk_bytes = b.pending_bytes * chunk_records;
    if (b.used_in_slab == chunks_per_slab) {
        b.slabs.emplace_back(chunk_bytes * chunks_per_slab);
        b.used_in_slab = 0;
    }
    return static_cast<unsigned char *>(b.slabs.back().data) + chunk_bytes * b.used_in_slab++;
}

// Gives the chunk's whole pages back (chunks share the pages at their ends).
void free_chunks(partition &part, size_t pending_bytes) {
    const uintptr_t page = 4096;
    for (unsigned char *c : part.chunks) {
        const uintptr_t from = (reinterpret_cast<uintptr_t>(c) + page - 1) & ~(page - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(c) + pending_bytes * chunk_records) & ~(page - 1);
        if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
    }
    std::vector<unsigned char *>().swap(part.chunks);
}

}  // namespace

void index_builder_deleter::operator()(index_builder *b) const { delete b; }

index_builder_ptr new_index_builder(uint64_t expected_seeds, bool huge_pages, uint64_t hash_limit) {
    index_builder_ptr b(new index_builder);
    b->huge_pages = huge_pages;
    b->hash_bits = hash_bits_of_limit(hash_limit);
    b->part_bits = std::clamp(static_cast<int>(std::bit_width(expected_seeds / seeds_per_partition)),
                              min_partition_bits, max_partition_bits);
    b->parts = std::vector<partition>(size_t{1} << b->part_bits);
    b->pending_bytes = b->hash_bits - b->part_bits <= 32 ? 12 : 16;
    return b;
}

void add_reference_seeds(index_builder &builder, uint64_t order, uint32_t ref, mers_vector &seeds) {
    if (seeds.empty()) return;
    // the runs keep the seeds' order within a reference
    if (!std::is_sorted(seeds.begin(), seeds.end(), anchor_order))
        std::stable_sort(seeds.begin(), seeds.end(), anchor_order);
    const size_t n_partitions = builder.parts.size();
    const int hash_bits = builder.hash_bits;
    const uint64_t hash_max = low_bits(hash_bits);
    const int shift = hash_bits - builder.part_bits;
    thread_local std::vector<uint32_t> counts, next_span;
    counts.assign(n_partitions, 0);
    next_span.assign(n_partitions, 0);
    std::array<uint64_t, 34> forward{}, backward{};
    uint32_t max_strobe1 = 0;
    uint64_t hashes_seen = 0;
    for (const seed &s : seeds) {
        hashes_seen |= s.seed_hash;
        ++counts[mix_hash_bits(s.seed_hash & hash_max, hash_bits) >> shift];
        max_strobe1 = std::max(max_strobe1, s.strobe1_pos);
        if (s.strobe3_pos >= s.strobe1_pos) ++forward[std::bit_width(s.strobe3_pos - s.strobe1_pos)];
        else ++backward[std::bit_width(s.strobe1_pos - s.strobe3_pos)];
    }
    if (hashes_seen > hash_max) builder.hash_above_limit = true;
    {
        std::lock_guard<std::mutex> lock(builder.stats_lock);
        builder.max_strobe1 = std::max(builder.max_strobe1, max_strobe1);
        for (size_t j = 0; j < forward.size(); ++j) {
            builder.forward[j] += forward[j];
            builder.backward[j] += backward[j];
        }
    }

    // Room in every partition, taken under its lock; filled outside it.
    struct span {
        unsigned char *at;
        uint32_t left;
    };
    const size_t pending_bytes = builder.pending_bytes;
    const uint64_t within_mask = low_bits(shift);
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
            unsigned char *at = part.chunks.back() + pending_bytes * part.used_in_last;
            part.segments.push_back({order, ref, take, at});
            spans.push_back({at, take});
            part.used_in_last += take;
            want -= take;
        }
    }
    // The seeds are grouped by partition, a batch at a time, in a buffer that
    // stays in cache (one of the builder's, lent to one thread at a time), and
    // each group is then copied into its spans in one run: stores spread
    // straight over all partitions' chunks miss the TLB and the cache once a
    // seed.
    constexpr size_t batch = 32768;
    thread_local std::vector<uint32_t> local_next;
    mapped_buffer grouped;
    {
        std::lock_guard<std::mutex> lock(builder.scratch_lock);
        if (!builder.scratch.empty()) {
            grouped = std::move(builder.scratch.back());
            builder.scratch.pop_back();
        }
    }
    if (grouped.bytes < batch * pending_bytes) grouped = mapped_buffer(batch * pending_bytes);
    unsigned char *const g = static_cast<unsigned char *>(grouped.data);
    local_next.resize(n_partitions);
    uint32_t *const next = local_next.data();  // a plain pointer: the stores cannot move it
    for (size_t first = 0; first < seeds.size(); first += batch) {
        const seed *const b = seeds.data() + first;
        const seed *const e = seeds.data() + std::min(seeds.size(), first + batch);
        std::fill(next, next + n_partitions, 0);
        for (const seed *s = b; s < e; ++s) ++next[mix_hash_bits(s->seed_hash & hash_max, hash_bits) >> shift];
        uint32_t sum = 0;
        for (size_t p = 0; p < n_partitions; ++p) {
            const uint32_t here = next[p];
            next[p] = sum;
            sum += here;
        }
        for (const seed *s = b; s < e; ++s) {
            const uint64_t m = mix_hash_bits(s->seed_hash & hash_max, hash_bits);
            const size_t p = m >> shift;
            put_pending(g + size_t{next[p]++} * pending_bytes, pending_bytes,
                        {m & within_mask, s->strobe1_pos, s->strobe3_pos});
        }
        // next[p] is now where partition p + 1's group begins
        const unsigned char *from = g;
        for (size_t p = 0; p < n_partitions; ++p) {
            uint32_t want = next[p] - static_cast<uint32_t>((from - g) / pending_bytes);
            while (want > 0) {
                span &sp = spans[next_span[p]];
                if (sp.left == 0) {
                    ++next_span[p];
                    continue;
                }
                const uint32_t take = std::min(want, sp.left);
                std::memcpy(sp.at, from, size_t{take} * pending_bytes);
                from += size_t{take} * pending_bytes;
                sp.at += size_t{take} * pending_bytes;
                sp.left -= take;
                want -= take;
            }
        }
    }
    std::lock_guard<std::mutex> lock(builder.scratch_lock);
    builder.scratch.push_back(std::move(grouped));
}

bool finish_index(index_builder &builder, vector_index &idx, uint64_t &unique_mers, int n_threads,
                  uint64_t max_run, index_build_fault *fault, uint64_t candidate_min,
                  std::vector<uint64_t> *candidates) {
    idx = vector_index{};
    if (candidates) candidates->clear();
    unique_mers = 1;
    if (fault) *fault = index_build_fault::none;
    std::vector<mapped_buffer>().swap(builder.scratch);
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
            std::vector<unsigned char *>().swap(part.chunks);
            std::vector<segment>().swap(part.segments);
            part.used_in_last = chunk_records;
            part.records = 0;
        }
        std::vector<mapped_buffer>().swap(builder.slabs);
        builder.used_in_slab = chunks_per_slab;
    };
    if (builder.hash_above_limit) {
        release();
        if (fault) *fault = index_build_fault::hash_above_limit;
        return false;
    }
    if (n == 0) {
        release();
        return true;
    }

    // Two to four records a bucket, no more buckets than the mixed hashes
    // fill: a bucket's start and fingerprint take 8 bytes, about 2 to 4
    // bytes a record, and most absent hashes still find no bit in the
    // fingerprint.
    const int part_bits = builder.part_bits;
    const size_t n_partitions = builder.parts.size();
    const int hash_bits = builder.hash_bits;
    const int bits =
        std::min(std::max(min_partition_bits, static_cast<int>(std::bit_width(n)) - 2), hash_bits - 1);
    const uint64_t n_buckets = uint64_t{1} << bits;
    // references numbered as they are, unless numbering those with seeds takes fewer bits
    const int dense_bits = static_cast<int>(std::bit_width(refs.back()));
    const int local_ref_bits = static_cast<int>(std::bit_width(refs.size() - 1));
    const bool dense = dense_bits <= local_ref_bits;
    const bool wide = n >= (uint64_t{1} << 32);

    record_layout layout;
    layout.hash_bits = hash_bits;
    layout.ref_bits = dense ? dense_bits : local_ref_bits;
    layout.pos_bits = static_cast<int>(std::bit_width(builder.max_strobe1));
    const int fixed = hash_bits - bits + layout.ref_bits + layout.pos_bits;
    const int needed = offset_bits_needed(builder.forward, builder.backward, n);
    layout.record_bytes = fixed + needed <= 64 ? 8 : 16;
    // the spare bits go to the offset: fewer escapes; the first word keeps its top bit clear in
    // 16-byte records too, so that every field's shift stays below 64
    layout.offset_bits = std::min(34, layout.record_bytes == 8 ? 64 - fixed : 63 - layout.ref_bits - layout.pos_bits);
    if (layout.offset_bits < 1) {
        release();
        if (fault) *fault = index_build_fault::references_too_large;
        return false;
    }
    bool backward = false;
    for (uint64_t c : builder.backward) backward |= c != 0;
    layout.offset_bias = backward ? -(int64_t{1} << (layout.offset_bits - 1)) : 0;
    const uint64_t stride = static_cast<uint64_t>(layout.record_bytes);

    auto owned = std::make_shared<owned_arrays>();
    owned->records = mapped_buffer(n * stride, builder.huge_pages);
    owned->starts = mapped_buffer((n_buckets + 1) * 2 * (wide ? 8 : 4), builder.huge_pages);
    if (!dense) owned->ref_ids = refs;
    auto *records = static_cast<unsigned char *>(owned->records.data);
    auto *starts32 = wide ? nullptr : static_cast<uint32_t *>(owned->starts.data);
    auto *starts64 = wide ? static_cast<uint64_t *>(owned->starts.data) : nullptr;
    const auto set_start = [&](uint64_t b, uint64_t v) {
        if (wide) starts64[2 * b] = v;
        else starts32[2 * b] = static_cast<uint32_t>(v);
    };
    const auto set_fingerprint = [&](uint64_t b, uint32_t fp) {
        if (wide) starts64[2 * b + 1] = fp;
        else starts32[2 * b + 1] = fp;
    };

    std::vector<uint64_t> base(n_partitions + 1, 0);
    for (size_t p = 0; p < n_partitions; ++p) base[p + 1] = base[p] + builder.parts[p].records;
    // A partition covers per_part buckets; with fewer buckets than partitions
    // it covers a part of one bucket, whose start the first such part sets.
    const int local_bits = std::max(bits - part_bits, 0);
    const uint64_t per_part = uint64_t{1} << local_bits;
    const int shift = hash_bits - part_bits - local_bits;
    const int parts_per_bucket_bits = std::max(part_bits - bits, 0);
    const uint64_t rest_mask = low_bits(hash_bits - bits);
    const int pos_shift = layout.offset_bits;
    const int ref_shift = pos_shift + layout.pos_bits;
    const int rest_shift = 64 - (hash_bits - bits);
    const uint64_t offset_mask = low_bits(layout.offset_bits);
    const int64_t bias = layout.offset_bias;
    std::vector<std::vector<index_escape>> part_escapes(n_partitions);
    std::vector<std::vector<uint64_t>> part_candidates(candidates ? n_partitions : 0);
    std::atomic<uint64_t> distinct{0};
    std::atomic<bool> too_long{false};

    parallel_for_each(n_threads, n_partitions, [&](size_t p) {
        partition &part = builder.parts[p];
        std::stable_sort(part.segments.begin(), part.segments.end(),
                         [](const segment &a, const segment &b) { return a.order < b.order; });
        thread_local std::vector<uint64_t> pos;  // bucket counts, then where the next record goes
        thread_local std::vector<loose_record> loose;
        pos.assign(per_part, 0);
        loose.resize(part.records);
        const size_t pending_bytes = builder.pending_bytes;
        const uint64_t partition_bits = uint64_t{p} << (hash_bits - part_bits);
        for (const segment &s : part.segments)
            for (uint32_t i = 0; i < s.count; ++i)
                ++pos[(get_pending(s.data + i * pending_bytes, pending_bytes).within >> shift) & (per_part - 1)];
        uint64_t sum = 0;
        for (uint64_t b = 0; b < per_part; ++b) {
            const uint64_t here = pos[b];
            pos[b] = sum;
            if ((p & ((size_t{1} << parts_per_bucket_bits) - 1)) == 0)
                set_start((p >> parts_per_bucket_bits) * per_part + b, base[p] + sum);
            sum += here;
        }
        for (const segment &s : part.segments) {
            const uint32_t local =
                dense ? s.ref : static_cast<uint32_t>(std::lower_bound(refs.begin(), refs.end(), s.ref) - refs.begin());
            for (uint32_t i = 0; i < s.count; ++i) {
                const pending_seed x = get_pending(s.data + i * pending_bytes, pending_bytes);
                const uint64_t mixed = partition_bits | x.within;
                loose[pos[(mixed >> shift) & (per_part - 1)]++] = {mixed & rest_mask, local, x.strobe1_pos,
                                                                   x.strobe3_pos};
            }
        }
        free_chunks(part, pending_bytes);
        std::vector<segment>().swap(part.segments);

        uint64_t found = 0;
        uint64_t lo = 0;
        const uint64_t first_bucket = (p >> parts_per_bucket_bits) * per_part;
        for (uint64_t b = 0; b < per_part; ++b) {
            const uint64_t hi = pos[b];
            sort_bucket(loose.data() + lo, loose.data() + hi);
            uint32_t fp = 0;
            for (uint64_t i = lo; i < hi;) {
                uint64_t j = i + 1;
                while (j < hi && loose[j].rest == loose[i].rest) ++j;
                if (j - i > max_run) too_long = true;
                if (candidates && j - i >= candidate_min)
                    part_candidates[p].push_back(
                        unmix_hash_bits(((first_bucket + b) << (hash_bits - bits)) | loose[i].rest, hash_bits));
                fp |= bucket_fingerprint_bit(loose[i].rest);
                ++found;
                i = j;
            }
            // a bucket shared by partitions gets its fingerprint once all are in
            if (parts_per_bucket_bits == 0) set_fingerprint((p >> parts_per_bucket_bits) * per_part + b, fp);
            lo = hi;
        }
        distinct += found;
        std::vector<index_escape> &escapes = part_escapes[p];
        unsigned char *out = records + base[p] * stride;
        for (uint64_t i = 0; i < part.records; ++i, out += stride) {
            const loose_record &x = loose[i];
            const int64_t field = int64_t{x.strobe3_pos} - int64_t{x.strobe1_pos} - bias;
            uint64_t offset = static_cast<uint64_t>(field);
            if (field < 0 || offset >= offset_mask) {
                offset = offset_mask;
                escapes.push_back({base[p] + i, x.strobe3_pos});
            }
            const uint64_t first =
                (uint64_t{x.local} << ref_shift) | (uint64_t{x.strobe1_pos} << pos_shift) | offset;
            const uint64_t last = x.rest << rest_shift;
            if (stride == 8) {
                const uint64_t word = first | last;
                std::memcpy(out, &word, 8);
            } else {
                std::memcpy(out, &first, 8);
                std::memcpy(out + 8, &last, 8);
            }
        }
        if (loose.capacity() > (size_t{1} << 20)) std::vector<loose_record>().swap(loose);
    });
    release();
    if (too_long) {
        if (fault) *fault = index_build_fault::run_too_long;
        return false;
    }
    set_start(n_buckets, n);
    set_fingerprint(n_buckets, 0);
    if (parts_per_bucket_bits > 0)
        for (uint64_t b = 0; b < n_buckets; ++b) {
            uint32_t fp = 0;
            const uint64_t end = wide ? starts64[2 * b + 2] : starts32[2 * b + 2];
            for (uint64_t i = wide ? starts64[2 * b] : starts32[2 * b]; i < end; ++i) {
                uint64_t last;
                std::memcpy(&last, records + i * stride + stride - 8, 8);
                fp |= bucket_fingerprint_bit(last >> rest_shift);
            }
            set_fingerprint(b, fp);
        }
    for (const std::vector<index_escape> &e : part_escapes) owned->escapes.insert(owned->escapes.end(), e.begin(), e.end());
    if (candidates)
        for (const std::vector<uint64_t> &c : part_candidates) candidates->insert(candidates->end(), c.begin(), c.end());

    idx.records = records;
    idx.n_records = n;
    idx.starts32 = starts32;
    idx.starts64 = starts64;
    idx.ref_ids = dense ? nullptr : owned->ref_ids.data();
    idx.n_ref_ids = dense ? 0 : static_cast<uint32_t>(owned->ref_ids.size());
    idx.bucket_bits = bits;
    idx.entries = distinct;
    idx.escapes = owned->escapes.empty() ? nullptr : owned->escapes.data();
    idx.n_escapes = owned->escapes.size();
    idx.layout = layout;
    set_lookup_fields(idx);
    idx.storage = std::move(owned);
    unique_mers = idx.entries;
    return true;
}

bool build_vector_index(three_pos_index &tmp_index, vector_index &idx, uint64_t &unique_mers,
                        int n_threads, uint64_t max_run, uint64_t hash_limit) {
    std::vector<uint32_t> refs;
    for (const auto &entry : tmp_index) refs.push_back(entry.first);
    std::sort(refs.begin(), refs.end());
    index_builder_ptr builder = new_index_builder(0, false, hash_limit);
    for (size_t i = 0; i < refs.size(); ++i) {
        mers_vector &part = tmp_index[refs[i]];
        add_reference_seeds(*builder, i, refs[i], part);
        mers_vector().swap(part);
    }
    return finish_index(*builder, idx, unique_mers, n_threads, max_run);
}

uint32_t escaped_strobe3(const vector_index &idx, uint64_t record) {
    const index_escape *e = std::lower_bound(idx.escapes, idx.escapes + idx.n_escapes, record,
                                             [](const index_escape &x, uint64_t r) { return x.record < r; });
    return static_cast<uint32_t>(e->strobe3_pos);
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
    a.escapes = idx.escapes;
    a.n_escapes = idx.n_escapes;
    a.layout = idx.layout;
    return a;
}

namespace {

// The seed hash is checked in the first record of every hash_sample-th bucket.
constexpr uint64_t hash_sample = 8;

// Arrays being checked, with the lookup fields of their layout.
struct checked_arrays {
    const vector_index_arrays &a;
    vector_index view;  // records and layout only
    const index_record_bounds &bounds;
    uint64_t start(uint64_t b) const {
        return a.start_bytes == 8 ? static_cast<const uint64_t *>(a.bucket_starts)[2 * b]
                                  : static_cast<const uint32_t *>(a.bucket_starts)[2 * b];
    }
    uint64_t fingerprint(uint64_t b) const {
        return a.start_bytes == 8 ? static_cast<const uint64_t *>(a.bucket_starts)[2 * b + 1]
                                  : static_cast<const uint32_t *>(a.bucket_starts)[2 * b + 1];
    }
};

// What records ascend by within a bucket: (hash, (reference, position)).
std::pair<uint64_t, uint64_t> order_key(const vector_index &v, const index_record &r) {
    return {r.last >> v.rest_shift, (r.first & low_bits(v.ref_shift + v.layout.ref_bits)) >> v.pos_shift};
}

// The first escape at or after record i.
uint64_t first_escape_from(const vector_index_arrays &a, uint64_t i) {
    return static_cast<uint64_t>(std::lower_bound(a.escapes, a.escapes + a.n_escapes, i,
                                                  [](const index_escape &x, uint64_t r) { return x.record < r; }) -
                                 a.escapes);
}

// The first fault among buckets [lo, hi) of arrays a, or an empty string;
// distinct receives the distinct hashes found there, escaped the records
// whose last strobe is an escape.
std::string check_buckets(const checked_arrays &c, uint64_t lo, uint64_t hi, uint64_t &distinct_out,
                          uint64_t &escaped_out) {
    const vector_index_arrays &a = c.a;
    const vector_index &v = c.view;
    const index_record_bounds &bounds = c.bounds;
    for (uint64_t b = lo; b < hi; ++b)
        if (c.start(b) > c.start(b + 1)) return "bucket offsets out of order";
    if (c.start(hi) > a.n_records) return "bucket offsets that do not span the records";
    const int bits = a.bucket_bits;
    const int rest_bits = a.layout.hash_bits - bits;
    uint64_t distinct = 0;  // counted here: the callers' counters share cache lines
    uint64_t escaped = 0;
    uint64_t next_escape = first_escape_from(a, c.start(lo));
    for (uint64_t b = lo; b < hi; ++b) {
        const uint64_t end = c.start(b + 1);
        uint64_t fp = 0;
        for (uint64_t i = c.start(b); i < end; ++i) {
            const index_record r = read_record(v, i);
            const uint64_t rest = r.last >> v.rest_shift;
            fp |= bucket_fingerprint_bit(rest);
            if (i > c.start(b)) {
                const index_record before = read_record(v, i - 1);
                if (order_key(v, r) < order_key(v, before)) return "records out of order in bucket " + std::to_string(b);
                if (rest != before.last >> v.rest_shift) ++distinct;
            } else {
                ++distinct;
            }
            const uint64_t local = record_local_reference(v, r);
            if (a.n_ref_ids != 0 && local >= a.n_ref_ids) return "a record of an unknown reference";
            const uint64_t s1 = record_ref_start(v, r);
            int64_t s3;
            if ((r.first & v.offset_mask) == v.offset_mask) {
                if (next_escape >= a.n_escapes || a.escapes[next_escape].record != i)
                    return "seed record " + std::to_string(i) + " whose last strobe is an escape it lacks";
                s3 = static_cast<int64_t>(a.escapes[next_escape++].strobe3_pos);
                ++escaped;
            } else {
                s3 = static_cast<int64_t>(s1) + static_cast<int64_t>(r.first & v.offset_mask) +
                     a.layout.offset_bias;
            }
            if (!bounds.lengths) continue;
            const uint64_t ref = a.n_ref_ids != 0 ? a.ref_ids[local] : local;
            if (ref >= bounds.n_refs)
                return "seed record " + std::to_string(i) + " of reference " + std::to_string(ref) + ", past the " +
                       std::to_string(bounds.n_refs) + " references";
            if (bounds.hash_limit != 0 && b % hash_sample == 0 && i == c.start(b) &&
                unmix_hash_bits((b << rest_bits) | rest, a.layout.hash_bits) >= bounds.hash_limit)
                return "seed record " + std::to_string(i) + " in bucket " + std::to_string(b) +
                       " with a hash that the stored settings cannot give (another k, or another bucket)";
            if (bounds.ordered && s3 < static_cast<int64_t>(s1))
                return "seed record " + std::to_string(i) + " whose last strobe (at " + std::to_string(s3) +
                       ") comes before its first (at " + std::to_string(s1) + ")";
            const int64_t len = bounds.lengths[ref];
            if (static_cast<int64_t>(s1 + bounds.seed_k) > len || s3 < 0 || s3 + int64_t{bounds.seed_k} > len)
                return "seed record " + std::to_string(i) + " outside its reference " + std::to_string(ref) +
                       " (strobes at " + std::to_string(s1) + " and " + std::to_string(s3) + ", " +
                       std::to_string(bounds.seed_k) + " bases each, in a sequence of " + std::to_string(len) + ")";
        }
        if (fp != c.fingerprint(b)) return "bucket " + std::to_string(b) + " whose fingerprint does not match its records";
    }
    distinct_out = distinct;
    escaped_out = escaped;
    return {};
}

// check_buckets with few branches that depend on the data, for the pass
// over every record: true when buckets [lo, hi) hold no fault (then
// distinct and escaped are their counts); false sends the caller to
// check_buckets for the description. One pass over the records, each read
// once while its line is in cache, with the record width known to the
// compiler; the fingerprints and the hash sample are then checked from the
// bucket offsets and what that pass left.
template <uint64_t record_bytes>
bool buckets_pass_of(const checked_arrays &c, uint64_t lo, uint64_t hi, uint64_t &distinct_out,
                     uint64_t &escaped_out) {
    const vector_index_arrays &a = c.a;
    const vector_index &v = c.view;
    const index_record_bounds &bounds = c.bounds;
    bool bad = false;
    for (uint64_t b = lo; b < hi; ++b) bad |= c.start(b) > c.start(b + 1);
    if (bad || c.start(hi) > a.n_records) return false;
    const uint64_t first = c.start(lo), last = c.start(hi);
    if (first == last) {
        for (uint64_t b = lo; b < hi; ++b) bad |= c.fingerprint(b) != 0;
        distinct_out = 0;
        escaped_out = 0;
        return !bad;
    }
    if (bounds.lengths && bounds.n_refs == 0) return false;
    const uint64_t n = last - first;
    // the first records of the buckets, as bits, and the end of the last bucket
    thread_local std::vector<uint64_t> starts_memory;
    starts_memory.assign(n / 64 + 1, 0);
    uint64_t *const starts = starts_memory.data();
    for (uint64_t b = lo; b < hi; ++b) {
        const uint64_t x = c.start(b) - first;
        starts[x >> 6] |= uint64_t{1} << (x & 63);
    }
    starts[n >> 6] |= uint64_t{1} << (n & 63);
    // the fingerprint of its bucket's records up to each record
    thread_local std::vector<uint32_t> runs_memory;
    runs_memory.resize(n);
    uint32_t *const runs = runs_memory.data();
    // the layout in locals: the stores above cannot change them
    const unsigned char *const records = v.records + first * record_bytes;
    constexpr uint64_t high_offset = record_bytes > 8 ? 8 : 0;
    const int rest_shift = v.rest_shift, pos_shift = v.pos_shift, ref_shift = v.ref_shift;
    const uint64_t key_mask = low_bits(v.ref_shift + v.layout.ref_bits);
    const uint64_t ref_mask = v.ref_mask, pos_mask = v.pos_mask, offset_mask = v.offset_mask;
    const uint64_t n_ids = a.n_ref_ids;
    const uint32_t *const ref_ids = a.ref_ids;
    const index_escape *const escapes = a.escapes;
    const uint64_t n_escapes = a.n_escapes;
    const uint32_t *const lengths = bounds.lengths;
    const int64_t n_refs = bounds.n_refs;
    const int64_t k = bounds.seed_k;
    const int64_t bias = a.layout.offset_bias;
    const bool ordered = bounds.ordered;
    uint64_t distinct = 0;
    uint64_t escaped = 0;
    uint64_t next_escape = first_escape_from(a, first);
    uint64_t before_rest = 0, before_place = 0;
    uint32_t run = 0;
    for (uint64_t x = 0; x < n; ++x) {
        const unsigned char *p = records + x * record_bytes;
        uint64_t word, high;
        std::memcpy(&word, p, 8);
        std::memcpy(&high, p + high_offset, 8);
        const bool opens = (starts[x >> 6] >> (x & 63)) & 1;
        const uint64_t rest = high >> rest_shift;
        const uint64_t place = (word & key_mask) >> pos_shift;
        const bool lower = (rest < before_rest) | ((rest == before_rest) & (place < before_place));
        bad |= !opens & lower;
        distinct += opens | (rest != before_rest);
        before_rest = rest;
        before_place = place;
        run = (opens ? 0 : run) | bucket_fingerprint_bit(rest);
        runs[x] = run;
        const uint64_t local = (word >> ref_shift) & ref_mask;
        if (n_ids != 0) bad |= local >= n_ids;
        const uint64_t offset = word & offset_mask;
        const int64_t s1 = static_cast<int64_t>((word >> pos_shift) & pos_mask);
        int64_t s3 = s1 + static_cast<int64_t>(offset) + bias;
        if (offset == offset_mask) {
            if (next_escape >= n_escapes || escapes[next_escape].record != first + x) return false;
            s3 = static_cast<int64_t>(escapes[next_escape++].strobe3_pos);
            ++escaped;
        }
        if (!lengths) continue;
        const uint64_t ref = n_ids != 0 ? ref_ids[std::min(local, n_ids - 1)] : local;
        bad |= ref >= static_cast<uint64_t>(n_refs);
        const int64_t len = lengths[std::min<uint64_t>(ref, static_cast<uint64_t>(n_refs) - 1)];
        bad |= (s1 + k > len) | (s3 < 0) | (s3 + k > len);
        bad |= ordered & (s3 < s1);
    }
    // a bucket's fingerprint is that of the run of records ending where the next begins
    for (uint64_t b = lo; b < hi; ++b) {
        const uint64_t s = c.start(b), e = c.start(b + 1);
        const uint64_t fp = s == e ? 0 : runs[e - 1 - first];
        bad |= fp != c.fingerprint(b);
    }
    if (bounds.hash_limit != 0) {
        const int bits = a.bucket_bits;
        const int rest_bits = a.layout.hash_bits - bits;
        for (uint64_t b = lo; b < hi; b += hash_sample) {
            const uint64_t i = std::min(c.start(b), last - 1);
            const uint64_t rest = record_rest(v, i);
            // branch-free: most buckets are fine
            bad |= static_cast<unsigned>(c.start(b) < c.start(b + 1)) &
                   static_cast<unsigned>(unmix_hash_bits((b << rest_bits) | rest, a.layout.hash_bits) >= bounds.hash_limit);
        }
    }
    distinct_out = distinct;
    escaped_out = escaped;
    return !bad;
}

bool buckets_pass(const checked_arrays &c, uint64_t lo, uint64_t hi, uint64_t &distinct_out, uint64_t &escaped_out) {
    return c.view.record_stride == 8 ? buckets_pass_of<8>(c, lo, hi, distinct_out, escaped_out)
                                     : buckets_pass_of<16>(c, lo, hi, distinct_out, escaped_out);
}

}  // namespace

std::string index_from_arrays(const vector_index_arrays &a, std::shared_ptr<const void> storage,
                              vector_index &idx, const index_record_bounds &bounds, int n_threads) {
    if (a.n_records == 0) {
        if (a.bucket_bits != 0 || a.entries != 0 || a.n_escapes != 0)
            return "an empty index with buckets, entries or escapes";
        idx = vector_index{};
        idx.storage = std::move(storage);
        return {};
    }
    if (a.bucket_bits < min_partition_bits || a.bucket_bits > 40) return "bucket bits out of range";
    const record_layout &l = a.layout;
    if (l.record_bytes != 8 && l.record_bytes != 16) return "records of " + std::to_string(l.record_bytes) + " bytes";
    if (l.hash_bits <= a.bucket_bits || l.hash_bits > 64 || l.ref_bits < 0 || l.ref_bits > 32 || l.pos_bits < 0 ||
        l.pos_bits > 32 || l.offset_bits < 1 || l.offset_bits > 34 || l.ref_bits + l.pos_bits + l.offset_bits > 63 ||
        (l.record_bytes == 8 && l.hash_bits - a.bucket_bits + l.ref_bits + l.pos_bits + l.offset_bits > 64) ||
        l.offset_bias < -(int64_t{1} << 33) || l.offset_bias > (int64_t{1} << 33))
        return "a record layout that does not fit its records";
    if (bounds.hash_limit != 0 && l.hash_bits != hash_bits_of_limit(bounds.hash_limit))
        return "records of " + std::to_string(l.hash_bits) + "-bit hashes, which the stored settings cannot give (" +
               std::to_string(hash_bits_of_limit(bounds.hash_limit)) + " bits: another k)";
    if (!a.records || !a.bucket_starts) return "missing arrays";
    if (a.n_escapes != 0 && !a.escapes) return "missing escapes";
    if (a.n_escapes > a.n_records) return "more escapes than records";
    for (uint64_t i = 0; i < a.n_escapes; ++i)
        if (a.escapes[i].record >= a.n_records || (i > 0 && a.escapes[i].record <= a.escapes[i - 1].record) ||
            a.escapes[i].strobe3_pos > UINT32_MAX)
            return "escapes out of order or out of range";
    const bool wide = a.n_records >= (uint64_t{1} << 32);
    if (a.start_bytes != (wide ? 8 : 4)) return "bucket offsets of the wrong width";
    if (a.entries == 0 || a.entries > a.n_records) return "a distinct-hash count that does not fit the records";
    const uint64_t n_buckets = uint64_t{1} << a.bucket_bits;
    const auto *s32 = static_cast<const uint32_t *>(a.bucket_starts);
    const auto *s64 = static_cast<const uint64_t *>(a.bucket_starts);
    const auto at = [&](uint64_t b) -> uint64_t { return wide ? s64[2 * b] : s32[2 * b]; };
    if (at(0) != 0 || at(n_buckets) != a.n_records) return "bucket offsets that do not span the records";
    if ((wide ? s64[2 * n_buckets + 1] : s32[2 * n_buckets + 1]) != 0) return "a fingerprint after the last bucket";
    if (a.n_ref_ids != 0 && !a.ref_ids) return "missing reference numbers";
    // an index whose reference numbers overflow their bits finds seeds on the wrong references
    if (uint64_t{a.n_ref_ids} > (uint64_t{1} << l.ref_bits))
        return std::to_string(a.n_ref_ids) + " references with seeds, more than its records' " +
               std::to_string(l.ref_bits) + " bits can number (build the index file again with -d)";
    if (bounds.lengths)
        for (uint32_t i = 0; i < a.n_ref_ids; ++i)
            if (a.ref_ids[i] >= bounds.n_refs)
                return "reference numbers past its " + std::to_string(bounds.n_refs) + " references";
    vector_index view;
    view.records = a.records;
    view.n_records = a.n_records;
    view.bucket_bits = a.bucket_bits;
    view.layout = l;
    set_lookup_fields(view);
    const checked_arrays c{a, view, bounds};
    // One pass over blocks of buckets; the first fault in bucket order is
    // reported. A block's records stay in the core's cache from the hash
    // sample to the pass over all of them.
    const uint64_t per_block = uint64_t{1} << 14;
    const uint64_t blocks = (n_buckets + per_block - 1) / per_block;
    std::vector<std::string> faults(blocks);
    std::vector<uint64_t> found(blocks, 0), escaped(blocks, 0);
    parallel_for_each(n_threads, blocks, [&](size_t blk) {
        const uint64_t lo = blk * per_block;
        const uint64_t hi = std::min(n_buckets, lo + per_block);
        uint64_t distinct = 0, esc = 0;
        if (!buckets_pass(c, lo, hi, distinct, esc)) {
            faults[blk] = check_buckets(c, lo, hi, distinct, esc);
            // the two must agree; should the description miss the fault, it is still one
            if (faults[blk].empty())
                faults[blk] = "a fault in buckets " + std::to_string(lo) + " to " + std::to_string(hi - 1);
        }
        found[blk] = distinct;
        escaped[blk] = esc;
    });
    uint64_t distinct = 0, n_escaped = 0;
    for (uint64_t blk = 0; blk < blocks; ++blk) {
        if (!faults[blk].empty()) return faults[blk];
        distinct += found[blk];
        n_escaped += escaped[blk];
    }
    if (distinct != a.entries)
        return "a distinct-hash count of " + std::to_string(a.entries) + " where the records hold " +
               std::to_string(distinct);
    if (n_escaped != a.n_escapes) return "escapes of records that have none";
    idx = vector_index{};
    idx.records = a.records;
    idx.n_records = a.n_records;
    idx.starts32 = wide ? nullptr : s32;
    idx.starts64 = wide ? s64 : nullptr;
    idx.ref_ids = a.n_ref_ids ? a.ref_ids : nullptr;
    idx.n_ref_ids = a.n_ref_ids;
    idx.bucket_bits = a.bucket_bits;
    idx.entries = a.entries;
    idx.escapes = a.n_escapes ? a.escapes : nullptr;
    idx.n_escapes = a.n_escapes;
    idx.layout = l;
    set_lookup_fields(idx);
    idx.storage = std::move(storage);
    return {};
}

// Open syncmers: the k-mers whose smallest s-mer lies at a fixed offset.
#include "index.hpp"

namespace {

// The working lists of one block of k-mers.
struct syncmer_scratch {
    std::vector<uint64_t> hashes, before, after;
};

// Blocks of k-mers, so that the working lists stay small. For each k-mer the
// minimum of the s-mer hashes before the target offset and of those after
// it, offset by offset over the whole block: plain loops without branches,
// which the compiler turns into vector instructions (a sliding-minimum queue
// mispredicts a branch at nearly every base).
constexpr size_t syncmer_block = 4096;

// The marks of a k-mer list. The s-mer at offset o of k-mer i is the first
// s-mer of k-mer i + o wherever the list runs on without a gap from i to
// i + k - s (all but the last k - s k-mers before an invalid base or the
// end): there one hash an entry serves k - s + 1 anchors; elsewhere the
// s-mers are cut from the k-mer itself.
__attribute__((always_inline)) inline void mark_listed_open_syncmers(const uint64_t *kmers, const uint32_t *P,
                                                                     uint64_t N, size_t kk, size_t ss,
                                                                     uint8_t *marks, syncmer_scratch &w) {
    const uint64_t smask = kmer_mask(static_cast<int>(ss));
    const size_t width = kk - ss + 1;
    const size_t target = (kk - ss) / 2;
    const int to_first = static_cast<int>(2 * (kk - ss));  // the first s-mer's shift in a k-mer
    uint64_t *const hashes = w.hashes.data();
    uint64_t *const before = w.before.data();
    uint64_t *const after = w.after.data();
    for (uint64_t first = 0; first < N; first += syncmer_block) {
        const size_t starts = static_cast<size_t>(std::min<uint64_t>(syncmer_block, N - first));
        const size_t have = static_cast<size_t>(std::min<uint64_t>(starts + width - 1, N - first));
        for (size_t j = 0; j < have; ++j) hashes[j] = kmer_hash(kmers[first + j] >> to_first, smask);
        for (size_t j = have; j < starts + width - 1; ++j) hashes[j] = 0;  // past the list: never used
        for (size_t i = 0; i < starts; ++i) before[i] = after[i] = ~uint64_t{0};
        for (size_t j = 0; j < target; ++j)
            for (size_t i = 0; i < starts; ++i) before[i] = before[i] < hashes[i + j] ? before[i] : hashes[i + j];
        for (size_t j = target + 1; j < width; ++j)
            for (size_t i = 0; i < starts; ++i) after[i] = after[i] < hashes[i + j] ? after[i] : hashes[i + j];
        // the k-mers whose s-mers are all first s-mers of the list's k-mers
        const size_t whole = have >= width ? have - width + 1 : 0;
        for (size_t i = 0; i < whole; ++i) {
            const uint64_t h = hashes[i + target];
            const bool gapless = P[first + i + width - 1] == P[first + i] + static_cast<uint32_t>(width - 1);
            marks[first + i] = static_cast<uint8_t>(gapless && h < before[i] && h <= after[i]);
        }
        for (size_t i = 0; i < starts; ++i) {
            if (i < whole && P[first + i + width - 1] == P[first + i] + static_cast<uint32_t>(width - 1)) continue;
            // s-mers cut from the k-mer: the leftmost smallest at the target
            const uint64_t x = kmers[first + i];
            const uint64_t h = kmer_hash(x >> (to_first - static_cast<int>(2 * target)) & smask, smask);
            bool open = true;
            for (size_t o = 0; o < width && open; ++o) {
                if (o == target) continue;
                const uint64_t g = kmer_hash(x >> (to_first - static_cast<int>(2 * o)) & smask, smask);
                open = o < target ? h < g : h <= g;
            }
            marks[first + i] = static_cast<uint8_t>(open);
        }
    }
}

using listed_mark_fn = void (*)(const uint64_t *, const uint32_t *, uint64_t, size_t, size_t, uint8_t *,
                                syncmer_scratch &);

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512dq"))) void mark_listed_avx512(const uint64_t *kmers, const uint32_t *P,
                                                                  uint64_t N, size_t kk, size_t ss, uint8_t *marks,
                                                                  syncmer_scratch &w) {
    mark_listed_open_syncmers(kmers, P, N, kk, ss, marks, w);
}
__attribute__((target("avx2"))) void mark_listed_avx2(const uint64_t *kmers, const uint32_t *P, uint64_t N,
                                                      size_t kk, size_t ss, uint8_t *marks, syncmer_scratch &w) {
    mark_listed_open_syncmers(kmers, P, N, kk, ss, marks, w);
}
#endif
void mark_listed_plain(const uint64_t *kmers, const uint32_t *P, uint64_t N, size_t kk, size_t ss, uint8_t *marks,
                       syncmer_scratch &w) {
    mark_listed_open_syncmers(kmers, P, N, kk, ss, marks, w);
}

listed_mark_fn pick_listed_mark_fn() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return mark_listed_avx512;
    if (__builtin_cpu_supports("avx2")) return mark_listed_avx2;
#endif
    return mark_listed_plain;
}

}  // namespace

void open_syncmer_kmers(const uint64_t *kmers, const uint32_t *P, uint64_t N, int k, int s,
                        std::vector<uint8_t> &marks) {
    marks.assign(N, 0);
    if (s < 1 || k <= s || k > 32 || N == 0) return;
    static const listed_mark_fn fn = pick_listed_mark_fn();
    const size_t kk = static_cast<size_t>(k), ss = static_cast<size_t>(s);
    thread_local syncmer_scratch w;
    const size_t block = static_cast<size_t>(std::min<uint64_t>(syncmer_block, N));
    if (w.hashes.size() < block + kk) w.hashes.resize(block + kk);
    if (w.before.size() < block) {
        w.before.resize(block);
        w.after.resize(block);
    }
    fn(kmers, P, N, kk, ss, marks.data(), w);
}

void open_syncmer_starts_into(const std::string &seq, int k, int s, std::vector<uint8_t> &marks) {
    marks.assign(seq.size(), 0);
    if (s < 1 || k <= s || k > 32 || seq.size() < static_cast<size_t>(k)) return;
    // The marks of the valid k-mers, put at their starts, a slice of the list
    // at a time so that the lists stay small: a k-mer's mark depends on its
    // own bases alone (at the end of a slice they are cut from the k-mer).
    constexpr size_t slice = size_t{1} << 16;
    thread_local std::vector<uint64_t> kmers;
    thread_local std::vector<uint32_t> starts;
    thread_local std::vector<uint8_t> listed;
    kmers.clear();
    starts.clear();
    const auto mark_slice = [&] {
        open_syncmer_kmers(kmers.data(), starts.data(), kmers.size(), k, s, listed);
        for (size_t i = 0; i < kmers.size(); ++i) marks[starts[i]] = listed[i];
        kmers.clear();
        starts.clear();
    };
    for_each_kmer(seq, k, kmer_mask(k), [&](uint64_t x, uint32_t p) {
        kmers.push_back(x);
        starts.push_back(p);
        if (kmers.size() == slice) mark_slice();
    });
    mark_slice();
}

std::vector<uint8_t> open_syncmer_starts(const std::string &seq, int k, int s) {
    std::vector<uint8_t> marks;
    open_syncmer_starts_into(seq, k, s, marks);
    return marks;
}

void keep_open_syncmer_seeds(mers_vector &seeds, const std::string &seq, int k, int s) {
    const std::vector<uint8_t> marks = open_syncmer_starts(seq, k, s);
    std::erase_if(seeds, [&](const seed &x) { return x.strobe1_pos >= marks.size() || !marks[x.strobe1_pos]; });
}

// Altstrobes: strobemers of short (k) and long (k2) strobes. The parity of the
// anchor's k-mer hash decides the length of the first strobe; the windows are
// shifted by half the length difference.
#include "index.hpp"

namespace {

// A chosen strobe: its list index (into the k-mer or the k2-mer list) and hash.
struct strobe_choice {
    uint64_t index = 0;
    uint64_t hash = 0;
};

// The candidate of [a, b] (clamped to the list) whose r XOR hash is smallest,
// leftmost on ties; `last` when no candidate is left.
inline strobe_choice choose_strobe(const std::vector<uint64_t> &list, int64_t a, int64_t b,
                                   uint64_t r, strobe_choice last) {
    const int64_t size = static_cast<int64_t>(list.size());
    if (a < 0) a = 0;
    if (b > size - 1) b = size - 1;
    if (a > b) return last;
    const uint64_t j = pick_strobe(list.data(), static_cast<uint64_t>(a), static_cast<uint64_t>(b), r);
    return {j, list[j]};
}

// Shared preparation: false when there is nothing to seed. P receives the
// k-mer coordinates followed by the k2-mer coordinates.
bool altstrobe_lists(int k, int k2, int64_t guard, std::string &seq, std::vector<uint64_t> &H,
                     std::vector<uint64_t> &H2, std::vector<uint32_t> &P) {
    if (!pass_guard_and_uppercase(seq, guard)) return false;
    make_string_to_hashvalues2(seq, H, P, k, kmer_mask(k));
    if (H.empty()) return false;
    make_string_to_hashvalues2(seq, H2, P, k2, kmer_mask(k2));
    return true;
}

}  // namespace

// Two-strobe altstrobes: an even anchor hash gives a short then a long strobe,
// an odd one a long then a short strobe; the scan ends at the first anchor
// whose window no longer fits. Expects k <= k2 and (k2 - k) / 2 <= w_min.
mers_vector seq_to_altstrobes2(int /*n*/, int k, int k2, int w_min, int w_max, std::string &seq,
                               uint32_t index) {
    mers_vector seeds;
    std::vector<uint64_t> H, H2;
    std::vector<uint32_t> P;
    if (!altstrobe_lists(k, k2, w_max, seq, H, H2, P)) return seeds;
    const int64_t N = static_cast<int64_t>(H.size());
    const int64_t N2 = static_cast<int64_t>(H2.size());
    const uint64_t n_coords = P.size();
    const uint64_t kk = static_cast<uint64_t>(k);
    const int64_t c = (static_cast<int64_t>(k2) - k) / 2;
    strobe_choice last;
    for (int64_t i = 0; i < N; ++i) {
        const bool fits = i + w_max <= N - 1;
        const uint64_t ui = static_cast<uint64_t>(i);
        if ((H[i] & 1) == 0) {
            const int64_t a = i + w_min + c;
            if (!fits && a + 1 >= N) break;
            const int64_t b = fits ? i + w_max + c : N - 1;
            const strobe_choice d = choose_strobe(H2, a, b, H[i], last);
            // A seed whose coordinate read would leave the list is skipped
            // before its strobe counts as chosen.
            if (d.index + kk >= n_coords) continue;
            last = d;
            seeds.push_back({H[i] / 2 + d.hash / 3, index, P[i], P[d.index], P[d.index + kk]});
        } else {
            if (!fits && i + w_min + 1 >= N) break;
            // The long first strobe needs a k2-mer at the anchor's own index.
            if (i >= N2 || ui + kk >= n_coords) continue;
            const uint64_t f = H2[i];
            const int64_t b = fits ? i + w_max - c : N - 1;
            const strobe_choice d = choose_strobe(H, i + w_min - c, b, f, last);
            last = d;
            seeds.push_back({f / 2 + d.hash / 3, index, P[i], P[ui + kk], P[d.index]});
        }
    }
    return seeds;
}

// Altstrobes of n strobes (n >= 2): strobes alternate short and long, the
// alternation carried from one anchor to the next; windows follow the end of
// the previous window. Every anchor gives a seed except an odd-hash anchor
// without a k2-mer at its own index. Expects k <= k2 and (k2 - k) / 2 <= w_min.
mers_vector seq_to_altstrobes(int n, int k, int k2, int w_min, int w_max, std::string &seq,
                              uint32_t index) {
    mers_vector seeds;
    if (n < 2) return seeds;
    std::vector<uint64_t> H, H2;
    std::vector<uint32_t> P;
    if (!altstrobe_lists(k, k2, static_cast<int64_t>(n - 1) * w_max, seq, H, H2, P)) return seeds;
    const int64_t N = static_cast<int64_t>(H.size());
    const int64_t N2 = static_cast<int64_t>(H2.size());
    const int64_t c = (static_cast<int64_t>(k2) - k) / 2;
    const uint64_t nn = static_cast<uint64_t>(n);
    strobe_choice last;
    bool next_short = true;
    for (int64_t i = 0; i < N; ++i) {
        uint64_t r = H[i];
        if (H[i] & 1) {
            if (i >= N2) continue;  // skipped: no strobe chosen, the flag stays
            r = H2[i];
        }
        uint64_t seed_hash = r / nn;
        uint32_t pos2 = P[i];
        uint32_t pos_last = P[i];
        int64_t b = i;
        for (int s = 1; s < n; ++s) {
            if (next_short) {
                last = choose_strobe(H, b + w_min + c, b + w_max - c, r, last);
                b += w_max - c;
            } else {
                last = choose_strobe(H2, b + w_min - c, b + w_max + c, r, last);
                b += w_max + c;
            }
            next_short = !next_short;
            r ^= last.hash;
            seed_hash += last.hash / (nn + static_cast<uint64_t>(s));
            if (s == 1) pos2 = P[last.index];
            pos_last = P[last.index];
        }
        seeds.push_back({seed_hash, index, P[i], pos2, pos_last});
    }
    return seeds;
}

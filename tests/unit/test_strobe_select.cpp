// Strobe selection: every vector variant, and the dispatched pick_strobe,
// against the leftmost minimum of key XOR hash taken the obvious way.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "index.hpp"
#include "strobe_select.hpp"

namespace {

// The obviously-correct rule: min_element returns the first of the smallest.
uint64_t reference_pick(const uint64_t *hashes, uint64_t a, uint64_t b, uint64_t key) {
    std::vector<uint64_t> v;
    for (uint64_t j = a; j <= b; ++j) v.push_back(key ^ hashes[j]);
    return a + static_cast<uint64_t>(std::min_element(v.begin(), v.end()) - v.begin());
}

struct variant {
    const char *name;
    pick_strobe_fn fn;
    bool (*supported)();
};

// Test names print the variant, not its bytes.
void PrintTo(const variant &v, std::ostream *os) { *os << v.name; }

bool always() { return true; }

const variant variants[] = {
    {"scalar", pick_strobe_scalar, always},
    {"avx2", pick_strobe_avx2, cpu_has_avx2},
    {"avx512", pick_strobe_avx512, cpu_has_avx512f},
    {"dispatched", pick_strobe, always},
};

constexpr uint64_t top = uint64_t{1} << 63;
constexpr uint64_t ones = ~uint64_t{0};
constexpr int max_len = 200;
constexpr int max_shift = 8;  // window starts at every offset within 64 bytes

// Fills the window w[0 .. len-1] for one key; the generator gets the random
// source, the key, the position and the length.
using window_gen = std::function<uint64_t(std::mt19937_64 &, uint64_t key, int pos, int len)>;

struct window_case {
    const char *name;
    uint64_t key;
    window_gen gen;
};

// Values whose key XOR lands near the top-bit boundary, so that a signed
// comparison orders them wrongly.
uint64_t near_sign_boundary(std::mt19937_64 &r, uint64_t key) {
    const uint64_t v = (r() & 1 ? top : top - 1) ^ (r() & 0xf);
    return v ^ key;
}

const std::vector<window_case> &window_cases() {
    static const std::vector<window_case> cases = {
        {"random", 0x9e3779b97f4a7c15ULL,
         [](std::mt19937_64 &r, uint64_t, int, int) { return r(); }},
        {"few distinct values, many ties", 0x5555aaaa5555aaaaULL,
         [](std::mt19937_64 &r, uint64_t key, int, int) { return key ^ (r() % 3 + 1); }},
        {"all equal", 0x0123456789abcdefULL,
         [](std::mt19937_64 &, uint64_t key, int, int) { return key ^ 42; }},
        {"all ones, key 0", 0, [](std::mt19937_64 &, uint64_t, int, int) { return ones; }},
        {"all ones XOR to zero", ones, [](std::mt19937_64 &, uint64_t, int, int) { return ones; }},
        {"all XOR to all ones", 0x00ff00ff00ff00ffULL,
         [](std::mt19937_64 &, uint64_t key, int, int) { return ~key; }},
        {"tie at both ends", 0x1111222233334444ULL,
         [](std::mt19937_64 &r, uint64_t key, int pos, int len) {
             return pos == 0 || pos == len - 1 ? key ^ 7 : key ^ (8 + r() % 1000);
         }},
        {"minimum in the last slot", 0xfedcba9876543210ULL,
         [](std::mt19937_64 &r, uint64_t key, int pos, int len) {
             return pos == len - 1 ? key ^ 1 : key ^ (2 + (r() >> 1));
         }},
        {"minimum in the first slot", 0x0f0f0f0f0f0f0f0fULL,
         [](std::mt19937_64 &r, uint64_t key, int pos, int) {
             return pos == 0 ? key ^ 1 : key ^ (2 + (r() >> 1));
         }},
        {"top bit set, key 0", 0,
         [](std::mt19937_64 &r, uint64_t key, int, int) { return near_sign_boundary(r, key); }},
        {"top bit set, key with top bit", top | 0x1234,
         [](std::mt19937_64 &r, uint64_t key, int, int) { return near_sign_boundary(r, key); }},
        {"one value below the top bit among top-bit values", top,
         // A signed minimum would pick any of the top-bit values (negative).
         [](std::mt19937_64 &r, uint64_t key, int pos, int len) {
             return pos == (len * 2) / 3 ? key ^ (top - 1) : key ^ (top | (r() >> 1));
         }},
        {"decreasing: the last is the smallest", 0x7777777777777777ULL,
         [](std::mt19937_64 &, uint64_t key, int pos, int) {
             return key ^ (ones - static_cast<uint64_t>(pos));
         }},
    };
    return cases;
}

class StrobeSelect : public ::testing::TestWithParam<variant> {
  protected:
    void SetUp() override {
        if (!GetParam().supported()) GTEST_SKIP() << GetParam().name << " not supported by this CPU";
    }
};

// Every length 1..max_len at every start offset inside a 64-byte-aligned
// buffer; the slots around the window XOR to zero against the key, so a
// minimum taken over a slot past either end would change the answer.
TEST_P(StrobeSelect, EqualsTheReferenceOnEveryLengthAndAlignment) {
    const pick_strobe_fn pick = GetParam().fn;
    std::mt19937_64 r(6);
    struct alignas(64) buffer {
        std::array<uint64_t, max_shift + max_len + 16> v;
    } buf;
    for (const window_case &c : window_cases()) {
        SCOPED_TRACE(c.name);
        for (int len = 1; len <= max_len; ++len) {
            for (int shift = 0; shift < max_shift; ++shift) {
                buf.v.fill(c.key);
                const uint64_t a = static_cast<uint64_t>(shift) + 8;
                const uint64_t b = a + static_cast<uint64_t>(len) - 1;
                for (int pos = 0; pos < len; ++pos) buf.v[a + static_cast<uint64_t>(pos)] = c.gen(r, c.key, pos, len);
                // A window value equal to the key would tie with the guards; the
                // generators never make one except where every slot does.
                const uint64_t want = reference_pick(buf.v.data(), a, b, c.key);
                ASSERT_EQ(pick(buf.v.data(), a, b, c.key), want) << "length " << len << " shift " << shift;
            }
        }
    }
}

// Windows that begin right after, or end right before, a page that cannot be
// read: any read outside the window ends the test with a fault.
TEST_P(StrobeSelect, ReadsNothingOutsideTheWindow) {
    const pick_strobe_fn pick = GetParam().fn;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    ASSERT_GE(page / sizeof(uint64_t), static_cast<size_t>(max_len));
    // guard page, data page, guard page
    void *mem = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    char *bytes = static_cast<char *>(mem);
    ASSERT_EQ(mprotect(bytes, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(bytes + 2 * page, page, PROT_NONE), 0);
    uint64_t *data = reinterpret_cast<uint64_t *>(bytes + page);
    const uint64_t slots = page / sizeof(uint64_t);
    std::mt19937_64 r(7);
    for (uint64_t &x : std::span<uint64_t>(data, slots)) x = r();
    for (uint64_t len = 1; len <= max_len; ++len) {
        const uint64_t key = r();
        for (const uint64_t a : {uint64_t{0}, slots - len}) {
            const uint64_t b = a + len - 1;
            EXPECT_EQ(pick(data, a, b, key), reference_pick(data, a, b, key)) << "length " << len;
            // The minimum forced into the slot next to the guard page.
            const uint64_t edge = a == 0 ? a : b;
            const uint64_t saved = data[edge];
            data[edge] = key;
            EXPECT_EQ(pick(data, a, b, key), edge) << "length " << len;
            data[edge] = saved;
        }
    }
    munmap(mem, 3 * page);
}

// Windows of the sizes seeding uses, placed anywhere in a long hash list with
// a fresh key each, as the seeding functions call it.
TEST_P(StrobeSelect, EqualsTheReferenceOnSeedingSizedWindows) {
    const pick_strobe_fn pick = GetParam().fn;
    std::mt19937_64 r(8);
    std::vector<uint64_t> h(5000);
    for (uint64_t &x : h) x = r();
    for (int t = 0; t < 20000; ++t) {
        const uint64_t a = r() % h.size();
        const uint64_t b = std::min<uint64_t>(h.size() - 1, a + r() % 140);
        const uint64_t key = r();
        ASSERT_EQ(pick(h.data(), a, b, key), reference_pick(h.data(), a, b, key));
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, StrobeSelect, ::testing::ValuesIn(variants),
                         [](const ::testing::TestParamInfo<variant> &info) {
                             return std::string(info.param.name);
                         });

TEST(StrobeSelectDispatch, ChoosesTheWidestVariantTheCpuRuns) {
    const pick_strobe_fn chosen = selected_pick_strobe();
    if (cpu_has_avx512f())
        EXPECT_EQ(chosen, pick_strobe_avx512);
    else if (cpu_has_avx2())
        EXPECT_EQ(chosen, pick_strobe_avx2);
    else
        EXPECT_EQ(chosen, pick_strobe_scalar);
}

// ---------------------------------------------------------------------------
// One-pass selection over packed lists: entry j = (hash << shift) | j.

struct packed_variant {
    const char *name;
    min_packed_fn fn;
    bool (*supported)();
};

void PrintTo(const packed_variant &v, std::ostream *os) { *os << v.name; }

const packed_variant packed_variants[] = {
    {"scalar", min_packed_xor_scalar, always},
    {"avx2", min_packed_xor_avx2, cpu_has_avx2},
    {"avx512", min_packed_xor_avx512, cpu_has_avx512f},
};

class PackedSelect : public ::testing::TestWithParam<packed_variant> {
  protected:
    void SetUp() override {
        if (!GetParam().supported()) GTEST_SKIP() << GetParam().name << " not supported by this CPU";
    }
};

// Hashes of 2k bits for k = 20 and k = 8, drawn from a wide range, from three
// values (ties everywhere) and with the top bit of the packed entry set, at
// every length 1..max_len and start offset, placed inside a page bordered by
// unreadable pages: the index in the low bits must be the leftmost minimum of
// key XOR hash, the high bits its value, and nothing outside is read.
TEST_P(PackedSelect, LeftmostMinimumWithoutReadingOutside) {
    const min_packed_fn fn = GetParam().fn;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *mem = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    char *bytes = static_cast<char *>(mem);
    ASSERT_EQ(mprotect(bytes, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(bytes + 2 * page, page, PROT_NONE), 0);
    uint64_t *packed = reinterpret_cast<uint64_t *>(bytes + page);
    const uint64_t slots = page / sizeof(uint64_t);
    std::vector<uint64_t> h(slots);
    std::mt19937_64 r(9);
    for (const int k : {20, 8}) {
        const int shift = 64 - 2 * k;
        const uint64_t hash_mask = (uint64_t{1} << (2 * k)) - 1;
        for (int kind = 0; kind < 3; ++kind) {
            for (uint64_t j = 0; j < slots; ++j) {
                uint64_t x = r() & hash_mask;
                if (kind == 1) x = r() % 3;
                if (kind == 2) x |= uint64_t{1} << (2 * k - 1);
                h[j] = x;
                packed[j] = x << shift | j;
            }
            for (uint64_t len = 1; len <= static_cast<uint64_t>(max_len); ++len) {
                for (const uint64_t a : {uint64_t{0}, uint64_t{1} + len % 7, slots - len}) {
                    const uint64_t b = a + len - 1;
                    const uint64_t key = kind == 1 ? r() % 3 : r() & hash_mask;
                    const uint64_t want = reference_pick(h.data(), a, b, key);
                    const uint64_t got = fn(packed, a, b, key << shift);
                    ASSERT_EQ(got & ((uint64_t{1} << shift) - 1), want)
                        << "k " << k << " kind " << kind << " length " << len << " start " << a;
                    ASSERT_EQ(got >> shift, key ^ h[want]);
                }
            }
        }
    }
    munmap(mem, 3 * page);
}

INSTANTIATE_TEST_SUITE_P(Variants, PackedSelect, ::testing::ValuesIn(packed_variants),
                         [](const ::testing::TestParamInfo<packed_variant> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Whole second-strobe scans: the vector scans take several anchors per step
// where the windows are whole, the plain loop elsewhere.

struct scan_variant {
    const char *name;
    select_second_fn fn;
    bool (*supported)();
    select_listed_fn listed;  // the scan of listed anchors only
};

void PrintTo(const scan_variant &v, std::ostream *os) { *os << v.name; }

const scan_variant scan_variants[] = {
    {"scalar", select_second_scalar, always, select_listed_scalar},
    {"avx2", select_second_avx2, cpu_has_avx2, select_listed_avx2},
    {"avx512", select_second_avx512, cpu_has_avx512f, select_listed_avx512},
};

class SecondStrobeScan : public ::testing::TestWithParam<scan_variant> {
  protected:
    void SetUp() override {
        if (!GetParam().supported()) GTEST_SKIP() << GetParam().name << " not supported by this CPU";
    }
};

// Lists that end just before an unreadable page, windows from one entry to
// longer than the list, starts and ends of the anchor range at and off the
// step of the vector scans, random hashes and ties: every anchor must get the
// leftmost minimum of its window, the scan must stop where the windows no
// longer fit, and nothing past the list is read.
TEST_P(SecondStrobeScan, EveryAnchorGetsTheLeftmostMinimumOfItsWindow) {
    const select_second_fn fn = GetParam().fn;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t list_pages = 4;
    void *mem = mmap(nullptr, (list_pages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    char *bytes = static_cast<char *>(mem);
    ASSERT_EQ(mprotect(bytes + list_pages * page, page, PROT_NONE), 0);
    std::mt19937_64 r(77);
    struct scan_case {
        int k;
        uint64_t n;
        uint64_t w_min, w_max;
        uint64_t first, last;  // last clipped to n
        bool ties;
    };
    const scan_case cases[] = {
        {20, 1000, 21, 70, 0, 1000, false},   // the default windows
        {20, 1000, 21, 70, 3, 517, false},    // a range off the vector step
        {20, 1000, 21, 70, 0, 1000, true},    // ties: the leftmost must win
        {20, 77, 21, 70, 0, 77, false},       // too short for one full group
        {20, 78, 21, 70, 0, 78, false},       // exactly one anchor with a whole window
        {20, 500, 0, 0, 0, 500, false},       // the anchor itself
        {20, 500, 0, 9, 0, 500, true},
        {20, 500, 5, 5, 0, 500, false},       // windows of one entry
        {20, 500, 1, 3, 7, 300, false},       // windows shorter than the unroll
        {15, 400, 2, 150, 0, 400, false},     // long windows, another shift
        {28, 250, 10, 40, 0, 250, true},      // a list as long as its index bits allow
        {20, 10, 20, 40, 0, 10, false},       // the window lies past the list
    };
    for (const scan_case &c : cases) {
        const int shift = 64 - 2 * c.k;
        const uint64_t hash_mask = (uint64_t{1} << (2 * c.k)) - 1;
        ASSERT_LE(c.n * 8, list_pages * page);
        uint64_t *packed = reinterpret_cast<uint64_t *>(bytes + list_pages * page) - c.n;
        std::vector<uint64_t> h(c.n);
        for (uint64_t j = 0; j < c.n; ++j) {
            h[j] = c.ties ? r() % 3 : r() & hash_mask;
            packed[j] = h[j] << shift | j;
        }
        const uint64_t last = std::min(c.last, c.n);
        std::vector<uint32_t> got(last - c.first, UINT32_MAX);
        const uint64_t done = fn(packed, c.n, c.w_min, c.w_max, shift, c.first, last, got.data());
        uint64_t want_done = c.first;
        for (uint64_t i = c.first; i < last; ++i, ++want_done) {
            const uint64_t start = i + c.w_min;
            uint64_t end = i + c.w_max;
            if (end > c.n - 1) {
                if (start + 1 >= c.n) break;
                end = c.n - 1;
            }
            ASSERT_EQ(got[i - c.first], reference_pick(h.data(), start, end, h[i]))
                << "k " << c.k << " n " << c.n << " windows " << c.w_min << ".." << c.w_max << " anchor " << i;
        }
        EXPECT_EQ(done, want_done) << "k " << c.k << " n " << c.n << " windows " << c.w_min << ".." << c.w_max;
        // Listed anchors alone (about one in four, as syncmers keep them):
        // the same strobes, and the stop at the first listed anchor past the
        // last whole scan.
        std::vector<uint32_t> anchors;
        for (uint64_t i = c.first; i < last; ++i)
            if (r() % 4 == 0) anchors.push_back(static_cast<uint32_t>(i));
        std::vector<uint32_t> listed(anchors.size(), UINT32_MAX);
        const uint64_t listed_done =
            GetParam().listed(packed, c.n, c.w_min, c.w_max, shift, anchors.data(), anchors.size(), listed.data());
        uint64_t want_listed = 0;
        while (want_listed < anchors.size() && anchors[want_listed] < done) ++want_listed;
        ASSERT_EQ(listed_done, want_listed) << "k " << c.k << " n " << c.n;
        for (uint64_t t = 0; t < listed_done; ++t)
            ASSERT_EQ(listed[t], got[anchors[t] - c.first]) << "k " << c.k << " n " << c.n << " anchor " << anchors[t];
    }
    munmap(mem, (list_pages + 1) * page);
}

INSTANTIATE_TEST_SUITE_P(Variants, SecondStrobeScan, ::testing::ValuesIn(scan_variants),
                         [](const ::testing::TestParamInfo<scan_variant> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace

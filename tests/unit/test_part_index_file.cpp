// Mapping a range of an index file of parts from any offset, for machines
// whose pages are 4, 16 or 64 KiB: the mapping starts at the page boundary
// below and the range is found inside it. The slices of the counting rounds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "parts/part_counts.hpp"
#include "store/part_index_file.hpp"

namespace {

TEST(PartIndexFile, MapsARangeFromThePageBoundaryBelow) {
    const std::string path = testing::TempDir() + "/ranges.bin";
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    std::ofstream(path, std::ios::binary) << bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const uint64_t system = system_page_size();
    // a page size the kernel's boundaries are boundaries of, too (this
    // machine's page and its multiples): what a 64 KiB machine maps
    for (const uint64_t page : {system, uint64_t{16384}, uint64_t{65536}}) {
        if (page % system != 0) continue;
        for (const uint64_t from : {uint64_t{0}, uint64_t{4096}, uint64_t{4160}, uint64_t{65536}, uint64_t{70000},
                                    uint64_t{131072 + 64}}) {
            SCOPED_TRACE("page " + std::to_string(page) + ", from " + std::to_string(from));
            file_window w;
            ASSERT_EQ(map_file_range(fd, from, 5000, page, w), "");
            ASSERT_NE(w.data, nullptr);
            EXPECT_EQ(std::string(w.data, 5000), bytes.substr(from, 5000));
        }
    }
    file_window none;
    EXPECT_EQ(map_file_range(fd, 4096, 0, 65536, none), "");
    EXPECT_EQ(none.data, nullptr) << "nothing mapped for no bytes";
    // pages taken smaller than the machine's: the fault of 4 KiB offsets on a
    // 64 KiB machine
    if (system > 1) {
        file_window bad;
        EXPECT_NE(map_file_range(fd, system / 2 + system, 100, system / 2, bad), "");
    }
    ::close(fd);
}

// The slices: as many as the candidates' bound needs (a power of two), and
// every hash in exactly one of them, evenly whatever bits the hashes use.
TEST(PartCounts, SlicesOfTheHashSpace) {
    const uint64_t M = uint64_t{1} << 20;
    EXPECT_EQ(count_slices(1000000, 1001, 64 * M), 1u) << "-C 1000: few candidates";
    EXPECT_EQ(count_slices(2 * M, 1, 48 * M), 1u) << "24 bytes a candidate, exactly the bytes";
    EXPECT_EQ(count_slices(2 * M + 1, 1, 48 * M), 2u);
    EXPECT_EQ(count_slices(3100000000, 1, 64 * M), 2048u) << "-u on the human-size genome";
    EXPECT_EQ(count_slices(10, 0, 64 * M), 1u) << "no candidate bound of 0";
    EXPECT_EQ(counting_bytes(1000), 64 * M);
    EXPECT_EQ(counting_bytes(400000000), 1300000000u) << "a quarter of 13 bytes a base";
    for (const size_t n : {size_t{1}, size_t{2}, size_t{8}, size_t{64}}) {
        std::vector<size_t> sizes(n, 0);
        for (uint64_t i = 0; i < 64000; ++i) {
            // small hashes, and hashes of the top bits only
            for (const uint64_t h : {i, i << 48}) {
                size_t in = 0;
                for (size_t slice = 0; slice < n; ++slice)
                    if (in_slice(h, slice, n)) {
                        ++in;
                        ++sizes[slice];
                    }
                ASSERT_EQ(in, 1u) << h << " in " << n << " slices";
            }
        }
        for (const size_t size : sizes) EXPECT_NEAR(static_cast<double>(size), 128000.0 / static_cast<double>(n), 128000.0 / n * 0.1);
    }
}

}  // namespace

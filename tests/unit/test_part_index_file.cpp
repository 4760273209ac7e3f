// Mapping a range of an index file of parts from any offset, for machines
// whose pages are 4, 16 or 64 KiB: the mapping starts at the page boundary
// below and the range is found inside it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "part_index_file.hpp"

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

}  // namespace

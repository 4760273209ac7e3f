// Memory sizes and the default budget: the sizes --max-memory reads, the
// sizes messages write, and the budget from meminfo and control-group files
// (fixtures in a temporary directory standing in for /proc and /sys/fs/cgroup).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "parts/memory_budget.hpp"

namespace fs = std::filesystem;

namespace {

// Runs the memory size parser, the size formatter and the default budget against tables of inputs
// and expected results. The budget tests build small directory trees in place of the system files
// and pass their paths through memory_sources, so apart from the last check the results do not
// depend on the machine. They go from the parts to the whole: first the memory total, then the
// control-group limit, then the budget that takes the lower of the two. A missing or unusable
// value is an empty optional rather than an error.
constexpr uint64_t K = 1024, M = K * 1024, G = M * 1024;

TEST(MemorySize, Parse) {
    // The large rows sit on both sides of the 64-bit limit. 17179869183G is 2^64 - 2^30 and fits,
    // while one more G is exactly 2^64 and must be refused rather than wrap to 0. The M rows do
    // the same with 2^44. Zero is refused with or without a unit, and so are signs, blanks,
    // fractions and a second letter.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> rows = {
        {"1", 1},
        {"4096", 4096},
        {"1K", K},
        {"2k", 2 * K},
        {"512M", 512 * M},
        {"16G", 16 * G},
        {"16g", 16 * G},
        {"0016G", 16 * G},
        {"18446744073709551615", UINT64_MAX},
        {"17179869183G", 17179869183 * G},
        {"17592186044415M", 17592186044415 * M},
        {"0", std::nullopt},
        {"000K", std::nullopt},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"12X", std::nullopt},
        {"16GB", std::nullopt},
        {"16GG", std::nullopt},
        {"1.5G", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1T", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"17179869184G", std::nullopt},
        {"17592186044416M", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto &[text, expected] : rows) {
        SCOPED_TRACE("'" + text + "'");
        EXPECT_EQ(parse_memory_size(text), expected);
    }
}

TEST(MemorySize, Text) {
    // The unit is chosen after rounding: M - 1 is 1023.999K, which would print as 1024.0K, so 1.0M
    // is expected. Below 1024 the count is written in full, without a decimal.
    const std::vector<std::pair<uint64_t, std::string>> rows = {
        {0, "0 bytes"},       {1023, "1023 bytes"},  {1024, "1.0K"},       {1536, "1.5K"},
        {M - 1, "1.0M"},      {16 * G, "16.0G"},     {G + G / 10, "1.1G"}, {1023 * G, "1023.0G"},
        {1024 * G, "1.0T"},   {UINT64_MAX, "16.0E"},
    };
    for (const auto &[bytes, text] : rows) EXPECT_EQ(memory_size_text(bytes), text) << bytes;
}

// A temporary directory with the given files (path below it, contents).
struct fixture {
    std::string root;
    explicit fixture(const std::map<std::string, std::string> &files) {
        std::string templ = (fs::temp_directory_path() / "kelvane-memory-XXXXXX").string();
        // A constructor cannot use the fatal assertions, and going on with an empty root would put
        // the files at the top of the real file system.
        if (mkdtemp(templ.data()) == nullptr) std::abort();
        root = templ;
        for (const auto &[path, text] : files) {
            const fs::path p = fs::path(root) / path;
            // Paths such as cg2/user.slice/job/memory.max need their parent directories, since
            // opening a stream creates none.
            fs::create_directories(p.parent_path());
            std::ofstream(p) << text;
        }
    }
    ~fixture() {
        // The overload with an error code reports failure instead of throwing, as an exception
        // leaving a destructor ends the program.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Returns paths whether or not the files exist, which is how a test stands for a system that
    // lacks one. They are usable only while the fixture lives, since its destructor removes the
    // tree.
    memory_sources sources() const {
        return {root + "/proc/meminfo", root + "/proc/self/cgroup", root + "/cg2", root + "/cg1/memory"};
    }
};

// 24680656 kB, read as units of 1024, is 25272991744 bytes or 23.5G. MemFree and MemAvailable are
// lower, so a reader that picked the wrong line would give another total.
const std::string meminfo_text =
    "MemTotal:       24680656 kB\nMemFree:        17000000 kB\nMemAvailable:   21000000 kB\n";

TEST(MemoryBudget, MeminfoTotal) {
    const struct {
        std::optional<std::string> text;  // nothing: no file
        std::optional<uint64_t> total;
    } rows[] = {
        {meminfo_text, uint64_t{24680656} * K},
        {"MemFree: 1 kB\nMemTotal: 2048 kB\n", 2048 * K},
        {"MemTotal: 4096\n", 4096},  // no unit: bytes
        {"MemFree: 1 kB\n", std::nullopt},
        {"MemTotal: lots kB\n", std::nullopt},
        {"MemTotal: 5 MB\n", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text.value_or("(no file)"));
        std::map<std::string, std::string> files;
        // Only a row with text creates the file. An empty text still creates one, so "no file" and
        // "empty file" remain separate cases.
        if (r.text) files["proc/meminfo"] = *r.text;
        const fixture f(files);
        EXPECT_EQ(meminfo_total(f.sources().meminfo), r.total);
    }
}

// The limit of the process's group: its own, a lower one above it, the
// container's root where the group's directory is not below the root,
// version 1 and hybrid systems, and what counts as no limit.
TEST(MemoryBudget, CgroupLimit) {
    struct row {
        std::string name;
        std::map<std::string, std::string> files;
        std::optional<uint64_t> limit;
    };
    // Version 1 files have no word such as "max". An unlimited group holds this huge number, which
    // has to count as no limit.
    const std::string v1_unlimited = "9223372036854771712\n";
    // The expected value is the lowest limit found from the group's directory up to the root. With
    // 2147483648 in job and 8589934592 in user.slice the result is 2G, and with "max" in job it is
    // 8G. A level that is absent or unreadable is passed over: "lots" in cg2/a leaves the 5G of
    // cg2. In the hybrid row version 2 has the lower 1G, yet 5G is expected, so the two versions
    // are not combined.
    const std::vector<row> rows = {
        {"v2_own_limit",
         {{"proc/self/cgroup", "0::/user.slice/job\n"}, {"cg2/user.slice/job/memory.max", "4294967296\n"},
          {"cg2/user.slice/memory.max", "max\n"}},
         4 * G},
        {"v2_lower_limit_above",
         {{"proc/self/cgroup", "0::/user.slice/job\n"}, {"cg2/user.slice/job/memory.max", "max\n"},
          {"cg2/user.slice/memory.max", "8589934592\n"}},
         8 * G},
        {"v2_own_limit_below_the_one_above",
         {{"proc/self/cgroup", "0::/user.slice/job\n"}, {"cg2/user.slice/job/memory.max", "2147483648\n"},
          {"cg2/user.slice/memory.max", "8589934592\n"}},
         2 * G},
        {"v2_no_limit",
         {{"proc/self/cgroup", "0::/user.slice/job\n"}, {"cg2/user.slice/job/memory.max", "max\n"},
          {"cg2/user.slice/memory.max", "max\n"}},
         std::nullopt},
        {"v2_container_root", {{"proc/self/cgroup", "0::/\n"}, {"cg2/memory.max", "1073741824\n"}}, 1 * G},
        {"v2_host_path_inside_a_container",
         {{"proc/self/cgroup", "0::/system.slice/docker-abc.scope\n"}, {"cg2/memory.max", "3221225472\n"}},
         3 * G},
        {"v2_junk_in_the_limit_file",
         {{"proc/self/cgroup", "0::/a\n"}, {"cg2/a/memory.max", "lots\n"}, {"cg2/memory.max", "5368709120\n"}},
         5 * G},
        {"v1_own_limit",
         {{"proc/self/cgroup", "5:devices:/\n4:memory:/process_api/x\n0::/\n"},
          {"cg1/memory/process_api/x/memory.limit_in_bytes", "6442450944\n"},
          {"cg1/memory/memory.limit_in_bytes", v1_unlimited}},
         6 * G},
        {"v1_unlimited",
         {{"proc/self/cgroup", "4:memory:/process_api/x\n"},
          {"cg1/memory/process_api/x/memory.limit_in_bytes", v1_unlimited},
          {"cg1/memory/memory.limit_in_bytes", v1_unlimited}},
         std::nullopt},
        {"v1_controllers_listed_together",
         {{"proc/self/cgroup", "3:cpu,cpuacct:/a\n2:blkio,memory:/a\n"},
          {"cg1/memory/a/memory.limit_in_bytes", "1048576\n"}},
         1 * M},
        {"v1_host_path_inside_a_container",
         {{"proc/self/cgroup", "4:memory:/docker/abc\n"}, {"cg1/memory/memory.limit_in_bytes", "2147483648\n"}},
         2 * G},
        // the memory controller of a hybrid system is the version 1 one
        {"hybrid_takes_version_1",
         {{"proc/self/cgroup", "4:memory:/a\n0::/a\n"}, {"cg1/memory/a/memory.limit_in_bytes", "5368709120\n"},
          {"cg2/a/memory.max", "1073741824\n"}},
         5 * G},
        {"no_cgroup_file", {}, std::nullopt},
        {"no_limit_files", {{"proc/self/cgroup", "0::/a\n"}}, std::nullopt},
        {"a_name_hierarchy_only", {{"proc/self/cgroup", "1:name=systemd:/a\n"}}, std::nullopt},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const fixture f(r.files);
        EXPECT_EQ(cgroup_memory_limit(f.sources()), r.limit);
    }
}

TEST(MemoryBudget, DefaultIsEightyPercentOfTheLowerLimit) {
    const uint64_t machine = uint64_t{24680656} * K;
    struct row {
        std::string name;
        std::map<std::string, std::string> files;
        // The limit that the budget is taken from, before the 80 % is applied.
        uint64_t available;
        bool from_cgroup;
        std::string text;
    };
    const std::vector<row> rows = {
        {"machine", {{"proc/meminfo", meminfo_text}, {"proc/self/cgroup", "0::/a\n"}, {"cg2/a/memory.max", "max\n"}},
         machine, false, "80 % of the machine's memory of 23.5G"},
        {"cgroup_below",
         {{"proc/meminfo", meminfo_text}, {"proc/self/cgroup", "0::/a\n"}, {"cg2/a/memory.max", "21474836480\n"}},
         20 * G, true, "80 % of the control group's limit of 20.0G"},
        {"cgroup_above",
         {{"proc/meminfo", meminfo_text}, {"proc/self/cgroup", "0::/a\n"}, {"cg2/a/memory.max", "107374182400\n"}},
         machine, false, "80 % of the machine's memory of 23.5G"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const fixture f(r.files);
        const memory_budget b = default_memory_budget(f.sources());
        EXPECT_EQ(b.available, r.available);
        EXPECT_EQ(b.from_cgroup, r.from_cgroup);
        // Dividing before multiplying keeps large values from overflowing, and the second term
        // restores what the division dropped. For the machine row, 25272991744 / 5 is 5054598348
        // with remainder 4, giving 20218393392 + 3 = 20218393395 bytes. For the 20G group the
        // remainder is 0 and the result is 16G.
        EXPECT_EQ(b.bytes, r.available / 5 * 4 + r.available % 5 * 4 / 5);
        // The text names the limit itself, 23.5G or 20.0G, and not the reduced budget.
        EXPECT_EQ(default_budget_text(b), r.text);
    }
    // without meminfo, the machine's physical pages
    const fixture none({});
    const memory_budget b = default_memory_budget(none.sources());
    // The amount depends on the computer running the test, so only its being positive and the 80 %
    // rule can be checked.
    EXPECT_GT(b.available, 0u);
    EXPECT_FALSE(b.from_cgroup);
    EXPECT_EQ(b.bytes, b.available / 5 * 4 + b.available % 5 * 4 / 5);
}

}  // namespace

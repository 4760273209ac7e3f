// Inputs that the fuzz targets (tests/fuzz) found, kept as regression tests:
// each row runs its target's checks on the input that once broke them. The
// seed corpus of every target runs through the same checks.
#define KELVANE_FUZZ_HARNESS_ONLY
#include "../fuzz/fuzz_index_file.cpp"
#include "../fuzz/fuzz_nams.cpp"
#include "../fuzz/fuzz_part_results.cpp"
#include "../fuzz/fuzz_part_index_file.cpp"
#include "../fuzz/fuzz_query_reader.cpp"
#include "../fuzz/fuzz_references.cpp"
#include "../fuzz/fuzz_seeding.cpp"
#include "../fuzz/fuzz_settings.cpp"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include <gtest/gtest.h>

namespace {

using check_function = std::string (*)(const uint8_t *, size_t);

// A byte string, NUL bytes included.
template <size_t N>
std::string raw(const char (&s)[N]) {
    return std::string(s, N - 1);
}

// The settings target's input: the arguments after the program name.
std::string arguments(std::initializer_list<std::string> args) {
    std::string joined;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (it != args.begin()) joined.push_back('\0');
        joined += *it;
    }
    return joined;
}

std::string run_check(check_function check, const std::string &input) {
    return check(reinterpret_cast<const uint8_t *>(input.data()), input.size());
}

struct found_input {
    const char *what;  // what the input broke, and where
    check_function check;
    std::string input;
};

TEST(FuzzRegressions, FoundInputsKeepEveryInvariant) {
    const std::vector<found_input> table = {
        // Settings: no limit on n with w_max 0 (no length guard): the strobe
        // windows of n = 1001000 made seeding crawl, and n = 2^31 - 1 would
        // allocate 32 GB. Settings now refuse more than 1024 strobes.
        {"settings: n 1001000, w_max 0", fuzz_settings_target::check_input,
         raw("-ixehmb0sbes\0-n\0001001000(\0-v\0000-f\0-w\0000\x11\0a\0q9\xf7")},
        {"settings: n 2147483647, w_max 0", fuzz_settings_target::check_input,
         arguments({"-n", "2147483647", "-v", "0", "-w", "0", "-i", "r.fa"})},
        {"settings: mixed randstrobes, n 1025, w_max 0", fuzz_settings_target::check_input,
         arguments({"-c", "mixedrandstrobes", "-n", "1025", "-v", "0", "-w", "0", "-i", "r.fa"})},
        // Settings: no upper limit on -t. With -s the output paths alone,
        // two per thread, ran out of memory; without -s the mapping run's
        // buffers and thread team did. Settings now refuse more than 1024.
        {"settings: -s -t 7483644 (minimised)", fuzz_settings_target::check_input,
         raw("-s\0-o\0\0-t\0007483644\0\0")},
        {"settings: -s -o dir -t 2147483647", fuzz_settings_target::check_input,
         raw("-st-sobes\0-o\00010ran\x9c\x8ctr\0-k\00023A6RRtrobes\0-n\0006--h\0-w\00060\0-t\0"
             "2147483647'64-RRRh9\x06\0\0002--help147483647q,[Astro1e")},
        // Query reader: first taken for a fault while the target still
        // expected every file to open; a file whose first byte is neither
        // '>' nor '@' is refused when it is opened, with an error naming it.
        {"query reader: binary first byte", fuzz_query_reader_target::check_input,
         raw("\x08\xff\xff\xff\xff\xff\xff\xffl\nGG\n+\nII\n")},
        // Index file of parts: a table row of alignment 1 put the directory
        // at an odd offset, read as 8-byte words (misaligned loads). Every
        // array now lies at a multiple of 8 bytes.
        {"index file of parts: directory at an odd offset", fuzz_part_index_file_target::check_input,
         std::string("\x02\x02\x5b\x05\x05\x05\x05\x01\x28\x05\x01\x28\x01\x0b\xff\xff\xff\x33\x3b\xfc\x02\xff\xfb\xff\xf3\xc8\x00\x02\x09\x6b\x4d\x65\x72\x73\x00\x0c\x01\x01\x01\x0b\xff\xff\xff\x33\x3b\xfc\x02\xff\xfb\xff\xf3\xc8\x00\x02\x09\x6b\x4d\x65\x72\x73\x00\x0c\x01\x01\x1e", 65)},
    };
    for (const found_input &row : table) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run_check(row.check, row.input), "");
    }
}

TEST(FuzzRegressions, SeedCorpusKeepsEveryInvariant) {
    namespace fs = std::filesystem;
    const fs::path corpus = fs::path(KELVANE_FUZZ_CORPUS);
    const std::vector<std::pair<std::string, check_function>> targets = {
        {"fuzz_settings", fuzz_settings_target::check_input},
        {"fuzz_references", fuzz_references_target::check_input},
        {"fuzz_query_reader", fuzz_query_reader_target::check_input},
        {"fuzz_seeding", fuzz_seeding_target::check_input},
        {"fuzz_nams", fuzz_nams_target::check_input},
        {"fuzz_index_file", fuzz_index_file_target::check_input},
        {"fuzz_part_results", fuzz_part_results_target::check_input},
        {"fuzz_part_index_file", fuzz_part_index_file_target::check_input},
    };
    for (const auto &[name, check] : targets) {
        size_t inputs = 0;
        for (const fs::directory_entry &e : fs::directory_iterator(corpus / name)) {
            SCOPED_TRACE(e.path().string());
            std::ifstream in(e.path(), std::ios::binary);
            const std::string input((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            EXPECT_EQ(run_check(check, input), "");
            ++inputs;
        }
        EXPECT_GT(inputs, 0u) << name << " has no seed corpus";
    }
}

}  // namespace

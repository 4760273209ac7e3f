// The man page renders cleanly and documents every option; cmake --install
// puts the programs, the dot plot script, kelvane-compare with the Python
// module, and the man pages in place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "cli/options.hpp"
#include "process.hpp"

namespace {
const std::string man_page = std::string(KELVANE_SOURCE_DIR) + "/doc/kelvane.1";
}  // namespace

TEST(ManPage, RendersWithoutWarningsAndListsEveryOption) {
    const run_result r = run_program(
        "/bin/sh", {"-c", "MANWIDTH=80 LC_ALL=C.UTF-8 exec man --warnings -l \"$0\"", man_page});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "troff warnings";
    for (const std::string section : {"NAME", "SYNOPSIS", "OPTIONS", "OUTPUT", "EXIT STATUS", "EXAMPLES"})
        EXPECT_NE(r.out.find("\n" + section + "\n"), std::string::npos) << section;
    // every option of the usage text, and those that it leaves out
    const std::string usage = run_program(kelvane_bin(), {"-h"}).err;
    std::vector<std::string> options = {"-u", "--paf", "--progress", "--version", "--help", "-o -", "--chain", "--secondary"};
    for (const std::string &line : split_lines(usage))
        if (line.rfind("\t-", 0) == 0) options.push_back(line.substr(1, line.find(' ') - 1));
    ASSERT_GE(options.size(), 20u);
    for (const std::string &opt : options) {
        // rendered option names start a line of the list or stand in the text
        EXPECT_NE(r.out.find(" " + opt), std::string::npos) << opt;
    }
}

// The option list of the manual page (each entry: .TP, then .B for a switch
// or .BI for an option with a value) holds the options of the option table,
// no more and no fewer.
TEST(ManPage, OptionListIsTheOptionTable) {
    std::istringstream page(read_file(man_page));
    std::map<std::string, bool> listed;  // option: takes a value
    bool in_options = false, after_tp = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH ", 0) == 0) in_options = line == ".SH OPTIONS";
        if (!in_options) continue;
        if (after_tp && (line.rfind(".B ", 0) == 0 || line.rfind(".BI ", 0) == 0)) {
            const bool with_value = line.rfind(".BI ", 0) == 0;
            const size_t from = with_value ? 4 : 3;
            const std::string word = line.substr(from, line.find(' ', from) - from);
            std::string name;  // troff's \- is a dash
            for (size_t i = 0; i < word.size(); ++i)
                if (word[i] != '\\' || i + 1 == word.size() || word[i + 1] != '-') name += word[i];
            EXPECT_TRUE(listed.emplace(name, with_value).second) << name << " listed twice";
        }
        after_tp = line == ".TP";
    }
    std::map<std::string, bool> table;
    for (const option_row &r : option_table()) table[r.name] = r.value != option_value::none;
    EXPECT_EQ(listed, table);
}

TEST(Install, ProgramsScriptAndManPage) {
    const std::string prefix = make_temp_dir();
    const run_result r =
        run_program(KELVANE_CMAKE, {"--install", KELVANE_BIN_DIR, "--prefix", prefix});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string file : {"bin/kelvane", "bin/kelvane-nomultistrobes", "bin/kelvane-dotplot"}) {
        struct stat st {};
        ASSERT_EQ(stat((prefix + "/" + file).c_str(), &st), 0) << file;
        EXPECT_TRUE(st.st_mode & S_IXUSR) << file << " is executable";
    }
    EXPECT_EQ(read_file(prefix + "/share/man/man1/kelvane.1"), read_file(man_page));
    const run_result v = run_program(prefix + "/bin/kelvane", {"--version"});
    EXPECT_EQ(v.out, "kelvane " KELVANE_VERSION "\n");
#ifdef KELVANE_PYTHON_MODULE
    // kelvane-compare beside the programs finds the package installed into
    // the prefix's Python package directory, without PYTHONPATH
    struct stat st {};
    ASSERT_EQ(stat((prefix + "/bin/kelvane-compare").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(read_file(prefix + "/share/man/man1/kelvane-compare.1"),
              read_file(std::string(KELVANE_SOURCE_DIR) + "/doc/kelvane-compare.1"));
    std::vector<std::string> package;
    for (const auto &e : std::filesystem::recursive_directory_iterator(prefix)) {
        const std::filesystem::path dir = e.path().parent_path();
        if (dir.filename() == "kelvane" && dir.parent_path().filename().string().find("-packages") != std::string::npos)
            package.push_back(e.path().filename().string());
    }
    std::sort(package.begin(), package.end());
    ASSERT_EQ(package.size(), 3u);
    EXPECT_EQ(package[0], "__init__.py");
    EXPECT_EQ(package[1].rfind("_kelvane.", 0), 0u);
    EXPECT_EQ(package[2], "compare.py");
    const run_result c =
        run_program("/usr/bin/env", {"-u", "PYTHONPATH", prefix + "/bin/kelvane-compare", "--version"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, "kelvane-compare " KELVANE_VERSION "\n");
#endif
    std::filesystem::remove_all(prefix);
}

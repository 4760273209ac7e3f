// Private temporary files: where they go, that they have no name to reach
// or to leave behind, and the line when they cannot be made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "io/temporary_files.hpp"

namespace fs = std::filesystem;

namespace {

// Sets TMPDIR for one scope, or unsets it when given null, and puts the former state back on
// leaving. The environment belongs to the whole process, so a change left behind would reach later
// tests.
struct scoped_tmpdir {
    std::optional<std::string> old;
    explicit scoped_tmpdir(const char *value) {
        // Copied before setenv, which may invalidate the pointer getenv returned. An empty
        // optional records that TMPDIR was unset, unlike set to an empty string.
        if (const char *t = std::getenv("TMPDIR")) old = t;
        if (value) setenv("TMPDIR", value, 1);
        else unsetenv("TMPDIR");
    }
    ~scoped_tmpdir() {
        if (old) setenv("TMPDIR", old->c_str(), 1);
        else unsetenv("TMPDIR");
    }
};

fs::path fresh_dir() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char name[] = "/tmp/kelvane-temporary-test-XXXXXX";
    return fs::path(mkdtemp(name));
}

TEST(TemporaryFolder, ChosenFromTmpdirTheOutputOrItsLinkTarget) {
    const fs::path d = fresh_dir();
    fs::create_directory(d / "real");
    std::ofstream(d / "real" / "out.tsv") << "x";
    fs::create_symlink(d / "real" / "out.tsv", d / "link.tsv");
    {
        const scoped_tmpdir t(nullptr);
        EXPECT_EQ(temporary_folder_for((d / "new.tsv").string(), false).dir, d.string());
        EXPECT_EQ(temporary_folder_for("out.tsv", false).dir, ".");
        // The link lies in d but its target in d/real, and the target's folder is expected.
        EXPECT_EQ(temporary_folder_for((d / "link.tsv").string(), false).dir, (d / "real").string());
        // With true the path is itself the folder, so its parent is not taken.
        EXPECT_EQ(temporary_folder_for(d.string(), true).dir, d.string());
        EXPECT_EQ(temporary_folder_for("-", false).dir, ".");
        EXPECT_EQ(temporary_folder_for("/dev/null", false).dir, ".");
    }
    {
        // TMPDIR wins over the output's own folder, which would be d.
        const scoped_tmpdir t((d / "real").c_str());
        const temporary_folder f = temporary_folder_for((d / "new.tsv").string(), false);
        EXPECT_EQ(f.dir, (d / "real").string());
        EXPECT_EQ(f.why, "TMPDIR");
    }
    fs::remove_all(d);
}

TEST(PrivateTemporary, ReadableWritableAndWithoutAName) {
    const fs::path d = fresh_dir();
    std::string error;
    const int fd = open_private_temporary({d.string(), "TMPDIR"}, "a test", error);
    ASSERT_GE(fd, 0) << error;
    ASSERT_EQ(write(fd, "abc", 3), 3);
    char back[3] = {};
    // Reads at offset 0 explicitly, since the write left the file position at 3.
    ASSERT_EQ(pread(fd, back, 3, 0), 3);
    EXPECT_EQ(std::string(back, 3), "abc");
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Checked while the descriptor is still open: the file is alive, yet the folder has no entry
    // for it.
    EXPECT_TRUE(fs::is_empty(d)) << "nothing to plant, nothing to leave behind";
    close(fd);
    fs::remove_all(d);
}

TEST(PrivateTemporary, MissingFolderIsOneLineNamingItAndTheWayOut) {
    std::string error;
    EXPECT_EQ(open_private_temporary({"/nonexistent/kelvane", "TMPDIR"}, "the NAM lists of part 1", error), -1);
    EXPECT_EQ(error,
              "cannot create a temporary file for the NAM lists of part 1 in TMPDIR '/nonexistent/kelvane': "
              "No such file or directory (set TMPDIR to a writable folder to use another)");
    // Any other reason than TMPDIR follows the path in brackets instead of standing before it.
    EXPECT_EQ(open_private_temporary({"/nonexistent/kelvane", "the folder of the output"}, "x", error), -1);
    EXPECT_NE(error.find("in '/nonexistent/kelvane' (the folder of the output): "), std::string::npos) << error;
}

}  // namespace

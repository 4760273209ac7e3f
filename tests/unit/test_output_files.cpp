// Output files when memory runs out between the checks and the writing:
// nothing created is left behind.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "io/output_files.hpp"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// In a child process without address space to spare: open_outputs must
// fail with std::bad_alloc (the write buffers), leaving dir as it was.
// The child's exit status: 0 so, 2 a file left, 3 no failure at all.
int open_without_memory(const std::string &dir, size_t n_files) {
    const pid_t pid = fork();
    if (pid == 0) {
        mallopt(M_MMAP_THRESHOLD, 64 << 10);  // the buffers come from new mappings, which the limit refuses
        const rlimit none{0, RLIM_INFINITY};
        rlimit lim{};
        getrlimit(RLIMIT_AS, &lim);
        lim.rlim_cur = none.rlim_cur;
        setrlimit(RLIMIT_AS, &lim);
        std::vector<std::string> paths;
        paths.reserve(n_files);
        for (size_t i = 0; i < n_files; ++i) paths.push_back(dir + "/out" + std::to_string(i) + ".tsv");
        int status = 3;
        try {
            output_set outputs;
            open_outputs(paths, {}, outputs);
        } catch (const std::bad_alloc &) {
            status = fs::is_empty(dir) ? 0 : 2;
        }
        _exit(status);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 100 + WTERMSIG(wstatus);
}

TEST(OutputFiles, OutOfMemoryWhileOpeningLeavesNoFile) {
    if (sanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit in an address-space limit";
    char name[] = "/tmp/kelvane-output-files-test-XXXXXX";
    const std::string dir = mkdtemp(name);
    EXPECT_EQ(open_without_memory(dir, 1), 0) << "2: a temporary file was left; 3: the limit did not bite";
    EXPECT_EQ(open_without_memory(dir, 3), 0);
    fs::remove_all(dir);
}

}  // namespace

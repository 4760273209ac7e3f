// The index build run, end to end.
#include <gtest/gtest.h>

#include "process.hpp"

TEST(IndexRun, ExampleIndexesAndExitsZero) {
    const run_result r = run_program(kelvane_bin(), {"-i", std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Total time generating index: "), std::string::npos);
}

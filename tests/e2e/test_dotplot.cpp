// kelvane-dotplot end to end: pictures from Kelvane's PAF and another
// mapper's, one query, and the errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "process.hpp"

namespace {

const std::string dotplot = std::string(KELVANE_SOURCE_DIR) + "/scripts/kelvane-dotplot";
const std::string reference = std::string(KELVANE_EXAMPLES) + "/lambda_virus.fa";
const std::string reads = std::string(KELVANE_EXAMPLES) + "/lambda_longreads.fq.gz";

// Two references, two queries, both strands; extra tags as other mappers write them.
const std::string two_refs_paf =
    "readA\t1000\t10\t500\t+\tchrOne\t5000\t100\t590\t480\t490\t60\ttp:A:P\tcm:i:40\n"
    "readA\t1000\t600\t990\t-\tchrTwo\t3000\t2000\t2390\t390\t390\t60\ttp:A:P\n"
    "readB\t800\t0\t800\t-\tchrOne\t5000\t4000\t4800\t800\t800\t255\tnh:i:9\tsc:i:7200\n";

}  // namespace

TEST(Dotplot, DrawsKelvanePafAsPngAndSvg) {
    const std::string dir = make_temp_dir();
    const run_result k = run_program(kelvane_bin(), {"--paf", "-o", dir + "/out.paf", reference, reads});
    ASSERT_EQ(k.status, 0) << k.err;
    const run_result png = run_program(dotplot, {dir + "/out.paf", dir + "/out.png"});
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.err, "");
    const std::string picture = read_file(dir + "/out.png");
    ASSERT_GT(picture.size(), 1000u);
    EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");

    const run_result svg = run_program(dotplot, {"--query", "r1", dir + "/out.paf", dir + "/r1.svg"});
    ASSERT_EQ(svg.status, 0) << svg.err;
    const std::string text = read_file(dir + "/r1.svg");
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("gi|9626243|ref|NC_001416.1|"), std::string::npos);
    EXPECT_NE(text.find("query r1"), std::string::npos);

    // straight from a pipe: kelvane --paf -o - | kelvane-dotplot -
    const run_result piped = run_program(
        "/bin/sh", {"-c", "\"$0\" --paf -o - \"$1\" \"$2\" 2>/dev/null | \"$3\" - \"$4\"", kelvane_bin(),
                    reference, reads, dotplot, dir + "/piped.svg"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    const std::string piped_svg = read_file(dir + "/piped.svg");
    EXPECT_NE(piped_svg.find("standard input"), std::string::npos);
    EXPECT_NE(piped_svg.find("gi|9626243|ref|NC_001416.1|"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// References end to end with their names; --query keeps one query; strands
// in their two colours.
TEST(Dotplot, NamesColoursAndOneQuery) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/m.paf", two_refs_paf);
    ASSERT_EQ(run_program(dotplot, {dir + "/m.paf", dir + "/all.svg"}).status, 0);
    const std::string all = read_file(dir + "/all.svg");
    for (const std::string name : {"chrOne", "chrTwo", "readA", "readB", "forward (1)", "reverse (2)"})
        EXPECT_NE(all.find(">" + name), std::string::npos) << name;

    const run_result one = run_program(dotplot, {"--query", "readB", dir + "/m.paf", dir + "/b.svg"});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string b = read_file(dir + "/b.svg");
    EXPECT_EQ(b.find(">readA"), std::string::npos);
    EXPECT_EQ(b.find("chrTwo"), std::string::npos);
    EXPECT_NE(b.find(">reverse (1)"), std::string::npos);
    EXPECT_EQ(b.find(">forward"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// An unusable PAF is one error line, status 1, and no picture.
TEST(Dotplot, BadPafIsOneErrorLine) {
    struct row {
        std::string name, content, query, says;
    };
    const std::vector<row> rows = {
        {"empty", "", "", "empty"},
        {"few_columns", "r\t100\t0\t50\t+\tc\t1000\t0\n", "", "line 1"},
        {"not_a_number", two_refs_paf + "r\t1x0\t0\t50\t+\tc\t1000\t0\t50\t50\t50\t255\n", "", "line 4"},
        {"bad_strand", "r\t100\t0\t50\t*\tc\t1000\t0\t50\t50\t50\t255\n", "", "strand"},
        {"end_past_length", "r\t100\t0\t150\t+\tc\t1000\t0\t50\t50\t50\t255\n", "", "line 1"},
        {"blank_line", two_refs_paf + "\n", "", "line 4"},
        {"no_such_query", two_refs_paf, "readC", "readC"},
        {"binary", std::string("\x1f\x8b\x08\0\0\0", 6), "", "line 1"},
    };
    const std::string dir = make_temp_dir();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string in = dir + "/" + r.name + ".paf", out = dir + "/" + r.name + ".png";
        write_file(in, r.content);
        std::vector<std::string> args;
        if (!r.query.empty()) args = {"--query", r.query};
        args.insert(args.end(), {in, out});
        const run_result res = run_program(dotplot, args);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.out, "");
        ASSERT_EQ(split_lines(res.err).size(), 1u) << res.err;
        EXPECT_EQ(res.err.rfind("kelvane-dotplot: error: ", 0), 0u) << res.err;
        EXPECT_NE(res.err.find(r.says), std::string::npos) << res.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    const run_result missing = run_program(dotplot, {dir + "/absent.paf", dir + "/x.png"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("absent.paf"), std::string::npos) << missing.err;
    std::filesystem::remove_all(dir);
}

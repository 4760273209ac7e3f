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

// One PAF line (12 columns) of query q on reference c.
std::string paf_line(const std::string &q, const std::string &qlen, const std::string &qstart,
                     const std::string &qend, const std::string &c, const std::string &clen,
                     const std::string &cstart, const std::string &cend) {
    return q + "\t" + qlen + "\t" + qstart + "\t" + qend + "\t+\t" + c + "\t" + clen + "\t" + cstart + "\t" +
           cend + "\t50\t50\t255\n";
}

// A line with a valid query and reference, but the given reference length.
std::string with_ref_length(const std::string &length) {
    return paf_line("r", "100", "0", "50", "c", length, "0", "50");
}

// One line on standard error beginning with the script's name, and the status.
void expect_one_error_line(const run_result &res, int status) {
    EXPECT_EQ(res.status, status) << res.err;
    EXPECT_EQ(res.out, "");
    ASSERT_EQ(split_lines(res.err).size(), 1u) << res.err;
    EXPECT_EQ(res.err.rfind("kelvane-dotplot: error: ", 0), 0u) << res.err;
}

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
        std::string also_says = "";  // empty: nothing more to find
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
        // lengths and positions: plain decimal digits of a signed 64-bit integer
        {"length_10_to_the_400", with_ref_length("1" + std::string(400, '0')), "", "column 7 (reference length)",
         "larger than 9223372036854775807"},
        {"length_2_to_the_63", with_ref_length("9223372036854775808"), "", "column 7 (reference length)",
         "larger than 9223372036854775807"},
        {"length_of_5000_digits", with_ref_length(std::string(5000, '7')), "", "column 7", "larger than"},
        {"digit_separator", paf_line("r", "1_000", "0", "50", "c", "1000", "0", "50"), "", "line 1: column 2 (query length)",
         "decimal digits"},
        {"spaces_around_a_number", paf_line("r", "100", "0", "50", "c", "1000", " 0 ", "50"), "",
         "line 1: column 8 (reference start)", "decimal digits"},
        {"plus_sign", paf_line("r", "100", "+0", "50", "c", "1000", "0", "50"), "", "column 3 (query start)"},
        {"minus_sign", paf_line("r", "100", "0", "50", "c", "1000", "0", "-50"), "", "column 9 (reference end)"},
        {"non_ascii_digits", paf_line("r", "\xd9\xa1\xd9\xa0\xd9\xa0", "0", "50", "c", "1000", "0", "50"), "",
         "column 2 (query length)"},
        // one sequence with two lengths: the line, the file and the first length
        {"reference_two_lengths", two_refs_paf + paf_line("readC", "100", "0", "50", "chrOne", "5001", "0", "50"), "",
         "reference_two_lengths.paf' line 4: reference 'chrOne' has length 5001", "but 5000 on line 1"},
        {"query_two_lengths", two_refs_paf + paf_line("readA", "999", "0", "50", "chrTwo", "3000", "0", "50"), "readB",
         "query_two_lengths.paf' line 4: query 'readA' has length 999", "but 1000 on line 1"},
        // lines end at line feeds and carriage returns only, so numbers are those of other tools
        {"unicode_line_separators_in_a_name",
         paf_line("r\x1c\x1d\x0b\x0cs\xe2\x80\xa8\xc2\x85", "100", "0", "50", "c", "1000", "0", "50") + "r\t100\t0\t50\n",
         "", "line 2: 4 tab-separated columns"},
        {"windows_line_ends", "r\t100\t0\t50\t+\tc\t1000\t0\t50\t50\t50\t255\r\nr\t100\r\n", "",
         "line 2: 2 tab-separated columns"},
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
        EXPECT_NE(res.err.find(r.also_says), std::string::npos) << res.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    const run_result missing = run_program(dotplot, {dir + "/absent.paf", dir + "/x.png"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("absent.paf"), std::string::npos) << missing.err;
    std::filesystem::remove_all(dir);
}

// Names are drawn as they are, never as "$...$" mathematics; lengths up to
// 2^63 - 1 laid end to end draw; Windows line ends read.
TEST(Dotplot, HostileButValidPafDraws) {
    struct row {
        std::string name, content, query, extension;
        std::vector<std::string> texts;  // in the SVG as they are
    };
    const std::string max = "9223372036854775807";
    const std::vector<row> rows = {
        {"mathtext_names_svg",
         paf_line("r$x^{$", "100", "0", "50", "$\\frac{$", "1000", "0", "50") +
             paf_line("r$x^{$", "100", "10", "60", "$\\alpha$ \\$x$", "1000", "100", "150"),
         "", ".svg", {">query r$x^{$ (position)<", ">$\\frac{$<", ">$\\alpha$ \\$x$<"}},
        {"mathtext_names_png", paf_line("$\\frac{$", "100", "0", "50", "$a^$", "1000", "0", "50"), "", ".png", {}},
        {"mathtext_query_in_the_title", paf_line("q$_x$", "100", "0", "50", "c", "1000", "0", "50"), "q$_x$", ".svg",
         {", query q$_x$<", ">query q$_x$ (position)<"}},
        {"lengths_of_64_bits_end_to_end",
         paf_line("r", "100", "0", "50", "c", max, "0", "50") +
             paf_line("r", "100", "0", "50", "d", max, "9223372036854775000", max) +
             paf_line("s", max, "0", "50", "e", max, "0", "50"),
         "", ".png", {}},
        {"windows_line_ends", "r\t100\t0\t50\t+\tc\t1000\t0\t50\t50\t50\t255\r\nr\t100\t50\t90\t-\tc\t1000\t500\t540\t40\t40\t255\r\n",
         "", ".svg", {">forward (1)<", ">reverse (1)<"}},
    };
    const std::string dir = make_temp_dir();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string in = dir + "/" + r.name + ".paf", out = dir + "/" + r.name + r.extension;
        write_file(in, r.content);
        std::vector<std::string> args;
        if (!r.query.empty()) args = {"--query", r.query};
        args.insert(args.end(), {in, out});
        const run_result res = run_program(dotplot, args);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        if (res.status != 0) continue;
        const std::string picture = read_file(out);
        if (r.extension == ".png") {
            EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
        }
        for (const std::string &text : r.texts) EXPECT_NE(picture.find(text), std::string::npos) << text;
    }
    std::filesystem::remove_all(dir);
}

// The picture never replaces the PAF file it is drawn from: not by the same
// name, another path to it, a link, or standard input.
TEST(Dotplot, OutputThatIsTheInputIsRefused) {
    struct row {
        std::string name, in, out;
        bool in_on_stdin;  // the input is "-" with the file on standard input
        std::string says;
    };
    const std::string dir = make_temp_dir();
    const std::string victim = dir + "/a.svg";
    write_file(victim, two_refs_paf);  // rewritten in place before each row, so the links stay
    std::filesystem::create_directory(dir + "/sub");
    std::filesystem::create_symlink(victim, dir + "/link.svg");
    std::filesystem::create_hard_link(victim, dir + "/hard.svg");
    const std::vector<row> rows = {
        {"same_name", victim, victim, false, "the output '" + victim + "' is the input file '" + victim + "'"},
        {"another_path", dir + "/sub/../a.svg", victim, false, "is the input file '" + dir + "/sub/../a.svg'"},
        {"output_a_link_to_the_input", victim, dir + "/link.svg", false, "the output '" + dir + "/link.svg'"},
        {"input_a_link_to_the_output", dir + "/link.svg", victim, false, "is the input file '" + dir + "/link.svg'"},
        {"hard_link", dir + "/hard.svg", victim, false, "is the input file '" + dir + "/hard.svg'"},
        {"standard_input", "-", victim, true, "the output '" + victim + "' is standard input"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        write_file(victim, two_refs_paf);  // a drawable PAF file, whatever its name
        const run_result res = run_program(dotplot, {r.in, r.out}, "", r.in_on_stdin ? victim : "/dev/null");
        expect_one_error_line(res, 1);
        EXPECT_NE(res.err.find(r.says), std::string::npos) << res.err;
        EXPECT_NE(res.err.find("it is not overwritten"), std::string::npos) << res.err;
        EXPECT_EQ(read_file(victim), two_refs_paf);
    }
    // another file of the same content is no reason to refuse
    write_file(dir + "/copy.svg", two_refs_paf);
    const run_result copy = run_program(dotplot, {dir + "/copy.svg", dir + "/other.svg"});
    EXPECT_EQ(copy.status, 0) << copy.err;
    std::filesystem::remove_all(dir);
}

// Command-line and standard-stream errors are one line too (no traceback).
TEST(Dotplot, UsageErrorsAndClosedInputAreOneLine) {
    struct row {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::string dir = make_temp_dir();
    write_file(dir + "/m.paf", two_refs_paf);
    const std::vector<row> rows = {
        {"no_arguments", {}, 2, "arguments are required"},
        {"unknown_option", {"--bogus", dir + "/m.paf", dir + "/m.svg"}, 2, "--bogus"},
        {"not_png_or_svg", {dir + "/m.paf", dir + "/m.pdf"}, 2, "must end in .png or .svg"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const run_result res = run_program(dotplot, r.args);
        expect_one_error_line(res, r.status);
        EXPECT_NE(res.err.find(r.says), std::string::npos) << res.err;
    }
    const run_result closed =
        run_program("/bin/sh", {"-c", "exec <&-; exec \"$0\" \"$@\"", dotplot, "-", dir + "/x.svg"});
    expect_one_error_line(closed, 1);
    EXPECT_NE(closed.err.find("standard input"), std::string::npos) << closed.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.svg"));
    std::filesystem::remove_all(dir);
}

// A name too long for the renderer is drawn, or is one error line without a
// half-written picture; never a traceback.
TEST(Dotplot, AVeryLongNameIsDrawnOrOneErrorLine) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/long.paf", paf_line(std::string(20000, 'r'), "100", "0", "50", "c", "1000", "0", "50"));
    const run_result res = run_program(dotplot, {dir + "/long.paf", dir + "/long.png"});
    if (res.status == 0) {
        EXPECT_EQ(read_file(dir + "/long.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    } else {
        expect_one_error_line(res, 1);
        EXPECT_NE(res.err.find("cannot draw '" + dir + "/long.png'"), std::string::npos) << res.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/long.png"));
    }
    std::filesystem::remove_all(dir);
}

// kelvane-dotplot end to end: pictures from Kelvane's PAF and another
// mapper's, one query, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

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
    EXPECT_EQ(res.err.rfind("kelvane: error: kelvane-dotplot: ", 0), 0u) << res.err;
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
        {"length_10_to_the_400", with_ref_length(std::string("1").append(400, '0')), "", "column 7 (reference length)",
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
        EXPECT_EQ(res.err.rfind("kelvane: error: kelvane-dotplot: ", 0), 0u) << res.err;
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

    // --region and --min-length: a bad value is a command-line error, even
    // where only the PAF file can show it (a reference it does not have)
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad_values = {
        {{"--region", "chrNine"}, "argument --region: no reference 'chrNine' in '"},
        {{"--region", "chrNine:1-5"}, "no reference 'chrNine:1-5' or 'chrNine'"},
        {{"--region", ""}, "no reference ''"},
        {{"--region", "chrOne:50-10"}, "'chrOne:50-10': START 50 is after END 10"},
        {{"--region", "chrOne:0-10"}, "START is 1-based, so at least 1"},
        {{"--region", "chrOne:5001-6000"}, "START 5001 is past the end of 'chrOne' (5000 bases)"},
        {{"--region", "chrOne:1-99999999999999999999"}, "larger than 9223372036854775807"},
        {{"--region", "chrOne:1x-5"}, "two whole numbers in decimal digits"},
        {{"--region", "chrOne:-5"}, "two whole numbers in decimal digits"},
        {{"--region", "chrOne:+1-5"}, "two whole numbers in decimal digits"},
        {{"--region", "chrOne:1,000-2,000"}, "two whole numbers in decimal digits"},
        {{"--region", "chrOne:10"}, "two whole numbers in decimal digits"},
        {{"--region", "chrOne:1-"}, "two whole numbers in decimal digits"},
        {{"--region", "chrOne:\xd9\xa1-5"}, "two whole numbers in decimal digits"},
        {{"--region"}, "argument --region: expected one argument"},
        // a line end in the value stays inside the one line
        {{"--region", "chrOne\n:1-5"}, "no reference 'chrOne\\x0a:1-5' or 'chrOne\\x0a'"},
        {{"--region", "chrOne:1-5\r"}, "'chrOne:1-5\\x0d': START-END must be"},
        {{"--min-length", "5\n"}, "'5\\x0a' is not a count"},
        {{"--min-length", "-5"}, "argument --min-length: '-5' is not a count in decimal digits"},
        {{"--min-length", "1e3"}, "'1e3' is not a count"},
        {{"--min-length", " 5"}, "' 5' is not a count"},
        {{"--min-length", ""}, "'' is not a count"},
        {{"--min-length", "\xd9\xa1"}, "is not a count"},
        {{"--min-length", "99999999999999999999"}, "'99999999999999999999' is larger than 9223372036854775807"},
    };
    for (const auto &[options, says] : bad_values) {
        SCOPED_TRACE(options.back());
        std::vector<std::string> args = options;
        args.insert(args.end(), {dir + "/m.paf", dir + "/m.svg"});
        if (options.size() == 1) args = {dir + "/m.paf", dir + "/m.svg", options[0]};
        const run_result res = run_program(dotplot, args);
        expect_one_error_line(res, 2);
        EXPECT_NE(res.err.find(says), std::string::npos) << res.err;
        EXPECT_NE(res.err.find("(see kelvane-dotplot --help)"), std::string::npos) << res.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/m.svg"));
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

namespace {

// The text of the SVG group with this id up to its closing tag ("" if absent).
std::string svg_group(const std::string &svg, const std::string &id) {
    const std::size_t start = svg.find("<g id=\"" + id + "\"");
    if (start == std::string::npos) return "";
    std::size_t at = start + 1;
    for (int depth = 1; depth > 0;) {
        const std::size_t open = svg.find("<g", at), close = svg.find("</g>", at);
        if (close == std::string::npos) return svg.substr(start);
        if (open != std::string::npos && open < close) {
            ++depth;
            at = open + 2;
        } else {
            --depth;
            at = close + 4;
        }
    }
    return svg.substr(start, at - start);
}

std::size_t occurrences(const std::string &text, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Segments drawn in a group (one path each), and markers (one use each).
std::size_t segments(const std::string &svg, const std::string &id) {
    return occurrences(svg_group(svg, id), "<path d=");
}
std::size_t markers(const std::string &svg, const std::string &id) {
    return occurrences(svg_group(svg, id), "<use ");
}

// The tick labels of an axis ("x" or "y"), in the order drawn (left to
// right, bottom to top).
std::vector<std::string> tick_labels(const std::string &svg, const std::string &axis) {
    std::vector<std::string> labels;
    for (int i = 1;; ++i) {
        const std::string tick = svg_group(svg, axis + "tick_" + std::to_string(i));
        if (tick.empty()) break;
        const std::size_t end = tick.find("</text>");
        if (end == std::string::npos) continue;
        const std::size_t begin = tick.rfind('>', end) + 1;
        labels.push_back(tick.substr(begin, end - begin));
    }
    return labels;
}

// The smallest and largest x of the first path in a group.
std::pair<double, double> path_x_range(const std::string &svg, const std::string &id) {
    const std::string group = svg_group(svg, id);
    const std::size_t d = group.find("<path d=\"");
    if (d == std::string::npos) return {0, 0};
    const std::string path = group.substr(d + 9, group.find('"', d + 9) - d - 9);
    double lo = 1e300, hi = -1e300;
    for (std::size_t at = 0; (at = path.find_first_of("ML", at)) != std::string::npos; ++at) {
        const double x = std::stod(path.substr(at + 1));
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    return {lo, hi};
}

// A PAF line with a strand and tags.
std::string tagged(const std::string &q, long qlen, long qstart, long qend, char strand, const std::string &c,
                   long clen, long cstart, long cend, const std::string &tags = "") {
    return q + "\t" + std::to_string(qlen) + "\t" + std::to_string(qstart) + "\t" + std::to_string(qend) + "\t" +
           strand + "\t" + c + "\t" + std::to_string(clen) + "\t" + std::to_string(cstart) + "\t" +
           std::to_string(cend) + "\t50\t50\t60" + (tags.empty() ? "" : "\t" + tags) + "\n";
}

// Draws content with these options as SVG; the picture, or "" on failure.
std::string draw_svg(const std::string &dir, const std::string &name, const std::string &content,
                     const std::vector<std::string> &options) {
    const std::string in = dir + "/" + name + ".paf", out = dir + "/" + name + ".svg";
    write_file(in, content);
    std::vector<std::string> args = options;
    args.insert(args.end(), {in, out});
    const run_result res = run_program(dotplot, args);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    return res.status == 0 ? read_file(out) : "";
}

}  // namespace

// A PAF of chains: primaries solid, secondaries (tp:A:S) dashed and lighter,
// each strand in its colour, and the legend says which is which; NAMs have
// no secondaries.
TEST(Dotplot, ChainsWithSecondaries) {
    const std::string dir = make_temp_dir();
    const run_result k = run_program(kelvane_bin(), {"--chain", "-o", dir + "/chains.paf", reference, reads});
    ASSERT_EQ(k.status, 0) << k.err;
    std::size_t primary[2] = {0, 0}, secondary[2] = {0, 0};  // forward, reverse
    for (const std::string &line : split_lines(read_file(dir + "/chains.paf"))) {
        const bool reverse = line.find("\t-\t") != std::string::npos;
        (line.find("tp:A:S") != std::string::npos ? secondary : primary)[reverse]++;
    }
    ASSERT_GT(secondary[0] + secondary[1], 0u);
    ASSERT_EQ(run_program(dotplot, {dir + "/chains.paf", dir + "/chains.svg"}).status, 0);
    const std::string svg = read_file(dir + "/chains.svg");
    EXPECT_EQ(segments(svg, "forward"), primary[0]);
    EXPECT_EQ(segments(svg, "reverse"), primary[1]);
    EXPECT_EQ(segments(svg, "forward-secondary"), secondary[0]);
    EXPECT_EQ(segments(svg, "reverse-secondary"), secondary[1]);
    for (const std::string id : {"forward-secondary", "reverse-secondary"}) {
        if (!svg_group(svg, id).empty()) {
            EXPECT_NE(svg_group(svg, id).find("stroke-dasharray"), std::string::npos) << id;
            EXPECT_NE(svg_group(svg, id).find("stroke-opacity: 0.45"), std::string::npos) << id;
        }
    }
    EXPECT_EQ(svg_group(svg, "forward").find("stroke-dasharray"), std::string::npos);
    const std::string legend = svg_group(svg, "legend");
    EXPECT_NE(legend.find(">forward (" + std::to_string(primary[0]) + ")<"), std::string::npos) << legend;
    EXPECT_NE(legend.find(">reverse (" + std::to_string(primary[1]) + ")<"), std::string::npos);
    if (secondary[0] > 0) {
        EXPECT_NE(legend.find(">forward, secondary (" + std::to_string(secondary[0]) + ")<"), std::string::npos);
    }
    if (secondary[1] > 0) {
        EXPECT_NE(legend.find(">reverse, secondary (" + std::to_string(secondary[1]) + ")<"), std::string::npos);
    }

    // the legend lies beside the data, not on it
    const auto [legend_left, legend_right] = path_x_range(svg, "legend");
    const auto [data_left, data_right] = path_x_range(svg, "data-area");
    EXPECT_LT(data_left, data_right);
    EXPECT_GT(legend_left, data_right);

    // the NAMs of the same reads: no secondaries
    ASSERT_EQ(run_program(kelvane_bin(), {"--paf", "-o", dir + "/nams.paf", reference, reads}).status, 0);
    ASSERT_EQ(run_program(dotplot, {dir + "/nams.paf", dir + "/nams.svg"}).status, 0);
    const std::string nams = read_file(dir + "/nams.svg");
    EXPECT_GT(segments(nams, "forward") + segments(nams, "reverse"), 0u);
    EXPECT_EQ(nams.find("secondary"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// Queries are placed up the vertical axis by the reference and position of
// their primary (of their longest line without tp:A:P), references along the
// horizontal one in the natural order of their names.
TEST(Dotplot, QueriesPlacedByTheirPrimary) {
    struct row {
        std::string name, content;
        std::vector<std::string> options, x, y;  // tick labels, left to right and bottom up
    };
    const std::vector<row> rows = {
        {"primary_decides",
         tagged("late", 500, 0, 400, '+', "chrB", 9000, 100, 500, "tp:A:P") +
             tagged("early", 500, 0, 500, '-', "chrA", 9000, 8000, 8500, "tp:A:P") +
             tagged("early", 500, 0, 200, '+', "chrB", 9000, 0, 200, "tp:A:S") +
             tagged("middle", 500, 0, 300, '+', "chrB", 9000, 50, 350, "tp:A:S") +
             tagged("middle", 500, 0, 100, '+', "chrA", 9000, 8800, 8900, "tp:A:P"),
         {}, {"chrA", "chrB"}, {"early", "middle", "late"}},
        {"longest_line_without_tp",
         tagged("q1", 900, 0, 100, '+', "c", 9000, 10, 110) + tagged("q1", 900, 0, 800, '+', "c", 9000, 5000, 5800) +
             tagged("q2", 900, 0, 600, '-', "c", 9000, 3000, 3600) + tagged("q3", 900, 0, 50, '+', "c", 9000, 100, 150),
         {}, {}, {"q3", "q2", "q1"}},
        {"natural_reference_order",
         tagged("r", 900, 0, 100, '+', "chr10", 900, 0, 100) + tagged("r", 900, 100, 200, '+', "chr2", 900, 0, 100) +
             tagged("r", 900, 200, 300, '+', "chr1", 900, 0, 100) + tagged("s", 900, 0, 300, '+', "chr2", 900, 0, 300),
         {}, {"chr1", "chr2", "chr10"}, {"s", "r"}},
        // --query: only the references it hits, in the same order
        {"one_query_in_reference_order",
         tagged("r", 900, 0, 100, '+', "chr10", 900, 0, 100) + tagged("r", 900, 100, 200, '-', "chr2", 900, 0, 100) +
             tagged("s", 900, 0, 300, '+', "chr1", 900, 0, 300),
         {"--query", "r"}, {"chr2", "chr10"}, {}},
        // the primary dropped by --min-length: the longest line left places the query
        {"primary_filtered_out",
         tagged("a", 900, 0, 100, '+', "c", 9000, 8000, 8100, "tp:A:P") +
             tagged("a", 900, 100, 400, '+', "c", 9000, 10, 310, "tp:A:S") +
             tagged("b", 900, 0, 500, '+', "c", 9000, 1000, 1500, "tp:A:P"),
         {"--min-length", "200"}, {}, {"a", "b"}},
    };
    const std::string dir = make_temp_dir();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string svg = draw_svg(dir, r.name, r.content, r.options);
        if (!r.x.empty()) {
            EXPECT_EQ(tick_labels(svg, "x"), r.x);
        }
        if (!r.y.empty()) {
            EXPECT_EQ(tick_labels(svg, "y"), r.y);
        }
    }

    // the example reads against the lambda genome: up the axis by their primary's position
    ASSERT_EQ(run_program(kelvane_bin(), {"--chain", "-o", dir + "/chains.paf", reference, reads}).status, 0);
    std::map<std::string, long> primary_start;
    for (const std::string &line : split_lines(read_file(dir + "/chains.paf"))) {
        if (line.find("tp:A:P") == std::string::npos) continue;
        std::vector<std::string> cols;
        for (std::size_t at = 0, tab; at <= line.size(); at = tab + 1) {
            tab = std::min(line.find('\t', at), line.size());
            cols.push_back(line.substr(at, tab - at));
        }
        primary_start[cols[0]] = std::stol(cols[7]);
    }
    ASSERT_EQ(run_program(dotplot, {dir + "/chains.paf", dir + "/chains.svg"}).status, 0);
    const std::vector<std::string> up = tick_labels(read_file(dir + "/chains.svg"), "y");
    ASSERT_GT(up.size(), 10u);
    for (std::size_t i = 1; i < up.size(); ++i) {
        ASSERT_TRUE(primary_start.count(up[i])) << up[i];
        EXPECT_LE(primary_start[up[i - 1]], primary_start[up[i]]) << up[i - 1] << " below " << up[i];
    }
    std::filesystem::remove_all(dir);
}

// A segment too short to be seen gets a marker of its strand (and kind); a
// long one none.
TEST(Dotplot, ShortSegmentsGetMarkers) {
    struct row {
        std::string name, content;
        std::size_t forward, reverse, forward_secondary, reverse_secondary;  // markers
    };
    // on a reference of a million bases, 10 bases are far below a pixel
    const std::string long_forward = tagged("q", 900000, 0, 900000, '+', "c", 1000000, 0, 900000);
    const std::vector<row> rows = {
        {"long_only", long_forward, 0, 0, 0, 0},
        {"short_forward_and_reverse",
         long_forward + tagged("q", 900000, 100, 110, '+', "c", 1000000, 500000, 500010) +
             tagged("q", 900000, 200, 210, '-', "c", 1000000, 600000, 600010) +
             tagged("q", 900000, 300, 300, '-', "c", 1000000, 700000, 700000),
         1, 2, 0, 0},
        {"short_secondaries",
         long_forward + tagged("q", 900000, 100, 110, '+', "c", 1000000, 5000, 5010, "tp:A:S") +
             tagged("q", 900000, 100, 110, '-', "c", 1000000, 9000, 9010, "tp:A:S") +
             tagged("q", 900000, 100, 110, '-', "c", 1000000, 19000, 19010, "tp:A:S"),
         0, 0, 1, 2},
    };
    const std::string dir = make_temp_dir();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string svg = draw_svg(dir, r.name, r.content, {});
        EXPECT_EQ(markers(svg, "forward-markers"), r.forward);
        EXPECT_EQ(markers(svg, "reverse-markers"), r.reverse);
        EXPECT_EQ(markers(svg, "forward-secondary-markers"), r.forward_secondary);
        EXPECT_EQ(markers(svg, "reverse-secondary-markers"), r.reverse_secondary);
        // the segments are drawn all the same
        EXPECT_EQ(segments(svg, "forward") + segments(svg, "reverse") + segments(svg, "forward-secondary") +
                      segments(svg, "reverse-secondary"),
                  split_lines(r.content).size());
    }
    std::filesystem::remove_all(dir);
}

// Many sequences on an axis: as many names as fit, the longest first, the
// axis saying how many; one sequence or a region: positions in bases with
// k, M and G.
TEST(Dotplot, AxisLabelsThinnedOrInBases) {
    std::string many_queries, many_refs;
    for (int i = 0; i < 300; ++i) {
        const std::string q = "query_" + std::to_string(i);
        // query_7 is the longest, so it is named
        many_queries += tagged(q, i == 7 ? 5000 : 1000, 0, 500, '+', "c", 1000000, i * 3000, i * 3000 + 500);
        many_refs += tagged("r", 100000, i * 300, i * 300 + 100, '+', "contig_" + std::to_string(i),
                            i == 123 ? 9000 : 1000, 0, 100);
    }
    std::string few;
    for (const std::string q : {"qa", "qb", "qc"}) few += tagged(q, 1000, 0, 500, '+', "c", 1000, 0, 500);
    struct row {
        std::string name, content;
        std::vector<std::string> options;
        std::string axis, must_name, says;
        std::size_t at_least, at_most;  // names on the axis
        bool thinned;
    };
    const std::vector<row> rows = {
        {"300_queries", many_queries, {}, "y", "query_7", ">query: 300 sequences end to end, ", 15, 60, true},
        {"300_references", many_refs, {}, "x", "contig_123",
         ">reference: 300 sequences end to end, ", 15, 60, true},
        {"3_queries_all_named", few, {}, "y", "qb", ">query<", 3, 3, false},
    };
    const std::string dir = make_temp_dir();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string svg = draw_svg(dir, r.name, r.content, r.options);
        const std::vector<std::string> labels = tick_labels(svg, r.axis);
        EXPECT_GE(labels.size(), r.at_least);
        EXPECT_LE(labels.size(), r.at_most);
        EXPECT_NE(std::find(labels.begin(), labels.end(), r.must_name), labels.end());
        EXPECT_NE(svg.find(r.says), std::string::npos) << r.says;
        if (r.thinned) {
            EXPECT_NE(svg.find(r.says + std::to_string(labels.size()) + " named<"), std::string::npos);
        }
    }
    // many reference names do not fit lying: they stand upright
    const std::string refs = draw_svg(dir, "upright", many_refs, {});
    EXPECT_NE(svg_group(refs, "xtick_1").find("rotate(-90"), std::string::npos);
    // a line between sequences while there is room for it, none between 300
    EXPECT_EQ(segments(draw_svg(dir, "few_separated", few, {}), "separators-y"), 2u);
    EXPECT_EQ(segments(draw_svg(dir, "many_not_separated", many_queries, {}), "separators-y"), 0u);

    struct bases_row {
        std::string name, content;
        std::vector<std::string> options, x, y;
    };
    const std::vector<bases_row> bases = {
        {"one_reference_of_2_mb", tagged("q", 5000, 0, 5000, '+', "c", 2000000, 0, 2000000), {},
         {"0", "0.25M", "0.5M", "0.75M", "1M", "1.25M", "1.5M", "1.75M", "2M"}, {"0", "1k", "2k", "3k", "4k", "5k"}},
        {"region_of_a_genome", tagged("q", 5000, 0, 5000, '+', "chr", 3000000000, 0, 5000) +
                                   tagged("q", 5000, 0, 5000, '+', "chr", 3000000000, 1500001000, 1500006000),
         {"--region", "chr:1500001001-1500002000"},
         {"1500001k", "1500001.2k", "1500001.4k", "1500001.6k", "1500001.8k", "1500002k"}, {}},
    };
    for (const bases_row &r : bases) {
        SCOPED_TRACE(r.name);
        const std::string svg = draw_svg(dir, r.name, r.content, r.options);
        EXPECT_EQ(tick_labels(svg, "x"), r.x);
        if (!r.y.empty()) {
            EXPECT_EQ(tick_labels(svg, "y"), r.y);
        }
    }
    std::filesystem::remove_all(dir);
}

// --region REF[:START-END] (1-based, inclusive) keeps the lines that overlap
// it, --min-length those with a query span of at least N; nothing left is
// one error line, status 1.
TEST(Dotplot, RegionAndMinLength) {
    // readA chrOne [100, 590) forward, chrTwo [2000, 2390) reverse; readB chrOne [4000, 4800) reverse
    const std::string colon_paf = tagged("q", 100, 0, 50, '+', "HLA:A*01", 1000, 0, 50) +
                                  tagged("q", 100, 50, 100, '+', "HLA", 1000, 0, 50);
    struct row {
        std::string name, content;
        std::vector<std::string> options;
        std::size_t forward, reverse;   // segments drawn; 0 and 0: nothing to draw
        std::vector<std::string> says;  // in the picture, or in the error
    };
    const std::vector<row> rows = {
        {"whole_reference", two_refs_paf, {"--region", "chrOne"}, 1, 1, {"region chrOne<", ">reference chrOne (position)<"}},
        {"stretch", two_refs_paf, {"--region", "chrOne:1-1000"}, 1, 0, {"region chrOne:1-1000<"}},
        // 1-based and inclusive: base 590 is the last of readA's [100, 590), 4001 the first of readB's
        {"last_base_of_a_line", two_refs_paf, {"--region", "chrOne:590-590"}, 1, 0, {}},
        {"first_base_of_a_line", two_refs_paf, {"--region", "chrOne:4001-4001"}, 0, 1, {}},
        {"between_two_lines", two_refs_paf, {"--region", "chrOne:591-4000"}, 0, 0, {"has no line in region chrOne:591-4000"}},
        {"end_past_the_reference", two_refs_paf, {"--region", "chrTwo:2000-999999999"}, 0, 1, {}},
        {"name_with_a_colon", colon_paf, {"--region", "HLA:A*01"}, 1, 0, {">reference HLA:A*01 (position)<"}},
        {"range_of_a_name_with_a_colon", colon_paf, {"--region", "HLA:A*01:1-10"}, 1, 0, {}},
        {"range_on_a_name_that_is_also_a_prefix", colon_paf, {"--region", "HLA:1-10"}, 1, 0, {">reference HLA (position)<"}},
        {"min_length", two_refs_paf, {"--min-length", "400"}, 1, 1, {"query span \u2265 400<"}},
        {"min_length_keeps_equal", two_refs_paf, {"--min-length", "390"}, 1, 2, {}},
        {"min_length_zero", two_refs_paf, {"--min-length", "0"}, 1, 2, {}},
        {"min_length_and_region", two_refs_paf, {"--min-length", "500", "--region", "chrOne"}, 0, 1, {}},
        {"min_length_above_all", two_refs_paf, {"--min-length", "801"}, 0, 0, {"with a query span of at least 801"}},
        {"query_and_region", two_refs_paf, {"--query", "readA", "--region", "chrTwo"}, 0, 1, {}},
        {"query_outside_the_region", two_refs_paf, {"--query", "readB", "--region", "chrTwo"}, 0, 0,
         {"has no line for query 'readB' in region chrTwo"}},
    };
    const std::string dir = make_temp_dir();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string in = dir + "/" + r.name + ".paf", out = dir + "/" + r.name + ".svg";
        write_file(in, r.content);
        std::vector<std::string> args = r.options;
        args.insert(args.end(), {in, out});
        const run_result res = run_program(dotplot, args);
        if (r.forward + r.reverse == 0) {
            expect_one_error_line(res, 1);
            for (const std::string &text : r.says) EXPECT_NE(res.err.find(text), std::string::npos) << res.err;
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        ASSERT_EQ(res.status, 0) << res.err;
        const std::string svg = read_file(out);
        EXPECT_EQ(segments(svg, "forward"), r.forward);
        EXPECT_EQ(segments(svg, "reverse"), r.reverse);
        for (const std::string &text : r.says) EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
    std::filesystem::remove_all(dir);
}

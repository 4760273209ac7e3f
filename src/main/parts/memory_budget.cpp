// Memory sizes, and the default budget from the machine's memory and the
// control group's limit.
#include "parts/memory_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

std::optional<uint64_t> parse_memory_size(std::string_view text) {
    size_t digits = 0;
    uint64_t value = 0;
    for (; digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])); ++digits) {
        const uint64_t d = static_cast<uint64_t>(text[digits] - '0');
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    if (digits == 0) return std::nullopt;
    unsigned shift = 0;
    if (digits + 1 == text.size()) {
        switch (text[digits]) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            default: return std::nullopt;
        }
    } else if (digits != text.size()) {
        return std::nullopt;
    }
    if (value == 0 || value > (UINT64_MAX >> shift)) return std::nullopt;
    return value << shift;
}

std::string memory_size_text(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    const char *const units = "KMGTPE";
    double v = static_cast<double>(bytes) / 1024;
    size_t u = 0;
    // the unit that leaves below 1024 after rounding to one decimal
    while (v >= 1023.95 && u + 1 < 6) {
        v /= 1024;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%c", v, units[u]);
    return text;
}

namespace {

// A limit of this many bytes or more is no limit: version 1 writes
// "unlimited" as the largest page-aligned signed 64-bit value.
constexpr uint64_t unlimited_from = uint64_t{1} << 62;

// The first line of a file; nothing when it cannot be read.
std::optional<std::string> first_line(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// A limit file's value: digits; "max" and values from unlimited_from on are
// no limit. Nothing for no limit or an unreadable file.
std::optional<uint64_t> read_limit(const std::string &path) {
    const std::optional<std::string> line = first_line(path);
    if (!line || line->empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : *line) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;  // "max" among them
        if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value >= unlimited_from) return std::nullopt;
    return value;
}

// The group's path and its parents up to the root: "/a/b" gives "/a/b", "/a", "".
std::vector<std::string> group_and_parents(std::string group) {
    std::vector<std::string> paths;
    while (!group.empty() && group.back() == '/') group.pop_back();
    for (;;) {
        paths.push_back(group);
        if (group.empty()) break;
        const size_t slash = group.rfind('/');
        group = slash == std::string::npos ? "" : group.substr(0, slash);
    }
    return paths;
}

// The lowest limit file named file in the group's directory under root and in
// the directories above it.
std::optional<uint64_t> lowest_limit(const std::string &root, const std::string &group, const std::string &file) {
    std::optional<uint64_t> lowest;
    for (const std::string &g : group_and_parents(group)) {
        const std::optional<uint64_t> limit = read_limit(root + g + "/" + file);
        if (limit && (!lowest || *limit < *lowest)) lowest = limit;
    }
    return lowest;
}

}  // namespace

std::optional<uint64_t> meminfo_total(const std::string &path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("MemTotal:", 0) != 0) continue;
        std::istringstream fields(line.substr(9));
        uint64_t amount = 0;
        std::string unit;
        if (!(fields >> amount)) return std::nullopt;
        fields >> unit;
        if (unit.empty()) return amount;
        if (unit == "kB" && amount <= UINT64_MAX / 1024) return amount * 1024;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<uint64_t> cgroup_memory_limit(const memory_sources &sources) {
    std::ifstream in(sources.self_cgroup);
    std::optional<std::string> v1_group, v2_group;
    // lines "id:controllers:path"; version 2 has the id 0 and no controllers
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string group = line.substr(b + 1);
        if (line.substr(0, a) == "0" && controllers.empty()) {
            v2_group = group;
            continue;
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');)
            if (name == "memory") v1_group = group;
    }
    // with both (a hybrid system) the memory controller is the version 1 one
    if (v1_group) return lowest_limit(sources.cgroup1_memory_root, *v1_group, "memory.limit_in_bytes");
    if (v2_group) return lowest_limit(sources.cgroup2_root, *v2_group, "memory.max");
    return std::nullopt;
}

memory_budget default_memory_budget(const memory_sources &sources) {
    memory_budget budget;
    std::optional<uint64_t> machine = meminfo_total(sources.meminfo);
    if (!machine) {
        const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
        if (pages > 0 && page_size > 0)
            machine = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
    }
    const std::optional<uint64_t> limit = cgroup_memory_limit(sources);
    if (limit && (!machine || *limit < *machine)) {
        budget.available = *limit;
        budget.from_cgroup = true;
    } else if (machine) {
        budget.available = *machine;
    }
    budget.bytes = budget.available / 100 * default_budget_percent +
                   budget.available % 100 * default_budget_percent / 100;
    return budget;
}

std::string default_budget_text(const memory_budget &budget) {
    return std::to_string(default_budget_percent) + " % of the " +
           (budget.from_cgroup ? "control group's limit" : "machine's memory") + " of " +
           memory_size_text(budget.available);
}

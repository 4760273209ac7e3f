// Memory sizes and the memory budget of a run: reading and writing sizes such
// as "16G", and the default budget from the machine's memory and the limit of
// the process's control group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A size as --max-memory takes it: decimal digits, then nothing (bytes) or one
// of K, M, G (or k, m, g) for 2^10, 2^20, 2^30 bytes. Nothing when the text is
// not of that form, is 0, or leaves 64 bits.
std::optional<uint64_t> parse_memory_size(std::string_view text);

// A size for messages, in the units parse_memory_size reads: "512 bytes",
// "1.5K", "16.0G" (one decimal, rounded).
std::string memory_size_text(uint64_t bytes);

// Where the facts about memory are read; the defaults are those of Linux, the
// tests pass fixture files.
struct memory_sources {
    std::string meminfo = "/proc/meminfo";
    std::string self_cgroup = "/proc/self/cgroup";
    std::string cgroup2_root = "/sys/fs/cgroup";          // the unified hierarchy
    std::string cgroup1_memory_root = "/sys/fs/cgroup/memory";  // the memory controller of version 1
};

// The MemTotal line of a meminfo file, in bytes; nothing when the file or the
// line cannot be read.
std::optional<uint64_t> meminfo_total(const std::string &path);

// The lowest memory limit set on the process's control group or any group
// above it (memory.max of version 2, memory.limit_in_bytes of version 1); a
// group whose directory is not found below the root (as inside a container,
// where the root is the container's own group) is looked for by its parents,
// up to the root. Nothing when no limit is set ("max") or none can be read.
std::optional<uint64_t> cgroup_memory_limit(const memory_sources &sources);

// The most parts a reference is split into (--parts): an index file of parts
// holds as many as asked, and every part costs a pass over the queries.
constexpr uint32_t max_parts = 16384;

// The default budget: the share (per cent) of the memory the run may use.
constexpr unsigned default_budget_percent = 80;

struct memory_budget {
    uint64_t bytes = 0;      // the budget; 0: the memory is unknown
    uint64_t available = 0;  // the memory it is a share of
    bool from_cgroup = false;  // available is the control group's limit, below the machine's memory
};

// default_budget_percent of the machine's memory (MemTotal, or the
// physical pages when meminfo cannot be read) or of the control group's
// limit where that is lower.
memory_budget default_memory_budget(const memory_sources &sources = {});

// Where a default budget comes from, for messages: "80 % of the machine's
// memory of 23.5G", "80 % of the control group's limit of 20.0G".
std::string default_budget_text(const memory_budget &budget);

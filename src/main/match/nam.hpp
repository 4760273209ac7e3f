// Seed hits and NAMs: what matching makes of seed lookups, and what
// chaining and the output read.
#pragma once

#include <cstdint>

// One seed match between a query and a reference; ends exclusive.
struct hit {
    uint32_t query_s;
    uint32_t query_e;
    uint32_t ref_s;
    uint32_t ref_e;
};

// A co-linear run of hits on one reference.
struct nam {
    uint32_t ref_id = 0;
    uint32_t query_s = 0;
    uint32_t query_e = 0;
    uint32_t ref_s = 0;
    uint32_t ref_e = 0;
    uint32_t n_hits = 0;
    uint32_t previous_query_start = 0;
    uint32_t previous_ref_start = 0;
};

// Altstrobes (not built yet).
#include "index.hpp"

mers_vector seq_to_altstrobes2(int, int, int, int, int, std::string &seq, uint32_t index) {
    (void)seq; (void)index; return {};
}

mers_vector seq_to_altstrobes(int, int, int, int, int, std::string &seq, uint32_t index) {
    (void)seq; (void)index; return {};
}


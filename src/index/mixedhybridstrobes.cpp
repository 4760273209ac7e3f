// Mixed hybridstrobes (not built yet).
#include "index.hpp"

mers_vector seq_to_mixedhybridstrobes2(int, int, int, int, int, std::string &seq, uint32_t index) {
    (void)seq; (void)index; return {};
}

mers_vector seq_to_mixedhybridstrobes3(int, int, int, int, int, std::string &seq, uint32_t index) {
    (void)seq; (void)index; return {};
}

mers_vector seq_to_mixedhybridstrobes(int, int, int, int, int, std::string &seq, uint32_t index) {
    (void)seq; (void)index; return {};
}


// Mixed randstrobes (not built yet).
#include "index.hpp"

mers_vector seq_to_mixedrandstrobes2(int, int, int, int, int, std::string &seq, uint32_t index) {
    (void)seq; (void)index; return {};
}

mers_vector seq_to_mixedrandstrobes3(int, int, int, int, int, std::string &seq, uint32_t index) {
    (void)seq; (void)index; return {};
}

mers_vector seq_to_mixedrandstrobes(int, int, int, int, int, std::string &seq, uint32_t index) {
    (void)seq; (void)index; return {};
}


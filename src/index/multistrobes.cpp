// Multistrobes (not built yet).
#include <cstdio>
#include <cstdlib>

#include "index.hpp"

mers_vector seq_to_multistrobes2(int, int, int, int, int, std::string &seq, uint32_t index) {
    (void)seq; (void)index; return {};
}

mers_vector seq_to_multistrobes(int, int, int, int, int, std::string &, uint32_t) {
    std::fputs("Multistrobes are just implemeted for order 2.\n", stderr);
    std::exit(1);
}

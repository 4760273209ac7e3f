// The seeds the program makes: kelvane's command line (with -i and one
// sequence file) read by the program's settings phase, then every record of
// the file seeded as the mapping run seeds a query. One line per seed:
// record number, hash, strobe1_pos, strobe2_pos, strobe3_pos.
#include <iostream>
#include <sstream>

#include "cli/dispatch.hpp"
#include "io/query_reader.hpp"
#include "cli/settings.hpp"

int main(int argc, char **argv) {
    run_settings s;
    std::ostringstream echo;
    if (const int status = read_settings(argc, argv, s, echo, std::cerr); status >= 0) return status;
    const seeding_plan plan = plan_seeding(s);
    std::string error;
    query_reader_ptr reader = open_query_reader(s.filename, error);
    if (!reader) {
        std::cerr << "kelvane: error: " << error << "\n";
        return 1;
    }
    std::vector<query_record> chunk;
    uint32_t record = 0;
    while (read_query_chunk(*reader, 1000, chunk))
        for (query_record &rec : chunk) {
            for (const seed &x : seed_sequence(plan, rec.seq, record))
                std::cout << record << '\t' << x.seed_hash << '\t' << x.strobe1_pos << '\t' << x.strobe2_pos << '\t'
                          << x.strobe3_pos << '\n';
            ++record;
        }
    return 0;
}

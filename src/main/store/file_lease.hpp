// A stored file used in place, through a read-only mapping, under a read
// lease: while the lease holds, no other process can open the file for
// writing or cut it, and the first that tries is kept waiting (by the
// kernel) until the lease is released. When that happens a thread of the
// process copies every mapped range into its own memory at the same
// address, then releases the lease; so a file changed during a run never
// reaches what the run reads from it. Where no lease can be had (a file
// system without leases, a file open for writing, a file of another owner,
// or a build that leaves signals to its host) the caller reads the file
// into its own memory instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "store/container.hpp"

struct file_lease;

// A read lease on the file open (read-only) as fd, or nothing when none can
// be had. path names the file in the one line that ends the run should a
// mapped range fail to be copied.
std::shared_ptr<file_lease> take_read_lease(int fd, const std::string &path);

// Bytes [from, from + bytes) of the leased file, mapped read-only (see
// map_file_range); out keeps the lease. false, and nothing mapped, when the
// lease has been broken since it was taken, the mapping fails, or the range
// is longer than a copy surely reads within the kernel's lease-break time
// (256 MiB a second of it: 11.25 GiB at its default 45 s): the caller then
// reads the bytes itself.
bool map_under_lease(const std::shared_ptr<file_lease> &lease, uint64_t from, uint64_t bytes, file_window &out);

// Has the page cache of a mapped range (map_under_lease) held in huge pages,
// on up to n_threads threads: a file read back in small pages costs the
// lookups a page-table walk at nearly every seed. Where the cache is in huge
// pages already (a file just written, or read in by an earlier run) this
// costs nothing; otherwise about what a copy would, once for every later
// run. Best effort: a kernel that cannot leaves the pages as they are.
void settle_in_huge_pages(const file_window &window, uint64_t bytes, int n_threads);

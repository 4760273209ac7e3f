// Read leases on mapped stored files, and their copy when a lease breaks.
#include "store/file_lease.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <cstring>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "io/cleanup_signals.hpp"

// Linux 6.1; the C library's headers may lack it
#if defined(__linux__) && !defined(MADV_COLLAPSE)
#define MADV_COLLAPSE 25
#endif

struct file_lease {
    int fd = -1;  // a duplicate of the caller's descriptor: the lease is the open file's
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    struct stat taken {};  // the file when the lease was taken
    void *map = nullptr;  // the mapped range, from a page boundary
    size_t length = 0;
    uint64_t offset = 0;  // of the mapped range in the file
    bool broken = false;  // its lease has been released: nothing more is mapped under it
    ~file_lease();
};

namespace {

// The leases held, and everything that changes them; recursive so that a
// lease given up while the lock is held (an error on the way) does not wait
// for itself.
std::recursive_mutex leases_lock;
std::vector<file_lease *> leases;
int copier = 0;        // the thread that takes the leases' signal
int lease_setup = 0;   // 1 ready, -1 leases not to be used

// Replaces the n bytes mapped at at, from offset of the file fd, by a copy
// of them in the process's own memory at the same address: threads reading
// there meanwhile read the same bytes before and after. The copy is read
// from the file rather than from the mapping, so that a file cut meanwhile
// is a short read, not a fault.
bool copy_in_place(int fd, uint64_t offset, void *at, size_t n) {
    void *copy = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) return false;
    if (!read_at(fd, copy, n, offset) || ::mprotect(copy, n, PROT_READ) != 0 ||
        ::mremap(copy, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, at) == MAP_FAILED) {
        ::munmap(copy, n);
        return false;
    }
    return true;
}

// Every lease being broken: its range copied, then the lease released, so
// that the process waiting to write goes on. Should a copy fail the run
// ends here, with the line of a file changed while in use.
void copy_broken_leases() {
    std::lock_guard<std::recursive_mutex> hold(leases_lock);
    for (file_lease *l : leases) {
        // a lease being broken already reads as the type it is broken to
        if (l->broken || ::fcntl(l->fd, F_GETLEASE) == F_RDLCK) continue;
        // A copy slower than the kernel's wait for the lease (lease-break-time)
        // may have gone on while the writer wrote: then the file's time or size
        // has changed since the lease was taken.
        struct stat after {};
        if (l->map != nullptr && (!copy_in_place(l->fd, l->offset, l->map, l->length) || ::fstat(l->fd, &after) != 0 ||
                                  after.st_size != l->taken.st_size || changed_ns(after) != changed_ns(l->taken))) {
            remove_noted_temporaries();
            const std::string line = "kelvane: error: " + sections_changed(l->path) + "\n";
            [[maybe_unused]] const ssize_t put = ::write(2, line.data(), line.size());
            ::_exit(1);
        }
        l->broken = true;
        ::fcntl(l->fd, F_SETLEASE, F_UNLCK);
    }
}

// The copier's thread id once it takes the leases' signal (0 if it cannot).
std::atomic<int> copier_found{-1};

// The copier: takes the leases' signal, then copies at each.
void watch_lease_breaks() {
    const int self = take_lease_breaks_here();
    copier_found.store(self);
    copier_found.notify_all();
    if (self == 0) return;
    while (wait_lease_break()) copy_broken_leases();
}

// The copying thread, started with the first lease: false when leases are
// not to be used. The signal goes to that thread alone, which waits for it
// rather than taking it in a handler, so that no other thread, whatever
// call it waits in, holds the copy back.
bool leases_ready() {
    if (lease_setup != 0) return lease_setup > 0;
    lease_setup = -1;
    try {
        std::thread(watch_lease_breaks).detach();
    } catch (...) {
        return false;
    }
    copier_found.wait(-1);
    copier = copier_found.load();
    if (copier == 0) return false;
    lease_setup = 1;
    return true;
}

}  // namespace

file_lease::~file_lease() {
    std::lock_guard<std::recursive_mutex> hold(leases_lock);
    leases.erase(std::remove(leases.begin(), leases.end(), this), leases.end());
    if (map != nullptr) ::munmap(map, length);
    // The lease is the open file's, shared by every lease taken through
    // it: released only when no other lease on the file is left, so that a
    // writer need not wait for the file to be closed.
    const bool others = std::any_of(leases.begin(), leases.end(),
                                    [&](const file_lease *l) { return l->device == device && l->inode == inode; });
    if (!others && !broken) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
}

std::shared_ptr<file_lease> take_read_lease(int fd, const std::string &path) {
    std::lock_guard<std::recursive_mutex> hold(leases_lock);
    if (!leases_ready()) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    // refused on a file open for writing, on file systems without leases,
    // and on a file of another owner
    if (::fcntl(own, F_SETLEASE, F_RDLCK) != 0) {
        ::close(own);
        return nullptr;
    }
    // taking a lease names the process as the one told of a break: the
    // copier instead (until then the process passes the signal on to it)
    const f_owner_ex to_copier{F_OWNER_TID, copier};
    ::fcntl(own, F_SETOWN_EX, &to_copier);
    auto lease = std::make_shared<file_lease>();
    lease->fd = own;
    lease->path = path;
    lease->device = st.st_dev;
    lease->inode = st.st_ino;
    // what the caller checks against happens after the lease holds
    if (::fstat(fd, &lease->taken) != 0) return nullptr;
    leases.push_back(lease.get());
    return lease;
}

namespace {
// The most bytes used in place under a lease: what a copy can surely read
// within the time the kernel gives a lease holder after a break
// (/proc/sys/fs/lease-break-time, in seconds), at a rate well below that of
// a disk, so that a writer never cuts the file under a copy still running.
// 0 when that time cannot be read.
uint64_t leased_bytes_max() {
    static const uint64_t most = [] {
        std::ifstream in("/proc/sys/fs/lease-break-time");
        long seconds = 0;
        if (!(in >> seconds) || seconds <= 0) return uint64_t{0};
        return static_cast<uint64_t>(seconds) * (uint64_t{256} << 20);
    }();
    return most;
}
}  // namespace

bool map_under_lease(const std::shared_ptr<file_lease> &lease, uint64_t from, uint64_t bytes, file_window &out) {
    out = file_window{};
    std::lock_guard<std::recursive_mutex> hold(leases_lock);
    if (!lease || lease->broken || lease->map != nullptr || bytes == 0 || bytes > leased_bytes_max()) return false;
    const uint64_t page = system_page_size();
    const uint64_t start = from / page * page;
    const size_t length = bytes + (from - start);
    void *map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, lease->fd, static_cast<off_t>(start));
    if (map == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
    // what the page cache lacks is read in huge pages, and mapped so, as the
    // lookups need (a file just written is mostly in huge pages already)
    ::madvise(map, length, MADV_HUGEPAGE);
#endif
    lease->map = map;
    lease->length = length;
    lease->offset = start;
    out.map = std::shared_ptr<const void>(lease, map);
    out.data = static_cast<const char *>(map) + (from - start);
    return true;
}

void settle_in_huge_pages([[maybe_unused]] const file_window &window, [[maybe_unused]] uint64_t bytes,
                          [[maybe_unused]] int n_threads) {
#ifdef MADV_COLLAPSE
    if (window.data == nullptr || bytes == 0) return;
    // in pieces of whole huge pages, from the page boundary the mapping starts at
    constexpr uint64_t piece = uint64_t{32} << 20;
    const uint64_t page = system_page_size();
    auto *start = reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(window.data) / page * page);
    const uint64_t length = bytes + static_cast<uint64_t>(window.data - start);
    const int64_t pieces = static_cast<int64_t>((length + piece - 1) / piece);
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(n_threads, 1))
    for (int64_t i = 0; i < pieces; ++i) {
        const uint64_t at = static_cast<uint64_t>(i) * piece;
        ::madvise(start + at, std::min(piece, length - at), MADV_COLLAPSE);
    }
#endif
}

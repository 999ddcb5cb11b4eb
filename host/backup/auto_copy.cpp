/*
 * Makes at most one automatic copy of the open shop per local date. A detached thread wakes at a
 * fixed interval, takes the Open lock and calls daily_copy, which decides from the copies already
 * on disk and so can be called any number of times a day. The thread keeps a pointer to the Open
 * object, which must therefore outlive it.
 */
#include "backup/auto_copy.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "backup/copies.h"
#include "store/local_time.h"
#include "store/sql.h"

namespace tillvane {

void daily_copy(OpenShop& shop) {
    // On 9 March 2024 this is "daily_20240309", which has to match the way make_copy begins its
    // names: the kind, "_", then the local date.
    const std::string prefix = "daily_" + format_local(std::time(nullptr), "%Y%m%d");
    if (query_integer(shop.database.get(), "SELECT NOT EXISTS (SELECT 1 FROM records WHERE coll = 'meta')") == 1)
        return;  // never filled by the interface: nothing worth copying yet
    for (const BackupEntry& copy : list_copies(shop.data_folder, shop.business))
        if (copy.name.starts_with(prefix)) return;
    make_copy(shop, "daily");
}

void hourly_copy_loop(Open& open, std::chrono::milliseconds interval) {
    for (;;) {
        std::this_thread::sleep_for(interval);
        // Taken only after the sleep, so commands wait for a copy being made but not for the
        // interval.
        std::lock_guard lock(open.mutex);
        if (!open.shop) continue;
        try {
            daily_copy(*open.shop);
        } catch (...) {
            // Nothing is shown or retried before the next pass.
        }
    }
}

namespace {

constexpr std::size_t kCopyThreadStack = 2 * 1024 * 1024;

struct LoopArgs {
    Open* open;
    std::chrono::milliseconds interval;
};

}  // namespace

void start_copy_thread(Open& open, std::chrono::milliseconds interval) {
    auto args = std::make_unique<LoopArgs>(LoopArgs{&open, interval});
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kCopyThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        std::unique_ptr<LoopArgs> a(static_cast<LoopArgs*>(p));
        hourly_copy_loop(*a->open, a->interval);
    };
    const int rc = pthread_create(&thread, &attr, body, args.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "the hourly copy thread could not be started\n");
        std::abort();
    }
    // The thread owns the arguments once it has been created, so they are let go only here.
    // Releasing them is not deleting them, so it does no harm if the thread has already freed
    // them.
    args.release();
}

}  // namespace tillvane

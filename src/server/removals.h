// The moderation lists the boards read: installs and names taken off the boards, whose new scores
// stay out of the cached boards. Loaded from the admin store, again every few seconds.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "server/storage/admin_store.h"
#include "server/storage/storage.h"

namespace driftace::server {

class RemovalLists {
public:
    // Throws StorageError; the lists held stay as they were then.
    void load(AdminStore& admin);
    bool covers(const StoredScore& score);

private:
    std::mutex mutex_;
    std::set<std::string> installs_, names_;
};

}  // namespace driftace::server

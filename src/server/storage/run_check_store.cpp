/*
 * Picks the storage engine for run checks from one setting string: an empty one opens the SQLite
 * file driftace.db in the data directory, and any other is handed to PostgreSQL as its URL.
 */
#include "server/storage/run_check_store.h"

namespace driftace::server {

std::unique_ptr<RunCheckStore> openSqliteRunCheckStore(const std::filesystem::path& file);
std::unique_ptr<RunCheckStore> openPostgresRunCheckStore(const std::string& url);

std::string_view runCheckStateName(RunCheckState state) {
    switch (state) {
        case RunCheckState::Pending: return "pending";
        case RunCheckState::Checked: return "checked";
        case RunCheckState::Refused: return "refused";
    }
    // Reached only by a number outside the enum, such as a cast 0, which then reads as still
    // waiting.
    return "pending";
}

#ifndef DRIFTACE_SERVER_POSTGRES
std::unique_ptr<RunCheckStore> openPostgresRunCheckStore(const std::string&) {
    throw StorageError("this server was built without the PostgreSQL engine");
}
#endif

std::unique_ptr<RunCheckStore> openRunCheckStore(const std::string& setting, const std::filesystem::path& dataDir) {
    if (setting.empty()) return openSqliteRunCheckStore(dataDir / "driftace.db");
    return openPostgresRunCheckStore(setting);
}

}  // namespace driftace::server

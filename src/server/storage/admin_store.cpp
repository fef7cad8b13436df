/*
 * Chooses the admin store's engine from the storage setting, and converts removal kinds to and
 * from text and makes removal ids.
 */
#include "server/storage/admin_store.h"

#include <openssl/rand.h>

namespace driftace::server {

std::unique_ptr<AdminStore> openSqliteAdminStore(const std::filesystem::path& file);
std::unique_ptr<AdminStore> openPostgresAdminStore(const std::string& url);

std::string_view removalKindName(RemovalKind kind) {
    switch (kind) {
        case RemovalKind::Score: return "score";
        case RemovalKind::Install: return "install";
        case RemovalKind::Name: return "name";
    }
    // Reached only by a value outside the enumerators, which would otherwise run off the end
    // without a return.
    return "score";
}

// The match is exact, so "Score" gives nullopt.
std::optional<RemovalKind> removalKindFromName(std::string_view name) {
    if (name == "score") return RemovalKind::Score;
    if (name == "install") return RemovalKind::Install;
    if (name == "name") return RemovalKind::Name;
    return std::nullopt;
}

std::string randomRemovalId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw StorageError("no random bytes for a removal id");
    static constexpr const char* hex = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        // High four bits first: byte 0x3f adds "3f", and 16 bytes give 32 digits.
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

#ifndef DRIFTACE_SERVER_POSTGRES
// Keeps openAdminStore linking without PostgreSQL; a non-empty setting then throws here.
std::unique_ptr<AdminStore> openPostgresAdminStore(const std::string&) {
    throw StorageError("this server was built without the PostgreSQL engine");
}
#endif

std::unique_ptr<AdminStore> openAdminStore(const std::string& setting, const std::filesystem::path& dataDir) {
    // Only an empty setting selects SQLite; other text reaches the PostgreSQL opener unchanged.
    if (setting.empty()) return openSqliteAdminStore(dataDir / "driftace.db");
    return openPostgresAdminStore(setting);
}

}  // namespace driftace::server

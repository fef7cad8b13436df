// The storage engines that the server suites run on: SQLite in the test's folder, and a database
// of its own in the throw-away PostgreSQL cluster (skipped with a reason when there is none).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "server/postgres_test_db.h"

namespace driftace::server::testing {

enum class StorageEngine { Sqlite, Postgres };

inline const auto kStorageEngines = ::testing::Values(StorageEngine::Sqlite, StorageEngine::Postgres);

inline std::string storageEngineName(const ::testing::TestParamInfo<StorageEngine>& info) {
    return info.param == StorageEngine::Sqlite ? "Sqlite" : "Postgres";
}

// Why the engine cannot run here, or "".
inline std::string storageEngineUnavailable(StorageEngine engine) {
    return engine == StorageEngine::Postgres ? postgresUnavailable() : "";
}

// The `storage` setting of a server whose data lives under `scratch`: "" (SQLite) or the URL of
// the scratch folder's database. SQLite stands in when PostgreSQL is unavailable, so that a
// fixture can be built before its SetUp skips.
inline std::string storageSetting(StorageEngine engine, const std::filesystem::path& scratch) {
    if (engine == StorageEngine::Sqlite || !storageEngineUnavailable(engine).empty()) return "";
    return PostgresTestDatabases::instance().urlFor(scratch);
}

}  // namespace driftace::server::testing

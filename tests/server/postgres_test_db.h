// Databases in the throw-away PostgreSQL cluster that the test command starts: one per scratch
// folder (so a reopened store reaches the same data), made on first use and dropped when the test
// program ends. Without DRIFTACE_TEST_POSTGRES_URL the PostgreSQL cases skip with a reason.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "server/storage/postgres_pool.h"

namespace driftace::server::testing {

inline const char* postgresTestUrl() {
    const char* url = std::getenv("DRIFTACE_TEST_POSTGRES_URL");
    return url && *url ? url : nullptr;
}

// Why the PostgreSQL cases cannot run here, or "" when they can.
inline std::string postgresUnavailable() {
    if (postgresTestUrl()) return "";
    return "DRIFTACE_TEST_POSTGRES_URL is not set: PostgreSQL cases skipped (./scripts/test.sh starts a "
           "throw-away cluster and sets it; by hand: scripts/pg_cluster.sh -- ctest ...)";
}

// `url` with its database name replaced; the URL's host, user and options stay.
inline std::string withDatabase(const std::string& url, const std::string& database) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t query = url.find('?', start);
    const size_t slash = url.find('/', start);
    const size_t pathStart = slash != std::string::npos && slash < query ? slash : query;
    const std::string head = url.substr(0, pathStart == std::string::npos ? url.size() : pathStart);
    const std::string tail = query == std::string::npos ? "" : url.substr(query);
    return head + "/" + database + tail;
}

class PostgresTestDatabases : public ::testing::Environment {
public:
    static PostgresTestDatabases& instance() {
        static PostgresTestDatabases* databases = [] {
            auto* made = new PostgresTestDatabases;  // gtest owns registered environments
            ::testing::AddGlobalTestEnvironment(made);
            return made;
        }();
        return *databases;
    }

    // The URL of the database that belongs to `scratch`, made when missing.
    std::string urlFor(const std::filesystem::path& scratch) {
        const std::string name = "driftace_test_" + std::to_string(::getpid()) + "_" +
                                 std::to_string(std::hash<std::string>{}(scratch.string()) % 1000000007u);
        std::lock_guard lock(mutex_);
        if (!made_.contains(name)) {
            pg::Connection admin(postgresTestUrl());
            // The name is ours (digits and letters), never outside input.
            if (admin.exec("SELECT 1 FROM pg_database WHERE datname = $1", {name}).rows() == 0) {
                admin.exec("CREATE DATABASE " + name);
            }
            made_.insert(name);
        }
        return withDatabase(postgresTestUrl(), name);
    }

    void TearDown() override {
        std::lock_guard lock(mutex_);
        if (made_.empty()) return;
        try {
            pg::Connection admin(postgresTestUrl());
            for (const std::string& name : made_) admin.exec("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        } catch (const pg::Error& error) {
            ADD_FAILURE() << "dropping the test databases: " << error.what();
        }
        made_.clear();
    }

private:
    PostgresTestDatabases() = default;
    std::mutex mutex_;
    std::set<std::string> made_;
};

}  // namespace driftace::server::testing

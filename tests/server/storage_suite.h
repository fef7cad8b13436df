// The storage suite: every engine of the server's storage runs the same tests. An engine joins
// with one INSTANTIATE_TEST_SUITE_P(Name, StorageTest, testing::Values(StorageFactory{...})).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "server/storage/storage.h"
#include "support/temp_dir.h"

namespace driftace::server::testing {

// Opens an engine for one test. Opening twice with the same scratch folder must reach the same
// data (a restart); a new scratch folder must start empty.
struct StorageFactory {
    std::string name;
    std::function<std::unique_ptr<Storage>(const std::filesystem::path& scratch)> open;
    // Why the engine cannot run here (e.g. no test cluster), or "": the cases then skip.
    std::function<std::string()> unavailable = {};
};

inline std::string PrintToString(const StorageFactory& factory) { return factory.name; }

class StorageTest : public ::testing::TestWithParam<StorageFactory> {
protected:
    void SetUp() override {
        if (GetParam().unavailable) {
            if (const std::string why = GetParam().unavailable(); !why.empty()) GTEST_SKIP() << why;
        }
    }
    std::unique_ptr<Storage> open() { return GetParam().open(scratch_.path()); }
    const std::filesystem::path& scratch() const { return scratch_.path(); }

private:
    testing_support::TempDir scratch_;
};

}  // namespace driftace::server::testing

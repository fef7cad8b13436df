// The storage suite on the SQLite engine, plus what only a file store can show.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "server/storage_suite.h"

namespace driftace::server::testing {

INSTANTIATE_TEST_SUITE_P(Sqlite, StorageTest,
                         ::testing::Values(StorageFactory{"Sqlite",
                                                          [](const std::filesystem::path& dir) {
                                                              return openStorage("", dir,
                                                                                 StorageOptions{.maxBatch = 64});
                                                          }}),
                         [](const auto& info) { return info.param.name; });

}  // namespace driftace::server::testing

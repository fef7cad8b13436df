// Type keys of the record families in their plain, encrypted and JSON spellings. Nothing reads
// them; the record writers emit the type pairs of their own record classes.
#pragma once

#include <string_view>

namespace driftace {

struct SerializableData {
    static constexpr std::string_view InstallDataTypeKey = "t=i";
    static constexpr std::string_view InstallDataEncryptedTypeKey = "ei";
    static constexpr std::string_view InstallDataJsonTypeKey = "install";
    static constexpr std::string_view SessionDataTypeKey = "t=s";
    static constexpr std::string_view SessionDataEncryptedTypeKey = "es";
    static constexpr std::string_view SessionDataJsonTypeKey = "session";
    static constexpr std::string_view ScoreDataTypeKey = "t=r";
    static constexpr std::string_view ScoreDataEncryptedTypeKey = "er";
    static constexpr std::string_view ScoreDataJsonTypeKey = "score";
    static constexpr std::string_view UpdateDataTypeKey = "t=u";
    static constexpr std::string_view UpdateDataEncryptedTypeKey = "eu";
    static constexpr std::string_view UpdateDataJsonTypeKey = "update";
};

}  // namespace driftace

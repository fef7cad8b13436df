// Serialisers of the install, session, update and ad session records: record -> record text, and
// back (record text -> record, parsed map -> record). A reader gives nullopt when the text does not
// parse, a key is missing or a number does not read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tracking/data/ad_session_data.h"
#include "tracking/data/app_install_data.h"
#include "tracking/data/app_session_data.h"
#include "tracking/data/app_update_data.h"
#include "tracking/serialisers/data_helper_base.h"

namespace driftace {

class AppInstallDataHelper : public DataHelperBase {
public:
    static std::string SerializeData(const AppInstallData& data);
    static std::optional<AppInstallData> DeserializeData(std::string_view text);
    static std::optional<AppInstallData> getFromNameValueCollection(const KeyValueMap& items);
};

class AppSessionDataHelper : public DataHelperBase {
public:
    static std::string SerializeData(const AppSessionData& data);
    static std::optional<AppSessionData> DeserializeData(std::string_view text);
    static std::optional<AppSessionData> getFromNameValueCollection(const KeyValueMap& items);
};

class AppUpdateDataHelper : public DataHelperBase {
public:
    static std::string SerializeData(const AppUpdateData& data);
    static std::optional<AppUpdateData> DeserializeData(std::string_view text);
    static std::optional<AppUpdateData> getFromNameValueCollection(const KeyValueMap& items);
};

class AdSessionDataHelper : public DataHelperBase {
public:
    static std::string SerializeData(const AdSessionData& data);
    static std::optional<AdSessionData> DeserializeData(std::string_view text);
    static std::optional<AdSessionData> getFromNameValueCollection(const KeyValueMap& items);
};

}  // namespace driftace

// Serialisers of the install, session, update and ad session records and of the plug-in's install
// data: record -> record text, and back (record text -> record, parsed map -> record). A reader
// gives nullopt when the text does not parse, a key is missing or a number does not read; the
// parser's complaint goes to `notes`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wire/data/ad_session_data.h"
#include "wire/data/app_install_data.h"
#include "wire/data/app_session_data.h"
#include "wire/data/app_update_data.h"
#include "wire/data/install_native_callback_data.h"
#include "wire/data_helper_base.h"

namespace driftace {

class AppInstallDataHelper : public DataHelperBase {
public:
    static std::string SerializeData(const AppInstallData& data);
    static std::optional<AppInstallData> DeserializeData(std::string_view text, Notes* notes = nullptr);
    static std::optional<AppInstallData> getFromNameValueCollection(const KeyValueMap& items);
};

class AppSessionDataHelper : public DataHelperBase {
public:
    static std::string SerializeData(const AppSessionData& data);
    static std::optional<AppSessionData> DeserializeData(std::string_view text, Notes* notes = nullptr);
    static std::optional<AppSessionData> getFromNameValueCollection(const KeyValueMap& items);
};

class AppUpdateDataHelper : public DataHelperBase {
public:
    static std::string SerializeData(const AppUpdateData& data);
    static std::optional<AppUpdateData> DeserializeData(std::string_view text, Notes* notes = nullptr);
    static std::optional<AppUpdateData> getFromNameValueCollection(const KeyValueMap& items);
};

class AdSessionDataHelper : public DataHelperBase {
public:
    static std::string SerializeData(const AdSessionData& data);
    static std::optional<AdSessionData> DeserializeData(std::string_view text, Notes* notes = nullptr);
    static std::optional<AdSessionData> getFromNameValueCollection(const KeyValueMap& items);
};

// The install data text kept under "KorvalinInstallPrefs": t=i,iu=..,pn=..,ipn=..,ref=.. (the
// installer and referrer values escaped). Unlike the other records it carries no numbers.
class InstallNativeCallbackDataHelper : public DataHelperBase {
public:
    static std::string SerializeData(const InstallNativeCallbackData& data);
    static std::optional<InstallNativeCallbackData> DeserializeData(std::string_view text, Notes* notes = nullptr);
    static std::optional<InstallNativeCallbackData> getFromNameValueCollection(const KeyValueMap& items);
};

}  // namespace driftace

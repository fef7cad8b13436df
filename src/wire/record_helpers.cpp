#include "wire/record_helpers.h"

namespace driftace {
namespace {

// Reads the fields of one parsed record; the first missing key or bad number spoils the read.
class FieldReader {
public:
    explicit FieldReader(const KeyValueMap& items) : items_(items) {}
    bool ok() const { return ok_; }

    void Raw(std::string_view key, std::string& out) {
        if (auto v = Find(key)) out = *v;
    }
    void Escaped(std::string_view key, std::string& out) {
        if (auto v = Find(key)) out = Strings::decodeDataValues(*v);
    }
    void Int(std::string_view key, int32_t& out) {
        if (auto v = Find(key)) {
            if (auto n = DataHelperBase::ReadInt32(*v))
                out = *n;
            else
                ok_ = false;
        }
    }
    void Double(std::string_view key, double& out) {
        if (auto v = Find(key)) {
            if (auto d = DataHelperBase::ReadDouble(*v))
                out = *d;
            else
                ok_ = false;
        }
    }

private:
    const std::string* Find(std::string_view key) {
        auto it = items_.find(key);
        if (it == items_.end()) {
            ok_ = false;
            return nullptr;
        }
        return &it->second;
    }
    const KeyValueMap& items_;
    bool ok_ = true;
};

template <class Record>
std::optional<Record> Finish(const FieldReader& reader, Record record) {
    if (!reader.ok()) return std::nullopt;
    return record;
}

template <class Helper>
auto Deserialize(std::string_view text, Notes* notes) -> decltype(Helper::getFromNameValueCollection(KeyValueMap{})) {
    auto items = Strings::keyValueParse(text, ',', notes);
    if (!items) return std::nullopt;
    return Helper::getFromNameValueCollection(*items);
}

}  // namespace

// --- install ---------------------------------------------------------------------------------

std::string AppInstallDataHelper::SerializeData(const AppInstallData& d) {
    using K = AppInstallDataKeys;
    return Writer(AppInstallData::type)
        .Raw(K::installUid, d.installUid)
        .Escaped(K::packageName, d.packageName)
        .Escaped(K::appVersionName, d.appVersionName)
        .Int(K::platformId, d.platformId)
        .Int(K::sdkVersionCode, d.sdkVersionCode)
        .Int(K::screenWidth, d.screenWidth)
        .Int(K::screenHeight, d.screenHeight)
        .Double(K::screenDpi, d.screenDpi)
        .Escaped(K::deviceModel, d.deviceModel)
        .Raw(K::deviceUniqueIdentifier, d.deviceUniqueIdentifier)
        .Escaped(K::operatingSystem, d.operatingSystem)
        .Escaped(K::engineVersion, d.engineVersion)
        .Escaped(K::location, d.location)
        .Raw(K::language, d.language)
        .Text();
}

std::optional<AppInstallData> AppInstallDataHelper::DeserializeData(std::string_view text, Notes* notes) {
    return Deserialize<AppInstallDataHelper>(text, notes);
}

std::optional<AppInstallData> AppInstallDataHelper::getFromNameValueCollection(const KeyValueMap& items) {
    using K = AppInstallDataKeys;
    AppInstallData d;
    FieldReader r(items);
    r.Raw(K::installUid, d.installUid);
    r.Escaped(K::packageName, d.packageName);
    r.Escaped(K::appVersionName, d.appVersionName);
    r.Int(K::platformId, d.platformId);
    r.Int(K::sdkVersionCode, d.sdkVersionCode);
    r.Int(K::screenWidth, d.screenWidth);
    r.Int(K::screenHeight, d.screenHeight);
    r.Double(K::screenDpi, d.screenDpi);
    r.Escaped(K::deviceModel, d.deviceModel);
    r.Raw(K::deviceUniqueIdentifier, d.deviceUniqueIdentifier);
    r.Escaped(K::operatingSystem, d.operatingSystem);
    r.Escaped(K::engineVersion, d.engineVersion);
    r.Escaped(K::location, d.location);
    r.Raw(K::language, d.language);
    return Finish(r, std::move(d));
}

// --- session ---------------------------------------------------------------------------------

std::string AppSessionDataHelper::SerializeData(const AppSessionData& d) {
    using K = AppSessionDataKeys;
    return Writer(AppSessionData::type)
        .Raw(K::installUid, d.installUid)
        .Raw(K::sessionUid, d.sessionUid)
        .Escaped(K::packageName, d.packageName)
        .Int(K::platformId, d.platformId)
        .Int(K::timeZoneOffsetMin, d.timeZoneOffsetMin)
        .Escaped(K::appVersionName, d.appVersionName)
        .Raw(K::location, d.location)
        .Text();
}

std::optional<AppSessionData> AppSessionDataHelper::DeserializeData(std::string_view text, Notes* notes) {
    return Deserialize<AppSessionDataHelper>(text, notes);
}

std::optional<AppSessionData> AppSessionDataHelper::getFromNameValueCollection(const KeyValueMap& items) {
    using K = AppSessionDataKeys;
    AppSessionData d;
    FieldReader r(items);
    r.Raw(K::installUid, d.installUid);
    r.Raw(K::sessionUid, d.sessionUid);
    r.Escaped(K::packageName, d.packageName);
    r.Int(K::platformId, d.platformId);
    r.Int(K::timeZoneOffsetMin, d.timeZoneOffsetMin);
    r.Escaped(K::appVersionName, d.appVersionName);
    r.Raw(K::location, d.location);
    return Finish(r, std::move(d));
}

// --- update ----------------------------------------------------------------------------------

std::string AppUpdateDataHelper::SerializeData(const AppUpdateData& d) {
    using K = AppUpdateDataKeys;
    return Writer(AppUpdateData::type)
        .Raw(K::installUid, d.installUid)
        .Escaped(K::packageName, d.packageName)
        .Int(K::platformId, d.platformId)
        .Escaped(K::appVersionName, d.appVersionName)
        .Int(K::sdkVersionCode, d.sdkVersionCode)
        .Raw(K::operatingSystem, d.operatingSystem)
        .Raw(K::engineVersion, d.engineVersion)
        .Text();
}

std::optional<AppUpdateData> AppUpdateDataHelper::DeserializeData(std::string_view text, Notes* notes) {
    return Deserialize<AppUpdateDataHelper>(text, notes);
}

std::optional<AppUpdateData> AppUpdateDataHelper::getFromNameValueCollection(const KeyValueMap& items) {
    using K = AppUpdateDataKeys;
    AppUpdateData d;
    FieldReader r(items);
    r.Raw(K::installUid, d.installUid);
    r.Escaped(K::packageName, d.packageName);
    r.Int(K::platformId, d.platformId);
    r.Escaped(K::appVersionName, d.appVersionName);
    r.Int(K::sdkVersionCode, d.sdkVersionCode);
    r.Raw(K::operatingSystem, d.operatingSystem);
    r.Raw(K::engineVersion, d.engineVersion);
    return Finish(r, std::move(d));
}

// --- ad session ------------------------------------------------------------------------------

std::string AdSessionDataHelper::SerializeData(const AdSessionData& d) {
    using K = AdSessionDataKeys;
    return Writer(AdSessionData::type)
        .Raw(K::installUid, d.installUid)
        .Raw(K::adSessionUid, d.adSessionUid)
        .Escaped(K::packageName, d.packageName)
        .Int(K::platformId, d.platformId)
        .Int(K::sdkVersionCode, d.sdkVersionCode)
        .Int(K::internetReachability, d.internetReachability)
        .Int(K::timeZoneOffsetMin, d.timeZoneOffsetMin)
        .Escaped(K::appVersionName, d.appVersionName)
        .Raw(K::language, d.language)
        .Raw(K::location, d.location)
        .Int(K::screenWidth, d.screenWidth)
        .Int(K::screenHeight, d.screenHeight)
        .Double(K::screenDpi, d.screenDpi)
        .Raw(K::deviceModel, d.deviceModel)
        .Raw(K::deviceUniqueIdentifier, d.deviceUniqueIdentifier)
        .Raw(K::operatingSystem, d.operatingSystem)
        .Raw(K::engineVersion, d.engineVersion)
        .Text();
}

std::optional<AdSessionData> AdSessionDataHelper::DeserializeData(std::string_view text, Notes* notes) {
    return Deserialize<AdSessionDataHelper>(text, notes);
}

std::optional<AdSessionData> AdSessionDataHelper::getFromNameValueCollection(const KeyValueMap& items) {
    using K = AdSessionDataKeys;
    AdSessionData d;
    FieldReader r(items);
    r.Raw(K::installUid, d.installUid);
    r.Raw(K::adSessionUid, d.adSessionUid);
    r.Escaped(K::packageName, d.packageName);
    r.Int(K::platformId, d.platformId);
    r.Int(K::sdkVersionCode, d.sdkVersionCode);
    r.Int(K::internetReachability, d.internetReachability);
    r.Int(K::timeZoneOffsetMin, d.timeZoneOffsetMin);
    r.Escaped(K::appVersionName, d.appVersionName);
    r.Raw(K::language, d.language);
    r.Raw(K::location, d.location);
    r.Int(K::screenWidth, d.screenWidth);
    r.Int(K::screenHeight, d.screenHeight);
    r.Double(K::screenDpi, d.screenDpi);
    r.Raw(K::deviceModel, d.deviceModel);
    r.Raw(K::deviceUniqueIdentifier, d.deviceUniqueIdentifier);
    r.Raw(K::operatingSystem, d.operatingSystem);
    r.Raw(K::engineVersion, d.engineVersion);
    return Finish(r, std::move(d));
}

// --- install data of the native plug-in ------------------------------------------------------

std::string InstallNativeCallbackDataHelper::SerializeData(const InstallNativeCallbackData& d) {
    using K = InstallNativeCallbackDataKeys;
    return Writer(InstallNativeCallbackData::type)
        .Raw(K::installUid, d.installUid)
        .Raw(K::packageName, d.packageName)
        .Escaped(K::referrer, d.referrer)
        .Escaped(K::installerPackageName, d.installerPackageName)
        .Text();
}

std::optional<InstallNativeCallbackData> InstallNativeCallbackDataHelper::DeserializeData(std::string_view text,
                                                                                          Notes* notes) {
    return Deserialize<InstallNativeCallbackDataHelper>(text, notes);
}

std::optional<InstallNativeCallbackData> InstallNativeCallbackDataHelper::getFromNameValueCollection(
    const KeyValueMap& items) {
    using K = InstallNativeCallbackDataKeys;
    InstallNativeCallbackData d;
    FieldReader r(items);
    r.Raw(K::installUid, d.installUid);
    r.Raw(K::packageName, d.packageName);
    r.Escaped(K::installerPackageName, d.installerPackageName);
    r.Escaped(K::referrer, d.referrer);
    return Finish(r, std::move(d));
}

}  // namespace driftace

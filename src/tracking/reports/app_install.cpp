#include "tracking/reports/app_install.h"

#include <filesystem>
#include <system_error>

#include "platform/device.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "tracking/data/user.h"
#include "tracking/tools.h"
#include "tracking/tracking_state.h"
#include "tracking/utils/uids.h"
#include "wire/record_helpers.h"
#include "wire/strings.h"
#include "wire/uuid.h"

namespace driftace {

engine::Ref<engine::Component>& AppInstall::sHost() { return TrackingState::Current().appInstallHost; }
std::string& AppInstall::sInstallUid() { return TrackingState::Current().appInstallUid; }

void AppInstall::processData(engine::Component& host) {
    sHost() = host.self<engine::Component>();
    sInstallUid() = engine::PlayerPrefs::GetString(std::string(INSTALL_UID_KEY));
    if (!sInstallUid().empty()) {
        engine::Log::Line("uid is '" + engine::Log::Outside(sInstallUid()) + "', no need to generate");
        return;
    }
    engine::Log::Line("no uid, need to generate");
    sInstallUid() = NewUid().ToString();
    engine::PlayerPrefs::SetString(std::string(INSTALL_UID_KEY), sInstallUid());
    engine::PlayerPrefs::Save();

    AppInstallData data;
    PopulateData(data);
    engine::PlayerPrefs::SetString(std::string(VERSION_NAME_KEY), data.appVersionName);
    engine::PlayerPrefs::Save();
    Tools::QueueAnalytics(AppInstallDataHelper::SerializeData(data));
}

void AppInstall::PopulateData(AppInstallData& data) {
    data.installUid = User::getInstallUid();
    data.packageName = GetPackageNameString();
    data.appVersionName = Tools::Setting(&Tools::appVersionName);
    data.platformId = User::GetPlatform();
    data.sdkVersionCode = Tools::VersionCode;
    data.screenWidth = engine::Device::screenWidth();
    data.screenHeight = engine::Device::screenHeight();
    data.screenDpi = static_cast<double>(engine::Device::dpi());
    data.deviceModel = safeDeviceModel(engine::Device::deviceModel());
    data.deviceUniqueIdentifier = engine::Device::deviceUniqueIdentifier();
    data.operatingSystem = engine::Device::operatingSystem();
    data.engineVersion = engine::Device::engineVersion();
    data.location = User::GetLocationString();
    data.language = engine::Device::systemLanguage();
}

std::string AppInstall::safeDeviceModel(std::string_view model) { return Strings::ReplaceAll(model, ",", "_"); }

std::string AppInstall::GetPackageNameString() {
    if (!Tools::Setting(&Tools::DetectApplicationPackageName)) return Tools::Setting(&Tools::appPackageName);
    return PackageNameFromPaths(engine::Device::persistentDataPath(), ApplicationDataPath());
}

// The last "data/" counts because the marker can occur twice: "/data/data/com.example.game/files"
// gives "com.example.game", where the first marker would give "data/com.example.game".
std::string AppInstall::PackageNameFromPaths(std::string_view persistentDataPath,
                                             std::string_view applicationDataPath) {
    if (persistentDataPath.find("data/") != std::string_view::npos &&
        persistentDataPath.find("/files") != std::string_view::npos) {
        return Strings::StringBetweenStringsReverse(persistentDataPath, "data/", "/files");
    }
    return std::string(applicationDataPath);
}

std::string AppInstall::ApplicationDataPath() {
    std::error_code ec;
    // On Linux this link names the running executable. With the error code passed in, a failed
    // read gives an empty path instead of an exception.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

void AppInstall::ResetForTests() {
    if (!engine::Engine::HasCurrent()) return;
    sInstallUid().clear();
    sHost().reset();
}

}  // namespace driftace

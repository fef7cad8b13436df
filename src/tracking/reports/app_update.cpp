#include "tracking/reports/app_update.h"

#include "platform/device.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "tracking/data/user.h"
#include "tracking/reports/app_install.h"
#include "tracking/tools.h"
#include "tracking/tracking_state.h"
#include "wire/record_helpers.h"

namespace driftace {

void AppUpdate::ResetForTests() {
    if (engine::Engine::HasCurrent()) sHost().reset();
}

engine::Ref<engine::Component>& AppUpdate::sHost() { return TrackingState::Current().appUpdateHost; }

void AppUpdate::processData(engine::Component& host) {
    sHost() = host.self<engine::Component>();
    if (engine::PlayerPrefs::GetString(std::string(AppInstall::INSTALL_UID_KEY)).empty()) {
        engine::Log::Line("no uid");
        return;
    }
    const std::string pv = engine::PlayerPrefs::GetString(std::string(AppInstall::VERSION_NAME_KEY));
    const std::string cv = Tools::Setting(&Tools::appVersionName);
    if (pv == cv) {
        engine::Log::Line("pv,cv:" + engine::Log::Outside(pv) + "," + engine::Log::Outside(cv));
        return;
    }
    AppUpdateData data;
    PopulateData(data);
    engine::PlayerPrefs::SetString(std::string(AppInstall::VERSION_NAME_KEY), cv);
    engine::PlayerPrefs::Save();
    Tools::QueueAnalytics(AppUpdateDataHelper::SerializeData(data));
}

void AppUpdate::PopulateData(AppUpdateData& data) {
    data.installUid = User::getInstallUid();
    data.packageName = AppInstall::GetPackageNameString();
    data.platformId = User::GetPlatform();
    data.appVersionName = Tools::Setting(&Tools::appVersionName);
    data.sdkVersionCode = Tools::VersionCode;
    data.operatingSystem = engine::Device::operatingSystem();
    data.engineVersion = engine::Device::engineVersion();
}

}  // namespace driftace

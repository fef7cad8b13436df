#include "tracking/reports/ad_session.h"

#include "platform/device.h"
#include "tracking/data/user.h"
#include "tracking/reports/app_install.h"
#include "tracking/tools.h"
#include "tracking/tracking_state.h"
#include "tracking/utils/uids.h"
#include "wire/uuid.h"

namespace driftace {

engine::Ref<engine::Component>& AdSession::sHost() { return TrackingState::Current().adSessionHost; }

void AdSession::ResetClassState() {
    if (engine::Engine::HasCurrent()) sHost().reset();
}

void AdSession::Create(engine::Component& host) {
    sHost() = host.self<engine::Component>();
    AdSessionData data;
    PopulateData(data);
}

void AdSession::PopulateData(AdSessionData& data) {
    data.installUid = User::getInstallUid();
    data.adSessionUid = NewUid().ToString();
    data.packageName = AppInstall::GetPackageNameString();
    data.platformId = User::GetPlatform();
    data.sdkVersionCode = Tools::VersionCode;
    data.internetReachability = GetInternetReachability();
    data.timeZoneOffsetMin = User::GetTimeZoneOffsetMin();
    data.appVersionName = Tools::Setting(&Tools::appVersionName);
    data.language = engine::Device::systemLanguage();
    data.location = User::GetLocationString();
    data.screenWidth = engine::Device::screenWidth();
    data.screenHeight = engine::Device::screenHeight();
    data.screenDpi = static_cast<double>(engine::Device::dpi());
    data.deviceModel = engine::Device::deviceModel();
    data.deviceUniqueIdentifier = engine::Device::deviceUniqueIdentifier();
    data.operatingSystem = engine::Device::operatingSystem();
    data.engineVersion = engine::Device::engineVersion();
}

int32_t AdSession::GetInternetReachability() {
    // The desktop knows only reachable or not; a reachable desktop is on a local network.
    const auto state = engine::Device::internetReachable() ? NetworkReachability::ReachableViaLocalAreaNetwork
                                                           : NetworkReachability::NotReachable;
    // Of the three numbers only two can come from here: a reachable device gives 2 and an
    // unreachable one 0. The carrier value 1 needs a direct call of ReachabilityNumber.
    return ReachabilityNumber(static_cast<int>(state));
}

int32_t AdSession::ReachabilityNumber(int platformValue) {
    switch (platformValue) {
        case static_cast<int>(NetworkReachability::ReachableViaCarrierDataNetwork): return 1;
        case static_cast<int>(NetworkReachability::ReachableViaLocalAreaNetwork): return 2;
        default: return 0;
    }
}

}  // namespace driftace

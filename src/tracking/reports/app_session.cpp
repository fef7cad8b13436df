#include "tracking/reports/app_session.h"

#include "tracking/data/user.h"
#include "tracking/reports/app_install.h"
#include "tracking/tools.h"
#include "tracking/tracking_state.h"
#include "tracking/utils/uids.h"
#include "wire/record_helpers.h"
#include "wire/uuid.h"

namespace driftace {

engine::Ref<engine::Component>& AppSession::sHost() { return TrackingState::Current().appSessionHost; }
bool& AppSession::sSessionInProgress() { return TrackingState::Current().appSessionInProgress; }

bool AppSession::start(engine::Component& host) {
    if (sSessionInProgress()) return false;
    sSessionInProgress() = true;
    sHost() = host.self<engine::Component>();
    AppSessionData data;
    PopulateData(data);
    Tools::QueueAnalytics(AppSessionDataHelper::SerializeData(data));
    return true;
}

void AppSession::PopulateData(AppSessionData& data) {
    data.sessionUid = NewUid().ToString();
    data.installUid = User::getInstallUid();
    data.timeZoneOffsetMin = User::GetTimeZoneOffsetMin();
    data.location = User::GetLocationString();
    data.platformId = User::GetPlatform();
    data.packageName = AppInstall::GetPackageNameString();
    data.appVersionName = Tools::Setting(&Tools::appVersionName);
}

void AppSession::ResetForTests() {
    if (!engine::Engine::HasCurrent()) return;
    sSessionInProgress() = false;
    sHost().reset();
}

}  // namespace driftace

/*
 * Queues a session record at the first start and refuses further ones while the session flag is
 * set. Tools::Start runs again after a scene load, and the flag is what keeps that from counting
 * as a new session.
 */
#include "tracking/reports/app_session.h"

#include "tracking/data/user.h"
#include "tracking/reports/app_install.h"
#include "tracking/tools.h"
#include "wire/record_helpers.h"
#include "wire/uuid.h"

namespace driftace {

bool AppSession::start(engine::Component& host) {
    if (sSessionInProgress) return false;
    sSessionInProgress = true;
    sHost = host.self<engine::Component>();
    AppSessionData data;
    PopulateData(data);
    Tools::QueueAnalytics(AppSessionDataHelper::SerializeData(data));
    return true;
}

void AppSession::PopulateData(AppSessionData& data) {
    // Made anew for each record, while installUid ties the sessions of one install together.
    data.sessionUid = Uuid::New().ToString();
    data.installUid = User::getInstallUid();
    data.timeZoneOffsetMin = User::GetTimeZoneOffsetMin();
    data.location = User::GetLocationString();
    data.platformId = User::GetPlatform();
    data.packageName = AppInstall::GetPackageNameString();
    data.appVersionName = Tools::Setting(&Tools::appVersionName);
}

void AppSession::ResetForTests() {
    sSessionInProgress = false;
    sHost.reset();
}

}  // namespace driftace

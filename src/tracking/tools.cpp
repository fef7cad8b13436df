#include "tracking/tools.h"

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "tracking/data/user.h"
#include "tracking/delivery/kept_records.h"
#include "tracking/korvalin_tools.h"
#include "tracking/reports/app_install.h"
#include "tracking/reports/app_session.h"
#include "tracking/reports/app_update.h"
#include "tracking/tracking_state.h"
#include "tracking/utils/cipher_settings.h"
#include "tracking/utils/uids.h"
#include "tracking/utils/wire_log.h"
#include "wire/record_helpers.h"
#include "wire/uuid.h"

namespace driftace {

std::optional<InstallNativeCallbackData>& Tools::sInstallCallbackData() { return TrackingState::Current().tools.sInstallCallbackData; }
engine::Ref<Tools>& Tools::sHost() { return TrackingState::Current().tools.sHost; }
engine::Ref<Tools>& Tools::sTools() { return TrackingState::Current().tools.sTools; }
std::shared_ptr<MessageQueueManager>& Tools::mqmAnalytics() { return TrackingState::Current().tools.mqmAnalytics; }
std::shared_ptr<MessageQueueManager>& Tools::mqmDelivery() { return TrackingState::Current().tools.mqmDelivery; }
bool& Tools::sKeptRecordsQueued() { return TrackingState::Current().tools.sKeptRecordsQueued; }

void Tools::Configure(const engine::Settings& settings) {
    apiKey = settings.values().tracking.api_key;
    secret = settings.values().tracking.secret;
    appPackageName = settings.values().tracking.app_package_name;
    appVersionName = settings.values().tracking.app_version_name;
    UseLibraryTracking = settings.values().tracking.use_library_tracking;
    UseEngineTracking = settings.values().tracking.use_engine_tracking;
    DetectApplicationPackageName = settings.values().tracking.detect_application_package_name;
}

void Tools::Created() {
    engine().OnMessage(*this, "OnInstallCallback", [this](const std::string& text) { OnInstallCallback(text); });
}

void Tools::Start() {
    sHost() = self<Tools>();
    sTools() = self<Tools>();
    User::setApiKey(apiKey, secret);
    ConfigureEncryption(engine::Settings::Current());

    if (UseLibraryTracking) {
        KorvalinTools::addEngineData();
        KorvalinTools::startSession(apiKey, secret);
        KorvalinTools::setOnInstallCallback(gameObject().name());
        engine::Log::Line("Callback game object set to:" + gameObject().name());
        createInstallDataIfNotExists();
        getInstallDataFromPrefs();
        User::setInstallCallbackData(sInstallCallbackData());
    }

    if (UseEngineTracking) {
        mqmAnalytics() = MessageQueueManager::Create(*this, MessageData::TopicAnalytics);
        mqmAnalytics()->KeepRecordsInStore();
        if (!sKeptRecordsQueued()) {
            sKeptRecordsQueued() = true;
            for (auto& kept : KeptRecords::Load()) mqmAnalytics()->AddKeptToQueue(std::move(kept));
        }
        mqmDelivery() = MessageQueueManager::Create(*this, MessageData::TopicDelivery);
        AppUpdate::processData(*this);
        AppInstall::processData(*this);
        AppSession::start(*this);
        ProcessQueues();
    }
}

void Tools::ProcessQueues() {
    if (mqmAnalytics()) mqmAnalytics()->ProcessQueue();
    if (mqmDelivery()) mqmDelivery()->ProcessQueue();
}

void Tools::createInstallDataIfNotExists() {
    const std::string key(InstallPrefsKey);
    if (!engine::PlayerPrefs::GetString(key).empty()) return;
    InstallNativeCallbackData data;
    data.installUid = NewUid().ToString();
    data.installUid[14] = '1';
    data.packageName = Setting(&Tools::appPackageName);
    data.referrer = "null";
    engine::PlayerPrefs::SetString(key, InstallNativeCallbackDataHelper::SerializeData(data));
    engine::PlayerPrefs::Save();
}

void Tools::getInstallDataFromPrefs() {
    if (sInstallCallbackData()) return;
    const std::string text = engine::PlayerPrefs::GetString(std::string(InstallPrefsKey));
    if (!text.empty()) sInstallCallbackData() = parseInstallDataString(text);
}

std::optional<InstallNativeCallbackData> Tools::parseInstallDataString(std::string_view text) {
    Notes notes;
    auto data = InstallNativeCallbackDataHelper::DeserializeData(text, &notes);
    LogNotes(notes);
    if (!data) engine::Log::Line("Install data could not be read");
    return data;
}

void Tools::OnInstallCallback(const std::string& pInstallEvent) {
    // An event that does not read would replace good install data with text no later start can
    // use, so it changes nothing.
    auto data = parseInstallDataString(pInstallEvent);
    if (!data) return;
    engine::PlayerPrefs::SetString(std::string(InstallPrefsKey), pInstallEvent);
    engine::PlayerPrefs::Save();
    engine::Log::Line("OnInstallCallback received");
    // The bootstrap's copy follows the event too: every run reloads the scene and restarts this
    // component, which would otherwise put the older install data back into the user data.
    sInstallCallbackData() = data;
    User::setInstallCallbackData(std::move(data));
}

void Tools::QueueAnalytics(std::string text) {
    if (mqmAnalytics()) mqmAnalytics()->AddDataToQueue(std::move(text));
}

void Tools::ResetForTests() {
    if (!engine::Engine::HasCurrent()) return;
    TrackingState::Current().tools = {};
    User::ResetForTests();
    AppInstall::ResetForTests();
    AppSession::ResetForTests();
    AppUpdate::ResetForTests();
    KorvalinTools::ResetForTests();
}

}  // namespace driftace

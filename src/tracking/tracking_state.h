// The class-wide fields of the tracking library for one game: one object per engine
// (engine::Engine::state<TrackingState>()), so a new launch starts from these values and two games
// in one process keep apart. The classes' static accessors (Tools::mqmAnalytics(),
// AppInstall::sInstallUid(), ...) read and write the current game's.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/engine.h"
#include "platform/native_bridge.h"
#include "platform/object.h"
#include "wire/data/install_native_callback_data.h"
#include "wire/uuid.h"

namespace driftace {

class MessageQueueManager;
class Tools;

struct TrackingState {
    struct User {
        std::string sApiKey;
        std::string sSecret;
        std::optional<InstallNativeCallbackData> sInstallCallbackData;
    };
    struct Korvalin {
        bool sSetUpDone = false;
        engine::NativeClassRef ToolsPluginClassLocalReference;
        engine::NativeClassRef ToolsPluginClass;
        engine::NativeMethodId methodID_startSession;
        engine::NativeMethodId methodID_addEngineData;
        engine::NativeMethodId methodID_sendScore;
        engine::NativeMethodId methodID_setCallbackSceneNodeName;
        engine::NativeMethodId methodID_setOnInstallCallback;
    };
    struct ToolsFields {
        std::optional<InstallNativeCallbackData> sInstallCallbackData;
        engine::Ref<Tools> sHost;
        engine::Ref<Tools> sTools;
        std::shared_ptr<MessageQueueManager> mqmAnalytics;
        std::shared_ptr<MessageQueueManager> mqmDelivery;
        bool sKeptRecordsQueued = false;
    };
    User user;
    Korvalin korvalin;
    ToolsFields tools;
    engine::Ref<engine::Component> adSessionHost;
    std::string appInstallUid;
    engine::Ref<engine::Component> appInstallHost;
    bool appSessionInProgress = false;
    engine::Ref<engine::Component> appSessionHost;
    engine::Ref<engine::Component> appUpdateHost;
    // Where this game's ids come from (NewUid).
    UuidSource uids;

    // The current game's.
    static TrackingState& Current() { return engine::Engine::Current().state<TrackingState>(); }
};

}  // namespace driftace

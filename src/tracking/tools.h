// The tracking component. Its start stores the API credentials, talks to the native tracking
// plug-in for install attribution (library tracking) and, with engine tracking on, makes the
// analytics and delivery queues, runs the update, install and session checks and sends what they
// queued. The plug-in's install event arrives as the message "OnInstallCallback" on the component's
// object.
//
// Class-wide state (the started instance, the queues, the install data read at the first start)
// survives scene loads, as the records and the score client expect; ResetForTests clears it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/object.h"
#include "platform/settings.h"
#include "tracking/delivery/message_queue_manager.h"
#include "wire/data/install_native_callback_data.h"

namespace driftace {

class Tools : public engine::ComponentOf<Tools> {
public:
    // Settings, filled by the scene from the [tracking] settings.
    std::string apiKey;
    std::string secret;
    std::string appPackageName;
    std::string appVersionName;
    bool UseLibraryTracking = true;
    bool UseEngineTracking = true;
    bool DetectApplicationPackageName = false;

    static constexpr int VersionCode = 1;
    static constexpr std::string_view InstallPrefsKey = "KorvalinInstallPrefs";

    // The install data read from the preference store at the first start with library tracking,
    // replaced by every install event.
    static std::optional<InstallNativeCallbackData>& sInstallCallbackData();
    static engine::Ref<Tools>& sHost();   // the started instance: hosts the queues' tasks
    static engine::Ref<Tools>& sTools();  // the same: its settings feed the records
    static std::shared_ptr<MessageQueueManager>& mqmAnalytics();
    static std::shared_ptr<MessageQueueManager>& mqmDelivery();
    // Set once the records kept by earlier launches were queued: they go out once per launch,
    // at the first start with engine tracking, not again at every scene load.
    static bool& sKeptRecordsQueued();

    // Fills the settings fields from the [tracking] keys: api_key, secret, app_package_name,
    // app_version_name, use_library_tracking, use_engine_tracking, detect_application_package_name.
    void Configure(const engine::Settings& settings);

    void Created() override;
    void Start() override;

    // ProcessQueue of the analytics queue, then of the delivery queue.
    void ProcessQueues();
    // Stores placeholder install data (uid marked with "1" at index 14) when none is stored.
    static void createInstallDataIfNotExists();
    // Reads the stored install data into sInstallCallbackData() once per launch (game).
    static void getInstallDataFromPrefs();
    // nullopt (after a log line) when the text does not parse or lacks one of "iu", "pn", "ref", "ipn".
    static std::optional<InstallNativeCallbackData> parseInstallDataString(std::string_view text);
    // The plug-in's install event: stores the text and gives its install data to the user data.
    // A text that does not read changes nothing.
    void OnInstallCallback(const std::string& pInstallEvent);

    // A setting of the started instance, or the field's default when none is alive.
    template <class T>
    static T Setting(T Tools::*field) {
        if (const Tools* t = sTools().get()) return t->*field;
        static const Tools defaults;
        return defaults.*field;
    }
    // Adds a record text to the analytics queue, if there is one.
    static void QueueAnalytics(std::string text);

    static void ResetForTests();
};

}  // namespace driftace

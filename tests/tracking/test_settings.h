// Settings for the tracking tests: the keys the library reads, with development values.
#pragma once

#include <string>

#include "platform/settings.h"

namespace tracking_test {

// Builds a settings object with the tracking and cipher keys, and lets a test make such an object
// the current one for a scope. The caller's message_base becomes the message server's address,
// which is how a test points delivery at its own server.
inline engine::Settings MakeTrackingSettings(const std::string& message_base = "https://127.0.0.1:7444") {
    using T = engine::Settings::Type;
    engine::Settings s({
        {"servers", "message", T::String, message_base},
        {"servers", "ca_file", T::String, std::string()},
        {"tracking", "api_key", T::String, std::string("devkey0001")},
        {"tracking", "secret", T::String, std::string("devsecret0001"), true},
        {"tracking", "app_package_name", T::String, std::string("com.korvalin.driftace")},
        {"tracking", "app_version_name", T::String, std::string("1.5")},
        {"tracking", "use_library_tracking", T::Bool, true},
        {"tracking", "use_engine_tracking", T::Bool, true},
        {"tracking", "detect_application_package_name", T::Bool, false},
        {"cipher", "pass_phrase", T::String, std::string("Dev#Phrase2026"), true},
        {"cipher", "salt", T::String, std::string("Salt1234"), true},
        {"cipher", "init_vector", T::String, std::string("DevInitVector#16"), true},
        {"cipher", "shared_key", T::String, std::string("DevSharedKeyXYZ0"), true},
    });
    return s;
}

// Installs settings as the current ones for the life of the object.
class CurrentSettings {
public:
    // The argument is moved into the member before the member's address is published, so the
    // current pointer stays good after the parameter is gone.
    explicit CurrentSettings(engine::Settings settings) : settings_(std::move(settings)) {
        engine::Settings::SetCurrent(&settings_);
    }
    // Clears the pointer and does not bring back an earlier one, so two of these objects should
    // not overlap.
    ~CurrentSettings() { engine::Settings::SetCurrent(nullptr); }
    // A copy would clear the current settings when it ended, while the original was still meant to
    // supply them.
    CurrentSettings(const CurrentSettings&) = delete;
    CurrentSettings& operator=(const CurrentSettings&) = delete;
    // This is the very object that is published, so a change made through it needs no second
    // SetCurrent.
    engine::Settings& settings() { return settings_; }

private:
    engine::Settings settings_;
};

}  // namespace tracking_test

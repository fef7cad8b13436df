#include "app/settings_schema.h"

#include "platform/printable.h"

namespace driftace {

engine::Settings MakeSettings() {
    using T = engine::Settings::Type;
    const std::string none;
    return engine::Settings({
        {"build", "edition", T::String, std::string("Free")},
        {"build", "include_menu_icon", T::Bool, false},
        {"build", "include_facebook", T::Bool, true},
        {"servers", "message", T::String, none},
        {"servers", "score", T::String, none},
        {"servers", "ca_file", T::String, none},
        {"stores", "google", T::String, none},
        {"stores", "amazon", T::String, none},
        {"stores", "apple", T::String, none},
        {"stores", "share_image", T::String, none},
        {"ads", "unit_id", T::String, none},
        {"tracking", "api_key", T::String, none},
        {"tracking", "secret", T::String, none, true},
        {"tracking", "app_package_name", T::String, none},
        {"tracking", "app_version_name", T::String, none},
        {"tracking", "use_library_tracking", T::Bool, true},
        {"tracking", "use_engine_tracking", T::Bool, true},
        {"tracking", "detect_application_package_name", T::Bool, false},
        {"cipher", "pass_phrase", T::String, none, true},
        {"cipher", "salt", T::String, none, true},
        {"cipher", "init_vector", T::String, none, true},
        {"cipher", "shared_key", T::String, none, true},
    });
}

bool ValidateSettings(const engine::Settings& settings, const std::string& origin, std::string& error) {
    const std::string edition = settings.GetString("build.edition");
    if (edition != "Free" && edition != "Pro") {
        error = origin + ": key 'build.edition' must be \"Free\" or \"Pro\", not \"" + engine::Printable(edition) + "\"";
        return false;
    }
    return true;
}

}  // namespace driftace

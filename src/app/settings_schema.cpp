#include "app/settings_schema.h"

#include <algorithm>

#include "platform/log.h"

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
        {"tracking", "app_version_name", T::String, std::string(DRIFTACE_VERSION)},  // the build's own
        {"tracking", "use_library_tracking", T::Bool, true},
        {"tracking", "use_engine_tracking", T::Bool, true},
        {"tracking", "detect_application_package_name", T::Bool, false},
        {"cipher", "pass_phrase", T::String, none, true},
        {"cipher", "salt", T::String, none, true},
        {"cipher", "init_vector", T::String, none, true},
        {"cipher", "shared_key", T::String, none, true},
        {"graphics", "shadow_map_size", T::Int, 0LL},
        {"graphics", "msaa_samples", T::Int, -1LL},
    });
}

namespace {

bool UrlUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

bool ValidateSettings(const engine::Settings& settings, std::string& error) {
    auto refuse = [&](const std::string& dotted, const std::string& why) {
        error = settings.Where(dotted) + ": key '" + dotted + "' " + why;
        return false;
    };
    const std::string edition = settings.GetString("build.edition");
    if (edition != "Free" && edition != "Pro")
        return refuse("build.edition",
                      "must be \"Free\" or \"Pro\", not \"" + engine::Log::Outside(edition, 200) + "\"");

    // The key goes into every message-server URL as it is: anything but the unreserved characters
    // would need escaping that the server does not undo (a space fails the request, "#" or "&"
    // cut the key short).
    const std::string api_key = settings.GetString("tracking.api_key");
    if (!std::all_of(api_key.begin(), api_key.end(), UrlUnreserved))
        return refuse("tracking.api_key", "may hold only letters, digits and the characters - . _ ~");

    // The package name is written unescaped into the stored install data, a ","-separated
    // key=value text: these characters would make it unreadable for good.
    if (settings.GetString("tracking.app_package_name").find_first_of(",=|") != std::string::npos)
        return refuse("tracking.app_package_name", "must not hold \",\", \"=\" or \"|\"");

    const long long shadow = settings.GetInt("graphics.shadow_map_size");
    if (shadow != 0 && (shadow < 256 || shadow > 8192 || (shadow & (shadow - 1)) != 0))
        return refuse("graphics.shadow_map_size",
                      "must be 0 (chosen for the GL driver) or a power of two from 256 to 8192");
    const long long samples = settings.GetInt("graphics.msaa_samples");
    if (samples != -1 && samples != 0 && samples != 2 && samples != 4 && samples != 8 && samples != 16)
        return refuse("graphics.msaa_samples", "must be -1 (chosen for the GL driver), 0, 2, 4, 8 or 16");

    // The log masks secrets wherever they occur; a short one would mask ordinary words and numbers.
    for (const auto& key : settings.schema()) {
        if (!key.secret) continue;
        const std::string dotted = key.section + "." + key.name;
        const size_t length = settings.GetString(dotted).size();
        if (length > 0 && length < kMinSecretLength)
            return refuse(dotted,
                          "is a secret and must be at least " + std::to_string(kMinSecretLength) + " characters long");
    }
    return true;
}

}  // namespace driftace

#include "app/settings_schema.h"

#include <algorithm>
#include <filesystem>

#include "platform/log.h"
#include "platform/net/http.h"
#include "platform/text_file.h"

namespace driftace {

engine::Settings MakeSettings() { return engine::Settings(engine::Settings::GameSchema()); }

namespace {

bool UrlUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// An address the HTTPS client can use: "https://" and a host, then optionally a port and a path.
bool IsHttpsAddress(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return false;
    const std::string rest = url.substr(scheme.size());
    const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find_first_of(" \t@") != std::string::npos) return false;
    const size_t colon = authority.rfind(':');
    const bool bracketed = authority.front() == '[';
    if (colon == std::string::npos || (bracketed && authority.back() == ']')) return true;
    const std::string port = authority.substr(colon + 1);
    if (colon == 0 || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::stoi(port) > 0 && std::stoi(port) < 65536;
}

}  // namespace

bool ValidateSettings(const engine::Settings& settings, std::string& error) {
    const auto& v = settings.values();
    auto refuse = [&](const auto& field, const std::string& why) {
        error = settings.Where(field) + ": key '" + settings.KeyName(field) + "' " + why;
        return false;
    };
    const std::string& edition = v.build.edition;
    if (edition != "Free" && edition != "Pro")
        return refuse(v.build.edition,
                      "must be \"Free\" or \"Pro\", not \"" + engine::Log::Outside(edition, 200) + "\"");

    // The key goes into every message-server URL as it is: anything but the unreserved characters
    // would need escaping that the server does not undo (a space fails the request, "#" or "&"
    // cut the key short).
    const std::string& api_key = v.tracking.api_key;
    if (!std::all_of(api_key.begin(), api_key.end(), UrlUnreserved))
        return refuse(v.tracking.api_key, "may hold only letters, digits and the characters - . _ ~");

    // The package name is written unescaped into the stored install data, a ","-separated
    // key=value text: these characters would make it unreadable for good.
    if (v.tracking.app_package_name.find_first_of(",=|") != std::string::npos)
        return refuse(v.tracking.app_package_name, "must not hold \",\", \"=\" or \"|\"");

    // Refused here rather than post by post for the whole session, with the queue never draining.
    for (const std::string* field : {&v.servers.message, &v.servers.score}) {
        const std::string& url = *field;
        // The browser build also talks plain http to this machine (the development server's
        // loopback listener); the HTTP client knows which addresses it takes.
        const bool plain_local = url.rfind("http://", 0) == 0 && engine::HttpClient::Refusal(url).empty();
        if (!url.empty() && !IsHttpsAddress(url) && !plain_local)
            return refuse(*field,
                          "must be an https:// address with a host, not \"" + engine::Log::Outside(url, 200) + "\"");
    }
    if (const std::string& ca = v.servers.ca_file; !ca.empty()) {
        std::string pem, why;
        if (!engine::ReadTextFile(ca, engine::kMaxInputFileBytes, pem, why))
            return refuse(v.servers.ca_file, "names " + engine::Log::Outside(ca, 200) + ", which " +
                                                 (why == "a folder"         ? "is a folder"
                                                  : why == "cannot be read" ? "cannot be read"
                                                                            : "is " + why));
        if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
            return refuse(v.servers.ca_file,
                          "names " + engine::Log::Outside(ca, 200) + ", which holds no PEM certificate");
    }

    const auto& g = v.graphics;
    const long long shadow = g.shadow_map_size;
    if (shadow != 0 && (shadow < 256 || shadow > 8192 || (shadow & (shadow - 1)) != 0))
        return refuse(g.shadow_map_size, "must be 0 (chosen for the GL driver) or a power of two from 256 to 8192");
    const long long samples = g.msaa_samples;
    if (samples != -1 && samples != 0 && samples != 2 && samples != 4 && samples != 8 && samples != 16)
        return refuse(g.msaa_samples, "must be -1 (chosen for the GL driver), 0, 2, 4, 8 or 16");
    if (g.max_fps < -1 || g.max_fps > 1000)
        return refuse(g.max_fps, "must be -1 (the display's rate), 0 (unpaced) or a rate up to 1000");
    if (g.dynamic_quality < -1 || g.dynamic_quality > 1)
        return refuse(g.dynamic_quality, "must be -1 (on a software rasteriser only), 0 (never) or 1 (always)");

    // The log masks secrets wherever they occur; a short one would mask ordinary words and numbers.
    for (const auto& key : settings.schema()) {
        if (!key.secret) continue;
        const auto* value = std::get_if<std::string>(&settings.ValueOf(key));
        const size_t length = value ? value->size() : 0;
        if (length > 0 && length < kMinSecretLength) {
            error = settings.Where(key) + ": key '" + key.section + "." + key.name + "' is a secret and must be at least " +
                    std::to_string(kMinSecretLength) + " characters long";
            return false;
        }
    }
    return true;
}

}  // namespace driftace

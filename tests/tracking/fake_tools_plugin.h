// A stand-in for the native tracking plug-in: registered under the plug-in's class path, it
// records every call and can send the install event the way native code does.
#pragma once

#include <string>
#include <vector>

#include "platform/native_bridge.h"
#include "tracking/korvalin_tools.h"

namespace tracking_test {

class FakeToolsPlugin : public engine::NativeClass {
public:
    struct Call {
        std::string method;
        std::vector<engine::NativeValue> args;
    };

    bool HasStaticMethod(std::string_view name, std::string_view signature) const override {
        for (const auto& [n, s] : kMethods)
            if (name == n && signature == s) return true;
        return false;
    }
    void CallStaticVoid(std::string_view name, std::string_view,
                        const std::vector<engine::NativeValue>& args) override {
        calls.push_back({std::string(name), args});
        if (name == "setOnInstallCallback") callback_object = std::get<engine::NativeString>(args[0]).text;
    }
    // What the plug-in does once it knows the install: a message to the registered object.
    void SendInstallEvent(const std::string& text) const {
        engine::NativeBridge::SendMessage(callback_object, "OnInstallCallback", text);
    }
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.method);
        return out;
    }

    std::vector<Call> calls;
    std::string callback_object;

private:
    static constexpr std::pair<const char*, const char*> kMethods[] = {
        {"startSession", "(Ljava/lang/String;Ljava/lang/String;)V"},
        {"addEngineData", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"},
        {"sendScore", "(ILjava/lang/String;JJI)V"},
        {"setCallbackSceneNodeName", "(Ljava/lang/String;)V"},
        {"setOnInstallCallback", "(Ljava/lang/String;)V"},
    };
};

inline engine::NativeValue Str(const std::string& s) { return engine::NativeString{s}; }

}  // namespace tracking_test

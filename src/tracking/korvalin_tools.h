// The bridge to the native tracking plug-in, a Java class reached through the native bridge. The
// class and its five static methods are looked up on first use; when the class is missing (always
// on the desktop) one line is logged and every call does nothing, as does a call whose method is
// missing. In the engine's editor on macOS or Windows the calls are skipped without a lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/native_bridge.h"

namespace driftace {

class KorvalinTools {
public:
    static constexpr std::string_view PluginClassPath = "com/korvalin/tools/engineplugin/ToolsWrapper";

    static void startSession(const std::string& apiKey, const std::string& secret);
    // Passes the device identifier, the operating system and the engine version.
    static void addEngineData();
    static void sendScore(int32_t game, const std::string& userName, int64_t valueMajor, int64_t valueMinor,
                          int32_t mode);
    static void setCallbackSceneNodeName(const std::string& callbackSceneNodeName);
    static void setOnInstallCallback(const std::string& callbackSceneNodeName);

    // The low-level calls: Java strings made, arguments packed in order, static void method called.
    static void ToolsWrapper_startSession(const std::string& apiKey, const std::string& secret);
    static void ToolsWrapper_addEngineData(const std::string& deviceUniqueIdentifier,
                                           const std::string& operatingSystem, const std::string& engineVersion);
    static void ToolsWrapper_sendScore(int32_t game, const std::string& userName, int64_t valueMajor,
                                       int64_t valueMinor, int32_t mode);
    static void ToolsWrapper_setCallbackSceneNodeName(const std::string& callbackSceneNodeName);
    static void ToolsWrapper_setOnInstallCallback(const std::string& callbackSceneNodeName);

    // Forgets the looked-up class and methods, so that the next use looks them up again (tests).
    static void ResetForTests();

private:
    static bool InEditorWithoutBridge();
    // Looks the class and methods up once; false when the class is missing.
    static bool SetUp();
    static void Call(const engine::NativeMethodId& method, const std::vector<engine::NativeValue>& args);

    static bool& sSetUpDone();
    static engine::NativeClassRef& ToolsPluginClassLocalReference();
    static engine::NativeClassRef& ToolsPluginClass();
    static engine::NativeMethodId& methodID_startSession();
    static engine::NativeMethodId& methodID_addEngineData();
    static engine::NativeMethodId& methodID_sendScore();
    static engine::NativeMethodId& methodID_setCallbackSceneNodeName();
    static engine::NativeMethodId& methodID_setOnInstallCallback();
};

}  // namespace driftace

#include "tracking/korvalin_tools.h"

#include "platform/device.h"
#include "platform/log.h"
#include "tracking/tracking_state.h"

namespace driftace {

bool& KorvalinTools::sSetUpDone() { return TrackingState::Current().korvalin.sSetUpDone; }
engine::NativeClassRef& KorvalinTools::ToolsPluginClassLocalReference() { return TrackingState::Current().korvalin.ToolsPluginClassLocalReference; }
engine::NativeClassRef& KorvalinTools::ToolsPluginClass() { return TrackingState::Current().korvalin.ToolsPluginClass; }
engine::NativeMethodId& KorvalinTools::methodID_startSession() { return TrackingState::Current().korvalin.methodID_startSession; }
engine::NativeMethodId& KorvalinTools::methodID_addEngineData() { return TrackingState::Current().korvalin.methodID_addEngineData; }
engine::NativeMethodId& KorvalinTools::methodID_sendScore() { return TrackingState::Current().korvalin.methodID_sendScore; }
engine::NativeMethodId& KorvalinTools::methodID_setCallbackSceneNodeName() { return TrackingState::Current().korvalin.methodID_setCallbackSceneNodeName; }
engine::NativeMethodId& KorvalinTools::methodID_setOnInstallCallback() { return TrackingState::Current().korvalin.methodID_setOnInstallCallback; }
namespace {
using engine::NativeBridge;

// A missing method is logged and gives an empty id, and SetUp carries on with the other methods,
// so one absent method does not disable the rest.
engine::NativeMethodId Lookup(const engine::NativeClassRef& cls, const char* name, const char* signature) {
    auto id = NativeBridge::GetStaticMethodID(cls, name, signature);
    if (!id) engine::Log::Line(std::string("KorvalinTools: method ") + name + " not found, its calls are skipped");
    return id;
}
}  // namespace

// Only these two exact names count as an editor; every other platform string goes on to the
// bridge.
bool KorvalinTools::InEditorWithoutBridge() {
    const std::string platform = engine::Device::platform();
    return platform == "OSXEditor" || platform == "WindowsEditor";
}

bool KorvalinTools::SetUp() {
    if (sSetUpDone()) return static_cast<bool>(ToolsPluginClass());
    sSetUpDone() = true;
    ToolsPluginClassLocalReference() = NativeBridge::FindClass(PluginClassPath);
    if (!ToolsPluginClassLocalReference()) {
        engine::Log::Line("KorvalinTools: class " + std::string(PluginClassPath) +
                          " not found, native calls are skipped");
        return false;
    }
    ToolsPluginClass() = NativeBridge::NewGlobalRef(ToolsPluginClassLocalReference());
    methodID_startSession() = Lookup(ToolsPluginClass(), "startSession", "(Ljava/lang/String;Ljava/lang/String;)V");
    methodID_addEngineData() =
        Lookup(ToolsPluginClass(), "addEngineData", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V");
    methodID_sendScore() = Lookup(ToolsPluginClass(), "sendScore", "(ILjava/lang/String;JJI)V");
    methodID_setCallbackSceneNodeName() = Lookup(ToolsPluginClass(), "setCallbackSceneNodeName", "(Ljava/lang/String;)V");
    methodID_setOnInstallCallback() = Lookup(ToolsPluginClass(), "setOnInstallCallback", "(Ljava/lang/String;)V");
    return true;
}

void KorvalinTools::Call(const engine::NativeMethodId& method, const std::vector<engine::NativeValue>& args) {
    if (!SetUp()) return;
    NativeBridge::CallStaticVoidMethod(ToolsPluginClass(), method, args);
}

void KorvalinTools::startSession(const std::string& apiKey, const std::string& secret) {
    if (InEditorWithoutBridge()) return;
    ToolsWrapper_startSession(apiKey, secret);
}

void KorvalinTools::addEngineData() {
    if (InEditorWithoutBridge()) return;
    // The device values are read only after the editor check, so an editor run never asks for
    // them.
    ToolsWrapper_addEngineData(engine::Device::deviceUniqueIdentifier(), engine::Device::operatingSystem(),
                               engine::Device::engineVersion());
}

void KorvalinTools::sendScore(int32_t game, const std::string& userName, int64_t valueMajor, int64_t valueMinor,
                              int32_t mode) {
    if (InEditorWithoutBridge()) return;
    ToolsWrapper_sendScore(game, userName, valueMajor, valueMinor, mode);
}

void KorvalinTools::setCallbackSceneNodeName(const std::string& callbackSceneNodeName) {
    if (InEditorWithoutBridge()) return;
    ToolsWrapper_setCallbackSceneNodeName(callbackSceneNodeName);
}

void KorvalinTools::setOnInstallCallback(const std::string& callbackSceneNodeName) {
    if (InEditorWithoutBridge()) return;
    ToolsWrapper_setOnInstallCallback(callbackSceneNodeName);
}

void KorvalinTools::ToolsWrapper_startSession(const std::string& apiKey, const std::string& secret) {
    if (!SetUp()) return;
    Call(methodID_startSession(), {NativeBridge::NewStringUTF(apiKey), NativeBridge::NewStringUTF(secret)});
}

void KorvalinTools::ToolsWrapper_addEngineData(const std::string& deviceUniqueIdentifier,
                                               const std::string& operatingSystem, const std::string& engineVersion) {
    if (!SetUp()) return;
    Call(methodID_addEngineData(),
         {NativeBridge::NewStringUTF(deviceUniqueIdentifier), NativeBridge::NewStringUTF(operatingSystem),
          NativeBridge::NewStringUTF(engineVersion)});
}

void KorvalinTools::ToolsWrapper_sendScore(int32_t game, const std::string& userName, int64_t valueMajor,
                                           int64_t valueMinor, int32_t mode) {
    if (!SetUp()) return;
    Call(methodID_sendScore(), {game, NativeBridge::NewStringUTF(userName), valueMajor, valueMinor, mode});
}

void KorvalinTools::ToolsWrapper_setCallbackSceneNodeName(const std::string& callbackSceneNodeName) {
    if (!SetUp()) return;
    Call(methodID_setCallbackSceneNodeName(), {NativeBridge::NewStringUTF(callbackSceneNodeName)});
}

void KorvalinTools::ToolsWrapper_setOnInstallCallback(const std::string& callbackSceneNodeName) {
    if (!SetUp()) return;
    Call(methodID_setOnInstallCallback(), {NativeBridge::NewStringUTF(callbackSceneNodeName)});
}

void KorvalinTools::ResetForTests() {
    if (engine::Engine::HasCurrent()) TrackingState::Current().korvalin = {};
}

}  // namespace driftace

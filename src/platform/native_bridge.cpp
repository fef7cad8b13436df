/*
 * Emulates the native-interface calls on top of a registry that maps class paths to shared
 * NativeClass objects. A call goes from FindClass to GetStaticMethodID to CallStaticVoidMethod,
 * and an empty result at one step passes quietly through the next, so callers need no check in
 * between. References and method ids share ownership of the class, so they stay usable after it is
 * unregistered. Messages in the other direction bypass the registry and go to the current engine.
 */
#include "platform/native_bridge.h"

#include <map>
#include <mutex>

#include "platform/engine.h"
#include "platform/log.h"

namespace engine {
namespace {

struct Registry {
    std::mutex mutex;
    // std::less<> allows lookup by string_view without building a temporary string.
    std::map<std::string, std::shared_ptr<NativeClass>, std::less<>> classes;
};

Registry& Classes() {
    static Registry registry;
    return registry;
}

}  // namespace

NativeClassRef NativeBridge::FindClass(std::string_view path) {
    auto& r = Classes();
    std::lock_guard lock(r.mutex);
    NativeClassRef ref;
    auto it = r.classes.find(path);
    // The shared pointer is copied under the lock; later calls through the reference need neither
    // the lock nor the registry entry.
    if (it != r.classes.end()) ref.target_ = it->second;
    return ref;
}

NativeClassRef NativeBridge::NewGlobalRef(const NativeClassRef& local) {
    NativeClassRef ref = local;
    // A reference made from an empty one stays empty and is not marked global.
    ref.global_ = static_cast<bool>(local);
    return ref;
}

NativeMethodId NativeBridge::GetStaticMethodID(const NativeClassRef& cls, std::string_view name,
                                               std::string_view signature) {
    NativeMethodId id;
    if (!cls || !cls.target_->HasStaticMethod(name, signature)) return id;
    id.owner_ = cls.target_;
    id.name_ = std::string(name);
    id.signature_ = std::string(signature);
    id.valid_ = true;
    return id;
}

NativeString NativeBridge::NewStringUTF(std::string_view text) { return NativeString{std::string(text)}; }

bool NativeBridge::ArgumentsMatch(std::string_view signature, const std::vector<NativeValue>& args) {
    if (!signature.starts_with('(') || !signature.ends_with(")V")) return false;
    // Drops the opening parenthesis and the closing ")V", three characters in all: "(IJ)V" leaves
    // "IJ", and "()V" leaves nothing, which matches an empty argument list.
    std::string_view params = signature.substr(1, signature.size() - 3);
    size_t index = 0;
    while (!params.empty()) {
        if (index >= args.size()) return false;
        const NativeValue& arg = args[index++];
        if (params.front() == 'I') {
            if (!std::holds_alternative<int32_t>(arg)) return false;
            params.remove_prefix(1);
        } else if (params.front() == 'J') {
            if (!std::holds_alternative<int64_t>(arg)) return false;
            params.remove_prefix(1);
        } else if (params.starts_with("Ljava/lang/String;")) {
            if (!std::holds_alternative<NativeString>(arg)) return false;
            // 18 is the length of "Ljava/lang/String;", the semicolon included.
            params.remove_prefix(18);
        } else {
            return false;
        }
    }
    // Catches surplus arguments; too few are caught inside the loop.
    return index == args.size();
}

void NativeBridge::CallStaticVoidMethod(const NativeClassRef& cls, const NativeMethodId& method,
                                        const std::vector<NativeValue>& args) {
    // Owners are compared by object, not by path. After another object is registered under the
    // same path, a new reference no longer accepts an old method id, and both must be looked up
    // again.
    if (!cls || !method || method.owner_ != cls.target_) return;
    if (!ArgumentsMatch(method.signature_, args)) {
        Log::Line("Native call " + method.name_ + " skipped: arguments do not match " + method.signature_);
        return;
    }
    // Runs without the registry lock, so the called method may itself find or register classes.
    cls.target_->CallStaticVoid(method.name_, method.signature_, args);
}

void NativeBridge::SendMessage(const std::string& object, const std::string& handler, std::string text) {
    // Without a current engine there is no receiver, so the message is dropped.
    if (!Engine::HasCurrent()) return;
    Engine::Current().SendMessageToObject(object, handler, std::move(text));
}

void NativeBridge::RegisterClass(std::string path, std::shared_ptr<NativeClass> cls) {
    auto& r = Classes();
    std::lock_guard lock(r.mutex);
    // Assignment replaces an earlier class of the same path, where insert would keep the old one.
    r.classes[std::move(path)] = std::move(cls);
}

void NativeBridge::UnregisterClass(std::string_view path) {
    auto& r = Classes();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(path);
    // Erased through the iterator found above, so an unknown path is simply ignored.
    if (it != r.classes.end()) r.classes.erase(it);
}

void NativeBridge::ClearClasses() {
    auto& r = Classes();
    std::lock_guard lock(r.mutex);
    r.classes.clear();
}

}  // namespace engine

// The Java native bridge: the few native-interface operations the game needs (find a class, make a
// global reference, look up a static method id, make a Java string, call a static void method),
// and the way native code hands a text message to a named handler of a named scene object.
//
// On the desktop there is no Java runtime: a class exists only if it was registered (tests
// register fakes that record their calls). Finding any other class fails; calls on an empty
// reference or method id do nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

// A Java string made by NewStringUTF.
struct NativeString {
    std::string text;
    bool operator==(const NativeString&) const = default;
};

// One argument of a call: int (I), long (J) or string (Ljava/lang/String;).
using NativeValue = std::variant<int32_t, int64_t, NativeString>;

// A class on the native side. The desktop has none of its own; tests implement this.
class NativeClass {
public:
    virtual ~NativeClass() = default;
    virtual bool HasStaticMethod(std::string_view name, std::string_view signature) const = 0;
    virtual void CallStaticVoid(std::string_view name, std::string_view signature,
                                const std::vector<NativeValue>& args) = 0;
};

// Reference to a found class; empty when the lookup failed.
class NativeClassRef {
public:
    NativeClassRef() = default;
    explicit operator bool() const { return target_ != nullptr; }
    bool isGlobal() const { return global_; }

private:
    friend class NativeBridge;
    std::shared_ptr<NativeClass> target_;
    bool global_ = false;
};

// A static method id; empty when the lookup failed.
class NativeMethodId {
public:
    NativeMethodId() = default;
    explicit operator bool() const { return valid_; }
    const std::string& name() const { return name_; }
    const std::string& signature() const { return signature_; }

private:
    friend class NativeBridge;
    std::shared_ptr<NativeClass> owner_;
    std::string name_;
    std::string signature_;
    bool valid_ = false;
};

class NativeBridge {
public:
    // Finds a class by its slash-separated path ("com/example/Thing"). Empty when there is none.
    static NativeClassRef FindClass(std::string_view path);
    static NativeClassRef NewGlobalRef(const NativeClassRef& local);
    // Empty when the class has no static method of that name and signature.
    static NativeMethodId GetStaticMethodID(const NativeClassRef& cls, std::string_view name,
                                            std::string_view signature);
    static NativeString NewStringUTF(std::string_view text);
    // Calls a static void method. Does nothing for an empty class or method id, for a method of
    // another class, or when the arguments do not match the signature (one log line then).
    static void CallStaticVoidMethod(const NativeClassRef& cls, const NativeMethodId& method,
                                     const std::vector<NativeValue>& args);

    // Native code's message to the game: `text` for the handler `handler` on the components of
    // the active object `object`, delivered on the main thread between frames.
    static void SendMessage(const std::string& object, const std::string& handler, std::string text);

    // True when the arguments fit the parameter list of a "(...)V" signature (I, J and
    // Ljava/lang/String; only).
    static bool ArgumentsMatch(std::string_view signature, const std::vector<NativeValue>& args);

    // Class registry (tests, and any desktop stand-in for a native library).
    static void RegisterClass(std::string path, std::shared_ptr<NativeClass> cls);
    static void UnregisterClass(std::string_view path);
    static void ClearClasses();
};

}  // namespace engine

// The native bridge: lookups against the class registry, argument checks against signatures, and
// messages from native code to named handlers.
#include <gtest/gtest.h>

#include "platform/engine.h"
#include "platform/native_bridge.h"
#include "support/temp_dir.h"

using engine::NativeBridge;
using engine::NativeString;
using engine::NativeValue;

namespace {

// A registered class that knows a single method and records the calls it gets, so the tests can
// tell what passed the bridge's checks and what did not.
class RecordingClass : public engine::NativeClass {
public:
    struct Call {
        std::string name, signature;
        std::vector<NativeValue> args;
    };
    std::vector<Call> calls;
    bool HasStaticMethod(std::string_view name, std::string_view signature) const override {
        // Both the name and the full signature must match. The signature stands for a string, a
        // 32-bit int and a 64-bit long, returning void.
        return name == "greet" && signature == "(Ljava/lang/String;IJ)V";
    }
    void CallStaticVoid(std::string_view name, std::string_view signature,
                        const std::vector<NativeValue>& args) override {
        // Name and signature arrive as views, so they are copied to be readable after the call has
        // returned.
        calls.push_back({std::string(name), std::string(signature), args});
    }
};

class NativeBridgeTest : public ::testing::Test {
protected:
    // The registry is static and shared by all tests in the process, which is why TearDown clears
    // it. The fixture keeps its own pointer to the class to read the recorded calls.
    void SetUp() override { NativeBridge::RegisterClass("com/example/Greeter", fake); }
    void TearDown() override { NativeBridge::ClearClasses(); }
    std::shared_ptr<RecordingClass> fake = std::make_shared<RecordingClass>();
};

TEST_F(NativeBridgeTest, FoundClassCallsItsMethodWithTheArguments) {
    const auto local = NativeBridge::FindClass("com/example/Greeter");
    ASSERT_TRUE(local);
    EXPECT_FALSE(local.isGlobal());
    // A lookup gives a local reference; the global one made from it is a separate handle that
    // works for lookups and calls in the same way.
    const auto global = NativeBridge::NewGlobalRef(local);
    EXPECT_TRUE(global.isGlobal());
    const auto method = NativeBridge::GetStaticMethodID(global, "greet", "(Ljava/lang/String;IJ)V");
    ASSERT_TRUE(method);
    NativeBridge::CallStaticVoidMethod(global, method,
                                       {NativeBridge::NewStringUTF("h\xc3\xa9"), int32_t{7}, int64_t{1} << 40});
    ASSERT_EQ(fake->calls.size(), 1u);
    EXPECT_EQ(fake->calls[0].name, "greet");
    // The value 1 << 40 does not fit in 32 bits, so a long narrowed on the way would not compare
    // equal.
    const std::vector<NativeValue> expected{NativeString{"h\xc3\xa9"}, int32_t{7}, int64_t{1} << 40};
    EXPECT_EQ(fake->calls[0].args, expected);
}

// A failed lookup gives an empty handle, and empty handles may be passed on: each later step gives
// another empty handle or does nothing. None of this is logged, unlike arguments that do not fit.
TEST_F(NativeBridgeTest, MissingThingsGiveEmptyHandlesAndCallsDoNothing) {
    testing_support::LogCapture log;
    EXPECT_FALSE(NativeBridge::FindClass("com/example/Missing"));
    EXPECT_FALSE(NativeBridge::NewGlobalRef(NativeBridge::FindClass("com/example/Missing")));
    const auto cls = NativeBridge::FindClass("com/example/Greeter");
    // The name is right, but the signature is not the registered one.
    EXPECT_FALSE(NativeBridge::GetStaticMethodID(cls, "greet", "(I)V"));
    EXPECT_FALSE(NativeBridge::GetStaticMethodID(engine::NativeClassRef{}, "greet", "(Ljava/lang/String;IJ)V"));
    NativeBridge::CallStaticVoidMethod(cls, engine::NativeMethodId{}, {});
    // The counterpart of the call above: the method is valid here and the class reference is
    // empty.
    NativeBridge::CallStaticVoidMethod(engine::NativeClassRef{},
                                       NativeBridge::GetStaticMethodID(cls, "greet", "(Ljava/lang/String;IJ)V"), {});
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_TRUE(log.lines().empty());
    NativeBridge::UnregisterClass("com/example/Greeter");
    EXPECT_FALSE(NativeBridge::FindClass("com/example/Greeter"));
}

TEST_F(NativeBridgeTest, ArgumentsThatDoNotFitTheSignatureAreNotPassed) {
    testing_support::LogCapture log;
    const auto cls = NativeBridge::FindClass("com/example/Greeter");
    const auto method = NativeBridge::GetStaticMethodID(cls, "greet", "(Ljava/lang/String;IJ)V");
    // In turn: no arguments, one too few, a long where an int is due, an int where the string is
    // due, and one too many. Integers are not converted, even when the value would fit.
    const std::vector<std::vector<NativeValue>> wrong = {
        {},
        {NativeString{"a"}, int32_t{1}},
        {NativeString{"a"}, int64_t{1}, int64_t{1}},
        {int32_t{1}, int32_t{1}, int64_t{1}},
        {NativeString{"a"}, int32_t{1}, int64_t{1}, int32_t{0}},
    };
    for (const auto& args : wrong) NativeBridge::CallStaticVoidMethod(cls, method, args);
    EXPECT_TRUE(fake->calls.empty());
    // Each refused call logs one line, so five in all.
    EXPECT_EQ(log.lines().size(), wrong.size());
}

// Arguments are matched one by one against I, J and the string type. The refused signatures have
// another return type than void, or a parameter kind outside those three, even where the argument
// looks close enough.
TEST(NativeBridgeSignatures, ParameterKinds) {
    EXPECT_TRUE(NativeBridge::ArgumentsMatch("()V", {}));
    EXPECT_TRUE(NativeBridge::ArgumentsMatch("(ILjava/lang/String;JJI)V",
                                             {int32_t{5}, NativeString{"n"}, int64_t{1}, int64_t{0}, int32_t{2}}));
    EXPECT_FALSE(NativeBridge::ArgumentsMatch("(I)I", {int32_t{5}}));
    EXPECT_FALSE(NativeBridge::ArgumentsMatch("(Z)V", {int32_t{1}}));
    EXPECT_FALSE(NativeBridge::ArgumentsMatch("(Ljava/lang/Object;)V", {NativeString{"x"}}));
}

TEST(NativeBridgeMessages, ReachTheNamedHandlerBetweenFrames) {
    struct Receiver : engine::ComponentOf<Receiver> {
        std::vector<std::string> got;
        void Created() override {
            // The handler is found by the name of the scene object and the name given here, so the
            // message needs both.
            engine().OnMessage(*this, "OnEvent", [this](const std::string& text) { got.push_back(text); });
        }
    };
    engine::Engine engine;
    Receiver* receiver = nullptr;
    engine.BuildScene([&](engine::Scene& s) { receiver = &s.Create("Holder").AddComponent<Receiver>(); });
    // Sending only queues the text; the handler runs in the next RunFrame.
    NativeBridge::SendMessage("Holder", "OnEvent", "t=i,iu=x");
    // The object exists but has no handler of this name, so the message is dropped and must not
    // show up in the final list.
    NativeBridge::SendMessage("Holder", "OtherHandler", "ignored");
    EXPECT_TRUE(receiver->got.empty());  // not inside the caller's stack
    engine.RunFrame(1.0f / 60);
    EXPECT_EQ(receiver->got, std::vector<std::string>{"t=i,iu=x"});
}

}  // namespace

// The engine: one scene, the clock, input, tasks, the preference store and the modules that
// add physics, GUI, drawing, audio and networking. It runs the frame loop:
//
//   1. services polled (HTTP transfers, native messages)   6. resumable tasks resumed
//   2. input sampled                                        7. GUI pass (input handled, drawn)
//   3. components start as needed                           8. drawing
//   4. physics steps (0.02 s of game time, at most 8)       9. deferred destroys
//      and trigger events                                  10. deferred scene load
//   5. frame hooks
//
// One engine runs one game, and everything that game changes lives in it: the engine's own parts
// and, in typed slots (state<T>()), one state object per higher layer, made at first use and
// destroyed with the engine. So a fresh launch is a new engine, and one process may run many games,
// one after another or interleaved. The engine of the game being run now is current: an engine is
// made current by its construction and by every RunFrame (or explicitly with MakeCurrent), and the
// static facades (Time, Input, PlayerPrefs, Application) and class-wide accessors of game
// components reach it through Engine::Current().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/draw2d.h"
#include "platform/input.h"
#include "platform/object.h"
#include "platform/scene.h"
#include "platform/task.h"

namespace engine {

class PrefStore;
class Random;
class Settings;

// Game time and engine time, in seconds.
struct Clock {
    double game_time = 0;      // sum of scaled deltas; survives scene loads
    double engine_time = 0;    // unscaled time since launch
    float delta = 0;           // this frame's game-time delta
    float unscaled_delta = 0;  // this frame's real (or fixed headless) delta
    float time_scale = 1;
    long long frame = -1;  // number of the current (or last) frame, from 0; -1 before the first
};

// A part of the engine with a place in the frame loop. Every hook is optional.
class EngineModule {
public:
    virtual ~EngineModule() = default;
    virtual void Poll(Engine&) {}                        // step 1
    virtual void FixedStep(Engine&, float /*dt*/) {}     // step 4, once per physics step
    virtual void AfterPhysics(Engine&) {}                // step 4, after the last step
    virtual void BeginGui(Engine&) {}                    // step 7, before the gui hooks
    virtual void EndGui(Engine&) {}                      // step 7, after the gui hooks
    virtual void Draw(Engine&) {}                        // step 8
    virtual void BeforeDestroy(Engine&, GameObject&) {}  // step 9, per destroyed object
    virtual void SceneLoaded(Engine&) {}                 // step 10, after the builder
};

// Builds the objects of a named scene into an empty (but for kept objects) scene.
using SceneBuilder = std::function<void(Scene&)>;

class Engine {
public:
    struct Options {
        int screen_width = 1080;
        int screen_height = 1920;
        float dpi = 160;
        uint64_t seed = 0;
    };
    explicit Engine(Options options);
    Engine() : Engine(Options{}) {}
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine of the game being run now. When the current engine is destroyed, the most
    // recently constructed engine still alive becomes current (none: HasCurrent is false).
    static Engine& Current();
    static bool HasCurrent();
    void MakeCurrent();

    // This game's state object of type T (one per type, value-initialised at first use, destroyed
    // with the engine after the scene and the modules). A higher layer keeps its class-wide fields
    // here, so this layer never names its type.
    template <class T>
    T& state() {
        auto& slot = states_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }
    // Replaces this game's T with a fresh one (what a new launch would see).
    template <class T>
    void ResetState() {
        states_[std::type_index(typeid(T))] = std::make_shared<T>();
    }

    Scene& scene() { return *scene_; }
    Clock& clock() { return clock_; }
    const Clock& clock() const { return clock_; }
    InputState& input() { return input_; }
    TaskScheduler& tasks() { return tasks_; }
    Random& random() { return *random_; }
    // Screen-space layers drawn over the 3D scene: the canvas UI first, the GUI on top. Both are
    // cleared at the start of every frame.
    DrawList2D& canvasLayer() { return canvas_layer_; }
    DrawList2D& guiLayer() { return gui_layer_; }
    // True when a window shows the frames (drawing modules do real work only then).
    bool windowed() const { return windowed_; }
    void SetWindowed(bool on) { windowed_ = on; }

    // The settings this game reads through Settings::Current(); nullptr: the process's. The
    // caller keeps them alive while the engine runs.
    const Settings* settings() const { return settings_; }
    void UseSettings(const Settings* settings) { settings_ = settings; }

    // The preference store; an in-memory store until one is attached.
    PrefStore& prefs() { return *prefs_; }
    void AttachPrefs(std::unique_ptr<PrefStore> store);

    int screenWidth() const { return options_.screen_width; }
    int screenHeight() const { return options_.screen_height; }
    float dpi() const { return options_.dpi; }
    // The seed the engine's generator started from.
    uint64_t seed() const { return options_.seed; }
    void SetScreenSize(int w, int h) {
        options_.screen_width = w;
        options_.screen_height = h;
    }

    void SetInputSource(std::shared_ptr<InputSource> source) { input_source_ = std::move(source); }
    // Adds a module; modules run in the order added. The engine keeps it alive.
    template <class M>
    M& AddModule(std::shared_ptr<M> module) {
        M& ref = *module;
        modules_.push_back(std::move(module));
        return ref;
    }
    template <class M>
    M* GetModule() const {
        for (auto& m : modules_)
            if (auto* t = dynamic_cast<M*>(m.get())) return t;
        return nullptr;
    }

    void RegisterScene(const std::string& name, SceneBuilder builder);
    // Loads at once (used at launch and by tests): builds, runs created hooks.
    void LoadSceneNow(const std::string& name);
    // Deferred to the end of the current frame.
    void LoadScene(const std::string& name);
    const std::string& activeSceneName() const { return scene_name_; }
    // Builds an unnamed scene at once with `builder` (tests).
    void BuildScene(const SceneBuilder& builder, const std::string& name = "Test");

    // Runs one frame (one tick of the game) with the given unscaled delta in seconds. Without
    // `draw` the drawing step is left out: a window that runs several ticks for one displayed
    // frame draws only the last (the GUI pass still runs, since it handles input).
    void RunFrame(float unscaled_delta, bool draw = true);

    // Delivers `text` to the method `handler` of every component of the active object `object`
    // between frames (the native message path). Components receive it through their
    // message handler registered with OnMessage.
    void SendMessageToObject(const std::string& object, const std::string& handler, std::string text);
    using MessageHandler = std::function<void(const std::string& text)>;
    // Registers a handler for messages named `handler` sent to `component`'s object.
    void OnMessage(Component& component, const std::string& handler, MessageHandler fn);

    // Tells the modules that `object` leaves the scene (end of frame, or a scene load).
    void NotifyDestroy(GameObject& object);

    void Quit() { quit_requested_ = true; }
    bool quitRequested() const { return quit_requested_; }

private:
    void ApplySceneLoad();
    void DeliverMessages();
    void RunHooks(ComponentSet which, void (Component::*hook)());

    Options options_;
    Clock clock_;
    InputState input_;
    DrawList2D canvas_layer_;
    DrawList2D gui_layer_;
    bool windowed_ = false;
    std::shared_ptr<InputSource> input_source_;
    TaskScheduler tasks_;
    std::unique_ptr<Random> random_;
    std::unique_ptr<PrefStore> prefs_;
    std::unique_ptr<Scene> scene_;
    std::vector<std::shared_ptr<EngineModule>> modules_;
    std::vector<Component*> hook_scratch_;
    std::map<std::string, SceneBuilder> builders_;
    std::string scene_name_;
    std::string pending_load_;
    bool has_pending_load_ = false;
    double physics_accumulator_ = 0;
    bool quit_requested_ = false;
    const Settings* settings_ = nullptr;
    std::map<std::type_index, std::shared_ptr<void>> states_;

    struct Message {
        std::string object, handler, text;
    };
    std::vector<Message> messages_;
    struct HandlerEntry {
        std::weak_ptr<Component> component;
        std::string handler;
        MessageHandler fn;
    };
    std::vector<HandlerEntry> handlers_;
};

// Game-side view of the current engine's clock.
class Time {
public:
    static double time() { return Engine::Current().clock().game_time; }
    static float deltaTime() { return Engine::Current().clock().delta; }
    static float timeScale() { return Engine::Current().clock().time_scale; }
    static void SetTimeScale(float s) { Engine::Current().clock().time_scale = s; }
    static double realtimeSinceStartup() { return Engine::Current().clock().engine_time; }
    static long long frameCount() { return Engine::Current().clock().frame; }
};

// Physics step length in seconds of game time, and the most steps one frame may take.
constexpr float kFixedStep = 0.02f;
constexpr int kMaxStepsPerFrame = 8;

}  // namespace engine

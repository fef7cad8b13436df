#include "platform/engine.h"

#include <algorithm>
#include <stdexcept>

#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/random.h"

namespace engine {
namespace {
// Per process: which of the live games runs now, and the live engines in construction order (the
// main thread's; engines are made, run and destroyed there).
Engine* g_current = nullptr;
std::vector<Engine*>& LiveEngines() {
    static std::vector<Engine*> live;
    return live;
}
}  // namespace

Engine::Engine(Options options)
    : options_(options),
      random_(std::make_unique<Random>(options.seed)),
      prefs_(std::make_unique<PrefStore>()),
      scene_(std::make_unique<Scene>(*this)) {
    LiveEngines().push_back(this);
    g_current = this;
}

Engine::~Engine() {
    // What the scene's teardown reaches through Current() is this game's.
    Engine* const running = g_current;
    g_current = this;
    // Tasks first: their frames may refer to components of the scene.
    tasks_.Clear();
    scene_.reset();
    modules_.clear();
    prefs_.reset();  // its last lines, if any, in this game's log
    // The states last, out of the map first: one that logs or reaches another state as it goes
    // finds a fresh slot instead of a map in the middle of being cleared.
    auto states = std::move(states_);
    states_.clear();
    states.clear();
    auto& live = LiveEngines();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    g_current = running != this ? running : live.empty() ? nullptr : live.back();
}

void Engine::MakeCurrent() { g_current = this; }

Engine& Engine::Current() {
    if (!g_current) throw std::logic_error("no engine is running");
    return *g_current;
}

bool Engine::HasCurrent() { return g_current != nullptr; }

void Engine::AttachPrefs(std::unique_ptr<PrefStore> store) { prefs_ = std::move(store); }

void Engine::RegisterScene(const std::string& name, SceneBuilder builder) { builders_[name] = std::move(builder); }

void Engine::LoadScene(const std::string& name) {
    pending_load_ = name;
    has_pending_load_ = true;
}

void Engine::LoadSceneNow(const std::string& name) {
    auto it = builders_.find(name);
    if (it == builders_.end()) {
        Log::Line("Scene '" + name + "' couldn't be loaded because it has not been added to the build settings");
        return;
    }
    auto builder = it->second;  // the builder may register scenes
    BuildScene(builder, name);
}

void Engine::BuildScene(const SceneBuilder& builder, const std::string& name) {
    scene_->DestroyAllButKept();
    tasks_.Purge();
    // Each scene's physics starts in step with its first frame, whatever came before.
    physics_accumulator_ = 0;
    scene_name_ = name;
    scene_->name_ = name;
    scene_->building_ = true;
    builder(*scene_);
    scene_->building_ = false;
    // Created hooks for everything the builder made, in scene order.
    const auto roots = scene_->roots_;
    for (auto& r : roots)
        if (r->activeInHierarchy()) scene_->OnBecameActive(*r);
    for (auto& m : modules_) m->SceneLoaded(*this);
}

void Engine::ApplySceneLoad() {
    if (!has_pending_load_) return;
    has_pending_load_ = false;
    LoadSceneNow(pending_load_);
}

void Engine::NotifyDestroy(GameObject& object) {
    for (auto& m : modules_) m->BeforeDestroy(*this, object);
    const auto children = object.children();
    for (auto& c : children) NotifyDestroy(*c);
}

void Engine::SendMessageToObject(const std::string& object, const std::string& handler, std::string text) {
    messages_.push_back({object, handler, std::move(text)});
}

void Engine::OnMessage(Component& component, const std::string& handler, MessageHandler fn) {
    handlers_.push_back({component.weak_self_, handler, std::move(fn)});
}

void Engine::DeliverMessages() {
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                   [](const HandlerEntry& h) {
                                       auto c = h.component.lock();
                                       return !c || c->gameObject().destroyed();
                                   }),
                    handlers_.end());
    auto pending = std::move(messages_);
    messages_.clear();
    for (auto& msg : pending) {
        GameObject* target = scene_->Find(msg.object);
        if (!target) continue;
        const auto handlers = handlers_;
        bool delivered = false;
        for (auto& h : handlers) {
            auto c = h.component.lock();
            if (!c || &c->gameObject() != target || h.handler != msg.handler) continue;
            h.fn(msg.text);
            delivered = true;
        }
        if (!delivered) Log::Line("SendMessage " + msg.handler + " has no receiver!");
    }
}

void Engine::RunHooks(ComponentSet which, void (Component::*hook)()) {
    // The list is taken before the first hook runs: what a hook adds waits for the next frame;
    // what it switches off is skipped below. Plain pointers stay valid through the pass: objects
    // leave memory only when destroys are flushed, and a flush inside a pass keeps what it frees
    // until the pass ends (see Scene::HookPass). Moved out of the member so that a nested pass
    // has a list of its own.
    std::vector<Component*> list = std::move(hook_scratch_);
    list.clear();
    scene_->Collect(which, list);
    std::erase_if(list, [](const Component* c) { return !c->started_ || !c->enabled_; });
    {
        const Scene::HookPass pass(*scene_);
        for (Component* c : list) {
            if (!c->enabled_ || c->gameObject().destroyed() || !c->gameObject().activeInHierarchy()) continue;
            (c->*hook)();
        }
    }
    hook_scratch_ = std::move(list);
}

void Engine::RunFrame(float unscaled_delta, bool draw) {
    MakeCurrent();
    ++clock_.frame;
    clock_.unscaled_delta = unscaled_delta;
    clock_.delta = unscaled_delta * clock_.time_scale;
    clock_.game_time += clock_.delta;
    clock_.engine_time += unscaled_delta;
    canvas_layer_.Clear();
    gui_layer_.Clear();

    // 1. services
    for (auto& m : modules_) m->Poll(*this);
    DeliverMessages();
    // 2. input
    input_.BeginFrame();
    if (input_source_) input_source_->Sample(clock_.frame, input_);
    if (input_.quit) quit_requested_ = true;
    // 3. start
    scene_->RunStarts();
    // 4. physics
    physics_accumulator_ += clock_.delta;
    int steps = 0;
    while (physics_accumulator_ >= kFixedStep && steps < kMaxStepsPerFrame) {
        physics_accumulator_ -= kFixedStep;
        for (auto& m : modules_) m->FixedStep(*this, kFixedStep);
        ++steps;
    }
    // A frame that fell behind drops the rest instead of spiralling.
    if (steps == kMaxStepsPerFrame) physics_accumulator_ = std::min<double>(physics_accumulator_, kFixedStep);
    for (auto& m : modules_) m->AfterPhysics(*this);
    // 5. frame hooks
    RunHooks(ComponentSet::Update, &Component::Update);
    // 6. tasks
    tasks_.ResumeReady(clock_.game_time, clock_.frame);
    // 7. GUI
    for (auto& m : modules_) m->BeginGui(*this);
    RunHooks(ComponentSet::Gui, &Component::OnGui);
    for (auto& m : modules_) m->EndGui(*this);
    // 8. drawing
    if (draw)
        for (auto& m : modules_) m->Draw(*this);
    // 9. destroys, 10. scene load
    scene_->FlushDestroyed();
    ApplySceneLoad();
}

}  // namespace engine

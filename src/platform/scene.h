// The live scene: its root objects in scene order, searches, copies of templates, deferred
// destruction and the lifecycle bookkeeping (created and start hooks).
//
// Scene order: root objects in the order in which they last became active (an inactive root
// that is activated moves to the end), each walked depth-first, parents before children,
// siblings in order. Searches walk that order and see active objects only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"

namespace engine {

class Engine;

class Scene {
public:
    explicit Scene(Engine& engine) : engine_(&engine) {
        for (auto& at : collected_at_) at = ~uint64_t{0};
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene();

    Engine& engine() const { return *engine_; }
    const std::string& name() const { return name_; }

    // Creates an active root object.
    GameObject& Create(std::string name);
    // Copies a template (or any object) into the scene as a root, active as the original is.
    // Created hooks of the copy run inside this call when the copy is active (and no scene
    // build is in progress).
    GameObject& Instantiate(const GameObject& original);
    GameObject& Instantiate(const GameObject& original, Vec3 position, Quat rotation);
    GameObject& Instantiate(const GameObject& original, Transform& parent);

    // Marks the object destroyed at once (no more hooks, Refs read absent); it leaves the scene
    // at the end of the frame.
    void Destroy(GameObject& object);
    // Keeps a root object (and its children) when the next scene is loaded.
    void KeepAcrossLoads(GameObject& object);

    // First active object with that name / tag, in scene order; nullptr when none.
    GameObject* Find(const std::string& name) const;
    GameObject* FindWithTag(const std::string& tag) const;
    std::vector<GameObject*> FindAllWithTag(const std::string& tag) const;
    // First active and enabled component of the class, in scene order.
    template <class T>
    T* FindObjectOfType() const {
        T* found = nullptr;
        ForEachActiveUntil([&](GameObject& o) {
            for (auto& c : o.components())
                if (auto* t = dynamic_cast<T*>(c.get()); t && t->enabled()) {
                    found = t;
                    return true;
                }
            return false;
        });
        return found;
    }

    // Appends the components of active objects filed under `r` (enabled or not), in scene order.
    // Each root object keeps its own lists, rebuilt only after something below it changed
    // (activation, components or children added, re-parenting, destruction), and the whole
    // answer is kept until the structure serial changes.
    void Collect(ComponentSet r, std::vector<Component*>& out) const;
    // Changes whenever an object's activation, components, children or parent change, an object
    // is destroyed or a component is enabled or disabled; modules compare it to skip work.
    uint64_t structureSerial() const { return structure_serial_; }

    // Hands `reader` the objects of this scene whose own transform changed since it last called
    // (each once; a change below an object's ancestors is found by walking down from them) and
    // starts a new list. Returns false when the list is not complete for this reader: another
    // reader took it in between, the structure changed or an object was freed since, or it grew
    // too long; the reader then has to look at everything itself.
    bool TakeMoved(const void* reader, std::vector<GameObject*>& out);

    // Keeps the objects freed while it lives (a scene load in a hook) in memory until it ends,
    // so that a pass over plain component pointers never reads freed memory.
    class HookPass {
    public:
        explicit HookPass(Scene& scene) : scene_(scene) { ++scene_.hook_passes_; }
        ~HookPass();
        HookPass(const HookPass&) = delete;
        HookPass& operator=(const HookPass&) = delete;

    private:
        Scene& scene_;
    };

    // Walks active objects in scene order; stops early when fn returns true.
    void ForEachActiveUntil(const std::function<bool(GameObject&)>& fn) const;
    void ForEachActive(const std::function<void(GameObject&)>& fn) const {
        ForEachActiveUntil([&](GameObject& o) {
            fn(o);
            return false;
        });
    }
    const std::vector<std::shared_ptr<GameObject>>& roots() const { return roots_; }

private:
    friend class Component;
    friend class Engine;
    friend class GameObject;
    friend class Transform;

    GameObject& AddRoot(std::shared_ptr<GameObject> object);
    void NoteStructureChanged();
    void NoteMoved(Transform& t);
    // Drops the list of moved objects: its readers look at everything next time.
    void ForgetMoved();
    void DetachRoot(GameObject& object);
    void MoveRootToEnd(GameObject& object);
    // Runs created hooks for every component of active objects below `object` that has none yet
    // and queues them for start. Does nothing while a scene build is in progress.
    void OnBecameActive(GameObject& object);
    void CollectFromRoots(ComponentSet r, std::vector<Component*>& out) const;
    // Files the components of `object` and its active descendants into a root's lists.
    static void FileActive(GameObject& object, std::vector<Component*> (&lists)[kRegistryCount]);
    // Collects components below `object` that have no created hook yet, and queues for start
    // those created earlier that have not started (they left the queue while inactive).
    void QueueCreatedRecursive(GameObject& object, std::vector<std::shared_ptr<Component>>& out);
    // Runs pending start hooks in execution order, then scene order; components whose objects
    // are inactive leave the queue until they become active again. Returns how many ran.
    size_t RunStarts();
    // Removes objects destroyed this frame.
    void FlushDestroyed();
    // Destroys every object not kept across loads (used by a scene load).
    void DestroyAllButKept();

    Engine* engine_;
    std::string name_;
    bool building_ = false;
    // Unique over all scenes of the program, so a cache kept across a scene load misses.
    static uint64_t NextStructureSerial();
    uint64_t structure_serial_ = NextStructureSerial();
    std::vector<std::shared_ptr<GameObject>> roots_;
    std::vector<std::weak_ptr<Component>> pending_start_;
    std::vector<std::shared_ptr<GameObject>> destroyed_;
    // Collect's last answer for each set, and the structure serial it holds for.
    mutable std::vector<Component*> collected_[kRegistryCount];
    mutable uint64_t collected_at_[kRegistryCount];
    int hook_passes_ = 0;
    std::vector<std::shared_ptr<GameObject>> freed_in_pass_;
    // Moved objects since the reader last took them; a transform is listed once per epoch.
    std::vector<GameObject*> moved_;
    uint64_t moved_epoch_ = 0;
    const void* moved_reader_ = nullptr;
    bool moved_complete_ = false;
};

}  // namespace engine

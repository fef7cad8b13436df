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
    explicit Scene(Engine& engine) : engine_(&engine) {}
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

    // Walks active objects in scene order; stops early when fn returns true.
    void ForEachActiveUntil(const std::function<bool(GameObject&)>& fn) const;
    void ForEachActive(const std::function<void(GameObject&)>& fn) const {
        ForEachActiveUntil([&](GameObject& o) { fn(o); return false; });
    }
    const std::vector<std::shared_ptr<GameObject>>& roots() const { return roots_; }

private:
    friend class Engine;
    friend class GameObject;
    friend class Transform;

    GameObject& AddRoot(std::shared_ptr<GameObject> object);
    void DetachRoot(GameObject& object);
    void MoveRootToEnd(GameObject& object);
    // Runs created hooks for every component of active objects below `object` that has none yet
    // and queues them for start. Does nothing while a scene build is in progress.
    void OnBecameActive(GameObject& object);
    void QueueCreatedRecursive(GameObject& object, std::vector<std::shared_ptr<Component>>& out);
    // Runs pending start hooks in execution order, then scene order. Returns how many ran.
    size_t RunStarts();
    // Removes objects destroyed this frame.
    void FlushDestroyed();
    // Destroys every object not kept across loads (used by a scene load).
    void DestroyAllButKept();

    Engine* engine_;
    std::string name_;
    bool building_ = false;
    std::vector<std::shared_ptr<GameObject>> roots_;
    std::vector<std::weak_ptr<Component>> pending_start_;
    std::vector<std::shared_ptr<GameObject>> destroyed_;
};

}  // namespace engine

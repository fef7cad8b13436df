// The scene model: scene objects with a transform, children and components, weak handles that
// read as absent once their target is destroyed, and the component hooks the frame loop calls.
//
// Ownership: a scene owns its root objects, an object owns its children and its components.
// Everything is held by shared_ptr internally so that `Ref<T>` can be a weak handle; game code
// never stores raw pointers across frames, only `Ref`s.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/math.h"

namespace engine {

class Component;
class Engine;
class GameObject;
class Scene;
class Collider;
class Task;

// Weak handle to a scene object or component. Reads as absent (nullptr) once the target is
// destroyed, including when its destruction is pending at the end of the frame.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(const std::shared_ptr<T>& p) : ptr_(p) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& o) : ptr_(o.weak()) {}

    T* get() const;
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const Ref& o) const { return get() == o.get(); }
    bool operator==(std::nullptr_t) const { return get() == nullptr; }
    void reset() { ptr_.reset(); }
    const std::weak_ptr<T>& weak() const { return ptr_; }

private:
    std::weak_ptr<T> ptr_;
};

// Position, rotation and scale relative to the parent; world values are derived on demand and
// kept until something on the parent chain changes (see chainVersion).
class Transform {
public:
    explicit Transform(GameObject& owner) : owner_(&owner) {}

    Vec3 localPosition() const { return local_position_; }
    Quat localRotation() const { return local_rotation_; }
    Vec3 localScale() const { return local_scale_; }
    Vec3 localEulerAngles() const { return local_rotation_.EulerAngles(); }
    void SetLocalPosition(Vec3 p) {
        local_position_ = p;
        Touch();
    }
    void SetLocalRotation(Quat q) {
        local_rotation_ = Normalized(q);
        Touch();
    }
    void SetLocalEulerAngles(Vec3 degrees) { SetLocalRotation(Quat::Euler(degrees)); }
    void SetLocalScale(Vec3 s) {
        local_scale_ = s;
        Touch();
    }

    Vec3 position() const;
    Quat rotation() const;
    Vec3 eulerAngles() const { return rotation().EulerAngles(); }
    Vec3 lossyScale() const;
    void SetPosition(Vec3 world);
    void SetRotation(Quat world);
    void SetEulerAngles(Vec3 degrees) { SetRotation(Quat::Euler(degrees)); }

    // Moves along the object's own axes (rotation applied, scale not).
    void Translate(Vec3 local_delta);
    // Moves along world axes.
    void TranslateWorld(Vec3 world_delta) { SetPosition(position() + world_delta); }
    // Rotates about the object's own axes by Euler angles in degrees.
    void Rotate(Vec3 degrees);
    void LookAt(Vec3 world_target, Vec3 up = Vec3::Up());

    Vec3 forward() const { return rotation() * Vec3::Forward(); }
    Vec3 right() const { return rotation() * Vec3::Right(); }
    Vec3 up() const { return rotation() * Vec3::Up(); }

    Vec3 TransformPoint(Vec3 local) const;
    Vec3 InverseTransformPoint(Vec3 world) const;

    GameObject& gameObject() const { return *owner_; }
    Transform* parent() const;
    // Re-parents the object; with keep_world the world position, rotation and scale are kept.
    // A null parent makes it a root of its scene.
    void SetParent(Transform* parent, bool keep_world = true);
    size_t childCount() const;
    Transform& GetChild(size_t index) const;
    // First direct child with this name, or nullptr.
    Transform* Find(const std::string& name) const;

    // Changes on every change of this transform, each time to a value that no transform has
    // had before, so the largest version along the parent chain (chainVersion) changes whenever
    // the world pose may have: physics uses it to skip what did not move.
    uint64_t version() const { return version_; }
    uint64_t chainVersion() const;

private:
    friend class GameObject;
    friend class Scene;
    void Touch();
    // The world values, derived anew when the chain version moved since they were.
    const Transform& World() const;

    GameObject* owner_;
    Vec3 local_position_{};
    Quat local_rotation_{};
    Vec3 local_scale_{1, 1, 1};
    uint64_t version_ = 0;
    // Every change of the chain (a move, a new parent) touches a transform on it, so a chain
    // version seen before means the same world values. Re-parenting must therefore Touch.
    mutable uint64_t world_chain_ = ~uint64_t{0};
    mutable Vec3 world_position_{};
    mutable Quat world_rotation_{};
    mutable Vec3 world_scale_{1, 1, 1};
};

// Maps objects and components of a template to their copies while a copy is made, so that
// components can point their references into the copy instead of into the template.
class CopyMap {
public:
    template <class T>
    void Remap(Ref<T>& ref) const {
        T* old = ref.get();
        if (!old) return;
        auto it = map_.find(static_cast<const void*>(old));
        if (it != map_.end()) ref = Ref<T>(std::static_pointer_cast<T>(it->second));
    }
    template <class T>
    void RemapAll(std::vector<Ref<T>>& refs) const {
        for (auto& r : refs) Remap(r);
    }
    void Add(const void* original, std::shared_ptr<void> copy) { map_[original] = std::move(copy); }

private:
    std::unordered_map<const void*, std::shared_ptr<void>> map_;
};

// The lists the scene keeps of the components of active objects, in scene order, so that the
// frame loop and the modules reach what they need without walking the scene or casting. A
// component is filed under the hooks its class overrides and under the kinds its class names
// in `kRegistries`.
enum class ComponentSet : uint8_t { Update, Gui, Body, Collider, Canvas, Mesh, Particles, Camera, Count };
constexpr uint32_t ComponentSetBit(ComponentSet r) { return 1u << static_cast<uint32_t>(r); }
constexpr size_t kRegistryCount = static_cast<size_t>(ComponentSet::Count);

// Base of every component. Hooks are optional; see the frame loop in engine.h for their order.
class Component {
public:
    virtual ~Component() = default;

    // Once, when the object is first active in the hierarchy (for a loaded scene: after the
    // whole scene is built, before any Start).
    virtual void Created() {}
    // Once, before the first Update would run, whether or not the component is enabled.
    virtual void Start() {}
    // Every frame while enabled and active.
    virtual void Update() {}
    // Every GUI pass while enabled and active.
    virtual void OnGui() {}
    virtual void OnTriggerEnter(Collider& /*other*/) {}
    virtual void OnTriggerExit(Collider& /*other*/) {}
    // Lower numbers start first among components starting in the same frame.
    virtual int ExecutionOrder() const { return 0; }
    // A deep copy for template copies; implemented by ComponentOf<T>.
    virtual std::shared_ptr<Component> Clone() const = 0;
    // After a copy, points references at the copy's objects and components.
    virtual void OnCopied(const CopyMap& /*map*/) {}

    bool enabled() const { return enabled_; }
    void SetEnabled(bool on) {
        if (on == enabled_) return;
        enabled_ = on;
        NoteEnabledChanged();
    }
    // The registries this component belongs in (RegistryBit values). The default, for classes
    // not made with ComponentOf, files it under every hook.
    virtual uint32_t registries() const {
        return ComponentSetBit(ComponentSet::Update) | ComponentSetBit(ComponentSet::Gui);
    }
    // Enabled and its object active in the hierarchy.
    bool isActiveAndEnabled() const;

    GameObject& gameObject() const { return *object_; }
    Transform& transform() const;
    Engine& engine() const;

    // Starts a resumable task hosted by this component: it runs at once up to its first wait,
    // and ends silently when the host object is destroyed or deactivated.
    void StartTask(Task task);

    template <class T>
    Ref<T> self() const {
        return Ref<T>(std::dynamic_pointer_cast<T>(weak_self_.lock()));
    }

protected:
    Component() = default;
    Component(const Component& o) : enabled_(o.enabled_) {}
    Component& operator=(const Component&) = delete;

private:
    friend class GameObject;
    friend class Scene;
    friend class Engine;
    void NoteEnabledChanged();
    GameObject* object_ = nullptr;
    std::weak_ptr<Component> weak_self_;
    uint32_t registry_bits_ = 0;  // registries(), read once when attached
    bool enabled_ = true;
    bool created_ = false;
    bool started_ = false;
    bool start_queued_ = false;
};

namespace detail {
// Whether D (or a class between it and Component) overrides a hook. A hook that D declares
// where it cannot be named from here (private) counts as overridden.
template <class D>
constexpr bool OverridesUpdate() {
    if constexpr (requires { &D::Update; })
        return !std::is_same_v<decltype(&D::Update), void (Component::*)()>;
    else
        return true;
}
template <class D>
constexpr bool OverridesOnGui() {
    if constexpr (requires { &D::OnGui; })
        return !std::is_same_v<decltype(&D::OnGui), void (Component::*)()>;
    else
        return true;
}
}  // namespace detail

// Gives a component class its copy operation through its copy constructor, and files it under
// the hooks it overrides and the registries it names (`static constexpr uint32_t kRegistries`).
template <class Derived, class Base = Component>
class ComponentOf : public Base {
public:
    std::shared_ptr<Component> Clone() const override {
        return std::make_shared<Derived>(static_cast<const Derived&>(*this));
    }
    uint32_t registries() const override {
        uint32_t bits = 0;
        if constexpr (requires { Derived::kRegistries; }) bits |= Derived::kRegistries;
        if constexpr (detail::OverridesUpdate<Derived>()) bits |= ComponentSetBit(ComponentSet::Update);
        if constexpr (detail::OverridesOnGui<Derived>()) bits |= ComponentSetBit(ComponentSet::Gui);
        return bits;
    }
};

// A scene object: name, tag, layer, active flag, transform, children and components.
class GameObject : public std::enable_shared_from_this<GameObject> {
public:
    // Use Scene::Create / GameObject::CreateTemplate; public for make_shared.
    explicit GameObject(std::string name);
    ~GameObject();
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    // A template object outside any scene (a prefab).
    static std::shared_ptr<GameObject> CreateTemplate(std::string name);

    const std::string& name() const { return name_; }
    void SetName(std::string n) { name_ = std::move(n); }
    const std::string& tag() const { return tag_; }
    void SetTag(std::string t) { tag_ = std::move(t); }
    bool CompareTag(const std::string& t) const { return tag_ == t; }
    int layer() const { return layer_; }
    void SetLayer(int l) { layer_ = l; }

    bool activeSelf() const { return active_self_; }
    bool activeInHierarchy() const;
    void SetActive(bool on);

    Transform& transform() { return transform_; }
    const Transform& transform() const { return transform_; }
    GameObject* parent() const { return parent_; }
    const std::vector<std::shared_ptr<GameObject>>& children() const { return children_; }
    // Creates a child object (active).
    GameObject& AddChild(std::string name);

    // The scene it lives in; nullptr for templates.
    Scene* scene() const { return scene_; }
    bool isTemplate() const { return scene_ == nullptr; }
    bool destroyed() const { return destroyed_; }

    template <class T, class... Args>
    T& AddComponent(Args&&... args) {
        auto c = std::make_shared<T>(std::forward<Args>(args)...);
        T& ref = *c;
        Attach(c);
        return ref;
    }
    template <class T>
    T* GetComponent() const {
        for (auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }
    template <class T>
    Ref<T> GetComponentRef() const {
        for (auto& c : components_)
            if (auto t = std::dynamic_pointer_cast<T>(c)) return Ref<T>(t);
        return {};
    }
    // First component of the class on this object or any descendant (active or not).
    template <class T>
    T* GetComponentInChildren(bool include_inactive = true) const {
        if (auto* t = GetComponent<T>()) return t;
        for (auto& ch : children_) {
            if (!include_inactive && !ch->activeSelf()) continue;
            if (auto* t = ch->GetComponentInChildren<T>(include_inactive)) return t;
        }
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponentsInChildren() const {
        std::vector<T*> out;
        CollectInChildren<T>(out);
        return out;
    }
    const std::vector<std::shared_ptr<Component>>& components() const { return components_; }
    // Adds an already made component (copies of templates).
    void AddComponentShared(std::shared_ptr<Component> c) { Attach(std::move(c)); }
    // Makes a detached object (not in any scene, no parent) a child of this one.
    void AdoptChild(std::shared_ptr<GameObject> child);

    Ref<GameObject> ref() { return Ref<GameObject>(shared_from_this()); }

private:
    friend class Scene;
    friend class Transform;
    friend class Engine;
    template <class T>
    void CollectInChildren(std::vector<T*>& out) const {
        if (auto* t = GetComponent<T>()) out.push_back(t);
        for (auto& ch : children_) ch->template CollectInChildren<T>(out);
    }
    void Attach(std::shared_ptr<Component> c);
    void SetSceneRecursive(Scene* s);
    void MarkDestroyedRecursive();
    // Something below this object's root changed its registries: the root's lists are rebuilt
    // when next read.
    void NoteStructureChanged();

    // Only root objects use their registry lists (see Scene::Collect).
    struct RegistryLists {
        bool dirty = true;
        std::vector<Component*> lists[kRegistryCount];
    };

    std::string name_;
    std::string tag_ = "Untagged";
    int layer_ = 0;
    bool active_self_ = true;
    bool destroyed_ = false;
    bool kept_across_loads_ = false;
    Transform transform_{*this};
    GameObject* parent_ = nullptr;
    std::vector<std::shared_ptr<GameObject>> children_;
    std::vector<std::shared_ptr<Component>> components_;
    Scene* scene_ = nullptr;
    std::unique_ptr<RegistryLists> registry_;
};

template <class T>
T* Ref<T>::get() const {
    auto p = ptr_.lock();
    if (!p) return nullptr;
    if constexpr (std::is_base_of_v<GameObject, T>) {
        if (p->destroyed()) return nullptr;
    } else {
        if (p->gameObject().destroyed()) return nullptr;
    }
    return p.get();  // kept alive by its owner until the end of the frame at least
}

}  // namespace engine

/*
 * Derives world poses for a tree of scene objects, and keeps links, scene pointers and change
 * marks in step when objects move, change parent, switch on or gain components. Local setters
 * stamp a transform through Touch, and World compares the newest stamp on the parent chain with
 * the one its kept values came from. Structural changes go through NoteStructureChanged, which
 * marks the root's registry lists dirty and advances the scene's serial. That walk to the root and
 * the activity test both follow parent_, so their answer depends on whether they run before or
 * after the links change.
 */
#include "platform/object.h"

#include <algorithm>
#include <stdexcept>

#include "platform/engine.h"
#include "platform/scene.h"
#include "platform/task.h"

namespace engine {

// ---------------------------------------------------------------------------------------------
// Transform

namespace {
// Source of transform versions: one count for all transforms, so versions compare across them.
uint64_t g_transform_serial = 0;
}  // namespace

void Transform::Touch() { version_ = ++g_transform_serial; }

// The largest stamp wins: with this transform at 5 and its parent at 9 the result is 9, and moving
// either one next gives at least 10.
uint64_t Transform::chainVersion() const {
    uint64_t v = version_;
    for (const GameObject* p = owner_->parent_; p; p = p->parent_) v = std::max(v, p->transform_.version_);
    return v;
}

Transform* Transform::parent() const {
    GameObject* p = owner_->parent_;
    return p ? &p->transform_ : nullptr;
}

const Transform& Transform::World() const {
    const uint64_t chain = chainVersion();
    if (chain == world_chain_) return *this;
    if (const Transform* p = parent()) {
        // The recursion brings the ancestors up to date first, so the parent's fields can be read
        // directly below.
        const Transform& pw = p->World();
        world_position_ = pw.world_position_ + pw.world_rotation_ * Scale(pw.world_scale_, local_position_);
        world_rotation_ = Normalized(pw.world_rotation_ * local_rotation_);
        world_scale_ = Scale(pw.world_scale_, local_scale_);
    } else {
        world_position_ = local_position_;
        world_rotation_ = local_rotation_;
        world_scale_ = local_scale_;
    }
    world_chain_ = chain;
    return *this;
}

Vec3 Transform::position() const { return World().world_position_; }

Quat Transform::rotation() const { return World().world_rotation_; }

Vec3 Transform::lossyScale() const { return World().world_scale_; }

// An axis with a scale of nearly zero gives 0 instead of infinity or NaN, since no local value
// could reproduce the world one there.
static Vec3 SafeDivide(Vec3 a, Vec3 b) {
    auto d = [](float x, float y) { return std::fabs(y) > 1e-12f ? x / y : 0.0f; };
    return {d(a.x, b.x), d(a.y, b.y), d(a.z, b.z)};
}

void Transform::SetPosition(Vec3 world) {
    const Transform* p = parent();
    if (!p) {
        SetLocalPosition(world);
        return;
    }
    // Undoes the parent's offset, rotation and scale in that order. With an unrotated parent at x
    // = 10 and scale 2, world x = 16 becomes local (16 - 10) / 2 = 3.
    SetLocalPosition(SafeDivide(p->rotation().Inverse() * (world - p->position()), p->lossyScale()));
}

void Transform::SetRotation(Quat world) {
    const Transform* p = parent();
    SetLocalRotation(p ? p->rotation().Inverse() * world : world);
}

void Transform::Translate(Vec3 local_delta) { SetPosition(position() + rotation() * local_delta); }

// Multiplying on the right applies the turn in the object's own axes; on the left it would turn
// about the parent's.
void Transform::Rotate(Vec3 degrees) { SetLocalRotation(local_rotation_ * Quat::Euler(degrees)); }

void Transform::LookAt(Vec3 world_target, Vec3 up) {
    const Vec3 dir = world_target - position();
    // A target at the object's own position gives no direction, so the rotation stays as it is.
    if (Length(dir) < 1e-6f) return;
    SetRotation(Quat::LookRotation(dir, up));
}

Vec3 Transform::TransformPoint(Vec3 local) const {
    const Transform& w = World();
    return w.world_position_ + w.world_rotation_ * Scale(w.world_scale_, local);
}

Vec3 Transform::InverseTransformPoint(Vec3 world) const {
    return SafeDivide(rotation().Inverse() * (world - position()), lossyScale());
}

size_t Transform::childCount() const { return owner_->children_.size(); }

// An index out of range throws std::out_of_range, through at().
Transform& Transform::GetChild(size_t index) const { return owner_->children_.at(index)->transform_; }

Transform* Transform::Find(const std::string& name) const {
    for (auto& c : owner_->children_)
        if (c->name() == name) return &c->transform_;
    return nullptr;
}

void Transform::SetParent(Transform* new_parent, bool keep_world) {
    GameObject& self = *owner_;
    GameObject* target = new_parent ? &new_parent->gameObject() : nullptr;
    if (target == self.parent_) return;
    // The walk starts at the target itself, so parenting an object to itself is refused too. A
    // cycle would make every loop over parent_ endless.
    for (GameObject* a = target; a; a = a->parent_)
        if (a == &self) throw std::logic_error("SetParent: an object cannot become its own descendant");

    // The world pose and activity must be read before the links change, as they are derived
    // through the old parent.
    const Vec3 wp = position();
    const Quat wr = rotation();
    const Vec3 ws = lossyScale();
    const bool was_active = self.activeInHierarchy();

    self.NoteStructureChanged();  // the old root loses the subtree
    // Holds the object alive while its old owner lets go of it; erasing it from the siblings could
    // otherwise destroy it here.
    std::shared_ptr<GameObject> keep = self.shared_from_this();
    if (self.parent_) {
        auto& siblings = self.parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    } else if (self.scene_) {
        self.scene_->DetachRoot(self);
    }
    self.parent_ = target;
    if (target) {
        target->children_.push_back(keep);
        self.SetSceneRecursive(target->scene_);
    } else if (Scene* s = self.scene_) {
        s->AddRoot(keep);
    }
    if (keep_world) {
        SetPosition(wp);
        SetRotation(wr);
        // The local scale is the kept world scale over the new parent's: 6 under a parent of 2
        // becomes 3.
        SetLocalScale(SafeDivide(ws, parent() ? parent()->lossyScale() : Vec3::One()));
    }
    // Needed when keep_world is false and no setter has run. With this object at 8, the old parent
    // at 3 and the new one at 5, the chain version would stay 8 and World would return the old
    // pose.
    Touch();
    self.NoteStructureChanged();  // the new root gains it
    if (!was_active && self.activeInHierarchy() && self.scene_) self.scene_->OnBecameActive(self);
}

// ---------------------------------------------------------------------------------------------
// Component

bool Component::isActiveAndEnabled() const {
    return enabled_ && object_ && !object_->destroyed() && object_->activeInHierarchy();
}

// Advances only the scene's serial; the root's registry lists are not marked dirty, so they may
// hold disabled components.
void Component::NoteEnabledChanged() {
    if (object_ && object_->scene()) ++object_->scene()->structure_serial_;
}

Transform& Component::transform() const { return object_->transform(); }

Engine& Component::engine() const {
    if (object_ && object_->scene()) return object_->scene()->engine();
    return Engine::Current();
}

void Component::StartTask(Task task) { engine().tasks().Start(const_cast<Component&>(*this), std::move(task)); }

// ---------------------------------------------------------------------------------------------
// GameObject

GameObject::GameObject(std::string name) : name_(std::move(name)) {}

GameObject::~GameObject() = default;

std::shared_ptr<GameObject> GameObject::CreateTemplate(std::string name) {
    return std::make_shared<GameObject>(std::move(name));
}

bool GameObject::activeInHierarchy() const {
    for (const GameObject* o = this; o; o = o->parent_)
        if (!o->active_self_) return false;
    return true;
}

void GameObject::SetActive(bool on) {
    if (on == active_self_) return;
    const bool was = activeInHierarchy();
    active_self_ = on;
    NoteStructureChanged();
    // Switching on below an inactive ancestor stops here, because the object is still not active
    // in the hierarchy.
    if (on && !was && activeInHierarchy() && scene_ && !destroyed_) {
        if (!parent_) scene_->MoveRootToEnd(*this);
        scene_->OnBecameActive(*this);
    }
}

GameObject& GameObject::AddChild(std::string name) {
    auto child = std::make_shared<GameObject>(std::move(name));
    child->parent_ = this;
    child->scene_ = scene_;
    children_.push_back(child);
    NoteStructureChanged();
    if (scene_ && activeInHierarchy()) scene_->OnBecameActive(*child);
    return *child;
}

// Unlike AddChild, this does not call OnBecameActive, even when the parent is active in a scene.
void GameObject::AdoptChild(std::shared_ptr<GameObject> child) {
    child->parent_ = this;
    child->transform_.Touch();  // a new chain: its world values are no longer those it kept
    child->SetSceneRecursive(scene_);
    children_.push_back(std::move(child));
    NoteStructureChanged();
}

void GameObject::Attach(std::shared_ptr<Component> c) {
    c->object_ = this;
    c->weak_self_ = c;
    // Read before NoteStructureChanged, so the bits are in place when the lists are next rebuilt.
    c->registry_bits_ = c->registries();
    components_.push_back(c);
    NoteStructureChanged();
    if (scene_ && !destroyed_ && activeInHierarchy()) scene_->OnBecameActive(*this);
}

void GameObject::SetSceneRecursive(Scene* s) {
    scene_ = s;
    for (auto& c : children_) c->SetSceneRecursive(s);
}

void GameObject::NoteStructureChanged() {
    GameObject* root = this;
    while (root->parent_) root = root->parent_;
    // A root without lists needs no mark, since new RegistryLists start out dirty.
    if (root->registry_) root->registry_->dirty = true;
    if (scene_) ++scene_->structure_serial_;
}

// Sets flags only and frees nothing, yet each Ref into the subtree reads as absent from here on.
void GameObject::MarkDestroyedRecursive() {
    destroyed_ = true;
    for (auto& c : children_) c->MarkDestroyedRecursive();
}

}  // namespace engine

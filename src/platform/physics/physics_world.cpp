// The physics module on Bullet. One btDiscreteDynamicsWorld holds:
// - one btRigidBody per Rigidbody, whose shape is a compound of the body's solid colliders
//   (child index = position in BodyEntry::built), or the one collider's shape itself when it
//   sits at the body's origin;
// - one static btCollisionObject per solid collider without a body;
// - one btCollisionObject per trigger collider, with no contact response and no pairs in the
//   world's broadphase, which keeps the solver's pair cache (and so its order) free of them.
// Trigger candidates come from a second broadphase that mirrors the boxes of the world's objects
// and keeps only pairs with a trigger in them. After each step a candidate pair is tested
// exactly (surfaces at a distance of 0 or less) only if one of its two objects moved or changed
// since its last test; otherwise the last answer stands. Spheres, capsules and boxes against
// each other are tested by the direct tests of overlap.h; two boxes by Bullet's contactPairTest.
//
// Sections: conversions and shapes; entries; sync (scene -> Bullet); step and write-back
// (Bullet -> scene); triggers and events; queries.
#include "platform/physics/physics.h"

#include "platform/physics/overlap.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace engine {
namespace {

// ---------------------------------------------------------------------------------------------
// Conversions and shapes

// Collision filter groups. Static things (static colliders, kinematic bodies) only meet dynamic
// bodies in the broadphase; triggers and shapeless bodies meet nothing there.
constexpr int kGroupDynamic = 1;
constexpr int kGroupKinematic = 2;
constexpr int kGroupStatic = 4;
constexpr int kGroupTrigger = 8;
constexpr int kGroupEmpty = 16;

// What a Bullet object's user pointer points at.
constexpr int kKindBody = 1;
constexpr int kKindCollider = 2;

// Bullet multiplies the two frictions of a contact; this gives 0.6 between two colliders.
constexpr float kFriction = 0.7746f;
constexpr float kMinExtent = 1e-4f;

btVector3 ToBt(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3 FromBt(const btVector3& v) { return {float(v.x()), float(v.y()), float(v.z())}; }
Quat FromBt(const btQuaternion& q) { return Normalized(Quat{float(q.x()), float(q.y()), float(q.z()), float(q.w())}); }

struct Pose {
    Vec3 position{};
    Quat rotation{};
    bool operator==(const Pose&) const = default;
};

btTransform ToBt(const Pose& p) {
    return btTransform(btQuaternion(p.rotation.x, p.rotation.y, p.rotation.z, p.rotation.w), ToBt(p.position));
}

Pose WorldPose(const Transform& t) { return {t.position(), t.rotation()}; }

Pose ColliderWorldPose(const Collider& c) {
    const Transform& t = c.transform();
    return {t.TransformPoint(c.center()), t.rotation()};
}

// The collider's pose in the body object's frame, composed from local transforms so that the
// body's own motion never changes it (no round-off from going through world space).
Pose RelativePose(const Collider& c, const GameObject& body_object) {
    Vec3 p = c.center();
    Quat r = Quat::Identity();
    for (const GameObject* o = &c.gameObject(); o && o != &body_object; o = o->parent()) {
        const Transform& t = o->transform();
        p = t.localPosition() + t.localRotation() * Scale(t.localScale(), p);
        r = t.localRotation() * r;
    }
    return {Scale(body_object.transform().lossyScale(), p), Normalized(r)};
}

Vec3 Abs(Vec3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }

// A collider's shape after the object's world scale: box half extents; sphere radius in x;
// capsule radius in x and total height in y.
struct ShapeForm {
    Collider::Kind kind = Collider::Kind::Box;
    Vec3 dims{};
    bool operator==(const ShapeForm&) const = default;
};

ShapeForm FormOf(const Collider& c) {
    const Vec3 s = Abs(c.transform().lossyScale());
    ShapeForm form;
    form.kind = c.kind();
    switch (c.kind()) {
        case Collider::Kind::Box: form.dims = Abs(Scale(static_cast<const BoxCollider&>(c).size(), s)) * 0.5f; break;
        case Collider::Kind::Sphere:
            form.dims.x = std::fabs(static_cast<const SphereCollider&>(c).radius()) * std::max({s.x, s.y, s.z});
            break;
        case Collider::Kind::Capsule: {
            const auto& cap = static_cast<const CapsuleCollider&>(c);
            form.dims.x = std::fabs(cap.radius()) * std::max(s.x, s.z);
            form.dims.y = std::fabs(cap.height()) * s.y;
            break;
        }
    }
    return form;
}

std::unique_ptr<btCollisionShape> MakeShape(const ShapeForm& form) {
    switch (form.kind) {
        case Collider::Kind::Box: {
            const btVector3 half(std::max(form.dims.x, kMinExtent), std::max(form.dims.y, kMinExtent),
                                 std::max(form.dims.z, kMinExtent));
            auto box = std::make_unique<btBoxShape>(half);
            // Bullet keeps the margin inside the box; thin boxes need a thinner one.
            box->setMargin(std::min<btScalar>(0.04f, half.minAxis() == 0 ? 0 : half[half.minAxis()] * 0.25f));
            return box;
        }
        case Collider::Kind::Sphere: return std::make_unique<btSphereShape>(std::max(form.dims.x, kMinExtent));
        case Collider::Kind::Capsule: {
            const float r = std::max(form.dims.x, kMinExtent);
            return std::make_unique<btCapsuleShape>(r, std::max(0.0f, form.dims.y - 2 * r));
        }
    }
    return std::make_unique<btSphereShape>(kMinExtent);
}

// Half the smallest extent of a shape: how far a body may move in one step before it needs
// continuous collision detection.
float SmallestHalfExtent(const ShapeForm& form) {
    switch (form.kind) {
        case Collider::Kind::Box: return std::min({form.dims.x, form.dims.y, form.dims.z});
        case Collider::Kind::Sphere: return form.dims.x;
        case Collider::Kind::Capsule: return form.dims.x;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Entries

struct BodyEntry;

struct ColliderEntry;

struct ChildForm {
    ColliderEntry* entry = nullptr;
    ShapeForm form{};
    Pose pose{};
    bool operator==(const ChildForm&) const = default;
};

struct ColliderEntry {
    uint64_t id = 0;
    Ref<Collider> ref;
    Collider* collider = nullptr;      // valid while `ref` reads present
    BodyEntry* body = nullptr;         // the body it belongs to (nullptr: static)
    BodyEntry* compound_of = nullptr;  // the body whose compound holds it
    bool trigger = false;
    ShapeForm form{};
    Pose placed{};  // world pose of the own object
    std::unique_ptr<btCollisionShape> shape;
    std::unique_ptr<btCollisionObject> object;  // static solid or trigger
    uint64_t seen = 0;
    uint64_t moved = 0;  // change serial of the own object's last move or rebuild
    // What the last sync saw: the transform chain's version, the collider's settings revision,
    // and for a compound child its place in the body's compound.
    uint64_t chain = std::numeric_limits<uint64_t>::max();
    uint64_t revision = 0;
    BodyEntry* child_of = nullptr;
    ChildForm child{};
    // For a trigger of a body: the chain version at which its pose was last found in place.
    uint64_t followed = std::numeric_limits<uint64_t>::max();
    // Its place in the last full sync's list (valid when `listed` is that sync's serial), and
    // the sync that last found its object on the scene's moved list.
    size_t order = 0;
    uint64_t listed = 0;
    uint64_t mark = 0;
};

struct BodyEntry {
    uint64_t id = 0;
    Ref<Rigidbody> ref;
    Rigidbody* rb = nullptr;  // valid while `ref` reads present
    GameObject* object = nullptr;
    std::unique_ptr<btCompoundShape> compound;
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::unique_ptr<btRigidBody> body;
    std::vector<ChildForm> built;   // what the compound holds, by child index
    std::vector<ChildForm> wanted;  // what this sync found
    bool in_world = false;
    bool fresh = true;
    bool dirty = true;
    bool children_changed = false;  // a compound child's form or place changed in this sync
    bool kinematic = false;
    bool gravity = true;
    bool frozen = false;
    float mass = 1;
    float drag = 0;
    float angular_drag = 0;
    Pose synced{};                                          // the object's world pose as Bullet last had it
    uint64_t chain = std::numeric_limits<uint64_t>::max();  // transform chain version of `synced`
    uint64_t velocity_revision = 0;
    uint64_t revision = 0;  // the Rigidbody's settings revision last pushed
    uint64_t seen = 0;
    uint64_t moved = 0;  // change serial of the body's last move or rebuild
    uint64_t mark = 0;   // the sync that last found its object on the scene's moved list
    float smallest = 0;  // the smallest half extent of its shapes (m)
};

// Values by entry id, walked in id order: a sorted vector, since the module walks its tables
// every step and only rarely adds or drops an entry.
template <class V>
class IdTable {
public:
    using Item = std::pair<uint64_t, V>;
    using iterator = typename std::vector<Item>::iterator;

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    size_t size() const { return items_.size(); }
    iterator find(uint64_t id) {
        auto it = LowerBound(id);
        return it != items_.end() && it->first == id ? it : items_.end();
    }
    V& at(uint64_t id) { return find(id)->second; }
    void emplace(uint64_t id, V value) {
        auto it = LowerBound(id);
        if (it != items_.end() && it->first == id) return;
        items_.insert(it, Item{id, std::move(value)});
    }
    void erase(iterator it) { items_.erase(it); }
    void erase(uint64_t id) {
        auto it = find(id);
        if (it != items_.end()) items_.erase(it);
    }

private:
    iterator LowerBound(uint64_t id) {
        return std::lower_bound(items_.begin(), items_.end(), id,
                                [](const Item& i, uint64_t k) { return i.first < k; });
    }
    std::vector<Item> items_;
};

using PairKey = std::pair<uint64_t, uint64_t>;

PairKey KeyOf(uint64_t a, uint64_t b) { return a < b ? PairKey{a, b} : PairKey{b, a}; }

struct PairKeyHash {
    size_t operator()(const PairKey& k) const noexcept {
        return std::hash<uint64_t>{}(k.first * 0x9e3779b97f4a7c15ull ^ k.second);
    }
};

struct PairRecord {
    Ref<Collider> trigger;
    Ref<Collider> other;
};

// The last exact test of a candidate pair: the colliders it hit, by id.
struct PairTest {
    uint64_t tested_at = 0;  // change serial when tested
    long long seen_step = 0;
    std::vector<uint64_t> hits;
};

bool IsTriggerObject(const btCollisionObject* obj);

// Keeps only candidate pairs with a trigger in them in the mirror broadphase.
class TriggerPairFilter : public btOverlapFilterCallback {
public:
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
        const auto* a = static_cast<const btCollisionObject*>(p0->m_clientObject);
        const auto* b = static_cast<const btCollisionObject*>(p1->m_clientObject);
        return a != b && (IsTriggerObject(a) || IsTriggerObject(b));
    }
};

struct TriggerEvent {
    Ref<Collider> a;
    Ref<Collider> b;
    bool enter = true;
};

// Collects the colliders a contact test touches. Filter groups are ignored on purpose: tests see
// triggers too, which never pair in the broadphase.
class HitCollector : public btCollisionWorld::ContactResultCallback {
public:
    // With `exact`, only points at a distance of 0 or less count: Bullet also reports near misses
    // within its contact threshold, which are not overlaps.
    // With `layers`, a collider of its own object (static or trigger) on none of them is not
    // tested at all: its answer would be dropped anyway.
    HitCollector(const btCollisionObject* self, const btCollisionObject* skip, std::vector<ColliderEntry*>& out,
                 bool exact = false, uint32_t layers = ~uint32_t{0})
        : self_(self), skip_(skip), out_(out), exact_(exact), layers_(layers) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override;

    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* w0, int, int index0,
                             const btCollisionObjectWrapper* w1, int, int index1) override {
        if (exact_ && point.getDistance() > 0) return 0;
        const bool first_is_self = w0->getCollisionObject() == self_;
        const btCollisionObject* hit = first_is_self ? w1->getCollisionObject() : w0->getCollisionObject();
        const int index = first_is_self ? index1 : index0;
        if (ColliderEntry* e = Resolve(hit, index)) out_.push_back(e);
        return 0;
    }

    static ColliderEntry* Resolve(const btCollisionObject* obj, int child_index);

private:
    const btCollisionObject* self_;
    const btCollisionObject* skip_;
    std::vector<ColliderEntry*>& out_;
    bool exact_;
    uint32_t layers_;
};

bool HitCollector::needsCollision(btBroadphaseProxy* proxy) const {
    const auto* obj = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    if (obj == self_ || obj == skip_ || (proxy->m_collisionFilterGroup & kGroupEmpty) != 0) return false;
    if (layers_ != ~uint32_t{0} && obj->getUserIndex() == kKindCollider) {
        const Collider* c = static_cast<const ColliderEntry*>(obj->getUserPointer())->ref.get();
        if (c && (Physics::LayerBit(c->gameObject().layer()) & layers_) == 0) return false;
    }
    return true;
}

bool IsTriggerObject(const btCollisionObject* obj) {
    return obj->getUserIndex() == kKindCollider && static_cast<const ColliderEntry*>(obj->getUserPointer())->trigger;
}

ColliderEntry* HitCollector::Resolve(const btCollisionObject* obj, int child_index) {
    if (obj->getUserIndex() == kKindCollider) return static_cast<ColliderEntry*>(obj->getUserPointer());
    if (obj->getUserIndex() != kKindBody) return nullptr;
    auto* body = static_cast<BodyEntry*>(obj->getUserPointer());
    if (child_index < 0 || size_t(child_index) >= body->built.size()) {
        // A single-child compound may report no child index.
        return body->built.size() == 1 ? body->built[0].entry : nullptr;
    }
    return body->built[size_t(child_index)].entry;
}

// The colliders of `other` that the trigger's own object overlaps, by the exact tests for simple
// shapes; false (and `out` as it was) for a pair of shapes those do not cover.
bool ExactHits(const btCollisionObject& trigger, const btCollisionObject& other, std::vector<ColliderEntry*>& out) {
    const btCollisionShape& shape = *trigger.getCollisionShape();
    const btTransform& pose = trigger.getWorldTransform();
    const btCollisionShape& other_shape = *other.getCollisionShape();
    const btTransform& other_pose = other.getWorldTransform();
    const size_t first = out.size();
    if (other_shape.getShapeType() != COMPOUND_SHAPE_PROXYTYPE) {
        const std::optional<bool> hit = physics_detail::ConvexOverlap(shape, pose, other_shape, other_pose);
        if (!hit) return false;
        if (*hit)
            if (ColliderEntry* e = HitCollector::Resolve(&other, -1)) out.push_back(e);
        return true;
    }
    const auto& compound = static_cast<const btCompoundShape&>(other_shape);
    for (int i = 0; i < compound.getNumChildShapes(); ++i) {
        const std::optional<bool> hit = physics_detail::ConvexOverlap(shape, pose, *compound.getChildShape(i),
                                                                      other_pose * compound.getChildTransform(i));
        if (!hit) {
            out.resize(first);
            return false;
        }
        if (*hit)
            if (ColliderEntry* e = HitCollector::Resolve(&other, i)) out.push_back(e);
    }
    return true;
}

// Wakes the dynamic bodies whose boxes touch a region, so nothing keeps sleeping on a support
// that moved or vanished.
class WakeCallback : public btBroadphaseAabbCallback {
public:
    bool process(const btBroadphaseProxy* proxy) override {
        auto* obj = static_cast<btCollisionObject*>(proxy->m_clientObject);
        if (auto* rb = btRigidBody::upcast(obj); rb && !rb->isStaticOrKinematicObject()) rb->activate(true);
        return true;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The world

struct PhysicsWorld::Impl {
    Impl() {
        config = std::make_unique<btDefaultCollisionConfiguration>();
        dispatcher = std::make_unique<btCollisionDispatcher>(config.get());
        broadphase = std::make_unique<btDbvtBroadphase>();
        solver = std::make_unique<btSequentialImpulseConstraintSolver>();
        world =
            std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(), config.get());
        world->setGravity(ToBt(gravity));
        // Static objects are kept asleep and re-boxed by hand when they move.
        world->setForceUpdateAllAabbs(false);
        // Boxes reach ahead of a moving body by its own size, so a falling boulder is re-boxed
        // every few steps instead of at every one.
        broadphase->setVelocityPrediction(2.0f);
        mirror_phase = std::make_unique<btDbvtBroadphase>();
        mirror_phase->getOverlappingPairCache()->setOverlapFilterCallback(&trigger_filter);
    }

    ~Impl() {
        for (auto& [id, m] : mirrors) mirror_phase->destroyProxy(m.proxy, dispatcher.get());
        // The world must not outlive the objects it lists, nor touch them on its way out.
        for (auto& [id, c] : colliders)
            if (c->object) world->removeCollisionObject(c->object.get());
        for (auto& [id, b] : bodies)
            if (b->in_world) world->removeRigidBody(b->body.get());
    }

    void Sync(Engine& engine);
    void MarkMoved();
    void MarkSubtree(const GameObject& object);
    void SyncCollider(ColliderEntry& e, Collider& col, bool full);
    void UpdateBody(BodyEntry& b, bool full, bool may_have_moved);
    void RebuildCompound(BodyEntry& b);
    void ApplyMass(BodyEntry& b);
    void ApplyCcd(BodyEntry& b);
    void RefreshThinnest();
    void AddToWorld(BodyEntry& b);
    void RemoveFromWorld(BodyEntry& b);
    void SyncPose(BodyEntry& b, bool may_have_moved);
    void PlaceOwnObject(ColliderEntry& e, const Pose& pose);
    void RebuildOwnObject(ColliderEntry& e, const ShapeForm& form, bool trigger, const Pose& pose);
    void DropOwnObject(ColliderEntry& e);
    void RemoveCollider(ColliderEntry& e);
    void RemoveBody(BodyEntry& b);
    void WriteBack();
    void UpdateTriggers();
    void Deliver();
    void WakeAround(const btCollisionObject& obj);
    void AddMirror(uint64_t id, btCollisionObject& obj);
    void RemoveMirror(uint64_t id);
    void UpdateMirrors();
    const PairTest& TestPair(ColliderEntry& trigger, btCollisionObject& trigger_obj, btCollisionObject& other,
                             uint64_t other_id, uint64_t other_moved);
    BodyEntry* BodyEntryOf(Rigidbody& rb);
    ColliderEntry* ColliderEntryOf(Collider& c);

    std::unique_ptr<btDefaultCollisionConfiguration> config;
    std::unique_ptr<btCollisionDispatcher> dispatcher;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
    std::unique_ptr<btDiscreteDynamicsWorld> world;
    Vec3 gravity{0, -9.81f, 0};

    // By id, so that every walk over them follows the order in which they joined.
    IdTable<std::unique_ptr<BodyEntry>> bodies;
    IdTable<std::unique_ptr<ColliderEntry>> colliders;
    std::unordered_map<const Rigidbody*, BodyEntry*> body_index;
    std::unordered_map<const Collider*, ColliderEntry*> collider_index;
    uint64_t next_id = 1;
    uint64_t sync_serial = 0;
    long long synced_frame = std::numeric_limits<long long>::min();
    long long steps = 0;

    std::map<PairKey, PairRecord> pairs;
    std::vector<TriggerEvent> events;

    // The mirror broadphase of trigger candidates, one proxy per world object, by entry id.
    struct Mirror {
        btCollisionObject* object = nullptr;
        btBroadphaseProxy* proxy = nullptr;
        uint64_t moved_seen = 0;
        btVector3 fat_lo{0, 0, 0}, fat_hi{0, 0, 0};  // the box the mirror holds
        btVector3 last_lo{0, 0, 0};                  // the object's box at the last update
    };
    // How many moves like the last one a mirror box reaches ahead, and its slack on every side (m).
    static constexpr float kMirrorLookAhead = 16.0f;
    static constexpr float kMirrorSlack = 0.05f;
    static constexpr float kMirrorMaxAhead = 16.0f;
    TriggerPairFilter trigger_filter;
    std::unique_ptr<btDbvtBroadphase> mirror_phase;
    IdTable<Mirror> mirrors;
    // By the two objects' entry ids; only looked up, never walked in order.
    std::unordered_map<PairKey, PairTest, PairKeyHash> tests;
    uint64_t change_serial = 0;

    // Scratch space reused by every sync and step.
    std::vector<Component*> registered;
    std::vector<Rigidbody*> found_bodies;
    std::vector<Collider*> found_colliders;
    // The last full sync's colliders in scene order and bodies in id order, for the frames in
    // which the scene's structure did not change.
    std::vector<ColliderEntry*> synced_colliders;
    std::vector<BodyEntry*> synced_bodies;
    uint64_t synced_structure = std::numeric_limits<uint64_t>::max();
    // Between full syncs, the scene's list of moved objects says which entries may need work:
    // those on a moved object or below one. It serves only while no collider's settings changed
    // (synced_revision) and no entry was left to be placed anew by RemoveBody (must_poll);
    // otherwise every entry is checked.
    std::vector<GameObject*> moved_objects;
    std::vector<ColliderEntry*> marked;
    uint64_t mark_serial = 0;
    uint64_t synced_revision = std::numeric_limits<uint64_t>::max();
    bool must_poll = true;
    std::vector<ColliderEntry*> hits;
    std::vector<PairKey> overlaps;
    std::vector<std::map<PairKey, PairRecord>::iterator> left_pairs;
    std::vector<PairKey> new_pairs;
    // The smallest half extent of any solid collider in the world (m), which bounds how far a
    // body may move in a step without a sweep; stale after any solid shape came or went.
    float thinnest = 0;
    bool ccd_stale = true;
};

// ---------------------------------------------------------------------------------------------
// Sync: scene -> Bullet

BodyEntry* PhysicsWorld::Impl::BodyEntryOf(Rigidbody& rb) {
    auto it = body_index.find(&rb);
    if (it != body_index.end()) {
        if (it->second->ref.get() == &rb) return it->second;
        RemoveBody(*it->second);  // a new component at a freed address
    }
    auto b = std::make_unique<BodyEntry>();
    b->id = next_id++;
    b->ref = rb.self<Rigidbody>();
    b->rb = &rb;
    b->object = &rb.gameObject();
    b->compound = std::make_unique<btCompoundShape>();
    btRigidBody::btRigidBodyConstructionInfo info(rb.mass(), nullptr, b->compound.get(), btVector3(0, 0, 0));
    info.m_friction = kFriction;
    b->body = std::make_unique<btRigidBody>(info);
    b->body->setUserIndex(kKindBody);
    b->body->setUserPointer(b.get());
    b->body->setFlags(b->body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    b->kinematic = rb.isKinematic();
    b->mass = rb.mass();
    b->frozen = rb.freezeRotation();
    b->synced = WorldPose(b->object->transform());
    b->body->setCenterOfMassTransform(ToBt(b->synced));
    BodyEntry* raw = b.get();
    bodies.emplace(raw->id, std::move(b));
    body_index[&rb] = raw;
    return raw;
}

ColliderEntry* PhysicsWorld::Impl::ColliderEntryOf(Collider& c) {
    auto it = collider_index.find(&c);
    if (it != collider_index.end()) {
        if (it->second->ref.get() == &c) return it->second;
        RemoveCollider(*it->second);
    }
    auto e = std::make_unique<ColliderEntry>();
    e->id = next_id++;
    e->ref = c.self<Collider>();
    e->collider = &c;
    ColliderEntry* raw = e.get();
    colliders.emplace(raw->id, std::move(e));
    collider_index[&c] = raw;
    return raw;
}

void PhysicsWorld::Impl::Sync(Engine& engine) {
    synced_frame = engine.clock().frame;
    Scene& scene = engine.scene();
    // Taken at every sync, full or not, so that the next list starts from here.
    const bool moved_complete = scene.TakeMoved(this, moved_objects);
    const uint64_t revision = Collider::latestRevision();
    if (scene.structureSerial() == synced_structure) {
        // The same objects as last time: only what moved or changed its shape needs work, and
        // a body's wanted compound stays as it was unless one of its children changed. Entries
        // whose chain no transform of the moved list is on would return at once from
        // SyncCollider and SyncPose, so with a complete list only the marked ones are visited,
        // in the same order.
        const bool by_list = moved_complete && revision == synced_revision && !must_poll;
        synced_revision = revision;
        must_poll = false;
        if (by_list) {
            MarkMoved();
            for (ColliderEntry* e : marked) SyncCollider(*e, *e->collider, /*full=*/false);
        } else {
            for (ColliderEntry* e : synced_colliders) SyncCollider(*e, *e->collider, /*full=*/false);
        }
        bool any_changed = false;
        for (BodyEntry* b : synced_bodies) {
            if (b->children_changed) b->wanted.clear();
            any_changed |= b->children_changed;
        }
        if (any_changed) {
            for (ColliderEntry* e : synced_colliders)
                if (e->child_of && e->child_of->children_changed) e->child_of->wanted.push_back(e->child);
        }
        for (BodyEntry* b : synced_bodies) {
            const bool may_have_moved = !by_list || b->mark == mark_serial;
            // Nothing to push for a body that did not move, change or lose a child.
            if (!may_have_moved && !b->children_changed && !b->dirty && !b->fresh && b->rb->revision_ == b->revision)
                continue;
            UpdateBody(*b, /*full=*/false, may_have_moved);
        }
        return;
    }

    const uint64_t serial = ++sync_serial;
    must_poll = false;  // a full sync places every entry; RemoveBody below may set it again
    found_bodies.clear();
    found_colliders.clear();
    registered.clear();
    engine.scene().Collect(ComponentSet::Body, registered);
    for (Component* c : registered) found_bodies.push_back(static_cast<Rigidbody*>(c));
    registered.clear();
    engine.scene().Collect(ComponentSet::Collider, registered);
    for (Component* c : registered)
        if (c->enabled()) found_colliders.push_back(static_cast<Collider*>(c));

    for (Rigidbody* rb : found_bodies) {
        BodyEntry* b = BodyEntryOf(*rb);
        b->seen = serial;
        b->wanted.clear();
    }

    synced_colliders.clear();
    for (Collider* col : found_colliders) {
        ColliderEntry* e = ColliderEntryOf(*col);
        e->seen = serial;
        BodyEntry* owner = nullptr;
        if (Rigidbody* rb = col->attachedRigidbody()) {
            auto it = body_index.find(rb);
            if (it != body_index.end()) owner = it->second;
        }
        if (e->body != owner) e->chain = std::numeric_limits<uint64_t>::max();
        e->body = owner;
        SyncCollider(*e, *col, /*full=*/true);
        e->order = synced_colliders.size();
        e->listed = serial;
        synced_colliders.push_back(e);
    }

    // Whatever was not found has been deactivated, disabled or destroyed: it leaves silently.
    std::vector<ColliderEntry*> gone_colliders;
    for (auto& [id, e] : colliders)
        if (e->seen != serial) gone_colliders.push_back(e.get());
    for (ColliderEntry* e : gone_colliders) RemoveCollider(*e);
    std::vector<BodyEntry*> gone_bodies;
    for (auto& [id, b] : bodies)
        if (b->seen != serial) gone_bodies.push_back(b.get());
    for (BodyEntry* b : gone_bodies) RemoveBody(*b);

    synced_bodies.clear();
    for (auto& [id, b] : bodies) {
        UpdateBody(*b, /*full=*/true, /*may_have_moved=*/true);
        synced_bodies.push_back(b.get());
    }
    synced_structure = scene.structureSerial();
    synced_revision = revision;
}

void PhysicsWorld::Impl::MarkMoved() {
    ++mark_serial;
    marked.clear();
    for (const GameObject* o : moved_objects) MarkSubtree(*o);
    std::sort(marked.begin(), marked.end(),
              [](const ColliderEntry* a, const ColliderEntry* b) { return a->order < b->order; });
}

void PhysicsWorld::Impl::MarkSubtree(const GameObject& object) {
    // Inactive objects have no entries, and neither has anything below them.
    if (!object.activeSelf()) return;
    for (const auto& c : object.components()) {
        const uint32_t bits = c->registries();
        if (bits & ComponentSetBit(ComponentSet::Collider)) {
            auto it = collider_index.find(static_cast<const Collider*>(c.get()));
            if (it == collider_index.end()) continue;
            ColliderEntry& e = *it->second;
            if (e.mark == mark_serial || e.listed != sync_serial || e.collider != c.get()) continue;
            e.mark = mark_serial;
            marked.push_back(&e);
        } else if (bits & ComponentSetBit(ComponentSet::Body)) {
            auto it = body_index.find(static_cast<const Rigidbody*>(c.get()));
            if (it != body_index.end() && it->second->rb == c.get()) it->second->mark = mark_serial;
        }
    }
    for (const auto& child : object.children()) MarkSubtree(*child);
}

// With `full`, every compound child is put on its body's wanted list; otherwise only changes
// are noted on the body (children_changed), and Sync lists that body's children again.
void PhysicsWorld::Impl::SyncCollider(ColliderEntry& e, Collider& col, bool full) {
    BodyEntry* owner = e.body;
    const uint64_t chain = col.transform().chainVersion();
    if (chain == e.chain && col.revision() == e.revision) {
        if (full && e.child_of) owner->wanted.push_back(e.child);  // unchanged compound child
        return;
    }
    e.chain = chain;
    e.revision = col.revision();
    const ShapeForm form = FormOf(col);
    const bool trigger = col.isTrigger();
    if (trigger || !owner) {
        if (e.child_of) e.child_of->children_changed = true;
        e.child_of = nullptr;
        const Pose pose = ColliderWorldPose(col);
        if (!e.object || !(e.form == form) || e.trigger != trigger) {
            RebuildOwnObject(e, form, trigger, pose);
        } else if (!(e.placed == pose)) {
            PlaceOwnObject(e, pose);
        }
    } else {
        DropOwnObject(e);
        const ChildForm child{&e, form, RelativePose(col, *owner->object)};
        if (e.child_of != owner || !(child == e.child)) owner->children_changed = true;
        e.child = child;
        e.child_of = owner;
        if (full) owner->wanted.push_back(e.child);
    }
    e.form = form;
    e.trigger = trigger;
}

void PhysicsWorld::Impl::UpdateBody(BodyEntry& b, bool full, bool may_have_moved) {
    Rigidbody& rb = *b.rb;
    btRigidBody& body = *b.body;
    bool need_mass = b.fresh;
    bool need_add = b.fresh;
    bool released = false;
    const bool compare = full || b.children_changed;
    b.children_changed = false;
    if (b.dirty || (compare && b.built != b.wanted)) {
        RebuildCompound(b);
        need_mass = need_add = true;
    }
    if (rb.isKinematic() != b.kinematic) {
        released = b.kinematic;
        b.kinematic = rb.isKinematic();
        need_mass = need_add = true;
    }
    if (rb.mass() != b.mass || rb.freezeRotation() != b.frozen) {
        b.mass = rb.mass();
        b.frozen = rb.freezeRotation();
        need_mass = true;
    }
    if (need_mass) ApplyMass(b);
    if (need_add) AddToWorld(b);
    if (b.fresh || rb.useGravity() != b.gravity) {
        b.gravity = rb.useGravity();
        body.setGravity(b.gravity ? ToBt(gravity) : btVector3(0, 0, 0));
    }
    if (b.fresh || rb.drag() != b.drag || rb.angularDrag() != b.angular_drag) {
        b.drag = rb.drag();
        b.angular_drag = rb.angularDrag();
        body.setDamping(std::min(b.drag, 1.0f), std::min(b.angular_drag, 1.0f));
    }
    SyncPose(b, may_have_moved);
    if (!b.kinematic && (b.fresh || released || rb.velocity_revision_ != b.velocity_revision)) {
        body.setLinearVelocity(ToBt(rb.velocity_));
        body.setAngularVelocity(b.frozen ? btVector3(0, 0, 0) : ToBt(rb.angular_velocity_));
        body.activate(true);
    }
    b.velocity_revision = rb.velocity_revision_;
    b.revision = rb.revision_;
    b.fresh = false;
}

void PhysicsWorld::Impl::RebuildCompound(BodyEntry& b) {
    RemoveFromWorld(b);
    auto compound = std::make_unique<btCompoundShape>(/*enableDynamicAabbTree=*/b.wanted.size() > 4);
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    for (const ChildForm& child : b.wanted) {
        auto shape = MakeShape(child.form);
        compound->addChildShape(ToBt(child.pose), shape.get());
        shapes.push_back(std::move(shape));
    }
    // A lone collider at the body's origin needs no compound around it (the usual boulder).
    const bool lone = shapes.size() == 1 && b.wanted[0].pose == Pose{};
    b.body->setCollisionShape(lone ? shapes[0].get() : static_cast<btCollisionShape*>(compound.get()));
    for (const ChildForm& old : b.built)
        if (old.entry && old.entry->compound_of == &b) old.entry->compound_of = nullptr;
    b.compound = std::move(compound);
    b.shapes = std::move(shapes);
    b.built = b.wanted;
    for (const ChildForm& child : b.built) child.entry->compound_of = &b;
    b.dirty = false;
    ccd_stale = true;
}

void PhysicsWorld::Impl::ApplyMass(BodyEntry& b) {
    btRigidBody& body = *b.body;
    const int flags = body.getCollisionFlags();
    if (b.kinematic) {
        body.setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
        body.setMassProps(0, btVector3(0, 0, 0));
        body.setLinearVelocity(btVector3(0, 0, 0));
        body.setAngularVelocity(btVector3(0, 0, 0));
        // Awake now; Bullet lets it sleep once it has stood still for a while, and a move wakes
        // it (SyncPose), so tiles at rest cost no step work.
        body.forceActivationState(ACTIVE_TAG);
        body.activate(true);
    } else {
        body.setCollisionFlags(flags & ~btCollisionObject::CF_KINEMATIC_OBJECT);
        btVector3 inertia(0, 0, 0);
        if (!b.frozen) {
            // One child: its own inertia (exact for the usual centred sphere or box); several:
            // Bullet's box approximation of the compound.
            if (b.shapes.size() == 1) {
                b.shapes[0]->calculateLocalInertia(b.mass, inertia);
            } else if (!b.shapes.empty()) {
                b.compound->calculateLocalInertia(b.mass, inertia);
            }
        }
        body.setMassProps(b.mass, inertia);
        // A body that turns alike about every axis (a ball, or one that does not turn) has no
        // gyroscopic torque; Bullet would still solve for it at every step.
        const int gyro = BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY;
        const bool isotropic = inertia.x() == inertia.y() && inertia.y() == inertia.z();
        body.setFlags(isotropic ? body.getFlags() & ~gyro : body.getFlags() | gyro);
        if (body.getActivationState() == DISABLE_DEACTIVATION) body.forceActivationState(ACTIVE_TAG);
        body.activate(true);
    }
    body.setAngularFactor(b.frozen ? 0 : 1);
    body.updateInertiaTensor();
    b.smallest = 0;
    for (const ChildForm& c : b.built) {
        const float h = SmallestHalfExtent(c.form);
        b.smallest = b.smallest == 0 ? h : std::min(b.smallest, h);
    }
    ApplyCcd(b);
}

// A step finds a contact as long as the body's centre has not passed the middle of what it hits:
// a body moving less than its own smallest half extent plus the thinnest solid's in one step
// cannot tunnel, and the sweeps of continuous collision detection would find nothing the
// contact does not. Only faster steps are swept (a boulder deep in its fall).
void PhysicsWorld::Impl::ApplyCcd(BodyEntry& b) {
    btRigidBody& body = *b.body;
    body.setCcdMotionThreshold(b.kinematic || b.smallest == 0 ? 0 : b.smallest + thinnest);
    body.setCcdSweptSphereRadius(b.smallest * 0.5f);
}

void PhysicsWorld::Impl::RefreshThinnest() {
    ccd_stale = false;
    float t = std::numeric_limits<float>::max();
    for (auto& [id, e] : colliders)
        if (!e->trigger && (e->object || e->compound_of)) t = std::min(t, SmallestHalfExtent(e->form));
    if (t == std::numeric_limits<float>::max()) t = 0;
    if (t == thinnest) return;
    thinnest = t;
    for (auto& [id, b] : bodies) ApplyCcd(*b);
}

void PhysicsWorld::Impl::AddToWorld(BodyEntry& b) {
    RemoveFromWorld(b);
    int group = kGroupDynamic, mask = kGroupDynamic | kGroupKinematic | kGroupStatic;
    if (b.built.empty()) {
        group = kGroupEmpty;
        mask = 0;
    } else if (b.kinematic) {
        group = kGroupKinematic;
        mask = kGroupDynamic;
    }
    world->addRigidBody(b.body.get(), group, mask);
    b.in_world = true;
    b.moved = ++change_serial;
    if (!b.built.empty()) AddMirror(b.id, *b.body);
    WakeAround(*b.body);
}

void PhysicsWorld::Impl::RemoveFromWorld(BodyEntry& b) {
    if (!b.in_world) return;
    WakeAround(*b.body);
    RemoveMirror(b.id);
    world->removeRigidBody(b.body.get());
    b.in_world = false;
}

void PhysicsWorld::Impl::SyncPose(BodyEntry& b, bool may_have_moved) {
    // Without a move on its chain the chain version is the one seen last.
    if (!may_have_moved) return;
    const uint64_t chain = b.object->transform().chainVersion();
    if (chain == b.chain) return;
    b.chain = chain;
    const Pose now = WorldPose(b.object->transform());
    if (now == b.synced) return;
    btRigidBody& body = *b.body;
    if (b.in_world) WakeAround(body);
    // Both kinds are teleported: the kinematic one gets no velocity from the jump, the dynamic
    // one keeps the velocity it had.
    body.setCenterOfMassTransform(ToBt(now));
    b.moved = ++change_serial;
    body.activate(true);
    if (b.in_world) {
        world->updateSingleAabb(&body);
        WakeAround(body);
    }
    b.synced = now;
}

void PhysicsWorld::Impl::RebuildOwnObject(ColliderEntry& e, const ShapeForm& form, bool trigger, const Pose& pose) {
    DropOwnObject(e);
    e.shape = MakeShape(form);
    e.object = std::make_unique<btCollisionObject>();
    e.object->setCollisionShape(e.shape.get());
    e.object->setUserIndex(kKindCollider);
    e.object->setUserPointer(&e);
    e.object->setFriction(kFriction);
    int flags = btCollisionObject::CF_STATIC_OBJECT;
    if (trigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    e.object->setCollisionFlags(flags);
    e.object->setWorldTransform(ToBt(pose));
    e.placed = pose;
    if (trigger) {
        world->addCollisionObject(e.object.get(), kGroupTrigger, 0);
    } else {
        world->addCollisionObject(e.object.get(), kGroupStatic, kGroupDynamic);
        WakeAround(*e.object);
    }
    e.object->forceActivationState(ISLAND_SLEEPING);
    e.moved = ++change_serial;
    if (!trigger) ccd_stale = true;
    AddMirror(e.id, *e.object);
}

void PhysicsWorld::Impl::PlaceOwnObject(ColliderEntry& e, const Pose& pose) {
    if (!e.trigger) WakeAround(*e.object);
    e.object->setWorldTransform(ToBt(pose));
    world->updateSingleAabb(e.object.get());
    if (!e.trigger) WakeAround(*e.object);
    e.placed = pose;
    e.moved = ++change_serial;
}

void PhysicsWorld::Impl::DropOwnObject(ColliderEntry& e) {
    if (!e.object) return;
    if (!e.trigger) WakeAround(*e.object);
    RemoveMirror(e.id);
    world->removeCollisionObject(e.object.get());
    e.object.reset();
    e.shape.reset();
    if (!e.trigger) ccd_stale = true;
}

void PhysicsWorld::Impl::RemoveCollider(ColliderEntry& e) {
    DropOwnObject(e);
    if (e.compound_of) ccd_stale = true;
    if (BodyEntry* b = e.compound_of) {
        for (ChildForm& child : b->built)
            if (child.entry == &e) child.entry = nullptr;
        b->dirty = true;
    }
    for (auto it = pairs.begin(); it != pairs.end();) {
        if (it->first.first == e.id || it->first.second == e.id) {
            it = pairs.erase(it);
        } else {
            ++it;
        }
    }
    auto idx = collider_index.find(e.collider);
    if (idx != collider_index.end() && idx->second == &e) collider_index.erase(idx);
    colliders.erase(e.id);
}

void PhysicsWorld::Impl::RemoveBody(BodyEntry& b) {
    RemoveFromWorld(b);
    for (auto& [id, c] : colliders) {
        if (c->body == &b || c->child_of == &b) {
            c->body = nullptr;
            c->child_of = nullptr;
            c->chain = std::numeric_limits<uint64_t>::max();  // placed anew at the next sync
            must_poll = true;
        }
        if (c->compound_of == &b) c->compound_of = nullptr;
    }
    auto idx = body_index.find(b.rb);
    if (idx != body_index.end() && idx->second == &b) body_index.erase(idx);
    bodies.erase(b.id);
}

void PhysicsWorld::Impl::WakeAround(const btCollisionObject& obj) {
    btVector3 lo, hi;
    obj.getCollisionShape()->getAabb(obj.getWorldTransform(), lo, hi);
    WakeCallback wake;
    broadphase->aabbTest(lo, hi, wake);
}

// ---------------------------------------------------------------------------------------------
// Step and write-back: Bullet -> scene

void PhysicsWorld::Impl::WriteBack() {
    for (auto& [id, b] : bodies) {
        if (b->kinematic || !b->in_world) continue;
        btRigidBody& body = *b->body;
        if (!body.isActive()) continue;
        const btTransform& t = body.getWorldTransform();
        Transform& tr = b->object->transform();
        tr.SetPosition(FromBt(t.getOrigin()));
        tr.SetRotation(FromBt(t.getRotation()));
        // Remember what the transform reads now, so our own write is not taken for a game move.
        b->synced = WorldPose(tr);
        b->chain = tr.chainVersion();
        b->rb->velocity_ = FromBt(body.getLinearVelocity());
        b->rb->angular_velocity_ = FromBt(body.getAngularVelocity());
        world->updateSingleAabb(&body);
        b->moved = ++change_serial;
    }
}

// ---------------------------------------------------------------------------------------------
// Triggers and events

void PhysicsWorld::Impl::AddMirror(uint64_t id, btCollisionObject& obj) {
    RemoveMirror(id);
    const btBroadphaseProxy* main = obj.getBroadphaseHandle();
    Mirror m;
    m.object = &obj;
    m.proxy = mirror_phase->createProxy(main->m_aabbMin, main->m_aabbMax, obj.getCollisionShape()->getShapeType(), &obj,
                                        -1, -1, dispatcher.get());
    m.moved_seen = change_serial;
    m.fat_lo = m.last_lo = main->m_aabbMin;
    m.fat_hi = main->m_aabbMax;
    mirrors.emplace(id, m);
}

void PhysicsWorld::Impl::RemoveMirror(uint64_t id) {
    auto it = mirrors.find(id);
    if (it == mirrors.end()) return;
    mirror_phase->destroyProxy(it->second.proxy, dispatcher.get());
    mirrors.erase(it);
}

void PhysicsWorld::Impl::UpdateMirrors() {
    for (auto& [id, m] : mirrors) {
        const uint64_t moved = m.object->getUserIndex() == kKindBody
                                   ? static_cast<const BodyEntry*>(m.object->getUserPointer())->moved
                                   : static_cast<const ColliderEntry*>(m.object->getUserPointer())->moved;
        if (moved == m.moved_seen) continue;
        m.moved_seen = moved;
        // The world's own box of the object is current: every move above re-boxes it there.
        const btBroadphaseProxy* main = m.object->getBroadphaseHandle();
        const btVector3& lo = main->m_aabbMin;
        const btVector3& hi = main->m_aabbMax;
        // Candidates are only candidates: the exact tests decide, so the mirror may hold a box
        // larger than the object's. It holds one stretched ahead along the last move, and is
        // re-boxed only when the object leaves it, which spares a falling body the tree update
        // and pair search of every step.
        if (lo.x() >= m.fat_lo.x() && lo.y() >= m.fat_lo.y() && lo.z() >= m.fat_lo.z() && hi.x() <= m.fat_hi.x() &&
            hi.y() <= m.fat_hi.y() && hi.z() <= m.fat_hi.z()) {
            m.last_lo = lo;
            continue;
        }
        btVector3 ahead = (lo - m.last_lo) * kMirrorLookAhead;
        if (ahead.length2() > kMirrorMaxAhead * kMirrorMaxAhead) ahead.setZero();  // a jump, not a move
        const btVector3 slack(kMirrorSlack, kMirrorSlack, kMirrorSlack);
        m.fat_lo = lo;
        m.fat_hi = hi;
        m.fat_lo.setMin(lo + ahead);
        m.fat_hi.setMax(hi + ahead);
        m.fat_lo -= slack;
        m.fat_hi += slack;
        m.last_lo = lo;
        mirror_phase->setAabb(m.proxy, m.fat_lo, m.fat_hi, dispatcher.get());
    }
    mirror_phase->calculateOverlappingPairs(dispatcher.get());
}

const PairTest& PhysicsWorld::Impl::TestPair(ColliderEntry& trigger, btCollisionObject& trigger_obj,
                                             btCollisionObject& other, uint64_t other_id, uint64_t other_moved) {
    PairTest& t = tests[KeyOf(trigger.id, other_id)];
    t.seen_step = steps;
    if (t.tested_at != 0 && t.tested_at >= trigger.moved && t.tested_at >= other_moved) return t;
    hits.clear();
    if (!ExactHits(trigger_obj, other, hits)) {
        hits.clear();
        const btCollisionObject* own_body = trigger.body ? trigger.body->body.get() : nullptr;
        HitCollector collect(&trigger_obj, own_body, hits, /*exact=*/true);
        world->contactPairTest(&trigger_obj, &other, collect);
    }
    t.hits.clear();
    for (ColliderEntry* h : hits) t.hits.push_back(h->id);
    t.tested_at = ++change_serial;
    return t;
}

void PhysicsWorld::Impl::UpdateTriggers() {
    // Triggers of a body follow it.
    for (auto& [id, e] : colliders) {
        if (!e->trigger || !e->object || !e->body) continue;
        // Sync placed it for chain version `chain`; the pose is a function of the chain.
        const uint64_t chain = e->collider->transform().chainVersion();
        if (chain == e->chain || chain == e->followed) continue;
        const Pose pose = ColliderWorldPose(*e->collider);
        if (!(pose == e->placed)) PlaceOwnObject(*e, pose);
        e->followed = chain;
    }
    UpdateMirrors();

    overlaps.clear();
    btBroadphasePairArray& candidates = mirror_phase->getOverlappingPairCache()->getOverlappingPairArray();
    for (int i = 0; i < candidates.size(); ++i) {
        auto* a = static_cast<btCollisionObject*>(candidates[i].m_pProxy0->m_clientObject);
        auto* b = static_cast<btCollisionObject*>(candidates[i].m_pProxy1->m_clientObject);
        if (!IsTriggerObject(a)) std::swap(a, b);
        ColliderEntry& e = *static_cast<ColliderEntry*>(a->getUserPointer());
        uint64_t other_id = 0, other_moved = 0;
        if (b->getUserIndex() == kKindBody) {
            const auto* body = static_cast<const BodyEntry*>(b->getUserPointer());
            if (body == e.body) continue;  // a trigger never pairs with its own body
            other_id = body->id;
            other_moved = body->moved;
        } else {
            const auto* other = static_cast<const ColliderEntry*>(b->getUserPointer());
            if (!e.body && !other->body) continue;  // two static colliders never pair
            other_id = other->id;
            other_moved = other->moved;
        }
        const PairTest& t = TestPair(e, *a, *b, other_id, other_moved);
        for (uint64_t hit : t.hits) {
            auto found = colliders.find(hit);
            if (found == colliders.end()) continue;
            const ColliderEntry* h = found->second.get();
            if (h == &e) continue;
            if (!e.body && !h->body) continue;
            if (e.body && e.body == h->body) continue;
            overlaps.push_back(KeyOf(e.id, h->id));
        }
    }
    // Forget tests of pairs that are no longer candidates, now and then.
    if (steps % 64 == 0) std::erase_if(tests, [&](const auto& kv) { return kv.second.seen_step != steps; });
    std::sort(overlaps.begin(), overlaps.end());
    overlaps.erase(std::unique(overlaps.begin(), overlaps.end()), overlaps.end());

    // Left pairs first, then new ones, each in key order; both lists are sorted, so one walk
    // down the two finds them.
    left_pairs.clear();
    new_pairs.clear();
    {
        auto it = pairs.begin();
        size_t k = 0;
        while (it != pairs.end() || k < overlaps.size()) {
            if (k == overlaps.size() || (it != pairs.end() && it->first < overlaps[k])) {
                left_pairs.push_back(it++);
            } else if (it == pairs.end() || overlaps[k] < it->first) {
                new_pairs.push_back(overlaps[k++]);
            } else {
                ++it;
                ++k;
            }
        }
    }
    for (auto it : left_pairs) {
        events.push_back({it->second.trigger, it->second.other, false});
        pairs.erase(it);
    }
    for (const PairKey& key : new_pairs) {
        ColliderEntry* a = colliders.at(key.first).get();
        ColliderEntry* b = colliders.at(key.second).get();
        if (!a->trigger) std::swap(a, b);
        PairRecord rec{a->ref, b->ref};
        events.push_back({rec.trigger, rec.other, true});
        pairs.emplace(key, std::move(rec));
    }
}

namespace {

void Notify(Collider& own, Collider& other, bool enter) {
    GameObject& receiver = own.gameObject();
    const auto components = receiver.components();  // hooks may add components
    for (auto& c : components) {
        if (receiver.destroyed() || !receiver.activeInHierarchy() || other.gameObject().destroyed()) return;
        if (enter) {
            c->OnTriggerEnter(other);
        } else {
            c->OnTriggerExit(other);
        }
    }
}

}  // namespace

void PhysicsWorld::Impl::Deliver() {
    auto batch = std::move(events);
    events.clear();
    for (const TriggerEvent& ev : batch) {
        if (Collider* a = ev.a.get(); a && ev.b.get()) Notify(*a, *ev.b.get(), ev.enter);
        if (Collider* b = ev.b.get(); b && ev.a.get()) Notify(*b, *ev.a.get(), ev.enter);
    }
}

// ---------------------------------------------------------------------------------------------
// The module

PhysicsWorld::PhysicsWorld() : impl_(std::make_unique<Impl>()) {}

PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::FixedStep(Engine& engine, float dt) {
    // Nothing in the scene changes between the steps of one frame, so one sync serves them all.
    if (impl_->synced_frame != engine.clock().frame) impl_->Sync(engine);
    if (impl_->ccd_stale) impl_->RefreshThinnest();
    impl_->world->stepSimulation(dt, 0, dt);
    ++impl_->steps;
    impl_->WriteBack();
    impl_->UpdateTriggers();
}

void PhysicsWorld::AfterPhysics(Engine& engine) {
    if (impl_->synced_frame != engine.clock().frame) impl_->Sync(engine);
    impl_->Deliver();
}

void PhysicsWorld::BeforeDestroy(Engine&, GameObject& object) {
    for (auto& c : object.components()) {
        if (auto* rb = dynamic_cast<Rigidbody*>(c.get())) {
            auto it = impl_->body_index.find(rb);
            if (it != impl_->body_index.end()) impl_->RemoveBody(*it->second);
        } else if (auto* col = dynamic_cast<Collider*>(c.get())) {
            auto it = impl_->collider_index.find(col);
            if (it != impl_->collider_index.end()) impl_->RemoveCollider(*it->second);
        }
    }
}

void PhysicsWorld::SceneLoaded(Engine&) {
    if (impl_->bodies.size() != 0 || impl_->colliders.size() != 0) return;  // kept objects' entries stay
    const Vec3 g = impl_->gravity;
    const long long steps = impl_->steps;
    impl_ = std::make_unique<Impl>();
    impl_->steps = steps;
    SetGravity(g);
}

void PhysicsWorld::Sync(Engine& engine) { impl_->Sync(engine); }

std::vector<Collider*> PhysicsWorld::OverlapSphere(Vec3 center, float radius, uint32_t layer_mask) const {
    btSphereShape sphere(std::max(radius, kMinExtent));
    btCollisionObject probe;
    probe.setCollisionShape(&sphere);
    probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), ToBt(center)));
    std::vector<ColliderEntry*> found;
    HitCollector collect(&probe, nullptr, found, /*exact=*/false, layer_mask);
    impl_->world->contactTest(&probe, collect);
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->id < b->id; });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<Collider*> out;
    for (ColliderEntry* e : found) {
        Collider* c = e->ref.get();
        if (!c || !c->isActiveAndEnabled()) continue;
        if ((Physics::LayerBit(c->gameObject().layer()) & layer_mask) == 0) continue;
        out.push_back(c);
    }
    return out;
}

Vec3 PhysicsWorld::gravity() const { return impl_->gravity; }

void PhysicsWorld::SetGravity(Vec3 g) {
    impl_->gravity = g;
    impl_->world->setGravity(ToBt(g));
    for (auto& [id, b] : impl_->bodies)
        if (b->gravity) b->body->setGravity(ToBt(g));
}

size_t PhysicsWorld::bodyCount() const { return impl_->bodies.size(); }
size_t PhysicsWorld::colliderCount() const { return impl_->colliders.size(); }
long long PhysicsWorld::stepCount() const { return impl_->steps; }

std::vector<Collider*> Physics::OverlapSphere(Vec3 center, float radius, uint32_t layer_mask) {
    if (!Engine::HasCurrent()) return {};
    const PhysicsWorld* world = Engine::Current().GetModule<PhysicsWorld>();
    return world ? world->OverlapSphere(center, radius, layer_mask) : std::vector<Collider*>{};
}

}  // namespace engine

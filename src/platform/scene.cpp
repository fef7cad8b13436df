#include "platform/scene.h"

#include <algorithm>

#include "platform/engine.h"

namespace engine {

namespace {
// Source of moved-list epochs, shared by all scenes so that a transform's mark never matches
// the epoch of a scene it was not listed in.
uint64_t g_moved_epoch = 0;
uint64_t g_structure_serial = 0;
// Beyond this many moved objects between two readings the list stops and readers look at
// everything (it also bounds the list of a scene that nobody reads).
constexpr size_t kMovedLimit = 1u << 14;
}  // namespace

uint64_t Scene::NextStructureSerial() { return ++g_structure_serial; }

Scene::~Scene() {
    // Tear down children before parents' components go, without running any hook.
    roots_.clear();
    destroyed_.clear();
}

// Runs no hooks: callers follow up with OnBecameActive once the object is in place.
GameObject& Scene::AddRoot(std::shared_ptr<GameObject> object) {
    object->parent_ = nullptr;
    object->transform_.Touch();  // it may have had a parent: its kept world values are stale
    object->SetSceneRecursive(this);
    if (object->registry_) object->registry_->dirty = true;  // it may have been a child since
    NoteStructureChanged();
    roots_.push_back(std::move(object));
    return *roots_.back();
}

// The new serial makes the lists cached by Collect stale, and the next TakeMoved returns false.
void Scene::NoteStructureChanged() {
    structure_serial_ = NextStructureSerial();
    ForgetMoved();
}

// Stops the listing until the next TakeMoved turns it on again. The new epoch keeps marks already
// left on transforms from counting as listed.
void Scene::ForgetMoved() {
    moved_.clear();
    moved_complete_ = false;
    moved_epoch_ = ++g_moved_epoch;
}

void Scene::NoteMoved(Transform& t) {
    t.listed_epoch_ = moved_epoch_;
    if (!moved_complete_) return;
    // With 16384 objects listed, the next one empties the list instead of growing it, and the
    // reader falls back to a full look.
    if (moved_.size() >= kMovedLimit) {
        ForgetMoved();
        return;
    }
    moved_.push_back(t.owner_);
}

// Returns true only if the same reader made the previous call and the list was not dropped since;
// otherwise `out` may miss objects and the reader must look at everything. Two readers taking
// turns therefore both get false each time. The pointers are not owning, so use them before the
// next FlushDestroyed.
bool Scene::TakeMoved(const void* reader, std::vector<GameObject*>& out) {
    const bool complete = moved_complete_ && reader == moved_reader_;
    out.swap(moved_);
    // After the swap this holds what the reader passed in; clearing it leaves the storage for the
    // next list.
    moved_.clear();
    moved_reader_ = reader;
    moved_complete_ = true;
    moved_epoch_ = ++g_moved_epoch;
    return complete;
}

// Passes can nest, so the objects FlushDestroyed set aside are released only when the outermost
// one ends.
Scene::HookPass::~HookPass() {
    if (--scene_.hook_passes_ == 0) scene_.freed_in_pass_.clear();
}

// Drops the scene's reference, so a caller that still needs the object must hold its own.
void Scene::DetachRoot(GameObject& object) {
    roots_.erase(std::remove_if(roots_.begin(), roots_.end(),
                                [&](const std::shared_ptr<GameObject>& r) { return r.get() == &object; }),
                 roots_.end());
}

void Scene::MoveRootToEnd(GameObject& object) {
    auto it = std::find_if(roots_.begin(), roots_.end(),
                           [&](const std::shared_ptr<GameObject>& r) { return r.get() == &object; });
    if (it == roots_.end()) return;
    // Keeps the object alive while the erase drops the reference held by the list.
    auto keep = *it;
    roots_.erase(it);
    roots_.push_back(std::move(keep));
}

GameObject& Scene::Create(std::string name) {
    GameObject& o = AddRoot(std::make_shared<GameObject>(std::move(name)));
    OnBecameActive(o);
    return o;
}

namespace {

// Copies the subtree depth first, parent before children, and records each original with its copy
// in `map`. The component pairs are gathered rather than finished here, because OnCopied needs the
// map of the whole subtree: a component may refer to an object that is copied after it.
std::shared_ptr<GameObject> DeepCopy(const GameObject& original, CopyMap& map,
                                     std::vector<std::pair<const Component*, Component*>>& pairs) {
    auto copy = std::make_shared<GameObject>(original.name());
    copy->SetTag(original.tag());
    copy->SetLayer(original.layer());
    copy->SetActive(original.activeSelf());
    copy->transform().SetLocalPosition(original.transform().localPosition());
    copy->transform().SetLocalRotation(original.transform().localRotation());
    copy->transform().SetLocalScale(original.transform().localScale());
    map.Add(&original, copy);
    for (auto& c : original.components()) {
        auto cc = c->Clone();
        map.Add(c.get(), cc);
        pairs.emplace_back(c.get(), cc.get());
        copy->AddComponentShared(std::move(cc));
    }
    for (auto& child : original.children()) {
        auto cc = DeepCopy(*child, map, pairs);
        copy->AdoptChild(std::move(cc));
    }
    return copy;
}

}  // namespace

// The copy becomes a root but keeps the original's local transform. A child at local x = 1 under
// an unrotated, unscaled parent at x = 5 is copied to x = 1, not 6.
GameObject& Scene::Instantiate(const GameObject& original) {
    CopyMap map;
    std::vector<std::pair<const Component*, Component*>> pairs;
    auto copy = DeepCopy(original, map, pairs);
    for (auto& [from, to] : pairs) to->OnCopied(map);
    GameObject& o = AddRoot(copy);
    if (o.activeInHierarchy()) OnBecameActive(o);
    return o;
}

GameObject& Scene::Instantiate(const GameObject& original, Vec3 position, Quat rotation) {
    // Place before the created hooks run, as the copy call of the original engine does.
    CopyMap map;
    std::vector<std::pair<const Component*, Component*>> pairs;
    auto copy = DeepCopy(original, map, pairs);
    for (auto& [from, to] : pairs) to->OnCopied(map);
    // The copy will be a root, so these local values are also its world values; the scale stays
    // the original's.
    copy->transform().SetLocalPosition(position);
    copy->transform().SetLocalRotation(rotation);
    GameObject& o = AddRoot(copy);
    if (o.activeInHierarchy()) OnBecameActive(o);
    return o;
}

// The copied local transform now counts relative to `parent`. Under an inactive parent no hook
// runs yet.
GameObject& Scene::Instantiate(const GameObject& original, Transform& parent) {
    CopyMap map;
    std::vector<std::pair<const Component*, Component*>> pairs;
    auto copy = DeepCopy(original, map, pairs);
    for (auto& [from, to] : pairs) to->OnCopied(map);
    copy->SetSceneRecursive(this);
    parent.gameObject().AdoptChild(copy);
    if (copy->activeInHierarchy()) OnBecameActive(*copy);
    return *copy;
}

// Only marks and queues: walks skip the object from now on, but it stays in the tree until
// FlushDestroyed. A second call, or an object of another scene, is ignored.
void Scene::Destroy(GameObject& object) {
    if (object.destroyed_ || object.scene_ != this) return;
    object.MarkDestroyedRecursive();
    object.NoteStructureChanged();
    destroyed_.push_back(object.shared_from_this());
}

void Scene::KeepAcrossLoads(GameObject& object) {
    GameObject* root = &object;
    while (root->parent_) root = root->parent_;
    // DestroyAllButKept looks at roots alone, so keeping a child keeps its whole tree.
    root->kept_across_loads_ = true;
}

namespace {

// Index-based so that objects added during the walk do not invalidate it. No object is freed
// during a walk: destruction waits for the end of the frame and re-parenting keeps the object.
bool WalkActive(GameObject& o, const std::function<bool(GameObject&)>& fn) {
    // An inactive or destroyed object hides its whole subtree; false lets the walk go on with the
    // next sibling.
    if (!o.activeSelf() || o.destroyed()) return false;
    if (fn(o)) return true;
    const auto& children = o.children();
    for (size_t i = 0; i < children.size(); ++i) {
        if (WalkActive(*children[i], fn)) return true;
    }
    return false;
}

// An object's place in the walk above from the roots (ForEachActive): the index of each object
// on its chain among its siblings, from its root down. Places compare as the walk meets them, a
// parent before its children. An object the walk does not reach takes the place of the walk's
// first object, where a count of the whole walk would have put it.
std::vector<size_t> WalkPlace(const GameObject& object, const std::vector<std::shared_ptr<GameObject>>& roots) {
    auto first = [&]() -> std::vector<size_t> {
        for (size_t i = 0; i < roots.size(); ++i)
            if (roots[i]->activeSelf() && !roots[i]->destroyed()) return {i};
        return {};
    };
    std::vector<size_t> place;
    for (const GameObject* o = &object; o; o = o->parent()) {
        if (!o->activeSelf() || o->destroyed()) return first();
        const auto& siblings = o->parent() ? o->parent()->children() : roots;
        size_t i = 0;
        while (i < siblings.size() && siblings[i].get() != o) ++i;
        if (i == siblings.size()) return first();
        place.push_back(i);
    }
    std::reverse(place.begin(), place.end());
    return place;
}

}  // namespace

void Scene::FileActive(GameObject& o, std::vector<Component*> (&lists)[kRegistryCount]) {
    if (!o.active_self_ || o.destroyed_) return;
    for (auto& c : o.components_) {
        // Bit r selects list r: a value of 3 files the component in lists 0 and 1.
        const uint32_t bits = c->registry_bits_;
        for (size_t r = 0; r < kRegistryCount; ++r)
            if (bits & (1u << r)) lists[r].push_back(c.get());
    }
    for (auto& child : o.children_) FileActive(*child, lists);
}

// Appends to `out` without clearing it. There are two levels of reuse: the scene-wide list of a
// set is rebuilt only when the serial has moved, and that rebuild walks only the roots whose own
// lists are dirty.
void Scene::Collect(ComponentSet r, std::vector<Component*>& out) const {
    // Every change that could change the result (activation, destruction, components, children,
    // parents, the order of the roots) changes the structure serial first.
    const size_t index = static_cast<size_t>(r);
    std::vector<Component*>& all = collected_[index];
    if (collected_at_[index] != structure_serial_) {
        all.clear();
        CollectFromRoots(r, all);
        collected_at_[index] = structure_serial_;
    }
    out.insert(out.end(), all.begin(), all.end());
}

void Scene::CollectFromRoots(ComponentSet r, std::vector<Component*>& out) const {
    for (const auto& root : roots_) {
        if (!root->active_self_ || root->destroyed_) continue;
        if (!root->registry_) root->registry_ = std::make_unique<GameObject::RegistryLists>();
        GameObject::RegistryLists& reg = *root->registry_;
        // One walk refills the lists of every set, so a later request for another set finds this
        // root ready.
        if (reg.dirty) {
            for (auto& list : reg.lists) list.clear();
            FileActive(*root, reg.lists);
            reg.dirty = false;
        }
        const auto& list = reg.lists[static_cast<size_t>(r)];
        out.insert(out.end(), list.begin(), list.end());
    }
}

void Scene::ForEachActiveUntil(const std::function<bool(GameObject&)>& fn) const {
    for (size_t i = 0; i < roots_.size(); ++i) {
        if (WalkActive(*roots_[i], fn)) return;
    }
}

// Returns the first match in walk order, parents before children, or null; inactive objects are
// not found.
GameObject* Scene::Find(const std::string& name) const {
    GameObject* found = nullptr;
    ForEachActiveUntil([&](GameObject& o) {
        if (o.name() != name) return false;
        found = &o;
        return true;
    });
    return found;
}

GameObject* Scene::FindWithTag(const std::string& tag) const {
    GameObject* found = nullptr;
    ForEachActiveUntil([&](GameObject& o) {
        if (o.tag() != tag) return false;
        found = &o;
        return true;
    });
    return found;
}

std::vector<GameObject*> Scene::FindAllWithTag(const std::string& tag) const {
    std::vector<GameObject*> out;
    ForEachActive([&](GameObject& o) {
        if (o.tag() == tag) out.push_back(&o);
    });
    return out;
}

// Components not yet created go to `out`. Those created earlier whose Start was dropped while they
// were inactive go straight back to the start queue.
void Scene::QueueCreatedRecursive(GameObject& object, std::vector<std::shared_ptr<Component>>& out) {
    if (!object.active_self_ || object.destroyed_) return;
    for (auto& c : object.components_) {
        if (!c->created_) {
            out.push_back(c);
        } else if (!c->started_ && !c->start_queued_) {
            c->start_queued_ = true;
            pending_start_.push_back(c);
        }
    }
    const auto children = object.children_;
    for (auto& ch : children) QueueCreatedRecursive(*ch, out);
}

// Gathers the components first and calls hooks afterwards, since a hook may change the tree; the
// shared pointers keep the gathered components alive meanwhile.
void Scene::OnBecameActive(GameObject& object) {
    if (building_ || !object.activeInHierarchy()) return;
    std::vector<std::shared_ptr<Component>> fresh;
    QueueCreatedRecursive(object, fresh);
    for (auto& c : fresh) {
        if (c->created_) continue;  // a created hook above may have activated it already
        // Set before the hook runs, so that a nested activation from inside Created does not call
        // it again.
        c->created_ = true;
        if (!c->start_queued_) {
            c->start_queued_ = true;
            pending_start_.push_back(c);
        }
        // A hook earlier in this loop may have destroyed the object.
        if (!c->object_->destroyed_) c->Created();
    }
}

size_t Scene::RunStarts() {
    size_t ran = 0;
    // Starts may create more objects; those start in this same phase.
    for (int round = 0; round < 16 && !pending_start_.empty(); ++round) {
        std::vector<std::shared_ptr<Component>> ready;
        for (auto& w : pending_start_) {
            auto c = w.lock();
            if (!c || c->object_->destroyed_ || c->started_) continue;
            if (c->object_->activeInHierarchy())
                ready.push_back(std::move(c));
            else
                c->start_queued_ = false;  // queued again when its object becomes active
        }
        pending_start_.clear();
        if (ready.empty()) break;

        if (ready.size() > 1) {
            // Places are found from each object up, not by walking the whole scene: a frame
            // that spawns a tile would otherwise walk every object to order its few starts.
            std::vector<std::pair<std::vector<size_t>, std::shared_ptr<Component>>> keyed;
            keyed.reserve(ready.size());
            for (auto& c : ready) keyed.emplace_back(WalkPlace(*c->object_, roots_), std::move(c));
            std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
                const int ea = a.second->ExecutionOrder(), eb = b.second->ExecutionOrder();
                if (ea != eb) return ea < eb;
                return a.first < b.first;
            });
            for (size_t i = 0; i < keyed.size(); ++i) ready[i] = std::move(keyed[i].second);
        }
        for (auto& c : ready) {
            if (c->started_ || c->object_->destroyed_) continue;
            if (!c->object_->activeInHierarchy()) {
                c->start_queued_ = false;
                continue;
            }
            c->started_ = true;
            c->Start();
            ++ran;
        }
    }
    return ran;
}

// Loops because notifications may destroy more objects, which then form the next batch.
void Scene::FlushDestroyed() {
    while (!destroyed_.empty()) {
        auto batch = std::move(destroyed_);
        destroyed_.clear();
        ForgetMoved();  // the list may name objects freed below
        engine_->tasks().Purge();
        for (auto& obj : batch) {
            engine_->NotifyDestroy(*obj);
            if (GameObject* p = obj->parent_) {
                p->NoteStructureChanged();
                auto& siblings = p->children_;
                siblings.erase(std::remove(siblings.begin(), siblings.end(), obj), siblings.end());
                obj->parent_ = nullptr;
                obj->transform_.Touch();
            } else {
                DetachRoot(*obj);
            }
        }
        // Inside a hook pass the batch is kept alive until the pass ends, as code of these objects
        // may still be running.
        if (hook_passes_ > 0) freed_in_pass_.insert(freed_in_pass_.end(), batch.begin(), batch.end());
    }
}

// Flushes at once, so objects destroyed before this call leave the tree here too, even kept ones.
void Scene::DestroyAllButKept() {
    const auto roots = roots_;
    for (auto& r : roots)
        if (!r->kept_across_loads_) Destroy(*r);
    FlushDestroyed();
}

}  // namespace engine

// A map whose walks follow its slots rather than its keys: a new entry takes the slot that a
// removal freed most recently, or else a new slot after all others; Clear frees every slot.
// The score queue and the recently posted scores keep this order because the stored queue text,
// the batch order and the choice among equal lowest scores all depend on it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace driftace {

template <class Key, class Value, class Less = std::less<Key>>
class SlotMap {
public:
    // Adds under `key`; false (and nothing changes) when the key is already held.
    bool Add(const Key& key, Value value) {
        if (index_.count(key)) return false;
        size_t slot;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
            slots_[slot].emplace(key, std::move(value));
        } else {
            slot = slots_.size();
            slots_.emplace_back(std::in_place, key, std::move(value));
        }
        index_.emplace(key, slot);
        return true;
    }
    // Removes `key`; false when it is not held.
    bool Remove(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        slots_[it->second].reset();
        free_.push_back(it->second);
        index_.erase(it);
        return true;
    }
    void Clear() {
        slots_.clear();
        free_.clear();
        index_.clear();
    }
    bool Contains(const Key& key) const { return index_.count(key) != 0; }
    const Value* Find(const Key& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &slots_[it->second]->second;
    }
    Value* Find(const Key& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &slots_[it->second]->second;
    }
    size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }

    // Visits (key, value) in slot order. The map must not change during the walk.
    template <class Fn>
    void ForEach(Fn&& fn) const {
        for (const auto& s : slots_)
            if (s) fn(s->first, s->second);
    }
    // The values in slot order (a copy, safe to keep while the map changes).
    std::vector<Value> Values() const {
        std::vector<Value> out;
        out.reserve(size());
        ForEach([&](const Key&, const Value& v) { out.push_back(v); });
        return out;
    }

private:
    std::vector<std::optional<std::pair<Key, Value>>> slots_;
    std::vector<size_t> free_;  // most recently freed last
    std::map<Key, size_t, Less> index_;
};

}  // namespace driftace

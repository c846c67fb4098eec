#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace hostlet::util {

// Values kept by their type: filled while an object is set up, then only read,
// so concurrent readers need no lock.
class TypeMap {
public:
    template <class T>
    void insert(T value) {
        entries_[typeid(T)] = std::make_shared<const T>(std::move(value));
    }

    template <class T>
    const T* find() const {
        const auto entry = entries_.find(typeid(T));
        return entry == entries_.end() ? nullptr : static_cast<const T*>(entry->second.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<const void>> entries_;
};

}  // namespace hostlet::util

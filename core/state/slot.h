#pragma once

#include <memory>
#include <mutex>

namespace pelko::inline state {

/// Holds a subject's own data, of a type that the holder has only seen declared. The value is made
/// on first use, where its definition is included, so the subject's folder alone is recompiled when
/// it changes. `T` must be default-constructible. Any thread may reach the value.
template <class T>
class Slot {
public:
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }

private:
    T& value() const {
        std::call_once(made_, [this] { value_ = std::make_shared<T>(); });
        return *value_;
    }

    mutable std::once_flag made_;
    mutable std::shared_ptr<T> value_;  // Unlike a unique_ptr, it can destroy an incomplete type.
};

}  // namespace pelko::inline state

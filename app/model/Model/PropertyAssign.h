#pragma once

#include <utility>

namespace tarnwhistle {

// Stores `value` in `field` and emits `changed` on `owner`, only when the value differs: every
// property of the model's parts announces a change only when its value changed.
template <class Owner, class T> void assignProperty(Owner& owner, T& field, T value, void (Owner::*changed)())
{
    if (field == value) {
        return;
    }
    field = std::move(value);
    emit(owner.*changed)();
}

} // namespace tarnwhistle

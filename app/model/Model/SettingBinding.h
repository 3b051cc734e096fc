#pragma once

#include <functional>

namespace tarnwhistle {

// One settings field as a control sees it: `get` reads the current value, `set` writes a new one
// and lets the model apply what follows from it and save the record. A control keeps the pair
// for as long as it shows the field.
template <class T> struct SettingBinding {
    std::function<T()> get;
    std::function<void(T)> set;
};

} // namespace tarnwhistle

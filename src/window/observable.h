#pragma once

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace window {

// A value that controls bind to two-way, with observers that run after every
// write. Writes, observers and bindings belong to the UI thread.
//
// get() of a trivially copyable value (the int and bool settings) is also safe
// from another thread: the value lives in a std::atomic, so the conversion
// worker can read the settings while the user is still moving the controls.
template <class T>
class Observable {
public:
    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    T get() const {
        if constexpr (is_atomic) {
            return value_.load();
        } else {
            return value_;
        }
    }

    // Stores the value, then runs every observer in the order they were added,
    // also when the value did not change.
    void set(T value) {
        if constexpr (is_atomic) {
            value_.store(value);
        } else {
            value_ = std::move(value);
        }
        for (const auto& observer : observers_) {
            observer();
        }
    }

    // The observer reads get() itself. It must not add observers of its own.
    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

private:
    static constexpr bool is_atomic = std::is_trivially_copyable_v<T>;

    std::conditional_t<is_atomic, std::atomic<T>, T> value_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace window

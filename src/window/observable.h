#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace window {

// A value that controls bind to two-way, with observers that run after every
// write. Everything here belongs to the UI thread: a run gets the settings it
// needs as values when it starts.
template <class T>
class Observable {
public:
    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    T get() const { return value_; }

    // Stores the value, then runs every observer in the order they were added,
    // also when the value did not change.
    void set(T value)
    {
        value_ = std::move(value);
        for (const auto& observer : observers_) {
            observer();
        }
    }

    // The observer reads get() itself. It must not add observers of its own.
    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

private:
    T value_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace window

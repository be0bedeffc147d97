#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace conversion {

// Threads of one conversion's own that share the rows of each band with the
// thread that asks, for work that the rows take apart: Little CMS's
// transform, the most of what converting colours costs. Two photos convert
// side by side, so each takes half the machine's cores.
class RowWorkers {
public:
    // `threads` in all, the caller's included; as many as start where the
    // system gives fewer.
    explicit RowWorkers(int threads = default_threads());
    ~RowWorkers();
    RowWorkers(const RowWorkers&) = delete;
    RowWorkers& operator=(const RowWorkers&) = delete;

    static int default_threads();

    // Calls work(first, count) over the rows [0, rows), split into one run
    // of rows a thread, and returns once all are done. `work` must not
    // throw; nothing here allocates.
    template <class Work>
    void run(int rows, Work& work) noexcept
    {
        run(rows, {&work, [](void* w, int first, int count) { (*static_cast<Work*>(w))(first, count); }});
    }

private:
    struct Task {
        void* work;
        void (*call)(void* work, int first, int count);
    };
    void run(int rows, Task task) noexcept;
    void serve(int part);

    std::mutex mutex_;
    std::condition_variable started_;
    std::condition_variable finished_;
    unsigned generation_ = 0;
    int pending_ = 0;
    bool stopping_ = false;
    int rows_ = 0;
    int parts_ = 1;
    Task task_{};
    std::vector<std::jthread> threads_;
};

}  // namespace conversion

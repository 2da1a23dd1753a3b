#pragma once
// MainThreadQueue: work handed from the HTTP threads to the main thread,
// where the controller lives. Posting wakes the run loop through an eventfd
// that the loop watches (a ScopedWatch); the main thread then runs the tasks
// in the order they were posted. The queue is bounded both in tasks and in
// the bytes they carry (a request body each), so a flood of requests is
// refused instead of growing without limit.
//
// post and call from any thread except the main one (call waits for the main
// thread); runPending and close on the main thread only.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velto::host::preview {

class MainThreadQueue {
public:
    explicit MainThreadQueue(std::size_t capacity = 4096, std::size_t maxBytes = 32u << 20);
    ~MainThreadQueue();
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    // The descriptor to watch; -1 when no eventfd could be made.
    int descriptor() const { return wake_; }

    // Queues `task`, which holds `bytes` (the body it carries) until it has
    // run; false when the queue is closed or the task would take it over its
    // task or byte bound.
    bool post(std::function<void()> task, std::size_t bytes = 0);

    // Runs `work` (holding `bytes`) on the main thread and returns its
    // result; nothing when the queue refuses it, is closed before it runs, or
    // `timeout` passes first.
    template <class T>
    std::optional<T> call(std::function<T()> work, std::chrono::milliseconds timeout,
                          std::size_t bytes = 0);

    // The bytes the queued tasks hold.
    std::size_t queuedBytes() const;

    // Main thread: runs every queued task (those posted meanwhile included).
    std::size_t runPending();
    // Main thread: refuses further tasks and abandons the queued ones (their
    // callers stop waiting).
    void close();

private:
    struct Task {
        std::function<void()> run;
        std::function<void()> abandon; // may be empty
        std::size_t bytes = 0;
    };
    bool enqueue(Task task);

    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
    const std::size_t capacity_;
    const std::size_t maxBytes_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    int wake_ = -1;
};

template <class T>
std::optional<T> MainThreadQueue::call(std::function<T()> work, std::chrono::milliseconds timeout,
                                       std::size_t bytes) {
    struct Slot {
        std::mutex mutex;
        std::condition_variable finished;
        bool over = false;
        std::optional<T> value;
    };
    const auto slot = std::make_shared<Slot>();
    auto finish = [slot](std::optional<T> value) {
        {
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->value = std::move(value);
            slot->over = true;
        }
        slot->finished.notify_all();
    };
    if (!enqueue({[work, finish] { finish(work()); }, [finish] { finish(std::nullopt); }, bytes}))
        return std::nullopt;
    std::unique_lock<std::mutex> lock(slot->mutex);
    if (!slot->finished.wait_for(lock, timeout, [&] { return slot->over; })) return std::nullopt;
    return std::move(slot->value);
}

} // namespace velto::host::preview

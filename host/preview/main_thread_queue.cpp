#include "host/preview/main_thread_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace velto::host::preview {

MainThreadQueue::MainThreadQueue(std::size_t capacity)
    : capacity_(capacity), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MainThreadQueue::~MainThreadQueue() {
    close();
    if (wake_ >= 0) ::close(wake_);
}

bool MainThreadQueue::post(std::function<void()> task) {
    return enqueue({std::move(task), {}});
}

bool MainThreadQueue::enqueue(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || wake_ < 0 || tasks_.size() >= capacity_) return false;
        tasks_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable.
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return true;
}

std::size_t MainThreadQueue::runPending() {
    if (wake_ >= 0) {
        std::uint64_t count = 0;
        while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_ || tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task.run();
        ++ran;
    }
}

void MainThreadQueue::close() {
    std::deque<Task> abandoned;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        abandoned.swap(tasks_);
    }
    for (Task& task : abandoned)
        if (task.abandon) task.abandon();
}

} // namespace velto::host::preview

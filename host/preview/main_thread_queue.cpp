#include "host/preview/main_thread_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace velto::host::preview {

MainThreadQueue::MainThreadQueue(std::size_t capacity, std::size_t maxBytes)
    : capacity_(capacity), maxBytes_(maxBytes), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MainThreadQueue::~MainThreadQueue() {
    close();
    if (wake_ >= 0) ::close(wake_);
}

bool MainThreadQueue::post(std::function<void()> task, std::size_t bytes) {
    return enqueue({std::move(task), {}, bytes});
}

std::size_t MainThreadQueue::queuedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

bool MainThreadQueue::enqueue(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || wake_ < 0 || tasks_.size() >= capacity_ || task.bytes > maxBytes_ - bytes_)
            return false;
        bytes_ += task.bytes;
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
        const std::size_t held = task.bytes;
        task = Task(); // the body goes before the bytes are given back
        {
            std::lock_guard<std::mutex> lock(mutex_);
            bytes_ -= std::min(held, bytes_);
        }
        ++ran;
    }
}

void MainThreadQueue::close() {
    std::deque<Task> abandoned;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        abandoned.swap(tasks_);
        bytes_ = 0;
    }
    for (Task& task : abandoned)
        if (task.abandon) task.abandon();
}

} // namespace velto::host::preview

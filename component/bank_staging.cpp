#include "component/bank_staging.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace velto {

struct RuntimeBankStaging::Job {
    RuntimeBankRequest request;
    RuntimeBankLoad load;
    std::atomic<bool> done{false};
    int event = -1; // signalled once `load` is complete

    Job() : event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Job() {
        if (event >= 0) ::close(event);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
};

namespace {

// Workers whose staging went away before they finished. Joined by the next
// start and, at the latest, when the module's statics go (at unload, so that
// no worker runs code that is no longer mapped).
class AbandonedWorkers {
public:
    ~AbandonedWorkers() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [thread, job] : workers_)
            if (thread.joinable()) thread.join();
    }
    void add(std::thread thread, std::shared_ptr<const void> job, const std::atomic<bool>* done) {
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.push_back({std::move(thread), std::move(job)});
        done_.push_back(done);
    }
    // Joins the workers that have finished; never waits for a running one.
    void reapFinished() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < workers_.size();) {
            if (!done_[i]->load(std::memory_order_acquire)) {
                ++i;
                continue;
            }
            workers_[i].first.join();
            workers_.erase(workers_.begin() + std::ptrdiff_t(i));
            done_.erase(done_.begin() + std::ptrdiff_t(i));
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::thread, std::shared_ptr<const void>>> workers_;
    std::vector<const std::atomic<bool>*> done_;
};

AbandonedWorkers& abandonedWorkers() {
    static AbandonedWorkers workers;
    return workers;
}

void signal(int event) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(event, &one, sizeof one);
}

} // namespace

RuntimeBankStaging::~RuntimeBankStaging() {
    abandon();
}

bool RuntimeBankStaging::start(const RuntimeBankRequest& request) {
    if (busy()) return false;
    abandonedWorkers().reapFinished();
    auto job = std::make_shared<Job>();
    if (job->event < 0) return false;
    job->request = request;
    try {
        worker_ = std::thread([job] {
            // Nothing may escape the worker: a loader that throws leaves the
            // request answered as unreadable rather than ending the host.
            try {
                job->load = loadRuntimeBank(job->request.path, 0, job->request.instrument);
            } catch (const std::exception&) {
                job->load = RuntimeBankLoad{};
                job->load.message = "the bank could not be loaded (out of memory)";
            } catch (...) {
                job->load = RuntimeBankLoad{};
                job->load.message = "the bank could not be loaded";
            }
            job->done.store(true, std::memory_order_release);
            signal(job->event);
        });
    } catch (const std::exception&) {
        return false; // no thread to be had
    }
    job_ = std::move(job);
    return true;
}

int RuntimeBankStaging::descriptor() const {
    return job_ ? job_->event : -1;
}

bool RuntimeBankStaging::take(RuntimeBankRequest& request, RuntimeBankLoad& load) {
    if (!job_ || !job_->done.load(std::memory_order_acquire)) return false;
    worker_.join(); // done: it is leaving, if it has not left already
    request = std::move(job_->request);
    load = std::move(job_->load);
    job_.reset();
    return true;
}

void RuntimeBankStaging::abandon() {
    if (!job_) return;
    if (job_->done.load(std::memory_order_acquire)) {
        worker_.join();
    } else {
        const std::atomic<bool>* done = &job_->done;
        abandonedWorkers().add(std::move(worker_), job_, done);
    }
    job_.reset();
}

} // namespace velto

#include "component/bank_staging.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <utility>

namespace velto {

struct RuntimeBankStaging::Job {
    RuntimeBankRequest request;
    RuntimeBankLoad load;
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false}; // the staging gave up on the load
    int event = -1;                  // signalled once `load` is complete

    Job() : event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Job() {
        if (event >= 0) ::close(event);
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
};

namespace {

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
    auto job = std::make_shared<Job>();
    if (job->event < 0) return false;
    job->request = request;
    try {
        worker_ = std::thread([job] {
            // Nothing may escape the worker: a loader that throws leaves the
            // request answered as unreadable rather than ending the host.
            try {
                job->load =
                    loadRuntimeBank(job->request.path, 0, job->request.instrument, &job->cancel);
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
    // The loader looks at the flag between pieces of its reads, so the join
    // waits for one piece at most; no worker outlives its staging.
    job_->cancel.store(true, std::memory_order_relaxed);
    worker_.join();
    job_.reset();
}

} // namespace velto

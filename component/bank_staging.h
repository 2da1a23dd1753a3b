#pragma once
// A runtime bank folder read, verified and decoded on a worker thread, so
// that the host's main thread never waits for a large bank. The loader is a
// pure function of the files it reads (nothing it touches is shared), so it
// runs on the worker as it is; the staged bank is taken and published on the
// main thread. `descriptor` becomes readable when the worker is done, for a
// run loop to watch.
//
// Main thread: every member function. The worker touches only its own job.
// A staging destroyed while its worker runs abandons the job: the loader is
// told to stop, which it notices within one piece of a read, and the worker is
// joined; its bank is dropped, with nobody called back.

#include "banks/runtime_bank_loader.h"
#include "component/bank_recall.h"

#include <memory>
#include <thread>

namespace velto {

class RuntimeBankStaging {
public:
    RuntimeBankStaging() = default;
    ~RuntimeBankStaging();
    RuntimeBankStaging(const RuntimeBankStaging&) = delete;
    RuntimeBankStaging& operator=(const RuntimeBankStaging&) = delete;

    // A load runs, or its result waits to be taken.
    bool busy() const { return job_ != nullptr; }
    // Starts loading `request.path` for `request.instrument`; false when busy
    // or no worker could be started.
    bool start(const RuntimeBankRequest& request);
    // Readable once the worker is done; -1 while idle.
    int descriptor() const;
    // The finished load and its request; false while idle or still running.
    bool take(RuntimeBankRequest& request, RuntimeBankLoad& load);
    // Stops and drops a running load (see above); returns once the worker has
    // left.
    void abandon();

private:
    struct Job;

    std::shared_ptr<Job> job_;
    std::thread worker_;
};

} // namespace velto

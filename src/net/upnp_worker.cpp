/*
 * Runs port mapping work on one thread fed by a locked queue. setup, renew and remove wrap a
 * Mapping call in a job, post queues it and wakes loop, and loop runs it with the queue lock
 * released, so posting does not wait for a running job. Results pass through report under a second
 * mutex.
 */
#include "net/upnp_worker.hpp"

#include <algorithm>

#include "net/upnp_igd.hpp"

namespace net::upnp {

Worker::Worker(const Options& options)
    : mapping_(options.client ? options.client : ClientFactory(make_igd_client),
               options.lease_seconds, options.say ? options.say : Say(print_line)),
      thread_([this] { loop(); }) {}

Worker::~Worker() {
  {
    // Waits out a done callback already running, so a callback must not block on the thread that
    // destroys the Worker.
    std::lock_guard lock(report_mutex_);
    reporting_ = false;
  }
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // A mapping made now would only be taken back by the removal behind it.
    std::erase_if(jobs_, [](const Job& job) { return !job.removal; });
  }
  wake_.notify_one();
  thread_.join();
}

void Worker::setup(int port, std::string local_address, Done done) {
  post({false, [this, port, local_address = std::move(local_address), done = std::move(done)] {
          report(done, mapping_.setup(port, local_address));
        }});
}

void Worker::renew(Done done) {
  post({false, [this, done = std::move(done)] { report(done, mapping_.renew()); }});
}

void Worker::remove(int port, std::string local_address) {
  post({true, [this, port, local_address = std::move(local_address)] {
          mapping_.remove(port, local_address);
        }});
}

void Worker::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Worker::report(const Done& done, Outcome outcome) {
  std::lock_guard lock(report_mutex_);
  if (reporting_ && done) done(outcome);
}

void Worker::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      // Tests the queue and not closing_, so removals still queued at closing run before the
      // thread ends.
      if (jobs_.empty()) return;  // closing, and nothing left to do
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job.run();
  }
}

}  // namespace net::upnp

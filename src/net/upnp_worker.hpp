#pragma once
// The router's slow calls on a thread of their own, one after another in the order they
// were asked for, so a window that asks never waits for a router.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/upnp_mapping.hpp"
#include "net/upnp_options.hpp"

namespace net::upnp {

class Worker {
 public:
  using Done = std::function<void(Outcome)>;

  explicit Worker(const Options& options);
  // Waits for a removal that was asked for to reach the routers, drops mappings and
  // renewals not yet begun, and reports nothing more.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Each runs after everything asked before it; done is called on the worker thread.
  void setup(int port, std::string local_address, Done done);
  void renew(Done done);
  void remove(int port, std::string local_address);

 private:
  struct Job {
    bool removal = false;
    std::function<void()> run;
  };
  void post(Job job);
  void loop();
  void report(const Done& done, Outcome outcome);

  Mapping mapping_;  // only ever touched on the worker thread
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool closing_ = false;
  // Held while a result is handed over, so none is once the destructor has begun.
  std::mutex report_mutex_;
  bool reporting_ = true;
  std::thread thread_;
};

}  // namespace net::upnp

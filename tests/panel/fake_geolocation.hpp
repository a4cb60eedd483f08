#pragma once
// A geolocation service on loopback for the log window's tests; what it answers
// depends on the address asked for, and it counts what it is asked.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include <httplib.h>

namespace panel_test {

// The geolocation service as the window sees it; what it answers depends on the address:
//   203.0.113.x, 2001:db8::x, 172.20.0.5   success
//   198.51.100.x             status "fail"
//   192.0.2.66               not JSON      192.0.2.77    429 with a JSON body
//   192.0.2.88               a JSON answer larger than any the window takes
//   192.0.2.99               no answer before the client's time-out
//   100.64.0.x               held until release_held()
class FakeGeolocation {
 public:
  FakeGeolocation() {
    server_.Get(R"(/json/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string ip = req.matches[1];
      {
        std::lock_guard lock(mutex_);
        ++requests_[ip];
      }
      answer(ip, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeGeolocation() {
    wake_everyone();
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests(const std::string& ip) const {
    std::lock_guard lock(mutex_);
    const auto found = requests_.find(ip);
    return found == requests_.end() ? 0 : found->second;
  }
  int total_requests() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [ip, count] : requests_) total += count;
    return total;
  }
  // Requests for 100.64.0.x waiting now, and the most that ever waited at once.
  int held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  int max_held() const {
    std::lock_guard lock(mutex_);
    return max_held_;
  }
  void release_held() {
    {
      std::lock_guard lock(mutex_);
      held_released_ = true;
    }
    changed_.notify_all();
  }
  // Between tests: every waiting request answered, so none holds a thread of the
  // server (whose pool is small) into the next test.
  void reset() {
    wake_everyone();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_ == 0; });
    ++epoch_;
    requests_.clear();
    max_held_ = 0;
    held_released_ = false;
  }

 private:
  void wake_everyone() {
    {
      std::lock_guard lock(mutex_);
      ++epoch_;
      held_released_ = true;
    }
    changed_.notify_all();
  }

  void answer(const std::string& ip, httplib::Response& res) {
    const auto starts = [&ip](const char* prefix) { return ip.rfind(prefix, 0) == 0; };
    if (starts("203.0.113.") || starts("2001:db8:") || ip == "172.20.0.5") {
      res.set_content(nlohmann::ordered_json{{"status", "success"},
                                             {"country", "España"},
                                             {"city", "Ciudad " + ip},
                                             {"isp", "Ejemplo <b>ISP</b>"}}
                          .dump(),
                      "application/json");
    } else if (starts("198.51.100.")) {
      res.set_content(R"({"status":"fail","message":"reserved range"})", "application/json");
    } else if (ip == "192.0.2.66") {
      res.set_content("<html>no es JSON</html>", "text/html");
    } else if (ip == "192.0.2.77") {
      res.status = 429;
      res.set_content(R"({"status":"fail","message":"too many requests"})", "application/json");
    } else if (ip == "192.0.2.88") {
      res.set_content(
          nlohmann::ordered_json{{"status", "success"}, {"city", std::string(70000, 'x')}}.dump(),
          "application/json");
    } else if (ip == "192.0.2.99") {
      wait(std::chrono::seconds(4), [] { return false; });
      res.set_content(R"({"status":"success","city":"Tarde"})", "application/json");
    } else if (starts("100.64.0.")) {
      {
        std::lock_guard lock(mutex_);
        max_held_ = std::max(max_held_, ++held_);
      }
      wait(std::chrono::seconds(30), [this] { return held_released_; });
      {
        std::lock_guard lock(mutex_);
        --held_;
      }
      res.set_content(R"({"status":"success","city":"Retenida","country":"X","isp":"Y"})",
                      "application/json");
    } else {
      res.status = 404;
    }
  }

  // Waits for done, at most for limit, and never past the end of the test that asked.
  template <class Done>
  void wait(std::chrono::seconds limit, Done done) {
    std::unique_lock lock(mutex_);
    const int epoch = epoch_;
    ++waiting_;
    changed_.wait_for(lock, limit, [&] { return epoch_ != epoch || done(); });
    --waiting_;
    changed_.notify_all();
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> requests_;
  int held_ = 0;
  int max_held_ = 0;
  int waiting_ = 0;
  int epoch_ = 0;
  bool held_released_ = false;
};

}  // namespace panel_test

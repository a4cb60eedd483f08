#pragma once
// The panel's side of the router port mapping: the router's calls go to a worker thread,
// their outcome comes back on the GUI thread, and a timer renews the lease while mapped.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "net/upnp_options.hpp"

namespace net::upnp {
class Worker;
}

namespace panel {

class UpnpControl : public QObject {
 public:
  // on_outcome runs on the GUI thread with whether the latest mapping asked for is in
  // place; outcomes of mappings asked for before a later map or unmap never arrive.
  UpnpControl(const net::upnp::Options& options, std::function<void(bool mapped)> on_outcome);
  ~UpnpControl() override;  // a removal already asked for still reaches the router

  void map(int port, const std::string& local_address);
  void unmap(int port, const std::string& local_address);
  bool renewing() const { return renewal_.isActive(); }

 private:
  void deliver(unsigned request, net::upnp::Outcome outcome);
  void renew();

  std::function<void(bool)> on_outcome_;
  int lease_seconds_;
  QTimer renewal_;
  unsigned request_ = 0;                       // the latest map or unmap
  std::unique_ptr<net::upnp::Worker> worker_;  // declared last, so it ends first
};

}  // namespace panel

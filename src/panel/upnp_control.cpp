#include "panel/upnp_control.hpp"

#include <algorithm>

#include "net/upnp_worker.hpp"

namespace panel {
namespace {

constexpr int MIN_RENEWAL_MS = 1000;

}  // namespace

UpnpControl::UpnpControl(const net::upnp::Options& options,
                         std::function<void(bool mapped)> on_outcome)
    : on_outcome_(std::move(on_outcome)),
      lease_seconds_(options.lease_seconds),
      worker_(std::make_unique<net::upnp::Worker>(options)) {
  // Renewed at half the lease, so one late or lost renewal still leaves time for the next.
  renewal_.setInterval(std::max(MIN_RENEWAL_MS, lease_seconds_ * 1000 / 2));
  connect(&renewal_, &QTimer::timeout, this, &UpnpControl::renew);
}

UpnpControl::~UpnpControl() = default;

void UpnpControl::map(int port, const std::string& local_address) {
  const unsigned request = ++request_;
  renewal_.stop();
  worker_->setup(port, local_address, [this, request](net::upnp::Outcome outcome) {
    // From the worker thread: the GUI thread takes it from here.
    QMetaObject::invokeMethod(
        this, [this, request, outcome] { deliver(request, outcome); }, Qt::QueuedConnection);
  });
}

void UpnpControl::unmap(int port, const std::string& local_address) {
  ++request_;
  renewal_.stop();
  worker_->remove(port, local_address);
}

void UpnpControl::renew() {
  const unsigned request = request_;
  worker_->renew([this, request](net::upnp::Outcome outcome) {
    QMetaObject::invokeMethod(
        this, [this, request, outcome] { deliver(request, outcome); }, Qt::QueuedConnection);
  });
}

void UpnpControl::deliver(unsigned request, net::upnp::Outcome outcome) {
  if (request != request_) return;  // a later map or unmap has taken over
  if (outcome.mapped && !outcome.permanent && lease_seconds_ > 0) {
    if (!renewal_.isActive()) renewal_.start();
  } else {
    renewal_.stop();
  }
  on_outcome_(outcome.mapped);
}

}  // namespace panel

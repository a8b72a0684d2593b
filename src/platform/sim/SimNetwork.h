#pragma once
// The simulated platform's network: real HTTP (over loopback, to the local
// services) with completions handed back deterministically, and a
// reachability answer a test or the simulator sets.
#include <atomic>
#include <memory>

#include "platform/Dispatch.h"
#include "platform/Http.h"

namespace murro {

// Requests go out at once through the real transport; their completions are
// held until the simulation drains (deliverCompleted, registered as an idle
// source of the dispatch), then queued in submission order on the completion
// queue, so the order of completions never depends on network timing.
class SimHttpTransport final : public IHttpTransport {
 public:
  SimHttpTransport(std::shared_ptr<IHttpTransport> network, std::shared_ptr<ISerialQueue> completionQueue);
  void send(HttpRequest request, std::function<void(HttpResponse)> completion) override;
  // Waits for every request in flight, then queues all their completions.
  // False when nothing was in flight.
  bool deliverCompleted();

  struct State;

 private:
  std::shared_ptr<IHttpTransport> network_;
  std::shared_ptr<ISerialQueue> completionQueue_;
  std::shared_ptr<State> state_;
};

class SimNetworkReachability final : public INetworkReachability {
 public:
  NetworkPathKind pathTo(const std::string& host) override;
  void setPathKind(NetworkPathKind kind);

 private:
  std::atomic<NetworkPathKind> kind_{NetworkPathKind::wifi};
};

}  // namespace murro

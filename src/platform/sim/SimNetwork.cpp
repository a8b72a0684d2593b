/*
 * Wraps a real HTTP transport so that completions are collected instead of run as responses
 * arrive. send records each request as an entry in a shared deque, and the network callback fills
 * in that entry's response under the mutex. deliverCompleted blocks until every recorded entry has
 * its response, takes the whole batch, and queues the completions in submission order.
 * Reachability is a single atomic value that setPathKind overwrites.
 */
#include "platform/sim/SimNetwork.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace murro {

// Held through a shared_ptr so that the network callback, which captures it, keeps it alive even
// if the transport is destroyed first.
struct SimHttpTransport::State {
  struct InFlight {
    std::function<void(HttpResponse)> completion;
    std::optional<HttpResponse> response;
  };
  std::mutex mutex;
  std::condition_variable answered;
  // Submission order; entries are shared with the network thread's callback.
  std::deque<std::shared_ptr<InFlight>> inFlight;
};

SimHttpTransport::SimHttpTransport(std::shared_ptr<IHttpTransport> network,
                                   std::shared_ptr<ISerialQueue> completionQueue)
    : network_(std::move(network)), completionQueue_(std::move(completionQueue)), state_(std::make_shared<State>()) {}

void SimHttpTransport::send(HttpRequest request, std::function<void(HttpResponse)> completion) {
  auto entry = std::make_shared<State::InFlight>();
  entry->completion = std::move(completion);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The entry is queued before the real send, so a drain that runs while the request is out
    // already waits for it.
    state_->inFlight.push_back(entry);
  }
  network_->send(std::move(request), [state = state_, entry](HttpResponse response) {
    std::lock_guard<std::mutex> lock(state->mutex);
    entry->response = std::move(response);
    state->answered.notify_all();
  });
}

bool SimHttpTransport::deliverCompleted() {
  std::deque<std::shared_ptr<State::InFlight>> done;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->inFlight.empty()) return false;
    // Every request carries a timeout, so this wait ends.
    state_->answered.wait(lock, [&] {
      for (const auto& e : state_->inFlight)
        if (!e->response) return false;
      return true;
    });
    // Swapping empties the deque under the lock; a request sent after this point starts the next
    // batch for the next drain.
    done.swap(state_->inFlight);
  }
  for (auto& e : done) {
    // Completions run outside the lock on the completion queue; each entry is consumed once, so
    // its response can be moved out.
    completionQueue_->async([e] { e->completion(std::move(*e->response)); });
  }
  return true;
}

NetworkPathKind SimNetworkReachability::pathTo(const std::string&) { return kind_.load(); }

void SimNetworkReachability::setPathKind(NetworkPathKind kind) { kind_.store(kind); }

}  // namespace murro

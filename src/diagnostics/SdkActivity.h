#pragma once
// Where the SDK's components report what they do to the host's observer
// (the interface and its facts are public: murropellik/SdkActivity.h).
#include <memory>
#include <type_traits>

#include "base/Date.h"
#include "murropellik/SdkActivity.h"

namespace murro {

// The public interface dates with the SDK's own instants.
static_assert(std::is_same_v<ActivityDate, Date>);

// The process-wide observer; none until a host installs one. Installing
// replaces the previous one; null removes it.
void setSdkActivityObserver(std::shared_ptr<ISdkActivityObserver> observer);
std::shared_ptr<ISdkActivityObserver> sdkActivityObserver();

// Calls `f(observer)` when an observer is installed.
template <class F>
void notifySdkActivity(F&& f) {
  if (auto observer = sdkActivityObserver()) f(*observer);
}

}  // namespace murro

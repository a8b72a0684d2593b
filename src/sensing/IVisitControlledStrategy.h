#pragma once
// What the coordinator starts and stops around the user's visits: a
// collection strategy. Owned here, beside the strategy that implements it,
// so that the sensing layer needs nothing of the SDK above it.

namespace murro {

class IVisitControlledStrategy {
 public:
  virtual ~IVisitControlledStrategy() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

}  // namespace murro

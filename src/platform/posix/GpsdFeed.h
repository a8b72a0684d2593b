#pragma once
// Fixes from gpsd, the daemon in front of GPS receivers on Linux. The feed
// connects to gpsd's TCP port, asks to watch in JSON mode, and turns each
// TPV report with a 2D or 3D fix into a LocationFix carrying the fix's own
// GPS time. The socket is its own (so a connect that hangs or a daemon that
// stalls can always be given up on, and stop() is prompt); each report line
// is decoded by libgps. When gpsd goes away the feed says so once and tries
// again with backoff, carrying on when it returns.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/LocationSource.h"
#include "platform/posix/LocationFeed.h"

namespace murro {

// What one line from gpsd says.
struct GpsdLine {
  enum class Kind {
    fix,        // a TPV report with a 2D or 3D fix: `fix` holds it
    noFix,      // a TPV report without one (mode below 2, no position, no time)
    other,      // a report of another class (VERSION, DEVICES, WATCH, SKY, ...)
    malformed,  // not a report gpsd would send
  };
  Kind kind = Kind::malformed;
  LocationFix fix;
};

// Accuracy given to a fix that carries no error estimate (an RMC-only
// receiver): a phone's fix always has one, and a middling one keeps such
// fixes usable for visits without claiming they are sharp.
inline constexpr double kGpsdUnknownAccuracyMetres = 100.0;
// Longest line taken from gpsd; a longer one is dropped as malformed.
inline constexpr std::size_t kGpsdMaxLineBytes = 64 * 1024;

// Decodes one line of gpsd's JSON output (without its newline). Coordinates
// and times are as gpsd reported them; their plausibility is the
// receiver's to judge.
GpsdLine readGpsdLine(std::string_view line);

class GpsdFeed final : public ILocationFeed {
 public:
  explicit GpsdFeed(GpsdAddress address);
  ~GpsdFeed() override;
  GpsdFeed(const GpsdFeed&) = delete;
  GpsdFeed& operator=(const GpsdFeed&) = delete;

  std::string description() const override;
  void start(Events events) override;
  void stop() override;

  // Whether something accepts connections at `address` within `timeout`.
  static bool answers(const GpsdAddress& address, std::chrono::milliseconds timeout);

  struct Impl;

 private:
  GpsdAddress address_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murro

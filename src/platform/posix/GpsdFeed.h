#pragma once
// Fixes from gpsd, the daemon in front of GPS receivers on Linux. The feed
// connects to gpsd's TCP port, asks to watch in JSON mode, and turns each
// TPV report with a 2D or 3D fix into a LocationFix carrying the fix's own
// GPS time. The socket is its own (so a connect that hangs or a daemon that
// stalls can always be given up on, and stop() is prompt); each report line
// is decoded by libgps. When gpsd goes away the feed says so once and tries
// again with backoff (1 s doubling to a minute, started over only once gpsd
// has sent a report, so a peer that accepts and closes at once is tried
// ever more slowly), carrying on when it returns; "connected" is said again
// only after such an outage. A gpsd that sends no report for
// `silenceLimit` while watched (a stuck daemon, or a peer trickling
// garbage) is left and connected to again.
//
// Released (setWatching(false)), the feed asks gpsd to stop watching on the
// open connection, so that with no other client gpsd can power the receiver
// down; taken again, it asks to watch once more (connecting first when gpsd
// dropped the idle connection meanwhile).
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
  struct Options {
    // The first wait before connecting again; it doubles to a minute.
    std::chrono::milliseconds firstRetry{1000};
    // gpsd sends a report a second while it has a receiver, and its
    // version and devices at once: minutes of nothing is a stuck daemon.
    std::chrono::milliseconds silenceLimit{std::chrono::minutes(3)};
  };

  explicit GpsdFeed(GpsdAddress address);
  GpsdFeed(GpsdAddress address, Options options);
  ~GpsdFeed() override;
  GpsdFeed(const GpsdFeed&) = delete;
  GpsdFeed& operator=(const GpsdFeed&) = delete;

  std::string description() const override;
  void start(Events events) override;
  void stop() override;
  void setWatching(bool watching) override;

  // Whether something accepts connections at `address` within `timeout`.
  static bool answers(const GpsdAddress& address, std::chrono::milliseconds timeout);

  struct Impl;

 private:
  GpsdAddress address_;
  Options options_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murro

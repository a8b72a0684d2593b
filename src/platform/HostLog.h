#pragma once
// Where the SDK's own log lines go: the host's sink when it set one, nowhere
// when it turned them off, else (the default) the caller's usual channel,
// the console for most. Below every layer, so a line from the seam (the
// sandbox's missing app id) is routed the same way as the tracer's.
#include <string>

#include "murropellik/SdkActivity.h"

namespace murro {

// A null sink goes back to the default.
void setHostLogSink(LogSink sink);
void silenceHostLog();
// True when the line was taken by the host's sink or dropped because the
// host turned the log off; false when the caller writes it as it always has.
bool routeHostLog(LogLevel level, const std::string& line);

}  // namespace murro

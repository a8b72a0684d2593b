#pragma once
// Where the tracer's output goes beyond the console and the file log, and
// what decides whether the console speaks: both belong to layers above the
// tracer (the event files, the configuration), which install them here. Each
// is installed once, while static objects are initialised, and read on every
// trace from any thread.
#include <string>

namespace murro {

class ConsoleLogger;

enum class TraceEventKind { debug, fatal };

// Records a trace as an event. Null (the default) records nothing.
using TraceEventSink = void (*)(TraceEventKind kind, const std::string& source, const std::string& tag,
                                const std::string& message);
void setTraceEventSink(TraceEventSink sink);
TraceEventSink traceEventSink();

// Binds the console logger to whatever switches it, when the logger is first
// made. Null (the default) leaves it silent until it is switched directly.
using ConsoleLoggerBinder = void (*)(ConsoleLogger& logger);
void setConsoleLoggerBinder(ConsoleLoggerBinder binder);
ConsoleLoggerBinder consoleLoggerBinder();

}  // namespace murro

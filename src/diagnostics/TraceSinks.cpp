/*
 * Keeps the two installed callbacks as atomic function pointers, so a setter on one thread and a
 * read on another never race. Each setter replaces the previous callback, and storing null clears
 * it.
 */
#include "diagnostics/TraceSinks.h"

#include <atomic>

namespace murro {
namespace {

std::atomic<TraceEventSink>& eventSink() {
  static std::atomic<TraceEventSink> sink{nullptr};
  return sink;
}

std::atomic<ConsoleLoggerBinder>& loggerBinder() {
  static std::atomic<ConsoleLoggerBinder> binder{nullptr};
  return binder;
}

}  // namespace

void setTraceEventSink(TraceEventSink sink) { eventSink().store(sink); }
TraceEventSink traceEventSink() { return eventSink().load(); }

void setConsoleLoggerBinder(ConsoleLoggerBinder binder) { loggerBinder().store(binder); }
ConsoleLoggerBinder consoleLoggerBinder() { return loggerBinder().load(); }

}  // namespace murro

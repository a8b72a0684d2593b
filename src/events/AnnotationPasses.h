#pragma once
// Told when a pass over the finished event files has annotated and
// compressed them, so work that needs annotated files (the host's data
// verification upload) can follow. One observer, installed from above.
#include <functional>

namespace murro {

// Replaces the observer; null removes it. Called on the pass's queue.
void setAnnotationPassObserver(std::function<void()> observer);
void annotationPassFinished();

}  // namespace murro

#include "events/SdkEventRecorder.h"

#include "app/AppClock.h"
#include "app/HostDevice.h"
#include "events/DirectoryLogZipper.h"
#include "events/EventDataDirectory.h"
#include "events/EventDataFileRecorder.h"
#include "events/EventFileToLocationsConverter.h"
#include "events/EventToJsonConverter.h"
#include "events/FileManager.h"
#include "events/FileRolloverVisitAnnotator.h"
#include "events/FilesystemManager.h"
#include "events/Geocoder.h"
#include "events/StorageBound.h"
#include "events/VisitFileAnnotator.h"
#include "events/Zipper.h"
#include "platform/Platform.h"
#include "scheduling/OperationDispatcher.h"

namespace murro {
namespace {

constexpr std::int64_t kMaxCharsPerFile = 1048576;
constexpr std::int64_t kMaxNumberOfFilesToUpload = 25;
constexpr std::size_t kKeptTapeCapacity = 1 << 20;

// Nothing here may trace: the tracer records through this very recorder, and
// a trace while the instance is being made would wait on its own making.
std::shared_ptr<IPostFileRolloverActionPerformer> makeFileChain() {
  auto files = platform().files;
  auto filesystemManager = std::make_shared<FilesystemManager>(files);
  auto directory = std::make_shared<EventDataDirectory>("logs", files, filesystemManager);
  directory->createDirectory();
  auto fileRecorder =
      std::make_shared<EventDataFileRecorder>(EventToJsonConverter::instance(), directory, kMaxCharsPerFile,
                                              kMaxNumberOfFilesToUpload, EventFileType::NON_ANNOTATED);
  auto annotatorFiles = std::make_shared<FileManager>(files);
  auto visitFileAnnotator = std::make_shared<VisitFileAnnotator>(
      std::make_shared<EventFileToLocationsConverter>(annotatorFiles), EventToJsonConverter::instance(), annotatorFiles,
      std::make_shared<Geocoder>(platform().geocoder));
  auto fileManager = std::make_shared<FileManager>(files);
  auto storageBound = StorageBound::shared();
  // The bound runs on the event queue, where the recorder's open file is known.
  storageBound->setOpenFileSource([fileRecorder] { return fileRecorder->currentFilePath(); });
  auto zipper = std::make_shared<DirectoryLogZipper>(fileManager, "logs", std::make_shared<Zipper>(), storageBound);
  auto passDispatcher =
      std::make_shared<ProductionOperationDispatcher>(platform().dispatch->makeSerialQueue("tavlo:FileRollover"));
  return std::make_shared<FileRolloverVisitAnnotator>(fileRecorder, visitFileAnnotator, directory, fileManager, zipper,
                                                      passDispatcher, storageBound);
}

}  // namespace

std::shared_ptr<SdkEventRecorder> SdkEventRecorder::instance() {
  // Never destroyed: any thread may record while the process exits, and the
  // event queue may still be writing.
  static const auto* recorder = new std::shared_ptr<SdkEventRecorder>(
      std::make_shared<SdkEventRecorder>(makeFileChain(), DefaultOperationDispatcher::eventDispatcher()));
  return *recorder;
}

SdkEventRecorder::SdkEventRecorder(std::shared_ptr<IPostFileRolloverActionPerformer> eventRecorder,
                                   std::shared_ptr<IOperationDispatcher> eventDispatcher)
    : eventRecorder_(std::move(eventRecorder)), eventDispatcher_(std::move(eventDispatcher)) {}

void SdkEventRecorder::write(EventType type, EventDetails details) {
  // The details are packed here and freed on this thread when the call
  // returns; the queue reads only the packed bytes.
  enqueue(type, &details, false);
}

void SdkEventRecorder::enqueue(EventType type, const EventDetails* details, bool flush) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    first = pending_.empty();
    Pending pending{type, pendingTape_.size(), 0, flush};
    if (details) pendingTape_.append(*details);
    pending.length = pendingTape_.size() - pending.offset;
    pending_.push_back(pending);
  }
  // Past packing, the caller only enqueues. Only the first event of a
  // gathering posts a block: the rest ride on it, sparing them the queue
  // hand-off and thread wake-up.
  if (!first) return;
  // The block holds the recorder weakly: a recorder that is gone by then
  // drops its events rather than being kept alive by its own queue. A queue
  // that has shut down discards the block unrun; the events gathered for it
  // are then dropped as their own blocks would have been, and the next event
  // posts afresh instead of joining a list that would never drain.
  struct Drain {
    std::weak_ptr<SdkEventRecorder> recorder;
    bool ran = false;
    ~Drain() {
      if (ran) return;
      if (auto self = recorder.lock()) {
        std::lock_guard<std::mutex> lock(self->pendingMutex_);
        self->pending_.clear();
        self->pendingTape_.clear();
      }
    }
  };
  auto block = std::make_shared<Drain>();
  block->recorder = weak_from_this();
  eventDispatcher_->dispatch([block] {
    block->ran = true;
    if (auto self = block->recorder.lock()) self->drain();
  });
}

void SdkEventRecorder::drain() {
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    draining_.swap(pending_);
    drainingTape_.swap(pendingTape_);
  }
  // Events written while this drain runs (the tracer records through this
  // recorder) find the list empty and post the next drain, so they follow
  // everything taken here.
  std::size_t begin = 0;
  auto writeBatch = [&](std::size_t end) {
    batch_.clear();
    for (std::size_t i = begin; i < end; ++i) {
      const Pending& event = draining_[i];
      if (event.type == EventType::debug && !HostDevice::isDebugMode()) continue;
      batch_.push_back(QueuedEvent{event.type, drainingTape_.details(event.offset, event.length)});
    }
    // Each capture time is taken on the queue as its event's turn comes, so
    // it never runs ahead of the time the record is built.
    if (!batch_.empty()) eventRecorder_->write(batch_, &AppClock::now, true);
  };
  for (std::size_t i = 0; i < draining_.size(); ++i) {
    if (!draining_[i].flush) continue;
    writeBatch(i);
    eventRecorder_->flush();
    begin = i + 1;
  }
  writeBatch(draining_.size());
  draining_.clear();
  batch_.clear();
  drainingTape_.clear();
  // A burst that piled up while the queue was held keeps its tape's size;
  // past a few batches' worth it is given back rather than held for good.
  if (drainingTape_.capacity() > kKeptTapeCapacity) drainingTape_.release();
}

void SdkEventRecorder::flushFilesAfterVisit() { enqueue(EventType::debug, nullptr, true); }

void SdkEventRecorder::flushFiles() { flushFilesAfterVisit(); }

void SdkEventRecorder::finishEarlierFiles() {
  std::weak_ptr<SdkEventRecorder> weak = weak_from_this();
  eventDispatcher_->dispatch([weak] {
    if (auto self = weak.lock()) self->eventRecorder_->finishEarlierFiles();
  });
}

bool SdkEventRecorder::finishWrites(std::chrono::steady_clock::time_point deadline) {
  // The drain block of every event handed over so far is ahead of this one.
  if (!eventDispatcher_->isCurrent()) eventDispatcher_->dispatchSync([] {});
  return eventRecorder_->waitForPasses(deadline);
}

}  // namespace murro

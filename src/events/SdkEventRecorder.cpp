#include "events/SdkEventRecorder.h"

#include "events/EventDataDirectory.h"
#include "events/EventDataFileRecorder.h"
#include "events/EventToJsonConverter.h"
#include "events/FilesystemManager.h"
#include "platform/Platform.h"
#include "scheduling/OperationDispatcher.h"
#include "sdk/PellikAppContext.h"

namespace murro {
namespace {

constexpr std::int64_t kMaxCharsPerFile = 1048576;
constexpr std::int64_t kMaxNumberOfFilesToUpload = 25;

// Until rollover actions (annotation, compression) exist, the file recorder
// itself heads the chain and a finished file simply stays in the directory.
class FileRecorderChainHead final : public IPostFileRolloverActionPerformer {
 public:
  explicit FileRecorderChainHead(std::shared_ptr<IEventDataRecorder> innerDataRecorder)
      : innerDataRecorder_(std::move(innerDataRecorder)) {}
  void write(EventType type, Date captureTime, const EventDetails& details, bool outputToFile) override {
    innerDataRecorder_->write(type, captureTime, details, outputToFile);
  }
  void flush() override { innerDataRecorder_->flush(); }
  std::string description() const override { return "EventDataFileRecorder"; }

 private:
  const std::shared_ptr<IEventDataRecorder> innerDataRecorder_;
};

// Nothing here may trace: the tracer records through this very recorder, and
// a trace while the instance is being made would wait on its own making.
std::shared_ptr<IPostFileRolloverActionPerformer> makeFileChain() {
  auto files = platform().files;
  auto filesystemManager = std::make_shared<FilesystemManager>(files);
  auto directory = std::make_shared<EventDataDirectory>("logs", files, filesystemManager);
  directory->createDirectory();
  auto fileRecorder = std::make_shared<EventDataFileRecorder>(EventToJsonConverter::instance(), directory,
                                                              kMaxCharsPerFile, kMaxNumberOfFilesToUpload,
                                                              EventFileType::NON_ANNOTATED);
  return std::make_shared<FileRecorderChainHead>(fileRecorder);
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
  // The caller only enqueues. The work item holds the recorder weakly: a
  // recorder that is gone by then drops the event rather than being kept
  // alive by its own queue.
  eventDispatcher_->dispatch([weak = weak_from_this(), type, details = std::move(details)] {
    if (auto self = weak.lock()) self->record(type, details);
  });
}

void SdkEventRecorder::record(EventType type, const EventDetails& details) {
  if (type == EventType::debug && !PellikAppContext::isDebugMode()) return;
  // Taken here, on the queue, so capture time never runs ahead of the time
  // the record is built.
  const Date captureTime = PellikAppContext::getCurrentDate();
  eventRecorder_->write(type, captureTime, details, true);
}

void SdkEventRecorder::flushFilesAfterVisit() {
  eventDispatcher_->dispatch([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->eventRecorder_->flush();
  });
}

void SdkEventRecorder::flushFiles() { flushFilesAfterVisit(); }

}  // namespace murro

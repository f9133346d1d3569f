#include "shading/shade_runner.h"

#include "shading/shade_thread.h"

ShadeRunner::ShadeRunner(const Clock& clock, QString mapPath, ShowShadedMap showShadedMap,
                         QObject* parent)
    : QObject(parent), clock_(clock), mapPath_(std::move(mapPath)),
      showShadedMap_(std::move(showShadedMap)) {}

ShadeRunner::~ShadeRunner() {
    // The run's end notice, if already posted, goes with this object.
    if (run_)
        run_->wait();
}

void ShadeRunner::Start() {
    if (run_) {
        startWaiting_ = true; // served when the run under way ends
        return;
    }
    dropResult_ = false;
    run_ = std::make_unique<ShadeThread>(clock_, mapPath_);
    ShadeThread* thread = run_.get();
    connect(thread, &QThread::finished, this, [this, thread] { runEnded(thread); },
            Qt::QueuedConnection);
    run_->start();
}

void ShadeRunner::Discard() {
    dropResult_ = true;
    startWaiting_ = false;
}

bool ShadeRunner::Busy() const { return run_ || startWaiting_; }

void ShadeRunner::runEnded(ShadeThread* thread) {
    if (thread != run_.get())
        return;
    run_->wait(); // finished is sent just before the thread is through
    const std::unique_ptr<ShadeThread> ended = std::move(run_);
    if (!dropResult_)
        ended->ShowShadedMap(showShadedMap_);
    if (startWaiting_) {
        startWaiting_ = false;
        Start();
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "shading/shade_runner.h"

#include "shading/shade_thread.h"
#include "shading/shading_log.h"

ShadeRunner::ShadeRunner(const Clock& clock, QString mapPath, TakeShadedMap takeShadedMap,
                         QObject* parent)
    : QObject(parent), clock_(clock), mapPath_(std::move(mapPath)),
      takeShadedMap_(std::move(takeShadedMap)) {}

ShadeRunner::~ShadeRunner() {
    // Waits for a run under way; its end notice, if already posted, goes with this object.
    if (run_)
        qCDebug(lcShading) << "run's map dropped: the window is closing";
    run_.reset();
}

void ShadeRunner::Start() {
    if (run_) {
        startWaiting_ = true; // served when the run under way ends
        return;
    }
    dropResult_ = false;
    run_ = std::make_unique<ShadeThread>(clock_, mapPath_);
    ShadeThread* thread = run_.get();
    connect(
        thread, &QThread::finished, this, [this, thread] { runEnded(thread); },
        Qt::QueuedConnection);
    run_->start();
}

void ShadeRunner::Discard() {
    dropResult_ = true;
    startWaiting_ = false;
}

bool ShadeRunner::Busy() const {
    return run_ || startWaiting_;
}

void ShadeRunner::runEnded(ShadeThread* thread) {
    if (thread != run_.get())
        return;
    const std::unique_ptr<ShadeThread> ended = std::move(run_); // waits the thread out
    if (dropResult_)
        qCDebug(lcShading) << "run's map dropped: Day/Night was switched off during the run";
    else
        ended->ShowShadedMap(takeShadedMap_);
    if (startWaiting_) {
        startWaiting_ = false;
        Start();
    }
}

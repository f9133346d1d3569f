// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/heard_log_loader.h"

#include <QThread>
#include <mutex>

struct HeardLogLoader::Run {
    std::atomic<bool> stop = false;
    std::mutex mutex; // hands the result from the thread to the UI thread
    std::shared_ptr<HeardLogRead> result;
};

HeardLogLoader::HeardLogLoader(QObject* parent) : QObject(parent) {}

HeardLogLoader::~HeardLogLoader() {
    if (run_)
        run_->stop = true;
    // A QThread must have finished before it is destroyed, which happens as soon as this body ends
    // and thread_ goes. A runEnded call still queued is dropped along with this object.
    if (thread_)
        thread_->wait();
}

void HeardLogLoader::Start(std::filesystem::path folder, std::int64_t fromUtcMs,
                           std::int64_t toUtcMs) {
    Request request{std::move(folder), fromUtcMs, toUtcMs};
    // thread_ stays set until runEnded has run, so a start that comes between the thread's end and
    // that call waits too.
    if (thread_) {
        waiting_ = std::make_unique<Request>(std::move(request));
        return;
    }
    launch(request);
}

void HeardLogLoader::launch(const Request& request) {
    dropResult_ = false;
    run_ = std::make_shared<Run>();
    // The thread holds its own share of the run and copies of what it reads: it touches nothing
    // of this object's.
    thread_.reset(QThread::create([run = run_, request] {
        auto result = std::make_shared<HeardLogRead>(
            ReadHeardLogs(request.folder, request.fromUtcMs, request.toUtcMs, &run->stop));
        const std::lock_guard lock(run->mutex);
        run->result = std::move(result);
    }));
    QThread* thread = thread_.get();
    // Connected before start(), so that even a read that ends at once is noticed.
    connect(
        thread, &QThread::finished, this, [this, thread] { runEnded(thread); },
        Qt::QueuedConnection);
    thread_->start();
}

void HeardLogLoader::Discard() {
    dropResult_ = true;
    waiting_.reset();
    if (run_)
        run_->stop = true; // nobody waits for it any more
}

bool HeardLogLoader::Busy() const {
    return thread_ || waiting_;
}

void HeardLogLoader::runEnded(QThread* thread) {
    if (thread != thread_.get())
        return;
    thread_->wait();
    thread_.reset();
    std::shared_ptr<HeardLogRead> result;
    {
        const std::lock_guard lock(run_->mutex);
        result = std::move(run_->result);
    }
    run_.reset();
    // Taken before launch() clears dropResult_ for the next read: after a Discard and then a Start
    // during one read, that read's result is dropped and the next one's delivered.
    const bool drop = dropResult_;
    // Launched ahead of the signal, so Busy() still holds in the slots that `read` calls.
    if (waiting_) {
        const std::unique_ptr<Request> next = std::move(waiting_);
        launch(*next);
    }
    if (!drop && result)
        emit read(std::move(result));
}

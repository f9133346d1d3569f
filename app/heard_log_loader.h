// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The day logs read back (listen/heard_log_read.h) on a thread of their own, so that a big log
// never holds the UI thread. At most one read is under way; a start asked for during it is
// remembered and served when it ends. What a read gives is handed to the UI thread by `read`,
// unless it was discarded meanwhile (its window closed).

#include "listen/heard_log_read.h"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

class QThread;

class HeardLogLoader : public QObject {
    Q_OBJECT
public:
    explicit HeardLogLoader(QObject* parent = nullptr);
    // Stops the read under way (within milliseconds), waits for it and delivers nothing more.
    ~HeardLogLoader() override;

    // Reads the slots of `folder`'s logs that start in [fromUtcMs, toUtcMs): now, or when the
    // read under way has ended (the latest start asked for wins).
    void Start(std::filesystem::path folder, std::int64_t fromUtcMs, std::int64_t toUtcMs);
    // What the read under way gives is dropped, and a start waiting is forgotten.
    void Discard();
    // A read is under way or waiting to start.
    bool Busy() const;

signals:
    // On the UI thread: what a read gave.
    void read(std::shared_ptr<const HeardLogRead> result);

private:
    struct Request {
        std::filesystem::path folder;
        std::int64_t fromUtcMs = 0, toUtcMs = 0;
    };
    struct Run; // shared by the thread and this object

    void launch(const Request& request);
    void runEnded(QThread* thread);

    std::unique_ptr<QThread> thread_;
    std::shared_ptr<Run> run_;
    std::unique_ptr<Request> waiting_;
    bool dropResult_ = false;
};

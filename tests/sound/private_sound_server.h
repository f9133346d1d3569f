// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A sound server of the test's own, of the kind this run tests (HALVARO_SOUND_SERVER), on a
// socket of its own, that the test can kill, pause and start again; no timing is checked against
// it (it has no readers on its sinks).

#include "child_process.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

class PrivateServer {
public:
    PrivateServer() { start(); }
    ~PrivateServer() { runToEnd({SOUND_SERVER_SCRIPT, "stop", path()}); }
    void start() {
        const std::string kind = "--" + qEnvironmentVariable("HALVARO_SOUND_SERVER").toStdString();
        ASSERT_EQ(runToEnd({SOUND_SERVER_SCRIPT, "start", path(), kind, "--no-readers"}), 0);
    }
    // SIGKILL: gone; SIGSTOP: still accepting connections (the kernel queues them) but answering
    // nothing; SIGCONT: answering again.
    void signal(int number) {
        QFile pid(dir_.filePath("server.pid"));
        ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
        ASSERT_EQ(::kill(pid_t(pid.readAll().trimmed().toInt()), number), 0);
    }
    std::string address() const { return "unix:" + path() + "/native"; }
    std::string path() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
};

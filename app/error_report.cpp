// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/error_report.h"

#include <QApplication>
#include <QMessageBox>

namespace {
// Made on first use, so it can be set or read at any time during start-up, and shared by the two
// functions below. While it is empty, the message box is used.
std::function<void(const QString&)>& handler() {
    static std::function<void(const QString&)> h;
    return h;
}
} // namespace

void SetErrorReportHandler(std::function<void(const QString&)> h) {
    handler() = std::move(h);
}

void ReportError(const QString& text) {
    if (handler()) {
        handler()(text);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), text);
}

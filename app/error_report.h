// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's standard error report: a message box with the error text; the program carries on.

#include <QString>
#include <functional>

void ReportError(const QString& text);

// Tests replace the message box; an empty handler restores it.
void SetErrorReportHandler(std::function<void(const QString&)> handler);

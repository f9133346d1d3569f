// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Keeps the messages Qt logs, from any thread, while it lives, instead of printing them; the
// handler before it is back when it goes. One at a time.

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

class MessageLog {
public:
    // With filter rules (QLoggingCategory's, such as "halvaro.clock.info=true") turned on while it
    // lives; the rules are cleared when it goes.
    explicit MessageLog(QString filterRules = {}) : rules_(std::move(filterRules)) {
        if (!rules_.isEmpty())
            QLoggingCategory::setFilterRules(rules_);
        const std::lock_guard lock(mutex());
        current() = this;
        previous_ = qInstallMessageHandler(keep);
    }
    ~MessageLog() {
        {
            const std::lock_guard lock(mutex());
            qInstallMessageHandler(previous_);
            current() = nullptr;
        }
        if (!rules_.isEmpty())
            QLoggingCategory::setFilterRules({});
    }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    // Every message so far as "category text".
    QStringList Lines() const {
        return select([](const Message&) { return true; }, true);
    }
    // The texts of one category's messages.
    QStringList Of(QLatin1String category) const {
        return select([category](const Message& m) { return m.category == category; });
    }
    // The texts of the warnings.
    QStringList Warnings() const {
        return select([](const Message& m) { return m.type == QtWarningMsg; });
    }

private:
    struct Message {
        QtMsgType type;
        QString category;
        QString text;
    };

    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static MessageLog*& current() {
        static MessageLog* log = nullptr;
        return log;
    }
    static void keep(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        const std::lock_guard lock(mutex());
        if (current())
            current()->messages_.push_back(
                {type, QString::fromLatin1(context.category ? context.category : ""), text});
    }
    template <typename Wanted> QStringList select(Wanted wanted, bool withCategory = false) const {
        const std::lock_guard lock(mutex());
        QStringList out;
        for (const Message& m : messages_)
            if (wanted(m))
                out << (withCategory ? m.category + QLatin1Char(' ') + m.text : m.text);
        return out;
    }

    QString rules_;
    QtMessageHandler previous_ = nullptr;
    std::vector<Message> messages_;
};

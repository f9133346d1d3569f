// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/listening.h"

struct Listening::Impl {
    std::function<int()> band;
    bool on = false;
    QString source;
    double pitchHz = DefaultPitchHz;
    QString reason = QStringLiteral("off");
};

Listening::Listening(std::function<int()> band, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
    impl_->band = std::move(band);
}

Listening::~Listening() = default;

void Listening::Start(const QString& source, double pitchHz) {
    impl_->on = true;
    impl_->source = source;
    impl_->pitchHz = pitchHz;
}

void Listening::Stop() { impl_->on = false; }
bool Listening::IsOn() const { return impl_->on; }
QString Listening::Source() const { return impl_->source; }
double Listening::PitchHz() const { return impl_->pitchHz; }
QString Listening::Reason() const { return impl_->reason; }
void Listening::RequestSources() {}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/band_hopping.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "listen/slot_table.h"
#include "rig/band_follow.h"

#include <QLoggingCategory>

#include <algorithm>

// Each retuning and whether it came in time: "halvaro.hop.debug=true".
Q_LOGGING_CATEGORY(lcHop, "halvaro.hop", QtWarningMsg)

namespace {

// Only what hopping asks for goes to the server: no reading once a second.
// A receiver slower than the longest lead loses its slots anyway.
constexpr RigctldClient::Timing hopTiming{0, int(MaxHopLeadMs), 3000};
// How many set-and-read times the lead follows.
constexpr std::size_t timesKept = 4;

} // namespace

BandHopping::BandHopping(RigctldAddress address, const Clock& clock, QObject* parent)
    : QObject(parent), address_(std::move(address)), clock_(clock) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { tune(); });
}

BandHopping::~BandHopping() = default;

void BandHopping::Start(HopPattern pattern, bool setCwMode) {
    if (pattern == HopPattern::Off) {
        Stop();
        return;
    }
    pattern_ = pattern;
    if (!client_) {
        client_ = std::make_unique<RigctldClient>(address_, [](std::int64_t) {}, hopTiming);
        client_->Start();
    }
    modePending_ = setCwMode; // with the next retuning, once connected
    nextSlot_ = NextHopSlot(clock_.Now().utcMs, LeadMs());
    schedule();
}

void BandHopping::Stop() {
    pattern_ = HopPattern::Off;
    timer_.stop();
    client_.reset(); // the receiver stays where it is
    tell(QString());
}

// Looks at the clock at least once a second, so that a clock set back is followed within a second.
void BandHopping::schedule() {
    const std::int64_t wait = nextSlot_ - LeadMs() - clock_.Now().utcMs;
    timer_.start(int(std::clamp<std::int64_t>(wait, 0, 1000)));
}

void BandHopping::tune() {
    const std::int64_t now = clock_.Now().utcMs;
    const std::int64_t lead = LeadMs();
    if (now < nextSlot_ - lead) { // early: a timer's slack, or the clock stepped back
        if (nextSlot_ - lead - now > MsPerSlot)
            nextSlot_ = NextHopSlot(now, lead);
        schedule();
        return;
    }
    const std::int64_t slot = nextSlot_;
    nextSlot_ = std::max(slot + MsPerSlot, NextHopSlot(now, lead));
    if (now <= slot + HopLateMs) {
        const int band = HopBand(pattern_, slot);
        const std::int64_t hz = BandFrequenciesHz[std::size_t(band)];
        if (modePending_)
            client_->SetMode("CW", [this](bool ok) {
                if (ok)
                    modePending_ = false;
                else if (client_->Connected() && !modeRefused_) {
                    modeRefused_ = true;
                    qWarning("band hopping: the receiver did not take CW mode");
                }
            });
        client_->SetFrequency(hz, [this, slot, band, now](std::optional<std::int64_t> readBack) {
            const std::int64_t at = clock_.Now().utcMs;
            if (readBack) { // the next leads follow how long this took
                setAndRead_.push_back(at - now);
                if (setAndRead_.size() > timesKept)
                    setAndRead_.pop_front();
            }
            qCDebug(lcHop, "slot %lld: band %d read back %lld Hz %lld ms after the slot start",
                    static_cast<long long>(slot), band, static_cast<long long>(readBack.value_or(0)),
                    static_cast<long long>(at - slot));
            if (ReachedInTime(band, readBack, at, slot)) {
                tell(QString());
                emit slotTuned(slot, band, at);
                return;
            }
            const QString where = QString::fromStdString(address_.host) + QLatin1Char(':') +
                                  QString::number(address_.port);
            tell(!readBack ? QStringLiteral("the receiver (rigctld at %1) was not retuned").arg(where)
                 : BandAtFrequency(*readBack) != band
                     ? QStringLiteral("the receiver did not go to %1 MHz")
                           .arg(QString::fromStdString(BandMhzText(band)))
                     : QStringLiteral("the receiver was late for %1 MHz: retuning it takes "
                                      "%2 s, slots are lost")
                           .arg(QString::fromStdString(BandMhzText(band)))
                           .arg(double(at - now) / 1000, 0, 'f', 1));
        });
    }
    schedule();
}

void BandHopping::tell(const QString& reason) {
    if (reason == reason_)
        return;
    reason_ = reason;
    emit stateChanged(reason_);
}

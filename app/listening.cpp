// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/listening.h"

#include "app/band_hopping.h"
#include "app/listening_settings.h"
#include "app/listening_worker.h"
#include "app/receiver_band_rule.h"
#include "app/receiver_follow.h"

#include "beacons/beacons.h"
#include "listen/audio_delay.h"
#include "listen/detector.h"
#include "listen/slot_log.h"
#include "rig/rigctld_client.h"
#include "sound/capture.h"
#include "sound/play_wave.h"

#include <QDateTime>
#include <QDir>
#include <QLockFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

namespace {

constexpr int pollMs = 250;

} // namespace

struct Listening::Impl {
    Listening* self;

    // The UI thread's.
    bool on = false;
    bool chosen = false; // Start or Stop was called in this run
    QString source;
    double pitchHz = DefaultPitchHz;
    QString reason = QStringLiteral("off");
    QString captureReason;
    QString logReason;
    QString audioReason; // why the last slot could not be measured
    QString hopReason;
    QString lockReason;
    // Held while listening: one program at a time writes the logs, so each slot is logged once.
    std::unique_ptr<QLockFile> lock;
    bool recorded = false; // the capture has recorded its source since it was last started
    QString meterSource;   // whose level is metered while listening is off
    HopPattern hop = HopPattern::Off;
    bool cwMode = false;
    std::optional<double> fixedDelayMs;
    Delay delay;               // as the worker last told
    QStringList scheduleSaid;  // as the worker last told
    ReceiverOffsets offsets{}; // as the worker last told
    std::unique_ptr<BandHopping> hopper;
    ReceiverBandRule band{RigctldClient::Timing{}.pollMs}; // as ReceiverFollow reads
    QTimer* poll = nullptr;
    std::unique_ptr<SoundCapture> capture;

    // The level, summed on the sound thread, read by the poll.
    std::mutex levelMutex;
    double sumSquares = 0;
    std::int64_t levelCount = 0;
    // Blocks go to the detector (not while metering only, nor while another program listens).
    std::atomic<bool> measuring = false;

    std::unique_ptr<ListeningWorker> worker;
    // Hands the sound thread's news to the UI thread along with the worker's.
    ListeningWorker::Post post;

    void updateState();
    // The delay as set, or to be found afresh, until the worker tells more.
    void delayAfresh();
    // Tells the worker when the receiver's band has changed.
    void followBand();
    void ensureCapture();
    void applyHopping();
    // Takes the lock beside the logs when no other program holds it; false while one does.
    bool takeLock();
};

void Listening::Impl::updateState() {
    QString now = !on                        ? reason
                  : !lockReason.isEmpty()    ? lockReason
                  : !captureReason.isEmpty() ? captureReason
                  : !audioReason.isEmpty()   ? audioReason
                  : !logReason.isEmpty()     ? logReason
                                             : hopReason;
    if (!on && now.isEmpty())
        now = QStringLiteral("off");
    if (now == reason)
        return;
    reason = now;
    emit self->stateChanged(reason);
}

void Listening::Impl::delayAfresh() {
    AudioDelay afresh;
    afresh.Set(fixedDelayMs);
    delay = afresh.Now();
    emit self->delayChanged(delay);
}

void Listening::Impl::followBand() {
    band.SetHopping(bool(hopper));
    if (const auto change = band.Follow(QDateTime::currentMSecsSinceEpoch()))
        worker->Tune(change->band, change->fromUtcMs);
}

bool Listening::Impl::takeLock() {
    if (lock && lock->isLocked())
        return true;
    const std::filesystem::path folder = SlotLogFolder();
    lockReason.clear();
    if (folder.empty())
        return true; // no log to guard
    const QString path = QString::fromStdString(folder.string());
    QDir().mkpath(path);
    lock = std::make_unique<QLockFile>(path + QStringLiteral("/listening.lock"));
    lock->setStaleLockTime(0); // a lock is stale only when its program is gone, however old
    if (lock->tryLock(0))
        return true;
    if (lock->error() != QLockFile::LockFailedError)
        return true; // no lock where no log can be written either: the log tells why
    lockReason = QStringLiteral("another Halvaro is listening");
    return false;
}

void Listening::Impl::ensureCapture() {
    if (capture)
        return;
    Impl& d = *this;
    SoundCapture::Handlers handlers;
    handlers.block = [&d](std::span<const float> samples, double firstMs) {
        double sum = 0;
        for (float v : samples)
            sum += double(v) * double(v);
        {
            std::lock_guard lock(d.levelMutex);
            d.sumSquares += sum;
            d.levelCount += std::int64_t(samples.size());
        }
        if (d.measuring)
            d.worker->Feed(samples, firstMs);
    };
    handlers.state = [&d](const std::string& why) {
        const QString reason = QString::fromStdString(why);
        d.post([reason, &d] {
            if (reason.isEmpty())
                d.recorded = true;
            else
                emit d.self->levelChanged(std::numeric_limits<double>::quiet_NaN());
            if (!d.on)
                return;
            // A source that was never there is told apart from one that went away.
            d.captureReason = reason == QLatin1String("source gone") && !d.recorded
                                  ? QStringLiteral("source %1 not found").arg(d.source)
                                  : reason;
            d.updateState();
        });
    };
    d.capture = std::make_unique<SoundCapture>(ProgramSoundOutput(), std::move(handlers));
}

Listening::Listening(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.self = this;
    d.worker = std::make_unique<ListeningWorker>();
    d.post = d.worker->Poster();
    {
        const ListeningSettings remembered = ListeningSettings::Load();
        d.hop = remembered.hop;
        d.cwMode = remembered.cwMode;
        d.band.Choose(remembered.receiverBand);
        d.fixedDelayMs = remembered.fixedDelayMs;
        d.worker->SetDelay(remembered.fixedDelayMs);
    }
    // The worker's signals come on the UI thread, where its news is taken.
    connect(d.worker.get(), &ListeningWorker::delayFound, this, [&d](AudioDelayState now) {
        d.delay = now;
        emit d.self->delayChanged(now);
    });
    connect(d.worker.get(), &ListeningWorker::audioProblem, this, [&d](const QString& audio) {
        if (audio != d.audioReason) {
            d.audioReason = audio;
            d.updateState();
        }
    });
    connect(d.worker.get(), &ListeningWorker::logProblem, this, [&d](const QString& why) {
        d.logReason = why;
        d.updateState();
    });
    connect(d.worker.get(), &ListeningWorker::slotMeasured, this, &Listening::slotMeasured);
    connect(d.worker.get(), &ListeningWorker::scheduleSaid, this, [&d](const QStringList& said) {
        d.scheduleSaid = said;
        emit d.self->scheduleChanged(said);
    });
    connect(d.worker.get(), &ListeningWorker::cyclesCombined, this, &Listening::cyclesCombined);
    connect(d.worker.get(), &ListeningWorker::offsetsLearned, this,
            [&d](const ReceiverOffsets& offsets) {
                d.offsets = offsets;
                emit d.self->offsetsChanged(offsets);
            });
    d.poll = new QTimer(this);
    d.poll->setInterval(pollMs);
    connect(d.poll, &QTimer::timeout, this, [this] {
        Impl& d = *impl_;
        d.followBand();
        if (d.on && !d.lockReason.isEmpty() && d.takeLock()) {
            d.worker->Restart(d.pitchHz);
            d.measuring = true;
            d.updateState();
        }
        double sum;
        std::int64_t count;
        {
            std::lock_guard lock(d.levelMutex);
            sum = std::exchange(d.sumSquares, 0);
            count = std::exchange(d.levelCount, 0);
        }
        if (count > 0)
            emit levelChanged(10 * std::log10(std::max(sum / double(count), 1e-12)));
    });
}

Listening::~Listening() {
    // Nothing is fed or told after this: the hopper, then the capture, then the worker.
    impl_->hopper.reset();
    impl_->measuring = false;
    impl_->capture.reset(); // no block comes after this
    impl_->worker.reset();  // waits at most a moment for a row being written
}

void Listening::Start(const QString& source, double pitchHz, bool remember) {
    Impl& d = *impl_;
    d.chosen = true;
    const QString name = source.trimmed().isEmpty() ? QStringLiteral("default") : source.trimmed();
    const std::string problem = DetectorSettingsProblem(SoundCapture::SampleRate, 0, pitchHz);
    if (!problem.empty()) {
        Stop(false);
        d.reason = QString::fromStdString(problem);
        emit stateChanged(d.reason);
        return;
    }
    d.source = name;
    d.pitchHz = pitchHz;
    if (remember) {
        ListeningSettings::SaveListening(true);
        ListeningSettings::SaveSource(name, pitchHz);
    }
    d.worker->SetLogFolder(SlotLogFolder());
    d.worker->Restart(pitchHz);
    d.delayAfresh();
    d.band.TellAfresh(); // to the cutter made for this start
    d.followBand();
    d.worker->Start();
    d.ensureCapture();
    const bool wasOn = d.on;
    d.on = true;
    d.captureReason = QStringLiteral("starting");
    if (!wasOn)
        d.logReason.clear();
    d.measuring = d.takeLock();
    d.updateState();
    d.recorded = false;
    d.capture->Start(name.toStdString());
    d.poll->start();
    d.applyHopping();
}

void Listening::Stop(bool remember) {
    Impl& d = *impl_;
    d.chosen = true;
    if (remember)
        ListeningSettings::SaveListening(false);
    d.measuring = false;
    if (d.capture)
        d.capture->Stop();
    d.worker->Restart(d.pitchHz);
    d.poll->stop();
    d.on = false;
    d.lock.reset(); // let go: another program may listen now
    d.lockReason.clear();
    Meter(d.meterSource); // the dialog's meter goes on
    d.applyHopping();
    d.reason.clear(); // told again as "off"
    d.updateState();
}

void Listening::Impl::applyHopping() {
    const bool want = on && hop != HopPattern::Off;
    if (!want) {
        if (!hopper)
            return;
        hopper.reset(); // the receiver stays where it is
        hopReason.clear();
        followBand();
        updateState();
        return;
    }
    if (!hopper) {
        const std::optional<RigctldAddress> address = ProgramRigctldAddress();
        if (!address) {
            hopReason = QStringLiteral("HALVARO_RIGCTLD is not host:port: no band hopping");
            updateState();
            return;
        }
        hopper = std::make_unique<BandHopping>(*address, SystemClock());
        QObject::connect(hopper.get(), &BandHopping::slotTuned, self,
                         [this](qint64 slot, int tunedBand, qint64 tunedAtUtcMs) {
                             worker->Plan(slot, tunedBand, double(tunedAtUtcMs));
                         });
        QObject::connect(hopper.get(), &BandHopping::stateChanged, self,
                         [this](const QString& why) {
                             hopReason = why;
                             updateState();
                         });
        followBand(); // each slot planned from now on
    }
    hopper->Start(hop, cwMode);
}

void Listening::SetHopping(HopPattern pattern, bool setCwMode, bool remember) {
    Impl& d = *impl_;
    if (remember)
        ListeningSettings::SaveHopping(pattern, setCwMode);
    const bool changed = pattern != d.hop || setCwMode != d.cwMode;
    d.hop = pattern;
    d.cwMode = setCwMode;
    if (changed)
        d.applyHopping();
}

void Listening::SetReceiverBand(int band, bool remember) {
    if (band < 0 || band >= BandCount)
        return;
    Impl& d = *impl_;
    if (remember)
        ListeningSettings::SaveReceiverBand(band);
    d.band.Choose(band);
    d.followBand();
}

void Listening::SetDelay(std::optional<double> fixedMs, bool remember) {
    if (fixedMs && !(std::abs(*fixedMs) <= MaxDelayMs))
        return;
    Impl& d = *impl_;
    if (remember)
        ListeningSettings::SaveDelay(fixedMs);
    if (fixedMs == d.fixedDelayMs)
        return;
    d.fixedDelayMs = fixedMs;
    d.worker->SetDelay(fixedMs);
    d.delayAfresh();
}

std::optional<double> Listening::DelaySet() const {
    return impl_->fixedDelayMs;
}

Listening::Delay Listening::DelayNow() const {
    return impl_->delay;
}

QStringList Listening::ScheduleSaid() const {
    return impl_->scheduleSaid;
}

ReceiverOffsets Listening::Offsets() const {
    return impl_->offsets;
}

int Listening::ReceiverBandChosen() const {
    return impl_->band.Chosen();
}

void Listening::ReceiverRead(qint64 hz) {
    Impl& d = *impl_;
    d.band.Read(hz, QDateTime::currentMSecsSinceEpoch());
    d.followBand();
}

std::optional<int> Listening::ReceiverBand() const {
    return impl_->band.At(QDateTime::currentMSecsSinceEpoch());
}

HopPattern Listening::Hopping() const {
    return impl_->hop;
}

bool Listening::HoppingSetsCwMode() const {
    return impl_->cwMode;
}

void Listening::RestoreRemembered() {
    if (impl_->chosen)
        return;
    const ListeningSettings remembered = ListeningSettings::Load();
    if (remembered.on)
        Start(remembered.source, remembered.pitchHz, false);
}

bool Listening::IsOn() const {
    return impl_->on;
}
QString Listening::Source() const {
    return impl_->source;
}
double Listening::PitchHz() const {
    return impl_->pitchHz;
}
QString Listening::Reason() const {
    return impl_->reason;
}

void Listening::RequestSources() {
    Impl& d = *impl_;
    auto answer = [post = d.post, &d](SoundCapture::Sources sources) {
        QList<QPair<QString, QString>> list;
        for (const auto& [name, description] : sources)
            list.append({QString::fromStdString(name), QString::fromStdString(description)});
        post([list, &d] { emit d.self->sourcesListed(list); });
    };
    d.ensureCapture(); // listing needs the connection only; nothing is recorded yet
    d.capture->ListSources(std::move(answer));
}

void Listening::Meter(const QString& source) {
    Impl& d = *impl_;
    d.meterSource = source.trimmed();
    if (d.on)
        return; // listening's own capture gives the level
    if (d.meterSource.isEmpty()) {
        if (d.capture)
            d.capture->Stop();
        d.poll->stop();
        return;
    }
    d.ensureCapture();
    d.recorded = false;
    d.capture->Start(d.meterSource.toStdString());
    d.poll->start();
}

bool Listening::StillMeasures(const QString& reason) {
    return reason.isEmpty() || ListeningWorker::IsLogProblem(reason);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/listening.h"

#include "app/band_hopping.h"
#include "app/receiver_follow.h"

#include "beacons/schedule.h"
#include "listen/detector.h"
#include "listen/planned_slots.h"
#include "listen/slot_log.h"
#include "listen/slot_table.h"
#include "sound/capture.h"
#include "sound/play_wave.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// Each slot handed to the window and how long after its end: "halvaro.listen.debug=true".
Q_LOGGING_CATEGORY(lcListen, "halvaro.listen", QtWarningMsg)

namespace {

constexpr int pollMs = 250;
// Where the detector's count of samples may stray from the capture's instants before the
// detector starts again on the capture's time, at the next slot boundary (the capture follows the
// sound card's clock slowly, and the server's timing settles as streams come and go), and where
// it starts again at once (a gap in the capture: the slot under way is lost).
constexpr double strayMs = 20;
constexpr double jumpMs = 500;
constexpr std::size_t historyKept = 3 * SoundCapture::SampleRate / 2;
// At most this much audio waits for the detector; older blocks are dropped when it falls behind.
constexpr std::size_t maxQueuedSamples = 30 * SoundCapture::SampleRate;
// While hopping, a slot is measured from this long before its start: the frequency was set
// HopLeadMs before it, and a receiver takes a moment to settle on the new band.
constexpr double hopAudioFromMs = 200;

const QString logProblemPrefix = QStringLiteral("cannot write the log: ");
const QString clockWentBack =
    QStringLiteral("the clock went back: slots already in the log are not written again");

QSettings settings() {
    return QSettings(QStringLiteral("halvaro"), QStringLiteral("halvaro"));
}

} // namespace

struct Listening::Impl {
    Listening* self;
    std::function<int()> band;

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
    std::unique_ptr<BandHopping> hopper;
    int lastBand = -1;
    QTimer* poll = nullptr;
    std::unique_ptr<SoundCapture> capture;

    // The level, summed on the sound thread, read by the poll.
    std::mutex levelMutex;
    double sumSquares = 0;
    std::int64_t levelCount = 0;
    // Blocks go to the detector (not while metering only, nor while another program listens).
    std::atomic<bool> measuring = false;

    // The detector's thread and what it is given.
    struct Block {
        std::vector<float> samples;
        double firstMs;
    };
    std::thread worker;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Block> queue;
    std::size_t queuedSamples = 0;
    bool quit = false;
    int workBand = 0;
    double workPitch = DefaultPitchHz;
    int generation = 0; // a new one restarts the detector
    bool workHopping = false;
    std::vector<std::pair<std::int64_t, int>> tuned; // slots the hopping receiver reached in time
    std::filesystem::path logFolder;

    void updateState();
    void startWorker();
    void work();
    void reset(int band, double pitch);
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

void Listening::Impl::reset(int newBand, double pitch) {
    std::lock_guard lock(mutex);
    workBand = newBand;
    workPitch = pitch;
    ++generation;
    queue.clear();
    queuedSamples = 0;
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

void Listening::Impl::startWorker() {
    if (!worker.joinable())
        worker = std::thread([this] { work(); });
}

// The detector's thread: blocks in, slots out, each slot appended to the day's log here (a slow
// disk never holds up the window) and then handed to the UI thread.
void Listening::Impl::work() {
    std::unique_ptr<SlotDetector> detector;
    int detectorGeneration = -1;
    double detectorStartMs = 0;
    std::int64_t fed = 0;
    bool resync = false;    // the detector's time has strayed from the capture's
    bool slotEnded = false; // the last block fed ended a slot
    std::deque<Block> history;
    std::size_t historySamples = 0;
    std::string lastLogProblem;
    std::unique_ptr<PlannedSlots> planned; // while hopping, in place of the detector
    int plannedGeneration = -1;
    // Each slot appended to the log here (a slow disk never holds up the window), then handed
    // to the UI thread.
    auto deliver = [&](const std::vector<SlotResult>& results,
                       const std::filesystem::path& folder) {
        for (const SlotResult& r : results) {
            // Audio that cannot be measured (silent, clipping) gives no row: the dialog says why.
            const QString audio = QString::fromUtf8(AudioProblemText(r.audioProblem));
            QMetaObject::invokeMethod(
                self,
                [this, audio] {
                    if (audio != audioReason) {
                        audioReason = audio;
                        updateState();
                    }
                },
                Qt::QueuedConnection);
            if (r.audioProblem != SlotAudioProblem::None)
                continue;
            SlotLogWriter writer(folder);
            std::string problem = writer.Append(r);
            if (writer.AlreadyLogged())
                problem = clockWentBack.toStdString();
            if (problem != lastLogProblem) {
                lastLogProblem = problem;
                const bool wentBack = writer.AlreadyLogged();
                if (!problem.empty() && !wentBack)
                    qWarning("listening: cannot write the log: %s", problem.c_str());
                QString why;
                if (wentBack)
                    why = clockWentBack;
                else if (!problem.empty())
                    why = logProblemPrefix + QString::fromStdString(problem);
                QMetaObject::invokeMethod(
                    self,
                    [this, why] {
                        logReason = why;
                        updateState();
                    },
                    Qt::QueuedConnection);
            }
            QMetaObject::invokeMethod(
                self,
                [this, r] {
                    qCDebug(lcListen, "slot %s measured %lld ms after its end",
                            SlotTableRow(r).c_str(),
                            static_cast<long long>(QDateTime::currentMSecsSinceEpoch() -
                                                   (r.slotStartUtcMs + MsPerSlot)));
                    emit self->slotMeasured(r);
                },
                Qt::QueuedConnection);
        }
    };
    for (;;) {
        std::deque<Block> blocks;
        std::vector<std::pair<std::int64_t, int>> newlyTuned;
        int gen, b;
        double pitch;
        bool hopping;
        std::filesystem::path folder;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return quit || !queue.empty(); });
            if (quit)
                return;
            blocks.swap(queue);
            queuedSamples = 0;
            newlyTuned.swap(tuned);
            gen = generation;
            b = workBand;
            pitch = workPitch;
            hopping = workHopping;
            folder = logFolder;
        }
        if (hopping) {
            // The slots the receiver was retuned for, each measured on its own band.
            if (!planned || plannedGeneration != gen) {
                try {
                    planned = std::make_unique<PlannedSlots>(SoundCapture::SampleRate, pitch,
                                                             hopAudioFromMs);
                } catch (const std::exception& e) {
                    qWarning("listening: %s", e.what());
                    planned.reset();
                    continue;
                }
                plannedGeneration = gen;
            }
            for (const auto& [slot, band] : newlyTuned)
                planned->Plan(slot, band);
            for (const Block& block : blocks)
                deliver(planned->Feed(block.samples, block.firstMs), folder);
            detector.reset(); // the band on view starts afresh when hopping ends
            continue;
        }
        planned.reset();
        for (const Block& block : blocks) {
            history.push_back(block);
            historySamples += block.samples.size();
            while (historySamples - history.front().samples.size() >= historyKept) {
                historySamples -= history.front().samples.size();
                history.pop_front();
            }
            const double strayedMs =
                block.firstMs - (detectorStartMs + double(fed) * 1e3 / SoundCapture::SampleRate);
            // A new band or pitch, a gap or a jump in the capture's time: a new detector now (the
            // slot under way is lost). Time that has strayed a little: a new one at the next slot
            // boundary, from the last second and a half of audio on the capture's time.
            const bool now = !detector || detectorGeneration != gen || std::abs(strayedMs) > jumpMs;
            if (std::abs(strayedMs) > strayMs)
                resync = true;
            std::span<const float> feed = block.samples;
            if (now || (resync && slotEnded)) {
                const bool fromHistory = !now;
                if (now) // what came before is another band's, or before a gap
                    history.erase(history.begin(), history.end() - 1);
                const double startMs = fromHistory ? history.front().firstMs : block.firstMs;
                try {
                    detector =
                        std::make_unique<SlotDetector>(SoundCapture::SampleRate, b, pitch, startMs);
                } catch (const std::exception& e) {
                    qWarning("listening: %s", e.what());
                    detector.reset();
                    continue;
                }
                detectorGeneration = gen;
                detectorStartMs = startMs;
                fed = 0;
                resync = false;
                if (fromHistory) {
                    std::vector<float> earlier;
                    for (std::size_t i = 0; i + 1 < history.size(); ++i)
                        earlier.insert(earlier.end(), history[i].samples.begin(),
                                       history[i].samples.end());
                    // Nothing whole comes of it: it reaches back less than a slot.
                    detector->Feed(earlier);
                    fed += std::int64_t(earlier.size());
                }
            }
            const std::vector<SlotResult> results = detector->Feed(feed);
            fed += std::int64_t(feed.size());
            slotEnded = !results.empty();
            deliver(results, folder);
        }
    }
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
        if (!d.measuring)
            return;
        {
            std::lock_guard lock(d.mutex);
            d.queue.push_back({std::vector<float>(samples.begin(), samples.end()), firstMs});
            d.queuedSamples += samples.size();
            while (d.queuedSamples > maxQueuedSamples && d.queue.size() > 1) {
                d.queuedSamples -= d.queue.front().samples.size();
                d.queue.pop_front();
            }
        }
        d.wake.notify_one();
    };
    handlers.state = [&d](const std::string& why) {
        const QString reason = QString::fromStdString(why);
        QMetaObject::invokeMethod(
            d.self,
            [&d, reason] {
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
            },
            Qt::QueuedConnection);
    };
    d.capture = std::make_unique<SoundCapture>(ProgramSoundOutput(), std::move(handlers));
}

Listening::Listening(std::function<int()> band, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->band = std::move(band);
    {
        const QSettings s = settings();
        impl_->hop = HopPatternNamed(
            s.value(QStringLiteral("listening/hop")).toString().toStdString());
        impl_->cwMode = s.value(QStringLiteral("listening/cwMode"), false).toBool();
    }
    impl_->poll = new QTimer(this);
    impl_->poll->setInterval(pollMs);
    connect(impl_->poll, &QTimer::timeout, this, [this] {
        Impl& d = *impl_;
        const int b = d.band ? d.band() : 0;
        if (!d.hopper && b != d.lastBand) {
            d.lastBand = b;
            d.reset(b, d.pitchHz);
        }
        if (d.on && !d.lockReason.isEmpty() && d.takeLock()) {
            d.reset(d.lastBand, d.pitchHz);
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
    impl_->hopper.reset();
    impl_->measuring = false;
    impl_->capture.reset(); // no block comes after this
    {
        std::lock_guard lock(impl_->mutex);
        impl_->quit = true;
    }
    impl_->wake.notify_all();
    if (impl_->worker.joinable())
        impl_->worker.join();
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
        QSettings s = settings();
        s.setValue(QStringLiteral("listening/on"), true);
        s.setValue(QStringLiteral("listening/source"), name);
        s.setValue(QStringLiteral("listening/pitch"), pitchHz);
    }
    {
        std::lock_guard lock(d.mutex);
        d.logFolder = SlotLogFolder();
    }
    d.lastBand = d.band ? d.band() : 0;
    d.reset(d.lastBand, pitchHz);
    d.startWorker();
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
        settings().setValue(QStringLiteral("listening/on"), false);
    d.measuring = false;
    if (d.capture)
        d.capture->Stop();
    d.reset(d.lastBand, d.pitchHz);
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
        {
            std::lock_guard lock(mutex);
            workHopping = false;
        }
        lastBand = band ? band() : 0;
        reset(lastBand, pitchHz);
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
                         [this](qint64 slot, int tunedBand) {
                             {
                                 std::lock_guard lock(mutex);
                                 tuned.emplace_back(slot, tunedBand);
                             }
                             wake.notify_one();
                         });
        QObject::connect(hopper.get(), &BandHopping::stateChanged, self,
                         [this](const QString& why) {
                             hopReason = why;
                             updateState();
                         });
        {
            std::lock_guard lock(mutex);
            workHopping = true;
        }
        reset(lastBand, pitchHz);
    }
    hopper->Start(hop, cwMode);
}

void Listening::SetHopping(HopPattern pattern, bool setCwMode, bool remember) {
    Impl& d = *impl_;
    if (remember) {
        QSettings s = settings();
        const std::string_view name = HopPatternName(pattern);
        s.setValue(QStringLiteral("listening/hop"),
                   QString::fromLatin1(name.data(), qsizetype(name.size())));
        s.setValue(QStringLiteral("listening/cwMode"), setCwMode);
    }
    const bool changed = pattern != d.hop || setCwMode != d.cwMode;
    d.hop = pattern;
    d.cwMode = setCwMode;
    if (changed)
        d.applyHopping();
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
    QSettings s = settings();
    if (!s.value(QStringLiteral("listening/on"), false).toBool())
        return;
    bool ok = false;
    double pitch = s.value(QStringLiteral("listening/pitch"), DefaultPitchHz).toDouble(&ok);
    if (!ok)
        pitch = DefaultPitchHz;
    Start(s.value(QStringLiteral("listening/source"), QStringLiteral("default")).toString(), pitch,
          false);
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
    auto answer = [this](SoundCapture::Sources sources) {
        QList<QPair<QString, QString>> list;
        for (const auto& [name, description] : sources)
            list.append({QString::fromStdString(name), QString::fromStdString(description)});
        QMetaObject::invokeMethod(
            this, [this, list] { emit sourcesListed(list); }, Qt::QueuedConnection);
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
    return reason.isEmpty() || reason.startsWith(logProblemPrefix) || reason == clockWentBack;
}

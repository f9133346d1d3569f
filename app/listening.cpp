// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/listening.h"

#include "app/band_hopping.h"
#include "app/listening_settings.h"
#include "app/receiver_band_rule.h"
#include "app/receiver_follow.h"

#include "beacons/beacons.h"
#include "beacons/schedule.h"
#include "listen/audio_delay.h"
#include "listen/detector.h"
#include "listen/slot_cutter.h"
#include "listen/slot_log.h"
#include "listen/slot_table.h"
#include "rig/rigctld_client.h"
#include "sound/capture.h"
#include "sound/play_wave.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QLockFile>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

// Each slot handed to the window and how long after its end: "halvaro.listen.debug=true".
Q_LOGGING_CATEGORY(lcListen, "halvaro.listen", QtWarningMsg)

namespace {

constexpr int pollMs = 250;
// At most this much audio waits for the worker; older blocks are dropped when it falls behind.
constexpr std::size_t maxQueuedSamples = 30 * SoundCapture::SampleRate;
// How long closing waits for the worker to finish the row it is writing.
constexpr int closingWaitMs = 300;

// UTC less the steady clock: it changes when the system clock is set.
double clockSetMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch() -
                                        steady_clock::now().time_since_epoch())
        .count();
}

const QString logProblemPrefix = QStringLiteral("cannot write the log: ");
const QString clockWentBack =
    QStringLiteral("the clock went back: slots already in the log are not written again");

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
    Delay delay; // as the worker last told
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

    // The worker thread and what it is given: shared with it, so that a worker still appending
    // to a slow disk when the window closes finishes on its own, with nobody left to tell.
    struct Block {
        std::vector<float> samples;
        double firstMs;
    };
    struct Planned {
        std::int64_t slot;
        int band;
        double fromMs;
    };
    struct Work {
        std::mutex mutex;
        std::condition_variable wake;
        Listening* self = nullptr; // whom to tell; nobody once it is gone
        std::atomic<bool> quit = false;
        bool finished = false;
        std::deque<Block> queue;
        std::size_t queuedSamples = 0;
        double pitch = DefaultPitchHz;
        int generation = 0; // a new one starts the cutter afresh (a new pitch, restarted)
        std::optional<double> fixedDelayMs; // the delay set by the user; nothing: found
        int delayGeneration = 0;            // a new one: the delay set or found afresh
        // The receiver's band from an instant on (nothing: hopping, each slot planned); slots
        // the hopping receiver reached, with the instant it was read back there.
        std::vector<std::pair<std::optional<int>, double>> tunings;
        std::vector<Planned> planned;
        std::filesystem::path logFolder;
        // What the worker has to tell the UI thread, taken there under the mutex: a lambda posted
        // with its captures would hand them over through Qt's event queue alone, which a thread
        // checker does not see as an ordering.
        std::vector<std::function<void(Impl&)>> news;
        // Runs `f` on the UI thread with the Listening, if it is still there.
        template <class F> void tell(F f) {
            std::lock_guard lock(mutex);
            if (!self)
                return;
            news.emplace_back(std::move(f));
            if (news.size() == 1)
                QMetaObject::invokeMethod(self, "takeNews", Qt::QueuedConnection);
        }
    };
    std::shared_ptr<Work> work = std::make_shared<Work>();
    std::thread worker;

    void updateState();
    void startWorker();
    static void run(std::shared_ptr<Work> w);
    // A fresh start of the cutter (a new pitch, listening restarted): what waits is dropped.
    void reset(double pitch);
    // The delay as set, or to be found afresh, until the worker tells more.
    void delayAfresh();
    // The receiver's band from now on; nothing while hopping plans each slot.
    void tune(std::optional<int> band, double fromUtcMs);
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

void Listening::Impl::reset(double pitch) {
    std::lock_guard lock(work->mutex);
    work->pitch = pitch;
    ++work->generation;
    work->queue.clear();
    work->queuedSamples = 0;
}

void Listening::Impl::delayAfresh() {
    AudioDelay afresh;
    afresh.Set(fixedDelayMs);
    delay = afresh.Now();
    emit self->delayChanged(delay);
}

void Listening::Impl::tune(std::optional<int> b, double fromUtcMs) {
    {
        std::lock_guard lock(work->mutex);
        work->tunings.emplace_back(b, fromUtcMs);
    }
    work->wake.notify_one();
}

void Listening::Impl::followBand() {
    band.SetHopping(bool(hopper));
    if (const auto change = band.Follow(QDateTime::currentMSecsSinceEpoch()))
        tune(change->band, change->fromUtcMs);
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
    if (worker.joinable())
        return;
    worker = std::thread(&Impl::run, work);
}

// The worker thread: blocks in, cut into slots on the receiver's band and measured (the window
// never waits for that), each slot appended to the day's log here (a slow disk never holds up the
// window) and then handed to the UI thread.
void Listening::Impl::run(std::shared_ptr<Work> w) {
    std::unique_ptr<SlotCutter> cutter;
    int cutterGeneration = -1;
    std::optional<int> receiverBand; // as last told
    std::string lastLogProblem;
    // The delay: set, or found from the slots measured and followed.
    AudioDelay delay;
    int delayGeneration = -1;
    double clockSet = clockSetMs();
    const auto followDelay = [&] {
        if (!cutter)
            return;
        cutter->SetWindow(delay.Window());
        if (const std::optional<Delay> now = delay.Tell())
            w->tell([now = *now](Impl& d) {
                d.delay = now;
                emit d.self->delayChanged(now);
            });
    };
    auto deliver = [&](const std::vector<SlotResult>& results,
                       const std::filesystem::path& folder) {
        for (const SlotResult& r : results) {
            // Audio that cannot be measured (silent, clipping) gives no row: the dialog says why.
            const QString audio = QString::fromUtf8(AudioProblemText(r.audioProblem));
            w->tell([audio](Impl& d) {
                if (audio != d.audioReason) {
                    d.audioReason = audio;
                    d.updateState();
                }
            });
            if (r.audioProblem != SlotAudioProblem::None)
                continue;
            if (w->quit)
                return; // closing: what is left is not written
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
                w->tell([why](Impl& d) {
                    d.logReason = why;
                    d.updateState();
                });
            }
            w->tell([r](Impl& d) {
                qCDebug(lcListen, "slot %s measured %lld ms after its end", SlotTableRow(r).c_str(),
                        static_cast<long long>(QDateTime::currentMSecsSinceEpoch() -
                                               (r.slotStartUtcMs + MsPerSlot)));
                emit d.self->slotMeasured(r);
            });
        }
    };
    for (;;) {
        std::deque<Block> blocks;
        std::vector<std::pair<std::optional<int>, double>> newTunings;
        std::vector<Planned> newPlans;
        int gen;
        double pitch;
        std::filesystem::path folder;
        {
            std::unique_lock lock(w->mutex);
            w->wake.wait(lock, [&] {
                return w->quit || !w->queue.empty() || !w->tunings.empty() || !w->planned.empty() ||
                       w->delayGeneration != delayGeneration;
            });
            if (w->quit)
                break;
            blocks.swap(w->queue);
            w->queuedSamples = 0;
            newTunings.swap(w->tunings);
            newPlans.swap(w->planned);
            gen = w->generation;
            pitch = w->pitch;
            folder = w->logFolder;
            if (w->delayGeneration != delayGeneration) {
                delayGeneration = w->delayGeneration;
                delay.Set(w->fixedDelayMs);
            }
        }
        if (!cutter || cutterGeneration != gen) {
            try {
                cutter = std::make_unique<SlotCutter>(SoundCapture::SampleRate, pitch);
            } catch (const std::exception& e) {
                qWarning("listening: %s", e.what());
                cutter.reset();
            }
            cutterGeneration = gen;
            // What was queued before is dropped: the receiver's band holds from the start.
            if (cutter)
                cutter->Tune(receiverBand, -std::numeric_limits<double>::infinity());
            delay.Reset(); // a source chosen, listening restarted: its delay is its own
        }
        // The system clock set: the audio's delay against it has changed as much.
        if (const double now = clockSetMs(); std::abs(now - clockSet) > SlotCutter::JumpBackMs) {
            clockSet = now;
            delay.Reset();
        }
        followDelay();
        for (const auto& [b, fromMs] : newTunings) {
            receiverBand = b;
            if (cutter)
                cutter->Tune(b, fromMs);
        }
        if (!cutter)
            continue;
        for (const Planned& p : newPlans)
            cutter->Plan(p.slot, p.band, p.fromMs);
        for (const Block& block : blocks) {
            if (w->quit)
                break;
            const std::vector<SlotResult> results = cutter->Feed(block.samples, block.firstMs);
            deliver(results, folder);
            for (const SlotResult& r : results)
                delay.Add(r);
            if (!results.empty())
                followDelay();
        }
    }
    std::lock_guard lock(w->mutex);
    w->finished = true;
    w->wake.notify_all();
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
            Work& w = *d.work;
            std::lock_guard lock(w.mutex);
            w.queue.push_back({std::vector<float>(samples.begin(), samples.end()), firstMs});
            w.queuedSamples += samples.size();
            while (w.queuedSamples > maxQueuedSamples && w.queue.size() > 1) {
                w.queuedSamples -= w.queue.front().samples.size();
                w.queue.pop_front();
            }
        }
        d.work->wake.notify_one();
    };
    handlers.state = [&d](const std::string& why) {
        const QString reason = QString::fromStdString(why);
        d.work->tell([reason](Impl& d) {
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
    impl_->self = this;
    impl_->work->self = this; // before any thread shares the work
    {
        const ListeningSettings remembered = ListeningSettings::Load();
        impl_->hop = remembered.hop;
        impl_->cwMode = remembered.cwMode;
        impl_->band.Choose(remembered.receiverBand);
        impl_->fixedDelayMs = remembered.fixedDelayMs;
        impl_->work->fixedDelayMs = remembered.fixedDelayMs;
    }
    impl_->poll = new QTimer(this);
    impl_->poll->setInterval(pollMs);
    connect(impl_->poll, &QTimer::timeout, this, [this] {
        Impl& d = *impl_;
        d.followBand();
        if (d.on && !d.lockReason.isEmpty() && d.takeLock()) {
            d.reset(d.pitchHz);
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

void Listening::takeNews() {
    std::vector<std::function<void(Impl&)>> news;
    {
        std::lock_guard lock(impl_->work->mutex);
        news.swap(impl_->work->news);
    }
    for (const auto& f : news)
        f(*impl_);
}

Listening::~Listening() {
    impl_->hopper.reset();
    impl_->measuring = false;
    impl_->capture.reset(); // no block comes after this
    Impl::Work& w = *impl_->work;
    {
        std::lock_guard lock(w.mutex);
        w.quit = true;
        w.self = nullptr;
    }
    w.wake.notify_all();
    if (!impl_->worker.joinable())
        return;
    // Closing never waits on a slow disk: a worker still appending a row after a moment is let
    // go, and ends when the row is written.
    bool finished;
    {
        std::unique_lock lock(w.mutex);
        finished = w.wake.wait_for(lock, std::chrono::milliseconds(closingWaitMs),
                                   [&w] { return w.finished; });
    }
    if (finished)
        impl_->worker.join();
    else
        impl_->worker.detach();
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
    {
        std::lock_guard lock(d.work->mutex);
        d.work->logFolder = SlotLogFolder();
    }
    d.reset(pitchHz);
    d.delayAfresh();
    d.band.TellAfresh(); // to the cutter made for this start
    d.followBand();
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
        ListeningSettings::SaveListening(false);
    d.measuring = false;
    if (d.capture)
        d.capture->Stop();
    d.reset(d.pitchHz);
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
                             {
                                 std::lock_guard lock(work->mutex);
                                 work->planned.push_back({slot, tunedBand, double(tunedAtUtcMs)});
                             }
                             work->wake.notify_one();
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
    {
        std::lock_guard lock(d.work->mutex);
        d.work->fixedDelayMs = fixedMs;
        ++d.work->delayGeneration;
    }
    d.work->wake.notify_one();
    d.delayAfresh();
}

std::optional<double> Listening::DelaySet() const {
    return impl_->fixedDelayMs;
}

Listening::Delay Listening::DelayNow() const {
    return impl_->delay;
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
    auto answer = [work = d.work](SoundCapture::Sources sources) {
        QList<QPair<QString, QString>> list;
        for (const auto& [name, description] : sources)
            list.append({QString::fromStdString(name), QString::fromStdString(description)});
        work->tell([list](Impl& d) { emit d.self->sourcesListed(list); });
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

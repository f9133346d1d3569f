// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/listening_worker.h"

#include "beacons/schedule.h"
#include "listen/cycle_combiner.h"
#include "listen/cycles_log.h"
#include "listen/heard_history.h"
#include "listen/offset_learner.h"
#include "listen/schedule_watch.h"
#include "listen/slot_cutter.h"
#include "listen/slot_log.h"
#include "listen/slot_table.h"
#include "sound/capture.h"

#include <QDateTime>
#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

// Each slot handed to the window and how long after its end: "halvaro.listen.debug=true".
Q_LOGGING_CATEGORY(lcListen, "halvaro.listen", QtWarningMsg)

namespace {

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

struct Block {
    std::vector<float> samples;
    double firstMs;
};
struct Planned {
    std::int64_t slot;
    int band;
    double fromMs;
};

} // namespace

// What the UI thread gives the worker thread, and what that tells back.
struct ListeningWorker::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    ListeningWorker* owner = nullptr; // whom to tell; nobody once it is gone
    std::atomic<bool> quit = false;
    bool finished = false;
    std::deque<Block> queue;
    std::size_t queuedSamples = 0;
    double pitch = 0;   // given by Restart before the thread starts
    int generation = 0; // a new one starts the cutter afresh (a new pitch, restarted)
    std::optional<double> fixedDelayMs; // the delay set by the user; nothing: found
    int delayGeneration = 0;            // a new one: the delay set or found afresh
    // The receiver's band from an instant on (nothing: hopping, each slot planned); slots the
    // hopping receiver reached, with the instant it was read back there.
    std::vector<std::pair<std::optional<int>, double>> tunings;
    std::vector<Planned> planned;
    std::filesystem::path logFolder;
    // What the worker has to tell the UI thread, taken there under the mutex: a lambda posted
    // with its captures would hand them over through Qt's event queue alone, which a thread
    // checker does not see as an ordering.
    std::vector<std::function<void(ListeningWorker&)>> news;
    // Runs `f` on the UI thread with the worker object, if it is still there.
    template <class F> void tell(F f) {
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        news.emplace_back(std::move(f));
        if (news.size() == 1)
            QMetaObject::invokeMethod(owner, "takeNews", Qt::QueuedConnection);
    }
};

ListeningWorker::ListeningWorker() : shared_(std::make_shared<Shared>()) {
    shared_->owner = this; // before any thread shares it
}

ListeningWorker::~ListeningWorker() {
    Shared& s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        s.quit = true;
        s.owner = nullptr;
    }
    s.wake.notify_all();
    if (!thread_.joinable())
        return;
    // Closing never waits on a slow disk: a worker still appending a row after a moment is let
    // go, and ends when the row is written.
    bool finished;
    {
        std::unique_lock lock(s.mutex);
        finished = s.wake.wait_for(lock, std::chrono::milliseconds(closingWaitMs),
                                   [&s] { return s.finished; });
    }
    if (finished)
        thread_.join();
    else
        thread_.detach();
}

void ListeningWorker::Start() {
    if (thread_.joinable())
        return;
    thread_ = std::thread(&ListeningWorker::run, shared_);
}

void ListeningWorker::Restart(double pitchHz) {
    std::lock_guard lock(shared_->mutex);
    shared_->pitch = pitchHz;
    ++shared_->generation;
    shared_->queue.clear();
    shared_->queuedSamples = 0;
}

void ListeningWorker::Feed(std::span<const float> samples, double firstSampleUtcMs) {
    Shared& s = *shared_;
    {
        std::lock_guard lock(s.mutex);
        s.queue.push_back({std::vector<float>(samples.begin(), samples.end()), firstSampleUtcMs});
        s.queuedSamples += samples.size();
        while (s.queuedSamples > maxQueuedSamples && s.queue.size() > 1) {
            s.queuedSamples -= s.queue.front().samples.size();
            s.queue.pop_front();
        }
    }
    s.wake.notify_one();
}

void ListeningWorker::Tune(std::optional<int> band, double fromUtcMs) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->tunings.emplace_back(band, fromUtcMs);
    }
    shared_->wake.notify_one();
}

void ListeningWorker::Plan(std::int64_t slot, int band, double tunedAtUtcMs) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->planned.push_back({slot, band, tunedAtUtcMs});
    }
    shared_->wake.notify_one();
}

void ListeningWorker::SetDelay(std::optional<double> fixedMs) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->fixedDelayMs = fixedMs;
        ++shared_->delayGeneration;
    }
    shared_->wake.notify_one();
}

void ListeningWorker::SetLogFolder(std::filesystem::path folder) {
    std::lock_guard lock(shared_->mutex);
    shared_->logFolder = std::move(folder);
}

ListeningWorker::Post ListeningWorker::Poster() const {
    return [s = shared_](std::function<void()> f) {
        s->tell([f = std::move(f)](ListeningWorker&) { f(); });
    };
}

bool ListeningWorker::IsLogProblem(const QString& reason) {
    return reason.startsWith(logProblemPrefix) || reason == clockWentBack;
}

void ListeningWorker::takeNews() {
    std::vector<std::function<void(ListeningWorker&)>> news;
    {
        std::lock_guard lock(shared_->mutex);
        news.swap(shared_->news);
    }
    for (const auto& f : news)
        f(*this);
}

// The worker thread: blocks in, cut into slots on the receiver's band and measured (the window
// never waits for that), each slot appended to the day's log here (a slow disk never holds up the
// window) and then handed to the UI thread.
void ListeningWorker::run(std::shared_ptr<Shared> w) {
    std::unique_ptr<SlotCutter> cutter;
    int cutterGeneration = -1;
    std::optional<int> receiverBand; // as last told
    std::string lastLogProblem;
    // The delay: set, or found from the slots measured and followed.
    AudioDelay delay;
    int delayGeneration = -1;
    // Which stations the slots hold: a clock a whole slot off, a beacon off its schedule.
    ScheduleWatch watch;
    std::vector<std::string> said;
    const auto tellSchedule = [&] {
        if (watch.Said() == said)
            return;
        said = watch.Said();
        QStringList sentences;
        for (const std::string& sentence : said)
            sentences << QString::fromStdString(sentence);
        w->tell([sentences](ListeningWorker& o) { emit o.scheduleSaid(sentences); });
    };
    // The receiver's offsets, learned band by band; each station's slots combined over cycles
    // about them. A receiver of its own (a source chosen, listening restarted) starts afresh.
    std::array<OffsetLearner, BandCount> learners;
    CycleCombiner combiner;
    ReceiverOffsets told{};
    std::string lastCyclesProblem;
    // Logged beside the slots' log; a problem there is the same disk's, which the slots' log
    // tells the dialog, and is only warned of here.
    const auto logCycles = [&](std::span<const CyclesHeard> slot,
                               const std::filesystem::path& folder) {
        if (slot.empty())
            return;
        CyclesLogWriter writer(folder);
        const std::string problem = writer.Append(slot);
        if (problem != lastCyclesProblem && !problem.empty())
            qWarning("listening: cannot write the cycles' log: %s", problem.c_str());
        lastCyclesProblem = problem;
    };
    const auto learn = [&](const std::vector<SlotResult>& results,
                           const std::vector<SlotFitMaps>& maps,
                           const std::filesystem::path& folder) {
        for (const SlotResult& r : results) {
            const auto m = std::find_if(maps.begin(), maps.end(), [&](const SlotFitMaps& m) {
                return m.Wide().slotStartUtcMs == r.slotStartUtcMs && m.Wide().band == r.band;
            });
            if (r.band < 0 || r.band >= BandCount || m == maps.end() || w->quit)
                continue;
            OffsetLearner& learner = learners[std::size_t(r.band)];
            const NarrowSearch searched = learner.Narrow(); // what the slot was measured in
            if (searched.on && r.audioProblem == SlotAudioProblem::None) {
                combiner.Add(*m, searched);
                std::vector<CyclesHeard> combined;
                for (const int cycles : CyclesCombinedLive) {
                    CyclesHeard c;
                    c.combined = combiner.Combined(r, cycles, searched, &c.slotsCombined);
                    c.cycles = cycles;
                    if (c.slotsCombined > 0) // else nothing of this slot reached the sum
                        combined.push_back(c);
                }
                logCycles(combined, folder);
                for (const CyclesHeard& c : combined)
                    w->tell([c](ListeningWorker& o) { emit o.cyclesCombined(c); });
            }
            learner.Add(m->Wide(), r);
            cutter->SetNarrowSearch(r.band, learner.Narrow());
            BandOffsets& now = told[std::size_t(r.band)];
            const BandOffsets before = now;
            now = {learner.Learned(), learner.OffsetHz(), m->Wide().centreMs + learner.OffsetMs(),
                   learner.SlotsInSum()};
            if (!(now == before))
                w->tell([told](ListeningWorker& o) { emit o.offsetsLearned(told); });
        }
    };
    const auto forget = [&] {
        for (OffsetLearner& l : learners)
            l.Reset();
        combiner = CycleCombiner{};
        if (!(told == ReceiverOffsets{})) {
            told = {};
            w->tell([](ListeningWorker& o) { emit o.offsetsLearned({}); });
        }
    };
    double clockSet = clockSetMs();
    const auto followDelay = [&] {
        if (!cutter)
            return;
        cutter->SetWindow(delay.Window());
        if (const std::optional<AudioDelayState> now = delay.Tell())
            w->tell([now = *now](ListeningWorker& o) { emit o.delayFound(now); });
    };
    auto deliver = [&](const std::vector<SlotResult>& results,
                       const std::filesystem::path& folder) {
        for (const SlotResult& r : results) {
            // Audio that cannot be measured (silent, clipping) gives no row: the dialog says why.
            const QString audio = QString::fromUtf8(AudioProblemText(r.audioProblem));
            w->tell([audio](ListeningWorker& o) { emit o.audioProblem(audio); });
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
                w->tell([why](ListeningWorker& o) { emit o.logProblem(why); });
            }
            w->tell([r](ListeningWorker& o) {
                qCDebug(lcListen, "slot %s measured %lld ms after its end", SlotTableRow(r).c_str(),
                        static_cast<long long>(QDateTime::currentMSecsSinceEpoch() -
                                               (r.slotStartUtcMs + MsPerSlot)));
                emit o.slotMeasured(r);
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
            if (cutter) {
                cutter->Tune(receiverBand, -std::numeric_limits<double>::infinity());
                cutter->KeepFitMaps(true);
            }
            // A source chosen, listening restarted: its delay and offsets are its own.
            delay.Reset();
            forget();
            watch.Reset();
            tellSchedule();
        }
        // The system clock set: the audio's delay against it has changed as much.
        if (const double now = clockSetMs(); std::abs(now - clockSet) > SlotCutter::JumpBackMs) {
            clockSet = now;
            delay.Reset();
            watch.Reset();
            tellSchedule();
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
            learn(results, cutter->TakeFitMaps(), folder);
            for (const SlotResult& r : results) {
                delay.Add(r);
                watch.Add(r);
            }
            if (!results.empty()) {
                followDelay();
                tellSchedule();
            }
        }
    }
    std::lock_guard lock(w->mutex);
    w->finished = true;
    w->wake.notify_all();
}

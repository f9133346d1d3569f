// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/sound_output.h"

#include "sound/sound_log.h"
#include "sound/wave_image.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcSound, "halvaro.sound", QtWarningMsg)

struct SoundOutput::Impl {
    Options options;
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
    // The members below are touched only with the loop's lock held (callbacks run with it),
    // except that `ready` and `playing` may be read without it: the UI thread then refuses at
    // once instead of waiting while the loop thread works through a connection attempt.
    pa_context* context = nullptr;
    std::atomic<bool> ready = false;
    std::atomic<bool> playing = false;
    pa_time_event* retry = nullptr;
    int failedInARow = 0; // attempts to connect since the last connection
    pa_stream* stream = nullptr;
    std::span<const std::uint8_t> pending; // the samples the stream writes once it is ready
    bool pendingIs8Bit = false;            // unsigned 8-bit, written as 16-bit
    pa_usec_t clipUsec = 0;                // the clip's length in stream time
    pa_time_event* endCheck = nullptr;     // when the server's account is next asked for
    // Streams whose clip is over for this output but whose last samples the sink still plays
    // out: each goes once drained, since one disconnected earlier has the server take back what
    // it has already mixed.
    std::vector<pa_stream*> finishing;
    bool closing = false;
    std::vector<std::pair<int, std::function<void(pa_context*)>>> watchers;
    int lastWatcher = 0;

    void tellWatchers(pa_context* c) {
        // A copy: a watcher may watch or unwatch (from this thread, with the lock held) meanwhile.
        const auto now = watchers;
        for (const auto& [id, watch] : now)
            watch(c);
    }
    void connect();
    void scheduleRetry();
    void checkEndIn(pa_usec_t usec);
    void clipTaken();
    void endClip(const char* why);
    void dropStreams(const char* why);
    void release(pa_stream* s);

    static void onStart(pa_mainloop_api*, void* self) { static_cast<Impl*>(self)->connect(); }
    static void onContextState(pa_context* c, void* self);
    static void onRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self);
    static void onStreamState(pa_stream* s, void* self);
    static void onEndCheck(pa_mainloop_api* api, pa_time_event* e, const struct timeval*,
                           void* self);
    static void onTiming(pa_stream* s, int success, void* self);
    static void onDrained(pa_stream* s, int success, void* self);
};

namespace {

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

void dropContext(pa_context*& context) {
    if (!context)
        return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

const char* errorText(pa_context* context) {
    return context ? pa_strerror(pa_context_errno(context)) : "no context";
}

// How close to the clip's length the sink's read position must be for the clip to count as
// taken: less than a sample at the clips' 7040 Hz, so that rounding never leaves it waiting.
constexpr pa_usec_t endTolerance = 100;

// Unsigned 8-bit samples as signed 16-bit ones, exactly. The server is given 16-bit samples only:
// PipeWire's PulseAudio server pads an 8-bit stream with zero bytes, full negative for that
// format, and a click is heard as the stream starts and ends.
std::vector<std::int16_t> widened(std::span<const std::uint8_t> samples) {
    std::vector<std::int16_t> wide(samples.size());
    std::transform(samples.begin(), samples.end(), wide.begin(),
                   [](std::uint8_t v) { return std::int16_t((v - 128) * 256); });
    return wide;
}

} // namespace

const char* ToString(SoundOutput::Outcome outcome) {
    switch (outcome) {
    case SoundOutput::Outcome::Started:
        return "started";
    case SoundOutput::Outcome::NotConnected:
        return "not connected to a sound server";
    case SoundOutput::Outcome::Busy:
        return "a clip still plays";
    case SoundOutput::Outcome::NotPlayable:
        return "not a wave image that can be played";
    case SoundOutput::Outcome::Refused:
        return "no stream could be made";
    }
    return "?";
}

// On the loop thread: a fresh context for each attempt; the failed one goes now.
void SoundOutput::Impl::connect() {
    if (closing)
        return;
    dropContext(context);
    ready = false;
    context = pa_context_new(api, "Halvaro");
    if (!context)
        return;
    pa_context_set_state_callback(context, &Impl::onContextState, this);
    // Never start a server of our own: the desktop's, or silence until one appears.
    const char* server = options.server.empty() ? nullptr : options.server.c_str();
    if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        qCDebug(lcSound) << "cannot connect:" << errorText(context);
        scheduleRetry();
    }
}

// Each attempt in a row waits twice as long as the one before, up to eight times the interval:
// a server that went away is found again soon, and with none at all trying costs next to nothing.
void SoundOutput::Impl::scheduleRetry() {
    if (retry || closing || !context)
        return;
    const int doublings = std::min(failedInARow++, 3);
    const auto interval = std::chrono::duration_cast<std::chrono::microseconds>(
        options.retryInterval * (1 << doublings));
    retry = pa_context_rttime_new(context, pa_rtclock_now() + pa_usec_t(interval.count()),
                                  &Impl::onRetry, this);
}

void SoundOutput::Impl::onContextState(pa_context* c, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        impl.ready = true;
        impl.failedInARow = 0;
        qCDebug(lcSound) << "connected to" << pa_context_get_server(c);
        impl.tellWatchers(c);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        if (impl.ready)
            qCInfo(lcSound) << "connection lost:" << errorText(c);
        else
            qCDebug(lcSound) << "cannot connect:" << errorText(c);
        if (impl.ready)
            impl.tellWatchers(nullptr);
        impl.ready = false;
        impl.dropStreams("the connection was lost");
        impl.scheduleRetry();
        break;
    default:
        break;
    }
}

void SoundOutput::Impl::onRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*,
                                void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    api->time_free(e);
    impl.retry = nullptr;
    impl.connect();
}

void SoundOutput::Impl::onStreamState(pa_stream* s, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
        // The whole clip at once (the server queues it). Its end is then watched in the server's
        // account of the stream, first half-way through; the drain confirmation, which comes a
        // sink latency after the last sample was taken, only backs that up.
        const std::span<const std::uint8_t> samples = std::exchange(impl.pending, {});
        const std::vector<std::int16_t> wide =
            impl.pendingIs8Bit ? widened(samples) : std::vector<std::int16_t>{};
        const void* data = impl.pendingIs8Bit ? static_cast<const void*>(wide.data())
                                              : static_cast<const void*>(samples.data());
        const std::size_t size = impl.pendingIs8Bit ? wide.size() * 2 : samples.size();
        if (pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            impl.endClip("the server took no samples");
            break;
        }
        if (pa_operation* drain = pa_stream_drain(s, &Impl::onDrained, self))
            pa_operation_unref(drain);
        impl.checkEndIn(impl.clipUsec / 2);
        break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        if (s == impl.stream)
            impl.endClip("the stream failed or was ended by the server");
        else
            impl.release(s);
        break;
    default:
        break;
    }
}

void SoundOutput::Impl::checkEndIn(pa_usec_t usec) {
    if (!stream || closing)
        return;
    const pa_usec_t at = pa_rtclock_now() + usec;
    if (endCheck)
        pa_context_rttime_restart(context, endCheck, at);
    else
        endCheck = pa_context_rttime_new(context, at, &Impl::onEndCheck, this);
}

void SoundOutput::Impl::onEndCheck(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                   void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    pa_operation* update = pa_stream_update_timing_info(impl.stream, &Impl::onTiming, self);
    if (update)
        pa_operation_unref(update);
    else
        impl.checkEndIn(5000); // no answer is to be had now: the drain still ends the clip
}

// The server's own account of the stream, just reported: how far the sink has read into it
// (advanced by the time the report took to come). Once the sink has taken the clip's last
// sample, a clip started now is heard after it, since it passes through the same sink latency;
// until then the clip plays.
void SoundOutput::Impl::onTiming(pa_stream* s, int success, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    if (s != impl.stream)
        return;
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(s) : nullptr;
    if (!timing || timing->read_index_corrupt || timing->read_index < 0) {
        impl.checkEndIn(5000);
        return;
    }
    const pa_usec_t taken =
        pa_bytes_to_usec(std::uint64_t(timing->read_index), pa_stream_get_sample_spec(s)) +
        (timing->playing ? timing->transport_usec : 0);
    if (taken + endTolerance >= impl.clipUsec)
        impl.clipTaken();
    else
        impl.checkEndIn(impl.clipUsec - taken);
}

// Also called, unsuccessful, when the drain times out or the stream goes: the clip is over
// either way.
void SoundOutput::Impl::onDrained(pa_stream* s, int success, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    if (s == impl.stream)
        impl.endClip(success ? nullptr : "the drain failed");
    else
        impl.release(s);
}

void SoundOutput::Impl::clipTaken() {
    if (endCheck) {
        api->time_free(endCheck);
        endCheck = nullptr;
    }
    pending = {};
    if (!stream)
        return;
    finishing.push_back(std::exchange(stream, nullptr));
    playing = false;
}

// `why` says what cut the clip short; null when it was heard to its end.
void SoundOutput::Impl::endClip(const char* why) {
    if (why && stream)
        qCInfo(lcSound) << "clip ended early:" << why;
    pa_stream* s = stream;
    clipTaken();
    release(s);
}

void SoundOutput::Impl::dropStreams(const char* why) {
    endClip(why);
    while (!finishing.empty())
        release(finishing.back());
}

// Disconnects one of the finishing streams.
void SoundOutput::Impl::release(pa_stream* s) {
    const auto found = std::find(finishing.begin(), finishing.end(), s);
    if (found == finishing.end())
        return;
    finishing.erase(found);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
        pa_stream_disconnect(s);
    pa_stream_unref(s);
}

SoundOutput::SoundOutput() : SoundOutput(Options{{}, DefaultRetryInterval}) {}

SoundOutput::SoundOutput(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->loop = pa_threaded_mainloop_new();
    if (!impl_->loop)
        return;
    impl_->api = pa_threaded_mainloop_get_api(impl_->loop);
    pa_threaded_mainloop_set_name(impl_->loop, "halvaro-sound");
    // Even the first attempt runs on the loop thread, so that nothing here can wait on a server.
    pa_mainloop_api_once(impl_->api, &Impl::onStart, impl_.get());
    if (pa_threaded_mainloop_start(impl_->loop) < 0) {
        pa_threaded_mainloop_free(impl_->loop);
        impl_->loop = nullptr;
    }
}

SoundOutput::~SoundOutput() {
    if (!impl_->loop)
        return;
    {
        LoopLock lock(impl_->loop);
        impl_->closing = true;
        if (impl_->retry)
            impl_->api->time_free(impl_->retry);
        impl_->retry = nullptr;
        impl_->dropStreams(nullptr);
        dropContext(impl_->context);
    }
    pa_threaded_mainloop_stop(impl_->loop);
    pa_threaded_mainloop_free(impl_->loop);
}

SoundOutput::PlayResult SoundOutput::Play(std::span<const std::uint8_t> waveImage) {
    const auto refuse = [](Outcome why) {
        qCDebug(lcSound) << "clip refused:" << ToString(why);
        return why;
    };
    const std::optional<WaveView> wave = ReadWaveImage(waveImage);
    if (!wave || wave->samples.empty())
        return refuse(Outcome::NotPlayable);
    if (!impl_->loop || !impl_->ready)
        return refuse(Outcome::NotConnected);
    if (impl_->playing)
        return refuse(Outcome::Busy);
    const pa_sample_spec sampleSpec{PA_SAMPLE_S16LE, std::uint32_t(wave->format.samplesPerSecond),
                                    std::uint8_t(wave->format.channels)};
    if (!pa_sample_spec_valid(&sampleSpec))
        return refuse(Outcome::NotPlayable);

    LoopLock lock(impl_->loop);
    if (!impl_->ready)
        return refuse(Outcome::NotConnected);
    if (impl_->stream)
        return refuse(Outcome::Busy);
    pa_stream* stream = pa_stream_new(impl_->context, "Beacon sound", &sampleSpec, nullptr);
    if (!stream)
        return refuse(Outcome::Refused);
    pa_stream_set_state_callback(stream, &Impl::onStreamState, impl_.get());
    if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) <
        0) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return refuse(Outcome::Refused);
    }
    impl_->stream = stream;
    impl_->playing = true;
    impl_->pending = wave->samples;
    impl_->pendingIs8Bit = wave->format.bitsPerSample == 8;
    impl_->clipUsec =
        pa_bytes_to_usec(wave->samples.size() * (impl_->pendingIs8Bit ? 2 : 1), &sampleSpec);
    return Outcome::Started;
}

int SoundOutput::Watch(std::function<void(pa_context*)> watch) {
    if (!impl_->loop)
        return 0;
    LoopLock lock(impl_->loop);
    const int id = ++impl_->lastWatcher;
    impl_->watchers.emplace_back(id, watch);
    if (impl_->ready && impl_->context)
        watch(impl_->context);
    return id;
}

void SoundOutput::Unwatch(int id) {
    if (!impl_->loop)
        return;
    LoopLock lock(impl_->loop);
    std::erase_if(impl_->watchers, [id](const auto& w) { return w.first == id; });
}

pa_threaded_mainloop* SoundOutput::Loop() const {
    return impl_->loop;
}

bool SoundOutput::Connected() const {
    return impl_->ready;
}

bool SoundOutput::Playing() const {
    return impl_->playing;
}

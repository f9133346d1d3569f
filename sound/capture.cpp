// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/capture.h"

#include "sound/sound_log.h"
#include "sound/sound_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

constexpr pa_sample_spec captureSpec{PA_SAMPLE_FLOAT32LE, SoundCapture::SampleRate, 1};
constexpr pa_usec_t tickUsec = 500'000;
// A stream that delivers nothing this long is made anew (a server that answers again then gets a
// fresh request; one that never does costs a request now and then).
constexpr pa_usec_t renewUsec = 10'000'000;
// How far the instant measured from the stream's timing may stray from the one counted from the
// samples before the count is set to it at once; below that it is followed slowly, so that the
// blocks stay contiguous while the sound card's clock drifts from the system's.
constexpr double jumpMs = 60;
constexpr double followShare = 0.02;

double utcNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        if (loop_)
            pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() {
        if (loop_)
            pa_threaded_mainloop_unlock(loop_);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

} // namespace

struct SoundCapture::Impl {
    SoundOutput& output;
    Handlers handlers;
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
    int watchId = 0;

    // With the loop's lock held only.
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* tick = nullptr;
    std::string source;
    bool on = false;
    std::string reason = "off"; // as last told
    pa_usec_t openedAt = 0;     // when the stream was asked for
    pa_usec_t lastDataAt = 0;   // when samples last came
    pa_usec_t retryAt = 0;      // when a failed stream is tried again
    // A stalled stream's question to the server whether its source is there: a server that
    // answers is not hung (the stream is stuck, or waits for a source that is gone).
    pa_operation* probe = nullptr;
    pa_usec_t probedAt = 0;
    bool probeFound = false;
    bool anchored = false;
    double anchorMs = 0;          // the instant of the stream's first sample, as counted
    std::int64_t samplesRead = 0; // since then, holes included
    std::vector<float> buffer;

    struct Listing {
        Impl* impl;
        std::function<void(Sources)> done;
        pa_operation* op = nullptr;
        std::string defaultSource;
        Sources sources;
    };
    std::vector<Listing*> listings;

    Impl(SoundOutput& o, Handlers h) : output(o), handlers(std::move(h)) {}

    void tell(const std::string& why) {
        if (why == reason)
            return;
        reason = why;
        qCInfo(lcSound) << "recording:" << (why.empty() ? "on" : why.c_str());
        if (handlers.state)
            handlers.state(why);
    }
    void onContext(pa_context* c);
    void open();
    void close();
    void failed(const std::string& why);
    void read(pa_stream* s);
    void onTick();
    void finishListing(Listing* l, bool withSources);

    static void streamState(pa_stream* s, void* self);
    static void streamRead(pa_stream* s, size_t, void* self) { static_cast<Impl*>(self)->read(s); }
    static void tickEvent(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<Impl*>(self)->onTick();
    }
    static void serverInfo(pa_context* c, const pa_server_info* info, void* self);
    static void probed(pa_context* c, const pa_source_info* info, int eol, void* self);
    void endProbe();
    static void sourceInfo(pa_context* c, const pa_source_info* info, int eol, void* self);
};

void SoundCapture::Impl::onContext(pa_context* c) {
    if (c) {
        context = c;
        if (!tick)
            tick =
                pa_context_rttime_new(context, pa_rtclock_now() + tickUsec, &Impl::tickEvent, this);
        if (on)
            open();
        return;
    }
    close();
    context = nullptr;
    if (tick)
        api->time_free(tick);
    tick = nullptr;
    while (!listings.empty())
        finishListing(listings.back(), false);
    if (on)
        tell("no sound server");
}

void SoundCapture::Impl::open() {
    if (!context || !on || stream)
        return;
    const pa_usec_t now = pa_rtclock_now();
    stream = pa_stream_new(context, "Listening", &captureSpec, nullptr);
    if (!stream) {
        failed(std::string("cannot record: ") + pa_strerror(pa_context_errno(context)));
        return;
    }
    pa_stream_set_state_callback(stream, &Impl::streamState, this);
    pa_stream_set_read_callback(stream, &Impl::streamRead, this);
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(pa_usec_to_bytes(100'000, &captureSpec));
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                   PA_STREAM_AUTO_TIMING_UPDATE);
    const bool named = source != "default";
    // A source asked for by name is that source or none: never another in its place.
    if (named)
        flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, named ? source.c_str() : nullptr, &attr, flags) < 0) {
        failed(std::string("cannot record: ") + pa_strerror(pa_context_errno(context)));
        return;
    }
    openedAt = lastDataAt = now;
    anchored = false;
}

// A stream the server has not yet made cannot be disconnected: it is let go once it is made (or
// fails, or its connection ends), else the server would record into it for nothing.
static void abandonedState(pa_stream* s, void*) {
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
        pa_stream_disconnect(s);
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
        break;
    default:
        break;
    }
}

void SoundCapture::Impl::endProbe() {
    if (!probe)
        return;
    pa_operation_cancel(probe);
    pa_operation_unref(probe);
    probe = nullptr;
}

void SoundCapture::Impl::close() {
    endProbe();
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_CREATING && context &&
        pa_context_get_state(context) == PA_CONTEXT_READY) {
        pa_stream_set_state_callback(stream, &abandonedState, nullptr); // it keeps our reference
    } else {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (state == PA_STREAM_READY)
            pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    stream = nullptr;
    anchored = false;
}

void SoundCapture::Impl::failed(const std::string& why) {
    close();
    retryAt = pa_rtclock_now() + pa_usec_t(RetryMs) * 1000;
    tell(why);
}

void SoundCapture::Impl::streamState(pa_stream* s, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    if (s != impl.stream)
        return;
    switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
        impl.lastDataAt = pa_rtclock_now();
        impl.anchored = false;
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
        const int err = impl.context ? pa_context_errno(impl.context) : PA_ERR_CONNECTIONTERMINATED;
        if (err == PA_ERR_NOENTITY || err == PA_ERR_KILLED ||
            pa_stream_get_state(s) == PA_STREAM_TERMINATED)
            impl.failed("source gone");
        else
            impl.failed(std::string("cannot record: ") + pa_strerror(err));
        break;
    }
    default:
        break;
    }
}

// What the server captured is read here. The stream's latency, interpolated from its timing
// reports, says how long ago the first sample not yet read was captured (for a sink's monitor:
// when it is due to be played); the samples are counted from an instant that follows it.
void SoundCapture::Impl::read(pa_stream* s) {
    if (s != stream)
        return;
    pa_usec_t latency = 0;
    int negative = 0;
    const bool timed = pa_stream_get_latency(s, &latency, &negative) == 0;
    const double measuredMs = utcNowMs() + (negative ? 1.0 : -1.0) * double(latency) / 1e3;
    bool first = true;
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            break;
        if (first && timed) {
            const double countedMs = anchorMs + double(samplesRead) * 1e3 / SampleRate;
            const double error = measuredMs - countedMs;
            if (!anchored || std::abs(error) > jumpMs) {
                if (anchored)
                    qCDebug(lcSound) << "recording: timing moved by" << error << "ms";
                anchorMs = measuredMs;
                samplesRead = 0;
                anchored = true;
            } else {
                anchorMs += error * followShare;
            }
        }
        first = false;
        const std::size_t count = bytes / sizeof(float);
        if (data && anchored) {
            buffer.resize(count);
            std::memcpy(buffer.data(), data, count * sizeof(float));
            if (handlers.block)
                handlers.block(buffer, anchorMs + double(samplesRead) * 1e3 / SampleRate);
        }
        samplesRead += std::int64_t(count); // a hole (no data) is counted too
        pa_stream_drop(s);
    }
    if (!first) {
        lastDataAt = pa_rtclock_now();
        tell("");
    }
}

void SoundCapture::Impl::onTick() {
    const pa_usec_t now = pa_rtclock_now();
    if (on && context && !stream && now >= retryAt)
        open();
    if (stream) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        const pa_usec_t since = now - std::max(lastDataAt, openedAt);
        if (state == PA_STREAM_READY && pa_stream_is_suspended(stream) == 1) {
            lastDataAt = now;
            tell("source suspended");
        } else if (since > pa_usec_t(StallMs) * 1000) {
            // The server is asked whether the source is there before it is said not to answer:
            // a stream made while its source was gone waits for it for ever, though the server
            // answers and the source may be back.
            if (!probe && !probedAt) {
                probeFound = false;
                probedAt = now;
                probe = pa_context_get_source_info_by_name(
                    context, source == "default" ? "@DEFAULT_SOURCE@" : source.c_str(),
                    &Impl::probed, this);
            }
            if (probe && now - probedAt >= tickUsec)
                tell("the sound server does not answer");
            // A stream still being made waits for the server anyway: only a made one is renewed.
            if (stream && since > renewUsec && state == PA_STREAM_READY) {
                close();
                open();
            }
        } else {
            probedAt = 0;
        }
    }
    if (tick)
        pa_context_rttime_restart(context, tick, now + tickUsec);
}

void SoundCapture::Impl::probed(pa_context*, const pa_source_info* info, int eol, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    if (eol == 0) {
        impl.probeFound = impl.probeFound || info;
        return;
    }
    // The operation ends with this call: let go of it, not cancel it.
    pa_operation_unref(std::exchange(impl.probe, nullptr));
    if (!impl.stream)
        return;
    if (!impl.probeFound) {
        impl.failed("source gone");
        return;
    }
    // The server answers and the source is there: the stream is stuck, and is made anew.
    impl.close();
    impl.open();
}

void SoundCapture::Impl::finishListing(Listing* l, bool withSources) {
    if (l->op) {
        pa_operation_cancel(l->op);
        pa_operation_unref(l->op);
        l->op = nullptr;
    }
    std::erase(listings, l);
    if (!withSources)
        l->sources.clear();
    // The server's default source first, the rest in the server's order.
    std::stable_partition(l->sources.begin(), l->sources.end(),
                          [&](const auto& s) { return s.first == l->defaultSource; });
    if (l->done)
        l->done(std::move(l->sources));
    delete l;
}

void SoundCapture::Impl::serverInfo(pa_context* c, const pa_server_info* info, void* self) {
    auto* l = static_cast<Listing*>(self);
    if (info && info->default_source_name)
        l->defaultSource = info->default_source_name;
    if (l->op)
        pa_operation_unref(l->op);
    l->op = pa_context_get_source_info_list(c, &Impl::sourceInfo, l);
    if (!l->op)
        l->impl->finishListing(l, false);
}

void SoundCapture::Impl::sourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* l = static_cast<Listing*>(self);
    if (eol != 0) {
        // The operation ends with this call: let go of it, not cancel it.
        pa_operation_unref(std::exchange(l->op, nullptr));
        l->impl->finishListing(l, eol > 0);
        return;
    }
    if (info && info->name)
        l->sources.emplace_back(info->name, info->description ? info->description : info->name);
}

SoundCapture::SoundCapture(SoundOutput& connection, Handlers handlers)
    : impl_(std::make_unique<Impl>(connection, std::move(handlers))) {
    impl_->loop = connection.Loop();
    if (impl_->loop)
        impl_->api = pa_threaded_mainloop_get_api(impl_->loop);
    Impl* impl = impl_.get();
    impl_->watchId = connection.Watch([impl](pa_context* c) { impl->onContext(c); });
}

SoundCapture::~SoundCapture() {
    impl_->output.Unwatch(impl_->watchId);
    LoopLock lock(impl_->loop);
    impl_->handlers = {};
    impl_->on = false;
    impl_->close();
    if (impl_->tick)
        impl_->api->time_free(impl_->tick);
    impl_->tick = nullptr;
    for (Impl::Listing* l : impl_->listings) {
        if (l->op) {
            pa_operation_cancel(l->op);
            pa_operation_unref(l->op);
        }
        delete l;
    }
    impl_->listings.clear();
}

void SoundCapture::Start(const std::string& source) {
    LoopLock lock(impl_->loop);
    impl_->close();
    impl_->on = true;
    impl_->source = source.empty() ? "default" : source;
    impl_->reason = "off";
    if (impl_->context)
        impl_->open();
    else
        impl_->tell("no sound server");
}

void SoundCapture::Stop() {
    LoopLock lock(impl_->loop);
    impl_->on = false;
    impl_->close();
    impl_->reason = "off";
}

void SoundCapture::ListSources(std::function<void(Sources)> done) {
    {
        LoopLock lock(impl_->loop);
        if (impl_->context) {
            auto* l = new Impl::Listing{impl_.get(), std::move(done), nullptr, {}, {}};
            l->op = pa_context_get_server_info(impl_->context, &Impl::serverInfo, l);
            if (l->op) {
                impl_->listings.push_back(l);
                return;
            }
            done = std::move(l->done);
            delete l;
        }
    }
    if (done)
        done({});
}

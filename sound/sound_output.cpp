#include "sound/sound_output.h"

#include "sound/wave_image.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <utility>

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
    pa_stream* stream = nullptr;
    std::span<const std::uint8_t> pending; // the samples the stream writes once it is ready
    bool closing = false;

    void connect();
    void scheduleRetry();
    void endClip();

    static void onStart(pa_mainloop_api*, void* self) { static_cast<Impl*>(self)->connect(); }
    static void onContextState(pa_context* c, void* self);
    static void onRetry(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* self);
    static void onStreamState(pa_stream* s, void* self);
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

} // namespace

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
    if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        scheduleRetry();
}

void SoundOutput::Impl::scheduleRetry() {
    if (retry || closing || !context)
        return;
    const auto interval =
        std::chrono::duration_cast<std::chrono::microseconds>(options.retryInterval);
    retry = pa_context_rttime_new(context, pa_rtclock_now() + pa_usec_t(interval.count()),
                                  &Impl::onRetry, this);
}

void SoundOutput::Impl::onContextState(pa_context* c, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        impl.ready = true;
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        impl.ready = false;
        impl.endClip();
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
        // The whole clip at once (the server queues it), then wait for its last sample.
        const std::span<const std::uint8_t> samples = std::exchange(impl.pending, {});
        pa_operation* drain = nullptr;
        if (pa_stream_write(s, samples.data(), samples.size(), nullptr, 0, PA_SEEK_RELATIVE) == 0)
            drain = pa_stream_drain(s, &Impl::onDrained, self);
        if (drain)
            pa_operation_unref(drain);
        else
            impl.endClip();
        break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        impl.endClip();
        break;
    default:
        break;
    }
}

// Also called, unsuccessful, when the drain times out or the stream goes: the clip is over
// either way.
void SoundOutput::Impl::onDrained(pa_stream* s, int, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    if (s == impl.stream)
        impl.endClip();
}

void SoundOutput::Impl::endClip() {
    if (!stream)
        return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
    playing = false;
    pending = {};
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
        impl_->endClip();
        dropContext(impl_->context);
    }
    pa_threaded_mainloop_stop(impl_->loop);
    pa_threaded_mainloop_free(impl_->loop);
}

bool SoundOutput::Play(std::span<const std::uint8_t> waveImage) {
    const std::optional<WaveView> wave = ReadWaveImage(waveImage);
    if (!impl_->loop || !wave || wave->samples.empty() || !impl_->ready || impl_->playing)
        return false;
    const pa_sample_spec sampleSpec{
        wave->format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE,
        std::uint32_t(wave->format.samplesPerSecond), std::uint8_t(wave->format.channels)};
    if (!pa_sample_spec_valid(&sampleSpec))
        return false;

    LoopLock lock(impl_->loop);
    if (!impl_->ready || impl_->stream)
        return false;
    pa_stream* stream = pa_stream_new(impl_->context, "Beacon sound", &sampleSpec, nullptr);
    if (!stream)
        return false;
    pa_stream_set_state_callback(stream, &Impl::onStreamState, impl_.get());
    if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) <
        0) {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_unref(stream);
        return false;
    }
    impl_->stream = stream;
    impl_->playing = true;
    impl_->pending = wave->samples;
    return true;
}

bool SoundOutput::Connected() const {
    return impl_->ready;
}

bool SoundOutput::Playing() const {
    return impl_->playing;
}

#include "media/output/PulseOutput.h"

#include "media/output/OutputWatch.h"
#include "media/output/StreamVolume.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <pulse/pulseaudio.h>
#include <sys/time.h>
#include <thread>

namespace quibo
{

namespace
{

// Taken when the sink's own rate cannot be read or is out of range.
constexpr uint32 kDefaultFrameRate = 48000;
constexpr uint32 kMinFrameRate = 8000;
constexpr uint32 kMaxFrameRate = 192000;
// How the stream shows in the desktop's sound settings.
constexpr const char* kApplicationName = "QuiboKeyboardPlayer";
constexpr const char* kIconName = "QuiboKeyboardPlayer";
// What the server holds for us, written ahead: enough to ride out a busy
// machine, and refilled in large pieces so that both sides sleep between
// them. A change the listener must hear at once rewrites it from the play
// point, so that it does not make commands slow.
constexpr pa_usec_t kTargetLatency = 400000;
constexpr pa_usec_t kRefillSize = 150000;
// Written again from this far past the server's read point. The sink goes
// on reading between the server's answer and the arrival of the rewrite;
// what it read meanwhile it can take back only as far as its own buffer
// reaches, which a low-latency client of the sink shrinks to 20 ms. A
// command (a new file, a stop) is heard at once with a small margin; if the
// rewrite comes late on a busy machine, a few milliseconds at the start of
// the new sound are not heard. A pause and its resume give back exactly
// what was not heard, so they leave the server the wider margin: with the
// small one, the first frames of a resume were lost on a busy machine, and
// the end of a pause played twice (with 30 ms, a few milliseconds still
// were, on two loaded cores).
constexpr pa_usec_t kRewriteMargin = 2000;
constexpr pa_usec_t kExactRewriteMargin = 50000;
// The silence a start after the stream slept follows (see Uncork): enough
// for a monitor recorded with up to 30 ms of latency; a sink that plays to
// a device takes back what was queued and plays it at once, so it costs
// that start no more. The start is written while the stream is corked, so
// it needs no margin for a late rewrite.
constexpr pa_usec_t kMaxStartLead = 30000;
// Frames mixed in one go: a request of the server is written in one
// piece, as the server tells us when it is done with each piece (with
// small pieces those notices alone woke the thread 20 times a second).
// A rewrite writes a small piece first, so that it is heard at once.
constexpr int32 kPieceFrames = 16384;
constexpr int32 kFirstPieceFrames = 2048;
constexpr bigtime_t kConnectTimeout = 3000000;
// The server's timing is asked for at most this often while the stream
// plays; the heard frame is carried on between on our clock.
constexpr bigtime_t kLatencyEvery = 1000000;
// Inputs are not pulled while the thread tries again.
constexpr bigtime_t kReconnectTimeout = 100000;

// The mix (clamped to -1..1) as 16-bit samples, rounded to the nearest
// with ties to even as lrintf rounds, and 1 itself as the largest step. A
// float of 1.5 * 2^23 plus the sample holds the rounded sample in its low
// bits, so the loop makes no call per sample (lrintf was one, into libm).
void to_sixteen_bits(const float* in, int16* out, int32 count)
{
	constexpr float kRounder = 12582912.f; // 1.5 * 2^23, bits 0x4B400000
	for (int32 i = 0; i < count; i++) {
		float rounded = std::min(in[i] * 32768.f, 32767.f) + kRounder;
		out[i] = int16(std::bit_cast<int32>(rounded) - 0x4B400000);
	}
}

struct MainloopDeleter {
	void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter {
	void operator()(pa_context* context) const
	{
		pa_context_disconnect(context);
		pa_context_unref(context);
	}
};
struct ProplistDeleter {
	void operator()(pa_proplist* list) const { pa_proplist_free(list); }
};
struct StreamDeleter {
	void operator()(pa_stream* stream) const
	{
		pa_stream_disconnect(stream);
		pa_stream_unref(stream);
	}
};

// Sends a request whose answer we do not wait for.
void forget(pa_operation* operation)
{
	if (operation != nullptr)
		pa_operation_unref(operation);
}

class PulseDriver : public AudioDriver
{
public:
	PulseDriver(AudioOutput& output, int32 periodFrames)
	    : fOutput(output), fPeriodFrames(periodFrames),
	      fScratch(new float[size_t(kPieceFrames) * 2])
	{
	}

	~PulseDriver() override
	{
		// Only a driver that failed to open is destroyed: its thread never ran.
		fStream.reset();
		fContext.reset();
	}

	bool Open(bigtime_t timeout, std::string* error);
	// The stream's rate: the default sink's own when the driver opened
	// first, kept after a reconnection (the inputs were made for it).
	uint32 FrameRate() const { return fFrameRate; }
	void Start() { std::thread(&PulseDriver::Run, this).detach(); }

	// Any thread: the mainloop's poll returns and the thread looks again.
	void RunningChanged() override { pa_mainloop_wakeup(fLoop.get()); }
	void RewriteRequested() override { pa_mainloop_wakeup(fLoop.get()); }
	void NameChanged() override { pa_mainloop_wakeup(fLoop.get()); }
	// Any thread: a stream volume was asked for (StreamVolume.h).
	static void WakeForVolume(void* data);

private:
	bool Iterate(int timeout);
	template <typename Ready>
	bool WaitUntil(Ready ready, bigtime_t until);
	void Run();
	void RunStream();
	static bool Reconnect(void* data);
	void Cork();
	// Writes what the server asked for while corked, then plays.
	void Uncork();
	void Fill(size_t bytes);
	// Mixes up to frames into the server's memory (fewer when its
	// largest block is smaller) and writes them at offset bytes from the
	// write index. The frames written; 0 when the server refused.
	int32 WritePiece(int32 frames, int64 offset);
	// Silence at the write index; the frames written.
	int32 WriteSilence(int32 frames);
	int64 PlayPoint();
	void Rewrite(int64 join);
	static void TimingUpdated(pa_stream* stream, int success, void* data);
	// The server's timing, asked for at its requests while the stream
	// plays (at most every kLatencyEvery): the output learns which frame is
	// heard.
	void AskLatency();
	static void LatencyUpdated(pa_stream* stream, int success, void* data);
	void PublishHeardPoint();
	// The stream's media.name: what plays, or "Playback".
	const char* MediaName() const { return fName ? fName->c_str() : "Playback"; }
	void UpdateName();

	// The stream's own volume (StreamVolume.h): the server's events for
	// our sink input, read back into it, and what is asked sent to the
	// server. On the driver's thread, outside the mix.
	void WatchVolume();
	void SendVolume();
	void Subscribe();
	static void ServerEvent(pa_context* context, pa_subscription_event_type_t event, uint32 index,
	                        void* data);
	static void VolumeEvent(pa_context* context, pa_subscription_event_type_t type, uint32 index,
	                        void* data);
	static void VolumeRead(pa_context* context, const pa_sink_input_info* info, int eol,
	                       void* data);

	static void ContextChanged(pa_context* context, void* data);
	static void StreamChanged(pa_stream* stream, void* data);
	static void Requested(pa_stream* stream, size_t bytes, void* data);
	static void SinkFound(pa_context* context, const pa_sink_info* info, int eol, void* data);
	bool ReadSinkFormat(bigtime_t until);
	bool ReadServer(bigtime_t until);
	bool WaitForAnswer(pa_operation* operation, const bool& answered, bigtime_t until);

	// Devices that come and go, heard from the server's events while the
	// stream plays (and from its moves at any time). The stream follows
	// the default sink unless it was moved by hand; the sink it plays on
	// going away, or that sink's active port becoming unavailable, holds
	// it corked and silent until the inputs stop (the player pauses on the
	// notice), and the next start plays on the default.
	void WatchDevices(bool watch);
	static void DeviceEvent(pa_context* context, pa_subscription_event_type_t event, uint32 index,
	                        void* data);
	static void Moved(pa_stream* stream, void* data);
	static void MovedFromFound(pa_context* context, const pa_sink_info* info, int eol, void* data);
	static void ServerFound(pa_context* context, const pa_server_info* info, void* data);
	static void PortsFound(pa_context* context, const pa_sink_info* info, int eol, void* data);
	void LookAtServer();
	void FollowDefault();
	void OutputGone(const std::string& device);
	int64 HeardFrame();
	size_t FrameBytes() const { return fSixteenBits ? 2 * sizeof(int16) : 2 * sizeof(float); }

	AudioOutput& fOutput;
	int32 fPeriodFrames;
	uint32 fFrameRate = 0;
	// The sink stores 16-bit samples: the stream gives it those, so that a
	// 16-bit file reaches it as it is, not through the server's conversion.
	bool fSixteenBits = false;
	bool fSinkRead = false;
	// The server takes back what its sink mixed ahead on an uncork (see
	// Uncork): PulseAudio's does, PipeWire's does not.
	bool fSinkTakesBack = true;
	bool fServerRead = false;
	pa_sample_format_t fSinkFormat = PA_SAMPLE_INVALID;
	uint32 fSinkRate = 0;
	// Mixed here when the stream is 16-bit: a piece of float stereo.
	std::unique_ptr<float[]> fScratch;
	// The stream's write index in frames, as the server counts it.
	int64 fWriteFrame = 0;
	// A rewrite waits for the server's timing: where it is, and the join.
	bool fTimingAsked = false;
	bool fLatencyAsked = false;
	bigtime_t fLatencyAskedAt = 0;
	int64 fPendingJoin = -1;
	// The pending rewrite gives back what it writes over (see PlayPoint).
	bool fPendingExact = false;
	size_t fDeferred = 0; // bytes the server asked for meanwhile
	// Kept until the process ends, even after a failure: RunningChanged may
	// still wake it from another thread.
	std::unique_ptr<pa_mainloop, MainloopDeleter> fLoop{pa_mainloop_new()};
	std::unique_ptr<pa_context, ContextDeleter> fContext;
	std::unique_ptr<pa_stream, StreamDeleter> fStream;
	bool fFailed = false;
	bool fCorked = true;
	std::string fError;
	std::unique_ptr<std::string> fName;
	// The sink the stream plays on, the server's default, and whether the
	// user moved the stream by hand (it then stays where it was put).
	uint32 fOnSink = PA_INVALID_INDEX;
	std::string fOnSinkName;
	std::string fDefaultSink;
	bool fPinned = false;
	bool fWatching = false;
	// A move to judge once the server has answered: the sink left, and
	// whether it still exists.
	uint32 fMovedFrom = PA_INVALID_INDEX;
	std::string fMovedFromName;
	bool fMovedFromExists = false;
	// The active port of fOnSink at the last look.
	std::string fActivePort;
	// The device went while an input played: corked until the inputs
	// have stopped. From where the inputs give back what was not heard.
	bool fHeld = false;
	int64 fHeldFrom = -1;
};

void PulseDriver::ContextChanged(pa_context* context, void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	pa_context_state_t state = pa_context_get_state(context);
	if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
		self->fFailed = true;
		self->fError = pa_strerror(pa_context_errno(context));
	}
}

void PulseDriver::StreamChanged(pa_stream* stream, void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	pa_stream_state_t state = pa_stream_get_state(stream);
	if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
		self->fFailed = true;
		self->fError = pa_strerror(pa_context_errno(pa_stream_get_context(stream)));
	}
}

// While a rewrite is asked for or waits for the timing, what the input
// gives goes into the rewrite, not after what it will write over: the
// request waits too, as it does while the stream is corked.
void PulseDriver::Requested(pa_stream*, size_t bytes, void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	if (self->fTimingAsked || self->fCorked || self->fOutput.RewritePending()) {
		self->fDeferred += bytes;
		return;
	}
	self->Fill(bytes);
	self->AskLatency();
}

void PulseDriver::AskLatency()
{
	bigtime_t now = AudioOutput::Now();
	if (fLatencyAsked || now - fLatencyAskedAt < kLatencyEvery)
		return;
	fLatencyAskedAt = now;
	pa_operation* operation = pa_stream_update_timing_info(fStream.get(), LatencyUpdated, this);
	fLatencyAsked = operation != nullptr;
	forget(operation);
}

void PulseDriver::LatencyUpdated(pa_stream*, int, void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	self->fLatencyAsked = false;
	self->PublishHeardPoint();
}

// Without interpolation the time is the server's when its timing was
// taken, which the timing's own time stamp (the wall clock) says: our
// thread may come to the answer late on a busy machine.
void PulseDriver::PublishHeardPoint()
{
	pa_usec_t heard = 0;
	const pa_timing_info* timing = pa_stream_get_timing_info(fStream.get());
	if (fCorked || timing == nullptr || pa_stream_get_time(fStream.get(), &heard) < 0)
		return;
	timeval now;
	gettimeofday(&now, nullptr);
	bigtime_t age = bigtime_t(now.tv_sec - timing->timestamp.tv_sec) * 1000000 +
	                (now.tv_usec - timing->timestamp.tv_usec);
	age = std::clamp<bigtime_t>(age, 0, kLatencyEvery);
	fOutput.SetHeardPoint(int64(heard * fFrameRate / 1000000), AudioOutput::Now() - age);
}

// The server's request, mixed straight into its own memory (through the
// scratch buffer when the stream is 16-bit), in pieces.
void PulseDriver::Fill(size_t bytes)
{
	size_t frameBytes = FrameBytes();
	for (int32 left = int32(bytes / frameBytes); left > 0;) {
		int32 frames = WritePiece(std::min(left, kPieceFrames), 0);
		if (frames == 0)
			return;
		fWriteFrame += frames;
		left -= frames;
	}
}

int32 PulseDriver::WritePiece(int32 frames, int64 offset)
{
	size_t frameBytes = FrameBytes(), size = size_t(frames) * frameBytes;
	void* buffer = nullptr;
	if (pa_stream_begin_write(fStream.get(), &buffer, &size) < 0 || buffer == nullptr)
		return 0;
	if (size < frameBytes) {
		pa_stream_cancel_write(fStream.get());
		return 0;
	}
	frames = std::min(frames, int32(size / frameBytes));
	size = size_t(frames) * frameBytes;
	if (fSixteenBits) {
		fOutput.Mix(fScratch.get(), frames, AudioOutput::Now());
		to_sixteen_bits(fScratch.get(), static_cast<int16*>(buffer), 2 * frames);
	} else {
		fOutput.Mix(static_cast<float*>(buffer), frames, AudioOutput::Now());
	}
	if (pa_stream_write(fStream.get(), buffer, size, nullptr, offset, PA_SEEK_RELATIVE) < 0)
		return 0;
	return frames;
}

// The first frame the server has not taken from us yet, with a margin;
// from the interpolated timing, which the server updates by itself.
int64 PulseDriver::PlayPoint()
{
	pa_usec_t heard = 0;
	const pa_timing_info* timing = pa_stream_get_timing_info(fStream.get());
	if (timing == nullptr || pa_stream_get_time(fStream.get(), &heard) < 0)
		return fWriteFrame;
	pa_usec_t ahead = (timing->sink_usec > 0 ? timing->sink_usec : 0) +
	                  (fPendingExact ? kExactRewriteMargin : kRewriteMargin);
	return int64((heard + ahead) * fFrameRate / 1000000);
}

void PulseDriver::TimingUpdated(pa_stream*, int, void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	self->fTimingAsked = false;
	if (self->fHeld && self->fHeldFrom < 0)
		self->fHeldFrom = self->HeardFrame();
	self->Rewrite(self->fPendingJoin);
	self->fPendingJoin = -1;
	self->PublishHeardPoint();
	if (self->fCorked && !self->fHeld && self->fOutput.RunningInputs() > 0) {
		self->Uncork();
		return;
	}
	size_t deferred = self->fDeferred;
	self->fDeferred = 0;
	if (deferred > 0 && !self->fCorked)
		self->Fill(deferred);
}

// What was queued past the play point (or past a join, when that is still
// ahead of it) is mixed again, in place: the write index goes back there
// and the same span is written over.
void PulseDriver::Rewrite(int64 join)
{
	const pa_timing_info* timing = pa_stream_get_timing_info(fStream.get());
	if (timing != nullptr && !timing->write_index_corrupt)
		fWriteFrame = timing->write_index / int64(FrameBytes());
	int64 from = std::max(PlayPoint(), join);
	fPendingExact = false;
	if (fHeldFrom >= 0 && fOutput.RunningInputs() == 0) {
		// The pause that followed a device gone: what the hold dropped
		// unheard is played again at the next start.
		fOutput.Rewound(fHeldFrom);
		fHeldFrom = -1;
	}
	if (from >= fWriteFrame) {
		fOutput.SetMixPosition(fWriteFrame);
		return;
	}
	fOutput.Rewound(from);
	fOutput.SetMixPosition(from);
	int64 offset = (from - fWriteFrame) * int64(FrameBytes());
	for (int64 left = fWriteFrame - from; left > 0;) {
		int32 piece = offset != 0 ? kFirstPieceFrames : kPieceFrames;
		int32 frames = WritePiece(int32(std::min<int64>(left, piece)), offset);
		if (frames == 0)
			break;
		offset = 0;
		left -= frames;
	}
	fOutput.SetMixPosition(fWriteFrame);
}

void PulseDriver::WatchVolume()
{
	Subscribe();
	// What the server restored for us, unless a volume was asked for.
	forget(pa_context_get_sink_input_info(fContext.get(), pa_stream_get_index(fStream.get()),
	                                      VolumeRead, this));
}

void PulseDriver::SendVolume()
{
	double volume = 0;
	if (fStream == nullptr || !StreamVolume::TakeRequest(&volume))
		return;
	pa_cvolume channels;
	pa_cvolume_set(&channels, 2, pa_volume_t(std::lround(volume * PA_VOLUME_NORM)));
	forget(pa_context_set_sink_input_volume(fContext.get(), pa_stream_get_index(fStream.get()),
	                                        &channels, nullptr, nullptr));
}

void PulseDriver::VolumeEvent(pa_context* context, pa_subscription_event_type_t type, uint32 index,
                              void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE ||
	    self->fStream == nullptr || index != pa_stream_get_index(self->fStream.get()))
		return;
	forget(pa_context_get_sink_input_info(context, index, VolumeRead, self));
}

void PulseDriver::VolumeRead(pa_context*, const pa_sink_input_info* info, int eol, void*)
{
	if (eol == 0 && info != nullptr && info->has_volume)
		StreamVolume::Reported(double(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM);
}

void PulseDriver::WakeForVolume(void* data)
{
	pa_mainloop_wakeup(static_cast<PulseDriver*>(data)->fLoop.get());
}

void PulseDriver::SinkFound(pa_context*, const pa_sink_info* info, int eol, void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	if (eol != 0 || info == nullptr) {
		self->fSinkRead = true;
		return;
	}
	self->fSinkFormat = info->sample_spec.format;
	self->fSinkRate = info->sample_spec.rate;
	self->fDefaultSink = info->name != nullptr ? info->name : "";
}

// The default sink's rate and sample format, so that the stream is made
// in them and the server converts nothing. False only when the server
// failed; a sink it cannot tell leaves the defaults.
bool PulseDriver::ReadSinkFormat(bigtime_t until)
{
	fSinkRead = false;
	fSinkFormat = PA_SAMPLE_INVALID;
	fSinkRate = 0;
	return WaitForAnswer(
	        pa_context_get_sink_info_by_name(fContext.get(), "@DEFAULT_SINK@", SinkFound, this),
	        fSinkRead, until);
}

// Which server this is, before the first start.
bool PulseDriver::ReadServer(bigtime_t until)
{
	fServerRead = false;
	return WaitForAnswer(pa_context_get_server_info(fContext.get(), ServerFound, this), fServerRead,
	                     until);
}

// False only when the server failed: one that does not answer in time
// leaves what was asked at its default.
bool PulseDriver::WaitForAnswer(pa_operation* operation, const bool& answered, bigtime_t until)
{
	if (operation == nullptr)
		return true;
	bool done = WaitUntil([&] { return answered; }, until);
	if (!done)
		pa_operation_cancel(operation);
	pa_operation_unref(operation);
	return done || !fFailed;
}

bool PulseDriver::Iterate(int timeout)
{
	return pa_mainloop_prepare(fLoop.get(), timeout) >= 0 && pa_mainloop_poll(fLoop.get()) >= 0 &&
	       pa_mainloop_dispatch(fLoop.get()) >= 0;
}

template <typename Ready>
bool PulseDriver::WaitUntil(Ready ready, bigtime_t until)
{
	while (!ready()) {
		bigtime_t left = until - AudioOutput::Now();
		if (fFailed)
			return false;
		if (left <= 0) {
			fError = "the server does not answer";
			return false;
		}
		if (!Iterate(int(left)))
			return false;
	}
	return true;
}

bool PulseDriver::Open(bigtime_t timeout, std::string* error)
{
	fFailed = false;
	fCorked = true;
	fWriteFrame = 0;
	fTimingAsked = false;
	fLatencyAsked = false;
	fPendingJoin = -1;
	fPendingExact = false;
	fDeferred = 0;
	fOnSink = PA_INVALID_INDEX;
	fOnSinkName.clear();
	fPinned = fWatching = fHeld = false;
	fHeldFrom = -1;
	fMovedFrom = PA_INVALID_INDEX;
	fActivePort.clear();
	bool opened = [&] {
		if (!fLoop) {
			fError = "no mainloop";
			return false;
		}
		std::unique_ptr<pa_proplist, ProplistDeleter> properties(pa_proplist_new());
		pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, kApplicationName);
		pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, kIconName);
		pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "music");
		fContext.reset(pa_context_new_with_proplist(pa_mainloop_get_api(fLoop.get()),
		                                            kApplicationName, properties.get()));
		if (!fContext) {
			fError = "no context";
			return false;
		}
		pa_context_set_state_callback(fContext.get(), ContextChanged, this);
		if (pa_context_connect(fContext.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
			fError = pa_strerror(pa_context_errno(fContext.get()));
			return false;
		}
		bigtime_t until = AudioOutput::Now() + timeout;
		if (!WaitUntil([&] { return pa_context_get_state(fContext.get()) == PA_CONTEXT_READY; },
		               until))
			return false;

		if (!ReadSinkFormat(until) || !ReadServer(until))
			return false;
		if (fFrameRate == 0) {
			fFrameRate = fSinkRate >= kMinFrameRate && fSinkRate <= kMaxFrameRate
			                     ? fSinkRate
			                     : kDefaultFrameRate;
		}
		fSixteenBits = fSinkFormat == PA_SAMPLE_S16LE || fSinkFormat == PA_SAMPLE_S16BE ||
		               fSinkFormat == PA_SAMPLE_U8 || fSinkFormat == PA_SAMPLE_ALAW ||
		               fSinkFormat == PA_SAMPLE_ULAW;
		pa_sample_spec format{fSixteenBits ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE, fFrameRate, 2};
		std::unique_ptr<pa_proplist, ProplistDeleter> streamProperties(pa_proplist_new());
		pa_proplist_sets(streamProperties.get(), PA_PROP_MEDIA_ROLE, "music");
		if (std::unique_ptr<std::string> name = fOutput.TakeStreamName())
			fName = std::move(name);
		pa_proplist_sets(streamProperties.get(), PA_PROP_MEDIA_NAME, MediaName());
		pa_proplist_sets(streamProperties.get(), PA_PROP_APPLICATION_ICON_NAME, kIconName);
		fStream.reset(pa_stream_new_with_proplist(fContext.get(), "Playback", &format, nullptr,
		                                          streamProperties.get()));
		if (!fStream) {
			fError = pa_strerror(pa_context_errno(fContext.get()));
			return false;
		}
		pa_stream_set_state_callback(fStream.get(), StreamChanged, this);
		// No prebuffering: what is written after an uncork plays at once.
		pa_buffer_attr attributes;
		attributes.maxlength = uint32(-1);
		attributes.tlength = uint32(pa_usec_to_bytes(kTargetLatency, &format));
		attributes.prebuf = 0;
		attributes.minreq = uint32(pa_usec_to_bytes(kRefillSize, &format));
		attributes.fragsize = uint32(-1);
		// The timing is asked for when a rewrite needs it, not kept up to
		// date: that would wake the thread while the stream sleeps.
		auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
		if (pa_stream_connect_playback(fStream.get(), nullptr, &attributes, flags, nullptr,
		                               nullptr) < 0) {
			fError = pa_strerror(pa_context_errno(fContext.get()));
			return false;
		}
		if (!WaitUntil([&] { return pa_stream_get_state(fStream.get()) == PA_STREAM_READY; },
		               until))
			return false;
		fOnSink = pa_stream_get_device_index(fStream.get());
		const char* sink = pa_stream_get_device_name(fStream.get());
		fOnSinkName = sink != nullptr ? sink : "";
		pa_stream_set_moved_callback(fStream.get(), Moved, this);
		pa_context_set_subscribe_callback(fContext.get(), ServerEvent, this);
		WatchVolume();
		return true;
	}();
	if (!opened)
		*error = fError;
	return opened;
}

// A pause is not corked but written over with silence: a
// cork makes the server take back what the sink had read ahead, which
// would then play again on the resume; the stream sleeps after the idle
// grace.
void PulseDriver::Cork()
{
	// Asleep, the stream hears no events (a sink suspended on idle would
	// wake it); it looks again at the next start.
	WatchDevices(false);
	forget(pa_stream_cork(fStream.get(), 1, nullptr, nullptr));
	fCorked = true;
	// Asleep with nothing queued: the server's requests wait for the
	// next start, whose first sound is then written first.
	forget(pa_stream_flush(fStream.get(), nullptr, nullptr));
	// The flush moved the write index back to the read index: the
	// positions the inputs keep must be read again from the server
	// before the next start is mixed, or a rewrite would give back
	// the wrong span.
	if (!fTimingAsked) {
		pa_operation* operation = pa_stream_update_timing_info(fStream.get(), TimingUpdated, this);
		fTimingAsked = operation != nullptr;
		forget(operation);
	}
}

// The first sound is written before the stream plays: the server does not
// wait for it (no prebuffering), so an uncorked stream with nothing queued
// is read on as silence, and what came after that read fell behind the
// read index and was dropped (up to one block of the sink's, 5 to 150 ms
// as its clients' latencies make it). Then the sink, told of the uncork,
// takes back what it had mixed ahead and mixes again from the frame being
// played; what its monitor (a recording, a network sink) had already
// passed on cannot be taken back, and was lost from the first sound. So
// the first sound follows some silence (kMaxStartLead).
void PulseDriver::Uncork()
{
	size_t bytes = fDeferred;
	fDeferred = 0;
	size_t writable = pa_stream_writable_size(fStream.get());
	if (writable != size_t(-1))
		bytes = std::max(bytes, writable);
	int64 start = fWriteFrame;
	// PipeWire's server takes nothing back; PulseAudio's gets the whole
	// lead, as what its monitor passed on may run ahead of the latency it
	// said. That latency does not tell them apart: PulseAudio's, read while
	// its sink is late on a busy machine, is zero too, and the short lead
	// then lost the first few milliseconds at the monitor.
	pa_usec_t leadTime = fSinkTakesBack ? kMaxStartLead : kRewriteMargin;
	int64 lead = int64(leadTime * fFrameRate / 1000000);
	for (int64 left = lead; left > 0;) {
		int32 frames = WriteSilence(int32(std::min<int64>(left, kPieceFrames)));
		if (frames == 0)
			break;
		fWriteFrame += frames;
		left -= frames;
	}
	fOutput.SetMixPosition(fWriteFrame);
	size_t leadBytes = size_t(fWriteFrame - start) * FrameBytes();
	Fill(bytes > leadBytes ? bytes - leadBytes : 0);
	forget(pa_stream_cork(fStream.get(), 0, nullptr, nullptr));
	fCorked = false;
	// The read index stood at the first frame written, which the sink
	// plays at once. The server's view follows soon.
	fOutput.SetHeardPoint(start, AudioOutput::Now());
	fLatencyAskedAt = 0;
	AskLatency();
	fHeldFrom = -1;
	WatchDevices(true);
}

// #pragma mark - server events

// One subscription serves both: our sink input's volume always, the sinks
// and the server only while the stream plays.
void PulseDriver::Subscribe()
{
	auto mask = pa_subscription_mask_t(
	        PA_SUBSCRIPTION_MASK_SINK_INPUT |
	        (fWatching ? PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER : 0));
	forget(pa_context_subscribe(fContext.get(), mask, nullptr, nullptr));
}

void PulseDriver::ServerEvent(pa_context* context, pa_subscription_event_type_t event, uint32 index,
                              void* data)
{
	if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
		VolumeEvent(context, event, index, data);
	else
		DeviceEvent(context, event, index, data);
}

// #pragma mark - devices

void PulseDriver::WatchDevices(bool watch)
{
	if (watch == fWatching)
		return;
	fWatching = watch;
	Subscribe();
	if (!watch)
		return;
	// What changed while the stream slept: the default, the port.
	fActivePort.clear();
	if (fOnSink != PA_INVALID_INDEX)
		forget(pa_context_get_sink_info_by_index(fContext.get(), fOnSink, PortsFound, this));
	LookAtServer();
}

void PulseDriver::DeviceEvent(pa_context*, pa_subscription_event_type_t event, uint32 index,
                              void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	const int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
	const int type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
	if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
		self->LookAtServer();
	} else if (facility == PA_SUBSCRIPTION_EVENT_SINK && index == self->fOnSink) {
		if (type == PA_SUBSCRIPTION_EVENT_REMOVE)
			self->OutputGone(self->fOnSinkName);
		else if (type == PA_SUBSCRIPTION_EVENT_CHANGE)
			forget(pa_context_get_sink_info_by_index(self->fContext.get(), index, PortsFound,
			                                         self));
	}
}

// The server moved the stream: the user did (it stays there), the default
// changed (we or the server followed it), or the sink went away (the
// server rescued the stream onto another). The old sink is looked up, then
// the default, and ServerFound judges.
void PulseDriver::Moved(pa_stream* stream, void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	self->fMovedFrom = self->fOnSink;
	self->fMovedFromName = self->fOnSinkName;
	self->fMovedFromExists = false;
	self->fOnSink = pa_stream_get_device_index(stream);
	const char* sink = pa_stream_get_device_name(stream);
	self->fOnSinkName = sink != nullptr ? sink : "";
	self->fActivePort.clear();
	if (self->fMovedFrom != PA_INVALID_INDEX)
		forget(pa_context_get_sink_info_by_index(self->fContext.get(), self->fMovedFrom,
		                                         MovedFromFound, self));
	self->LookAtServer();
}

void PulseDriver::MovedFromFound(pa_context*, const pa_sink_info* info, int eol, void* data)
{
	if (eol == 0 && info != nullptr)
		static_cast<PulseDriver*>(data)->fMovedFromExists = true;
}

void PulseDriver::LookAtServer()
{
	forget(pa_context_get_server_info(fContext.get(), ServerFound, this));
}

void PulseDriver::ServerFound(pa_context*, const pa_server_info* info, void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	self->fServerRead = true;
	if (info != nullptr && info->default_sink_name != nullptr)
		self->fDefaultSink = info->default_sink_name;
	if (info != nullptr && info->server_name != nullptr)
		self->fSinkTakesBack = strstr(info->server_name, "PipeWire") == nullptr;
	if (self->fMovedFrom != PA_INVALID_INDEX) {
		self->fMovedFrom = PA_INVALID_INDEX;
		if (!self->fMovedFromExists)
			self->OutputGone(self->fMovedFromName);
		else
			self->fPinned = self->fOnSinkName != self->fDefaultSink;
	}
	self->FollowDefault();
}

void PulseDriver::FollowDefault()
{
	if (fPinned || fDefaultSink.empty() || fOnSinkName == fDefaultSink || !fStream)
		return;
	forget(pa_context_move_sink_input_by_name(fContext.get(), pa_stream_get_index(fStream.get()),
	                                          fDefaultSink.c_str(), nullptr, nullptr));
}

// Headphones pulled out: the port that was active is now unavailable (the
// server may have switched to another port of the sink already).
void PulseDriver::PortsFound(pa_context*, const pa_sink_info* info, int eol, void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	if (eol != 0 || info == nullptr || info->index != self->fOnSink)
		return;
	for (uint32 i = 0; i < info->n_ports && !self->fActivePort.empty(); i++) {
		const pa_sink_port_info* port = info->ports[i];
		if (port->name != nullptr && self->fActivePort == port->name &&
		    port->available == PA_PORT_AVAILABLE_NO) {
			self->fActivePort.clear();
			self->OutputGone(std::string(info->name) + " (" + port->name + ")");
			break;
		}
	}
	if (info->active_port != nullptr && info->active_port->name != nullptr &&
	    info->active_port->available != PA_PORT_AVAILABLE_NO)
		self->fActivePort = info->active_port->name;
}

void PulseDriver::OutputGone(const std::string& device)
{
	// The device chosen by hand is gone: from now on the default.
	fPinned = false;
	FollowDefault();
	if (fHeld || fOutput.RunningInputs() == 0)
		return;
	// Silent at once; the inputs' pause gives back what was not heard.
	fHeld = true;
	fHeldFrom = -1;
	Cork();
	tell_output_gone(device.c_str());
}

int64 PulseDriver::HeardFrame()
{
	pa_usec_t heard = 0;
	if (pa_stream_get_time(fStream.get(), &heard) < 0)
		return -1;
	return int64(heard * fFrameRate / 1000000);
}

int32 PulseDriver::WriteSilence(int32 frames)
{
	size_t frameBytes = FrameBytes(), size = size_t(frames) * frameBytes;
	void* buffer = nullptr;
	if (pa_stream_begin_write(fStream.get(), &buffer, &size) < 0 || buffer == nullptr)
		return 0;
	frames = std::min(frames, int32(size / frameBytes));
	if (frames == 0) {
		pa_stream_cancel_write(fStream.get());
		return 0;
	}
	size = size_t(frames) * frameBytes;
	memset(buffer, 0, size);
	if (pa_stream_write(fStream.get(), buffer, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
		return 0;
	return frames;
}

void PulseDriver::Run()
{
	for (;;) {
		RunStream();
		fOutput.RunNullSink(true, "the sound server went away (" + fError + ")", Reconnect, this);
		fprintf(stderr, "quibo: the sound server is back\n");
		fOutput.SetSinkName("pulse");
	}
}

// The null sink's thread, while an input runs.
bool PulseDriver::Reconnect(void* data)
{
	auto* self = static_cast<PulseDriver*>(data);
	std::string error;
	if (self->Open(kReconnectTimeout, &error))
		return true;
	self->fStream.reset();
	self->fContext.reset();
	return false;
}

void PulseDriver::UpdateName()
{
	std::unique_ptr<std::string> name = fOutput.TakeStreamName();
	if (!name)
		return;
	fName = std::move(name);
	std::unique_ptr<pa_proplist, ProplistDeleter> properties(pa_proplist_new());
	pa_proplist_sets(properties.get(), PA_PROP_MEDIA_NAME, MediaName());
	forget(pa_stream_proplist_update(fStream.get(), PA_UPDATE_REPLACE, properties.get(), nullptr,
	                                 nullptr));
}

void PulseDriver::RunStream()
{
	// Requests answered from now on come to this thread; the first one came
	// while the stream was being opened.
	pa_stream_set_write_callback(fStream.get(), Requested, this);
	// The stream opened corked: that request waits for the first start.
	size_t writable = pa_stream_writable_size(fStream.get());
	if (writable != size_t(-1))
		fDeferred += writable;
	bigtime_t idleSince = -1;
	while (!fFailed) {
		int timeout = -1;
		bool running = fOutput.RunningInputs() > 0;
		// Held after a device gone until the inputs stop (the pause).
		if (!running)
			fHeld = false;
		int64 join = -1;
		bool exact = false;
		bool rewrite = fOutput.TakeRewrite(&join, &exact);
		UpdateName();
		SendVolume();
		// The silence queued before a cork is written over first, while
		// the sink does not read: the stream plays once that is done.
		if (running && fCorked && !fHeld && !rewrite && !fTimingAsked)
			Uncork();
		if (rewrite) {
			// A join asked for earlier and not made yet is kept.
			if (join >= 0 || !fTimingAsked)
				fPendingJoin = join;
			fPendingExact = fPendingExact || exact;
			if (!fTimingAsked) {
				pa_operation* operation =
				        pa_stream_update_timing_info(fStream.get(), TimingUpdated, this);
				fTimingAsked = operation != nullptr;
				forget(operation);
				if (!fTimingAsked) {
					Rewrite(fPendingJoin);
					if (running && fCorked && !fHeld)
						Uncork();
				}
			}
		}
		if (running) {
			idleSince = -1;
		} else if (!fCorked) {
			bigtime_t now = AudioOutput::Now();
			if (idleSince < 0)
				idleSince = now;
			if (now - idleSince >= AudioOutput::kIdleGrace)
				Cork();
			else
				timeout = int(idleSince + AudioOutput::kIdleGrace - now);
		}
		if (!Iterate(timeout)) {
			fError = "its mainloop failed";
			break;
		}
	}
	fStream.reset();
	fContext.reset();
}

} // namespace

std::unique_ptr<AudioDriver> open_pulse_driver(AudioOutput& output, int32 periodFrames,
                                               float* frameRate, std::string* error)
{
	auto driver = std::make_unique<PulseDriver>(output, periodFrames);
	if (!driver->Open(kConnectTimeout, error))
		return nullptr;
	*frameRate = float(driver->FrameRate());
	StreamVolume::SetDriverWake(PulseDriver::WakeForVolume, driver.get());
	driver->Start();
	return driver;
}

} // namespace quibo

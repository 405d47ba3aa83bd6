// The PulseAudio backend (also PipeWire's pulse server): the default sink's
// volume and mute, followed through "@DEFAULT_SINK@" so a change of the
// default sink is followed too.
//
// One threaded main loop and one context. Requests from callers run under
// the loop's lock and wait for their answer; the server's change events run
// on the loop's thread, which asks for the sink's state and hands it to the
// hook. The loop sleeps in poll without a timer while nothing happens; only
// while the server is gone does a timer look for it again.

#include "media/mixer/Mixer.h"

#include <algorithm>
#include <cmath>
#include <pulse/pulseaudio.h>

namespace quibo
{

namespace
{

const char kDefaultSink[] = "@DEFAULT_SINK@";
constexpr pa_usec_t kConnectTimeout = 5 * PA_USEC_PER_SEC;
// While the server is gone (restarting, say), how long until the next try:
// doubling from the first to the last, so a server that stays away costs
// one wake-up every half minute, and one that is back is found at once.
constexpr pa_usec_t kFirstRetry = PA_USEC_PER_SEC / 2;
constexpr pa_usec_t kLastRetry = 30 * PA_USEC_PER_SEC;

bool IsLeft(pa_channel_position_t position)
{
	switch (position) {
	case PA_CHANNEL_POSITION_FRONT_LEFT:
	case PA_CHANNEL_POSITION_REAR_LEFT:
	case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
	case PA_CHANNEL_POSITION_SIDE_LEFT:
	case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
	case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
		return true;
	default:
		return false;
	}
}

bool IsRight(pa_channel_position_t position)
{
	switch (position) {
	case PA_CHANNEL_POSITION_FRONT_RIGHT:
	case PA_CHANNEL_POSITION_REAR_RIGHT:
	case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
	case PA_CHANNEL_POSITION_SIDE_RIGHT:
	case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
	case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
		return true;
	default:
		return false;
	}
}

struct SinkInfo {
	bool valid = false;
	uint32 index = PA_INVALID_INDEX;
	pa_cvolume volume{};
	pa_channel_map map{};
	bool muted = false;
};

SinkInfo SinkOf(const pa_sink_info& info)
{
	SinkInfo sink;
	sink.valid = true;
	sink.index = info.index;
	sink.volume = info.volume;
	sink.map = info.channel_map;
	sink.muted = info.mute != 0;
	return sink;
}

// Which of a sink's channel positions stand for our left and right channel
// (as position masks); the rest (centre, LFE, ...) follow the louder of the
// two. A mono sink's one channel is both.
struct ChannelGroups {
	pa_channel_position_mask_t left = 0;
	pa_channel_position_mask_t right = 0;
};

ChannelGroups GroupChannels(const SinkInfo& sink)
{
	ChannelGroups groups;
	const pa_channel_map& map = sink.map;
	if (sink.volume.channels == 1) {
		groups.left = groups.right = PA_CHANNEL_POSITION_MASK(map.map[0]);
		return groups;
	}
	for (int c = 0; c < map.channels; c++) {
		if (IsLeft(map.map[c]))
			groups.left |= PA_CHANNEL_POSITION_MASK(map.map[c]);
		else if (IsRight(map.map[c]))
			groups.right |= PA_CHANNEL_POSITION_MASK(map.map[c]);
	}
	if (groups.left == 0 || groups.right == 0) {
		groups.left = PA_CHANNEL_POSITION_MASK(map.map[0]);
		groups.right = PA_CHANNEL_POSITION_MASK(map.map[1]);
	}
	return groups;
}

MixerState StateFromSink(const SinkInfo& sink)
{
	ChannelGroups groups = GroupChannels(sink);
	auto fraction = [&](pa_channel_position_mask_t group) {
		pa_volume_t loudest = pa_cvolume_max_mask(&sink.volume, &sink.map, group);
		return float(std::min(1.0, double(loudest) / PA_VOLUME_NORM));
	};
	MixerState state;
	state.volume[0] = fraction(groups.left);
	state.volume[1] = fraction(groups.right);
	state.muted = sink.muted;
	return state;
}

pa_cvolume ApplyVolume(const SinkInfo& sink, const float volume[2])
{
	ChannelGroups groups = GroupChannels(sink);
	const pa_channel_position_mask_t sides[2] = {groups.left, groups.right};
	pa_volume_t wanted[2];
	for (int side = 0; side < 2; side++) {
		wanted[side] = pa_volume_t(std::lround(double(volume[side]) * PA_VOLUME_NORM));
		// A channel raised above the normal level reads as the maximum;
		// writing the maximum back leaves it, so "volume up" never cuts it.
		pa_volume_t old = pa_cvolume_max_mask(&sink.volume, &sink.map, sides[side]);
		if (volume[side] >= 1.0f && old > PA_VOLUME_NORM)
			wanted[side] = old;
	}

	pa_cvolume result = sink.volume;
	if (sink.volume.channels == 1) {
		pa_cvolume_set(&result, 1, std::max(wanted[0], wanted[1]));
		return result;
	}
	// Each group is scaled as a whole, so that the balance inside it stays:
	// the sides to their wanted level, the rest by the louder side.
	const pa_channel_position_mask_t both = groups.left | groups.right;
	const struct {
		pa_channel_position_mask_t members;
		pa_channel_position_mask_t measure;
		pa_volume_t to;
	} moves[3] = {
	        {groups.left, groups.left, wanted[0]},
	        {groups.right, groups.right, wanted[1]},
	        {~both, both, std::max(wanted[0], wanted[1])},
	};
	for (const auto& move : moves) {
		pa_cvolume scaled = sink.volume;
		if (pa_cvolume_scale_mask(&scaled, move.to, &sink.map, move.measure) == nullptr)
			continue;
		for (int c = 0; c < sink.volume.channels; c++) {
			if (move.members & PA_CHANNEL_POSITION_MASK(sink.map.map[c]))
				result.values[c] = scaled.values[c];
		}
	}
	return result;
}

class LoopLock
{
public:
	explicit LoopLock(pa_threaded_mainloop* loop) : fLoop(loop)
	{
		pa_threaded_mainloop_lock(fLoop);
	}
	~LoopLock() { pa_threaded_mainloop_unlock(fLoop); }
	LoopLock(const LoopLock&) = delete;
	LoopLock& operator=(const LoopLock&) = delete;

private:
	pa_threaded_mainloop* fLoop;
};

class PulseMixer : public MixerBackend
{
public:
	explicit PulseMixer(ChangeHook hook) : fHook(std::move(hook)) {}
	~PulseMixer() override;

	status_t Start(std::string* why);

	const char* Name() const override { return "pulse"; }
	status_t GetState(MixerState* state) override;
	status_t SetVolume(const float volume[2]) override;
	status_t SetMute(bool muted) override;

private:
	struct Request {
		PulseMixer* mixer;
		SinkInfo* sink = nullptr;
		int success = 0;
	};

	// These run with the loop's lock held.
	status_t Connect(std::string* why);
	status_t StartContext(std::string* why);
	status_t FinishConnect(std::string* why);
	void Disconnect();
	status_t EnsureConnected();
	// Watchers need the server's events, so a lost server is looked for
	// again on a timer (only while it is lost), and events resubscribed.
	void ScheduleRetry();
	void Resubscribe();
	status_t Wait(pa_operation* operation);
	status_t QuerySink(SinkInfo* sink);

	static void StateCallback(pa_context* context, void* data);
	static void TimeoutCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*,
	                            void* data);
	static void RetryCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
	                          void* data);
	static void SuccessCallback(pa_context* context, int success, void* data);
	static void SinkCallback(pa_context* context, const pa_sink_info* info, int eol, void* data);
	static void EventCallback(pa_context* context, pa_subscription_event_type_t type, uint32 index,
	                          void* data);
	static void NoticeCallback(pa_context* context, const pa_sink_info* info, int eol, void* data);

	ChangeHook fHook;
	pa_threaded_mainloop* fLoop = nullptr;
	pa_context* fContext = nullptr;
	bool fTimedOut = false;
	bool fWaitingForReady = false; // a caller waits in FinishConnect
	pa_time_event* fRetry = nullptr;
	pa_usec_t fRetryDelay = kFirstRetry;
};

PulseMixer::~PulseMixer()
{
	if (fLoop == nullptr)
		return;
	{
		LoopLock lock(fLoop);
		if (fRetry != nullptr)
			pa_threaded_mainloop_get_api(fLoop)->time_free(fRetry);
		fRetry = nullptr;
		Disconnect();
	}
	pa_threaded_mainloop_stop(fLoop);
	pa_threaded_mainloop_free(fLoop);
}

status_t PulseMixer::Start(std::string* why)
{
	fLoop = pa_threaded_mainloop_new();
	if (fLoop == nullptr) {
		if (why != nullptr)
			*why = "cannot make a PulseAudio main loop";
		return B_NO_MEMORY;
	}
	pa_threaded_mainloop_set_name(fLoop, "pulse mixer");
	if (pa_threaded_mainloop_start(fLoop) < 0) {
		if (why != nullptr)
			*why = "cannot start the PulseAudio main loop";
		return B_NO_MORE_THREADS;
	}
	LoopLock lock(fLoop);
	status_t status = Connect(why);
	if (status != B_OK)
		return status;
	// A server without any sink is no mixer.
	SinkInfo sink;
	status = QuerySink(&sink);
	if (status != B_OK && why != nullptr)
		*why = "the PulseAudio server has no default sink";
	return status;
}

status_t PulseMixer::Connect(std::string* why)
{
	status_t status = StartContext(why);
	return status == B_OK ? FinishConnect(why) : status;
}

status_t PulseMixer::StartContext(std::string* why)
{
	fContext = pa_context_new(pa_threaded_mainloop_get_api(fLoop), "quibo mixer");
	if (fContext == nullptr) {
		if (why != nullptr)
			*why = "cannot make a PulseAudio context";
		return B_NO_MEMORY;
	}
	pa_context_set_state_callback(fContext, StateCallback, this);
	// Never start a server of our own: no server means "use another mixer".
	if (pa_context_connect(fContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
		if (why != nullptr)
			*why = std::string("cannot connect: ") + pa_strerror(pa_context_errno(fContext));
		Disconnect();
		return B_IO_ERROR;
	}
	return B_OK;
}

status_t PulseMixer::FinishConnect(std::string* why)
{
	fTimedOut = false;
	fWaitingForReady = true;
	pa_time_event* timer = pa_context_rttime_new(fContext, pa_rtclock_now() + kConnectTimeout,
	                                             TimeoutCallback, this);
	pa_context_state_t state;
	while ((state = pa_context_get_state(fContext)) != PA_CONTEXT_READY &&
	       PA_CONTEXT_IS_GOOD(state) && !fTimedOut)
		pa_threaded_mainloop_wait(fLoop);
	fWaitingForReady = false;
	if (timer != nullptr)
		pa_threaded_mainloop_get_api(fLoop)->time_free(timer);
	if (state != PA_CONTEXT_READY) {
		if (why != nullptr) {
			*why = fTimedOut ? std::string("no answer from the PulseAudio server")
			                 : std::string("cannot connect to the PulseAudio server: ") +
			                           pa_strerror(pa_context_errno(fContext));
		}
		Disconnect();
		return fTimedOut ? B_TIMED_OUT : B_IO_ERROR;
	}

	pa_context_set_subscribe_callback(fContext, EventCallback, this);
	Request request{this};
	status_t status = Wait(pa_context_subscribe(
	        fContext,
	        pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
	        SuccessCallback, &request));
	if (status != B_OK || !request.success) {
		if (why != nullptr)
			*why = "cannot subscribe to the PulseAudio server's events";
		Disconnect();
		return B_IO_ERROR;
	}
	fRetryDelay = kFirstRetry;
	return B_OK;
}

void PulseMixer::Disconnect()
{
	if (fContext == nullptr)
		return;
	pa_context_set_state_callback(fContext, nullptr, nullptr);
	pa_context_set_subscribe_callback(fContext, nullptr, nullptr);
	pa_context_disconnect(fContext);
	pa_context_unref(fContext);
	fContext = nullptr;
}

status_t PulseMixer::EnsureConnected()
{
	pa_context_state_t state =
	        fContext != nullptr ? pa_context_get_state(fContext) : PA_CONTEXT_FAILED;
	if (state == PA_CONTEXT_READY)
		return B_OK;
	status_t status;
	if (PA_CONTEXT_IS_GOOD(state)) {
		// A retry is under way: wait for it.
		status = FinishConnect(nullptr);
	} else {
		Disconnect();
		status = Connect(nullptr);
	}
	if (status != B_OK)
		ScheduleRetry();
	return status;
}

void PulseMixer::ScheduleRetry()
{
	if (!fHook || fRetry != nullptr)
		return;
	struct timeval when;
	pa_timeval_add(pa_gettimeofday(&when), fRetryDelay);
	fRetry = pa_threaded_mainloop_get_api(fLoop)->time_new(pa_threaded_mainloop_get_api(fLoop),
	                                                       &when, RetryCallback, this);
	fRetryDelay = std::min(fRetryDelay * 2, kLastRetry);
}

void PulseMixer::Resubscribe()
{
	fRetryDelay = kFirstRetry;
	pa_context_set_subscribe_callback(fContext, EventCallback, this);
	pa_subscription_mask_t mask =
	        pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
	if (pa_operation* operation = pa_context_subscribe(fContext, mask, nullptr, nullptr))
		pa_operation_unref(operation);
	// The new server's sink may differ from what the watchers last saw.
	if (pa_operation* operation =
	            pa_context_get_sink_info_by_name(fContext, kDefaultSink, NoticeCallback, this))
		pa_operation_unref(operation);
}

status_t PulseMixer::Wait(pa_operation* operation)
{
	if (operation == nullptr)
		return B_IO_ERROR;
	while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
	       PA_CONTEXT_IS_GOOD(pa_context_get_state(fContext)))
		pa_threaded_mainloop_wait(fLoop);
	pa_operation_state_t state = pa_operation_get_state(operation);
	if (state == PA_OPERATION_RUNNING)
		pa_operation_cancel(operation);
	pa_operation_unref(operation);
	return state == PA_OPERATION_DONE ? B_OK : B_IO_ERROR;
}

status_t PulseMixer::QuerySink(SinkInfo* sink)
{
	Request request{this, sink};
	status_t status =
	        Wait(pa_context_get_sink_info_by_name(fContext, kDefaultSink, SinkCallback, &request));
	if (status != B_OK)
		return status;
	return sink->valid ? B_OK : B_NAME_NOT_FOUND;
}

status_t PulseMixer::GetState(MixerState* state)
{
	LoopLock lock(fLoop);
	status_t status = EnsureConnected();
	SinkInfo sink;
	if (status == B_OK)
		status = QuerySink(&sink);
	if (status == B_OK)
		*state = StateFromSink(sink);
	return status;
}

status_t PulseMixer::SetVolume(const float volume[2])
{
	LoopLock lock(fLoop);
	status_t status = EnsureConnected();
	SinkInfo sink;
	if (status == B_OK)
		status = QuerySink(&sink);
	if (status != B_OK)
		return status;
	pa_cvolume wanted = ApplyVolume(sink, volume);
	Request request{this};
	status = Wait(pa_context_set_sink_volume_by_index(fContext, sink.index, &wanted,
	                                                  SuccessCallback, &request));
	if (status == B_OK && !request.success)
		status = B_NOT_ALLOWED;
	return status;
}

status_t PulseMixer::SetMute(bool muted)
{
	LoopLock lock(fLoop);
	status_t status = EnsureConnected();
	if (status != B_OK)
		return status;
	Request request{this};
	status = Wait(pa_context_set_sink_mute_by_name(fContext, kDefaultSink, muted ? 1 : 0,
	                                               SuccessCallback, &request));
	if (status == B_OK && !request.success)
		status = B_NOT_ALLOWED;
	return status;
}

void PulseMixer::StateCallback(pa_context* context, void* data)
{
	auto* mixer = static_cast<PulseMixer*>(data);
	pa_threaded_mainloop_signal(mixer->fLoop, 0);
	if (mixer->fWaitingForReady || context != mixer->fContext)
		return;
	pa_context_state_t state = pa_context_get_state(context);
	if (state == PA_CONTEXT_READY)
		mixer->Resubscribe();
	else if (!PA_CONTEXT_IS_GOOD(state))
		mixer->ScheduleRetry();
}

void PulseMixer::RetryCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval*,
                               void* data)
{
	auto* mixer = static_cast<PulseMixer*>(data);
	api->time_free(event);
	mixer->fRetry = nullptr;
	if (mixer->fContext != nullptr && PA_CONTEXT_IS_GOOD(pa_context_get_state(mixer->fContext)))
		return;
	mixer->Disconnect();
	if (mixer->StartContext(nullptr) != B_OK)
		mixer->ScheduleRetry();
}

void PulseMixer::TimeoutCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                 void* data)
{
	auto* mixer = static_cast<PulseMixer*>(data);
	mixer->fTimedOut = true;
	pa_threaded_mainloop_signal(mixer->fLoop, 0);
}

void PulseMixer::SuccessCallback(pa_context*, int success, void* data)
{
	auto* request = static_cast<Request*>(data);
	request->success = success;
	pa_threaded_mainloop_signal(request->mixer->fLoop, 0);
}

void PulseMixer::SinkCallback(pa_context*, const pa_sink_info* info, int eol, void* data)
{
	auto* request = static_cast<Request*>(data);
	if (eol == 0 && info != nullptr)
		*request->sink = SinkOf(*info);
	pa_threaded_mainloop_signal(request->mixer->fLoop, 0);
}

void PulseMixer::EventCallback(pa_context* context, pa_subscription_event_type_t type, uint32,
                               void* data)
{
	auto* mixer = static_cast<PulseMixer*>(data);
	int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
	if (!mixer->fHook ||
	    (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SERVER))
		return;
	// Any sink's change, or a new default sink: the roster drops the
	// notices in which the default sink's state did not change.
	pa_operation* operation =
	        pa_context_get_sink_info_by_name(context, kDefaultSink, NoticeCallback, mixer);
	if (operation != nullptr)
		pa_operation_unref(operation);
}

void PulseMixer::NoticeCallback(pa_context*, const pa_sink_info* info, int eol, void* data)
{
	if (eol != 0 || info == nullptr)
		return;
	auto* mixer = static_cast<PulseMixer*>(data);
	mixer->fHook(StateFromSink(SinkOf(*info)));
}

} // namespace

std::unique_ptr<MixerBackend> make_pulse_mixer(MixerBackend::ChangeHook hook, status_t* error,
                                               std::string* why)
{
	return start_mixer(std::make_unique<PulseMixer>(std::move(hook)), error, why);
}

} // namespace quibo

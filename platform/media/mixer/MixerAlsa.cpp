// The ALSA backend: the "Master" playback control of the default card.
//
// Volumes are mapped as the card's own mixer program shows them: on a
// control with a dB scale of 24 dB or more, the fraction is 10^(dB/60)
// rescaled to the range, which is close to the cube root of the amplitude,
// the same loudness scale PulseAudio's volumes follow. On a raw scale of
// 64 dB, half the raw range would be nearly silent; with this mapping half
// way sounds about half as loud, as it does with the PulseAudio backend.
// Small or unscaled controls use the raw range linearly. The playback
// switch is the inverted mute.
//
// snd_mixer is not thread-safe: every use is under fLock. A thread of ours
// blocks in poll on the mixer's descriptors (no timeout) and hands each
// change to the hook.

#include "kernel/Mutex.h"
#include "kernel/UniqueFd.h"
#include "media/mixer/Mixer.h"
#include "media/output/AlsaQuiet.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quibo
{

namespace
{

const char kCard[] = "default";
const char kControl[] = "Master";
constexpr long kMinDecibelRange = 2400; // 24 dB, in ALSA's 0.01 dB

class AlsaMixer : public MixerBackend
{
public:
	explicit AlsaMixer(ChangeHook hook) : fHook(std::move(hook)) {}
	~AlsaMixer() override;

	status_t Start(std::string* why);

	const char* Name() const override { return "alsa"; }
	status_t GetState(MixerState* state) override;
	status_t SetVolume(const float volume[2]) override;
	status_t SetMute(bool muted) override;

private:
	// These run with fLock held.
	float ReadChannel(snd_mixer_selem_channel_id_t channel) REQUIRES(fLock);
	void WriteChannel(snd_mixer_selem_channel_id_t channel, float value) REQUIRES(fLock);
	MixerState ReadState() REQUIRES(fLock);

	void WatchLoop();
	static int ElementCallback(snd_mixer_elem_t* element, unsigned int mask);

	ChangeHook fHook;
	quibo::Mutex fLock;
	snd_mixer_t* fMixer GUARDED_BY(fLock) = nullptr;
	snd_mixer_elem_t* fElement GUARDED_BY(fLock) = nullptr; // null once the card is gone
	long fMinimum = 0;
	long fMaximum = 0;
	bool fDecibels = false;
	long fMinimumDB = 0;
	long fMaximumDB = 0;
	UniqueFd fQuit;
	std::thread fWatcher;
};

AlsaMixer::~AlsaMixer()
{
	if (fWatcher.joinable()) {
		uint64 one = 1;
		ssize_t written = write(fQuit.Get(), &one, sizeof(one));
		(void)written;
		fWatcher.join();
	}
	if (fMixer != nullptr)
		snd_mixer_close(fMixer);
}

// Runs before the watcher thread exists, when nothing else can reach the
// mixer, so its handles are set up without fLock.
status_t AlsaMixer::Start(std::string* why) NO_THREAD_SAFETY_ANALYSIS
{
	auto fail = [why](const std::string& text, int error) {
		if (why != nullptr)
			*why = text + (error != 0 ? std::string(": ") + snd_strerror(error) : "");
		return error < 0 ? status_from_errno(-error) : B_NAME_NOT_FOUND;
	};
	// Our own reason says what failed, in one line.
	quiet_alsa_errors();
	int error = snd_mixer_open(&fMixer, 0);
	if (error < 0)
		return fail("cannot open an ALSA mixer", error);
	// Non-blocking, so that picking up pending events never waits.
	snd_hctl_t* hctl = nullptr;
	error = snd_hctl_open(&hctl, kCard, SND_CTL_NONBLOCK);
	if (error < 0)
		return fail("cannot open the controls of the default card", error);
	error = snd_mixer_attach_hctl(fMixer, hctl);
	if (error < 0)
		return fail("cannot attach the default card", error);
	if ((error = snd_mixer_selem_register(fMixer, nullptr, nullptr)) < 0 ||
	    (error = snd_mixer_load(fMixer)) < 0)
		return fail("cannot load the default card's controls", error);

	snd_mixer_selem_id_t* id;
	snd_mixer_selem_id_alloca(&id);
	snd_mixer_selem_id_set_name(id, kControl);
	snd_mixer_selem_id_set_index(id, 0);
	fElement = snd_mixer_find_selem(fMixer, id);
	if (fElement == nullptr || !snd_mixer_selem_has_playback_volume(fElement))
		return fail("the default card has no \"Master\" playback volume", 0);
	snd_mixer_selem_get_playback_volume_range(fElement, &fMinimum, &fMaximum);
	if (fMaximum <= fMinimum)
		return fail("the \"Master\" control has an empty range", 0);
	fDecibels = snd_mixer_selem_get_playback_dB_range(fElement, &fMinimumDB, &fMaximumDB) == 0 &&
	            fMaximumDB - fMinimumDB >= kMinDecibelRange;
	snd_mixer_elem_set_callback_private(fElement, this);
	snd_mixer_elem_set_callback(fElement, ElementCallback);

	fQuit.Reset(eventfd(0, EFD_CLOEXEC));
	if (!fQuit)
		return fail("cannot make an event descriptor", -errno);
	fWatcher = std::thread([this] {
		pthread_setname_np(pthread_self(), "alsa mixer");
		WatchLoop();
	});
	return B_OK;
}

// ALSA calls this from snd_mixer_handle_events, which runs under fLock; the
// analysis cannot follow the lock through the C library's callback.
int AlsaMixer::ElementCallback(snd_mixer_elem_t* element,
                               unsigned int mask) NO_THREAD_SAFETY_ANALYSIS
{
	if (mask == SND_CTL_EVENT_MASK_REMOVE) {
		auto* mixer = static_cast<AlsaMixer*>(snd_mixer_elem_get_callback_private(element));
		mixer->fElement = nullptr;
	}
	return 0;
}

float AlsaMixer::ReadChannel(snd_mixer_selem_channel_id_t channel)
{
	double fraction;
	if (fDecibels) {
		long decibels = fMinimumDB;
		snd_mixer_selem_get_playback_dB(fElement, channel, &decibels);
		fraction = std::pow(10.0, double(decibels - fMaximumDB) / 6000.0);
		if (fMinimumDB != SND_CTL_TLV_DB_GAIN_MUTE) {
			double floor = std::pow(10.0, double(fMinimumDB - fMaximumDB) / 6000.0);
			fraction = (fraction - floor) / (1.0 - floor);
		}
	} else {
		long value = fMinimum;
		snd_mixer_selem_get_playback_volume(fElement, channel, &value);
		fraction = double(value - fMinimum) / double(fMaximum - fMinimum);
	}
	return float(std::clamp(fraction, 0.0, 1.0));
}

void AlsaMixer::WriteChannel(snd_mixer_selem_channel_id_t channel, float value)
{
	// Round away from the current value, so that a step smaller than the
	// card's own step still moves the volume.
	float current = ReadChannel(channel);
	int direction = value > current ? 1 : (value < current ? -1 : 0);
	if (fDecibels) {
		double fraction = value;
		if (fMinimumDB != SND_CTL_TLV_DB_GAIN_MUTE) {
			double floor = std::pow(10.0, double(fMinimumDB - fMaximumDB) / 6000.0);
			fraction = fraction * (1.0 - floor) + floor;
		}
		long decibels = fraction <= 0
		                        ? fMinimumDB
		                        : long(std::lround(6000.0 * std::log10(fraction))) + fMaximumDB;
		snd_mixer_selem_set_playback_dB(fElement, channel,
		                                std::clamp(decibels, fMinimumDB, fMaximumDB), direction);
	} else {
		double raw = fMinimum + double(value) * double(fMaximum - fMinimum);
		raw = direction > 0 ? std::ceil(raw) : (direction < 0 ? std::floor(raw) : std::round(raw));
		snd_mixer_selem_set_playback_volume(fElement, channel, long(raw));
	}
}

MixerState AlsaMixer::ReadState()
{
	MixerState state;
	if (snd_mixer_selem_is_playback_mono(fElement)) {
		state.volume[0] = state.volume[1] = ReadChannel(SND_MIXER_SCHN_MONO);
	} else {
		state.volume[0] = ReadChannel(SND_MIXER_SCHN_FRONT_LEFT);
		state.volume[1] = ReadChannel(SND_MIXER_SCHN_FRONT_RIGHT);
	}
	if (snd_mixer_selem_has_playback_switch(fElement)) {
		int on = 1;
		snd_mixer_selem_get_playback_switch(fElement, SND_MIXER_SCHN_FRONT_LEFT, &on);
		state.muted = on == 0;
	}
	return state;
}

status_t AlsaMixer::GetState(MixerState* state)
{
	quibo::MutexLock lock(fLock);
	snd_mixer_handle_events(fMixer);
	if (fElement == nullptr)
		return B_DEV_BAD_DRIVE_NUM;
	*state = ReadState();
	return B_OK;
}

status_t AlsaMixer::SetVolume(const float volume[2])
{
	quibo::MutexLock lock(fLock);
	snd_mixer_handle_events(fMixer);
	if (fElement == nullptr)
		return B_DEV_BAD_DRIVE_NUM;
	if (snd_mixer_selem_is_playback_mono(fElement)) {
		WriteChannel(SND_MIXER_SCHN_MONO, std::max(volume[0], volume[1]));
		return B_OK;
	}
	WriteChannel(SND_MIXER_SCHN_FRONT_LEFT, volume[0]);
	WriteChannel(SND_MIXER_SCHN_FRONT_RIGHT, volume[1]);
	// Centre, LFE and the rear channels follow the louder side.
	for (int channel = SND_MIXER_SCHN_FRONT_RIGHT + 1; channel <= SND_MIXER_SCHN_LAST; channel++) {
		auto id = snd_mixer_selem_channel_id_t(channel);
		if (snd_mixer_selem_has_playback_channel(fElement, id))
			WriteChannel(id, std::max(volume[0], volume[1]));
	}
	return B_OK;
}

status_t AlsaMixer::SetMute(bool muted)
{
	quibo::MutexLock lock(fLock);
	snd_mixer_handle_events(fMixer);
	if (fElement == nullptr)
		return B_DEV_BAD_DRIVE_NUM;
	if (!snd_mixer_selem_has_playback_switch(fElement))
		return B_UNSUPPORTED;
	int error = snd_mixer_selem_set_playback_switch_all(fElement, muted ? 0 : 1);
	return error < 0 ? status_from_errno(-error) : B_OK;
}

void AlsaMixer::WatchLoop()
{
	std::vector<pollfd> fds;
	while (true) {
		{
			quibo::MutexLock lock(fLock);
			int count = std::max(snd_mixer_poll_descriptors_count(fMixer), 0);
			fds.resize(count + 1);
			count = std::max(snd_mixer_poll_descriptors(fMixer, fds.data(), count), 0);
			fds.resize(count + 1);
		}
		fds.back() = {fQuit.Get(), POLLIN, 0};
		// No timeout: the thread sleeps until the card reports a change.
		if (poll(fds.data(), fds.size(), -1) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		if (fds.back().revents != 0)
			return;
		MixerState state;
		{
			quibo::MutexLock lock(fLock);
			unsigned short revents = 0;
			snd_mixer_poll_descriptors_revents(fMixer, fds.data(), fds.size() - 1, &revents);
			snd_mixer_handle_events(fMixer);
			if (fElement == nullptr)
				return; // the card is gone; nothing will change any more
			state = ReadState();
		}
		if (fHook)
			fHook(state);
	}
}

} // namespace

std::unique_ptr<MixerBackend> make_alsa_mixer(MixerBackend::ChangeHook hook, status_t* error,
                                              std::string* why)
{
	return start_mixer(std::make_unique<AlsaMixer>(std::move(hook)), error, why);
}

} // namespace quibo

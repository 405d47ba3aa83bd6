#include "media/output/SdlOutput.h"

#include "kernel/Mutex.h"
#include "media/output/AlsaQuiet.h"

#include <SDL.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quibo
{

namespace
{

// Silence given first by a device opened again, before the first sound:
// the sound server takes back what its sink had mixed ahead to play a new
// stream at once, but not what the sink's monitor had passed on.
constexpr int32 kLeadMs = 30;
std::atomic<int32> sLeadFrames{0};

void sdl_callback(void* data, Uint8* stream, int length)
{
	auto* output = static_cast<AudioOutput*>(data);
	auto* frames = reinterpret_cast<float*>(stream);
	int32 count = length / int(2 * sizeof(float));
	int32 lead = std::min(sLeadFrames.load(std::memory_order_relaxed), count);
	if (lead > 0) {
		std::fill(frames, frames + 2 * lead, 0.f);
		sLeadFrames.fetch_sub(lead, std::memory_order_relaxed);
		frames += 2 * lead;
		count -= lead;
	}
	if (count > 0)
		output->Mix(frames, count, AudioOutput::Now());
}

// SDL's thread goes on waking for every period even while the device is
// paused, so a few seconds after the last input stopped the device is
// closed, and the next Start opens it again (which costs that first sound
// the device's start-up).
class SdlDriver : public AudioDriver
{
public:
	SdlDriver(AudioOutput& output, SDL_AudioDeviceID device, const SDL_AudioSpec& format)
	    : fOutput(output), fDevice(device), fSpec(format)
	{
		std::thread(&SdlDriver::CloseWhenIdle, this).detach();
	}

	void RunningChanged() override EXCLUDES(fLock)
	{
		MutexLock lock(fLock);
		if (fOutput.RunningInputs() > 0 && fDevice == 0 && !fGone)
			Reopen();
		fChanged.notify_all();
	}

private:
	static constexpr auto kCloseAfter = std::chrono::seconds(3);

	void CloseWhenIdle() EXCLUDES(fLock)
	{
		MutexLock lock(fLock);
		auto idle = [&]() REQUIRES(fLock) { return fDevice != 0 && fOutput.RunningInputs() == 0; };
		for (;;) {
			lock.Wait(fChanged, idle);
			if (lock.WaitFor(fChanged, kCloseAfter, [&]() REQUIRES(fLock) { return !idle(); }))
				continue;
			SDL_CloseAudioDevice(fDevice);
			fDevice = 0;
			fOutput.StreamThreadEnded();
		}
	}

	void Reopen() REQUIRES(fLock)
	{
		SDL_AudioSpec got{};
		fDevice = SDL_OpenAudioDevice(nullptr, 0, &fSpec, &got, 0);
		if (fDevice != 0) {
			sLeadFrames.store(fSpec.freq * kLeadMs / 1000, std::memory_order_relaxed);
			SDL_PauseAudioDevice(fDevice, 0);
			return;
		}
		fGone = true;
		std::thread(&AudioOutput::RunNullSink, &fOutput, true,
		            std::string("the audio device went away (") + SDL_GetError() + ")", nullptr,
		            nullptr)
		        .detach();
	}

	AudioOutput& fOutput;
	Mutex fLock;
	std::condition_variable fChanged;
	SDL_AudioDeviceID fDevice GUARDED_BY(fLock);
	SDL_AudioSpec fSpec;
	bool fGone GUARDED_BY(fLock) = false;
};

// Opens the default device of the driver SDL has initialised.
SDL_AudioDeviceID open_device(SDL_AudioSpec* wanted, SDL_AudioSpec* got, std::string* why)
{
	SDL_AudioDeviceID device =
	        SDL_OpenAudioDevice(nullptr, 0, wanted, got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
	if (device == 0 && why != nullptr)
		*why += std::string("no audio device: ") + SDL_GetError();
	return device;
}

bool has_driver(const char* name)
{
	for (int i = 0; i < SDL_GetNumAudioDrivers(); i++) {
		if (strcmp(SDL_GetAudioDriver(i), name) == 0)
			return true;
	}
	return false;
}

} // namespace

std::unique_ptr<AudioDriver> open_sdl_driver(AudioOutput& output, int32 wantedPeriod,
                                             float* frameRate, int32* periodFrames,
                                             std::string* why)
{
	quiet_alsa_errors();
	if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
		*why += std::string("no audio device: ") + SDL_GetError();
		return nullptr;
	}
	SDL_AudioSpec wanted{};
	wanted.freq = 48000;
	wanted.format = AUDIO_F32SYS;
	wanted.channels = 2;
	wanted.samples = Uint16(wantedPeriod);
	wanted.callback = sdl_callback;
	wanted.userdata = &output;
	SDL_AudioSpec got{};
	SDL_AudioDeviceID device = 0;
	// SDL's own order puts ALSA before PipeWire: on a PipeWire desktop
	// without its pulse server, ALSA would go through a compatibility
	// layer, or find no card at all.
	if (getenv("SDL_AUDIODRIVER") == nullptr && has_driver("pipewire")) {
		if (SDL_AudioInit("pipewire") == 0)
			device = open_device(&wanted, &got, nullptr);
		// Back to SDL's own order, which a failed start of one driver left.
		if (device == 0)
			SDL_AudioInit(nullptr);
	}
	if (device == 0 && SDL_GetCurrentAudioDriver() != nullptr)
		device = open_device(&wanted, &got, why);
	else if (device == 0)
		*why += std::string("no audio device: ") + SDL_GetError();
	if (device == 0) {
		SDL_QuitSubSystem(SDL_INIT_AUDIO);
		return nullptr;
	}
	*frameRate = float(got.freq);
	*periodFrames = got.samples;
	static char name[64];
	snprintf(name, sizeof(name), "sdl:%s", SDL_GetCurrentAudioDriver());
	output.SetSinkName(name);
	// Opened again, the device must be what the inputs were made for.
	wanted.freq = got.freq;
	wanted.samples = got.samples;
	auto driver = std::make_unique<SdlDriver>(output, device, wanted);
	SDL_PauseAudioDevice(device, 0);
	return driver;
}

} // namespace quibo

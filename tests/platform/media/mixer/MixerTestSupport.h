// Helpers of the mixer tests: a private folder, running a command, a
// looper that records parameter-change notices, and the web's layout.
#pragma once

#include "app/Looper.h"
#include "media/mixer/ParameterWeb.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace mixertest
{

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir
{
public:
	TempDir();
	~TempDir();
	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;
	const std::string& Path() const { return fPath; }

private:
	std::string fPath;
};

struct CommandResult {
	int status = -1;    // exit status, -1 when it did not exit normally
	std::string output; // standard output and error
};

// Runs a shell command, with a bound on its time (timeout(1)).
CommandResult RunCommand(const std::string& command, int seconds = 10);

// Counts the B_MEDIA_PARAMETER_CHANGED notices its looper receives.
class NoticeRecorder : public BLooper
{
public:
	NoticeRecorder();
	void MessageReceived(BMessage* message) override;
	// Waits until more than `seen` notices have come, up to `timeout` us.
	bool WaitForNoticeAfter(int seen, bigtime_t timeout);
	int Count();

private:
	std::mutex fLock;
	std::condition_variable fChanged;
	int fCount = 0;
};

// Starts a recorder; StopRecorder quits and deletes it.
NoticeRecorder* StartRecorder();
void StopRecorder(NoticeRecorder* recorder);

// Checks "Mixer", then the mute and the volume, as the volume view needs
// them; returns the two, or nullptrs after a test failure.
struct MixerParameters {
	BDiscreteParameter* mute = nullptr;
	BContinuousParameter* volume = nullptr;
};
MixerParameters CheckWebLayout(BParameterWeb* web);

// The roster's mixer, which must be the named backend, and its checked web.
void OpenMixerWeb(const char* backend, std::unique_ptr<BParameterWeb>* web,
                  MixerParameters* parameters);

// Through the web: the volume of both channels and the mute.
void ReadVolume(BParameter* volume, float values[2]);
void WriteVolume(BParameter* volume, float left, float right);
int32 ReadMute(BParameter* mute);
void WriteMute(BParameter* mute, int32 muted);

} // namespace mixertest

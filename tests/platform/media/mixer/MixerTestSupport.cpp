/*
 * Gives the mixer tests a temporary folder, a shell runner, a looper that counts parameter
 * notices, and access to the mixer through the media roster. OpenMixerWeb fetches the web and
 * passes it to CheckWebLayout, which picks out the mute and the volume that the read and write
 * helpers take. Those two pointers point into the web, so the web has to outlive their use. The
 * notice count is shared by the looper's thread and the test's, under one lock.
 */
#include "MixerTestSupport.h"

#include "app/Message.h"
#include "media/MediaRoster.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace mixertest
{

TempDir::TempDir()
{
	char path[] = "/tmp/quibo-mixer-test.XXXXXX";
	if (mkdtemp(path) != nullptr)
		fPath = path;
}

TempDir::~TempDir()
{
	// fPath stays empty when mkdtemp fails, and then there is nothing to remove.
	if (!fPath.empty())
		RunCommand("rm -rf '" + fPath + "'");
}

CommandResult RunCommand(const std::string& command, int seconds)
{
	CommandResult result;
	// timeout(1) itself exits with 124 when the time runs out, so a command that was cut off still
	// ends normally, with that status.
	std::string line = "timeout " + std::to_string(seconds) + " " + command + " 2>&1";
	FILE* pipe = popen(line.c_str(), "r");
	if (pipe == nullptr)
		return result;
	char buffer[512];
	size_t got;
	while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		result.output.append(buffer, got);
	int status = pclose(pipe);
	if (WIFEXITED(status))
		result.status = WEXITSTATUS(status);
	return result;
}

NoticeRecorder::NoticeRecorder() : BLooper("notice recorder") {}

void NoticeRecorder::MessageReceived(BMessage* message)
{
	if (message->what != B_MEDIA_PARAMETER_CHANGED) {
		BLooper::MessageReceived(message);
		return;
	}
	// The looper's thread runs this while the test waits on its own, so the count changes only
	// under fLock.
	std::lock_guard lock(fLock);
	fCount++;
	fChanged.notify_all();
}

bool NoticeRecorder::WaitForNoticeAfter(int seen, bigtime_t timeout)
{
	std::unique_lock lock(fLock);
	// The predicate compares counts, so a notice that came before this call still ends the wait at
	// once. Callers must take `seen` before they cause the change.
	return fChanged.wait_for(lock, std::chrono::microseconds(timeout),
	                         [&] { return fCount > seen; });
}

int NoticeRecorder::Count()
{
	std::lock_guard lock(fLock);
	return fCount;
}

NoticeRecorder* StartRecorder()
{
	auto* recorder = new NoticeRecorder;
	recorder->Run();
	return recorder;
}

void StopRecorder(NoticeRecorder* recorder)
{
	// A BLooper must be locked by whoever calls Quit(), and the pointer is dead afterwards.
	if (recorder->Lock())
		recorder->Quit();
}

MixerParameters CheckWebLayout(BParameterWeb* web)
{
	MixerParameters found;
	EXPECT_NE(web, nullptr);
	// EXPECT_NE only records the failure and goes on, so the null has to be caught here.
	if (web == nullptr)
		return found;
	EXPECT_EQ(web->CountParameters(), 3);
	EXPECT_EQ(web->ParameterAt(-1), nullptr);
	EXPECT_EQ(web->ParameterAt(web->CountParameters()), nullptr);
	BParameter* mixer = web->ParameterAt(0);
	EXPECT_NE(mixer, nullptr);
	if (mixer == nullptr)
		return found;
	EXPECT_STREQ(mixer->Name(), "Mixer");

	auto* mute = dynamic_cast<BDiscreteParameter*>(web->ParameterAt(1));
	auto* volume = dynamic_cast<BContinuousParameter*>(web->ParameterAt(2));
	EXPECT_NE(mute, nullptr);
	EXPECT_NE(volume, nullptr);
	if (mute == nullptr || volume == nullptr)
		return found;
	EXPECT_EQ(dynamic_cast<BContinuousParameter*>(web->ParameterAt(1)), nullptr);
	EXPECT_EQ(mute->ValueType(), B_INT32_TYPE);
	EXPECT_EQ(mute->CountChannels(), 1);
	EXPECT_EQ(volume->ValueType(), B_FLOAT_TYPE);
	EXPECT_EQ(volume->CountChannels(), 2);
	EXPECT_EQ(volume->MinValue(), 0.0f);
	EXPECT_EQ(volume->MaxValue(), 1.0f);
	int kind = -1;
	float factor = -1, offset = -1;
	volume->GetResponse(&kind, &factor, &offset);
	EXPECT_EQ(kind, BContinuousParameter::B_LINEAR);
	EXPECT_EQ(kind, 1);
	EXPECT_EQ(factor, 1.0f);
	EXPECT_EQ(offset, 0.0f);
	found.mute = mute;
	found.volume = volume;
	return found;
}

void OpenMixerWeb(const char* backend, std::unique_ptr<BParameterWeb>* web,
                  MixerParameters* parameters)
{
	BMediaRoster* roster = BMediaRoster::Roster();
	media_node node;
	// A failed ASSERT leaves this helper only, not the test that called it; the fixtures therefore
	// check the volume pointer again.
	ASSERT_EQ(roster->GetAudioOutput(&node), B_OK);
	ASSERT_STREQ(roster->MixerBackendName(), backend);
	BParameterWeb* made = nullptr;
	ASSERT_EQ(roster->GetParameterWebFor(node, &made), B_OK);
	// The caller owns the web from here on, even if the layout check then fails.
	web->reset(made);
	*parameters = CheckWebLayout(made);
}

void ReadVolume(BParameter* volume, float values[2])
{
	size_t size = 8;
	bigtime_t when = 0;
	ASSERT_EQ(volume->GetValue(values, &size, &when), B_OK);
	EXPECT_EQ(size, 8u);
	EXPECT_GT(when, 0);
}

void WriteVolume(BParameter* volume, float left, float right)
{
	float values[2] = {left, right};
	ASSERT_EQ(volume->SetValue(values, sizeof(values), 0), B_OK);
}

int32 ReadMute(BParameter* mute)
{
	// -1 is neither mute value, so a failed read cannot pass for an answer.
	int32 value = -1;
	size_t size = 4;
	EXPECT_EQ(mute->GetValue(&value, &size, nullptr), B_OK);
	EXPECT_EQ(size, 4u);
	return value;
}

void WriteMute(BParameter* mute, int32 muted)
{
	ASSERT_EQ(mute->SetValue(&muted, sizeof(muted), 0), B_OK);
}

} // namespace mixertest

// quibo-mixer on the software mixer: the state is shared with this process
// (both ways), changes made by the tool reach our watchers, and bad
// arguments get a clear error.

#include "MixerTestSupport.h"
#include "app/Messenger.h"
#include "media/MediaRoster.h"
#include "media/mixer/SoftwareMixer.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace mixertest;

namespace
{

// Five seconds, in microseconds.
constexpr bigtime_t kNoticeWait = 5000000;

class MixerTool : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		sRuntime = new TempDir;
		// Set before SetUp first asks for the roster. The tool inherits both variables as a child
		// process, which is how it comes to use the same runtime folder and backend.
		setenv("XDG_RUNTIME_DIR", sRuntime->Path().c_str(), 1);
		setenv("QUIBO_MIXER", "software", 1);
	}
	static void TearDownTestSuite()
	{
		delete sRuntime;
		sRuntime = nullptr;
	}

	void SetUp() override
	{
		OpenMixerWeb("software", &fWeb, &fParameters);
		ASSERT_NE(fParameters.volume, nullptr);
	}

	static std::string ToolPath()
	{
		const char* build = getenv("QUIBO_BUILD_DIR");
		// Without QUIBO_BUILD_DIR the tool is looked for in ./bin.
		return std::string(build ? build : ".") + "/bin/quibo-mixer";
	}
	static CommandResult Tool(const std::string& arguments)
	{
		return RunCommand(ToolPath() + " " + arguments);
	}

	static TempDir* sRuntime;
	std::unique_ptr<BParameterWeb> fWeb;
	MixerParameters fParameters;
};

TempDir* MixerTool::sRuntime = nullptr;

TEST_F(MixerTool, ChangesReachThisProcessAndItsWatchers)
{
	WriteVolume(fParameters.volume, 1, 1);
	WriteMute(fParameters.mute, 0);
	NoticeRecorder* recorder = StartRecorder();
	ASSERT_EQ(BMediaRoster::Roster()->StartWatching(BMessenger(recorder)), B_OK);

	// Each step starts from the state the one before left. Up and down move by 0.02, so 0.3 and
	// 0.5 become 0.32 and 0.52 and come back; a single value sets both channels; a set leaves the
	// mute on.
	struct Step {
		const char* arguments;
		float left, right;
		int32 muted;
	} steps[] = {
	        {"set 0.3 0.5", 0.3f, 0.5f, 0}, {"up", 0.32f, 0.52f, 0},    {"down", 0.3f, 0.5f, 0},
	        {"mute toggle", 0.3f, 0.5f, 1}, {"set 0.4", 0.4f, 0.4f, 1}, {"mute off", 0.4f, 0.4f, 0},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE(step.arguments);
		// Counted before the tool runs, because the notice can arrive before the tool has exited.
		int seen = recorder->Count();
		CommandResult result = Tool(step.arguments);
		ASSERT_EQ(result.status, 0) << result.output;
		EXPECT_NE(result.output.find("mixer: software"), std::string::npos) << result.output;
		ASSERT_TRUE(recorder->WaitForNoticeAfter(seen, kNoticeWait));
		float volume[2];
		ReadVolume(fParameters.volume, volume);
		EXPECT_NEAR(volume[0], step.left, 1e-5);
		EXPECT_NEAR(volume[1], step.right, 1e-5);
		EXPECT_EQ(ReadMute(fParameters.mute), step.muted);
		float gains[2];
		ASSERT_TRUE(quibo::software_mixer_gains(gains));
		// The gain is the cube of the volume, so 0.3 gives 0.027, and a mute makes it 0 while the
		// volume still reads 0.3.
		EXPECT_NEAR(gains[0], step.muted ? 0 : step.left * step.left * step.left, 1e-5);
	}
	// The watching ends before the looper is deleted, so that the roster does not keep a messenger
	// for a looper that is gone.
	BMediaRoster::Roster()->StopWatching(BMessenger(recorder));
	StopRecorder(recorder);

	// And the other way: what this process writes, the tool shows.
	WriteVolume(fParameters.volume, 0.8f, 0.7f);
	// With no arguments the tool only prints the state; the mute is off because the last step left
	// it so.
	CommandResult shown = Tool("");
	EXPECT_EQ(shown.status, 0);
	EXPECT_EQ(shown.output, "mixer: software\nvolume: 0.800 0.700\nmute: off\n");
}

TEST_F(MixerTool, StepsStopAtTheEndsEachChannelOnItsOwn)
{
	// The right channel would reach 1.01 and stops at 1; the left is there already.
	WriteVolume(fParameters.volume, 1.0f, 0.99f);
	ASSERT_EQ(Tool("up").status, 0);
	float volume[2];
	ReadVolume(fParameters.volume, volume);
	EXPECT_EQ(volume[0], 1.0f);
	EXPECT_EQ(volume[1], 1.0f);

	// The left channel would reach -0.01 and stops at 0, while the right still moves by the full
	// 0.02.
	WriteVolume(fParameters.volume, 0.01f, 0.5f);
	ASSERT_EQ(Tool("down").status, 0);
	ReadVolume(fParameters.volume, volume);
	EXPECT_EQ(volume[0], 0.0f);
	EXPECT_NEAR(volume[1], 0.48f, 1e-6);
}

TEST_F(MixerTool, BadArgumentsAreRefusedAndChangeNothing)
{
	WriteVolume(fParameters.volume, 0.6f, 0.6f);
	// Refused arguments end with status 2, an unknown backend further down with 1.
	struct Case {
		const char* arguments;
		int status;
	} cases[] = {
	        {"set", 2},        {"set 2", 2},   {"set -0.1", 2},        {"set abc", 2},
	        {"set 0.5x", 2},   {"set nan", 2}, {"set 0.1 0.2 0.3", 2}, {"mute", 2},
	        {"mute maybe", 2}, {"bogus", 2},   {"up now", 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.arguments);
		CommandResult result = Tool(c.arguments);
		EXPECT_EQ(result.status, c.status) << result.output;
		EXPECT_FALSE(result.output.empty());
	}
	float volume[2];
	ReadVolume(fParameters.volume, volume);
	// An exact comparison, since no refused call may have written the volume again.
	EXPECT_EQ(volume[0], 0.6f);

	// env changes the variable for the tool alone; this process keeps its software mixer.
	CommandResult unknown = RunCommand("env QUIBO_MIXER=bogus " + ToolPath());
	EXPECT_EQ(unknown.status, 1);
	EXPECT_NE(unknown.output.find("QUIBO_MIXER=bogus"), std::string::npos) << unknown.output;
}

} // namespace

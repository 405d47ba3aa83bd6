// The software mixer, in-process: the web the volume view walks, values
// through the web and the gains the audio stream applies, change notices
// from another writer of the state file, and a state file that is garbage.

#include "media/mixer/SoftwareMixer.h"

#include "MixerTestSupport.h"
#include "app/Messenger.h"
#include "media/MediaRoster.h"
#include "media/mixer/Mixer.h"

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mixertest;

namespace
{

constexpr bigtime_t kNoticeWait = 5000000;
// Spent in full each time a test shows that no notice comes.
constexpr bigtime_t kQuietWait = 300000;

// One runtime folder for the process's roster (made once per process).
class SoftwareEnvironment : public ::testing::Environment
{
public:
	// googletest runs this before the first test, so the variables are in place before the roster
	// is first asked for.
	void SetUp() override
	{
		fRuntime = std::make_unique<TempDir>();
		setenv("XDG_RUNTIME_DIR", fRuntime->Path().c_str(), 1);
		setenv("QUIBO_MIXER", "software", 1);
	}
	void TearDown() override { fRuntime.reset(); }

private:
	std::unique_ptr<TempDir> fRuntime;
};

// Registered while statics are initialised, since it must happen before the tests run. googletest
// takes ownership of the object and deletes it.
auto* const sEnvironment = ::testing::AddGlobalTestEnvironment(new SoftwareEnvironment);

class SoftwareWeb : public ::testing::Test
{
protected:
	void SetUp() override
	{
		OpenMixerWeb("software", &fWeb, &fParameters);
		ASSERT_NE(fParameters.volume, nullptr);
		// The roster and its state file live on from test to test, so each one has to set its own
		// start.
		WriteVolume(fParameters.volume, 1, 1);
		WriteMute(fParameters.mute, 0);
	}

	std::unique_ptr<BParameterWeb> fWeb;
	MixerParameters fParameters;
};

TEST(SoftwareRoster, RefusesBadArgumentsAndOtherNodes)
{
	BMediaRoster* roster = BMediaRoster::Roster();
	ASSERT_NE(roster, nullptr);
	EXPECT_EQ(roster, BMediaRoster::CurrentRoster());
	EXPECT_EQ(roster->GetAudioOutput(nullptr), B_BAD_VALUE);
	BParameterWeb* web = nullptr;
	// A refused node must also leave the caller's pointer as it was.
	EXPECT_NE(roster->GetParameterWebFor(media_node::null, &web), B_OK);
	EXPECT_EQ(web, nullptr);
	media_node node;
	ASSERT_EQ(roster->GetAudioOutput(&node), B_OK);
	EXPECT_EQ(roster->GetParameterWebFor(node, nullptr), B_BAD_VALUE);
	// An empty BMessenger has no target that could receive notices.
	EXPECT_EQ(roster->StartWatching(BMessenger()), B_BAD_HANDLER);
}

TEST_F(SoftwareWeb, ValuesReadBackAndSetTheStreamGains)
{
	// The muted case keeps its volume of 0.5 while the gains go to 0; the last case shows the mute
	// being lifted again.
	struct Case {
		float left, right;
		int32 muted;
	} cases[] = {{0.4f, 0.4f, 0}, {0.3f, 0.5f, 0}, {0.0f, 1.0f, 0}, {0.5f, 0.5f, 1}, {1, 1, 0}};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.left << " " << c.right << " muted " << c.muted);
		WriteVolume(fParameters.volume, c.left, c.right);
		WriteMute(fParameters.mute, c.muted);
		float volume[2];
		ReadVolume(fParameters.volume, volume);
		// Exact, unlike the PulseAudio tests: the value comes back as the float that was written,
		// without rounding to steps.
		EXPECT_EQ(volume[0], c.left);
		EXPECT_EQ(volume[1], c.right);
		EXPECT_EQ(ReadMute(fParameters.mute), c.muted);

		// -1 is no possible gain, so an entry that was not filled in shows.
		float gains[2] = {-1, -1};
		ASSERT_TRUE(quibo::software_mixer_gains(gains));
		// The gain is the cube of the volume: 0.4 gives 0.064 and 0.5 gives 0.125.
		EXPECT_FLOAT_EQ(gains[0], c.muted ? 0.0f : c.left * c.left * c.left);
		EXPECT_FLOAT_EQ(gains[1], c.muted ? 0.0f : c.right * c.right * c.right);
	}
}

TEST_F(SoftwareWeb, BadValuesAreRefusedAndOutOfRangeOnesClamped)
{
	BParameter* volume = fParameters.volume;
	BParameter* mute = fParameters.mute;
	float pair[3] = {0.5f, 0.5f, 0.5f};
	float notANumber[2] = {NAN, 0.5f};
	int32 muted = 1;
	// Sizes are in bytes: 3 is not a whole float, and 12 is one channel more than the volume has.
	// One NaN refuses the whole pair, even though the other channel is good.
	struct Case {
		const char* what;
		BParameter* parameter;
		const void* buffer;
		size_t size;
	} refused[] = {
	        {"null buffer", volume, nullptr, 8},    {"three bytes", volume, pair, 3},
	        {"three channels", volume, pair, 12},   {"not a number", volume, notANumber, 8},
	        {"mute of eight bytes", mute, pair, 8}, {"mute of two bytes", mute, &muted, 2},
	};
	// None of the refused buffers holds 0.25 or 0.75, so even a partial write would show in the
	// read below.
	WriteVolume(volume, 0.25f, 0.75f);
	for (const Case& c : refused) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.parameter->SetValue(c.buffer, c.size, 0), B_BAD_VALUE);
	}
	float values[2];
	ReadVolume(volume, values);
	EXPECT_EQ(values[0], 0.25f);
	EXPECT_EQ(values[1], 0.75f);
	EXPECT_EQ(ReadMute(mute), 0);

	// Numbers outside the range are not an error: -0.5 becomes 0 and 2 becomes 1.
	WriteVolume(volume, -0.5f, 2.0f);
	ReadVolume(volume, values);
	EXPECT_EQ(values[0], 0.0f);
	EXPECT_EQ(values[1], 1.0f);
	// A single float sets both channels.
	float one = 0.6f;
	ASSERT_EQ(volume->SetValue(&one, 4, 0), B_OK);
	ReadVolume(volume, values);
	EXPECT_EQ(values[0], 0.6f);
	EXPECT_EQ(values[1], 0.6f);

	// Reads: too small a buffer, or a parameter without a value.
	size_t size = 3;
	EXPECT_EQ(volume->GetValue(values, &size, nullptr), B_BAD_VALUE);
	EXPECT_EQ(volume->GetValue(values, nullptr, nullptr), B_BAD_VALUE);
	// Room for one channel only. The -1 marks the second entry, which must stay untouched, and the
	// size comes back as the bytes written.
	size = 4;
	values[1] = -1;
	EXPECT_EQ(volume->GetValue(values, &size, nullptr), B_OK);
	EXPECT_EQ(size, 4u);
	EXPECT_EQ(values[1], -1.0f) << "only whole channels that fit are written";
	size = 8;
	// Parameter 0 is the "Mixer" heading, which has no value to read or write, however large the
	// buffer.
	EXPECT_EQ(fWeb->ParameterAt(0)->GetValue(values, &size, nullptr), B_NOT_ALLOWED);
	EXPECT_EQ(fWeb->ParameterAt(0)->SetValue(values, 8, 0), B_NOT_ALLOWED);
}

TEST_F(SoftwareWeb, ChangesOfAnotherWriterReachWatchersUntilTheyStop)
{
	NoticeRecorder* recorder = StartRecorder();
	BMessenger messenger(recorder);
	BMediaRoster* roster = BMediaRoster::Roster();
	EXPECT_EQ(roster->StartWatching(messenger, int32(FourCC("abcd"))), B_BAD_VALUE);
	ASSERT_EQ(roster->StartWatching(messenger, B_MEDIA_PARAMETER_CHANGED), B_OK);

	// Another writer of the same file: what the tool or another process is.
	status_t status;
	// It finds the same file through XDG_RUNTIME_DIR. It gets no callback, as it is only here to
	// write; the notices must come from the roster's own mixer.
	auto other = quibo::make_software_mixer(nullptr, &status);
	ASSERT_NE(other, nullptr) << status_text(status);
	const float quiet[2] = {0.2f, 0.3f};
	ASSERT_EQ(other->SetVolume(quiet), B_OK);
	ASSERT_TRUE(recorder->WaitForNoticeAfter(0, kNoticeWait));
	float values[2];
	ReadVolume(fParameters.volume, values);
	EXPECT_EQ(values[0], 0.2f);
	EXPECT_EQ(values[1], 0.3f);
	float gains[2];
	ASSERT_TRUE(quibo::software_mixer_gains(gains));
	EXPECT_FLOAT_EQ(gains[1], 0.3f * 0.3f * 0.3f);

	int seen = recorder->Count();
	ASSERT_EQ(other->SetMute(true), B_OK);
	ASSERT_TRUE(recorder->WaitForNoticeAfter(seen, kNoticeWait));
	EXPECT_EQ(ReadMute(fParameters.mute), 1);
	ASSERT_TRUE(quibo::software_mixer_gains(gains));
	// The volumes are still 0.2 and 0.3; only the mute makes the gains 0.
	EXPECT_EQ(gains[0], 0.0f);
	EXPECT_EQ(gains[1], 0.0f);

	// A write that changes nothing is no change.
	seen = recorder->Count();
	ASSERT_EQ(other->SetMute(true), B_OK);
	EXPECT_FALSE(recorder->WaitForNoticeAfter(seen, kQuietWait));

	ASSERT_EQ(roster->StopWatching(messenger), B_OK);
	// The first call removed the messenger, so a second finds nothing to stop.
	EXPECT_EQ(roster->StopWatching(messenger), B_BAD_VALUE);
	seen = recorder->Count();
	ASSERT_EQ(other->SetMute(false), B_OK);
	EXPECT_FALSE(recorder->WaitForNoticeAfter(seen, kQuietWait));
	// The roster's mixer still follows the file although no one watches.
	EXPECT_EQ(ReadMute(fParameters.mute), 0);
	StopRecorder(recorder);
}

// A folder of its own for the state file, as another user session would
// have; restores the process's folder at the end.
class StateFolder
{
public:
	// SoftwareEnvironment has set the variable before any test runs, so getenv does not return
	// null here. The string keeps its own copy, as the setenv below can invalidate the pointer.
	StateFolder() : fOld(getenv("XDG_RUNTIME_DIR"))
	{
		setenv("XDG_RUNTIME_DIR", fDir.Path().c_str(), 1);
		// Made ahead of the mixer, so that a test can spoil the folder or put something in it
		// first.
		mkdir((fDir.Path() + "/quibo").c_str(), 0700);
	}
	// Runs before the members are destroyed, so the variable no longer names the folder when
	// TempDir removes it.
	~StateFolder() { setenv("XDG_RUNTIME_DIR", fOld.c_str(), 1); }
	std::string File() const { return fDir.Path() + "/quibo/mixer"; }
	std::string Folder() const { return fDir.Path() + "/quibo"; }
	std::string Root() const { return fDir.Path(); }

private:
	TempDir fDir;
	std::string fOld;
};

// -1 for a missing file tells it apart from an empty one, which gives 0.
off_t FileSize(const std::string& path)
{
	struct stat info;
	return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

void Patch(const std::string& path, off_t offset, const void* bytes, size_t size)
{
	// Opening for both reading and writing keeps the contents, so the bytes are replaced in place
	// and the file keeps its length: only the patched field is wrong.
	std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
	file.seekp(offset);
	file.write(static_cast<const char*>(bytes), std::streamsize(size));
}

TEST(SoftwareStateFile, GarbageIsResetToFullVolumeWithSound)
{
	const float nan = NAN, seven = 7.0f;
	const uint32 five = 5, wrongMagic = 0x12345678;
	// The patches depend on the file's layout: the magic at byte 0, the two volumes at 12 and 16,
	// the mute at 20, 32 bytes in all. If the layout changes, these offsets must change with it.
	struct Case {
		const char* what;
		std::function<void(const std::string&)> spoil;
	} cases[] = {
	        {"empty", [](const std::string& path) { std::ofstream(path, std::ios::trunc); }},
	        {"text",
	         [](const std::string& path) { std::ofstream(path, std::ios::trunc) << "garbage\n"; }},
	        {"cut short",
	         [](const std::string& path) { EXPECT_EQ(truncate(path.c_str(), 10), 0); }},
	        {"too long",
	         [](const std::string& path) {
		         std::ofstream(path, std::ios::app) << std::string(100, 'x');
	         }},
	        {"wrong magic", [&](const std::string& path) { Patch(path, 0, &wrongMagic, 4); }},
	        {"volume not a number", [&](const std::string& path) { Patch(path, 12, &nan, 4); }},
	        {"volume out of range", [&](const std::string& path) { Patch(path, 16, &seven, 4); }},
	        {"mute neither 0 nor 1", [&](const std::string& path) { Patch(path, 20, &five, 4); }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		StateFolder folder;
		{
			// Writes a valid file with volumes other than full. The block destroys this mixer
			// before the file is spoiled, so it cannot write its own state back over the damage.
			auto mixer = quibo::make_software_mixer(nullptr, nullptr);
			ASSERT_NE(mixer, nullptr);
			const float volume[2] = {0.3f, 0.4f};
			ASSERT_EQ(mixer->SetVolume(volume), B_OK);
		}
		c.spoil(folder.File());

		status_t status;
		auto mixer = quibo::make_software_mixer(nullptr, &status);
		ASSERT_NE(mixer, nullptr) << status_text(status);
		quibo::MixerState state;
		ASSERT_EQ(mixer->GetState(&state), B_OK);
		// One bad field resets everything: after a bad mute the volumes are 1 as well, not the 0.3
		// and 0.4 that were still intact.
		EXPECT_EQ(state.volume[0], 1.0f);
		EXPECT_EQ(state.volume[1], 1.0f);
		EXPECT_FALSE(state.muted);
		// The length is put right too: 10 bytes grow to 32, and 132 shrink to 32.
		EXPECT_EQ(FileSize(folder.File()), 32);
		const float volume[2] = {0.5f, 0.5f};
		EXPECT_EQ(mixer->SetVolume(volume), B_OK);
	}
}

TEST(SoftwareStateFile, FolderOpenToOthersIsClosedFirst)
{
	StateFolder folder;
	ASSERT_EQ(chmod(folder.Folder().c_str(), 0755), 0);
	auto mixer = quibo::make_software_mixer(nullptr, nullptr);
	ASSERT_NE(mixer, nullptr);
	struct stat info;
	ASSERT_EQ(stat(folder.Folder().c_str(), &info), 0);
	// The mask drops the file type bits, which st_mode holds as well.
	EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SoftwareStateFile, SymbolicLinkIsReplacedAndItsTargetLeftAlone)
{
	StateFolder folder;
	std::string target = folder.Root() + "/precious";
	std::ofstream(target) << "keep me";
	// The link takes the place of the state file before the mixer first opens it.
	ASSERT_EQ(symlink(target.c_str(), folder.File().c_str()), 0);
	auto mixer = quibo::make_software_mixer(nullptr, nullptr);
	ASSERT_NE(mixer, nullptr);
	const float volume[2] = {0.5f, 0.5f};
	EXPECT_EQ(mixer->SetVolume(volume), B_OK);
	std::string kept;
	std::getline(std::ifstream(target), kept);
	// If the mixer had written through the link, its state would have replaced this text.
	EXPECT_EQ(kept, "keep me");
	struct stat info;
	// lstat looks at the entry itself. stat would follow a link to the target, which is a regular
	// file too, and the check would prove nothing.
	ASSERT_EQ(lstat(folder.File().c_str(), &info), 0);
	EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(SoftwareStateFile, UnsafeFolderOrPathIsRefusedClearly)
{
	struct Case {
		const char* what;
		std::function<void(const StateFolder&)> spoil;
	} cases[] = {
	        {"folder is a file",
	         [](const StateFolder& folder) {
		         // rmdir works because the folder is still empty: no mixer has been made in it
		         // yet.
		         rmdir(folder.Folder().c_str());
		         std::ofstream(folder.Folder()) << "x";
	         }},
	        {"state is a folder",
	         [](const StateFolder& folder) { mkdir(folder.File().c_str(), 0700); }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		StateFolder folder;
		c.spoil(folder);
		// Starts as B_OK, so the check below passes only if the failed call really set a status.
		status_t status = B_OK;
		std::string why;
		EXPECT_EQ(quibo::make_software_mixer(nullptr, &status, &why), nullptr);
		EXPECT_NE(status, B_OK);
		EXPECT_FALSE(why.empty());
	}
}

TEST(SoftwareStateFile, RemovedFileIsMadeAgainWithTheState)
{
	StateFolder folder;
	// Declared before the mixer, whose watcher thread uses them through the callback, so that they
	// are destroyed after it.
	std::mutex lock;
	std::condition_variable changed;
	int changes = 0;
	auto mixer = quibo::make_software_mixer(
	        [&](const quibo::MixerState&) {
		        std::lock_guard guard(lock);
		        changes++;
		        changed.notify_all();
	        },
	        nullptr);
	ASSERT_NE(mixer, nullptr);
	// Not the full volume a new file starts with, so a restored state can be told from a reset
	// one.
	const float volume[2] = {0.3f, 0.6f};
	ASSERT_EQ(mixer->SetVolume(volume), B_OK);
	ASSERT_EQ(unlink(folder.File().c_str()), 0);
	{
		// The watcher thread sees the removal and writes the state back.
		std::unique_lock guard(lock);
		// Looks at the file and not at `changes`, because the SetVolume above may have caused a
		// callback before the removal. Each callback makes it look again, and 32 bytes mean the
		// whole state is back.
		ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5),
		                             [&] { return FileSize(folder.File()) == 32; }));
	}
	// A second mixer has to take the state from the file, so this checks what was written and not
	// what the first one remembers.
	auto other = quibo::make_software_mixer(nullptr, nullptr);
	ASSERT_NE(other, nullptr);
	quibo::MixerState state;
	ASSERT_EQ(other->GetState(&state), B_OK);
	EXPECT_EQ(state.volume[0], 0.3f);
	EXPECT_EQ(state.volume[1], 0.6f);
}

} // namespace

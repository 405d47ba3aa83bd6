// The settings file: what each kind of line says on standard error and what
// then holds, read by itself and by the player at its start.
#include "Settings.h"

#include "AppHarness.h"
#include "HeadlessEnvironment.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

using namespace quibo::test;

namespace
{

using ReplayGain = Settings::ReplayGain;

// What a text read as the settings file writes on the error stream.
std::string Complaints(Settings* settings, const std::string& text)
{
	// open_memstream allocates this buffer itself and sets both variables only when the stream is
	// flushed or closed, so they must outlive the stream, and the caller has to free the memory.
	char* buffer = nullptr;
	size_t size = 0;
	FILE* errors = open_memstream(&buffer, &size);
	settings->Parse(text, "settings.conf", errors);
	// Closing comes before the copy below: until then the pointer and the size need not reflect
	// what Parse wrote.
	fclose(errors);
	// Built from the stated size instead of up to the first zero byte, so the whole output is
	// compared.
	std::string written(buffer, size);
	free(buffer);
	return written;
}

// One text and the complete state expected after parsing it, so a case also fails when a line
// changes a setting it does not name.
struct LineCase {
	const char* name;
	const char* text;
	// What the error stream says ("" for nothing), in full.
	const char* said;
	ReplayGain replayGain;
	// In dB. The test compares them exactly, which holds for values such as -6.5 that a double
	// represents without rounding.
	double preamp, untagged;
	// In microseconds, while the text gives seconds: "2.5" becomes 2500000.
	bigtime_t seekStep;
};

// Each case is parsed into new settings, so a field its text does not set holds the default: auto,
// 0 dB, 0 dB and 10 s. A refused value goes back to that default, not to an earlier good line: 30
// followed by 0.5 ends at 10000000, not 30000000. Line numbers in the messages start at 1 and
// count blank lines too.
const LineCase kLineCases[] = {
        {"Empty", "", "", ReplayGain::kAuto, 0, 0, 10000000},
        {"CommentsAndBlankLines", "# replaygain = off\n\n   \n\t# seek-step = 3\n", "",
         ReplayGain::kAuto, 0, 0, 10000000},
        {"EveryKey",
         "replaygain = album\nreplaygain-preamp = -6.5\nuntagged-gain = +3\nseek-step = 5\n", "",
         ReplayGain::kAlbum, -6.5, 3, 5000000},
        {"SpacesAndCarriageReturns", "  replaygain=off\r\n\tseek-step   =  2.5  \r\n", "",
         ReplayGain::kOff, 0, 0, 2500000},
        {"NoFinalNewLine", "replaygain = track", "", ReplayGain::kTrack, 0, 0, 10000000},
        {"TheLastOfTwoWins", "seek-step = 5\nseek-step = 30\n", "", ReplayGain::kAuto, 0, 0,
         30000000},
        {"RangeEnds", "replaygain-preamp = 20\nuntagged-gain = -20\nseek-step = 600\n", "",
         ReplayGain::kAuto, 20, -20, 600000000},
        {"BadModeKeepsTheDefault", "replaygain = loud\n",
         "QuiboKeyboardPlayer: settings.conf, line 1: replaygain = \"loud\" is not off, track, "
         "album or auto; the default auto is used\n",
         ReplayGain::kAuto, 0, 0, 10000000},
        {"ModesAreLowerCase", "replaygain = Track\n",
         "QuiboKeyboardPlayer: settings.conf, line 1: replaygain = \"Track\" is not off, track, "
         "album or auto; the default auto is used\n",
         ReplayGain::kAuto, 0, 0, 10000000},
        {"GainOutOfRange", "seek-step = 4\nreplaygain-preamp = 21\n",
         "QuiboKeyboardPlayer: settings.conf, line 2: replaygain-preamp = \"21\" is not a "
         "number of dB from -20 to 20; the default 0 is used\n",
         ReplayGain::kAuto, 0, 0, 4000000},
        {"GainWithAUnit", "untagged-gain = -3 dB\n",
         "QuiboKeyboardPlayer: settings.conf, line 1: untagged-gain = \"-3 dB\" is not a number "
         "of dB from -20 to 20; the default 0 is used\n",
         ReplayGain::kAuto, 0, 0, 10000000},
        {"NotANumber", "untagged-gain = nan\nseek-step = inf\n",
         "QuiboKeyboardPlayer: settings.conf, line 1: untagged-gain = \"nan\" is not a number of "
         "dB from -20 to 20; the default 0 is used\n"
         "QuiboKeyboardPlayer: settings.conf, line 2: seek-step = \"inf\" is not a number of "
         "seconds from 1 to 600; the default 10 is used\n",
         ReplayGain::kAuto, 0, 0, 10000000},
        {"BadValueAfterAGoodOneIsTheDefault", "seek-step = 30\nseek-step = 0.5\n",
         "QuiboKeyboardPlayer: settings.conf, line 2: seek-step = \"0.5\" is not a number of "
         "seconds from 1 to 600; the default 10 is used\n",
         ReplayGain::kAuto, 0, 0, 10000000},
        {"EmptyValue", "replaygain-preamp =\n",
         "QuiboKeyboardPlayer: settings.conf, line 1: replaygain-preamp = \"\" is not a number of "
         "dB from -20 to 20; the default 0 is used\n",
         ReplayGain::kAuto, 0, 0, 10000000},
        {"UnknownKeyIsPassedBy", "volume = 11\nreplaygain = off\n",
         "QuiboKeyboardPlayer: settings.conf, line 1: unknown key \"volume\"; it is passed by\n",
         ReplayGain::kOff, 0, 0, 10000000},
        {"NotAKeyValueLine", "\nseek-step 5\nseek-step = 7\n",
         "QuiboKeyboardPlayer: settings.conf, line 2: \"seek-step 5\" is not a \"key = value\" "
         "line; it is passed by\n",
         ReplayGain::kAuto, 0, 0, 7000000},
        {"BinaryGarbage", "\x01\x02=\xff\n",
         "QuiboKeyboardPlayer: settings.conf, line 1: unknown key \"\x01\x02\"; it is passed by\n",
         ReplayGain::kAuto, 0, 0, 10000000},
};

class SettingsLineTest : public testing::TestWithParam<LineCase>
{
};

TEST_P(SettingsLineTest, SaysWhatIsWrongAndKeepsTheRest)
{
	const LineCase& line = GetParam();
	Settings settings;
	// This call does the parsing, so it has to come before the checks of the values.
	EXPECT_EQ(Complaints(&settings, line.text), line.said);
	EXPECT_EQ(settings.ReplayGainMode(), line.replayGain);
	EXPECT_EQ(settings.ReplayGainPreamp(), line.preamp);
	EXPECT_EQ(settings.UntaggedGain(), line.untagged);
	EXPECT_EQ(settings.SeekStep(), line.seekStep);
}

// The case's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, SettingsLineTest, testing::ValuesIn(kLineCases),
                         [](const testing::TestParamInfo<LineCase>& info) {
	                         return std::string(info.param.name);
                         });

class SettingsFileTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// Comes first, so that the default settings path lies inside this test's own folder by the
		// time anything asks for it.
		IsolateEnvironment(fFolder);
		MakeFolder(fFolder / "config/QuiboKeyboardPlayer");
	}

	std::string Path() const { return fFolder / "config/QuiboKeyboardPlayer/settings.conf"; }

	// GoogleTest makes a new fixture object for each test, so no settings file carries over from
	// one test to the next.
	TempFolder fFolder;
};

// A missing file, a folder of that name and an older version's saved state
// in the settings folder's place all mean the defaults, without a word.
TEST_F(SettingsFileTest, NoFileMeansTheDefaults)
{
	EXPECT_EQ(Settings::DefaultPath(), Path());
	Settings settings;
	char* buffer = nullptr;
	size_t size = 0;
	FILE* errors = open_memstream(&buffer, &size);
	// The folder exists here, but the file in it does not.
	settings.Read(Path().c_str(), errors);
	std::filesystem::remove_all(fFolder / "config/QuiboKeyboardPlayer");
	// A plain file now stands where the path needs a folder, so opening fails for another reason
	// than a missing file. Both reads share one stream and one settings object, so a word or a
	// changed value from either shows below.
	WriteText(fFolder / "config/QuiboKeyboardPlayer", "an older saved state");
	settings.Read(Path().c_str(), errors);
	fclose(errors);
	EXPECT_EQ(std::string(buffer, size), "");
	free(buffer);
	EXPECT_EQ(settings.SeekStep(), Settings::kDefaultSeekStep);
	EXPECT_EQ(settings.ReplayGainMode(), Settings::kDefaultReplayGain);
}

// The player reads the file at its start and moves by its seek step.
TEST_F(SettingsFileTest, ThePlayerSeeksByTheStepSet)
{
	// Written before the harness is made, since the player reads its settings when it starts.
	WriteText(Path(), "seek-step = 4\n");
	MakeFolder(fFolder / "music");
	const std::string track = fFolder / "music/long.wav";
	WriteWav(track, 30000);
	AppHarness app;
	app.Run();
	EXPECT_EQ(app.App()->UserSettings().SeekStep(), 4000000);
	BMessage refs = RefsMessage({track});
	app.Send(&refs);
	app.Send(FourCC("skfw"));
	app.Send(FourCC("skfw"));
	// Two steps of 4 s lead to 8 s. The second above that leaves room for playback going on
	// between the messages.
	EXPECT_GE(app.PlayerTime(), 8000000);
	EXPECT_LT(app.PlayerTime(), 9000000);
	EXPECT_EQ(app.Title(), "long.wav \u00b7 0:08 / 0:30");
	// One step back from a little over 8 s lands a little over 4 s.
	app.Send(FourCC("skbk"));
	EXPECT_GE(app.PlayerTime(), 4000000);
	EXPECT_LT(app.PlayerTime(), 5000000);
}

} // namespace

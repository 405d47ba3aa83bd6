// Bad input given to the real player program, one row each: files and
// playlists that are odd, settings files that are not a saved playlist,
// WAV headers that make no sense. Each row checks what the user sees (the
// message window's text, the play status window's title, what the program
// writes on standard error) and that the program goes on answering and
// ends normally. A file that claims gigabytes does not make it map them.
#include "PlayerFixture.h"
#include "SyntheticExtractor.h"
#include "storage/RefForPath.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace quibo::e2e;

namespace
{

class BadInputTest;

struct BadInputCase {
	const char* name;
	// Makes the files of the row; returns what the player is started with.
	std::vector<std::string> (*prepare)(BadInputTest& test);
	// The text shown at the start; "" when nothing is opened, and 'next'
	// then shows "playlist is empty".
	const char* shown;
	const char* title; // the title shown then, or ""
	const char* later; // a text that follows by itself, or ""
	const char* said;  // what standard error says, or ""
};

class BadInputTest : public PlayerTest, public testing::WithParamInterface<BadInputCase>
{
public:
	std::string File(const std::string& name) { return fFolder / ("music/" + name); }
	std::string Settings() { return fFolder / "config/QuiboKeyboardPlayer"; }
	std::string MakeTone(int index, double seconds = 30) { return Tone(index, seconds); }

	// A playlist of the given lines, as written by hand or elsewhere.
	std::string Playlist(const std::string& name, const std::string& text)
	{
		WriteText(File(name), text);
		return File(name);
	}

	// A PCM WAV file of silence whose header claims these values.
	std::string Wav(const std::string& name, uint32_t rate, uint16_t channels, uint16_t bits)
	{
		const uint32_t dataBytes = 8192;
		WriteText(File(name), quibo::testing::wav_header(rate, channels, bits, dataBytes) +
		                              std::string(dataBytes, '\0'));
		return File(name);
	}

	// A saved state as the program writes it, of these files.
	std::string SavedState(const std::vector<std::string>& paths)
	{
		BMessage state(0);
		for (const std::string& path : paths) {
			entry_ref ref;
			EXPECT_EQ(quibo::ref_for_path(path.c_str(), &ref), B_OK);
			state.AddRef("refs", &ref);
		}
		entry_ref current;
		quibo::ref_for_path(paths.front().c_str(), &current);
		state.AddRef("currentRef", &current);
		std::string data;
		EXPECT_EQ(state.Flatten(&data), B_OK);
		return data;
	}
};

std::string FileUri(const std::string& path)
{
	std::string uri = "file://";
	for (char c : path)
		uri += c == ' ' ? std::string("%20") : std::string(1, c);
	return uri;
}

const BadInputCase kCases[] = {
        {"FileListedTwice",
         [](BadInputTest& t) {
	         std::string twice = t.MakeTone(0, 2);
	         return std::vector<std::string>{twice, t.MakeTone(1, 2), twice};
         },
         "3 files loaded", "tone0.mp3", "end of playlist", ""},
        {"PlaylistNamingItself",
         [](BadInputTest& t) {
	         std::string self = t.File("self.m3u"), lines;
	         for (int i = 0; i < 1000; i++)
		         lines += self + "\n";
	         return std::vector<std::string>{t.Playlist("self.m3u", lines + t.MakeTone(2) + "\n")};
         },
         "1 file loaded", "tone2.mp3", "", ""},
        {"PlaylistWithCrLf",
         [](BadInputTest& t) {
	         t.MakeTone(0); // named relative to the playlist's folder
	         return std::vector<std::string>{
	                 t.Playlist("crlf.m3u", "#EXTM3U\r\ntone0.mp3\r\n" + t.MakeTone(1) + "\r\n")};
         },
         "2 files loaded", "tone0.mp3", "", ""},
        {"PlaylistWithByteOrderMark",
         [](BadInputTest& t) {
	         t.MakeTone(1);
	         return std::vector<std::string>{
	                 t.Playlist("bom.m3u", "\xEF\xBB\xBF" + t.MakeTone(0) + "\ntone1.mp3\n")};
         },
         "2 files loaded", "tone0.mp3", "", ""},
        {"PlaylistOfFileUris",
         [](BadInputTest& t) {
	         std::string spaced = t.File("a tone.mp3");
	         std::filesystem::rename(t.MakeTone(0), spaced);
	         return std::vector<std::string>{
	                 t.Playlist("uris.m3u", FileUri(spaced) + "\nfile://localhost" + t.MakeTone(1) +
	                                                "\nhttp://example.org/x.mp3\nfile://elsewhere" +
	                                                t.MakeTone(2) + "\n")};
         },
         "2 files loaded", "a tone.mp3", "", ""},
        {"PlaylistOfDevicesFifoAndFolder",
         [](BadInputTest& t) {
	         std::string fifo = t.File("fifo");
	         mkfifo(fifo.c_str(), 0600);
	         MakeFolder(t.File("folder"));
	         return std::vector<std::string>{t.Playlist("odd.m3u", "/dev/zero\n" + fifo + "\n" +
	                                                                       t.File("folder") + "\n" +
	                                                                       t.MakeTone(3) + "\n")};
         },
         "4 files loaded", "tone3.mp3", "", ""},
        {"SettingsGarbage",
         [](BadInputTest& t) {
	         WriteText(t.Settings(), std::string(5000, 'x'));
	         return std::vector<std::string>{};
         },
         "", "", "", "holds no saved playlist (Bad data)"},
        {"SettingsTruncated",
         [](BadInputTest& t) {
	         std::string state = t.SavedState({t.MakeTone(0), t.MakeTone(1), t.MakeTone(2)});
	         WriteText(t.Settings(), state.substr(0, state.size() / 2));
	         return std::vector<std::string>{};
         },
         "", "", "", "holds no saved playlist"},
        {"Settings100MB",
         [](BadInputTest& t) {
	         WriteText(t.Settings(), "not a saved playlist");
	         std::filesystem::resize_file(t.Settings(), 100 << 20);
	         return std::vector<std::string>{};
         },
         "", "", "", "holds no saved playlist (Bad data)"},
        {"SettingsFifo",
         [](BadInputTest& t) {
	         mkfifo(t.Settings().c_str(), 0600);
	         return std::vector<std::string>{};
         },
         "", "", "", "holds no saved playlist"},
        {"WavRateZero",
         [](BadInputTest& t) { return std::vector<std::string>{t.Wav("zero.wav", 0, 2, 16)}; },
         "no files loaded", "", "", ""},
        {"WavRate0x7fffffff",
         [](BadInputTest& t) {
	         return std::vector<std::string>{t.Wav("fast.wav", 0x7fffffff, 2, 16)};
         },
         "no files loaded", "", "", ""},
        {"WavMonoZeroBits",
         [](BadInputTest& t) { return std::vector<std::string>{t.Wav("nobits.wav", 44100, 1, 0)}; },
         "no files loaded", "", "", ""},
};

TEST_P(BadInputTest, IsHandledAndTheProgramKeepsAnswering)
{
	const BadInputCase& c = GetParam();
	std::vector<std::string> files = c.prepare(*this);
	StartPlayer(files);
	if (*c.shown) {
		ShowsText(c.shown);
	} else {
		Command("next");
		ShowsText("playlist is empty");
	}
	if (*c.title) {
		EXPECT_TRUE(Eventually([&] { return StatusTitle() == c.title; }))
		        << "title \"" << StatusTitle() << "\", expected " << c.title;
	}
	if (*c.later)
		ShowsText(c.later, 15000);

	Command("rand");
	ShowsText("playlist shuffled");
	EXPECT_TRUE(fPlayer->Running());
	StopPlayer();
	if (*c.said) {
		std::string log = ReadFile(fFolder / "player.log");
		EXPECT_NE(log.find(Settings() + " " + c.said), std::string::npos) << log;
	}
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BadInputCase>& info) {
	                         return std::string(info.param.name);
                         });

// The peak of a process's mapped memory, in kB (VmPeak); -1 when unknown.
long long PeakMappedKb(pid_t pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind("VmPeak:", 0) == 0)
			return std::stoll(line.substr(7));
	}
	return -1;
}

// The 96-byte WavPack file of the media fuzzer's corpus, whose APE tag claims
// 1.3 GB, given to the running player: refused as holding no audio, and the
// program's peak of mapped memory does not move. The player runs with one
// malloc arena, so that a new thread's arena is not taken for what the file
// made it map; a WavPack tone plays first, so the decoder is loaded already.
TEST_F(PlayerTest, FileClaimingGigabytesIsRefusedWithoutMappingThem)
{
	const char* source = getenv("QUIBO_SOURCE_DIR");
	ASSERT_NE(source, nullptr);
	std::string claim = fFolder / "music/claim.wv";
	std::filesystem::copy_file(
	        std::string(source) + "/tests/platform/media/fuzz/corpus/wv_ape_tag_claims_1342mb.wv",
	        claim);
	std::string tone = fFolder / "music/tone.wv";
	MakeTone(tone, kPitch[0], 30);
	setenv("MALLOC_ARENA_MAX", "1", 1);
	StartPlayer({tone});
	unsetenv("MALLOC_ARENA_MAX");
	ShowsText("1 file loaded");
	EXPECT_TRUE(Eventually([] { return StatusTitle() == "tone.wv"; }));
	long long before = PeakMappedKb(fPlayer->Id());
	ASSERT_GT(before, 0);

	// A second start hands the file to the running player.
	Process again({BuildPath("bin/QuiboKeyboardPlayer"), claim}, fFolder / "again.log");
	EXPECT_EQ(again.Wait(10000), 0) << ReadFile(fFolder / "again.log");
	ShowsText("no files loaded");
	// Room for the stacks of a few new threads, far below the claim.
	EXPECT_LT(PeakMappedKb(fPlayer->Id()) - before, 64 * 1024);
	EXPECT_TRUE(fPlayer->Running());
	StopPlayer();
}

} // namespace

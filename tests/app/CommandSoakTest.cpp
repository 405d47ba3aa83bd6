// Random bursts of commands, sent as fast as a user hammering the keys sends
// them, against a model of what each command does to the list, the current
// file, the player and the two windows. After each burst the application
// must agree with the model: reports of loads that a later command replaced
// must not move the current file.
//
// QUIBO_SOAK_COMMANDS sets the number of commands (10,000 by default; 3,000
// under the thread sanitizer, which slows every load several times, so that
// the run stays short on a loaded machine), QUIBO_SOAK_SEED the seed of the
// sequence (random by default, printed on failure).
#include "AppHarness.h"
#include "HeadlessEnvironment.h"
#include "app/Messenger.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace quibo::test;

namespace
{

#if defined(__SANITIZE_THREAD__)
const int kDefaultCommands = 3000;
#else
const int kDefaultCommands = 10000;
#endif
const int kFiles = 20;
const int kMostInBurst = 12;
// Far longer than the whole run: no file ever reaches its end.
const int kFileSeconds = 600;

const uint32 kPlaying = FourCC("play");
const uint32 kPaused = FourCC("paus");
const uint32 kEmpty = FourCC("emty");

int EnvironmentNumber(const char* name, int fallback)
{
	const char* value = getenv(name);
	return value && *value ? atoi(value) : fallback;
}

// What the program should show and hold. Files are indices into the test's
// files; -1 is no file.
struct Model {
	std::vector<int> list;
	int current = -1;
	uint32 status = kEmpty;
	int title = -1;
	std::string text;

	int IndexOfCurrent() const
	{
		auto found = std::find(list.begin(), list.end(), current);
		return found == list.end() ? -1 : int(found - list.begin());
	}

	// A load plays the file; its report puts its title in the window.
	void Load(int file)
	{
		status = kPlaying;
		title = file;
	}

	void SetCurrent(int file, bool play)
	{
		current = file;
		if (status == kPlaying || play)
			Load(file);
	}

	void Step(bool forward)
	{
		if (status == kPaused)
			status = kEmpty;
		if (list.empty()) {
			text = "playlist is empty";
			return;
		}
		int index = IndexOfCurrent();
		if (index < 0)
			SetCurrent(forward ? list.front() : list.back(), false);
		else if (forward && index + 1 < int(list.size()))
			SetCurrent(list[size_t(index) + 1], false);
		else if (!forward && index > 0)
			SetCurrent(list[size_t(index - 1)], false);
		title = current;
	}

	void End(bool first)
	{
		if (status == kPaused)
			status = kEmpty;
		if (list.empty()) {
			text = "playlist is empty";
			return;
		}
		int file = first ? list.front() : list.back();
		if (file != current)
			SetCurrent(file, false);
		title = current;
	}

	void Play()
	{
		if (list.empty()) {
			// The selection path; no file manager runs here.
			status = kEmpty;
			text = "no file";
		} else if (status == kPlaying) {
			status = kPaused;
			title = current;
		} else if (status == kPaused) {
			status = kPlaying;
			title = current;
		} else {
			SetCurrent(IndexOfCurrent() >= 0 ? current : list.front(), true);
		}
	}

	void Stop()
	{
		status = kEmpty;
		if (list.empty())
			text = "no file";
		else
			title = current;
	}

	void Eject()
	{
		text = "eject";
		status = kEmpty;
		list.clear();
	}

	void Open(const std::vector<int>& files)
	{
		status = kEmpty;
		list = files;
		text = files.size() == 1 ? "1 file loaded" : std::to_string(files.size()) + " files loaded";
		SetCurrent(list.front(), true);
	}

	void Apply(const std::string& command, const std::vector<int>& opened)
	{
		if (command == "next" || command == "prev")
			Step(command == "next");
		else if (command == "frst" || command == "last")
			End(command == "frst");
		else if (command == "play")
			Play();
		else if (command == "stop")
			Stop();
		else if (command == "ejct")
			Eject();
		else if (command == "open")
			Open(opened);
		else if (command == "rand")
			text = "playlist shuffled"; // the new order is read back
	}
};

class CommandSoakTest : public testing::Test
{
protected:
	void SetUp() override
	{
		IsolateEnvironment(fFolder);
		MakeFolder(fFolder / "music");
		for (int i = 0; i < kFiles; i++) {
			fPaths.push_back(fFolder / ("music/file" + std::to_string(i) + ".wav"));
			WriteSilentWav(fPaths.back(), kFileSeconds);
			fRefs.push_back(RefFor(fPaths.back()));
		}
		fApp = std::make_unique<AppHarness>();
		fApp->Run();
	}

	int FileOf(const entry_ref& ref) const
	{
		auto found = std::find(fRefs.begin(), fRefs.end(), ref);
		return found == fRefs.end() ? -1 : int(found - fRefs.begin());
	}

	std::string Name(int file) const { return file < 0 ? "(none)" : fRefs[size_t(file)].name; }

	BMessage OpenMessage(const std::vector<int>& files) const
	{
		BMessage refs(B_REFS_RECEIVED);
		for (int file : files)
			refs.AddRef("refs", &fRefs[size_t(file)]);
		return refs;
	}

	// What differs between the program and the model, or "".
	std::string Compare(const Model& model) const
	{
		std::ostringstream out;
		std::vector<int> list;
		for (const entry_ref& ref : fApp->Entries())
			list.push_back(FileOf(ref));
		if (list != model.list)
			out << " list differs;";
		int current = FileOf(fApp->Current());
		if (current != model.current)
			out << " current " << Name(current) << ", model " << Name(model.current) << ";";
		// What 'next' would play: the entry after the current one.
		auto next = [](const std::vector<int>& entries, int file) {
			auto found = std::find(entries.begin(), entries.end(), file);
			return found == entries.end() || found + 1 == entries.end() ? -1 : *(found + 1);
		};
		if (next(list, current) != next(model.list, model.current))
			out << " next " << Name(next(list, current)) << ", model "
			    << Name(next(model.list, model.current)) << ";";
		uint32 status = fApp->PlayerStatus();
		if (status != model.status)
			out << " player status differs;";
		std::string title = fApp->Title();
		if (model.title >= 0 && title != Name(model.title))
			out << " window shows " << title << ", model " << Name(model.title) << ";";
		if (fApp->Text() != model.text)
			out << " text \"" << fApp->Text() << "\", model \"" << model.text << "\";";
		return out.str();
	}

	TempFolder fFolder;
	std::vector<std::string> fPaths;
	std::vector<entry_ref> fRefs;
	std::unique_ptr<AppHarness> fApp;
};

TEST_F(CommandSoakTest, RandomBurstsMatchTheModel)
{
	const int commands = EnvironmentNumber("QUIBO_SOAK_COMMANDS", kDefaultCommands);
	const unsigned seed =
	        unsigned(EnvironmentNumber("QUIBO_SOAK_SEED", int(std::random_device()())));
	SCOPED_TRACE("QUIBO_SOAK_SEED=" + std::to_string(seed));
	std::mt19937 random(seed);

	Model model;
	std::vector<int> all(kFiles);
	for (int i = 0; i < kFiles; i++)
		all[size_t(i)] = i;
	BMessage first = OpenMessage(all);
	fApp->Send(&first);
	model.Open(all);

	// Navigation mostly, as with the keys; eject and open now and then.
	const std::pair<const char*, int> weights[] = {
	        {"next", 20}, {"prev", 14}, {"frst", 8}, {"last", 8}, {"play", 14},
	        {"stop", 8},  {"rand", 3},  {"ejct", 2}, {"open", 3},
	};
	std::vector<int> weightList;
	for (const auto& weight : weights)
		weightList.push_back(weight.second);
	std::discrete_distribution<int> pick(weightList.begin(), weightList.end());

	BMessenger app(fApp->App());
	int sent = 0, mismatches = 0;
	std::string firstMismatch;
	while (sent < commands) {
		std::string burst;
		int length = std::uniform_int_distribution<int>(1, kMostInBurst)(random);
		for (int i = 0; i < length && sent < commands; i++, sent++) {
			std::string command = weights[pick(random)].first;
			std::vector<int> opened;
			if (command == "open") {
				opened = all;
				std::shuffle(opened.begin(), opened.end(), random);
				opened.resize(size_t(std::uniform_int_distribution<int>(1, kFiles)(random)));
				BMessage refs = OpenMessage(opened);
				app.SendMessage(&refs);
			} else {
				app.SendMessage(Code(command.c_str()));
			}
			model.Apply(command, opened);
			burst += command + " ";
			// The new order of a shuffle is only known once it is done.
			if (command == "rand")
				break;
		}
		fApp->Settle();
		if (burst.find("rand") != std::string::npos) {
			std::vector<int> list;
			for (const entry_ref& ref : fApp->Entries())
				list.push_back(FileOf(ref));
			std::vector<int> sorted = list, expected = model.list;
			std::sort(sorted.begin(), sorted.end());
			std::sort(expected.begin(), expected.end());
			ASSERT_EQ(sorted, expected) << "the shuffle lost or added entries";
			model.list = list;
		}
		std::string difference = Compare(model);
		if (!difference.empty()) {
			if (mismatches++ == 0)
				firstMismatch = "after \"" + burst + "\":" + difference;
			// Go on from what the program holds, to count every mismatch.
			model.current = FileOf(fApp->Current());
			model.status = fApp->PlayerStatus();
			model.text = fApp->Text();
			model.list.clear();
			for (const entry_ref& ref : fApp->Entries())
				model.list.push_back(FileOf(ref));
			model.title = -1;
		}
	}
	printf("command soak: %d commands, %d mismatches (seed %u)\n", sent, mismatches, seed);
	EXPECT_EQ(mismatches, 0) << "first: " << firstMismatch;
}

} // namespace

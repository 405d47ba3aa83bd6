// The key map and the event rules of QuiboFilter, called directly; the
// slave records what the filter posts instead of sending it.
#include "QuiboFilter.h"

#include "QuiboSlave.h"
#include "app/AppDefs.h"
#include "app/Message.h"
#include "input/InputDefs.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Marks the end of a batch: Drain posts it behind the commands, and once it is counted everything
// posted earlier has been handled.
constexpr uint32 kSync = FourCC("Sync");
constexpr uint32 kGate = FourCC("Gate");

// What the slave got, shared with the test so it outlives the looper.
struct Log {
	// Guards the fields below, which the test thread and the slave's looper thread both use. The
	// flags and counters are read in wait predicates, so a change to them needs a notify on
	// changed.
	std::mutex lock;
	std::condition_variable changed;
	std::vector<uint32> commands;
	// Only ever grows; Drain waits for it to pass the value it read earlier, so nothing has to
	// reset it between calls.
	int syncs = 0;
	bool gateOpen = true;
	// Tells the test that the gate message has left the port and the slave is really stuck, not
	// just about to be.
	bool inGate = false;
};

class RecordingSlave : public QuiboSlave
{
public:
	explicit RecordingSlave(std::shared_ptr<Log> log) : fLog(std::move(log)) {}

	// Runs in the looper's thread in place of QuiboSlave's own handling, which it never calls, so
	// no player is contacted or launched. A code that is neither a marker nor a command is dropped
	// without a record.
	void MessageReceived(BMessage* message) override
	{
		std::unique_lock<std::mutex> hold(fLog->lock);
		if (message->what == kGate) {
			// Stands for a send to a frozen player: wait until released.
			fLog->inGate = true;
			// The notify at the end comes only after the gate opens, so the test waiting for
			// inGate needs this one.
			fLog->changed.notify_all();
			// The wait gives up the lock, which lets the test set gateOpen meanwhile. The time
			// limit keeps a gate that nobody opens from holding the looper for good.
			fLog->changed.wait_for(hold, std::chrono::seconds(20), [&] { return fLog->gateOpen; });
			fLog->inGate = false;
		} else if (message->what == kSync)
			fLog->syncs++;
		else if (IsCommand(message->what))
			fLog->commands.push_back(message->what);
		fLog->changed.notify_all();
	}

private:
	std::shared_ptr<Log> fLog;
};

class QuiboFilterTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The raw pointer is kept only for posting; the fixture neither runs nor deletes the slave
		// itself.
		fSlave = new RecordingSlave(fLog);
		fFilter = std::make_unique<QuiboFilter>(fSlave);
	}
	void TearDown() override
	{
		{
			std::lock_guard<std::mutex> hold(fLog->lock);
			// A failed assertion in the flood test can leave the gate closed. It is opened before
			// the filter goes, so that the slave is not still waiting in it.
			fLog->gateOpen = true;
		}
		fLog->changed.notify_all();
		fFilter.reset();
	}

	// Runs the message through the filter and returns the result and what
	// the filter posted for it.
	filter_result Run(BMessage* message, std::vector<uint32>* posted)
	{
		const filter_result result = fFilter->Filter(message, nullptr);
		*posted = Drain();
		return result;
	}
	// Returns the commands recorded since the last call and leaves the list empty, so each event
	// is judged by its own posts alone.
	std::vector<uint32> Drain()
	{
		int syncs;
		{
			std::lock_guard<std::mutex> hold(fLog->lock);
			// Must be read before the marker is posted: read later, it could already include that
			// marker, and the wait below would run out.
			syncs = fLog->syncs;
		}
		// The port may still be full of commands the slave works through.
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		status_t posted;
		while ((posted = fSlave->PostMessage(kSync)) == B_WOULD_BLOCK &&
		       std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		// EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
		EXPECT_EQ(posted, B_OK);
		std::unique_lock<std::mutex> hold(fLog->lock);
		EXPECT_TRUE(fLog->changed.wait_for(hold, std::chrono::seconds(10),
		                                   [&] { return fLog->syncs > syncs; }));
		std::vector<uint32> commands;
		commands.swap(fLog->commands);
		return commands;
	}

	std::shared_ptr<Log> fLog = std::make_shared<Log>();
	RecordingSlave* fSlave = nullptr;
	std::unique_ptr<QuiboFilter> fFilter;
};

// Adds exactly two fields, a number that EventsOutsideTheMapPassUnchanged relies on. Passing
// another code for what gives key-up and other events the same fields.
BMessage KeyDown(int32 key, int32 modifiers, uint32 what = B_KEY_DOWN)
{
	BMessage message(what);
	message.AddInt32("key", key);
	message.AddInt32("modifiers", modifiers);
	return message;
}

// Unpacks the code from the high byte down, so 0x6E657874 reads "next" and a failure shows letters
// instead of a number.
std::string Text(uint32 code)
{
	if (code == 0)
		return "passed on";
	return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// These are the bits that select a column. The left and right variants stand in kIgnoredBits, as
// they must not select one by themselves.
constexpr int32 S = B_SHIFT_KEY, C = B_CONTROL_KEY, O = B_OPTION_KEY, M = B_COMMAND_KEY;

// The key map, one row per key; every column names a modifier set.
struct KeyCase {
	int32 key;
	// The command expected with no modifier or with just that one; 0 means the event is passed on
	// and nothing is posted.
	uint32 plain, shift, control, option;
};

const KeyCase kKeyMap[] = {
        {B_MEDIA_PLAY_KEY, FourCC("play"), FourCC("psel"), FourCC("asel"), FourCC("rand")},
        {B_MEDIA_STOP_KEY, FourCC("stop"), FourCC("ejct"), 0, 0},
        {B_MEDIA_EJECT_KEY, FourCC("ejct"), 0, 0, 0},
        {B_MEDIA_PREVIOUS_KEY, FourCC("prev"), FourCC("frst"), 0, 0},
        {B_MEDIA_NEXT_KEY, FourCC("next"), FourCC("last"), 0, 0},
        {B_MEDIA_PAUSE_KEY, FourCC("paus"), 0, 0, 0},
        {B_MEDIA_FORWARD_KEY, FourCC("skfw"), 0, 0, 0},
        {B_MEDIA_REWIND_KEY, FourCC("skbk"), 0, 0, 0},
        {B_MEDIA_MUTE_KEY, FourCC("mute"), 0, 0, 0},
        {B_MEDIA_VOLUME_DOWN_KEY, FourCC("vold"), 0, 0, 0},
        {B_MEDIA_VOLUME_UP_KEY, FourCC("volu"), 0, 0, 0},
};

// Modifier bits that never change the mapping.
const int32 kIgnoredBits[] = {0,
                              B_CAPS_LOCK,
                              B_NUM_LOCK,
                              B_SCROLL_LOCK,
                              B_CAPS_LOCK | B_NUM_LOCK | B_SCROLL_LOCK,
                              B_MENU_KEY,
                              B_LEFT_SHIFT_KEY | B_RIGHT_OPTION_KEY,
                              B_LEFT_CONTROL_KEY | B_RIGHT_CONTROL_KEY,
                              int32(0xFFFF0000)};

void CheckEvent(filter_result result, const std::vector<uint32>& posted, uint32 expected,
                const std::string& what)
{
	if (expected == 0) {
		EXPECT_EQ(result, B_DISPATCH_MESSAGE) << what;
		// The message is built only on failure, when posted has an element, so front() is never
		// called on an empty list.
		EXPECT_TRUE(posted.empty()) << what << " posted " << Text(posted.front());
	} else {
		EXPECT_EQ(result, B_SKIP_MESSAGE) << what;
		// ASSERT leaves the function here, before posted[0] is read from an empty list.
		ASSERT_EQ(posted.size(), 1u) << what;
		EXPECT_EQ(Text(posted[0]), Text(expected)) << what;
	}
}

} // namespace

// Tries 11 keys with 13 modifier sets, 9 sets of ignored bits and 2 event codes, 2574 events in
// all. Two or more modifiers together, or M with or without others, expect 0 for every key.
TEST_F(QuiboFilterTest, KeyMapForEveryKeyAndModifierSet)
{
	for (const KeyCase& row : kKeyMap) {
		struct {
			int32 modifiers;
			uint32 expected;
		} columns[] = {
		        {0, row.plain}, {S, row.shift}, {C, row.control},   {O, row.option}, {S | C, 0},
		        {S | O, 0},     {C | O, 0},     {S | C | O, 0},     {M, 0},          {M | S, 0},
		        {M | C, 0},     {M | O, 0},     {M | S | C | O, 0},
		};
		for (const auto& column : columns) {
			for (int32 ignored : kIgnoredBits) {
				for (uint32 what : {uint32(B_KEY_DOWN), uint32(B_UNMAPPED_KEY_DOWN)}) {
					BMessage message = KeyDown(row.key, column.modifiers | ignored, what);
					std::vector<uint32> posted;
					const filter_result result = Run(&message, &posted);
					char label[96];
					snprintf(label, sizeof(label), "key 0x%x modifiers 0x%x what 0x%x", row.key,
					         column.modifiers | ignored, what);
					CheckEvent(result, posted, column.expected, label);
				}
			}
		}
	}
}

TEST_F(QuiboFilterTest, EventsOutsideTheMapPassUnchanged)
{
	struct {
		const char* name;
		BMessage message;
		uint32 expected;
	} cases[] = {
	        {"letter a", KeyDown(30, 0), 0},
	        {"letter a with shift", KeyDown(30, S), 0},
	        {"0xFFFFF", KeyDown(0xFFFFF, 0), 0},
	        {"0xFFFFF as unmapped", KeyDown(0xFFFFF, 0, B_UNMAPPED_KEY_DOWN), 0},
	        {"zero", KeyDown(0, 0), 0},
	        {"negative", KeyDown(-1, 0), 0},
	        {"most negative", KeyDown(INT32_MIN, 0), 0},
	        {"multimedia base", KeyDown(0x100000, 0), 0},
	        {"beside play", KeyDown(0x100200, 0), 0},
	        {"beside rewind", KeyDown(0x100209, 0), 0},
	        {"beside mute", KeyDown(0x100300, 0), 0},
	        {"largest", KeyDown(INT32_MAX, 0), 0},
	        {"play up", KeyDown(B_MEDIA_PLAY_KEY, 0, B_KEY_UP), 0},
	        {"next unmapped up", KeyDown(B_MEDIA_NEXT_KEY, 0, B_UNMAPPED_KEY_UP), 0},
	        {"modifiers changed", KeyDown(B_MEDIA_NEXT_KEY, 0, B_MODIFIERS_CHANGED), 0},
	        {"no fields", BMessage(B_KEY_DOWN), 0},
	};
	for (auto& c : cases) {
		std::vector<uint32> posted;
		const filter_result result = Run(&c.message, &posted);
		CheckEvent(result, posted, c.expected, c.name);
		// Passed on unchanged: the filter did not touch the event.
		int32 key;
		if (c.message.FindInt32("key", &key) == B_OK) {
			// Still just key and modifiers: the filter added and removed nothing. The message
			// without fields has no key and skips this check.
			EXPECT_EQ(c.message.Fields().size(), 2u) << c.name;
		}
	}
}

TEST_F(QuiboFilterTest, FieldRulesOfKeyDown)
{
	BMessage noModifiers(B_KEY_DOWN);
	noModifiers.AddInt32("key", B_MEDIA_NEXT_KEY);

	BMessage keyOfOtherType(B_KEY_DOWN);
	keyOfOtherType.AddInt64("key", B_MEDIA_NEXT_KEY);
	keyOfOtherType.AddInt32("modifiers", 0);

	BMessage modifiersOfOtherType(B_KEY_DOWN);
	modifiersOfOtherType.AddInt32("key", B_MEDIA_PLAY_KEY);
	// Shift is stored under the wrong type, so the plain "play" is expected and not "psel".
	modifiersOfOtherType.AddInt64("modifiers", S);

	BMessage autoRepeat = KeyDown(B_MEDIA_VOLUME_UP_KEY, 0);
	autoRepeat.AddInt32("be:key_repeat", 2);

	BMessage secondKeyIgnored = KeyDown(B_MEDIA_STOP_KEY, S);
	// 30 is not in the map, so if the second value counted the event would be passed on instead of
	// giving "ejct".
	secondKeyIgnored.AddInt32("key", 30);

	struct {
		const char* name;
		BMessage* message;
		uint32 expected;
	} cases[] = {
	        {"without modifiers counts as none", &noModifiers, FourCC("next")},
	        {"int64 key is no key", &keyOfOtherType, 0},
	        {"int64 modifiers count as none", &modifiersOfOtherType, FourCC("play")},
	        {"auto-repeat is mapped again", &autoRepeat, FourCC("volu")},
	        {"only the first key value counts", &secondKeyIgnored, FourCC("ejct")},
	};
	for (auto& c : cases) {
		std::vector<uint32> posted;
		const filter_result result = Run(c.message, &posted);
		CheckEvent(result, posted, c.expected, c.name);
	}
}

// A frozen player holds the slave in a send; the filter must still answer
// at once, and the commands that fit the port arrive in order afterwards.
TEST_F(QuiboFilterTest, FloodWhileTheSlaveIsStuckNeverBlocks)
{
	{
		std::lock_guard<std::mutex> hold(fLog->lock);
		// Closed before the gate message is posted, or the slave could pass straight through.
		fLog->gateOpen = false;
	}
	ASSERT_EQ(fSlave->PostMessage(kGate), B_OK);
	{
		std::unique_lock<std::mutex> hold(fLog->lock);
		// Until the slave has taken the gate message it fills one of the port's places, and fewer
		// than 100 presses would fit.
		ASSERT_TRUE(fLog->changed.wait_for(hold, std::chrono::seconds(10),
		                                   [&] { return fLog->inGate; }));
	}
	const uint32 cycle[] = {FourCC("next"), FourCC("prev"), FourCC("volu")};
	const int32 cycleKeys[] = {B_MEDIA_NEXT_KEY, B_MEDIA_PREVIOUS_KEY, B_MEDIA_VOLUME_UP_KEY};
	for (int i = 0; i < 1000; i++) {
		BMessage message = KeyDown(cycleKeys[i % 3], 0);
		// The key is swallowed even when its command no longer fits the port.
		EXPECT_EQ(fFilter->Filter(&message, nullptr), B_SKIP_MESSAGE);
	}
	{
		std::lock_guard<std::mutex> hold(fLog->lock);
		fLog->gateOpen = true;
	}
	fLog->changed.notify_all();
	const std::vector<uint32> got = Drain();
	// The port's 100 places hold the first 100 presses; the rest are lost.
	ASSERT_EQ(got.size(), 100u);
	// Press i carries cycle[i % 3], so an unbroken run from press 0 proves that the presses lost
	// were the later ones, with no gap or swap before them.
	for (size_t i = 0; i < got.size(); i++)
		ASSERT_EQ(Text(got[i]), Text(cycle[i % 3])) << "at " << i;

	// Later presses get through again.
	BMessage message = KeyDown(B_MEDIA_MUTE_KEY, 0);
	std::vector<uint32> posted;
	// posted is bound by reference and read only inside CheckEvent, after Run has filled it,
	// whichever argument is evaluated first.
	CheckEvent(Run(&message, &posted), posted, FourCC("mute"), "after the flood");
}

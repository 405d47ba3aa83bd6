/*
 * Checks how BMessage stores typed fields and specifiers, flattens them to bytes, reads them back
 * and prints them. EveryType builds one rich message and ExpectEveryType checks its values, before
 * and after a round trip through a string and through a stream. The same flat bytes are then cut
 * short and altered bit by bit, to show that Unflatten refuses bad input or yields a message that
 * can still be printed and flattened. Further tests cover error codes, the order of specifiers,
 * excessive nesting and a false field count.
 */
#include "app/Message.h"

#include "app/AppDefs.h"
#include "app/Messenger.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace
{

// Must be kept in step with ExpectEveryType, which repeats these values. Some names hold two
// values, so that lookup by index is tested too.
BMessage EveryType()
{
	BMessage message(FourCC("test"));
	message.AddBool("bool", true);
	message.AddBool("bool", false);
	message.AddInt8("int8", -8);
	message.AddInt16("int16", -1600);
	message.AddInt32("int32", -320000);
	message.AddInt32("int32", 7);
	// Needs all 64 bits: cut to the low 32 it would read back as 5.
	message.AddInt64("int64", INT64_MIN + 5);
	// This and the double below are exact in binary, so they can be compared for equality.
	message.AddFloat("float", 1.5f);
	message.AddDouble("double", -2.25);
	message.AddString("string", "caf\xc3\xa9");
	message.AddString("string", "");
	entry_ref ref(2049, 1234567, "song.mp3");
	ref.directoryPath = "/home/user/Music";
	message.AddRef("ref", &ref);
	message.AddMessenger("messenger", BMessenger::_Make(BMessenger::kRemote, -1, -1, -1,
	                                                    "application/x-vnd.Test"));
	// Nested messages are filled before they are added, because the outer message keeps a copy;
	// the locals are gone by the time the result is read.
	BMessage inner(FourCC("next"));
	inner.AddInt32("depth", 1);
	BMessage innermost(FourCC("last"));
	innermost.AddString("leaf", "yes");
	inner.AddMessage("inner", &innermost);
	message.AddMessage("msg", &inner);
	// Holds a zero byte and a byte above 0x7f, so handling it as text would show.
	const char raw[] = {0, 1, 2, 3, '\xff'};
	message.AddData("raw", B_RAW_TYPE, raw, sizeof(raw));
	// One of each form: plain, by name and by index. The last one added becomes the current one.
	message.AddSpecifier("Selection");
	message.AddSpecifier("View", "PoseView");
	message.AddSpecifier("Window", 3);
	return message;
}

void ExpectEveryType(const BMessage& message)
{
	EXPECT_EQ(message.what, FourCC("test"));
	// Starts as the opposite of the first value, and the second value flips it again, so a lookup
	// that wrote nothing is caught.
	bool b = false;
	EXPECT_EQ(message.FindBool("bool", &b), B_OK);
	EXPECT_TRUE(b);
	EXPECT_EQ(message.FindBool("bool", 1, &b), B_OK);
	EXPECT_FALSE(b);
	int8 i8;
	int16 i16;
	int32 i32;
	int64 i64;
	float f;
	double d;
	EXPECT_EQ(message.FindInt8("int8", &i8), B_OK);
	EXPECT_EQ(i8, -8);
	EXPECT_EQ(message.FindInt16("int16", &i16), B_OK);
	EXPECT_EQ(i16, -1600);
	EXPECT_EQ(message.FindInt32("int32", 1, &i32), B_OK);
	EXPECT_EQ(i32, 7);
	EXPECT_EQ(message.FindInt64("int64", &i64), B_OK);
	EXPECT_EQ(i64, INT64_MIN + 5);
	EXPECT_EQ(message.FindFloat("float", &f), B_OK);
	EXPECT_EQ(f, 1.5f);
	EXPECT_EQ(message.FindDouble("double", &d), B_OK);
	EXPECT_EQ(d, -2.25);
	const char* text;
	EXPECT_EQ(message.FindString("string", &text), B_OK);
	EXPECT_STREQ(text, "caf\xc3\xa9");
	EXPECT_EQ(message.FindString("string", 1, &text), B_OK);
	EXPECT_STREQ(text, "");
	entry_ref ref;
	EXPECT_EQ(message.FindRef("ref", &ref), B_OK);
	// The right side is given no directory path and still compares equal, so equality leaves the
	// path out and it is checked by itself.
	EXPECT_EQ(ref, entry_ref(2049, 1234567, "song.mp3"));
	EXPECT_EQ(ref.directoryPath, "/home/user/Music");
	BMessenger messenger;
	EXPECT_EQ(message.FindMessenger("messenger", &messenger), B_OK);
	EXPECT_STREQ(messenger.Signature(), "application/x-vnd.Test");
	BMessage inner, innermost;
	EXPECT_EQ(message.FindMessage("msg", &inner), B_OK);
	EXPECT_EQ(inner.what, FourCC("next"));
	EXPECT_EQ(inner.FindMessage("inner", &innermost), B_OK);
	EXPECT_EQ(innermost.FindString("leaf", &text), B_OK);
	EXPECT_STREQ(text, "yes");
	const void* data;
	ssize_t size;
	EXPECT_EQ(message.FindData("raw", B_RAW_TYPE, &data, &size), B_OK);
	EXPECT_EQ(size, 5);
	// Compared by length, since the first byte is zero and would end a string comparison at once.
	EXPECT_EQ(memcmp(data, "\0\1\2\3\xff", 5), 0);

	int32 index, what;
	const char* property;
	BMessage specifier;
	ASSERT_EQ(message.GetCurrentSpecifier(&index, &specifier, &what, &property), B_OK);
	// This 2 is the place of the specifier, third of three. The 3 checked below is the window
	// index stored inside it.
	EXPECT_EQ(index, 2);
	EXPECT_EQ(what, int32(B_INDEX_SPECIFIER));
	EXPECT_STREQ(property, "Window");
	EXPECT_EQ(specifier.FindInt32("index", &i32), B_OK);
	EXPECT_EQ(i32, 3);
}

TEST(Message, EveryFieldTypeSurvivesFlattenAndUnflatten)
{
	BMessage original = EveryType();
	// Checked before flattening, so a failure here points to adding or finding and not to the flat
	// format.
	ExpectEveryType(original);
	std::string flat;
	ASSERT_EQ(original.Flatten(&flat), B_OK);
	EXPECT_EQ(ssize_t(flat.size()), original.FlattenedSize());
	BMessage copy;
	ASSERT_EQ(copy.Unflatten(flat.data(), flat.size()), B_OK);
	ExpectEveryType(copy);

	BMallocIO stream;
	ASSERT_EQ(original.Flatten(&stream), B_OK);
	// Writing left the position at the end, and reading starts from the current position.
	stream.Seek(0);
	BMessage fromStream;
	ASSERT_EQ(fromStream.Unflatten(&stream), B_OK);
	ExpectEveryType(fromStream);
	std::string again;
	fromStream.Flatten(&again);
	EXPECT_EQ(again, flat) << "flattening is deterministic";
}

TEST(Message, FindsReportTheMissingPartAndLeaveTheValue)
{
	BMessage message;
	message.AddInt32("count", 3);
	int32 value = 99;
	EXPECT_EQ(message.FindInt32("missing", &value), B_NAME_NOT_FOUND);
	// The single value is at index 0, so 1 is already past the end.
	EXPECT_EQ(message.FindInt32("count", 1, &value), B_BAD_INDEX);
	bool flag = true;
	EXPECT_EQ(message.FindBool("count", &flag), B_BAD_TYPE);
	EXPECT_EQ(value, 99);
	EXPECT_TRUE(flag);
	// A name holds values of one type, so adding a string to an int32 field fails.
	EXPECT_EQ(message.AddString("count", "x"), B_BAD_TYPE);
	EXPECT_EQ(message.ReplaceInt32("count", 4), B_OK);
	EXPECT_EQ(message.FindInt32("count", &value), B_OK);
	EXPECT_EQ(value, 4);
	EXPECT_EQ(message.RemoveName("count"), B_OK);
	EXPECT_TRUE(message.IsEmpty());
}

TEST(Message, PopSpecifierWalksOutsideIn)
{
	BMessage message(B_GET_PROPERTY);
	message.AddSpecifier("Selection");
	message.AddSpecifier("Window", "Music");
	const char* property;
	int32 what;
	BMessage specifier;
	ASSERT_EQ(message.GetCurrentSpecifier(nullptr, &specifier, &what, &property), B_OK);
	EXPECT_STREQ(property, "Window");
	EXPECT_EQ(what, int32(B_NAME_SPECIFIER));
	const char* name;
	EXPECT_EQ(specifier.FindString("name", &name), B_OK);
	EXPECT_STREQ(name, "Music");
	// Moves to the specifier added before, here from "Window" to "Selection"; a second pop leaves
	// none current.
	EXPECT_EQ(message.PopSpecifier(), B_OK);
	ASSERT_EQ(message.GetCurrentSpecifier(nullptr, nullptr, &what, &property), B_OK);
	EXPECT_STREQ(property, "Selection");
	EXPECT_EQ(what, int32(B_DIRECT_SPECIFIER));
	EXPECT_EQ(message.PopSpecifier(), B_OK);
	EXPECT_FALSE(message.HasSpecifiers());
	EXPECT_EQ(message.GetCurrentSpecifier(nullptr), B_BAD_SCRIPT_SYNTAX);
}

TEST(Message, EveryTruncationIsRefused)
{
	std::string flat;
	EveryType().Flatten(&flat);
	// Tries each length from 0 up to one byte short of the whole.
	for (size_t length = 0; length < flat.size(); length++) {
		BMessage message(FourCC("keep"));
		EXPECT_NE(message.Unflatten(flat.data(), length), B_OK) << length;
		EXPECT_EQ(message.what, FourCC("keep")) << "a refused buffer changes nothing";
		BMallocIO stream;
		// The stream version cannot know the full size beforehand and meets the end while reading.
		stream.Write(flat.data(), length);
		stream.Seek(0);
		EXPECT_NE(message.Unflatten(&stream), B_OK) << length;
	}
}

TEST(Message, MutatedBuffersAreRefusedOrReadWithinBounds)
{
	std::string flat;
	EveryType().Flatten(&flat);
	// A fixed seed gives the same sequence on each run, so a failing round can be repeated.
	std::mt19937 random(20261222);
	int accepted = 0;
	for (int round = 0; round < 5000; round++) {
		// Copied to an exact-size heap buffer so a read past it trips ASan.
		std::vector<char> mutated(flat.begin(), flat.end());
		// One to four single-bit flips. Two may hit the same bit and cancel out, so an accepted
		// buffer is no failure by itself.
		int flips = 1 + int(random() % 4);
		for (int i = 0; i < flips; i++)
			mutated[random() % mutated.size()] ^= char(1 << (random() % 8));
		BMessage message;
		if (message.Unflatten(mutated.data(), mutated.size()) == B_OK) {
			accepted++;
			// The result is not looked at: walking the accepted values is the check, as a bad size
			// or offset would make this read out of bounds.
			message.ToString();
			std::string again;
			EXPECT_EQ(message.Flatten(&again), B_OK);
		}
	}
	// At least one round must be refused, or the damage is not being noticed.
	EXPECT_LT(accepted, 5000);
}

TEST(Message, HostileCountsAndDepthAreRefused)
{
	BMessage deep(1);
	// Wraps the message 40 times, giving 41 levels, against the three levels in EveryType that are
	// accepted.
	for (int i = 0; i < 40; i++) {
		BMessage outer(1);
		outer.AddMessage("m", &deep);
		deep = outer;
	}
	std::string flat;
	deep.Flatten(&flat);
	BMessage message;
	EXPECT_EQ(message.Unflatten(flat.data(), flat.size()), B_BAD_DATA);

	BMessage small(2);
	small.AddInt32("a", 1);
	small.Flatten(&flat);
	// The offset depends on the layout of the flat header and has to move with it. The count now
	// claims far more fields than the single one present.
	flat[20] = '\xff'; // field count
	flat[21] = '\xff';
	EXPECT_EQ(message.Unflatten(flat.data(), flat.size()), B_BAD_DATA);
}

TEST(Message, ToStringPrintsOneValueALine)
{
	BMessage message(FourCC("lado"));
	BMessage command(FourCC("next"));
	message.AddMessage("msg", &command);
	message.AddInt32("count", 2);
	message.AddString("name", "a \"b\"");
	// Fields come in the order they were added, a nested message is indented by two spaces, and
	// quotes inside a string are escaped. The hex is the code's ASCII bytes: l, a, d, o are 6c,
	// 61, 64, 6f.
	EXPECT_EQ(message.ToString(), "what 'lado' (0x6c61646f)\n"
	                              "\"msg\"[0] message\n"
	                              "  what 'next' (0x6e657874)\n"
	                              "\"count\"[0] int32 2\n"
	                              "\"name\"[0] string \"a \\\"b\\\"\"\n");
}

} // namespace

// quibo-test-app: a small exclusive application that the messaging tests
// start by signature. It logs what arrives to $QUIBO_TEST_LOG (one line an
// event) and answers a few requests:
//   'ping' -> 'pong' with int32 "pid";  'frez' -> blocks for int64 "us";
//   'cnt?' -> int32 "count" of messages seen and int32 "first" (its code);
//   B_QUIT_REQUESTED quits. Two plain loopers stand in for windows
//   ("First", "Second") and answer the "Title" property.
#include "app/Application.h"
#include "app/Message.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

const char* const kSignature = "application/x-vnd.Quibo-TestApp";

void Log(const std::string& line)
{
	const char* path = getenv("QUIBO_TEST_LOG");
	if (path == nullptr)
		return;
	// Each call opens and closes the file itself, and O_APPEND puts every write at the current
	// end, so several processes can add to one log without overwriting each other. An unset
	// variable or a failed open just drops the line.
	int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	std::string text = line + "\n";
	if (write(fd, text.data(), text.size()) < 0)
		perror("log");
	close(fd);
}

// Unpacks the code from the high byte down, so 0x70696e67 gives "ping". The fifth char ends the
// string.
std::string Code(uint32 what)
{
	char text[5] = {char(what >> 24), char(what >> 16), char(what >> 8), char(what), 0};
	return text;
}

class FakeWindow : public BLooper
{
public:
	explicit FakeWindow(const char* name) : BLooper(name) {}
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	                           const char* property) override
	{
		// Claiming the property here makes this looper the target, so the request then arrives at
		// MessageReceived below.
		if (strcmp(property, "Title") == 0)
			return this;
		return BLooper::ResolveSpecifier(message, index, specifier, what, property);
	}
	void MessageReceived(BMessage* message) override
	{
		const char* property;
		int32 index;
		// The order of the tests matters: property has no value until GetCurrentSpecifier
		// succeeds, so strcmp must come after it.
		if (message->what == B_GET_PROPERTY &&
		    message->GetCurrentSpecifier(&index, nullptr, nullptr, &property) == B_OK &&
		    strcmp(property, "Title") == 0) {
			BMessage reply(B_REPLY);
			reply.AddString("result", Name());
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
		BLooper::MessageReceived(message);
	}
};

class TestApp : public BApplication
{
public:
	TestApp() : BApplication(kSignature)
	{
		for (const char* name : {"First", "Second"}) {
			auto* window = new FakeWindow(name);
			window->Run();
			_AddWindow(window);
		}
	}
	~TestApp() override { Log("end " + std::to_string(getpid())); }

	void ReadyToRun() override { Log("ready " + std::to_string(getpid())); }
	void ArgvReceived(int32 argc, char** argv) override
	{
		// Starts at 1 because argv[0] is the program's own name.
		for (int32 i = 1; i < argc; i++)
			Log(std::string("argv ") + argv[i]);
	}
	void RefsReceived(BMessage* message) override
	{
		// Refs count as a message too, so they can be the one that "cnt?" reports as "first".
		Count(message);
		entry_ref ref;
		for (int32 i = 0; message->FindRef("refs", i, &ref) == B_OK; i++)
			Log("ref " + ref.directoryPath + "/" + ref.name);
	}
	void MessageReceived(BMessage* message) override
	{
		// The three requests return before Count, so asking for the count neither raises it nor
		// becomes "first".
		switch (message->what) {
		case FourCC("ping"): {
			BMessage reply(FourCC("pong"));
			reply.AddInt32("pid", getpid());
			message->SendReply(&reply);
			return;
		}
		case FourCC("frez"): {
			int64 us = 0;
			message->FindInt64("us", &us);
			// Logged before the sleep, so a test can tell that the block has begun. Without "us"
			// the time stays 0.
			Log("frozen " + std::to_string(us));
			snooze(us);
			message->SendReply(FourCC("thaw"));
			return;
		}
		case FourCC("cnt?"): {
			BMessage reply(FourCC("cnt!"));
			reply.AddInt32("count", fCount);
			reply.AddInt32("first", int32(fFirst));
			message->SendReply(&reply);
			return;
		}
		default:
			break;
		}
		Count(message);
		BMessage nested;
		std::string line = "msg " + Code(message->what);
		if (message->FindMessage("msg", &nested) == B_OK)
			line += " " + Code(nested.what);
		Log(line);
		// Logging doesn't consume the message; the base class still gets its turn.
		BApplication::MessageReceived(message);
	}

private:
	void Count(BMessage* message)
	{
		// The old count is tested: only the message that finds 0 sets fFirst, later ones just
		// raise the count.
		if (fCount++ == 0)
			fFirst = message->what;
	}
	int32 fCount = 0;
	uint32 fFirst = 0;
};

const app_registration kRegistration = {
        kSignature,         B_EXCLUSIVE_LAUNCH | B_BACKGROUND_APP, {}, 1, 0, 0, "final", 0,
        "Test application", "Answers the messaging tests"};

} // namespace

int main()
{
	register_application(&kRegistration);
	TestApp app;
	// On failure Run is skipped, but app is still destroyed, so the log gets an "end" line with no
	// "ready" before it.
	if (app.InitCheck() != B_OK) {
		fprintf(stderr, "quibo-test-app: %s\n", status_text(app.InitCheck()));
		return 1;
	}
	app.Run();
	return 0;
}

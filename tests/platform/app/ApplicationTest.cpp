/*
 * Tests a running application object from outside its thread, and the making of file references
 * from paths. The fixture gives each test its own runtime folder, runs the application on a second
 * thread and hands back a pointer once it is ready. Tests then talk to it mainly by messages, and
 * Stop ends it in fixed steps: quit request, return of Run, destruction, join. Atomics carry the
 * state shared between the threads.
 */
#include "app/Application.h"

#include "app/Message.h"
#include "kernel/RealTime.h"
#include "kernel/RuntimeFolder.h"
#include "storage/RefForPath.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{

// In microseconds, so 5 seconds: an upper limit for waits that normally end much sooner.
constexpr bigtime_t kWatchdog = 5000000;
const char* const kSignature = "application/x-vnd.Quibo-UnitApp";

bool WaitUntil(const std::function<bool()>& condition)
{
	bigtime_t deadline = quibo::real_time() + kWatchdog;
	while (!condition()) {
		if (quibo::real_time() > deadline)
			return false;
		snooze(1000);
	}
	return true;
}

// Reads how often the kernel thread gave up the processor by itself, as it does when it blocks; -1
// if the line can't be found. The match is anchored at the start of the line, which keeps out the
// nonvoluntary counter, and 24 is the length of the label with its colon.
long VoluntarySwitches(pid_t tid)
{
	std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
			return atol(line.c_str() + 24);
	}
	return -1;
}

class CountingApp : public BApplication
{
public:
	CountingApp() : BApplication(kSignature) {}
	void ReadyToRun() override
	{
		// Runs on the application's thread, so this is the id to look up under /proc. It is stored
		// before fReady, so whoever sees fReady set also sees the id.
		fThread = pid_t(syscall(SYS_gettid));
		fReady = true;
	}
	void Pulse() override { fPulses++; }

	std::atomic<bool> fReady{false};
	std::atomic<int> fPulses{0};
	std::atomic<pid_t> fThread{0};
};

// Stands in for a window: it answers a request for its title with its looper name and reports its
// destruction through a flag owned by the test, which must outlive it.
class TitledLooper : public BLooper
{
public:
	TitledLooper(const char* name, std::atomic<bool>* destroyed)
	    : BLooper(name), fDestroyed(destroyed)
	{
	}
	~TitledLooper() override
	{
		*fDestroyed = true;
		if (be_app)
			be_app->_RemoveWindow(this);
	}
	BHandler* ResolveSpecifier(BMessage* message, int32 index, BMessage* specifier, int32 what,
	                           const char* property) override
	{
		// Claiming Title here ends the resolving at this looper, so the request arrives in its own
		// MessageReceived.
		if (strcmp(property, "Title") == 0)
			return this;
		return BLooper::ResolveSpecifier(message, index, specifier, what, property);
	}
	void MessageReceived(BMessage* message) override
	{
		if (message->what == B_GET_PROPERTY) {
			BMessage reply(B_REPLY);
			reply.AddString("result", Name());
			reply.AddInt32("error", B_OK);
			message->SendReply(&reply);
			return;
		}
		BLooper::MessageReceived(message);
	}

private:
	std::atomic<bool>* fDestroyed;
};

class ApplicationTest : public testing::Test
{
protected:
	void SetUp() override
	{
		// mkdtemp writes the chosen name into this buffer, so it must be a writable array and not
		// a literal.
		char pattern[] = "/tmp/quibo-app-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		fFolder = pattern;
		setenv("XDG_RUNTIME_DIR", fFolder.c_str(), 1);
	}
	void TearDown() override
	{
		if (!fFolder.empty())
			std::system(("rm -rf " + fFolder).c_str());
	}

	// Runs the application on a thread of its own, as main would.
	void Start(CountingApp** app)
	{
		std::atomic<CountingApp*> made{nullptr};
		// The application lives on this thread's stack. After Run returns, the loop holds back its
		// destructor until Stop sets fMayDestroy, which keeps the two steps apart.
		fRunner = std::thread([&made, this] {
			CountingApp application;
			made = &application;
			application.Run();
			fRunReturned = true;
			while (!fMayDestroy)
				snooze(1000);
		});
		ASSERT_TRUE(WaitUntil([&] { return made.load() && made.load()->fReady.load(); }));
		*app = made;
	}
	void Stop()
	{
		EXPECT_EQ(be_app_messenger.SendMessage(B_QUIT_REQUESTED), B_OK);
		EXPECT_TRUE(WaitUntil([&] { return fRunReturned.load(); }));
		fMayDestroy = true;
		fRunner.join();
	}

	std::string fFolder;
	std::thread fRunner;
	std::atomic<bool> fRunReturned{false};
	std::atomic<bool> fMayDestroy{false};
};

TEST_F(ApplicationTest, PulsesComeOnlyAtAPositiveRateAndIdleCostsNoWakeUps)
{
	CountingApp* app;
	ASSERT_NO_FATAL_FAILURE(Start(&app));
	EXPECT_EQ(app->InitCheck(), B_OK);
	// What the start hands over (its ready message) settles first.
	snooze(50000);
	long before = VoluntarySwitches(app->fThread);
	snooze(300000);
	EXPECT_EQ(app->fPulses, 0);
	// A thread that woke and slept again would add to the counter, so an equal count means it
	// stayed blocked for the whole 300 ms.
	EXPECT_EQ(VoluntarySwitches(app->fThread), before) << "an idle application sleeps for good";

	// One pulse every 20 ms, so five take about 100 ms, far below the watchdog.
	app->SetPulseRate(20000);
	EXPECT_TRUE(WaitUntil([&] { return app->fPulses >= 5; }));
	app->SetPulseRate(0);
	// Lets a pulse already under way land before the count is taken. The 200 ms that follow would
	// hold about ten pulses at the old rate.
	snooze(30000);
	int settled = app->fPulses;
	snooze(200000);
	EXPECT_EQ(app->fPulses, settled);
	Stop();
}

TEST_F(ApplicationTest, AnswersWindowAndNameAndQuitsItsWindowsAtTheEnd)
{
	CountingApp* app;
	ASSERT_NO_FATAL_FAILURE(Start(&app));
	std::atomic<bool> firstGone{false}, secondGone{false};
	auto* first = new TitledLooper("First", &firstGone);
	auto* second = new TitledLooper("Second", &secondGone);
	first->Run();
	second->Run();
	// The order of adding sets the index: First is 0 and Second is 1, which the table below relies
	// on.
	app->_AddWindow(first);
	app->_AddWindow(second);

	BMessage count(B_COUNT_PROPERTIES), reply;
	count.AddSpecifier("Window");
	ASSERT_EQ(be_app_messenger.SendMessage(&count, &reply, kWatchdog, kWatchdog), B_OK);
	int32 result = -1;
	EXPECT_EQ(reply.FindInt32("result", &result), B_OK);
	EXPECT_EQ(result, 2);

	// A row with a name is looked up by name and its index is unused; the others go by index. With
	// two windows, index 5 is out of range.
	struct {
		int32 index;
		const char* name;
		const char* expected;
		status_t error;
	} cases[] = {
	        {1, nullptr, "Second", B_OK},
	        {-1, "First", "First", B_OK},
	        {5, nullptr, nullptr, B_BAD_INDEX},
	        {-1, "Nobody", nullptr, B_NAME_NOT_FOUND},
	};
	for (auto& c : cases) {
		BMessage get(B_GET_PROPERTY);
		// Specifiers are resolved from the last one added, so the application first finds the
		// window, which then resolves Title.
		get.AddSpecifier("Title");
		if (c.name)
			get.AddSpecifier("Window", c.name);
		else
			get.AddSpecifier("Window", c.index);
		ASSERT_EQ(be_app_messenger.SendMessage(&get, &reply, kWatchdog, kWatchdog), B_OK);
		int32 error = B_OK;
		reply.FindInt32("error", &error);
		EXPECT_EQ(error, c.error) << c.index;
		const char* text = nullptr;
		if (c.expected) {
			EXPECT_EQ(reply.FindString("result", &text), B_OK);
			EXPECT_STREQ(text, c.expected);
		}
	}

	BMessage name(B_GET_PROPERTY);
	name.AddSpecifier("Name");
	ASSERT_EQ(be_app_messenger.SendMessage(&name, &reply, kWatchdog, kWatchdog), B_OK);
	const char* text;
	EXPECT_EQ(reply.FindString("result", &text), B_OK);
	EXPECT_STREQ(text, app->Name());

	Stop();
	// Stop has joined the application's thread by now, so both loopers must have been destroyed
	// during the shutdown and not some time later.
	EXPECT_TRUE(firstGone);
	EXPECT_TRUE(secondGone);
}

TEST_F(ApplicationTest, SecondApplicationObjectIsRefused)
{
	CountingApp* app;
	ASSERT_NO_FATAL_FAILURE(Start(&app));
	status_t error;
	{
		// The inner scope destroys the refused object while the first is still running, so Stop
		// also shows that the first one still takes messages.
		BApplication second("application/x-vnd.Quibo-Other", &error);
		EXPECT_NE(error, B_OK);
		EXPECT_EQ(be_app, app);
	}
	Stop();
}

// A messenger for the program's own signature knows when it is made that
// its target is here: it is delivered to the looper without the socket
// (which is gone here), and it still flattens as a messenger by signature.
TEST_F(ApplicationTest, AMessengerForItsOwnSignatureDeliversWithoutTheSocket)
{
	CountingApp* app;
	ASSERT_NO_FATAL_FAILURE(Start(&app));
	std::string folder;
	ASSERT_EQ(quibo::runtime_folder(&folder), B_OK);
	// A result of 0 also proves that the socket existed until now; from here on an answer can't
	// come through a new connection to it.
	ASSERT_EQ(unlink(quibo::socket_path(folder, kSignature).c_str()), 0);

	status_t result;
	// Spelled in other letter case than kSignature, so the match has to ignore case.
	BMessenger self("Application/X-Vnd.Quibo-UnitApp", -1, &result);
	EXPECT_EQ(result, B_OK);
	EXPECT_TRUE(self.IsTargetLocal());
	EXPECT_EQ(self.Team(), getpid());
	EXPECT_TRUE(self.IsValid());
	BMessage carrier(FourCC("carr"));
	carrier.AddMessenger("to", self);
	BMessage copy;
	std::string flat;
	ASSERT_EQ(carrier.Flatten(&flat), B_OK);
	ASSERT_EQ(copy.Unflatten(flat.data(), flat.size()), B_OK);
	BMessenger unflattened;
	ASSERT_EQ(copy.FindMessenger("to", &unflattened), B_OK);
	EXPECT_EQ(unflattened, self) << "compared by signature";
	EXPECT_TRUE(unflattened.IsTargetLocal());

	// Both the original and the copy that went through flattening must get an answer from the
	// application.
	for (const BMessenger* messenger : {&self, &unflattened}) {
		BMessage ask(B_GET_PROPERTY);
		ask.AddSpecifier("Name");
		BMessage reply;
		ASSERT_EQ(messenger->SendMessage(&ask, &reply, kWatchdog, kWatchdog), B_OK);
		const char* name = nullptr;
		EXPECT_EQ(reply.FindString("result", &name), B_OK);
		EXPECT_STREQ(name, app->Name());
	}
	Stop();
	EXPECT_FALSE(self.IsValid()) << "its looper is gone";
	EXPECT_FALSE(BMessenger(kSignature).IsTargetLocal()) << "nor is the signature here any more";
}

TEST(RefForPath, NamesTheEntryByItsDirectory)
{
	char pattern[] = "/tmp/quibo-ref-XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	std::string folder = pattern;
	// The temporary stream is closed at the end of this statement, so the file exists before its
	// path is looked up.
	std::ofstream(folder + "/song.ogg") << "x";
	struct stat info;
	ASSERT_EQ(stat(folder.c_str(), &info), 0);
	entry_ref ref;
	ASSERT_EQ(quibo::ref_for_path((folder + "/song.ogg").c_str(), &ref), B_OK);
	// The reference holds the device and inode of the containing directory plus the entry's name,
	// not the inode of the file itself.
	EXPECT_EQ(ref, entry_ref(int64(info.st_dev), int64(info.st_ino), "song.ogg"));
	EXPECT_EQ(ref.directoryPath, folder);
	entry_ref folderRef;
	// A trailing dot names the folder itself, so the reference must point to its parent. Cutting
	// the 5 characters of "/tmp/" leaves the expected name, as in "quibo-ref-ab12cd" from
	// "/tmp/quibo-ref-ab12cd".
	ASSERT_EQ(quibo::ref_for_path((folder + "/.").c_str(), &folderRef), B_OK);
	EXPECT_EQ(folderRef.name, folder.substr(5));
	EXPECT_EQ(folderRef.directoryPath, "/tmp");
	EXPECT_EQ(quibo::ref_for_path("/no/such/folder/file", &ref), B_ENTRY_NOT_FOUND);
	std::system(("rm -rf " + folder).c_str());
}

} // namespace

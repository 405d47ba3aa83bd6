// The input server's pass of an event through its filters, and the key
// filter add-on as the server loads it.
#include "InputServer.h"

#include "app/AppDefs.h"
#include "app/Message.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Records what it sees, into a log shared with the test; swallows one key.
class RecordingFilter : public BInputServerFilter
{
public:
	RecordingFilter(std::string name, int32 swallowed, std::vector<std::string>* log)
	    : fName(std::move(name)), fSwallowed(swallowed), fLog(log)
	{
	}
	filter_result Filter(BMessage* message, BList*) override
	{
		int32 key = -1, modifiers = -1;
		message->FindInt32("key", &key);
		message->FindInt32("modifiers", &modifiers);
		char text[96];
		snprintf(text, sizeof(text), "%s 0x%x 0x%x 0x%x", fName.c_str(), message->what, key,
		         modifiers);
		fLog->push_back(text);
		return key == fSwallowed ? B_SKIP_MESSAGE : B_DISPATCH_MESSAGE;
	}

private:
	std::string fName;
	int32 fSwallowed;
	std::vector<std::string>* fLog;
};

std::string AddOnFolder()
{
	const char* build = getenv("QUIBO_BUILD_DIR");
	return std::string(build != nullptr ? build : ".") + "/add-ons/input_server/filters";
}

} // namespace

TEST(InputServer, FiltersRunInOrderUntilOneSwallows)
{
	std::vector<std::string> log;
	InputServer server;
	server.AddFilter(new RecordingFilter("first", 1, &log));
	server.AddFilter(new RecordingFilter("second", 2, &log));

	struct {
		key_event event;
		filter_result result;
		std::vector<std::string> log;
	} cases[] = {
	        {{true, false, 1, 0x41, 0, false}, B_SKIP_MESSAGE, {"first 0x5f4b5944 0x1 0x41"}},
	        {{true, false, 2, 0, 0, false},
	         B_SKIP_MESSAGE,
	         {"first 0x5f4b5944 0x2 0x0", "second 0x5f4b5944 0x2 0x0"}},
	        {{false, false, 3, 1, 0, false},
	         B_DISPATCH_MESSAGE,
	         {"first 0x5f4b5955 0x3 0x1", "second 0x5f4b5955 0x3 0x1"}},
	        {{true, false, 42, 0, 0, true},
	         B_DISPATCH_MESSAGE,
	         {"first 0x5f554b44 0x2a 0x0", "second 0x5f554b44 0x2a 0x0"}},
	        {{false, false, 42, 0, 0, true},
	         B_DISPATCH_MESSAGE,
	         {"first 0x5f554b55 0x2a 0x0", "second 0x5f554b55 0x2a 0x0"}},
	};
	for (const auto& c : cases) {
		log.clear();
		EXPECT_EQ(server.Filter(c.event), c.result);
		EXPECT_EQ(log, c.log);
	}
}

TEST(InputServer, LoadsEachAddOnOnceAndSkipsBrokenFiles)
{
	char pattern[] = "/tmp/quibo-keys-addons.XXXXXX";
	const std::string root = mkdtemp(pattern);
	setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
	setenv("XDG_DATA_HOME", root.c_str(), 1);
	setenv("XDG_DATA_DIRS", root.c_str(), 1);
	// A second folder with the same add-on (a user's copy of an installed
	// one) and a file that is no shared object at all.
	const std::string copies = root + "/copies";
	std::filesystem::create_directories(copies);
	std::filesystem::copy_file(AddOnFolder() + "/QuiboKeyFilter.so", copies + "/QuiboKeyFilter.so");
	FILE* broken = fopen((copies + "/Broken.so").c_str(), "w");
	ASSERT_NE(broken, nullptr);
	fputs("not an ELF file", broken);
	fclose(broken);

	InputServer server;
	EXPECT_EQ(server.LoadAddOns({AddOnFolder(), copies, root + "/missing"}), 1);

	// The key filter passes an ordinary key on and swallows a media key
	// (no player is registered here, so nothing starts).
	key_event letter{true, false, 30, 0, 0, false};
	EXPECT_EQ(server.Filter(letter), B_DISPATCH_MESSAGE);
	key_event next{true, false, 0x100205, 0, 0, false};
	EXPECT_EQ(server.Filter(next), B_SKIP_MESSAGE);
	server.Shutdown(2000000);
	std::error_code error;
	std::filesystem::remove_all(root, error);
}

// The add-on carries its own platform; none of it may be visible to the
// input server's copy.
TEST(InputServer, AddOnExportsOnlyItsEntryPoint)
{
	const std::string command =
	        "nm -D --defined-only -C '" + AddOnFolder() + "/QuiboKeyFilter.so' 2>&1";
	std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
	ASSERT_TRUE(pipe);
	std::string symbols;
	char line[1024];
	while (fgets(line, sizeof(line), pipe.get()) != nullptr)
		symbols += line;
	EXPECT_NE(symbols.find(" T instantiate_input_filter"), std::string::npos) << symbols;
	for (const char* platform : {"BMessage", "BLooper", "BMessenger", "BRoster", "be_roster",
	                             "Quibo", "quibo::", "system_time"})
		EXPECT_EQ(symbols.find(platform), std::string::npos) << platform << " in\n" << symbols;
}

// Sets environment variables for one scope; a null value unsets.
class ScopedEnvironment
{
public:
	ScopedEnvironment(const std::vector<std::pair<std::string, const char*>>& values)
	{
		for (const auto& [name, value] : values) {
			const char* old = getenv(name.c_str());
			fSaved.push_back({name, old != nullptr, old != nullptr ? old : ""});
			if (value != nullptr)
				setenv(name.c_str(), value, 1);
			else
				unsetenv(name.c_str());
		}
	}
	~ScopedEnvironment()
	{
		for (const Saved& saved : fSaved) {
			if (saved.set)
				setenv(saved.name.c_str(), saved.value.c_str(), 1);
			else
				unsetenv(saved.name.c_str());
		}
	}

private:
	struct Saved {
		std::string name;
		bool set;
		std::string value;
	};
	std::vector<Saved> fSaved;
};

// The installation's own folder first (found from the running program, so
// that any prefix works), then the user's and the system's data folders.
TEST(InputServer, DefaultFoldersStartBesideTheProgramThenFollowTheDataFolders)
{
	const std::string sub = "/quibo/input_server/filters";
	struct {
		const char* what;
		const char* dataHome;
		const char* dataDirs;
		std::vector<std::string> afterOwn;
	} cases[] = {
	        {"set", "/d/home", "/a:relative::/b", {"/d/home" + sub, "/a" + sub, "/b" + sub}},
	        {"unset",
	         nullptr,
	         nullptr,
	         {"/h/.local/share" + sub, "/usr/local/share" + sub, "/usr/share" + sub}},
	        {"relative home, repeated folder", "rel", "/h/.local/share", {"/h/.local/share" + sub}},
	        {"empty",
	         "",
	         "",
	         {"/h/.local/share" + sub, "/usr/local/share" + sub, "/usr/share" + sub}},
	};
	const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		ScopedEnvironment environment(
		        {{"HOME", "/h"}, {"XDG_DATA_HOME", c.dataHome}, {"XDG_DATA_DIRS", c.dataDirs}});
		std::vector<std::string> folders = InputServer::DefaultFolders();
		ASSERT_EQ(folders.size(), c.afterOwn.size() + 1);
		// ../lib/... (or the multiarch lib folder) beside bin/.
		const std::string own = folders[0];
		EXPECT_EQ(own.rfind(bin.parent_path().string() + "/lib", 0), 0u) << own;
		EXPECT_EQ(own.substr(own.size() - sub.size()), sub);
		EXPECT_EQ(std::vector<std::string>(folders.begin() + 1, folders.end()), c.afterOwn);
	}
}

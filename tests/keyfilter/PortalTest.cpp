// The input server's portal source end to end: a private session bus, on
// it a stand-in of the desktop portal (sd-bus, on a thread of this test)
// that speaks org.freedesktop.portal.GlobalShortcuts as its published
// interface describes it (requests answered by a Response signal on the
// request's path, sessions with Close) and the host registry; the server
// with the key filter add-on, and the stand-in of the player.
#include "ChildProcess.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <systemd/sd-bus.h>
#include <thread>

using keys_test::ChildProcess;
using keys_test::PrivateSession;
using keys_test::WaitFor;
using Lines = std::vector<std::string>;

namespace
{

// Plays the desktop portal against the real input server and checks what each side sees of the
// other. FakePortal serves the shortcuts, registry and session interfaces on a private bus from a
// thread of its own; its handlers note every call and keep the bound shortcuts for the test to
// read under one mutex. In the other direction the test queues Activated and Deactivated signals,
// which that thread sends, and the recorded player commands show what the server made of them. The
// bus must be up before the portal, and the portal before the server, which inherits the bus
// address from the environment.
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

// A dbus-daemon of this test's own; DBUS_SESSION_BUS_ADDRESS names it for
// this process and the programs it starts.
class PrivateBus
{
public:
	PrivateBus()
	    : fDaemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
	               "--print-address"})
	{
		// The address is complete only once its newline is there. On a timeout fAddress stays
		// empty, which the tests assert against before they go on.
		if (!fDaemon.WaitForOutput("\n"))
			return;
		fAddress = fDaemon.Output().substr(0, fDaemon.Output().find('\n'));
		// Must happen before the server is started, since a child gets its environment at the
		// start. The 1 replaces an address that is already set, such as that of the developer's
		// own session.
		setenv("DBUS_SESSION_BUS_ADDRESS", fAddress.c_str(), 1);
	}
	const std::string& Address() const { return fAddress; }

private:
	ChildProcess fDaemon;
	std::string fAddress;
};

// What the stand-in was asked, in order.
struct Shortcut {
	std::string id, description, trigger;
};

class FakePortal
{
public:
	// answer: the response code of BindShortcuts (0 granted, 1 declined).
	explicit FakePortal(const std::string& address, uint32_t answer = 0) : fAnswer(answer)
	{
		// Each step that fails returns with fReady still false and no thread running; Ready() is
		// how the test learns of it.
		sd_bus* bus = nullptr;
		if (sd_bus_new(&bus) < 0)
			return;
		// Stored at once, so that the destructor releases the connection whichever later step
		// fails.
		fBus = bus;
		// The objects are added before the name is requested, so a client that sees the name finds
		// them in place. Session paths are made up at run time, hence the fallback table, which
		// answers for any path below its prefix. With flags 0 the name request fails if another
		// connection owns the name.
		if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
		    sd_bus_start(bus) < 0 ||
		    sd_bus_add_object_vtable(bus, nullptr, kPath, kShortcutsInterface, kShortcutsTable,
		                             this) < 0 ||
		    sd_bus_add_object_vtable(bus, nullptr, kPath, "org.freedesktop.host.portal.Registry",
		                             kRegistryTable, this) < 0 ||
		    sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/portal/desktop/session",
		                               "org.freedesktop.portal.Session", kSessionTable, nullptr,
		                               this) < 0 ||
		    sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) < 0)
			return;
		// Set before the thread starts and not changed after, so it needs no lock. From the next
		// line on only the thread touches the bus until it is joined.
		fReady = true;
		fThread = std::thread([this] { Loop(); });
	}
	~FakePortal()
	{
		// The thread notices the flag after at most one wait of 20 ms. It has to be joined before
		// the connection is closed, because an sd-bus connection must not be used from two threads
		// at once.
		fQuit = true;
		if (fThread.joinable())
			fThread.join();
		if (fBus)
			sd_bus_flush_close_unref(fBus);
	}
	bool Ready() const { return fReady; }

	Lines Calls()
	{
		// A copy is handed out, so the test can compare it while the bus thread goes on appending.
		std::lock_guard<std::mutex> guard(fLock);
		return fCalls;
	}
	std::vector<Shortcut> Bound()
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fBound;
	}
	std::string AppId()
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fAppId;
	}
	std::string Session()
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fSession;
	}
	// Emits Activated or Deactivated of a shortcut (on the bus thread),
	// for the session it made unless another is named.
	void Emit(const char* member, const std::string& id, const std::string& session = "")
	{
		std::lock_guard<std::mutex> guard(fLock);
		// Only queued here, since the connection belongs to the bus thread. The session is settled
		// now, not when the signal is sent, so a session created in between does not change it.
		fSignals.push_back({member, id, session.empty() ? fSession : session});
	}

private:
	// Holds its own strings: the arguments of Emit may be gone by the time the bus thread sends
	// the signal.
	struct Signal {
		std::string member, id, session;
	};

	void Loop()
	{
		while (!fQuit) {
			std::deque<Signal> signals;
			{
				// The lock is held for the swap alone. The handlers run inside sd_bus_process on
				// this same thread and take fLock themselves, so holding it any longer would
				// deadlock.
				std::lock_guard<std::mutex> guard(fLock);
				signals.swap(fSignals);
			}
			// Sent in the order they were queued, so a press stays ahead of its release. The
			// arguments are session, id, a fixed timestamp and an options array of 0 entries.
			for (const Signal& s : signals)
				sd_bus_emit_signal(fBus, kPath, kShortcutsInterface, s.member.c_str(), "osta{sv}",
				                   s.session.c_str(), s.id.c_str(), uint64_t(1234), 0);
			// A result of 0 means nothing was left to do, and only then does the loop wait. The
			// limit of 20000 microseconds bounds how long a queued signal or the quit flag goes
			// unnoticed, as neither wakes the wait.
			int r = sd_bus_process(fBus, nullptr);
			if (r == 0)
				sd_bus_wait(fBus, 20000);
		}
	}

	// ":1.42" as the portal's paths spell it.
	static std::string Sender(sd_bus_message* m)
	{
		std::string sender;
		// Starts one past the colon and turns dots into underscores: ":1.42" becomes "1_42".
		for (const char* c = sd_bus_message_get_sender(m) + 1; *c; c++)
			sender += *c == '.' ? '_' : *c;
		return sender;
	}

	// Reads an a{sv} of strings into the map.
	static int ReadOptions(sd_bus_message* m, std::map<std::string, std::string>* options)
	{
		// The read position must stand at the array. Entering an entry gives 0 at the end of the
		// array, which ends the loop, and the array is then left so that the caller can read the
		// next argument. An error is returned as the negative code.
		int r = sd_bus_message_enter_container(m, 'a', "{sv}");
		while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
			const char* key = nullptr;
			const char* value = nullptr;
			char type;
			const char* contents = nullptr;
			if ((r = sd_bus_message_read(m, "s", &key)) < 0 ||
			    (r = sd_bus_message_peek_type(m, &type, &contents)) < 0)
				return r;
			// For a variant, contents is the signature of what it holds. Values other than strings
			// are skipped, not refused, but must still be consumed before the entry can be left.
			if (strcmp(contents, "s") == 0) {
				r = sd_bus_message_read(m, "v", "s", &value);
				(*options)[key] = value;
			} else {
				r = sd_bus_message_skip(m, "v");
			}
			if (r >= 0)
				r = sd_bus_message_exit_container(m);
		}
		return r < 0 ? r : sd_bus_message_exit_container(m);
	}

	// Takes fLock, which is not recursive, so a handler must not hold it when calling this.
	void Call(const std::string& what)
	{
		std::lock_guard<std::mutex> guard(fLock);
		fCalls.push_back(what);
	}

	static int CreateSession(sd_bus_message* m, void* data, sd_bus_error*)
	{
		auto* self = static_cast<FakePortal*>(data);
		std::map<std::string, std::string> options;
		int r = ReadOptions(m, &options);
		if (r < 0)
			return r;
		self->Call("CreateSession");
		// Client and portal derive the same path from the sender and the token: sender ":1.42"
		// with token "t1" gives /org/freedesktop/portal/desktop/request/1_42/t1.
		std::string request =
		        std::string(kPath) + "/request/" + Sender(m) + "/" + options["handle_token"];
		std::string session = std::string(kPath) + "/session/" + Sender(m) + "/" +
		                      options["session_handle_token"];
		{
			std::lock_guard<std::mutex> guard(self->fLock);
			self->fSession = session;
		}
		// The reply goes out before the Response signal, and one connection keeps that order, so
		// the client has the request's path before its answer. The response code is 0, followed by
		// one entry, the session handle as a string.
		r = sd_bus_reply_method_return(m, "o", request.c_str());
		if (r >= 0)
			r = sd_bus_emit_signal(self->fBus, request.c_str(), "org.freedesktop.portal.Request",
			                       "Response", "ua{sv}", 0u, 1, "session_handle", "s",
			                       session.c_str());
		return r;
	}

	static int BindShortcuts(sd_bus_message* m, void* data, sd_bus_error*)
	{
		auto* self = static_cast<FakePortal*>(data);
		const char* session = nullptr;
		std::vector<Shortcut> shortcuts;
		// The arguments are read strictly in signature order: session, shortcuts, parent window,
		// options. The handle token comes in the last one, so the request path can't be built
		// until the whole message is read.
		int r = sd_bus_message_read(m, "o", &session);
		if (r >= 0)
			r = sd_bus_message_enter_container(m, 'a', "(sa{sv})");
		while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) > 0) {
			const char* id = nullptr;
			std::map<std::string, std::string> properties;
			if ((r = sd_bus_message_read(m, "s", &id)) < 0 || (r = ReadOptions(m, &properties)) < 0)
				return r;
			// The strings are copied, as id points into the message. A property the caller left
			// out becomes an empty string, which the test's checks on description and trigger
			// would show.
			shortcuts.push_back({id, properties["description"], properties["preferred_trigger"]});
			r = sd_bus_message_exit_container(m);
		}
		const char* parent = nullptr;
		std::map<std::string, std::string> options;
		if (r >= 0)
			r = sd_bus_message_exit_container(m);
		if (r >= 0)
			r = sd_bus_message_read(m, "s", &parent);
		if (r >= 0)
			r = ReadOptions(m, &options);
		if (r < 0)
			return r;
		// Call and shortcuts are recorded before the answer is sent, so a test that has seen the
		// server react to the answer finds both.
		self->Call(std::string("BindShortcuts ") + session);
		{
			std::lock_guard<std::mutex> guard(self->fLock);
			self->fBound = shortcuts;
		}
		std::string request =
		        std::string(kPath) + "/request/" + Sender(m) + "/" + options["handle_token"];
		r = sd_bus_reply_method_return(m, "o", request.c_str());
		// The answer: every shortcut bound to the trigger it asked for.
		sd_bus_message* signal = nullptr;
		if (r >= 0)
			r = sd_bus_message_new_signal(self->fBus, &signal, request.c_str(),
			                              "org.freedesktop.portal.Request", "Response");
		// Only this code tells a grant from a refusal; the list of shortcuts that follows is the
		// same for 0 and 1.
		if (r >= 0)
			r = sd_bus_message_append(signal, "u", self->fAnswer);
		if (r >= 0)
			r = sd_bus_message_open_container(signal, 'a', "{sv}");
		if (r >= 0)
			r = sd_bus_message_open_container(signal, 'e', "sv");
		if (r >= 0)
			r = sd_bus_message_append(signal, "s", "shortcuts");
		if (r >= 0)
			r = sd_bus_message_open_container(signal, 'v', "a(sa{sv})");
		if (r >= 0)
			r = sd_bus_message_open_container(signal, 'a', "(sa{sv})");
		for (const Shortcut& shortcut : shortcuts) {
			// The 2 is the number of dictionary entries that follow, each given as key, type and
			// value.
			if (r >= 0)
				r = sd_bus_message_append(signal, "(sa{sv})", shortcut.id.c_str(), 2, "description",
				                          "s", shortcut.description.c_str(), "trigger_description",
				                          "s", shortcut.trigger.c_str());
		}
		// Closes the four containers opened above, innermost first: the shortcut array, the
		// variant, the dictionary entry and the outer dictionary.
		for (int i = 0; i < 4 && r >= 0; i++)
			r = sd_bus_message_close_container(signal);
		if (r >= 0)
			r = sd_bus_send(self->fBus, signal, nullptr);
		// Sending takes a reference of its own, so this one is dropped in any case; a null signal
		// from a failed step is accepted.
		sd_bus_message_unref(signal);
		return r;
	}

	static int Version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
	                   sd_bus_error*)
	{
		return sd_bus_message_append(reply, "u", 1u);
	}

	static int Register(sd_bus_message* m, void* data, sd_bus_error*)
	{
		auto* self = static_cast<FakePortal*>(data);
		const char* appId = nullptr;
		// Only the id is read; the options after it are left alone.
		int r = sd_bus_message_read(m, "s", &appId);
		if (r < 0)
			return r;
		self->Call("Register");
		{
			std::lock_guard<std::mutex> guard(self->fLock);
			self->fAppId = appId;
		}
		return sd_bus_reply_method_return(m, "");
	}

	static int Close(sd_bus_message* m, void* data, sd_bus_error*)
	{
		// The path the call was made on tells which session is meant, as one fallback table serves
		// them all.
		static_cast<FakePortal*>(data)->Call(std::string("Close ") + sd_bus_message_get_path(m));
		return sd_bus_reply_method_return(m, "");
	}

	// The tables stand below the handlers because the initializer of a static member sees only
	// what is declared above it. The signatures must match what the handlers read: sd-bus refuses
	// a call with another signature before the handler runs.
	static constexpr sd_bus_vtable kShortcutsTable[] = {
	        SD_BUS_VTABLE_START(0),
	        SD_BUS_METHOD("CreateSession", "a{sv}", "o", CreateSession, 0),
	        SD_BUS_METHOD("BindShortcuts", "oa(sa{sv})sa{sv}", "o", BindShortcuts, 0),
	        SD_BUS_PROPERTY("version", "u", Version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
	        SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
	        SD_BUS_SIGNAL("Deactivated", "osta{sv}", 0),
	        SD_BUS_SIGNAL("ShortcutsChanged", "oa(sa{sv})", 0),
	        SD_BUS_VTABLE_END,
	};
	static constexpr sd_bus_vtable kRegistryTable[] = {
	        SD_BUS_VTABLE_START(0),
	        SD_BUS_METHOD("Register", "sa{sv}", "", Register, 0),
	        SD_BUS_VTABLE_END,
	};
	static constexpr sd_bus_vtable kSessionTable[] = {
	        SD_BUS_VTABLE_START(0),
	        SD_BUS_METHOD("Close", "", "", Close, 0),
	        SD_BUS_SIGNAL("Closed", "a{sv}", 0),
	        SD_BUS_VTABLE_END,
	};

	sd_bus* fBus = nullptr;
	// Const, so the bus thread reads it without the lock.
	const uint32_t fAnswer;
	bool fReady = false;
	std::atomic<bool> fQuit{false};
	// Guards fCalls, fBound, fAppId, fSession and fSignals, which the test and the bus thread
	// share.
	std::mutex fLock;
	Lines fCalls;
	std::vector<Shortcut> fBound;
	std::string fAppId, fSession;
	std::deque<Signal> fSignals;
	std::thread fThread;
};

std::vector<std::string> PortalServer()
{
	return {PrivateSession::BuildPath("bin/quibo-input-server"), "--source", "portal",
	        "--add-on-dir", QUIBO_ADDON_BUILD_DIR};
}

} // namespace

TEST(InputServerPortal, BindsTheMediaKeysUnderItsIdAndActivatedDrivesThePlayer)
{
	// Destruction runs in reverse: the server object goes first, then the portal, then the bus
	// they both use.
	PrivateSession session;
	session.RegisterPlayer();
	PrivateBus bus;
	ASSERT_FALSE(bus.Address().empty());
	FakePortal portal(bus.Address());
	ASSERT_TRUE(portal.Ready());
	ChildProcess server(PortalServer());
	// Once this line is out the three setup calls are over, so the portal's records can be read
	// without further waiting.
	ASSERT_TRUE(server.WaitForError("shortcuts bound through the desktop portal"))
	        << server.Errors();

	// Registered under its own id before anything else, one session, and
	// its shortcuts bound in it.
	const std::string made = portal.Session();
	ASSERT_FALSE(made.empty());
	EXPECT_EQ(portal.Calls(), (Lines{"Register", "CreateSession", "BindShortcuts " + made}));
	EXPECT_EQ(portal.AppId(), "quibo-input-server");
	std::map<std::string, std::string> triggers;
	for (const Shortcut& shortcut : portal.Bound()) {
		EXPECT_FALSE(shortcut.description.empty()) << shortcut.id;
		// emplace reports false for an id that is already there, which catches a shortcut bound
		// twice.
		EXPECT_TRUE(triggers.emplace(shortcut.id, shortcut.trigger).second)
		        << "twice: " << shortcut.id;
	}
	const std::pair<const char*, const char*> expected[] = {
	        {"play", "XF86AudioPlay"},
	        {"shift-play", "SHIFT+XF86AudioPlay"},
	        {"stop", "XF86AudioStop"},
	        {"previous", "XF86AudioPrev"},
	        {"next", "XF86AudioNext"},
	        {"mute", "XF86AudioMute"},
	        {"volume-down", "XF86AudioLowerVolume"},
	        {"volume-up", "XF86AudioRaiseVolume"},
	};
	// A missing id yields an empty trigger here and so fails the comparison under its own name.
	for (const auto& [id, trigger] : expected)
		EXPECT_EQ(triggers[id], trigger) << id;
	EXPECT_NE(server.Errors().find("next (XF86AudioNext)"), std::string::npos) << server.Errors();

	// A press and its release are one command; the first launches the
	// player with it.
	portal.Emit("Activated", "next");
	portal.Emit("Deactivated", "next");
	ASSERT_TRUE(WaitFor([&] {
		return session.Commands() == Lines{"lado next", "next"};
	})) << ::testing::PrintToString(session.Record())
	    << server.Errors();
	// Another session's shortcut and an id the source never bound are not
	// keys; a modified one is its own command.
	portal.Emit("Activated", "next", "/org/freedesktop/portal/desktop/session/1_1/other");
	// Nothing is waited for here. A command wrongly made from this id or the foreign session would
	// land ahead of "volu" in the record, and the exact comparison below would then never hold.
	portal.Emit("Activated", "no-such-shortcut");
	portal.Emit("Activated", "shift-play");
	portal.Emit("Deactivated", "shift-play");
	portal.Emit("Activated", "volume-up");
	ASSERT_TRUE(WaitFor([&] {
		return session.Commands() == Lines{"lado next", "next", "psel", "volu"};
	})) << ::testing::PrintToString(session.Record());

	// At its end it closes the session.
	kill(server.Pid(), SIGTERM);
	int status = -1;
	ASSERT_TRUE(server.WaitExit(std::chrono::seconds(10), &status)) << server.Errors();
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Errors();
	// The portal's thread may record the Close only after the server's exit has been seen, hence
	// the wait.
	EXPECT_TRUE(WaitFor([&] { return portal.Calls().back() == "Close " + made; }))
	        << ::testing::PrintToString(portal.Calls());
	// Later commands went to the player already running and did not start a second one.
	EXPECT_EQ(session.CountStarts(), 1);
}

// Without the portal's global shortcuts, or when the user declines them,
// the server says why in a line and ends with an error.
TEST(InputServerPortal, NoPortalOrADeclinedBindingEndsWithAReason)
{
	PrivateSession session;
	PrivateBus bus;
	ASSERT_FALSE(bus.Address().empty());
	struct Case {
		const char* what;
		bool portal;
		// Each part is searched for on its own, so the text between them may vary.
		Lines said; // the bus's own words for the missing name come between
	} const cases[] = {
	        {"no portal on the bus",
	         false,
	         {"the desktop portal offers no global shortcuts (",
	          "); bind the media keys to quibo-send in the compositor instead (see "
	          "quibo-input-server(1))"}},
	        {"declined", true, {"BindShortcuts: the user declined"}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// Made anew for each case and declared before the server, so it outlives the server and
		// can still record its Close.
		std::unique_ptr<FakePortal> portal;
		if (c.portal) {
			portal = std::make_unique<FakePortal>(bus.Address(), 1);
			ASSERT_TRUE(portal->Ready());
		}
		ChildProcess server(PortalServer());
		int status = -1;
		ASSERT_TRUE(server.WaitExit(std::chrono::seconds(20), &status)) << server.Errors();
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
		for (const std::string& part : c.said)
			EXPECT_NE(server.Errors().find(part), std::string::npos) << server.Errors();
		// A session the desktop made is closed again.
		if (portal) {
			EXPECT_TRUE(WaitFor([&] {
				return portal->Calls().back() == "Close " + portal->Session();
			})) << ::testing::PrintToString(portal->Calls());
		}
	}
}

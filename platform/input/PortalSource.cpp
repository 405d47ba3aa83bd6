/*
 * Receives media keys as global shortcuts of the XDG desktop portal, over the session bus, and
 * hands them to the input server's filters. Run connects, subscribes to the shortcut signals,
 * creates a session, binds the shortcut table to it and then processes the bus until it is told to
 * quit, the session is closed or the bus fails. CreateSession and Bind both go through Request,
 * which sends a call and processes the bus until OnResponse has stored the answer. Callbacks run
 * inside sd_bus_process on Run's thread and share their state through Private, whose session path
 * decides which signals Deliver accepts.
 */
#include "PortalSource.h"

#include "InputDefs.h"
#include "InputServer.h"
#include "KeyCodes.h"
#include "kernel/OS.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <linux/input.h>
#include <memory>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace
{

const char* const kPortal = "org.freedesktop.portal.Desktop";
const char* const kPortalPath = "/org/freedesktop/portal/desktop";
const char* const kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
const char* const kRequest = "org.freedesktop.portal.Request";
const char* const kSession = "org.freedesktop.portal.Session";
const char* const kRegistry = "org.freedesktop.host.portal.Registry";
// How long a method call may take; the user's answer to the desktop's
// question comes later, as the request's Response, and is waited for
// without a limit.
constexpr uint64_t kCallTimeout = 25000000;
// In microseconds, like the timeout above: waits are cut into half seconds so that the loops look
// at the quit flag in between.
constexpr uint64_t kWaitStep = 500000;

// One deleter with an overload per sd-bus type, so the three pointer types below can share it. The
// bus is flushed before it closes, which sends what is still queued.
struct BusUnref {
	void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
	void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
	void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;
using SlotPtr = std::unique_ptr<sd_bus_slot, BusUnref>;
using MessagePtr = std::unique_ptr<sd_bus_message, BusUnref>;

struct ErrorHolder {
	sd_bus_error error = SD_BUS_ERROR_NULL;
	~ErrorHolder() { sd_bus_error_free(&error); }
	// sd-bus fills in the error only for some failures; for the others the text comes from r,
	// which is a negative errno value.
	const char* Text(int r) const { return error.message ? error.message : strerror(-r); }
};

// Reads a string or object path held in the variant the message is at.
int ReadStringVariant(sd_bus_message* message, std::string* value)
{
	char type;
	const char* contents = nullptr;
	int r = sd_bus_message_peek_type(message, &type, &contents);
	if (r < 0)
		return r;
	// A variant of another type is skipped and counts as success, with *value left as it was.
	// Callers that need the value must check it themselves, as CreateSession does.
	if (type != SD_BUS_TYPE_VARIANT || contents == nullptr ||
	    (strcmp(contents, "s") != 0 && strcmp(contents, "o") != 0))
		return sd_bus_message_skip(message, "v");
	const char* text = nullptr;
	// Strings and object paths are both read as a char pointer, so contents[0], 's' or 'o', can
	// serve as the type to read.
	if ((r = sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, contents)) < 0 ||
	    (r = sd_bus_message_read_basic(message, contents[0], &text)) < 0)
		return r;
	*value = text ? text : "";
	return sd_bus_message_exit_container(message);
}

// Walks the a{sv} the message is at: the function gets each key with the
// message at its variant, and reads or skips it.
int ForEachEntry(sd_bus_message* message, const std::function<int(const char* key)>& function)
{
	// Entering a container gives a positive number when there is one and 0 at the end of the
	// array, which ends the loop. The function must consume exactly the variant: sd-bus refuses to
	// leave an entry that still holds unread data.
	int r = sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}");
	while (r >= 0 &&
	       (r = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
		const char* key = nullptr;
		if ((r = sd_bus_message_read(message, "s", &key)) < 0 || (r = function(key)) < 0)
			return r;
		r = sd_bus_message_exit_container(message);
	}
	return r < 0 ? r : sd_bus_message_exit_container(message);
}

} // namespace

const std::vector<PortalSource::Shortcut>& PortalSource::Shortcuts()
{
	// The media keys, and each with the modifiers that the key filter gives
	// a command of its own.
	static const std::vector<Shortcut> shortcuts = {
	        {"play", KEY_PLAYPAUSE, 0, "XF86AudioPlay", "Play/pause key"},
	        {"shift-play", KEY_PLAYPAUSE, B_SHIFT_KEY, "SHIFT+XF86AudioPlay", "Shift + play key"},
	        {"control-play", KEY_PLAYPAUSE, B_CONTROL_KEY, "CTRL+XF86AudioPlay",
	         "Control + play key"},
	        {"alt-play", KEY_PLAYPAUSE, B_OPTION_KEY, "ALT+XF86AudioPlay", "Alt + play key"},
	        {"stop", KEY_STOPCD, 0, "XF86AudioStop", "Stop key"},
	        {"shift-stop", KEY_STOPCD, B_SHIFT_KEY, "SHIFT+XF86AudioStop", "Shift + stop key"},
	        {"eject", KEY_EJECTCD, 0, "XF86Eject", "Eject key"},
	        {"previous", KEY_PREVIOUSSONG, 0, "XF86AudioPrev", "Previous track key"},
	        {"shift-previous", KEY_PREVIOUSSONG, B_SHIFT_KEY, "SHIFT+XF86AudioPrev",
	         "Shift + previous track key"},
	        {"next", KEY_NEXTSONG, 0, "XF86AudioNext", "Next track key"},
	        {"shift-next", KEY_NEXTSONG, B_SHIFT_KEY, "SHIFT+XF86AudioNext",
	         "Shift + next track key"},
	        {"pause", KEY_PAUSECD, 0, "XF86AudioPause", "Pause key"},
	        {"forward", KEY_FASTFORWARD, 0, "XF86AudioForward", "Fast forward key"},
	        {"rewind", KEY_REWIND, 0, "XF86AudioRewind", "Rewind key"},
	        {"mute", KEY_MUTE, 0, "XF86AudioMute", "Mute key"},
	        {"volume-down", KEY_VOLUMEDOWN, 0, "XF86AudioLowerVolume", "Volume down key"},
	        {"volume-up", KEY_VOLUMEUP, 0, "XF86AudioRaiseVolume", "Volume up key"},
	};
	// The ids tie the two directions together: Bind sends them and Deliver looks them up in the
	// signals, so they must stay unique. The trigger is only a preference. If the desktop puts
	// "shift-play" on another key, Deliver still reports KEY_PLAYPAUSE with B_SHIFT_KEY.
	return shortcuts;
}

// The state of one Run, reached by the bus callbacks through their data pointer. It must stay at
// its address for as long as a match slot is installed.
struct PortalSource::Private {
	InputServer* server = nullptr;
	const std::atomic<bool>* quit = nullptr;
	BusPtr bus;
	// The unique name as the portal's request paths spell it (":1.42" is
	// "1_42").
	std::string sender;
	// Counts the requests, so that each gets its own token and with it its own request path.
	int32 tokens = 0;
	// The object path the portal gave the session. It is empty until CreateSession succeeds in
	// reading it, and signals that name another session are ignored.
	std::string session;
	bool closed = false;
	// The answer to the request under way, set by OnResponse and moved out by Request. Declared
	// after bus, so it is released first.
	MessagePtr response;

	status_t Open();
	// Calls a method of GlobalShortcuts whose arguments the function
	// appends (given the request's token) and waits for the request's
	// Response; its results in *results, read past the response code.
	status_t Request(const char* method,
	                 const std::function<int(sd_bus_message*, const char* token)>& arguments,
	                 MessagePtr* results);
	status_t CreateSession();
	status_t Bind();
	void Say(const char* what, const char* why) const
	{
		fprintf(stderr, "quibo-input-server: %s: %s\n", what, why);
	}

	static int OnResponse(sd_bus_message* message, void* data, sd_bus_error*);
	static int OnActivated(sd_bus_message* message, void* data, sd_bus_error*);
	static int OnClosed(sd_bus_message* message, void* data, sd_bus_error*);
	void Deliver(sd_bus_message* message, bool down);
};

PortalSource::PortalSource(InputServer* server) : fServer(server) {}

status_t PortalSource::Run(const std::atomic<bool>& quit)
{
	Private p;
	p.server = fServer;
	p.quit = &quit;
	status_t status = p.Open();
	if (status != B_OK)
		return status;
	sd_bus_slot* raw = nullptr;
	// Declared after p, so the matches are removed while p, which their callbacks point to, and
	// its bus still exist.
	SlotPtr activated, deactivated, closed;
	// Both signals are subscribed to before there is a session, so the first key press after
	// binding cannot slip through. They share one callback, which tells them apart by name.
	if (sd_bus_match_signal(p.bus.get(), &raw, nullptr, kPortalPath, kShortcuts, "Activated",
	                        Private::OnActivated, &p) >= 0)
		activated.reset(raw);
	if (sd_bus_match_signal(p.bus.get(), &raw, nullptr, kPortalPath, kShortcuts, "Deactivated",
	                        Private::OnActivated, &p) >= 0)
		deactivated.reset(raw);
	if (!activated || !deactivated) {
		p.Say("the desktop portal", "cannot listen to its shortcuts");
		return B_ERROR;
	}
	// A quit while the desktop still asks the user is an ordinary end.
	if ((status = p.CreateSession()) != B_OK)
		return quit ? B_OK : status;
	// This match needs the session's path and so cannot be made earlier. If it fails, Run goes on
	// without noticing a closed session.
	if (sd_bus_match_signal(p.bus.get(), &raw, nullptr, p.session.c_str(), kSession, "Closed",
	                        Private::OnClosed, &p) >= 0)
		closed.reset(raw);
	// When Bind fails, control still reaches the Close call below, so the session does not stay
	// open at the portal.
	if ((status = p.Bind()) == B_OK) {
		while (!quit && !p.closed) {
			int r = sd_bus_process(p.bus.get(), nullptr);
			if (r < 0) {
				p.Say("the session bus", strerror(-r));
				status = status_from_errno(-r);
				break;
			}
			// Waits only when sd_bus_process found nothing to do, so a burst of signals is worked
			// off without a pause.
			if (r == 0)
				sd_bus_wait(p.bus.get(), kWaitStep);
		}
	}
	// A session the portal has closed no longer exists, so the Close call is left out.
	if (p.closed) {
		fprintf(stderr, "quibo-input-server: the desktop portal closed the shortcuts' session\n");
		return B_OK;
	}
	sd_bus_call_method(p.bus.get(), kPortal, p.session.c_str(), kSession, "Close", nullptr, nullptr,
	                   "");
	// A quit during Bind leaves B_INTERRUPTED in status; it counts as a normal end here too.
	if (quit)
		return B_OK;
	return status;
}

status_t PortalSource::Private::Open()
{
	sd_bus* opened = nullptr;
	int r = sd_bus_open_user(&opened);
	if (r < 0) {
		Say("no session bus", strerror(-r));
		return status_from_errno(-r);
	}
	bus.reset(opened);
	const char* unique = nullptr;
	if ((r = sd_bus_get_unique_name(bus.get(), &unique)) < 0) {
		Say("the session bus", strerror(-r));
		return status_from_errno(-r);
	}
	for (const char* c = unique[0] == ':' ? unique + 1 : unique; *c; c++)
		sender += *c == '.' ? '_' : *c;
	// The application id first: the portal settles it at a program's first
	// call. Portals older than the registry take it from the process.
	{
		ErrorHolder error;
		// The 0 is the number of entries in the a{sv} of options, which is sent empty.
		r = sd_bus_call_method(bus.get(), kPortal, kPortalPath, kRegistry, "Register", &error.error,
		                       nullptr, "sa{sv}", kApplicationId, 0);
		// The errors listed are what a portal without the registry, or no portal at all, answers,
		// and they pass silently. Another error is reported, but it does not stop the start
		// either.
		if (r < 0 &&
		    !sd_bus_error_has_names(&error.error, SD_BUS_ERROR_UNKNOWN_METHOD,
		                            SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_OBJECT,
		                            SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
			Say("the desktop portal's registry", error.Text(r));
	}
	ErrorHolder error;
	uint32_t version = 0;
	// Asks whether the interface exists at all: the number itself is not used, but a failed read
	// means that there are no global shortcuts to bind.
	r = sd_bus_get_property_trivial(bus.get(), kPortal, kPortalPath, kShortcuts, "version",
	                                &error.error, 'u', &version);
	if (r < 0) {
		fprintf(stderr,
		        "quibo-input-server: the desktop portal offers no global shortcuts (%s); bind "
		        "the media keys to quibo-send in the compositor instead (see "
		        "quibo-input-server(1))\n",
		        error.Text(r));
		return B_NAME_NOT_FOUND;
	}
	return B_OK;
}

status_t PortalSource::Private::Request(
        const char* method, const std::function<int(sd_bus_message*, const char* token)>& arguments,
        MessagePtr* results)
{
	// With process id 4321 and the unique name ":1.42", the first request gets the token
	// "quibo4321_1" and the path /org/freedesktop/portal/desktop/request/1_42/quibo4321_1. The
	// portal builds the same path from the handle_token it is given.
	const std::string token = "quibo" + std::to_string(getpid()) + "_" + std::to_string(++tokens);
	std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
	// An answer left from an earlier request would end the wait below at once.
	response.reset();
	// Listened to before the call, so that a quick answer is not missed.
	sd_bus_slot* raw = nullptr;
	int r = sd_bus_match_signal(bus.get(), &raw, nullptr, path.c_str(), kRequest, "Response",
	                            OnResponse, this);
	SlotPtr slot(r >= 0 ? raw : nullptr);
	sd_bus_message* made = nullptr;
	// From here on each step runs only if those before it succeeded, and r keeps the first failure
	// for the single check further down.
	if (r >= 0)
		r = sd_bus_message_new_method_call(bus.get(), &made, kPortal, kPortalPath, kShortcuts,
		                                   method);
	MessagePtr call(made);
	if (r >= 0)
		r = arguments(call.get(), token.c_str());
	ErrorHolder error;
	sd_bus_message* answered = nullptr;
	if (r >= 0)
		r = sd_bus_call(bus.get(), call.get(), kCallTimeout, &error.error, &answered);
	MessagePtr reply(answered);
	// Points into reply, which therefore has to live until the path has been copied below.
	const char* handle = nullptr;
	if (r >= 0)
		r = sd_bus_message_read(reply.get(), "o", &handle);
	if (r < 0) {
		Say(method, error.Text(r));
		return B_ERROR;
	}
	// Portals before the request paths were fixed choose their own.
	if (handle != path && !response) {
		path = handle;
		raw = nullptr;
		// Drops the match on the expected path before the one on the portal's own path takes its
		// place.
		slot.reset();
		if (sd_bus_match_signal(bus.get(), &raw, nullptr, path.c_str(), kRequest, "Response",
		                        OnResponse, this) >= 0)
			slot.reset(raw);
	}
	// The user may take any time to answer, so only a response, a quit or a bus error ends this
	// loop.
	while (!response && !*quit) {
		r = sd_bus_process(bus.get(), nullptr);
		if (r < 0) {
			Say(method, strerror(-r));
			return status_from_errno(-r);
		}
		if (r == 0)
			sd_bus_wait(bus.get(), kWaitStep);
	}
	if (!response)
		return B_INTERRUPTED;
	// The portal's codes are 0 for success, 1 for cancelled by the user and 2 for another end.
	// Starting at 2 makes an unreadable answer count as a refusal.
	uint32_t code = 2;
	if (sd_bus_message_read(response.get(), "u", &code) < 0 || code != 0) {
		Say(method, code == 1 ? "the user declined" : "the desktop refused");
		return B_NOT_ALLOWED;
	}
	*results = std::move(response);
	// The response code has been read, so the message now stands at the a{sv} of results, where
	// ForEachEntry expects it.
	return B_OK;
}

status_t PortalSource::Private::CreateSession()
{
	MessagePtr results;
	const std::string sessionToken = "quibo" + std::to_string(getpid());
	status_t status = Request(
	        "CreateSession",
	        [&](sd_bus_message* call, const char* token) {
		        // The first token names the request and the second the session; the portal makes
		        // an object path from each. The 2 is the number of entries that follow.
		        return sd_bus_message_append(call, "a{sv}", 2, "handle_token", "s", token,
		                                     "session_handle_token", "s", sessionToken.c_str());
	        },
	        &results);
	if (status != B_OK)
		return status;
	sd_bus_message* m = results.get();
	int r = ForEachEntry(m, [&](const char* key) {
		return strcmp(key, "session_handle") == 0 ? ReadStringVariant(m, &session)
		                                          : sd_bus_message_skip(m, "v");
	});
	// ForEachEntry also succeeds when the key is absent or has another type, hence the check for
	// an empty path. An invalid path must not get further, as Bind, the Closed match and the Close
	// call use it as an object path.
	if (r < 0 || session.empty() || !sd_bus_object_path_is_valid(session.c_str())) {
		Say("CreateSession", "the answer holds no session");
		return B_BAD_DATA;
	}
	return B_OK;
}

status_t PortalSource::Private::Bind()
{
	MessagePtr results;
	status_t status = Request(
	        "BindShortcuts",
	        [&](sd_bus_message* call, const char* token) {
		        // The arguments go in the order of the method's signature: the session, the array
		        // of shortcuts, a string and the options. The array is opened by hand because its
		        // length comes from the table.
		        int r = sd_bus_message_append(call, "o", session.c_str());
		        if (r >= 0)
			        r = sd_bus_message_open_container(call, SD_BUS_TYPE_ARRAY, "(sa{sv})");
		        // After a failed append the loop runs on without adding anything, so r still holds
		        // that error when it is returned.
		        for (const Shortcut& shortcut : Shortcuts()) {
			        if (r >= 0)
				        r = sd_bus_message_append(call, "(sa{sv})", shortcut.id, 2, "description",
				                                  "s", shortcut.description, "preferred_trigger",
				                                  "s", shortcut.trigger);
		        }
		        if (r >= 0)
			        r = sd_bus_message_close_container(call);
		        if (r >= 0)
			        r = sd_bus_message_append(call, "sa{sv}", "", 1, "handle_token", "s", token);
		        return r;
	        },
	        &results);
	if (status != B_OK)
		return status;
	// What the desktop bound: "shortcuts" a(sa{sv}), each with its
	// "trigger_description".
	std::string bound;
	int count = 0;
	sd_bus_message* m = results.get();
	int r = ForEachEntry(m, [&](const char* key) {
		// The variant is entered only for "shortcuts". Another key, or a value of another type, is
		// skipped whole, so ForEachEntry finds the message where it expects it.
		if (strcmp(key, "shortcuts") != 0 ||
		    sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a(sa{sv})") <= 0)
			return sd_bus_message_skip(m, "v");
		int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(sa{sv})");
		while (r >= 0 &&
		       (r = sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "sa{sv}")) > 0) {
			const char* id = nullptr;
			// Made anew for each shortcut, so one without a trigger description does not show that
			// of the shortcut before it.
			std::string trigger;
			if ((r = sd_bus_message_read(m, "s", &id)) < 0 ||
			    (r = ForEachEntry(m,
			                      [&](const char* property) {
				                      return strcmp(property, "trigger_description") == 0
				                                     ? ReadStringVariant(m, &trigger)
				                                     : sd_bus_message_skip(m, "v");
			                      })) < 0 ||
			    (r = sd_bus_message_exit_container(m)) < 0)
				return r;
			// The count before the increment decides on the separator: "play" with the trigger
			// "Media Play", then "stop" without one, give "play (Media Play), stop" and a count of
			// 2.
			bound += std::string(count++ ? ", " : "") + id +
			         (trigger.empty() ? "" : " (" + trigger + ")");
		}
		if (r >= 0)
			r = sd_bus_message_exit_container(m);            // the array
		return r < 0 ? r : sd_bus_message_exit_container(m); // the variant
	});
	if (r < 0) {
		Say("BindShortcuts", "the answer cannot be read");
		return B_BAD_DATA;
	}
	// The list serves this report only; the result does not depend on how many shortcuts the
	// desktop bound.
	fprintf(stderr, "quibo-input-server: %d shortcuts bound through the desktop portal: %s\n",
	        count, bound.c_str());
	return B_OK;
}

int PortalSource::Private::OnResponse(sd_bus_message* message, void* data, sd_bus_error*)
{
	// The message belongs to sd-bus and may be freed after the callback, so a reference of our own
	// is taken and response releases it.
	static_cast<Private*>(data)->response.reset(sd_bus_message_ref(message));
	return 0;
}

int PortalSource::Private::OnActivated(sd_bus_message* message, void* data, sd_bus_error*)
{
	// Activated counts as the key going down; Deactivated, the other signal this callback is
	// installed for, as its release.
	static_cast<Private*>(data)->Deliver(
	        message, strcmp(sd_bus_message_get_member(message), "Activated") == 0);
	return 0;
}

int PortalSource::Private::OnClosed(sd_bus_message*, void* data, sd_bus_error*)
{
	// Only sets the flag. Run's loop sees it after sd_bus_process returns, so nothing is torn down
	// inside a callback.
	static_cast<Private*>(data)->closed = true;
	return 0;
}

// Turns one shortcut signal into a key event for the filters. The signal names just the shortcut,
// so the key and the modifiers come from the table: "shift-next" gives the platform code of
// KEY_NEXTSONG with B_SHIFT_KEY, and no left or right bit. An id that is not in the table gives no
// event.
void PortalSource::Private::Deliver(sd_bus_message* message, bool down)
{
	const char* handle = nullptr;
	const char* id = nullptr;
	uint64_t timestamp = 0;
	// The path check keeps out shortcuts of other sessions. The options that follow the timestamp
	// in the signal are left unread.
	if (sd_bus_message_read(message, "ost", &handle, &id, &timestamp) < 0 || session != handle)
		return;
	for (const Shortcut& shortcut : Shortcuts()) {
		if (strcmp(shortcut.id, id) != 0)
			continue;
		key_event event;
		event.down = down;
		event.key = key_code_for_linux(shortcut.linuxKey);
		event.modifiers = shortcut.modifiers;
		// The event is stamped with the platform's clock at delivery; the signal's own timestamp
		// is read only to get past it.
		event.when = system_time();
		// The filters' answer is not needed: the desktop has already taken the key as a shortcut,
		// and this source has nothing to emit again.
		server->Filter(event);
		return;
	}
}

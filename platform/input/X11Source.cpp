#include "X11Source.h"

#include "InputDefs.h"
#include "InputServer.h"
#include "KeyCodes.h"
#include "kernel/OS.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cstdio>
#include <iterator>
#include <linux/input.h>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <vector>

namespace
{

struct GrabbedKeysym {
	KeySym keysym;
	const char* name;
	uint32 linuxCode;
};

constexpr GrabbedKeysym kKeysyms[] = {
        {XF86XK_AudioPlay, "XF86AudioPlay", KEY_PLAYPAUSE},
        {XF86XK_AudioPause, "XF86AudioPause", KEY_PAUSECD},
        {XF86XK_AudioStop, "XF86AudioStop", KEY_STOPCD},
        {XF86XK_Eject, "XF86Eject", KEY_EJECTCD},
        {XF86XK_AudioPrev, "XF86AudioPrev", KEY_PREVIOUSSONG},
        {XF86XK_AudioNext, "XF86AudioNext", KEY_NEXTSONG},
        {XF86XK_AudioForward, "XF86AudioForward", KEY_FASTFORWARD},
        {XF86XK_AudioRewind, "XF86AudioRewind", KEY_REWIND},
        {XF86XK_AudioMute, "XF86AudioMute", KEY_MUTE},
        {XF86XK_AudioLowerVolume, "XF86AudioLowerVolume", KEY_VOLUMEDOWN},
        {XF86XK_AudioRaiseVolume, "XF86AudioRaiseVolume", KEY_VOLUMEUP},
};

constexpr int kModifierCombinations = 256; // Shift, Lock, Control, Mod1..Mod5

// Xlib reports errors through one process-wide handler; a grab checks this
// flag after a round trip.
bool sGrabRefused = false;

int on_x_error(Display* display, XErrorEvent* error)
{
	if (error->error_code == BadAccess && error->request_code == X_GrabKey) {
		sGrabRefused = true;
		return 0;
	}
	char text[256];
	XGetErrorText(display, error->error_code, text, sizeof(text));
	fprintf(stderr, "quibo-input-server: X error: %s (request %d)\n", text, error->request_code);
	return 0;
}

Bool IsReleaseOf(Display*, XEvent* event, XPointer code)
{
	return event->type == KeyRelease &&
	       event->xkey.keycode == *reinterpret_cast<const KeyCode*>(code);
}

struct DisplayCloser {
	void operator()(Display* display) const { XCloseDisplay(display); }
};

struct Key {
	const char* name;
	uint32 linuxCode;
	bool any = false;            // grabbed with AnyModifier
	std::vector<unsigned> masks; // else the combinations we hold
	bool down = false;
	bool pressPassedOn = false;
};

} // namespace

struct X11Source::Private {
	InputServer* server;
	std::unique_ptr<Display, DisplayCloser> display;
	Window root = 0;
	bool haveXTest = false;
	std::map<KeyCode, Key> keys;
	// Modifier masks of the X server's modifier map, and a key for each.
	unsigned optionMask = 0, commandMask = 0, numMask = 0, scrollMask = 0;
	KeyCode modifierKey[8] = {};

	void ReadModifierMap();
	void GrabAll();
	bool GrabMask(KeyCode code, unsigned mask);
	void Grab(KeyCode code, Key& key, bool report);
	uint32 Modifiers(unsigned state) const;
	void HandleKey(XKeyEvent& event);
	void Replay(const XKeyEvent& event, Key& key, bool press);
	bool KeyIsDown(KeyCode code) const;
};

bool X11Source::Private::KeyIsDown(KeyCode code) const
{
	char keys[32];
	XQueryKeymap(display.get(), keys);
	return (keys[code / 8] >> (code % 8)) & 1;
}

void X11Source::Private::ReadModifierMap()
{
	XModifierKeymap* map = XGetModifierMapping(display.get());
	if (map == nullptr)
		return;
	for (int modifier = 0; modifier < 8; modifier++) {
		for (int i = 0; i < map->max_keypermod; i++) {
			const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
			if (code == 0)
				continue;
			if (modifierKey[modifier] == 0)
				modifierKey[modifier] = code;
			const KeySym sym = XkbKeycodeToKeysym(display.get(), code, 0, 0);
			const unsigned mask = 1u << modifier;
			if (modifier < 3)
				continue;
			if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R)
				optionMask |= mask;
			else if (sym == XK_Super_L || sym == XK_Super_R || sym == XK_Hyper_L ||
			         sym == XK_Hyper_R)
				commandMask |= mask;
			else if (sym == XK_Num_Lock)
				numMask |= mask;
			else if (sym == XK_Scroll_Lock)
				scrollMask |= mask;
		}
	}
	XFreeModifiermap(map);
	if (optionMask == 0)
		optionMask = Mod1Mask;
	if (commandMask == 0)
		commandMask = Mod4Mask;
}

// Every keycode that carries one of the keysyms at any group or level:
// keyboards put the same function on several keys (the play key of a
// headset is not the one of the keyboard), and each must work. A key with
// several of them (play, and pause with Shift) is named by its first.
void X11Source::Private::GrabAll()
{
	Display* dpy = display.get();
	int minCode = 0, maxCode = 0, perCode = 0;
	XDisplayKeycodes(dpy, &minCode, &maxCode);
	KeySym* map = XGetKeyboardMapping(dpy, KeyCode(minCode), maxCode - minCode + 1, &perCode);
	if (map == nullptr) {
		fprintf(stderr, "quibo-input-server: cannot read the keyboard map\n");
		return;
	}
	bool onMap[std::size(kKeysyms)] = {};
	for (int code = minCode; code <= maxCode; code++) {
		const KeySym* syms = map + (code - minCode) * perCode;
		const GrabbedKeysym* first = nullptr;
		for (int level = perCode - 1; level >= 0; level--) {
			for (size_t i = 0; i < std::size(kKeysyms); i++) {
				if (kKeysyms[i].keysym == syms[level]) {
					onMap[i] = true;
					first = &kKeysyms[i];
				}
			}
		}
		if (first == nullptr)
			continue;
		Key& key = keys[KeyCode(code)];
		key.name = first->name;
		key.linuxCode = first->linuxCode;
		Grab(KeyCode(code), key, true);
	}
	XFree(map);
	for (size_t i = 0; i < std::size(kKeysyms); i++) {
		if (!onMap[i])
			fprintf(stderr, "quibo-input-server: %s is not on the keyboard map\n",
			        kKeysyms[i].name);
	}
}

bool X11Source::Private::GrabMask(KeyCode code, unsigned mask)
{
	sGrabRefused = false;
	XGrabKey(display.get(), code, mask, root, False, GrabModeAsync, GrabModeAsync);
	XSync(display.get(), False);
	return !sGrabRefused;
}

void X11Source::Private::Grab(KeyCode code, Key& key, bool report)
{
	if (key.any || !key.masks.empty()) {
		// Again after a replay: the same combinations as before.
		if (key.any)
			GrabMask(code, AnyModifier);
		else
			for (unsigned mask : key.masks)
				GrabMask(code, mask);
		return;
	}
	if (GrabMask(code, AnyModifier)) {
		key.any = true;
		return;
	}
	// Someone holds some combination: take every one that is free.
	for (unsigned mask = 0; mask < kModifierCombinations; mask++) {
		if (GrabMask(code, mask))
			key.masks.push_back(mask);
	}
	if (!report)
		return;
	if (key.masks.empty())
		fprintf(stderr,
		        "quibo-input-server: %s (keycode %d) is held by another program; it stays "
		        "with it\n",
		        key.name, int(code));
	else
		fprintf(stderr,
		        "quibo-input-server: %s (keycode %d) is held by another program for %d of %d "
		        "modifier combinations; the others are grabbed\n",
		        key.name, int(code), kModifierCombinations - int(key.masks.size()),
		        kModifierCombinations);
}

uint32 X11Source::Private::Modifiers(unsigned state) const
{
	uint32 modifiers = 0;
	if (state & ShiftMask)
		modifiers |= B_SHIFT_KEY;
	if (state & ControlMask)
		modifiers |= B_CONTROL_KEY;
	if (state & LockMask)
		modifiers |= B_CAPS_LOCK;
	if (state & optionMask)
		modifiers |= B_OPTION_KEY;
	if (state & commandMask)
		modifiers |= B_COMMAND_KEY;
	if (state & numMask)
		modifiers |= B_NUM_LOCK;
	if (state & scrollMask)
		modifiers |= B_SCROLL_LOCK;
	return modifiers;
}

void X11Source::Private::HandleKey(XKeyEvent& event)
{
	auto found = keys.find(KeyCode(event.keycode));
	if (found == keys.end())
		return;
	Key& key = found->second;
	const bool press = event.type == KeyPress;

	key_event keyEvent;
	keyEvent.down = press;
	keyEvent.repeat = press && key.down;
	keyEvent.key = key_code_for_linux(key.linuxCode);
	keyEvent.modifiers = Modifiers(event.state);
	keyEvent.when = system_time();
	const filter_result result = server->Filter(keyEvent);

	if (press) {
		if (!key.down)
			key.pressPassedOn = result == B_DISPATCH_MESSAGE;
		key.down = true;
		if (result == B_DISPATCH_MESSAGE && key.pressPassedOn)
			Replay(event, key, true);
	} else {
		key.down = false;
		// The applications get a release only for a press they got.
		if (result == B_DISPATCH_MESSAGE && key.pressPassedOn)
			Replay(event, key, false);
		key.pressPassedOn = false;
	}
}

void X11Source::Private::Replay(const XKeyEvent& event, Key& key, bool press)
{
	if (!haveXTest)
		return;
	Display* dpy = display.get();
	const KeyCode code = KeyCode(event.keycode);
	if (press && KeyIsDown(code)) {
		// Still held by the device that sent it (XTest senders such as
		// xdotool share ours): the server would take a second press for a
		// repeat and drop it, so let the key up first. While the grab holds
		// the release comes to us, not to the application, which would see
		// a release before the press; it is taken off our queue here.
		XTestFakeKeyEvent(dpy, code, False, CurrentTime);
		XSync(dpy, False);
		XEvent stray;
		KeyCode strayCode = code;
		while (XCheckIfEvent(dpy, &stray, IsReleaseOf, reinterpret_cast<XPointer>(&strayCode))) {
		}
	}
	XUngrabKey(dpy, code, AnyModifier, root);
	XUngrabKeyboard(dpy, CurrentTime);

	// Hold the modifiers the event had that are up by now (a fast sender
	// may have released them already); lock states are left alone.
	XkbStateRec state;
	unsigned held = 0;
	if (XkbGetState(dpy, XkbUseCoreKbd, &state) == Success)
		held = state.mods;
	const unsigned lockMasks = LockMask | numMask | scrollMask;
	const unsigned missing = (event.state & 0xFF & ~lockMasks) & ~held;
	for (int modifier = 0; modifier < 8; modifier++) {
		if ((missing & (1u << modifier)) && modifierKey[modifier] != 0)
			XTestFakeKeyEvent(dpy, modifierKey[modifier], True, CurrentTime);
	}
	XTestFakeKeyEvent(dpy, code, press ? True : False, CurrentTime);
	for (int modifier = 7; modifier >= 0; modifier--) {
		if ((missing & (1u << modifier)) && modifierKey[modifier] != 0)
			XTestFakeKeyEvent(dpy, modifierKey[modifier], False, CurrentTime);
	}
	XSync(dpy, False);
	Grab(code, key, false);
}

X11Source::X11Source(InputServer* server) : fServer(server) {}

status_t X11Source::Run(const std::atomic<bool>& quit)
{
	Private p;
	p.server = fServer;
	p.display.reset(XOpenDisplay(nullptr));
	if (!p.display) {
		fprintf(stderr, "quibo-input-server: cannot open the X display %s\n",
		        getenv("DISPLAY") != nullptr ? getenv("DISPLAY") : "(DISPLAY is not set)");
		return B_ERROR;
	}
	Display* dpy = p.display.get();
	XSetErrorHandler(on_x_error);
	p.root = DefaultRootWindow(dpy);
	int event, error, major, minor;
	p.haveXTest = XTestQueryExtension(dpy, &event, &error, &major, &minor);
	if (!p.haveXTest)
		fprintf(stderr, "quibo-input-server: the X server has no XTEST; keys the filters pass "
		                "on cannot reach the applications\n");
	Bool supported;
	XkbSetDetectableAutoRepeat(dpy, True, &supported);
	p.ReadModifierMap();

	p.GrabAll();

	// Keys by their function, then the keycodes that carry them.
	std::set<std::string> functions;
	int grabbed = 0;
	for (const auto& [code, key] : p.keys) {
		if (key.any || !key.masks.empty()) {
			functions.insert(key.name);
			grabbed++;
		}
	}
	fprintf(stderr, "quibo-input-server: x11: %d multimedia keys grabbed (%d keycodes)\n",
	        int(functions.size()), grabbed);

	const int fd = ConnectionNumber(dpy);
	while (!quit) {
		while (XPending(dpy) > 0) {
			XEvent xevent;
			XNextEvent(dpy, &xevent);
			if (xevent.type == KeyPress || xevent.type == KeyRelease)
				p.HandleKey(xevent.xkey);
			else if (xevent.type == MappingNotify)
				XRefreshKeyboardMapping(&xevent.xmapping);
		}
		pollfd pfd = {fd, POLLIN, 0};
		poll(&pfd, 1, 500);
	}
	return B_OK;
}

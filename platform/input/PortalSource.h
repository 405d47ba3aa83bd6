// PortalSource: the input server's event source on the desktop portal's
// global shortcuts (org.freedesktop.portal.GlobalShortcuts on the session
// bus), for Wayland sessions whose compositor offers them.
//
// Registers the program under its application id (kApplicationId, through
// org.freedesktop.host.portal.Registry where the portal has it), opens a
// shortcuts session and binds one shortcut per media key and per modifier
// the key filter knows for it, each with its preferred trigger
// (XF86AudioPlay, SHIFT+XF86AudioPlay, ...). The desktop may ask the user
// first and may bind other triggers; what it bound is said in one line. An
// Activated signal of the session becomes the key's press, Deactivated its
// release, with the shortcut's modifiers, for InputServer::Filter. What the
// filters pass on goes nowhere: the desktop kept the key for this program.
//
// Without the portal, or without its GlobalShortcuts interface (sway,
// Hyprland, GNOME), Run says so in one line, with the pointer to binding
// the keys to quibo-send in the compositor, and returns an error. Runs on
// the thread that calls Run; the bus is used by that thread only.
#pragma once

#include "kernel/Errors.h"

#include <atomic>
#include <string>
#include <vector>

class InputServer;

class PortalSource
{
public:
	static constexpr const char* kApplicationId = "quibo-input-server";

	// One shortcut: its id in the session, the key and modifiers it stands
	// for, the trigger asked for and the text the desktop shows.
	struct Shortcut {
		const char* id;
		uint32 linuxKey;
		uint32 modifiers;
		const char* trigger;
		const char* description;
	};
	static const std::vector<Shortcut>& Shortcuts();

	explicit PortalSource(InputServer* server);
	~PortalSource() = default;

	// Until quit is set, or the portal closes the session (B_OK); an error
	// when there is no session bus, no portal with global shortcuts, or the
	// desktop refuses the session or the shortcuts.
	status_t Run(const std::atomic<bool>& quit);

private:
	struct Private;
	InputServer* fServer;
};

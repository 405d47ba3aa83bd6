// A home of its own for the player programs a benchmark starts: a fresh
// folder with run/, config/, data/ and music/, named by the XDG variables
// of this process (which the programs inherit), and the build's share/ for
// the desktop entries the roster finds. One instance of the player per
// home, so a benchmark never meets the user's own player.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

// Returns the folder (under /tmp, named after prefix); empty on failure.
inline std::string make_private_home(const std::string& prefix, const std::string& build)
{
	std::string pattern = "/tmp/" + prefix + ".XXXXXX";
	if (mkdtemp(pattern.data()) == nullptr)
		return "";
	for (const char* sub : {"/run", "/config", "/data", "/music"})
		mkdir((pattern + sub).c_str(), 0700);
	setenv("XDG_RUNTIME_DIR", (pattern + "/run").c_str(), 1);
	setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
	setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
	setenv("XDG_DATA_DIRS", (build + "/share").c_str(), 1);
	setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
	return pattern;
}

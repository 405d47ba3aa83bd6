// A private Wayland compositor for the tests and benchmarks of the windows:
// sway on its headless back end (pixman renderer, no input devices, no X
// server), its socket in a runtime folder of its own, and grim for
// screenshots of its output.
//
// sway refuses to run as root: run by root, the session starts it as the
// unprivileged system user kSwayUser (made here when missing) in a fresh
// 0700 runtime folder that the user owns. Root connects to its sockets
// regardless of their owner; WaylandSocket() is the socket's full path, for
// WAYLAND_DISPLAY. Run by anyone else, sway runs as that user.
//
// Header-only; one session per object, ended (SIGTERM, then SIGKILL) by the
// destructor. Not thread-safe.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quibo::test
{

inline constexpr const char* kSwayUser = "quibo-wayland-test";

// An output's pixels as grim took them, 0xRRGGBB.
struct SwayShot {
	int width = 0, height = 0;
	std::vector<uint32_t> pixels;

	uint32_t At(int x, int y) const
	{
		return x < 0 || y < 0 || x >= width || y >= height ? 0xFFFFFFFFu
		                                                   : pixels[size_t(y) * width + x];
	}
};

class SwaySession
{
public:
	// True when sway, swaymsg and grim are installed; the reason otherwise.
	static bool Available(std::string* why)
	{
		for (const char* program : {"sway", "grim", "swaymsg"}) {
			if (Find(program).empty()) {
				*why = std::string(program) + " is not installed";
				return false;
			}
		}
		return true;
	}

	// The program's path in PATH, or "".
	static std::string Find(const std::string& program)
	{
		const char* path = getenv("PATH");
		std::string folders = path ? path : "/usr/bin:/bin";
		for (size_t start = 0; start <= folders.size();) {
			size_t end = folders.find(':', start);
			if (end == std::string::npos)
				end = folders.size();
			std::string candidate = folders.substr(start, end - start) + "/" + program;
			if (end > start && access(candidate.c_str(), X_OK) == 0)
				return candidate;
			start = end + 1;
		}
		return "";
	}

	SwaySession() = default;
	SwaySession(const SwaySession&) = delete;
	SwaySession& operator=(const SwaySession&) = delete;
	~SwaySession() { Stop(); }

	// Starts sway with the configuration's text and waits for its sockets;
	// false, with the reason and sway's log, when it does not come up.
	bool Start(const std::string& config, std::string* why)
	{
		uid_t uid = getuid();
		gid_t gid = getgid();
		if (uid == 0 && !SystemUser(&uid, &gid, why))
			return false;
		char folder[] = "/tmp/quibo-sway-XXXXXX";
		if (mkdtemp(folder) == nullptr) {
			*why = std::string("mkdtemp: ") + strerror(errno);
			return false;
		}
		fFolder = folder;
		std::ofstream(fFolder + "/config") << config;
		if (chown(fFolder.c_str(), uid, gid) != 0 ||
		    chown((fFolder + "/config").c_str(), uid, gid) != 0 ||
		    chmod(fFolder.c_str(), 0700) != 0) {
			*why = std::string("cannot give the runtime folder to sway's user: ") + strerror(errno);
			return false;
		}
		const std::string log = fFolder + ".log";
		// Everything the child needs is made before the fork: it only
		// calls what is safe in a copy of a process with threads.
		std::vector<std::string> env = {
		        "PATH=/usr/local/bin:/usr/bin:/bin",
		        "HOME=" + fFolder,
		        "XDG_RUNTIME_DIR=" + fFolder,
		        "WLR_BACKENDS=headless",
		        "WLR_RENDERER=pixman",
		        "WLR_LIBINPUT_NO_DEVICES=1",
		};
		std::vector<char*> envp;
		for (std::string& entry : env)
			envp.push_back(entry.data());
		envp.push_back(nullptr);
		std::string configPath = fFolder + "/config";
		std::string sway = Find("sway");
		char* argv[] = {sway.data(), const_cast<char*>("-c"), configPath.data(), nullptr};
		const bool drop = getuid() == 0;
		fPid = fork();
		if (fPid == 0) {
			int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			if (out >= 0) {
				dup2(out, 1);
				dup2(out, 2);
			}
			if (drop && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
				_exit(126);
			execve(argv[0], argv, envp.data());
			_exit(127);
		}
		const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (std::chrono::steady_clock::now() < until) {
			int status;
			if (waitpid(fPid, &status, WNOHANG) == fPid) {
				fPid = -1;
				break;
			}
			if (FindSockets() && Shoot().width > 0)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		std::ifstream in(log);
		std::stringstream text;
		text << in.rdbuf();
		*why = "sway did not come up: " + text.str();
		return false;
	}

	void Stop()
	{
		if (fPid > 0) {
			kill(fPid, SIGTERM);
			const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
			int status;
			while (waitpid(fPid, &status, WNOHANG) != fPid) {
				if (std::chrono::steady_clock::now() > until) {
					kill(fPid, SIGKILL);
					waitpid(fPid, &status, 0);
					break;
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
		}
		fPid = -1;
		if (!fFolder.empty()) {
			std::error_code ignored;
			std::filesystem::remove_all(fFolder, ignored);
			std::filesystem::remove(fFolder + ".log", ignored);
		}
		fFolder.clear();
	}

	const std::string& WaylandSocket() const { return fWayland; }

	// swaymsg with the words given (a shell fragment); its exit status.
	int Message(const std::string& words) const
	{
		return system(("SWAYSOCK='" + fIpc + "' swaymsg " + words + " >/dev/null 2>&1").c_str());
	}

	// The whole output, as grim takes it; empty when it fails.
	SwayShot Shoot() const
	{
		SwayShot shot;
		if (fWayland.empty())
			return shot;
		std::string command = "WAYLAND_DISPLAY='" + fWayland + "' grim -t ppm - 2>/dev/null";
		FILE* pipe = popen(command.c_str(), "r");
		if (pipe == nullptr)
			return shot;
		std::string data;
		char chunk[65536];
		for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
			data.append(chunk, got);
		pclose(pipe);
		// P6, width, height, maximum, one white space, then RGB bytes.
		std::istringstream header(data);
		std::string magic;
		int width = 0, height = 0, maximum = 0;
		header >> magic >> width >> height >> maximum;
		if (magic != "P6" || width <= 0 || height <= 0 || maximum != 255)
			return shot;
		size_t at = size_t(header.tellg()) + 1;
		if (data.size() < at + size_t(width) * height * 3)
			return shot;
		shot.width = width;
		shot.height = height;
		shot.pixels.resize(size_t(width) * height);
		const auto* rgb = reinterpret_cast<const unsigned char*>(data.data() + at);
		for (size_t i = 0; i < shot.pixels.size(); i++)
			shot.pixels[i] =
			        uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
		return shot;
	}

private:
	static bool SystemUser(uid_t* uid, gid_t* gid, std::string* why)
	{
		if (getpwnam(kSwayUser) == nullptr) {
			std::string command = std::string("useradd --system --no-create-home --home-dir "
			                                  "/nonexistent --shell /usr/sbin/nologin ") +
			                      kSwayUser + " >/dev/null 2>&1";
			if (system(command.c_str()) != 0 && getpwnam(kSwayUser) == nullptr) {
				*why = std::string("cannot make the user ") + kSwayUser + " for sway";
				return false;
			}
		}
		const passwd* user = getpwnam(kSwayUser);
		if (user == nullptr) {
			*why = std::string("no user ") + kSwayUser;
			return false;
		}
		*uid = user->pw_uid;
		*gid = user->pw_gid;
		return true;
	}

	bool FindSockets()
	{
		std::error_code ignored;
		for (const auto& entry : std::filesystem::directory_iterator(fFolder, ignored)) {
			std::string name = entry.path().filename();
			if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
				fWayland = entry.path();
			else if (name.rfind("sway-ipc.", 0) == 0)
				fIpc = entry.path();
		}
		return !fWayland.empty() && !fIpc.empty();
	}

	pid_t fPid = -1;
	std::string fFolder, fWayland, fIpc;
};

} // namespace quibo::test

// Helpers of the key filter's end-to-end tests: a child process with pipes
// that is always ended, a private environment, and bounded waits.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace keys_test
{

// Polls the condition until it holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10))
{
	const auto until = std::chrono::steady_clock::now() + limit;
	while (!condition()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

inline std::vector<std::string> ReadLines(const std::string& path)
{
	std::vector<std::string> lines;
	std::ifstream in(path);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

// A program started with its standard streams on pipes; SIGTERM, then
// SIGKILL, when the object goes.
class ChildProcess
{
public:
	explicit ChildProcess(const std::vector<std::string>& argv)
	{
		int in[2], out[2], err[2];
		if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
			return;
		fPid = fork();
		if (fPid == 0) {
			dup2(in[0], 0);
			dup2(out[1], 1);
			dup2(err[1], 2);
			std::vector<char*> args;
			for (const std::string& arg : argv)
				args.push_back(const_cast<char*>(arg.c_str()));
			args.push_back(nullptr);
			execv(args[0], args.data());
			_exit(127);
		}
		close(in[0]);
		close(out[1]);
		close(err[1]);
		fIn = in[1];
		fOut = out[0];
		fErr = err[0];
	}
	~ChildProcess()
	{
		CloseInput();
		if (fPid > 0 && !fExited) {
			kill(fPid, SIGTERM);
			if (!WaitExit(std::chrono::seconds(5))) {
				kill(fPid, SIGKILL);
				WaitExit(std::chrono::seconds(5));
			}
		}
		for (int fd : {fOut, fErr})
			if (fd >= 0)
				close(fd);
	}
	ChildProcess(const ChildProcess&) = delete;
	ChildProcess& operator=(const ChildProcess&) = delete;

	pid_t Pid() const { return fPid; }
	void Write(const std::string& text) { (void)!write(fIn, text.data(), text.size()); }
	void CloseInput()
	{
		if (fIn >= 0)
			close(fIn);
		fIn = -1;
	}

	// Waits for a line of standard output (or error) that contains the
	// text; everything read so far stays in Output()/Errors().
	bool WaitForOutput(const std::string& text,
	                   std::chrono::milliseconds limit = std::chrono::seconds(10))
	{
		return WaitFor([&] { return Pump(), fOutText.find(text) != std::string::npos; }, limit);
	}
	bool WaitForError(const std::string& text,
	                  std::chrono::milliseconds limit = std::chrono::seconds(10))
	{
		return WaitFor([&] { return Pump(), fErrText.find(text) != std::string::npos; }, limit);
	}
	const std::string& Output() { return Pump(), fOutText; }
	const std::string& Errors() { return Pump(), fErrText; }

	bool WaitExit(std::chrono::milliseconds limit, int* status = nullptr)
	{
		const bool ended = WaitFor(
		        [&] {
			        Pump();
			        if (!fExited && waitpid(fPid, &fStatus, WNOHANG) == fPid)
				        fExited = true;
			        return fExited;
		        },
		        limit);
		if (status != nullptr)
			*status = fStatus;
		return ended;
	}

private:
	void Pump()
	{
		for (auto [fd, text] : {std::pair{fOut, &fOutText}, std::pair{fErr, &fErrText}}) {
			pollfd p = {fd, POLLIN, 0};
			char buffer[4096];
			while (fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
				const ssize_t size = read(fd, buffer, sizeof(buffer));
				if (size <= 0)
					break;
				text->append(buffer, size_t(size));
			}
		}
	}

	pid_t fPid = -1;
	int fIn = -1, fOut = -1, fErr = -1;
	bool fExited = false;
	int fStatus = 0;
	std::string fOutText, fErrText;
};

// A private runtime, data and config folder for the programs a test
// starts; the test stand-in of the player is registered in the data folder
// when asked. Restores nothing: each test executable is its own process.
class PrivateSession
{
public:
	PrivateSession()
	{
		char pattern[] = "/tmp/quibo-keys-test.XXXXXX";
		fRoot = mkdtemp(pattern);
		for (const char* sub : {"runtime", "data/applications", "config"})
			std::filesystem::create_directories(fRoot + "/" + sub);
		std::filesystem::permissions(fRoot + "/runtime", std::filesystem::perms::owner_all);
		setenv("XDG_RUNTIME_DIR", (fRoot + "/runtime").c_str(), 1);
		setenv("XDG_DATA_HOME", (fRoot + "/data").c_str(), 1);
		setenv("XDG_DATA_DIRS", (fRoot + "/data").c_str(), 1);
		setenv("XDG_CONFIG_HOME", (fRoot + "/config").c_str(), 1);
		setenv("QUIBO_KEYS_RECORD", RecordPath().c_str(), 1);
	}
	~PrivateSession()
	{
		// The stand-in was started for this test (by a launch): end it.
		for (const std::string& line : ReadLines(RecordPath())) {
			if (line.rfind("pid ", 0) == 0)
				kill(atoi(line.c_str() + 4), SIGKILL);
		}
		std::error_code error;
		std::filesystem::remove_all(fRoot, error);
	}

	void RegisterPlayer() const
	{
		std::ofstream desktop(fRoot + "/data/applications/quibo-keys-test-player.desktop");
		desktop << "[Desktop Entry]\nType=Application\nName=Test player\n"
		        << "X-Quibo-Signature=application/x-vnd.Quorbin-QuiboKeyboard-Player\n"
		        << "Exec=" << BuildPath("bin/keys-test-player") << " %F\n";
	}
	std::string RecordPath() const { return fRoot + "/record"; }
	std::vector<std::string> Record() const { return ReadLines(RecordPath()); }
	// The lines of the record without the pid lines.
	std::vector<std::string> Commands() const
	{
		std::vector<std::string> commands;
		for (const std::string& line : Record())
			if (line.rfind("pid ", 0) != 0)
				commands.push_back(line);
		return commands;
	}
	int CountStarts() const
	{
		int starts = 0;
		for (const std::string& line : Record())
			starts += line.rfind("pid ", 0) == 0;
		return starts;
	}
	const std::string& Root() const { return fRoot; }

	static std::string BuildPath(const std::string& relative)
	{
		const char* build = getenv("QUIBO_BUILD_DIR");
		return std::string(build != nullptr ? build : ".") + "/" + relative;
	}

private:
	std::string fRoot;
};

} // namespace keys_test

// Registrations from .desktop files, and launching detached programs with
// their launch message in an inherited pipe.
#include "app/Roster.h"

#include "app/Ipc.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "kernel/OS.h"
#include "kernel/RealTime.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

const BRoster sRoster;
// How long a launched program may take before it listens for messages.
constexpr bigtime_t kListenLimit = 10000000;

// Whether the process ended (a zombie of its new parent counts).
bool ProcessEnded(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)), {});
	size_t close = text.rfind(')');
	if (close == std::string::npos || close + 2 >= text.size())
		return true;
	char state = text[close + 2];
	return state == 'Z' || state == 'X';
}

std::vector<std::string> ApplicationFolders()
{
	std::vector<std::string> folders;
	const char* dataHome = getenv("XDG_DATA_HOME");
	const char* home = getenv("HOME");
	if (dataHome && dataHome[0] == '/')
		folders.push_back(dataHome);
	else if (home && home[0] == '/')
		folders.push_back(std::string(home) + "/.local/share");
	const char* dataDirs = getenv("XDG_DATA_DIRS");
	std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
	size_t start = 0;
	while (start <= dirs.size()) {
		size_t end = dirs.find(':', start);
		if (end == std::string::npos)
			end = dirs.size();
		std::string dir = dirs.substr(start, end - start);
		if (!dir.empty() && dir[0] == '/')
			folders.push_back(dir);
		start = end + 1;
	}
	for (std::string& folder : folders)
		folder += "/applications";
	return folders;
}

std::string Trimmed(const std::string& text)
{
	size_t first = text.find_first_not_of(" \t\r");
	size_t last = text.find_last_not_of(" \t\r");
	return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The Exec line of the desktop entry whose X-Quibo-Signature matches.
bool ExecForSignature(const std::string& file, const std::string& signature, std::string* exec)
{
	std::ifstream input(file);
	std::string line, foundExec, foundSignature;
	bool inEntry = false;
	while (std::getline(input, line)) {
		line = Trimmed(line);
		if (line.empty() || line[0] == '#')
			continue;
		if (line[0] == '[') {
			inEntry = line == "[Desktop Entry]";
			continue;
		}
		size_t equals = line.find('=');
		if (!inEntry || equals == std::string::npos)
			continue;
		std::string key = Trimmed(line.substr(0, equals));
		std::string value = Trimmed(line.substr(equals + 1));
		if (key == "Exec")
			foundExec = value;
		else if (key == "X-Quibo-Signature")
			foundSignature = value;
	}
	if (foundExec.empty() || quibo::lowered_signature(foundSignature.c_str()) != signature)
		return false;
	*exec = foundExec;
	return true;
}

// Splits an Exec value into arguments, dropping the field codes (%f, %F,
// %u, %U, ...) and turning %% into %.
std::vector<std::string> ExecArguments(const std::string& exec)
{
	std::vector<std::string> arguments;
	std::string current;
	bool inQuotes = false, started = false;
	for (size_t i = 0; i < exec.size(); i++) {
		char c = exec[i];
		if (inQuotes && c == '\\' && i + 1 < exec.size()) {
			current += exec[++i];
		} else if (c == '"') {
			inQuotes = !inQuotes;
			started = true;
		} else if (c == '%' && i + 1 < exec.size()) {
			if (exec[++i] == '%')
				current += '%';
			started = started || exec[i] == '%';
		} else if (!inQuotes && (c == ' ' || c == '\t')) {
			if (started || !current.empty())
				arguments.push_back(current);
			current.clear();
			started = false;
		} else {
			current += c;
		}
	}
	if (started || !current.empty())
		arguments.push_back(current);
	return arguments;
}

// The arguments of the program registered for the signature (lower case).
bool FindArguments(const std::string& wanted, std::vector<std::string>* arguments)
{
	for (const std::string& folder : ApplicationFolders()) {
		DIR* dir = opendir(folder.c_str());
		if (dir == nullptr)
			continue;
		std::vector<std::string> names;
		while (dirent* entry = readdir(dir)) {
			std::string name = entry->d_name;
			if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
				names.push_back(name);
		}
		closedir(dir);
		std::sort(names.begin(), names.end());
		for (const std::string& name : names) {
			std::string exec;
			if (ExecForSignature(folder + "/" + name, wanted, &exec)) {
				*arguments = ExecArguments(exec);
				return !arguments->empty();
			}
		}
	}
	return false;
}

std::string ResolveProgram(const std::string& program)
{
	if (program.find('/') != std::string::npos)
		return access(program.c_str(), X_OK) == 0 ? program : std::string();
	const char* pathVariable = getenv("PATH");
	std::string path = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
	size_t start = 0;
	while (start <= path.size()) {
		size_t end = path.find(':', start);
		if (end == std::string::npos)
			end = path.size();
		std::string candidate = path.substr(start, end - start) + "/" + program;
		if (access(candidate.c_str(), X_OK) == 0)
			return candidate;
		start = end + 1;
	}
	return std::string();
}

class Pipe
{
public:
	~Pipe()
	{
		CloseRead();
		CloseWrite();
	}
	bool Open() { return pipe2(fds, O_CLOEXEC) == 0; }
	void CloseRead()
	{
		if (fds[0] >= 0)
			close(fds[0]);
		fds[0] = -1;
	}
	void CloseWrite()
	{
		if (fds[1] >= 0)
			close(fds[1]);
		fds[1] = -1;
	}
	int fds[2] = {-1, -1};
};

bool ReadAll(int fd, void* buffer, size_t size)
{
	char* bytes = static_cast<char*>(buffer);
	while (size > 0) {
		ssize_t got = read(fd, bytes, size);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return false;
		bytes += got;
		size -= size_t(got);
	}
	return true;
}

// A launched program counts as running once its signature answers. When
// it ended first, it may have handed its launch message to an instance
// that started meanwhile; that one answers then.
bool WaitForListener(const char* signature, pid_t launched, team_id* listener)
{
	bigtime_t deadline = quibo::deadline_after(kListenLimit);
	for (;;) {
		bool ended = kill(launched, 0) != 0 || ProcessEnded(launched);
		if (quibo::remote_connect(signature, listener) == B_OK)
			return true;
		if (ended || quibo::real_time() >= deadline)
			return false;
		snooze(2000);
	}
}

} // namespace

const BRoster* be_roster = &sRoster;

bool BRoster::IsRunning(const char* signature) const
{
	return quibo::remote_connect(signature, nullptr) == B_OK;
}

team_id BRoster::TeamFor(const char* signature) const
{
	team_id team = -1;
	status_t status = quibo::remote_connect(signature, &team);
	return status == B_OK ? team : status;
}

status_t BRoster::FindApp(const char* signature, std::string* exec) const
{
	if (!quibo::valid_signature(signature) || exec == nullptr)
		return B_BAD_VALUE;
	std::vector<std::string> arguments;
	if (!FindArguments(quibo::lowered_signature(signature), &arguments))
		return B_ENTRY_NOT_FOUND;
	std::string joined;
	for (const std::string& argument : arguments)
		joined += (joined.empty() ? "" : " ") + argument;
	*exec = joined;
	return B_OK;
}

status_t BRoster::Launch(const char* signature, BMessage* initialMessage, team_id* team) const
{
	if (!quibo::valid_signature(signature))
		return B_BAD_VALUE;
	team_id running = -1;
	if (quibo::remote_connect(signature, &running) == B_OK) {
		if (initialMessage)
			BMessenger(signature).SendMessage(initialMessage, BMessenger());
		if (team)
			*team = running;
		return B_ALREADY_RUNNING;
	}

	// Find the program before anything is forked.
	std::vector<std::string> arguments;
	if (!FindArguments(quibo::lowered_signature(signature), &arguments))
		return B_ENTRY_NOT_FOUND;
	std::string program = ResolveProgram(arguments[0]);
	if (program.empty())
		return B_LAUNCH_FAILED;

	// The launch message waits in a pipe whose read end the program inherits.
	Pipe launchPipe, statusPipe;
	if (!statusPipe.Open())
		return B_LAUNCH_FAILED;
	std::vector<std::string> environment;
	for (char** variable = environ; *variable; variable++) {
		if (strncmp(*variable, "QUIBO_LAUNCH_FD=", 16) != 0)
			environment.push_back(*variable);
	}
	if (initialMessage) {
		std::string flat;
		if (initialMessage->Flatten(&flat) != B_OK || !launchPipe.Open())
			return B_LAUNCH_FAILED;
		if (flat.size() > 65536 && fcntl(launchPipe.fds[1], F_SETPIPE_SZ, int(flat.size())) < 0)
			return B_LAUNCH_FAILED;
		fcntl(launchPipe.fds[1], F_SETFL, O_NONBLOCK);
		if (write(launchPipe.fds[1], flat.data(), flat.size()) != ssize_t(flat.size()))
			return B_LAUNCH_FAILED;
		launchPipe.CloseWrite();
		environment.push_back("QUIBO_LAUNCH_FD=" + std::to_string(launchPipe.fds[0]));
	}
	std::vector<char*> argv, envp;
	for (std::string& argument : arguments)
		argv.push_back(argument.data());
	argv.push_back(nullptr);
	for (std::string& variable : environment)
		envp.push_back(variable.data());
	envp.push_back(nullptr);

	// Double fork: the program is nobody's child here, so no zombie is left,
	// and setsid detaches it from our terminal and session.
	pid_t child = fork();
	if (child < 0)
		return B_LAUNCH_FAILED;
	if (child == 0) {
		setsid();
		pid_t grandchild = fork();
		if (grandchild != 0) {
			if (write(statusPipe.fds[1], &grandchild, sizeof(grandchild)) < 0)
				_exit(1);
			_exit(0);
		}
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		// Nothing reads a terminal for a background program; its output
		// stays where the launcher's goes.
		int null = open("/dev/null", O_RDONLY);
		if (null >= 0 && null != STDIN_FILENO) {
			dup2(null, STDIN_FILENO);
			close(null);
		}
		if (launchPipe.fds[0] >= 0)
			fcntl(launchPipe.fds[0], F_SETFD, 0);
		execve(program.c_str(), argv.data(), envp.data());
		int error = errno;
		if (write(statusPipe.fds[1], &error, sizeof(error)) < 0)
			_exit(127);
		_exit(127);
	}
	statusPipe.CloseWrite();
	launchPipe.CloseRead();
	int childStatus;
	while (waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
	}
	pid_t grandchild = -1;
	if (!ReadAll(statusPipe.fds[0], &grandchild, sizeof(grandchild)) || grandchild < 0)
		return B_LAUNCH_FAILED;
	// The pipe closes on a successful exec; an errno arrives when it failed.
	int error;
	if (ReadAll(statusPipe.fds[0], &error, sizeof(error)))
		return B_LAUNCH_FAILED;
	// Started is not enough: a program that cannot listen (its runtime
	// folder was refused) ends at once, and a launcher that took it for
	// running would start one more on every try.
	team_id listener = -1;
	if (!WaitForListener(signature, grandchild, &listener))
		return B_LAUNCH_FAILED;
	if (team)
		*team = listener;
	return B_OK;
}

// The player program of a build, started and quit by a benchmark that
// drives it from outside: its commands go to the program's signature. One
// thread (the benchmark's).
#pragma once

#include "QuiboCommands.h"
#include "app/Message.h"
#include "app/Messenger.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Starts build's QuiboKeyboardPlayer with the file (none when empty), its
// standard error appended to log; returns once the application's loop
// answers (at once when the program was already running: then the new one
// hands the file over and ends).
inline pid_t start_player(const std::string& build, const std::string& log, const std::string& file)
{
	std::string program = build + "/bin/QuiboKeyboardPlayer";
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(null, 1);
		int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
		dup2(err, 2);
		if (file.empty())
			execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
		else
			execl(program.c_str(), program.c_str(), file.c_str(), static_cast<char*>(nullptr));
		_exit(127);
	}
	for (int i = 0; i < 1000; i++) {
		BMessenger app(QuiboCommands::kPlayerSignature);
		BMessage ping(FourCC("bnch")), reply;
		if (app.IsValid() && app.SendMessage(&ping, &reply, 1000000, 1000000) == B_OK)
			break;
		usleep(10000);
	}
	return pid;
}

// Asks the program to quit, kills it after 5 s, and waits until its
// signature is free again.
inline void quit_player(pid_t pid)
{
	BMessenger(QuiboCommands::kPlayerSignature).SendMessage(FourCC("_QRQ"));
	for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) == 0; i++)
		usleep(10000);
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	for (int i = 0; i < 300 && BMessenger(QuiboCommands::kPlayerSignature).IsValid(); i++)
		usleep(10000);
}

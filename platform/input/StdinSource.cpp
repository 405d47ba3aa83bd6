/*
 * Reads bytes from the input descriptor, cuts them into lines and runs the events through the
 * filters. Run keeps an unfinished line across reads and passes complete ones to HandleLine, which
 * parses, updates the modifier tracker and asks the server. Both advance fLineNumber, so blank and
 * overlong lines count in error messages too.
 */
#include "StdinSource.h"

#include "InputServer.h"
#include "KeyCodes.h"
#include "KeyLine.h"
#include "kernel/OS.h"

#include <cerrno>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace
{

// Lines longer than this are cut off and reported as malformed.
constexpr size_t kMaxLine = 4096;

} // namespace

StdinSource::StdinSource(InputServer* server, int inputFD, FILE* output, FILE* errors)
    : fServer(server), fInputFD(inputFD), fOutput(output), fErrors(errors)
{
}

status_t StdinSource::Run(const std::atomic<bool>& quit)
{
	std::string pending;
	bool overlong = false;
	char buffer[4096];
	while (!quit) {
		pollfd fd = {fInputFD, POLLIN, 0};
		// The timeout lets the loop check quit about every half second while no input comes.
		if (poll(&fd, 1, 500) <= 0)
			continue;
		const ssize_t size = read(fInputFD, buffer, sizeof(buffer));
		if (size < 0) {
			if (errno == EINTR || errno == EAGAIN)
				continue;
			return status_from_errno(errno);
		}
		if (size == 0)
			break;
		for (ssize_t i = 0; i < size; i++) {
			if (buffer[i] != '\n') {
				if (pending.size() < kMaxLine)
					pending += buffer[i];
				else
					overlong = true;
				continue;
			}
			if (overlong) {
				fLineNumber++;
				fprintf(fErrors, "quibo-input-server: line %d: line too long\n", fLineNumber);
			} else
				HandleLine(pending);
			pending.clear();
			overlong = false;
		}
	}
	// Input may end without a newline; the last line still counts.
	if (!pending.empty() && !overlong && !quit)
		HandleLine(pending);
	return B_OK;
}

void StdinSource::HandleLine(const std::string& line)
{
	fLineNumber++;
	key_line parsed;
	std::string error;
	const status_t status = parse_key_line(line, &parsed, &error);
	if (status == B_NO_INIT)
		return;
	if (status != B_OK) {
		fprintf(fErrors, "quibo-input-server: line %d: %s\n", fLineNumber, error.c_str());
		return;
	}
	// Tracked before Modifiers() is read, so a Shift press already carries its own bit.
	if (parsed.hasLinuxCode)
		fModifiers.KeyEvent(parsed.linuxCode, parsed.down ? 1 : 0);

	key_event event;
	event.down = parsed.down;
	event.key = parsed.key;
	event.modifiers = parsed.modifiers | fModifiers.Modifiers();
	event.when = system_time();
	event.unmapped = parsed.hasLinuxCode && is_modifier_key(parsed.linuxCode);
	if (fServer->Filter(event) == B_DISPATCH_MESSAGE) {
		// The written line has only the modifiers its input line named; tracked ones go to the
		// filters alone.
		fprintf(fOutput, "%s\n", format_key_line(parsed).c_str());
		fflush(fOutput);
	}
}

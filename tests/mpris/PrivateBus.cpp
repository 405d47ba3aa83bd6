/*
 * Starts a private D-Bus daemon and acts as a client that drives one player object and records its
 * signals. Signals reach the callback only while WaitFor processes the bus; a blocking call leaves
 * them queued. A test therefore sends its request, then waits on a predicate over the counters the
 * callback updates. The typed getters share one request helper and turn a failure into a fallback
 * value.
 */
#include "PrivateBus.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace quibo::test
{

namespace
{

const char* const kName = "org.mpris.MediaPlayer2.QuiboKeyboardPlayer";
const char* const kPath = "/org/mpris/MediaPlayer2";

} // namespace

PrivateBus::PrivateBus(const std::string& configFile)
{
	// With --fork the launched process exits once the daemon is up, so the daemon's own output is
	// the source of its id: the address comes on the first line, the process id on the second.
	std::string command = "dbus-daemon --fork --print-address=1 --print-pid=1 ";
	command += configFile.empty() ? "--session" : "--config-file=" + configFile;
	FILE* output = popen(command.c_str(), "r");
	if (output == nullptr)
		return;
	char line[1024];
	if (fgets(line, sizeof(line), output) != nullptr) {
		fAddress = line;
		while (!fAddress.empty() && fAddress.back() == '\n')
			fAddress.pop_back();
	}
	if (fgets(line, sizeof(line), output) != nullptr)
		fPid = atoi(line);
	pclose(output);
	if (fAddress.empty())
		fPid = -1;
}

PrivateBus::~PrivateBus()
{
	// kill reads 0 as the caller's process group and -1 as every process it may signal, so only a
	// positive id is passed.
	if (fPid > 0)
		kill(fPid, SIGTERM);
}

BusClient::BusClient(const std::string& address)
{
	if (sd_bus_new(&fBus) < 0)
		throw std::runtime_error("sd_bus_new");
	sd_bus_set_address(fBus, address.c_str());
	// Makes sd_bus_start register with the daemon through Hello, so it has to be set before the
	// start.
	sd_bus_set_bus_client(fBus, 1);
	if (sd_bus_start(fBus) < 0)
		throw std::runtime_error("cannot connect to " + address);
	// Only the object path is filtered, so OnSignal sorts by member itself. The match lives as
	// long as the connection and keeps this pointer, so the object must stay where it was built.
	sd_bus_match_signal(fBus, nullptr, nullptr, kPath, nullptr, nullptr, OnSignal, this);
}

BusClient::~BusClient()
{
	sd_bus_flush_close_unref(fBus);
}

int BusClient::OnSignal(sd_bus_message* message, void* data, sd_bus_error*)
{
	auto* self = static_cast<BusClient*>(data);
	const char* member = sd_bus_message_get_member(message);
	if (member == nullptr)
		return 0;
	if (strcmp(member, "Seeked") == 0) {
		int64_t time = -1;
		sd_bus_message_read(message, "x", &time);
		self->fLastSeeked = time;
		self->fSeeked++;
	} else if (strcmp(member, "PropertiesChanged") == 0) {
		const char* interface = nullptr;
		sd_bus_message_read(message, "s", &interface);
		// The interface name is followed by an array of name and variant pairs. An entry must be
		// read to its end before its container can be left, hence the skip of unneeded values. A
		// signal carrying PlaybackStatus and Volume adds one to each name's count, but only one to
		// fPropertiesChanged.
		if (sd_bus_message_enter_container(message, 'a', "{sv}") > 0) {
			while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
				const char* name = nullptr;
				sd_bus_message_read(message, "s", &name);
				self->fChangedCounts[name]++;
				const char* status = nullptr;
				if (name != nullptr && strcmp(name, "PlaybackStatus") == 0 &&
				    sd_bus_message_read(message, "v", "s", &status) >= 0)
					self->fStatusValues.push_back(status != nullptr ? status : "");
				else
					sd_bus_message_skip(message, "v");
				sd_bus_message_exit_container(message);
			}
			sd_bus_message_exit_container(message);
		}
		self->fPropertiesChanged++;
	}
	return 0;
}

std::string BusClient::Call(const char* interface, const char* method, const char* types, ...)
{
	sd_bus_error error = SD_BUS_ERROR_NULL;
	sd_bus_message* reply = nullptr;
	va_list args;
	va_start(args, types);
	int r = sd_bus_call_methodv(fBus, kName, kPath, interface, method, &error, &reply, types, args);
	va_end(args);
	// The name belongs to error, so it is copied before error is freed; a failure without a D-Bus
	// name falls back to the errno text.
	std::string result = r < 0 ? (error.name != nullptr ? error.name : strerror(-r)) : "";
	sd_bus_error_free(&error);
	sd_bus_message_unref(reply);
	return result;
}

sd_bus_message* BusClient::GetProperty(const char* interface, const char* name, const char* type)
{
	sd_bus_error error = SD_BUS_ERROR_NULL;
	sd_bus_message* reply = nullptr;
	int r = sd_bus_get_property(fBus, kName, kPath, interface, name, &error, &reply, type);
	sd_bus_error_free(&error);
	// sd_bus_get_property leaves the reply inside the variant.
	return r < 0 ? nullptr : reply;
}

std::string BusClient::GetString(const char* interface, const char* name)
{
	sd_bus_message* reply = GetProperty(interface, name, "s");
	const char* value = nullptr;
	std::string result =
	        reply != nullptr && sd_bus_message_read(reply, "s", &value) >= 0 ? value : "<error>";
	sd_bus_message_unref(reply);
	return result;
}

bool BusClient::GetBool(const char* interface, const char* name)
{
	sd_bus_message* reply = GetProperty(interface, name, "b");
	// sd-bus stores a boolean as a full int, so a bool variable would be too small. A failed read
	// returns false, just like a property that is false.
	int value = -1;
	if (reply == nullptr || sd_bus_message_read(reply, "b", &value) < 0)
		value = -1;
	sd_bus_message_unref(reply);
	return value == 1;
}

double BusClient::GetDouble(const char* interface, const char* name)
{
	sd_bus_message* reply = GetProperty(interface, name, "d");
	double value = -1;
	if (reply != nullptr)
		sd_bus_message_read(reply, "d", &value);
	sd_bus_message_unref(reply);
	return value;
}

int64_t BusClient::GetInt64(const char* interface, const char* name)
{
	sd_bus_message* reply = GetProperty(interface, name, "x");
	int64_t value = -1;
	if (reply != nullptr)
		sd_bus_message_read(reply, "x", &value);
	sd_bus_message_unref(reply);
	return value;
}

std::string BusClient::SetDouble(const char* name, double value)
{
	sd_bus_error error = SD_BUS_ERROR_NULL;
	int r = sd_bus_set_property(fBus, kName, kPath, "org.mpris.MediaPlayer2.Player", name, &error,
	                            "d", value);
	std::string result = r < 0 ? (error.name != nullptr ? error.name : strerror(-r)) : "";
	sd_bus_error_free(&error);
	return result;
}

int BusClient::Signals(const std::string& member) const
{
	if (member == "Seeked")
		return fSeeked;
	if (member == "PropertiesChanged")
		return fPropertiesChanged;
	auto found = fChangedCounts.find(member);
	return found == fChangedCounts.end() ? 0 : found->second;
}

bool BusClient::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
	auto until = std::chrono::steady_clock::now() + timeout;
	for (;;) {
		// Drains the queue before testing, so done sees the signals received so far; even a zero
		// timeout gets one such pass.
		while (sd_bus_process(fBus, nullptr) > 0) {
		}
		if (done())
			return true;
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		        until - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			return false;
		pollfd fd = {sd_bus_get_fd(fBus), short(sd_bus_get_events(fBus)), 0};
		// Sleeps at most 50 ms at a time, so a predicate that depends on something other than bus
		// traffic is still tested again soon.
		poll(&fd, 1, int(std::min<int64_t>(left.count(), 50)));
	}
}

bool BusClient::NameHasOwner(const char* name)
{
	sd_bus_error error = SD_BUS_ERROR_NULL;
	sd_bus_message* reply = nullptr;
	int r = sd_bus_call_method(fBus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
	                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name);
	int owned = 0;
	if (r >= 0)
		sd_bus_message_read(reply, "b", &owned);
	sd_bus_error_free(&error);
	sd_bus_message_unref(reply);
	return owned == 1;
}

} // namespace quibo::test

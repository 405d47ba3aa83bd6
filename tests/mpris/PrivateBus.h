// A session bus of the test's own (dbus-daemon --fork), ended by its id when
// the object goes, and a small sd-bus client on it that calls methods,
// reads and writes properties and waits for signals with bounded waits.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <systemd/sd-bus.h>
#include <vector>

namespace quibo::test
{

class PrivateBus
{
public:
	// configFile empty: the standard session configuration.
	explicit PrivateBus(const std::string& configFile = "");
	~PrivateBus();
	bool IsRunning() const { return fPid > 0; }
	const std::string& Address() const { return fAddress; }

private:
	pid_t fPid = -1;
	std::string fAddress;
};

class BusClient
{
public:
	explicit BusClient(const std::string& address);
	~BusClient();
	sd_bus* Bus() const { return fBus; }

	// Calls a method of the player object; "" on success, else the error name.
	std::string Call(const char* interface, const char* method, const char* types = "", ...);
	// A property read; the reply is positioned at the variant's contents.
	sd_bus_message* GetProperty(const char* interface, const char* name, const char* type);
	std::string GetString(const char* interface, const char* name);
	bool GetBool(const char* interface, const char* name);
	double GetDouble(const char* interface, const char* name);
	int64_t GetInt64(const char* interface, const char* name);
	// A property write of the player object; "" on success, else the
	// error name.
	std::string SetDouble(const char* name, double value);
	std::string SetVolume(double volume) { return SetDouble("Volume", volume); }

	// Counts the player's signals of the given member ("PropertiesChanged",
	// "Seeked", or a property name for the PropertiesChanged that carry it)
	// since the client started.
	int Signals(const std::string& member) const;
	int64_t LastSeeked() const { return fLastSeeked; }
	// Every PlaybackStatus value that PropertiesChanged carried, in order.
	const std::vector<std::string>& StatusValues() const { return fStatusValues; }
	// Processes the bus until the predicate holds or the time is up.
	bool WaitFor(const std::function<bool()>& done,
	             std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
	// Whether the name has an owner on the bus.
	bool NameHasOwner(const char* name);

private:
	static int OnSignal(sd_bus_message* message, void* data, sd_bus_error* error);
	sd_bus* fBus = nullptr;
	int fPropertiesChanged = 0;
	std::map<std::string, int> fChangedCounts;
	int fSeeked = 0;
	int64_t fLastSeeked = -1;
	std::vector<std::string> fStatusValues;
};

} // namespace quibo::test

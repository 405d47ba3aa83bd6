/*
 * Turns the key events of grabbed keyboards into calls of the filters and writes what is passed on
 * to a virtual uinput keyboard. Run opens that keyboard first, then watches and scans the device
 * folder, and from then on polls the devices and the watch in one loop. Events go from ReadDevice
 * through the device's EvdevRouter, which asks InputServer::Filter, and the router's output goes
 * to VirtualKeyboard::Emit. The devices share one modifier tracker and one virtual keyboard, which
 * live in a Private on Run's stack and end with it.
 */
#include "EvdevSource.h"

#include "EvdevRouter.h"
#include "InputDefs.h"
#include "InputServer.h"
#include "kernel/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/uinput.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

constexpr const char* kVirtualKeyboardName = "quibo-input-server virtual keyboard";

// The request is made for the buffer's real size: the kernel copies up to
// the length it is told, and its bitmaps are whole longs.
template <size_t N, typename Request>
bool read_bits(int fd, Request request, std::bitset<N>* bits)
{
	// One long more than the bits need leaves room for a bitmap that the kernel rounds up to whole
	// longs.
	unsigned char raw[(N + 7) / 8 + sizeof(long)] = {};
	if (ioctl(fd, request(sizeof(raw)), raw) < 0)
		return false;
	// Bit i is bit i % 8 of byte i / 8: KEY_NEXTSONG, 163, is bit 3 of byte 20.
	for (size_t i = 0; i < N; i++)
		(*bits)[i] = (raw[i / 8] >> (i % 8)) & 1;
	return true;
}

// The virtual keyboard that passed-on events are written to.
class VirtualKeyboard
{
public:
	status_t Open(const std::string& path)
	{
		fFD.Reset(open(path.c_str(), O_WRONLY | O_NONBLOCK));
		const int fd = fFD.Get();
		if (fd < 0)
			return status_from_errno(errno);
		ioctl(fd, UI_SET_EVBIT, EV_KEY);
		ioctl(fd, UI_SET_EVBIT, EV_SYN);
		ioctl(fd, UI_SET_EVBIT, EV_REL);
		// The kernel drops events whose code a device did not declare, so the whole key range is
		// declared. This has to happen before UI_DEV_CREATE, after which no bits can be added.
		for (int code = 1; code < KEY_CNT; code++)
			ioctl(fd, UI_SET_KEYBIT, code);
		for (int code : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL})
			ioctl(fd, UI_SET_RELBIT, code);
		uinput_setup setup = {};
		setup.id.bustype = BUS_VIRTUAL;
		setup.id.vendor = 0x5155; // "QU"
		setup.id.product = 0x4b42;
		strncpy(setup.name, kVirtualKeyboardName, UINPUT_MAX_NAME_SIZE - 1);
		if (ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ioctl(fd, UI_DEV_CREATE) < 0)
			return status_from_errno(errno);
		fCreated = true;
		return B_OK;
	}
	~VirtualKeyboard()
	{
		// The destructor's body runs before fFD is destroyed, so the descriptor can still be used
		// here.
		if (fCreated)
			ioctl(fFD.Get(), UI_DEV_DESTROY);
	}
	void Emit(const std::vector<input_event>& events)
	{
		if (!events.empty())
			(void)!write(fFD.Get(), events.data(), events.size() * sizeof(input_event));
	}

private:
	UniqueFd fFD;
	bool fCreated = false;
};

struct Device {
	std::string path;
	UniqueFd fd;
	std::unique_ptr<EvdevRouter> router;
};

} // namespace

struct EvdevSource::Private {
	InputServer* server;
	ModifierTracker modifiers;
	VirtualKeyboard keyboard;
	// Keyed by the node's path. Declared after modifiers and so destroyed before it, because the
	// routers hold a pointer to that tracker.
	std::map<std::string, Device> devices;
	bool permissionReported = false;

	void OpenDevice(const std::string& path);
	bool ReadDevice(Device& device);
};

// Called for known nodes too at each scan, hence the early return. A device enters the map only
// once it is grabbed; one that was turned down is tried again at the next scan.
void EvdevSource::Private::OpenDevice(const std::string& path)
{
	if (devices.count(path) != 0)
		return;
	UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK));
	if (fd.Get() < 0) {
		if (errno == EACCES && !permissionReported) {
			fprintf(stderr,
			        "quibo-input-server: %s: permission denied (join the input group or install "
			        "the udev rule with uaccess)\n",
			        path.c_str());
			permissionReported = true;
		}
		return;
	}
	char name[256] = {};
	ioctl(fd.Get(), EVIOCGNAME(sizeof(name) - 1), name);
	// Grabbing our own virtual keyboard would feed what it emits back into the filters.
	if (strcmp(name, kVirtualKeyboardName) == 0)
		return;
	evdev_capabilities capabilities;
	if (!read_bits(
	            fd.Get(), [](size_t n) { return EVIOCGBIT(0, n); }, &capabilities.types) ||
	    !read_bits(
	            fd.Get(), [](size_t n) { return EVIOCGBIT(EV_KEY, n); }, &capabilities.keys) ||
	    !is_grabbable_keyboard(capabilities))
		return;
	if (ioctl(fd.Get(), EVIOCGRAB, 1) < 0) {
		fprintf(stderr, "quibo-input-server: %s (%s): cannot grab: %s\n", path.c_str(), name,
		        strerror(errno));
		return;
	}
	// The tracker follows lock keys by toggling, so it needs the real state to start from. A
	// device whose LEDs cannot be read leaves the tracker as it is.
	std::bitset<LED_CNT> leds;
	if (read_bits(
	            fd.Get(), [](size_t n) { return EVIOCGLED(n); }, &leds)) {
		uint32 locks = 0;
		if (leds[LED_CAPSL])
			locks |= B_CAPS_LOCK;
		if (leds[LED_NUML])
			locks |= B_NUM_LOCK;
		if (leds[LED_SCROLLL])
			locks |= B_SCROLL_LOCK;
		modifiers.SetLocks(locks);
	}
	fprintf(stderr, "quibo-input-server: grabbed %s (%s)\n", path.c_str(), name);
	Device& device = devices[path];
	device.path = path;
	device.fd = std::move(fd);
	InputServer* target = server;
	device.router = std::make_unique<EvdevRouter>(
	        &modifiers, [target](const key_event& event) { return target->Filter(event); });
}

// Reads until the device has nothing more. EAGAIN is the usual end and EINTR leaves the rest to
// the next poll; false makes Run drop the device.
bool EvdevSource::Private::ReadDevice(Device& device)
{
	input_event events[64];
	std::vector<input_event> out;
	for (;;) {
		const ssize_t size = read(device.fd.Get(), events, sizeof(events));
		if (size < 0)
			return errno == EAGAIN || errno == EINTR;
		if (size == 0)
			return false;
		for (size_t i = 0; i < size_t(size) / sizeof(input_event); i++) {
			device.router->Process(events[i], &out);
			std::bitset<KEY_CNT> down;
			// What Resync releases joins the same batch, so it keeps its place among the events
			// around it.
			if (device.router->NeedsResync() &&
			    read_bits(
			            device.fd.Get(), [](size_t n) { return EVIOCGKEY(n); }, &down))
				device.router->Resync(down, &out);
		}
		keyboard.Emit(out);
		out.clear();
	}
}

EvdevSource::EvdevSource(InputServer* server, std::string deviceFolder, std::string uinputPath)
    : fServer(server), fDeviceFolder(std::move(deviceFolder)), fUinputPath(std::move(uinputPath))
{
}

EvdevSource::~EvdevSource() = default;

status_t EvdevSource::Run(const std::atomic<bool>& quit)
{
	Private p;
	p.server = fServer;
	// Comes before any grab: a grabbed keyboard without a virtual one would leave the user with no
	// keys.
	if (status_t status = p.keyboard.Open(fUinputPath); status != B_OK) {
		fprintf(stderr,
		        "quibo-input-server: cannot create the virtual keyboard with %s: %s (without it "
		        "no key could reach the desktop; the udev rule 70-quibo-input.rules that gives the "
		        "rights is under FILES in quibo-input-server(1))\n",
		        fUinputPath.c_str(), status_text(status));
		return status;
	}
	// The watch is set before the first scan, so a node created in between is not missed; one seen
	// twice is caught by the path check in OpenDevice.
	UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
	if (watch.Get() >= 0)
		inotify_add_watch(watch.Get(), fDeviceFolder.c_str(), IN_CREATE | IN_ATTRIB);

	auto scan = [&]() {
		std::error_code error;
		for (auto it = std::filesystem::directory_iterator(fDeviceFolder, error);
		     !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
			if (it->path().filename().string().rfind("event", 0) == 0)
				p.OpenDevice(it->path().string());
		}
	};
	scan();
	if (p.devices.empty())
		fprintf(stderr, "quibo-input-server: no keyboard to grab yet under %s\n",
		        fDeviceFolder.c_str());

	while (!quit) {
		// Rebuilt in each round, since devices come and go below. fds[i] belongs to paths[i], and
		// the watch, if there is one, is last.
		std::vector<pollfd> fds;
		std::vector<std::string> paths;
		for (auto& [path, device] : p.devices) {
			fds.push_back({device.fd.Get(), POLLIN, 0});
			paths.push_back(path);
		}
		if (watch.Get() >= 0)
			fds.push_back({watch.Get(), POLLIN, 0});
		// The timeout of 500 ms bounds how long a set quit flag goes unnoticed.
		if (poll(fds.data(), fds.size(), 500) < 0 && errno != EINTR)
			return status_from_errno(errno);
		// Lost devices leave the map before the rescan below; otherwise a keyboard plugged in
		// again under the same path would pass for a known one.
		for (size_t i = 0; i < paths.size(); i++) {
			if (fds[i].revents == 0)
				continue;
			Device& device = p.devices[paths[i]];
			if ((fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || !p.ReadDevice(device)) {
				fprintf(stderr, "quibo-input-server: %s is gone\n", paths[i].c_str());
				p.devices.erase(paths[i]);
			}
		}
		if (watch.Get() >= 0 && fds.back().revents != 0) {
			char buffer[4096];
			while (read(watch.Get(), buffer, sizeof(buffer)) > 0) {
			}
			// A new node may take a moment to get its permissions: the
			// attribute change after creation triggers another scan.
			scan();
		}
	}
	return B_OK;
}

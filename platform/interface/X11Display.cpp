// The X11 presenter: one connection, used only by its own thread.
#include "app/AppDefs.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "interface/Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace quibo
{

namespace
{

int IgnoreXError(::Display*, XErrorEvent*)
{
	// A window that went away meanwhile (BadWindow) and the like: the next
	// presentation puts things right.
	return 0;
}

struct XDisplayCloser {
	void operator()(::Display* display) const { XCloseDisplay(display); }
};

class X11Display final : public Display
{
public:
	X11Display(::Display* display, int wakeFd);
	~X11Display() override;

	void AddWindow(int32 looperId) override;
	void RemoveWindow(int32 looperId) override;
	void Present(int32 looperId, WindowPresentation presentation) override;
	unsigned long XWindowFor(int32 looperId) override;
	void RootSize(int32* width, int32* height) override;

private:
	struct Entry {
		// Guarded by fLock.
		WindowPresentation wanted;
		bool dirty = false;
		bool registered = false;
		bool removed = false;
		Window xwindow = 0;
		// Display thread only.
		WindowPresentation shown;
		bool mapped = false;
	};

	void Wake();
	void Loop();
	void ApplyChanges();
	void Apply(Entry& entry, const WindowPresentation& wanted);
	void PutImage(const Entry& entry);
	void HandleEvent(const XEvent& event);
	void DesktopChanged();
	long ReadCurrentDesktop();

	std::unique_ptr<::Display, XDisplayCloser> fX;
	int fWakeFd;
	int fScreen;
	Window fRoot;
	Visual* fVisual;
	int fDepth;
	bool fDirectPixels;
	Atom fCurrentDesktop;
	Atom fWindowType;
	Atom fNotificationType;
	long fDesktop = -1;
	std::atomic<int32> fRootWidth;
	std::atomic<int32> fRootHeight;

	std::mutex fLock;
	std::map<int32, Entry> fEntries;
	std::thread fThread;
};

X11Display::X11Display(::Display* display, int wakeFd) : fX(display), fWakeFd(wakeFd)
{
	fScreen = DefaultScreen(display);
	fRoot = RootWindow(display, fScreen);
	fVisual = DefaultVisual(display, fScreen);
	fDepth = DefaultDepth(display, fScreen);
	fDirectPixels = (fDepth == 24 || fDepth == 32) && fVisual->red_mask == 0xff0000 &&
	                fVisual->green_mask == 0xff00 && fVisual->blue_mask == 0xff;
	if (!fDirectPixels)
		fprintf(stderr, "display: unusual visual (depth %d); colours may be wrong\n", fDepth);
	fCurrentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
	fWindowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
	fNotificationType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
	XWindowAttributes attributes;
	XGetWindowAttributes(display, fRoot, &attributes);
	fRootWidth = attributes.width;
	fRootHeight = attributes.height;
	XSelectInput(display, fRoot, PropertyChangeMask | StructureNotifyMask);
	fDesktop = ReadCurrentDesktop();
	XFlush(display);
	// From here on only the display thread talks to the server.
	fThread = std::thread([this] { Loop(); });
}

X11Display::~X11Display()
{
	// Never reached in practice: the connection lives as long as the process.
	fThread.detach();
	close(fWakeFd);
}

void X11Display::Wake()
{
	uint64_t one = 1;
	ssize_t written = write(fWakeFd, &one, sizeof one);
	(void)written;
}

void X11Display::AddWindow(int32 looperId)
{
	std::lock_guard<std::mutex> guard(fLock);
	fEntries[looperId].registered = true;
}

void X11Display::RemoveWindow(int32 looperId)
{
	{
		std::lock_guard<std::mutex> guard(fLock);
		auto it = fEntries.find(looperId);
		if (it == fEntries.end())
			return;
		// The display thread erases it, so that it never holds a pointer to
		// an entry that another thread has freed.
		it->second.removed = true;
	}
	Wake();
}

void X11Display::Present(int32 looperId, WindowPresentation presentation)
{
	{
		std::lock_guard<std::mutex> guard(fLock);
		Entry& entry = fEntries[looperId];
		entry.wanted = std::move(presentation);
		entry.dirty = true;
	}
	Wake();
}

unsigned long X11Display::XWindowFor(int32 looperId)
{
	std::lock_guard<std::mutex> guard(fLock);
	auto it = fEntries.find(looperId);
	return it == fEntries.end() ? 0 : it->second.xwindow;
}

void X11Display::RootSize(int32* width, int32* height)
{
	*width = fRootWidth;
	*height = fRootHeight;
}

// #pragma mark - the display thread

void X11Display::Loop()
{
	::Display* display = fX.get();
	XSetErrorHandler(IgnoreXError);
	pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {fWakeFd, POLLIN, 0}};
	while (true) {
		ApplyChanges();
		XFlush(display);
		while (XPending(display)) {
			XEvent event;
			XNextEvent(display, &event);
			HandleEvent(event);
		}
		XFlush(display);
		if (poll(fds, 2, -1) < 0)
			continue;
		if (fds[0].revents & (POLLHUP | POLLERR)) {
			fprintf(stderr, "display: the X server went away; windows stay off-screen\n");
			return;
		}
		if (fds[1].revents & POLLIN) {
			uint64_t count;
			ssize_t got = read(fWakeFd, &count, sizeof count);
			(void)got;
		}
	}
}

void X11Display::ApplyChanges()
{
	std::vector<Window> doomed;
	std::vector<std::pair<int32, WindowPresentation>> work;
	{
		std::lock_guard<std::mutex> guard(fLock);
		for (auto it = fEntries.begin(); it != fEntries.end();) {
			if (it->second.removed) {
				if (it->second.xwindow)
					doomed.push_back(it->second.xwindow);
				it = fEntries.erase(it);
				continue;
			}
			int32 id = it->first;
			Entry& entry = (it++)->second;
			if (entry.dirty) {
				work.emplace_back(id, entry.wanted);
				entry.dirty = false;
			}
		}
	}
	for (Window window : doomed)
		XDestroyWindow(fX.get(), window);
	for (auto& [id, wanted] : work) {
		Entry* entry;
		{
			std::lock_guard<std::mutex> guard(fLock);
			auto it = fEntries.find(id);
			if (it == fEntries.end())
				continue;
			entry = &it->second;
		}
		// Only this thread erases entries, so the entry outlives this call.
		Apply(*entry, wanted);
	}
}

void X11Display::Apply(Entry& entry, const WindowPresentation& wanted)
{
	::Display* display = fX.get();
	if (!wanted.visible || wanted.width <= 0 || wanted.height <= 0) {
		if (entry.mapped)
			XUnmapWindow(display, entry.xwindow);
		entry.mapped = false;
		entry.shown.visible = false;
		return;
	}
	Window window;
	{
		std::lock_guard<std::mutex> guard(fLock);
		window = entry.xwindow;
	}
	if (window == 0) {
		XSetWindowAttributes attributes = {};
		attributes.override_redirect = wanted.overrideRedirect ? True : False;
		attributes.background_pixmap = None;
		attributes.border_pixel = 0;
		attributes.event_mask = ExposureMask;
		window = XCreateWindow(display, fRoot, wanted.x, wanted.y, wanted.width, wanted.height, 0,
		                       CopyFromParent, InputOutput, CopyFromParent,
		                       CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWEventMask,
		                       &attributes);
		XWMHints hints = {};
		hints.flags = InputHint;
		hints.input = False;
		XSetWMHints(display, window, &hints);
		XChangeProperty(display, window, fWindowType, XA_ATOM, 32, PropModeReplace,
		                reinterpret_cast<unsigned char*>(&fNotificationType), 1);
		std::lock_guard<std::mutex> guard(fLock);
		entry.xwindow = window;
	} else if (wanted.x != entry.shown.x || wanted.y != entry.shown.y ||
	           wanted.width != entry.shown.width || wanted.height != entry.shown.height) {
		XMoveResizeWindow(display, window, wanted.x, wanted.y, wanted.width, wanted.height);
	}
	if (wanted.title != entry.shown.title || !entry.mapped)
		XStoreName(display, window, wanted.title.c_str());
	entry.shown = wanted;
	// Mapped first, so that the image lands on a viewable window at once;
	// raised every time, since nothing else keeps it above the others.
	if (!entry.mapped)
		XMapRaised(display, window);
	else
		XRaiseWindow(display, window);
	entry.mapped = true;
	PutImage(entry);
}

void X11Display::PutImage(const Entry& entry)
{
	const WindowPresentation& shown = entry.shown;
	if (!entry.mapped || !shown.pixels ||
	    shown.pixels->size() < size_t(shown.width) * size_t(shown.height))
		return;
	::Display* display = fX.get();
	std::vector<uint32> converted;
	const uint32* data = shown.pixels->data();
	if (!fDirectPixels) {
		converted.resize(shown.pixels->size());
		for (size_t i = 0; i < converted.size(); i++) {
			uint32 pixel = data[i];
			auto place = [](uint32 value, unsigned long mask) -> uint32 {
				if (mask == 0)
					return 0;
				int shift = __builtin_ctzl(mask);
				int bits = __builtin_popcountl(mask);
				return uint32(((value >> (8 - std::min(bits, 8))) << shift) & mask);
			};
			converted[i] = place((pixel >> 16) & 0xff, fVisual->red_mask) |
			               place((pixel >> 8) & 0xff, fVisual->green_mask) |
			               place(pixel & 0xff, fVisual->blue_mask);
		}
		data = converted.data();
	}
	XImage* image = XCreateImage(display, fVisual, fDepth, ZPixmap, 0,
	                             const_cast<char*>(reinterpret_cast<const char*>(data)),
	                             shown.width, shown.height, 32, shown.width * 4);
	if (image == nullptr)
		return;
	XPutImage(display, entry.xwindow, DefaultGC(display, fScreen), image, 0, 0, 0, 0, shown.width,
	          shown.height);
	image->data = nullptr; // the pixels are not Xlib's to free
	XDestroyImage(image);
}

void X11Display::HandleEvent(const XEvent& event)
{
	switch (event.type) {
	case Expose: {
		if (event.xexpose.count != 0)
			break;
		std::lock_guard<std::mutex> guard(fLock);
		for (auto& [id, entry] : fEntries) {
			if (!entry.removed && entry.xwindow == event.xexpose.window) {
				PutImage(entry);
				break;
			}
		}
		break;
	}
	case ConfigureNotify:
		if (event.xconfigure.window == fRoot) {
			fRootWidth = event.xconfigure.width;
			fRootHeight = event.xconfigure.height;
		}
		break;
	case PropertyNotify:
		if (event.xproperty.window == fRoot && event.xproperty.atom == fCurrentDesktop)
			DesktopChanged();
		break;
	default:
		break;
	}
}

long X11Display::ReadCurrentDesktop()
{
	Atom type;
	int format;
	unsigned long count, after;
	unsigned char* data = nullptr;
	long desktop = -1;
	if (XGetWindowProperty(fX.get(), fRoot, fCurrentDesktop, 0, 1, False, XA_CARDINAL, &type,
	                       &format, &count, &after, &data) == Success &&
	    data != nullptr && format == 32 && count == 1)
		desktop = *reinterpret_cast<long*>(data);
	if (data)
		XFree(data);
	return desktop;
}

void X11Display::DesktopChanged()
{
	long desktop = ReadCurrentDesktop();
	if (desktop == fDesktop)
		return;
	fDesktop = desktop;
	std::vector<int32> windows;
	{
		std::lock_guard<std::mutex> guard(fLock);
		for (auto& [id, entry] : fEntries) {
			if (entry.registered)
				windows.push_back(id);
		}
	}
	// Every window of this kind is on every workspace, so the new one is
	// active for all of them.
	for (int32 id : windows) {
		BMessage message(kWorkspaceActivatedMessage);
		message.AddInt32("workspace", int32(desktop));
		message.AddBool("active", true);
		BMessenger::_Make(BMessenger::kLocal, getpid(), id, -1, nullptr)
		        .SendMessage(&message, static_cast<BHandler*>(nullptr), 0);
	}
}

} // namespace

std::unique_ptr<Display> OpenX11Display(const char* name)
{
	::Display* display = XOpenDisplay(name);
	if (display == nullptr) {
		fprintf(stderr, "display: cannot open X display \"%s\"; windows stay off-screen\n",
		        name ? name : "");
		return nullptr;
	}
	int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (wakeFd < 0) {
		XCloseDisplay(display);
		return nullptr;
	}
	return std::make_unique<X11Display>(display, wakeFd);
}

} // namespace quibo

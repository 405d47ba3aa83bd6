// The X11 presenter: one connection at a time, used only by its own thread.
#include "app/AppDefs.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "interface/Display.h"
#include "kernel/Mutex.h"
#include "kernel/UniqueFd.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace quibo
{

namespace
{

// A screen query that the display thread does not answer in this time
// (a server that hangs) gets the last answer it gave.
constexpr auto kQueryTimeout = std::chrono::seconds(2);
constexpr double kBaseDpi = 96;

int IgnoreXError(::Display*, XErrorEvent*)
{
	// A window that went away meanwhile (BadWindow) and the like: the next
	// presentation puts things right.
	return 0;
}

int QuietIOError(::Display*)
{
	// Said once by the display thread when it notices the loss.
	return 0;
}

struct XDisplayCloser {
	void operator()(::Display* display) const { XCloseDisplay(display); }
};
using XDisplayPtr = std::unique_ptr<::Display, XDisplayCloser>;

struct XFreer {
	void operator()(void* data) const { XFree(data); }
};
using XDataPtr = std::unique_ptr<unsigned char, XFreer>;

// A 32-bit property of the window as longs (Xlib's format 32); empty when
// it is missing or of another format.
std::vector<long> ReadCardinals(::Display* display, Window window, Atom property, long count)
{
	Atom type;
	int format;
	unsigned long got = 0, after;
	unsigned char* raw = nullptr;
	std::vector<long> values;
	if (XGetWindowProperty(display, window, property, 0, count, False, XA_CARDINAL, &type, &format,
	                       &got, &after, &raw) != Success)
		return values;
	XDataPtr data(raw);
	if (data && format == 32)
		values.assign(reinterpret_cast<long*>(data.get()),
		              reinterpret_cast<long*>(data.get()) + got);
	return values;
}

// The value of "Xft.dpi" in a resource string, or 0.
double ParseXftDpi(const char* resources)
{
	static const char kName[] = "Xft.dpi:";
	for (const char* line = resources; line && *line;) {
		if (strncmp(line, kName, sizeof kName - 1) == 0) {
			double dpi = strtod(line + sizeof kName - 1, nullptr);
			return dpi > 0 && dpi < 10000 ? dpi : 0;
		}
		line = strchr(line, '\n');
		if (line)
			line++;
	}
	return 0;
}

struct Rect {
	long left, top, right, bottom; // edges included
	bool Contains(long x, long y) const
	{
		return x >= left && x <= right && y >= top && y <= bottom;
	}
	bool Empty() const { return right < left || bottom < top; }
	long Area() const { return (right - left + 1) * (bottom - top + 1); }
	Rect Intersect(const Rect& o) const
	{
		return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
		        std::min(bottom, o.bottom)};
	}
};

bool Overlap(long a0, long a1, long b0, long b1)
{
	return a0 <= b1 && b0 <= a1;
}

// Takes what a panel's strut (the 12 values of _NET_WM_STRUT_PARTIAL; the
// 4 of _NET_WM_STRUT span whole edges) reserves off the monitor.
void ApplyStrut(Rect* monitor, const std::vector<long>& s, long rootWidth, long rootHeight)
{
	long startY[2] = {0, 0}, endY[2] = {rootHeight - 1, rootHeight - 1};
	long startX[2] = {0, 0}, endX[2] = {rootWidth - 1, rootWidth - 1};
	if (s.size() >= 12) {
		startY[0] = s[4], endY[0] = s[5], startY[1] = s[6], endY[1] = s[7];
		startX[0] = s[8], endX[0] = s[9], startX[1] = s[10], endX[1] = s[11];
	}
	Rect m = *monitor;
	if (s[0] > 0 && m.left < s[0] && Overlap(startY[0], endY[0], m.top, m.bottom))
		monitor->left = std::max(monitor->left, s[0]);
	if (s[1] > 0 && m.right >= rootWidth - s[1] && Overlap(startY[1], endY[1], m.top, m.bottom))
		monitor->right = std::min(monitor->right, rootWidth - s[1] - 1);
	if (s[2] > 0 && m.top < s[2] && Overlap(startX[0], endX[0], m.left, m.right))
		monitor->top = std::max(monitor->top, s[2]);
	if (s[3] > 0 && m.bottom >= rootHeight - s[3] && Overlap(startX[1], endX[1], m.left, m.right))
		monitor->bottom = std::min(monitor->bottom, rootHeight - s[3] - 1);
}

class X11Display final : public Display
{
public:
	X11Display(const char* name, int wakeFd);
	~X11Display() override;

	void AddWindow(int32 looperId) override;
	void RemoveWindow(int32 looperId) override;
	void Present(int32 looperId, WindowPresentation presentation) override;
	unsigned long XWindowFor(int32 looperId) override;
	ScreenArea UsableArea() override;
	float Scale() override { return fScale; }
	void Shutdown() override;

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
	bool Attach();
	void Detach(const char* why);
	void AnswerQueries();
	ScreenArea AskUsableArea();
	Rect ChooseMonitor(long rootWidth, long rootHeight);
	void ApplyChanges();
	void Apply(Entry& entry, const WindowPresentation& wanted);
	void PutImage(const Entry& entry);
	void HandleEvent(const XEvent& event);
	void DesktopChanged();
	long ReadCurrentDesktop();
	void ReadScale();
	static void ConnectionLost(::Display* display, void* self);

	// Set at construction.
	const std::string fName;
	const UniqueFd fWakeFd;

	// Display thread only: the connection and what it was opened with.
	XDisplayPtr fX;
	bool fSaidUnreachable = false;
	int fScreen = 0;
	Window fRoot = 0;
	Visual* fVisual = nullptr;
	int fDepth = 0;
	bool fDirectPixels = true;
	bool fHasMonitors = false;
	Atom fCurrentDesktop = 0;
	Atom fWindowType = 0;
	Atom fNotificationType = 0;
	Atom fWorkArea = 0;
	Atom fStrut = 0;
	Atom fStrutPartial = 0;
	long fDesktop = -1;
	// Set by Xlib's handler, on the display thread, when the server is gone.
	bool fLost = false;

	std::atomic<float> fScale{1};
	std::atomic<bool> fQuit{false};

	quibo::Mutex fLock;
	// Guarded by fLock, as are the entries' fields marked so.
	std::map<int32, Entry> fEntries GUARDED_BY(fLock);
	// A window wants to be shown, or asked about the screen, since the
	// display thread last tried to attach.
	bool fWanted GUARDED_BY(fLock) = false;
	uint64 fQueriesAsked GUARDED_BY(fLock) = 0;
	uint64 fQueriesAnswered GUARDED_BY(fLock) = 0;
	ScreenArea fArea GUARDED_BY(fLock);
	std::condition_variable fAnswered;

	std::thread fThread;
};

X11Display::X11Display(const char* name, int wakeFd) : fName(name ? name : ""), fWakeFd(wakeFd)
{
	// The thread attaches, so that only it ever talks to the server.
	fThread = std::thread([this] { Loop(); });
}

X11Display::~X11Display()
{
	Shutdown();
}

void X11Display::Shutdown()
{
	{
		quibo::MutexLock guard(fLock);
		if (fQuit)
			return;
		fQuit = true;
	}
	Wake();
	fThread.join();
}

void X11Display::Wake()
{
	uint64_t one = 1;
	ssize_t written = write(fWakeFd.Get(), &one, sizeof one);
	(void)written;
}

void X11Display::AddWindow(int32 looperId)
{
	quibo::MutexLock guard(fLock);
	fEntries[looperId].registered = true;
}

void X11Display::RemoveWindow(int32 looperId)
{
	{
		quibo::MutexLock guard(fLock);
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
		quibo::MutexLock guard(fLock);
		Entry& entry = fEntries[looperId];
		fWanted = fWanted || presentation.visible;
		entry.wanted = std::move(presentation);
		entry.dirty = true;
	}
	Wake();
}

unsigned long X11Display::XWindowFor(int32 looperId)
{
	quibo::MutexLock guard(fLock);
	auto it = fEntries.find(looperId);
	return it == fEntries.end() ? 0 : it->second.xwindow;
}

ScreenArea X11Display::UsableArea()
{
	quibo::MutexLock guard(fLock);
	if (fQuit)
		return fArea;
	uint64 ticket = ++fQueriesAsked;
	fWanted = true;
	guard.Unlock();
	Wake();
	guard.Lock();
	guard.WaitFor(fAnswered, kQueryTimeout,
	              [&]() REQUIRES(fLock) { return fQueriesAnswered >= ticket; });
	return fArea;
}

// #pragma mark - the display thread

void X11Display::Loop()
{
	// A write to a server that has just gone raises SIGPIPE, which would end
	// the process: held back on this thread, the write fails instead and the
	// loss is handled below.
	sigset_t held;
	sigemptyset(&held);
	sigaddset(&held, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &held, nullptr);
	XSetErrorHandler(IgnoreXError);
	XSetIOErrorHandler(QuietIOError);
	Attach();
	while (!fQuit) {
		if (fLost)
			Detach("the X server went away; windows stay off-screen until it is back");
		if (fX) {
			ApplyChanges();
			XFlush(fX.get());
			while (!fLost && XPending(fX.get())) {
				XEvent event;
				XNextEvent(fX.get(), &event);
				HandleEvent(event);
			}
			XFlush(fX.get());
		}
		AnswerQueries();
		if (fLost)
			continue;
		pollfd fds[2] = {{fWakeFd.Get(), POLLIN, 0},
		                 {fX ? ConnectionNumber(fX.get()) : -1, POLLIN, 0}};
		if (poll(fds, fX ? 2 : 1, -1) < 0)
			continue;
		if (fds[0].revents & POLLIN) {
			uint64_t count;
			ssize_t got = read(fWakeFd.Get(), &count, sizeof count);
			(void)got;
			// A window wants to be seen: the moment to look for a server.
			bool wanted;
			{
				quibo::MutexLock guard(fLock);
				wanted = fWanted && !fQuit;
				fWanted = false;
			}
			if (!fX && wanted)
				Attach();
		}
		if (fX && (fds[1].revents & (POLLHUP | POLLERR)))
			fLost = true;
	}
	fX.reset();
	AnswerQueries();
}

bool X11Display::Attach()
{
	::Display* display = XOpenDisplay(fName.c_str());
	if (display == nullptr) {
		if (!fSaidUnreachable)
			fprintf(stderr,
			        "display: cannot open X display \"%s\"; the on-screen display needs X11 or "
			        "XWayland, windows stay off-screen\n",
			        fName.c_str());
		fSaidUnreachable = true;
		return false;
	}
	fX.reset(display);
	fLost = false;
	XSetIOErrorExitHandler(display, ConnectionLost, this);
	fScreen = DefaultScreen(display);
	fRoot = RootWindow(display, fScreen);
	fVisual = DefaultVisual(display, fScreen);
	fDepth = DefaultDepth(display, fScreen);
	fDirectPixels = (fDepth == 24 || fDepth == 32) && fVisual->red_mask == 0xff0000 &&
	                fVisual->green_mask == 0xff00 && fVisual->blue_mask == 0xff;
	if (!fDirectPixels)
		fprintf(stderr, "display: unusual visual (depth %d); colours may be wrong\n", fDepth);
	int eventBase, errorBase, major = 0, minor = 0;
	fHasMonitors = XRRQueryExtension(display, &eventBase, &errorBase) &&
	               XRRQueryVersion(display, &major, &minor) &&
	               (major > 1 || (major == 1 && minor >= 5));
	fCurrentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
	fWindowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
	fNotificationType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NOTIFICATION", False);
	fWorkArea = XInternAtom(display, "_NET_WORKAREA", False);
	fStrut = XInternAtom(display, "_NET_WM_STRUT", False);
	fStrutPartial = XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False);
	XSelectInput(display, fRoot, PropertyChangeMask);
	fDesktop = ReadCurrentDesktop();
	ReadScale();
	XFlush(display);
	if (fSaidUnreachable)
		fprintf(stderr, "display: attached to X display \"%s\"\n", fName.c_str());
	fSaidUnreachable = false;
	// Every window shows again as it last asked to.
	quibo::MutexLock guard(fLock);
	for (auto& [id, entry] : fEntries) {
		entry.xwindow = 0;
		entry.mapped = false;
		entry.shown = WindowPresentation();
		entry.dirty = true;
	}
	return true;
}

void X11Display::Detach(const char* why)
{
	fprintf(stderr, "display: %s\n", why);
	fX.reset();
	fLost = false;
	// A SIGPIPE held back for this thread is dropped.
	sigset_t held;
	sigemptyset(&held);
	sigaddset(&held, SIGPIPE);
	timespec now = {0, 0};
	while (sigtimedwait(&held, nullptr, &now) == SIGPIPE) {
	}
	// Said again if the next attempt fails.
	fSaidUnreachable = false;
	fScale = 1;
	quibo::MutexLock guard(fLock);
	for (auto& [id, entry] : fEntries) {
		entry.xwindow = 0;
		entry.mapped = false;
	}
}

void X11Display::ConnectionLost(::Display*, void* self)
{
	// Returning keeps the process; Xlib makes every later call on this
	// connection do nothing, and the loop closes it.
	static_cast<X11Display*>(self)->fLost = true;
}

void X11Display::AnswerQueries()
{
	uint64 asked;
	{
		quibo::MutexLock guard(fLock);
		asked = fQueriesAsked;
		if (asked == fQueriesAnswered)
			return;
	}
	ScreenArea area = AskUsableArea();
	{
		quibo::MutexLock guard(fLock);
		fArea = area;
		fQueriesAnswered = asked;
	}
	fAnswered.notify_all();
}

ScreenArea X11Display::AskUsableArea()
{
	ScreenArea area;
	if (!fX || fLost)
		return area;
	::Display* display = fX.get();
	XWindowAttributes attributes;
	if (!XGetWindowAttributes(display, fRoot, &attributes))
		return area;
	long rootWidth = attributes.width, rootHeight = attributes.height;
	Rect monitor = ChooseMonitor(rootWidth, rootHeight);
	Rect usable = monitor;
	std::vector<long> workArea = ReadCardinals(display, fRoot, fWorkArea, 4 * 64);
	if (workArea.size() >= 4) {
		size_t at = fDesktop >= 0 && size_t(fDesktop + 1) * 4 <= workArea.size()
		                    ? size_t(fDesktop) * 4
		                    : 0;
		Rect work = {workArea[at], workArea[at + 1], workArea[at] + workArea[at + 2] - 1,
		             workArea[at + 1] + workArea[at + 3] - 1};
		usable = monitor.Intersect(work);
	} else {
		// No window manager says where the panels are: their struts do.
		// Our own windows have none, and are not asked.
		std::vector<Window> own;
		{
			quibo::MutexLock guard(fLock);
			for (auto& [id, entry] : fEntries)
				own.push_back(entry.xwindow);
		}
		Window root, parent, *children = nullptr;
		unsigned int count = 0;
		if (XQueryTree(display, fRoot, &root, &parent, &children, &count)) {
			for (unsigned int i = 0; i < count; i++) {
				if (std::find(own.begin(), own.end(), children[i]) != own.end())
					continue;
				std::vector<long> strut = ReadCardinals(display, children[i], fStrutPartial, 12);
				if (strut.size() < 12)
					strut = ReadCardinals(display, children[i], fStrut, 4);
				if (strut.size() < 4)
					continue;
				XWindowAttributes panel;
				if (XGetWindowAttributes(display, children[i], &panel) &&
				    panel.map_state == IsViewable)
					ApplyStrut(&usable, strut, rootWidth, rootHeight);
			}
		}
		if (children)
			XFree(children);
	}
	if (usable.Empty())
		usable = monitor;
	area.left = int32(usable.left);
	area.top = int32(usable.top);
	area.right = int32(usable.right);
	area.bottom = int32(usable.bottom);
	return area;
}

Rect X11Display::ChooseMonitor(long rootWidth, long rootHeight)
{
	Rect whole = {0, 0, rootWidth - 1, rootHeight - 1};
	if (!fHasMonitors)
		return whole;
	::Display* display = fX.get();
	Window root, child;
	int x = -1, y = -1, windowX, windowY;
	unsigned int mask;
	if (!XQueryPointer(display, fRoot, &root, &child, &x, &y, &windowX, &windowY, &mask))
		x = y = -1;
	int count = 0;
	XRRMonitorInfo* monitors = XRRGetMonitors(display, fRoot, True, &count);
	if (monitors == nullptr)
		return whole;
	// The pointer's monitor (the smallest one, where monitors overlap), else
	// the primary one, else the first.
	int chosen = -1, primary = -1;
	long chosenArea = 0;
	for (int i = 0; i < count; i++) {
		const XRRMonitorInfo& m = monitors[i];
		Rect rect = {m.x, m.y, long(m.x) + m.width - 1, long(m.y) + m.height - 1};
		if (rect.Empty())
			continue;
		if (m.primary && primary < 0)
			primary = i;
		if (rect.Contains(x, y) && (chosen < 0 || rect.Area() < chosenArea)) {
			chosen = i;
			chosenArea = rect.Area();
		}
	}
	if (chosen < 0)
		chosen = primary >= 0 ? primary : (count > 0 ? 0 : -1);
	Rect result = whole;
	if (chosen >= 0) {
		const XRRMonitorInfo& m = monitors[chosen];
		result = {m.x, m.y, long(m.x) + m.width - 1, long(m.y) + m.height - 1};
	}
	XRRFreeMonitors(monitors);
	return result;
}

void X11Display::ApplyChanges()
{
	std::vector<Window> doomed;
	std::vector<std::pair<int32, WindowPresentation>> work;
	{
		quibo::MutexLock guard(fLock);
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
			quibo::MutexLock guard(fLock);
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
		quibo::MutexLock guard(fLock);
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
		// WM_CLASS, by which window managers and their rules know it: the
		// window's title as the instance, the program's name as the class.
		std::string instance = wanted.title.empty() ? "window" : wanted.title;
		XClassHint classHint;
		classHint.res_name = instance.data();
		classHint.res_class = program_invocation_short_name;
		XSetClassHint(display, window, &classHint);
		XChangeProperty(display, window, fWindowType, XA_ATOM, 32, PropModeReplace,
		                reinterpret_cast<unsigned char*>(&fNotificationType), 1);
		quibo::MutexLock guard(fLock);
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
		quibo::MutexLock guard(fLock);
		for (auto& [id, entry] : fEntries) {
			if (!entry.removed && entry.xwindow == event.xexpose.window) {
				PutImage(entry);
				break;
			}
		}
		break;
	}
	case PropertyNotify:
		if (event.xproperty.window != fRoot)
			break;
		if (event.xproperty.atom == fCurrentDesktop)
			DesktopChanged();
		else if (event.xproperty.atom == XA_RESOURCE_MANAGER)
			ReadScale();
		break;
	default:
		break;
	}
}

long X11Display::ReadCurrentDesktop()
{
	std::vector<long> values = ReadCardinals(fX.get(), fRoot, fCurrentDesktop, 1);
	return values.size() == 1 ? values[0] : -1;
}

void X11Display::ReadScale()
{
	Atom type;
	int format;
	unsigned long count = 0, after;
	unsigned char* raw = nullptr;
	double dpi = 0;
	if (XGetWindowProperty(fX.get(), fRoot, XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING,
	                       &type, &format, &count, &after, &raw) == Success) {
		XDataPtr data(raw);
		if (data && format == 8) {
			std::string resources(reinterpret_cast<const char*>(data.get()), count);
			dpi = ParseXftDpi(resources.c_str());
		}
	}
	fScale = dpi > 0 ? float(dpi / kBaseDpi) : 1.0f;
}

void X11Display::DesktopChanged()
{
	long desktop = ReadCurrentDesktop();
	if (desktop == fDesktop)
		return;
	fDesktop = desktop;
	std::vector<int32> windows;
	{
		quibo::MutexLock guard(fLock);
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
	int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (wakeFd < 0) {
		fprintf(stderr, "display: cannot make the display thread's wake-up; windows stay "
		                "off-screen\n");
		return nullptr;
	}
	return std::make_unique<X11Display>(name, wakeFd);
}

} // namespace quibo

// The Wayland presenter: each visible window is a layer-shell surface on the
// overlay layer, and the connection is used only by the display thread
// (after the opening round trips, which run before that thread starts).
#include "interface/Display.h"
#include "interface/DisplayEntries.h"
#include "kernel/Mutex.h"
#include "kernel/UniqueFd.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <wayland-client.h>

namespace quibo
{

namespace
{

// The versions this presenter speaks; a compositor's newer ones add
// nothing it uses.
constexpr uint32 kCompositorVersion = 4;
constexpr uint32 kOutputVersion = 2;
constexpr uint32 kLayerShellVersion = 1;
// Buffers kept per window: one on the screen, one being drawn, one spare
// for a compositor that holds on to the previous one a little longer.
constexpr size_t kMostBuffers = 3;
const char* const kNamespace = "quibo-osd";

struct Output {
	wl_output* output = nullptr;
	uint32 name = 0;
	int32 width = 0, height = 0; // the current mode, in pixels
	int32 scale = 1;
	int32 transform = WL_OUTPUT_TRANSFORM_NORMAL;
};

struct Buffer {
	wl_buffer* buffer = nullptr;
	void* data = MAP_FAILED;
	size_t size = 0;
	int32 width = 0, height = 0;
	bool busy = false;
};

class WaylandDisplay;

struct WaylandEntry {
	// Guarded by the display's lock.
	WindowPresentation wanted;
	bool dirty = false;
	bool removed = false;
	PresentCounts counts;
	// Display thread only.
	WindowPresentation shown;
	int32 shownScale = 1;
	wl_surface* surface = nullptr;
	zwlr_layer_surface_v1* layer = nullptr;
	bool configured = false;
	bool commitPending = false;
	std::vector<Buffer> buffers;
	// Frame and sync callbacks not yet done; they point at the entry.
	std::vector<wl_callback*> callbacks;
	// The display its listeners reach; set before the first of them.
	WaylandDisplay* owner = nullptr;
};

class WaylandDisplay final : public Display, private DisplayEntries<WaylandEntry>
{
public:
	WaylandDisplay(wl_display* display, int wakeFd);
	~WaylandDisplay() override;

	// The globals and the outputs' state, on the calling thread; false
	// (with the reason) when the compositor lacks something the windows
	// need.
	bool Prepare(std::string* why);
	void Start();

	void AddWindow(int32 looperId) override;
	void RemoveWindow(int32 looperId) override;
	void Present(int32 looperId, WindowPresentation presentation) override;
	unsigned long XWindowFor(int32) override { return 0; }
	PresentCounts CountsFor(int32 looperId) override;
	ScreenArea UsableArea() override;
	float Scale() override { return float(fScale.load()); }
	void Shutdown() override;

private:
	using Entry = WaylandEntry;

	void Loop();
	void ApplyChanges();
	void Apply(Entry& entry, const WindowPresentation& wanted);
	void Unmap(Entry& entry);
	void Commit(Entry& entry);
	Buffer* FreeBuffer(Entry& entry, int32 width, int32 height);
	void Publish();

	// The buffers and the pending callbacks, before the entry goes.
	static void DestroyBuffers(Entry& entry);

	static void Global(void* data, wl_registry* registry, uint32 name, const char* interface,
	                   uint32 version);
	static void GlobalRemove(void* data, wl_registry* registry, uint32 name);
	static void OutputGeometry(void* data, wl_output* output, int32 x, int32 y, int32 physicalWidth,
	                           int32 physicalHeight, int32 subpixel, const char* make,
	                           const char* model, int32 transform);
	static void OutputMode(void* data, wl_output* output, uint32 flags, int32 width, int32 height,
	                       int32 refresh);
	static void OutputDone(void* data, wl_output* output);
	static void OutputScale(void* data, wl_output* output, int32 factor);
	static void SurfaceEnter(void* data, wl_surface* surface, wl_output* output);
	static void SurfaceLeave(void* data, wl_surface* surface, wl_output* output);
	static void LayerConfigure(void* data, zwlr_layer_surface_v1* layer, uint32 serial,
	                           uint32 width, uint32 height);
	static void LayerClosed(void* data, zwlr_layer_surface_v1* layer);
	static void BufferRelease(void* data, wl_buffer* buffer);
	static Entry* Done(void* data, wl_callback* callback);
	static void FrameDone(void* data, wl_callback* callback, uint32 time);
	static void SyncDone(void* data, wl_callback* callback, uint32 serial);

	static const wl_registry_listener kRegistryListener;
	static const wl_output_listener kOutputListener;
	static const wl_surface_listener kSurfaceListener;
	static const zwlr_layer_surface_v1_listener kLayerListener;
	static const wl_buffer_listener kBufferListener;
	static const wl_callback_listener kFrameListener;
	static const wl_callback_listener kSyncListener;

	// Set at construction; the display thread alone uses the connection
	// once Start has run.
	wl_display* const fDisplay;

	// Display thread only (and Prepare before it starts).
	wl_registry* fRegistry = nullptr;
	wl_compositor* fCompositor = nullptr;
	wl_shm* fShm = nullptr;
	zwlr_layer_shell_v1* fLayerShell = nullptr;
	std::vector<Output> fOutputs;
	// The output the windows were last shown on, else the first one.
	uint32 fCurrentOutput = 0;
	bool fLost = false;

	std::atomic<int32> fScale{1};
	std::atomic<bool> fQuit{false};

	// Guarded by fLock (DisplayEntries), as are the entries' fields marked
	// so.
	ScreenArea fArea GUARDED_BY(fLock);

	std::thread fThread;
};

const wl_registry_listener WaylandDisplay::kRegistryListener = {Global, GlobalRemove};
// Bound at version 2: the name and description events of later versions
// never come.
const wl_output_listener WaylandDisplay::kOutputListener = {OutputGeometry, OutputMode, OutputDone,
                                                            OutputScale,    nullptr,    nullptr};
const wl_surface_listener WaylandDisplay::kSurfaceListener = {SurfaceEnter, SurfaceLeave};
const zwlr_layer_surface_v1_listener WaylandDisplay::kLayerListener = {LayerConfigure, LayerClosed};
const wl_buffer_listener WaylandDisplay::kBufferListener = {BufferRelease};
const wl_callback_listener WaylandDisplay::kFrameListener = {FrameDone};
const wl_callback_listener WaylandDisplay::kSyncListener = {SyncDone};

WaylandDisplay::WaylandDisplay(wl_display* display, int wakeFd)
    : DisplayEntries(wakeFd), fDisplay(display)
{
}

WaylandDisplay::~WaylandDisplay()
{
	Shutdown();
}

bool WaylandDisplay::Prepare(std::string* why)
{
	fRegistry = wl_display_get_registry(fDisplay);
	wl_registry_add_listener(fRegistry, &kRegistryListener, this);
	// The globals, then what the outputs say about themselves.
	if (wl_display_roundtrip(fDisplay) < 0 || wl_display_roundtrip(fDisplay) < 0) {
		*why = "the connection failed while asking for its globals";
		return false;
	}
	if (fLayerShell == nullptr) {
		*why = "it offers no layer-shell (zwlr_layer_shell_v1)";
		return false;
	}
	if (fCompositor == nullptr || fShm == nullptr) {
		*why = "it offers no wl_compositor or wl_shm";
		return false;
	}
	Publish();
	return true;
}

void WaylandDisplay::Start()
{
	fThread = std::thread([this] { Loop(); });
}

void WaylandDisplay::Shutdown()
{
	{
		quibo::MutexLock guard(fLock);
		if (fQuit)
			return;
		fQuit = true;
	}
	if (fThread.joinable()) {
		Wake();
		fThread.join();
	}
	quibo::MutexLock guard(fLock);
	for (auto& [id, entry] : fEntries) {
		Unmap(entry);
		DestroyBuffers(entry);
	}
	fEntries.clear();
	for (Output& output : fOutputs)
		wl_output_destroy(output.output);
	fOutputs.clear();
	// Bound at version 1, which has no destroy request: the proxy only.
	if (fLayerShell)
		wl_proxy_destroy(reinterpret_cast<wl_proxy*>(fLayerShell));
	if (fShm)
		wl_shm_destroy(fShm);
	if (fCompositor)
		wl_compositor_destroy(fCompositor);
	if (fRegistry)
		wl_registry_destroy(fRegistry);
	wl_display_disconnect(fDisplay);
}

void WaylandDisplay::AddWindow(int32 looperId)
{
	quibo::MutexLock guard(fLock);
	fEntries.try_emplace(looperId);
}

void WaylandDisplay::RemoveWindow(int32 looperId)
{
	MarkRemoved(looperId);
}

void WaylandDisplay::Present(int32 looperId, WindowPresentation presentation)
{
	Store(looperId, std::move(presentation), [](Entry&) {});
}

PresentCounts WaylandDisplay::CountsFor(int32 looperId)
{
	quibo::MutexLock guard(fLock);
	auto it = fEntries.find(looperId);
	return it == fEntries.end() ? PresentCounts() : it->second.counts;
}

ScreenArea WaylandDisplay::UsableArea()
{
	// Kept current by the outputs' events; the compositor itself keeps the
	// windows off the panels' exclusive zones.
	quibo::MutexLock guard(fLock);
	return fArea;
}

// #pragma mark - the display thread

void WaylandDisplay::Loop()
{
	const int connection = wl_display_get_fd(fDisplay);
	while (!fQuit) {
		if (!fLost) {
			ApplyChanges();
			while (wl_display_prepare_read(fDisplay) != 0)
				wl_display_dispatch_pending(fDisplay);
			short outEvents = 0;
			if (wl_display_flush(fDisplay) < 0 && errno == EAGAIN)
				outEvents = POLLOUT;
			pollfd fds[2] = {{fWakeFd.Get(), POLLIN, 0},
			                 {connection, short(POLLIN | outEvents), 0}};
			int ready = poll(fds, 2, -1);
			if (ready > 0 && (fds[1].revents & POLLIN))
				wl_display_read_events(fDisplay);
			else
				wl_display_cancel_read(fDisplay);
			if (ready > 0 && (fds[0].revents & POLLIN))
				TakeWake();
			wl_display_dispatch_pending(fDisplay);
			if (wl_display_get_error(fDisplay) != 0 || (fds[1].revents & (POLLHUP | POLLERR))) {
				fLost = true;
				fprintf(stderr,
				        "display: the Wayland compositor went away (%s); windows stay "
				        "off-screen\n",
				        strerror(wl_display_get_error(fDisplay)));
			}
		} else {
			// Without a compositor only the wake-ups remain, so that
			// removed windows are still forgotten.
			pollfd wake = {fWakeFd.Get(), POLLIN, 0};
			if (poll(&wake, 1, -1) > 0)
				TakeWake();
			quibo::MutexLock guard(fLock);
			for (auto it = fEntries.begin(); it != fEntries.end();)
				it = it->second.removed ? fEntries.erase(it) : std::next(it);
		}
	}
}

void WaylandDisplay::ApplyChanges()
{
	DisplayEntries::ApplyChanges(
	        [&](Entry& entry) {
		        Unmap(entry);
		        DestroyBuffers(entry);
	        },
	        [&](Entry& entry, const WindowPresentation& wanted) { Apply(entry, wanted); });
}

void WaylandDisplay::Apply(Entry& entry, const WindowPresentation& wanted)
{
	ScreenArea area;
	{
		quibo::MutexLock guard(fLock);
		area = fArea;
	}
	// A window placed wholly off the output (as windows are while they are
	// made) is not shown.
	bool onOutput = wanted.x <= area.right && wanted.y <= area.bottom &&
	                wanted.x + wanted.width > area.left && wanted.y + wanted.height > area.top;
	if (!wanted.visible || wanted.width <= 0 || wanted.height <= 0 || !wanted.pixels ||
	    wanted.pixels->size() < size_t(wanted.width) * size_t(wanted.height) || !onOutput) {
		Unmap(entry);
		entry.shown = WindowPresentation();
		return;
	}
	// A surface shown at another scale is made anew: sway repaints only a
	// strip of a mapped layer surface whose buffer changes its scale.
	const int32 scale = std::max(1, fScale.load());
	if (entry.surface && entry.shownScale != scale)
		Unmap(entry);
	entry.owner = this;
	entry.shown = wanted;
	entry.shownScale = scale;
	if (entry.surface == nullptr) {
		entry.surface = wl_compositor_create_surface(fCompositor);
		wl_surface_add_listener(entry.surface, &kSurfaceListener, this);
		// Clicks go through to what lies below.
		wl_region* none = wl_compositor_create_region(fCompositor);
		wl_surface_set_input_region(entry.surface, none);
		wl_region_destroy(none);
		entry.layer = zwlr_layer_shell_v1_get_layer_surface(
		        fLayerShell, entry.surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, kNamespace);
		zwlr_layer_surface_v1_add_listener(entry.layer, &kLayerListener, &entry);
		zwlr_layer_surface_v1_set_keyboard_interactivity(
		        entry.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
		// 0: kept off the exclusive zones of the panels, reserving none.
		zwlr_layer_surface_v1_set_exclusive_zone(entry.layer, 0);
		entry.configured = false;
	}
	// The window's pixels, in whole units of the output's scale.
	const int32 width = (wanted.width + scale - 1) / scale;
	const int32 height = (wanted.height + scale - 1) / scale;
	zwlr_layer_surface_v1_set_size(entry.layer, uint32(width), uint32(height));
	// Centred windows are left to the compositor to centre on the part of
	// the output that the panels leave; others keep their distance from
	// the left edge.
	const int32 centred = (area.left + area.right + 1 - wanted.width) / 2;
	const int32 bottom = std::max(0, area.bottom - (wanted.y + wanted.height - 1)) / scale;
	uint32 anchor = ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM;
	int32 left = 0;
	if (std::abs(wanted.x - centred) > scale) {
		anchor |= ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT;
		left = std::max(0, wanted.x - area.left) / scale;
	}
	zwlr_layer_surface_v1_set_anchor(entry.layer, anchor);
	zwlr_layer_surface_v1_set_margin(entry.layer, 0, 0, bottom, left);
	if (entry.configured)
		Commit(entry);
	else
		wl_surface_commit(entry.surface); // the first commit asks for a configure
}

void WaylandDisplay::Unmap(Entry& entry)
{
	// A layer surface that lost its buffer would have to go through its
	// first configure again: it is made anew at the next show instead.
	if (entry.layer)
		zwlr_layer_surface_v1_destroy(entry.layer);
	if (entry.surface)
		wl_surface_destroy(entry.surface);
	entry.layer = nullptr;
	entry.surface = nullptr;
	entry.configured = false;
	entry.commitPending = false;
}

void WaylandDisplay::Commit(Entry& entry)
{
	const WindowPresentation& shown = entry.shown;
	if (entry.surface == nullptr || !shown.pixels)
		return;
	const int32 scale = entry.shownScale;
	const int32 width = (shown.width + scale - 1) / scale * scale;
	const int32 height = (shown.height + scale - 1) / scale * scale;
	Buffer* buffer = FreeBuffer(entry, width, height);
	// With every buffer still held by the compositor, the image goes on
	// when one comes back.
	entry.commitPending = buffer == nullptr;
	if (buffer == nullptr)
		return;
	// The image at the bottom left of a buffer padded to whole units of the
	// scale; the padding is transparent.
	auto* pixels = static_cast<uint32*>(buffer->data);
	const int32 top = height - shown.height;
	memset(pixels, 0, buffer->size);
	for (int32 y = 0; y < shown.height; y++)
		memcpy(pixels + size_t(top + y) * width, shown.pixels->data() + size_t(y) * shown.width,
		       size_t(shown.width) * 4);
	buffer->busy = true;
	wl_surface_set_buffer_scale(entry.surface, scale);
	wl_surface_attach(entry.surface, buffer->buffer, 0, 0);
	wl_surface_damage_buffer(entry.surface, 0, 0, width, height);
	wl_callback* frame = wl_surface_frame(entry.surface);
	wl_callback_add_listener(frame, &kFrameListener, &entry);
	entry.callbacks.push_back(frame);
	wl_surface_commit(entry.surface);
	// Answered once the compositor has handled the commit.
	wl_callback* sync = wl_display_sync(fDisplay);
	wl_callback_add_listener(sync, &kSyncListener, &entry);
	entry.callbacks.push_back(sync);
	quibo::MutexLock guard(fLock);
	entry.counts.committed++;
}

Buffer* WaylandDisplay::FreeBuffer(Entry& entry, int32 width, int32 height)
{
	for (Buffer& buffer : entry.buffers) {
		if (!buffer.busy && buffer.width == width && buffer.height == height)
			return &buffer;
	}
	// Free buffers of another size go first, then a new one is made.
	entry.buffers.erase(std::remove_if(entry.buffers.begin(), entry.buffers.end(),
	                                   [](Buffer& buffer) {
		                                   if (buffer.busy)
			                                   return false;
		                                   wl_buffer_destroy(buffer.buffer);
		                                   munmap(buffer.data, buffer.size);
		                                   return true;
	                                   }),
	                    entry.buffers.end());
	if (entry.buffers.size() >= kMostBuffers)
		return nullptr;
	const int32 stride = width * 4;
	const size_t size = size_t(stride) * size_t(height);
	UniqueFd fd(memfd_create("quibo-window", MFD_CLOEXEC));
	if (fd.Get() < 0 || ftruncate(fd.Get(), off_t(size)) != 0)
		return nullptr;
	void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
	if (data == MAP_FAILED)
		return nullptr;
	wl_shm_pool* pool = wl_shm_create_pool(fShm, fd.Get(), int32(size));
	Buffer buffer;
	buffer.buffer =
	        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_ARGB8888);
	wl_shm_pool_destroy(pool);
	buffer.data = data;
	buffer.size = size;
	buffer.width = width;
	buffer.height = height;
	entry.buffers.push_back(buffer);
	Buffer& made = entry.buffers.back();
	// Released buffers are found again by their wl_buffer.
	wl_buffer_add_listener(made.buffer, &kBufferListener, &entry);
	return &made;
}

void WaylandDisplay::DestroyBuffers(Entry& entry)
{
	for (Buffer& buffer : entry.buffers) {
		wl_buffer_destroy(buffer.buffer);
		munmap(buffer.data, buffer.size);
	}
	entry.buffers.clear();
	for (wl_callback* callback : entry.callbacks)
		wl_callback_destroy(callback);
	entry.callbacks.clear();
}

void WaylandDisplay::Publish()
{
	// The current output, else the first one; its mode in pixels, turned
	// as the output is, is the screen the windows place themselves on.
	const Output* chosen = nullptr;
	for (const Output& output : fOutputs) {
		if (output.name == fCurrentOutput)
			chosen = &output;
	}
	if (chosen == nullptr && !fOutputs.empty())
		chosen = &fOutputs.front();
	ScreenArea area;
	int32 scale = 1;
	if (chosen && chosen->width > 0 && chosen->height > 0) {
		bool turned = chosen->transform % 2 == 1; // 90 and 270 degrees, flipped or not
		area.right = (turned ? chosen->height : chosen->width) - 1;
		area.bottom = (turned ? chosen->width : chosen->height) - 1;
		scale = std::max(1, chosen->scale);
	}
	fScale = scale;
	quibo::MutexLock guard(fLock);
	fArea = area;
}

// #pragma mark - listeners, on the display thread

void WaylandDisplay::Global(void* data, wl_registry* registry, uint32 name, const char* interface,
                            uint32 version)
{
	auto* self = static_cast<WaylandDisplay*>(data);
	// Version 4: set_buffer_scale and damage_buffer.
	if (strcmp(interface, wl_compositor_interface.name) == 0 && version >= 4) {
		self->fCompositor = static_cast<wl_compositor*>(wl_registry_bind(
		        registry, name, &wl_compositor_interface, std::min(version, kCompositorVersion)));
	} else if (strcmp(interface, wl_shm_interface.name) == 0) {
		self->fShm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
	} else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
		self->fLayerShell = static_cast<zwlr_layer_shell_v1*>(
		        wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface,
		                         std::min(version, kLayerShellVersion)));
	} else if (strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
		Output output;
		output.name = name;
		output.output = static_cast<wl_output*>(wl_registry_bind(
		        registry, name, &wl_output_interface, std::min(version, kOutputVersion)));
		wl_output_add_listener(output.output, &kOutputListener, self);
		self->fOutputs.push_back(output);
	}
}

void WaylandDisplay::GlobalRemove(void* data, wl_registry*, uint32 name)
{
	auto* self = static_cast<WaylandDisplay*>(data);
	auto it = std::find_if(self->fOutputs.begin(), self->fOutputs.end(),
	                       [&](const Output& output) { return output.name == name; });
	if (it == self->fOutputs.end())
		return;
	wl_output_destroy(it->output);
	self->fOutputs.erase(it);
	self->Publish();
}

void WaylandDisplay::OutputGeometry(void* data, wl_output* wlOutput, int32, int32, int32, int32,
                                    int32, const char*, const char*, int32 transform)
{
	auto* self = static_cast<WaylandDisplay*>(data);
	for (Output& output : self->fOutputs) {
		if (output.output == wlOutput)
			output.transform = transform;
	}
}

void WaylandDisplay::OutputMode(void* data, wl_output* wlOutput, uint32 flags, int32 width,
                                int32 height, int32)
{
	if (!(flags & WL_OUTPUT_MODE_CURRENT))
		return;
	auto* self = static_cast<WaylandDisplay*>(data);
	for (Output& output : self->fOutputs) {
		if (output.output == wlOutput) {
			output.width = width;
			output.height = height;
		}
	}
}

void WaylandDisplay::OutputScale(void* data, wl_output* wlOutput, int32 factor)
{
	auto* self = static_cast<WaylandDisplay*>(data);
	for (Output& output : self->fOutputs) {
		if (output.output == wlOutput)
			output.scale = factor;
	}
}

void WaylandDisplay::OutputDone(void* data, wl_output*)
{
	static_cast<WaylandDisplay*>(data)->Publish();
}

void WaylandDisplay::SurfaceEnter(void* data, wl_surface*, wl_output* wlOutput)
{
	auto* self = static_cast<WaylandDisplay*>(data);
	for (const Output& output : self->fOutputs) {
		if (output.output == wlOutput && output.name != self->fCurrentOutput) {
			self->fCurrentOutput = output.name;
			self->Publish();
		}
	}
}

void WaylandDisplay::SurfaceLeave(void*, wl_surface*, wl_output*) {}

void WaylandDisplay::LayerConfigure(void* data, zwlr_layer_surface_v1* layer, uint32 serial, uint32,
                                    uint32)
{
	auto* entry = static_cast<Entry*>(data);
	zwlr_layer_surface_v1_ack_configure(layer, serial);
	// The first configure lets the image go on; later ones follow changes
	// the image already carries.
	if (!entry->configured) {
		entry->configured = true;
		entry->owner->Commit(*entry);
	}
}

void WaylandDisplay::LayerClosed(void* data, zwlr_layer_surface_v1*)
{
	// The compositor took the surface away (its output went): made anew at
	// the next presentation.
	auto* entry = static_cast<Entry*>(data);
	entry->owner->Unmap(*entry);
}

void WaylandDisplay::BufferRelease(void* data, wl_buffer* wlBuffer)
{
	auto* entry = static_cast<Entry*>(data);
	for (Buffer& buffer : entry->buffers) {
		if (buffer.buffer == wlBuffer)
			buffer.busy = false;
	}
	if (entry->commitPending && entry->configured)
		entry->owner->Commit(*entry);
}

WaylandDisplay::Entry* WaylandDisplay::Done(void* data, wl_callback* callback)
{
	wl_callback_destroy(callback);
	auto* entry = static_cast<Entry*>(data);
	auto& callbacks = entry->callbacks;
	callbacks.erase(std::remove(callbacks.begin(), callbacks.end(), callback), callbacks.end());
	return entry;
}

void WaylandDisplay::FrameDone(void* data, wl_callback* callback, uint32)
{
	Entry* entry = Done(data, callback);
	quibo::MutexLock guard(entry->owner->fLock);
	entry->counts.shown++;
}

void WaylandDisplay::SyncDone(void* data, wl_callback* callback, uint32)
{
	Entry* entry = Done(data, callback);
	quibo::MutexLock guard(entry->owner->fLock);
	entry->counts.received++;
}

} // namespace

std::unique_ptr<Display> OpenWaylandDisplay(const char* name, std::string* why)
{
	wl_display* display = wl_display_connect(name);
	if (display == nullptr) {
		*why = std::string("cannot connect: ") + strerror(errno);
		return nullptr;
	}
	int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	if (wakeFd < 0) {
		wl_display_disconnect(display);
		*why = "cannot make the display thread's wake-up";
		return nullptr;
	}
	auto made = std::make_unique<WaylandDisplay>(display, wakeFd);
	if (!made->Prepare(why))
		return nullptr; // the destructor disconnects
	made->Start();
	return made;
}

} // namespace quibo

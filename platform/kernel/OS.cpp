// Threads on std::thread, each with a small control block that carries the
// wake-up flag of the suspend/resume protocol.
#include "kernel/OS.h"

#include "kernel/Mutex.h"
#include "kernel/NoDestructor.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>

namespace
{

struct ThreadInfo {
	thread_id id = -1;
	std::string name;
	thread_func function = nullptr;
	void* data = nullptr;
	bool spawned = false;
	ThreadInfo* nextForeign = nullptr; // threads not made by spawn_thread

	quibo::Mutex lock;
	std::condition_variable changed;
	bool started = false;
	bool wakePending = false;
	bool clockMoved = false; // set by system_time_changed, for snooze_until
	bool done = false;
	status_t exitValue = 0;
};

// Spawned threads are owned by the table (and their own thread); threads
// made elsewhere keep their block in thread-local storage, linked into the
// table, so that a real-time thread that first sleeps or locks here
// allocates nothing.
struct ThreadTable {
	quibo::Mutex lock;
	std::map<thread_id, std::shared_ptr<ThreadInfo>> threads;
	ThreadInfo* foreign = nullptr;
	std::atomic<thread_id> nextId{1};
};

ThreadTable& Table()
{
	static NoDestructor<ThreadTable> table; // outlives every thread
	return *table;
}

thread_local ThreadInfo* tSelf = nullptr;
alignas(ThreadInfo) thread_local unsigned char tForeignStorage[sizeof(ThreadInfo)];

void ForeignThreadEnded(void* data)
{
	auto* info = static_cast<ThreadInfo*>(data);
	{
		quibo::MutexLock guard(Table().lock);
		for (ThreadInfo** link = &Table().foreign; *link; link = &(*link)->nextForeign) {
			if (*link == info) {
				*link = info->nextForeign;
				break;
			}
		}
	}
	info->~ThreadInfo();
	tSelf = nullptr;
}

pthread_key_t ForeignKey()
{
	static pthread_key_t key = [] {
		pthread_key_t made;
		pthread_key_create(&made, ForeignThreadEnded);
		return made;
	}();
	return key;
}

// Made while the program starts, so that no thread pays for them later.
[[maybe_unused]] const pthread_key_t sForeignKeyAtStart = ForeignKey();
[[maybe_unused]] ThreadTable& sTableAtStart = Table();

ThreadInfo* Self()
{
	if (tSelf)
		return tSelf;
	auto* info = new (tForeignStorage) ThreadInfo;
	info->id = Table().nextId++;
	info->started = true;
	{
		quibo::MutexLock guard(Table().lock);
		info->nextForeign = Table().foreign;
		Table().foreign = info;
	}
	pthread_setspecific(ForeignKey(), info);
	tSelf = info;
	return info;
}

// Runs f on the thread's block while the block cannot go away; false when
// there is no such thread.
template <typename F>
bool WithThread(thread_id id, F f)
{
	quibo::MutexLock guard(Table().lock);
	auto it = Table().threads.find(id);
	if (it != Table().threads.end()) {
		std::shared_ptr<ThreadInfo> info = it->second;
		guard.Unlock();
		f(*info);
		return true;
	}
	for (ThreadInfo* info = Table().foreign; info; info = info->nextForeign) {
		if (info->id == id) {
			f(*info);
			return true;
		}
	}
	return false;
}

bigtime_t RealTime()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return bigtime_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::atomic<bigtime_t (*)()> sTimeSource{nullptr};

void SetNativeName(const std::string& name, pthread_t thread = pthread_self())
{
	char shortName[16];
	strncpy(shortName, name.c_str(), sizeof(shortName) - 1);
	shortName[sizeof(shortName) - 1] = '\0';
	pthread_setname_np(thread, shortName);
}

void ThreadMain(std::shared_ptr<ThreadInfo> info)
{
	tSelf = info.get();
	{
		quibo::MutexLock guard(info->lock);
		guard.Wait(info->changed, [&] { return info->started; });
	}
	SetNativeName(info->name);
	status_t result = info->function(info->data);
	quibo::MutexLock guard(info->lock);
	info->done = true;
	info->exitValue = result;
	info->changed.notify_all();
}

// What WaitForWakeUp returns when a test moved its clock (never to callers).
constexpr status_t kClockMoved = 1;

// Sleeps until the real-time deadline or a wake-up, whichever comes first;
// with clock set, also until a test moves the clock it installed.
status_t WaitForWakeUp(bigtime_t deadline, bool clock = false)
{
	ThreadInfo* self = Self();
	quibo::MutexLock guard(self->lock);
	if (clock && self->clockMoved) {
		self->clockMoved = false;
		return kClockMoved;
	}
	while (!self->wakePending) {
		if (deadline == B_INFINITE_TIMEOUT) {
			guard.Wait(self->changed);
		} else {
			bigtime_t left = deadline - RealTime();
			if (left <= 0)
				return B_OK;
			guard.WaitFor(self->changed, std::chrono::microseconds(left));
		}
		if (clock && self->clockMoved) {
			self->clockMoved = false;
			return kClockMoved;
		}
	}
	self->wakePending = false;
	return B_INTERRUPTED;
}

} // namespace

namespace quibo
{
// The monotonic clock without the test's replacement: what deadlines use.
bigtime_t real_time()
{
	return RealTime();
}
} // namespace quibo

bigtime_t system_time()
{
	bigtime_t (*source)() = sTimeSource.load();
	return source ? source() : RealTime();
}

void set_system_time_source(bigtime_t (*source)())
{
	sTimeSource = source;
}

void system_time_changed()
{
	auto tell = [](ThreadInfo* info) {
		quibo::MutexLock guard(info->lock);
		info->clockMoved = true;
		info->changed.notify_all();
	};
	quibo::MutexLock guard(Table().lock);
	for (auto& [id, info] : Table().threads)
		tell(info.get());
	for (ThreadInfo* info = Table().foreign; info; info = info->nextForeign)
		tell(info);
}

status_t snooze(bigtime_t microseconds)
{
	if (microseconds <= 0)
		return B_OK;
	std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
	return B_OK;
}

status_t snooze_until(bigtime_t time, int timebase)
{
	if (timebase != B_SYSTEM_TIMEBASE)
		return B_BAD_VALUE;
	// A test clock shifts what "time" means; the sleep itself is real, and
	// is measured again each time the test moves its clock.
	while (true) {
		bigtime_t delay = time - system_time();
		status_t status = WaitForWakeUp(RealTime() + (delay > 0 ? delay : 0), true);
		if (status != kClockMoved)
			return status;
	}
}

thread_id spawn_thread(thread_func function, const char* name, int32 /*priority*/, void* data)
{
	if (function == nullptr)
		return B_BAD_VALUE;
	auto info = std::make_shared<ThreadInfo>();
	info->id = Table().nextId++;
	info->name = name ? name : "thread";
	info->function = function;
	info->data = data;
	info->spawned = true;
	try {
		// Named before it is started: until then the system shows the
		// spawner's name, and who looks a thread up by name misses it.
		std::thread thread(ThreadMain, info);
		SetNativeName(info->name, thread.native_handle());
		thread.detach();
	} catch (...) {
		return B_NO_MORE_THREADS;
	}
	quibo::MutexLock guard(Table().lock);
	Table().threads[info->id] = info;
	return info->id;
}

status_t resume_thread(thread_id thread)
{
	status_t status = B_BAD_THREAD_ID;
	WithThread(thread, [&](ThreadInfo& info) {
		quibo::MutexLock guard(info.lock);
		if (info.done)
			return;
		if (!info.started)
			info.started = true;
		else
			info.wakePending = true;
		info.changed.notify_all();
		status = B_OK;
	});
	return status;
}

status_t suspend_thread(thread_id thread)
{
	if (thread == Self()->id)
		return WaitForWakeUp(B_INFINITE_TIMEOUT) == B_INTERRUPTED ? B_OK : B_ERROR;
	// Another thread is not stopped where it runs; the following resume
	// ends its next wait, which is the wake-up its caller wants.
	status_t status = B_BAD_THREAD_ID;
	WithThread(thread, [&](ThreadInfo& info) {
		quibo::MutexLock guard(info.lock);
		if (!info.done)
			status = B_OK;
	});
	return status;
}

status_t wait_for_thread(thread_id thread, status_t* exitValue)
{
	std::shared_ptr<ThreadInfo> info;
	{
		quibo::MutexLock guard(Table().lock);
		auto it = Table().threads.find(thread);
		if (it != Table().threads.end())
			info = it->second;
	}
	if (!info || info.get() == tSelf)
		return B_BAD_THREAD_ID;
	{
		quibo::MutexLock guard(info->lock);
		if (!info->started) {
			info->started = true;
			info->changed.notify_all();
		}
		guard.Wait(info->changed, [&] { return info->done; });
		if (exitValue)
			*exitValue = info->exitValue;
	}
	quibo::MutexLock guard(Table().lock);
	Table().threads.erase(thread);
	return B_OK;
}

status_t rename_thread(thread_id thread, const char* name)
{
	if (name == nullptr)
		return B_BAD_VALUE;
	bool found = WithThread(thread, [&](ThreadInfo& info) {
		quibo::MutexLock guard(info.lock);
		info.name = name;
		if (&info == tSelf)
			SetNativeName(info.name);
	});
	return found ? B_OK : B_BAD_THREAD_ID;
}

thread_id find_thread(const char* name)
{
	if (name == nullptr)
		return Self()->id;
	quibo::MutexLock guard(Table().lock);
	for (auto& [id, info] : Table().threads) {
		quibo::MutexLock infoGuard(info->lock);
		if (info->name == name && !info->done)
			return id;
	}
	for (ThreadInfo* info = Table().foreign; info; info = info->nextForeign) {
		quibo::MutexLock infoGuard(info->lock);
		if (info->name == name)
			return info->id;
	}
	return B_NAME_NOT_FOUND;
}

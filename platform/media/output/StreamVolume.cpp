/*
 * Keeps one volume for the whole process behind a single lock and carries changes between those
 * who ask for a volume and the driver that sends it. Set stores the value, marks it as pending,
 * wakes the driver and tells the watchers; the driver then collects it through TakeRequest.
 * Reported brings the server's value the other way and yields to a request still pending.
 */
#include "media/output/StreamVolume.h"

#include "kernel/Mutex.h"
#include "kernel/NoDestructor.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quibo
{

namespace
{

// The server keeps volumes in steps of 1/65536: a report that differs by
// less is the same volume.
constexpr double kSameVolume = 1.0 / 32768;

struct VolumeState {
	Mutex fLock;
	double fVolume GUARDED_BY(fLock) = 1;
	bool fRequested GUARDED_BY(fLock) = false;
	std::vector<std::pair<StreamVolume::Watcher, void*>> fWatchers GUARDED_BY(fLock);
	void (*fWake)(void*) GUARDED_BY(fLock) = nullptr;
	void* fWakeCookie GUARDED_BY(fLock) = nullptr;

	void Tell() REQUIRES(fLock)
	{
		for (const auto& [watcher, cookie] : fWatchers)
			watcher(cookie);
	}
};

VolumeState& state()
{
	static NoDestructor<VolumeState> sState;
	return *sState;
}

} // namespace

double StreamVolume::Get()
{
	VolumeState& s = state();
	MutexLock lock(s.fLock);
	return s.fVolume;
}

status_t StreamVolume::Set(double volume)
{
	// std::clamp would let a NaN through, since its comparisons with the bounds are both false.
	if (std::isnan(volume))
		return B_BAD_VALUE;
	VolumeState& s = state();
	MutexLock lock(s.fLock);
	s.fVolume = std::clamp(volume, 0.0, 1.0);
	s.fRequested = true;
	// Value and flag are stored before the wake, so a driver answering with TakeRequest finds
	// them. Several calls before that leave one request, with the last value.
	if (s.fWake != nullptr)
		s.fWake(s.fWakeCookie);
	s.Tell();
	return B_OK;
}

void StreamVolume::AddWatcher(Watcher watcher, void* cookie)
{
	VolumeState& s = state();
	MutexLock lock(s.fLock);
	s.fWatchers.emplace_back(watcher, cookie);
}

void StreamVolume::RemoveWatcher(Watcher watcher, void* cookie)
{
	VolumeState& s = state();
	MutexLock lock(s.fLock);
	auto found = std::find(s.fWatchers.begin(), s.fWatchers.end(), std::pair(watcher, cookie));
	if (found != s.fWatchers.end())
		s.fWatchers.erase(found);
}

void StreamVolume::SetDriverWake(void (*wake)(void*), void* cookie)
{
	VolumeState& s = state();
	MutexLock lock(s.fLock);
	s.fWake = wake;
	s.fWakeCookie = cookie;
}

bool StreamVolume::TakeRequest(double* volume)
{
	VolumeState& s = state();
	MutexLock lock(s.fLock);
	if (!s.fRequested)
		return false;
	s.fRequested = false;
	*volume = s.fVolume;
	return true;
}

void StreamVolume::Reported(double volume)
{
	VolumeState& s = state();
	MutexLock lock(s.fLock);
	// What was asked and is not sent yet wins over an older report.
	if (s.fRequested || std::fabs(volume - s.fVolume) < kSameVolume)
		return;
	s.fVolume = volume;
	s.Tell();
}

} // namespace quibo

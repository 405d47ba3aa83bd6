// TimeStretch: frames of a track played faster or slower with their pitch
// kept, through the media add-on's stretcher (libavfilter's atempo). At rate
// 1 it holds no filter and passes the frames by untouched, so a file played
// at its own speed is bit for bit what it decoded.
//
// Owned by the track's DecodeAhead; used by one thread at a time (its
// decoding thread, or the player's looper while that thread is held). It
// allocates: never on the sound thread.
#pragma once

#include "media/MediaDefs.h"

namespace quibo
{

struct MediaAddOnTable;
struct MediaTimeStretch;

// The rates a track plays at: output time is input time divided by the rate.
inline constexpr double kMinimumRate = 0.5;
inline constexpr double kMaximumRate = 2.0;
// What the stretcher gives comes from this far ahead of the input time its
// count of frames says (in microseconds of the track's time, at every rate,
// within 6 ms): the filter's first window begins half in.
inline constexpr bigtime_t kTimeStretchLead = 19000;

class TimeStretch
{
public:
	// format: the frames' rate, channels and sample format.
	explicit TimeStretch(const media_raw_audio_format& format);
	~TimeStretch();

	// Drops what it holds and plays at rate from the next frame on. B_OK;
	// B_BAD_VALUE outside kMinimumRate..kMaximumRate (the rate stays);
	// B_MEDIA_NO_HANDLER without the media add-on, B_NO_MEMORY when the
	// filter cannot be set up (then it plays at 1).
	status_t SetRate(double rate);
	double Rate() const { return fRate; }
	// Whether frames go through the filter (the rate is not 1).
	bool IsStretching() const { return fStretch != nullptr; }
	// Drops what it holds, at the same rate: after a seek.
	void Reset();

	// Takes count frames; only while stretching.
	status_t Push(const void* frames, int32 count);
	// No frames follow: what it holds comes out.
	status_t End();
	// At most capacity frames of what is ready: the count, 0 while it wants
	// more, B_LAST_BUFFER_ERROR once everything after End was given.
	int32 Pull(void* frames, int32 capacity);

	TimeStretch(const TimeStretch&) = delete;
	TimeStretch& operator=(const TimeStretch&) = delete;

private:
	void Free();

	media_raw_audio_format fFormat;
	double fRate = 1;
	const MediaAddOnTable* fAddOn = nullptr;
	MediaTimeStretch* fStretch = nullptr;
};

// The rate the steps of the speed commands reach from rate: one step of
// 0.1 up or down, on the tenths, within kMinimumRate..kMaximumRate.
double step_rate(double rate, bool faster);

} // namespace quibo

// BSoundPlayer: one input of the process-wide sound output stream. While
// started, the stream's thread calls the buffer function with the cookie
// for buffers of this player's format and buffer size, and converts and
// mixes what it gets with the other inputs.
//
// Owned by its creator; its methods are called from one thread (the
// player's looper), except that the buffer function runs on the stream's
// thread. Created stopped. Creating, starting and stopping are cheap: the
// stream stays open.
#pragma once

#include "media/MediaDefs.h"

#include <memory>
#include <string>

namespace quibo
{
class AudioInput;
}

using BufferPlayerFunc = void (*)(void* cookie, void* buffer, size_t size,
                                  const media_raw_audio_format& format);
// Not called by this implementation; accepted for its signature.
using EventNotifierFunc = void (*)(void* cookie, int32 what, ...);

class BSoundPlayer
{
public:
	BSoundPlayer(const media_raw_audio_format* format, const char* name = nullptr,
	             BufferPlayerFunc bufferFunction = nullptr, EventNotifierFunc notifier = nullptr,
	             void* cookie = nullptr);
	virtual ~BSoundPlayer();

	// What the stream mixes: float stereo at its rate, in buffers of about
	// 5 ms. A player of this format is mixed as its buffer function gives
	// it, without a conversion on the stream's thread (a track decoding
	// ahead converts into it on its own thread). Opens the stream.
	static media_raw_audio_format OutputFormat();

	// B_OK, or B_MEDIA_BAD_FORMAT for a format the stream cannot convert.
	status_t InitCheck() const { return fInitStatus; }
	const media_raw_audio_format& Format() const { return fFormat; }
	const char* Name() const;

	status_t Start();
	// With block true, returns once the buffer function no longer runs and
	// will not run again until the next Start. flush drops what the stream
	// has converted but not played yet, and what it queued ahead in the
	// sound server past the play point is mixed again without this input,
	// so that the listener hears the stop at once; Start likewise makes a
	// new input heard at once. Without flush it is a pause: what was
	// queued is written over with silence just the same, and the next
	// Start goes on from the frame heard last.
	void Stop(bool block = true, bool flush = true);
	// The buffer function's real data ended after this many frames, counted
	// from the last Start: the stop that follows lets what was queued
	// before that point play out, and the next input to start (the next
	// file of a list) is joined right after it, over the silence the
	// buffer function gave past the end.
	void SetDataEnd(int64 frames);
	bool IsPlaying() const;
	// How long until what the buffer function gives next is heard: what
	// the output and the sound server hold. Any thread.
	bigtime_t Latency() const;
	// Names what this player plays in the desktop's sound settings (the
	// output's stream is shared: the latest name shows).
	void SetStreamName(const std::string& name);

	// The factor this player's samples are mixed at (1, the default,
	// leaves them untouched), heard from the next period on. Any thread.
	void SetVolume(float volume);
	float Volume() const;

	void SetCookie(void* cookie);
	void* Cookie() const;
	// Without data the buffer function is not called and the input is
	// silent.
	void SetHasData(bool hasData);
	bool HasData() const;

	BSoundPlayer(const BSoundPlayer&) = delete;
	BSoundPlayer& operator=(const BSoundPlayer&) = delete;

private:
	media_raw_audio_format fFormat;
	std::string fName;
	status_t fInitStatus;
	bool fEnded = false;
	std::unique_ptr<quibo::AudioInput> fInput;
};

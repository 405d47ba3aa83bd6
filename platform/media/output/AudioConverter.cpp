/*
 * Decodes raw interleaved samples to float and, where the rate or channel count calls for it, runs
 * them through a resampler. The constructor picks the path once: without a resampler Convert
 * decodes straight into the caller's buffer, with one it decodes into fFrames and the resampler
 * writes the caller's buffer. A failed setup stays in fInitStatus, and Convert then gives 0
 * frames. Convert and Reset both overwrite fFrames and advance the resampler's state, so their
 * calls must not overlap.
 */
#include "media/output/AudioConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

namespace quibo
{

namespace
{

// Integers are divided by half their range, so silence is 0 and the lowest value is -1: for uint8,
// 0 gives -1, 128 gives 0 and 255 gives 0.9921875. Float samples pass unscaled and unclamped.
template <typename Sample, bool kSwap>
float load_sample(const uint8* data)
{
	Sample value;
	// Copied rather than read through a cast pointer, since data need not be aligned for Sample.
	memcpy(&value, data, sizeof(value));
	// The bytes are swapped as an unsigned integer, which works for float samples too; one-byte
	// samples have no order to swap.
	if constexpr (kSwap && sizeof(Sample) == 2) {
		uint16 bits;
		memcpy(&bits, &value, 2);
		bits = __builtin_bswap16(bits);
		memcpy(&value, &bits, 2);
	} else if constexpr (kSwap && sizeof(Sample) == 4) {
		uint32 bits;
		memcpy(&bits, &value, 4);
		bits = __builtin_bswap32(bits);
		memcpy(&value, &bits, 4);
	}
	if constexpr (std::is_same_v<Sample, uint8>)
		return (int(value) - 128) * (1.f / 128);
	else if constexpr (std::is_same_v<Sample, int8>)
		return value * (1.f / 128);
	else if constexpr (std::is_same_v<Sample, int16>)
		return value * (1.f / 32768);
	else if constexpr (std::is_same_v<Sample, int32>)
		return float(value * (1.0 / 2147483648.0));
	else
		return value;
}

// Interleaved samples to float: mono is doubled to stereo, every other
// count of channels is kept as it is (the resampler mixes more than two
// down).
template <typename Sample, bool kSwap>
void to_float(const uint8* data, float* out, int32 count, uint32 channels)
{
	constexpr size_t kSize = sizeof(Sample);
	// Mono writes 2 * count floats, so out needs room for stereo even though the input has one
	// channel.
	if (channels == 1) {
		for (int32 i = 0; i < count; i++, data += kSize)
			out[2 * i] = out[2 * i + 1] = load_sample<Sample, kSwap>(data);
		return;
	}
	size_t samples = size_t(count) * channels;
	for (size_t i = 0; i < samples; i++, data += kSize)
		out[i] = load_sample<Sample, kSwap>(data);
}

template <bool kSwap>
void convert_buffer(const uint8* data, float* out, int32 count,
                    const media_raw_audio_format& format)
{
	// A format outside these five would leave out unwritten; the constructor refuses such formats,
	// so Convert returns before it gets here.
	switch (format.format) {
	case B_AUDIO_UCHAR:
		return to_float<uint8, kSwap>(data, out, count, format.channel_count);
	case B_AUDIO_CHAR:
		return to_float<int8, kSwap>(data, out, count, format.channel_count);
	case B_AUDIO_SHORT:
		return to_float<int16, kSwap>(data, out, count, format.channel_count);
	case B_AUDIO_INT:
		return to_float<int32, kSwap>(data, out, count, format.channel_count);
	case B_AUDIO_FLOAT:
		return to_float<float, kSwap>(data, out, count, format.channel_count);
	}
}

// Pushed through the resampler by Reset: more than its filter holds.
constexpr int32 kResetFrames = 1024;

} // namespace

bool AudioConverter::IsOutputFormat(const media_raw_audio_format& format, float outputRate)
{
	// A byte order of 0 counts as the host's, as in Convert. Rates are compared as whole Hz, so
	// 44100.4 matches 44100.
	return format.format == B_AUDIO_FLOAT && format.channel_count == 2 &&
	       (format.byte_order == 0 || format.byte_order == B_MEDIA_HOST_ENDIAN) &&
	       std::lround(double(format.frame_rate)) == std::lround(double(outputRate));
}

media_raw_audio_format AudioConverter::OutputFormat(float outputRate, int32 bufferFrames)
{
	media_raw_audio_format format;
	format.frame_rate = outputRate;
	format.channel_count = 2;
	format.format = B_AUDIO_FLOAT;
	format.byte_order = B_MEDIA_HOST_ENDIAN;
	format.buffer_size = size_t(std::max(bufferFrames, 1)) * 2 * sizeof(float);
	return format;
}

AudioConverter::AudioConverter(const media_raw_audio_format& from, float outputRate,
                               AudioResamplerSource resamplers)
    : fFormat(from), fChannels(from.channel_count <= 2 ? 2 : from.channel_count)
{
	// At least 1, so that a channel count of 0 cannot divide by zero before the format is checked
	// below. For 16-bit stereo a frame is 4 bytes, and a 4096-byte buffer holds 1024 frames.
	size_t frameBytes = std::max<size_t>(media_sample_size(from.format) * from.channel_count, 1);
	fInputFrames = int32(std::max<size_t>(from.buffer_size / frameBytes, 1));
	fOutputCapacity = fInputFrames;
	int inRate = int(std::lround(double(from.frame_rate)));
	int outRate = int(std::lround(double(outputRate)));
	bool known = from.format == B_AUDIO_UCHAR || from.format == B_AUDIO_CHAR ||
	             from.format == B_AUDIO_SHORT || from.format == B_AUDIO_INT ||
	             from.format == B_AUDIO_FLOAT;
	if (!known || from.channel_count == 0 || inRate <= 0 || outRate <= 0) {
		fInitStatus = B_MEDIA_BAD_FORMAT;
		return;
	}
	fRatio = double(outRate) / inRate;
	// Mono at the output's rate ends here too: fChannels is already 2 for it, and decoding does
	// the doubling.
	if (inRate == outRate && fChannels == 2)
		return;
	// Loaded here, never on the stream's thread: that one only runs it.
	std::string what = "play sound of " + std::to_string(inRate) + " Hz, " +
	                   std::to_string(from.channel_count) + " channels at " +
	                   std::to_string(outRate) + " Hz";
	fCalls = resamplers != nullptr ? resamplers(what.c_str()) : nullptr;
	if (fCalls == nullptr) {
		fInitStatus = B_MEDIA_NO_HANDLER;
		return;
	}
	fResampler = fCalls->make(inRate, outRate, fChannels);
	if (fResampler == nullptr) {
		fInitStatus = B_NO_MEMORY;
		return;
	}
	fFrames.reset(new float[size_t(fInputFrames) * fChannels]);
	// What one buffer can give, with the filter's delay on top.
	fOutputCapacity = int32(int64(fInputFrames) * outRate / inRate) + 512;
	// Stereo whatever fChannels is, as the resampler's output is. For 1024 frames from 44100 to
	// 48000 Hz the capacity is 1114 + 512 = 1626 frames.
	fDiscard.reset(new float[size_t(fOutputCapacity) * 2]);
	// Run on whole buffers here, so that the resampler's own buffers are
	// allocated before the stream's thread uses it; what comes out is
	// silence.
	std::fill(fFrames.get(), fFrames.get() + size_t(fInputFrames) * fChannels, 0.f);
	for (int i = 0; i < 3; i++)
		Resample(fInputFrames, fDiscard.get());
	Reset();
}

AudioConverter::~AudioConverter()
{
	if (fResampler != nullptr)
		fCalls->destroy(fResampler);
}

int32 AudioConverter::Resample(int32 frames, float* out)
{
	// The capacity bounds what is written to out; a negative result is turned into 0 frames, so
	// callers can add up the counts.
	int32 result = fCalls->resample(fResampler, out, fOutputCapacity, fFrames.get(), frames);
	return result > 0 ? result : 0;
}

int32 AudioConverter::Convert(const void* data, int32 frames, float* out)
{
	// Frames beyond one input buffer are dropped, not kept for the next call; fFrames has no room
	// for more.
	frames = std::clamp(frames, 0, fInputFrames);
	if (fInitStatus != B_OK)
		return 0;
	const uint8* bytes = static_cast<const uint8*>(data);
	float* into = fResampler != nullptr ? fFrames.get() : out;
	if (fFormat.byte_order != 0 && fFormat.byte_order != B_MEDIA_HOST_ENDIAN)
		convert_buffer<true>(bytes, into, frames, fFormat);
	else
		convert_buffer<false>(bytes, into, frames, fFormat);
	return fResampler != nullptr ? Resample(frames, out) : frames;
}

void AudioConverter::Reset()
{
	if (fResampler == nullptr)
		return;
	// fFrames still holds the last input, so it must be cleared before it is pushed as silence.
	std::fill(fFrames.get(), fFrames.get() + size_t(fInputFrames) * fChannels, 0.f);
	// Whole buffers are pushed until at least kResetFrames went in: with 480 input frames that
	// takes three rounds, 1440 frames.
	for (int32 pushed = 0; pushed < kResetFrames; pushed += fInputFrames)
		Resample(fInputFrames, fDiscard.get());
}

} // namespace quibo

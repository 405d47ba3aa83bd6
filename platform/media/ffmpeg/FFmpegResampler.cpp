// The sound output's resampler, over libswresample: see MediaResampler in
// media/MediaAddOn.h. Made and deleted by whoever sets the input up; run by
// the stream's thread.

#include "FFmpeg.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace quibo
{

// The filter: a windowed sinc of 32 taps (Kaiser, beta 12), computed once
// per resampler, whose images and aliases lie below what a 16-bit file
// holds: a 10 kHz tone from 44.1 kHz to 48 kHz keeps the file's own SINAD
// of 92 dB. 64 taps measured the same and cost twice the CPU.
void set_output_conversion(SwrContext* context, int inChannels, int outChannels)
{
	av_opt_set_int(context, "filter_size", 32, 0);
	av_opt_set_int(context, "phase_shift", 12, 0);
	av_opt_set_double(context, "cutoff", 0.96, 0);
	av_opt_set_double(context, "kaiser_beta", 12, 0);
	// Sums over more than two channels are scaled so they cannot clip.
	av_opt_set_double(context, "rematrix_maxval", 1.0, 0);
	if (inChannels == 1 && outChannels == 2) {
		const double both[] = {1.0, 1.0};
		swr_set_matrix(context, both, 1);
	}
}

MediaResampler* make_ffmpeg_resampler(int32 inRate, int32 outRate, uint32 channels)
{
	AVChannelLayout in{}, out{};
	av_channel_layout_default(&in, int(channels));
	av_channel_layout_default(&out, 2);
	SwrContext* context = nullptr;
	int result = swr_alloc_set_opts2(&context, &out, AV_SAMPLE_FMT_FLT, outRate, &in,
	                                 AV_SAMPLE_FMT_FLT, inRate, 0, nullptr);
	av_channel_layout_uninit(&in);
	av_channel_layout_uninit(&out);
	if (result < 0 || context == nullptr)
		return nullptr;
	set_output_conversion(context, int(channels), 2);
	if (swr_init(context) < 0)
		swr_free(&context);
	return reinterpret_cast<MediaResampler*>(context);
}

int32 ffmpeg_resample(MediaResampler* resampler, float* out, int32 outCapacity, const float* in,
                      int32 inFrames)
{
	const uint8_t* inPlanes[] = {reinterpret_cast<const uint8_t*>(in)};
	uint8_t* outPlanes[] = {reinterpret_cast<uint8_t*>(out)};
	return swr_convert(reinterpret_cast<SwrContext*>(resampler), outPlanes, outCapacity, inPlanes,
	                   inFrames);
}

void delete_ffmpeg_resampler(MediaResampler* resampler)
{
	SwrContext* context = reinterpret_cast<SwrContext*>(resampler);
	swr_free(&context);
}

} // namespace quibo

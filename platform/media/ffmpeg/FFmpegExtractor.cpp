// The built-in extractor: libavformat demuxes, libavcodec decodes,
// libswresample interleaves and converts what the sound output cannot take.
//
// Safety: only the "file" protocol, and only demuxers that read one file and
// never open another (no HLS, concat, image sequences or playlists), chosen
// by our own probe with a minimum score so that text and random bytes are not
// taken for audio whatever their name.

#include "FFmpeg.h"
#include "FFmpegBounds.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace quibo
{

namespace
{

// Every demuxer named here reads its own file only. mov can follow external
// data references, but only with its "enable_drefs" option, which stays off.
constexpr const char* kDemuxers = "wav,w64,flac,mp3,ogg,mov,matroska,aac,aiff,au,caf,wv,ape,tta,"
                                  "asf,amr,ac3,eac3,dts,mpc,mpc8,voc,rf64";
// Below this score FFmpeg has guessed from the name alone.
constexpr int kMinimumProbeScore = AVPROBE_SCORE_RETRY;
// Bad packets in a row that we skip before calling it the end of the data.
constexpr int kMaxDecodeErrors = 32;
constexpr bigtime_t kMicroseconds = 1000000;
// Beyond what any decoder delivers: a header that claims more is damaged,
// and the buffer arithmetic never has to hold such numbers.
constexpr int kMaxSampleRate = 768000;
constexpr int kMaxChannels = 64;
// Seeks aim no further than this (about 31 years), so that no time
// arithmetic can overflow.
constexpr bigtime_t kMaxSeekTime = bigtime_t(1) << 50;

bool plausible_audio(int rate, int channels)
{
	return rate > 0 && rate <= kMaxSampleRate && channels > 0 && channels <= kMaxChannels;
}

// a - b, held at the ends of int64 instead of overflowing.
int64 saturated_difference(int64 a, int64 b)
{
	int64 difference;
	if (!__builtin_sub_overflow(a, b, &difference))
		return difference;
	return b < 0 ? INT64_MAX : INT64_MIN;
}

struct FormatContextDeleter {
	void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextDeleter {
	void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
	void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
	void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerDeleter {
	void operator()(SwrContext* context) const { swr_free(&context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Resampler = std::unique_ptr<SwrContext, ResamplerDeleter>;

struct Dictionary {
	~Dictionary() { av_dict_free(&fEntries); }
	AVDictionary* fEntries = nullptr;
};

void quiet_ffmpeg_once()
{
	static const bool once = [] {
		av_log_set_level(getenv("QUIBO_MEDIA_DEBUG") ? AV_LOG_VERBOSE : AV_LOG_QUIET);
		return true;
	}();
	(void)once;
}

// The probe reads a small window first and grows it only while one of our
// demuxers could still take the file: none of them takes text, so a
// playlist is refused after one window, not after FFmpeg's whole megabyte.
constexpr int kFirstProbeWindow = 4096;
constexpr int kLastProbeWindow = 1 << 20;
constexpr int kId3HeaderSize = 10;

// Valid UTF-8 (ASCII among it) without control characters but tab, line
// feed, form feed and carriage return. A sequence cut at the end counts.
bool is_text(const uint8* bytes, size_t size)
{
	for (size_t i = 0; i < size;) {
		uint8 c = bytes[i];
		if (c < 0x80) {
			if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7f)
				return false;
			i++;
			continue;
		}
		size_t length = c >= 0xc2 && c <= 0xdf   ? 2
		                : c >= 0xe0 && c <= 0xef ? 3
		                : c >= 0xf0 && c <= 0xf4 ? 4
		                                         : 0;
		if (length == 0)
			return false;
		for (size_t k = 1; k < length && i + k < size; k++) {
			if ((bytes[i + k] & 0xc0) != 0x80)
				return false;
		}
		i += length;
	}
	return true;
}

// Where the data starts after the ID3v2 tags a file may begin with (MP3
// files with cover art carry tags of hundreds of kilobytes). The demuxer
// reads the tags itself later; the probe only looks past them.
int64 skip_id3v2(AVIOContext* io)
{
	int64 offset = 0;
	for (int tags = 0; tags < 4; tags++) {
		uint8 header[kId3HeaderSize];
		if (avio_seek(io, offset, SEEK_SET) < 0 ||
		    avio_read(io, header, kId3HeaderSize) != kId3HeaderSize ||
		    memcmp(header, "ID3", 3) != 0 || header[3] == 0xff || header[4] == 0xff ||
		    ((header[6] | header[7] | header[8] | header[9]) & 0x80) != 0)
			break;
		int64 size = (int64(header[6]) << 21) | (header[7] << 14) | (header[8] << 7) | header[9];
		bool footer = (header[5] & 0x10) != 0;
		offset += kId3HeaderSize + size + (footer ? kId3HeaderSize : 0);
	}
	avio_seek(io, offset, SEEK_SET);
	return offset;
}

// Looks at the file's first bytes through io.
status_t probe(const char* path, AVIOContext* io, const AVInputFormat** format)
{
	skip_id3v2(io);
	std::vector<uint8> window;
	int size = 0, score = 0;
	*format = nullptr;
	for (int wanted = kFirstProbeWindow;; wanted *= 4) {
		window.resize(size_t(wanted) + AVPROBE_PADDING_SIZE);
		int got = avio_read(io, window.data() + size, wanted - size);
		size += std::max(got, 0);
		std::fill(window.begin() + size, window.end(), 0);
		bool last =
		        size < wanted || wanted >= kLastProbeWindow || is_text(window.data(), size_t(size));
		AVProbeData data{path, window.data(), size, nullptr};
		// Short of the last window, only a sure match counts.
		score = last ? 0 : AVPROBE_SCORE_RETRY;
		*format = av_probe_input_format2(&data, 1, &score);
		if (*format != nullptr || last)
			break;
	}
	if (score < kMinimumProbeScore || *format == nullptr)
		return B_MEDIA_NO_HANDLER;
	if (av_match_list((*format)->name, kDemuxers, ',') <= 0)
		return B_MEDIA_NO_HANDLER;
	return B_OK;
}

bool is_pcm(AVCodecID codec)
{
	return codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT;
}

uint32 sample_format_code(AVSampleFormat format)
{
	switch (av_get_packed_sample_fmt(format)) {
	case AV_SAMPLE_FMT_U8:
		return B_AUDIO_UCHAR;
	case AV_SAMPLE_FMT_S16:
		return B_AUDIO_SHORT;
	case AV_SAMPLE_FMT_S32:
		return B_AUDIO_INT;
	case AV_SAMPLE_FMT_FLT:
		return B_AUDIO_FLOAT;
	default:
		return 0;
	}
}

// PCM in a container whose header gives rate, channels and length needs no
// further probing, which for WAV would read much of the file and delay the
// start of every track by milliseconds.
bool header_tells_all(const AVFormatContext* context)
{
	for (unsigned i = 0; i < context->nb_streams; i++) {
		const AVCodecParameters* parameters = context->streams[i]->codecpar;
		if (!is_pcm(parameters->codec_id) ||
		    !plausible_audio(parameters->sample_rate, parameters->ch_layout.nb_channels))
			return false;
	}
	return context->nb_streams > 0;
}

// FFmpeg's reads through the kit's bytes: a position of our own over
// ByteSource::ReadAt.
struct ByteReader {
	std::shared_ptr<ByteSource> fBytes;
	int64 fPosition = 0;

	static int Read(void* opaque, uint8* buffer, int size)
	{
		auto* self = static_cast<ByteReader*>(opaque);
		int64 got = self->fBytes->ReadAt(self->fPosition, buffer, size);
		if (got < 0)
			return AVERROR(int(-got));
		if (got == 0)
			return AVERROR_EOF;
		self->fPosition += got;
		return int(got);
	}

	static int64_t Seek(void* opaque, int64_t offset, int whence)
	{
		auto* self = static_cast<ByteReader*>(opaque);
		int64 size = self->fBytes->Size();
		switch (whence & ~AVSEEK_FORCE) {
		case AVSEEK_SIZE:
			return size;
		case SEEK_SET:
			break;
		case SEEK_CUR:
			offset += self->fPosition;
			break;
		case SEEK_END:
			offset += size;
			break;
		default:
			return AVERROR(EINVAL);
		}
		if (offset < 0)
			return AVERROR(EINVAL);
		self->fPosition = offset;
		return offset;
	}
};

constexpr int kByteReaderBuffer = 64 * 1024;

struct IoContextDeleter {
	void operator()(AVIOContext* io) const
	{
		av_freep(&io->buffer);
		avio_context_free(&io);
	}
};
using IoContext = std::unique_ptr<AVIOContext, IoContextDeleter>;

// The probe reads the file as the demuxer will: through the kit's bytes
// when given (the one descriptor of the file), else with FFmpeg's own
// reads of the path.
status_t probe(const char* path, const std::shared_ptr<ByteSource>& bytes,
               const AVInputFormat** format)
{
	if (bytes) {
		ByteReader reader{bytes};
		auto* buffer = static_cast<uint8*>(av_malloc(kByteReaderBuffer));
		if (buffer == nullptr)
			return B_NO_MEMORY;
		IoContext io(avio_alloc_context(buffer, kByteReaderBuffer, 0, &reader, ByteReader::Read,
		                                nullptr, ByteReader::Seek));
		if (!io) {
			av_free(buffer);
			return B_NO_MEMORY;
		}
		return probe(path, io.get(), format);
	}
	Dictionary options;
	av_dict_set(&options.fEntries, "protocol_whitelist", "file", 0);
	AVIOContext* io = nullptr;
	if (avio_open2(&io, path, AVIO_FLAG_READ, nullptr, &options.fEntries) < 0)
		return B_MEDIA_NO_HANDLER;
	status_t status = probe(path, io, format);
	avio_closep(&io);
	return status;
}

// The demuxer, shared by the tracks of one file. The format context goes
// before the reads it uses (members end in reverse order).
struct Demuxer {
	ByteReader fReader;
	IoContext fIo;
	FormatContext fContext;
	// Set once a track has read packets: the next track starts over.
	bool fRead = false;

	// FFmpeg's own reads of the file, or through bytes when given.
	bool SetUpReads(std::shared_ptr<ByteSource> bytes, AVFormatContext* context)
	{
		if (!bytes)
			return true;
		fReader.fBytes = std::move(bytes);
		auto* buffer = static_cast<uint8*>(av_malloc(kByteReaderBuffer));
		if (buffer == nullptr)
			return false;
		fIo.reset(avio_alloc_context(buffer, kByteReaderBuffer, 0, &fReader, ByteReader::Read,
		                             nullptr, ByteReader::Seek));
		if (!fIo) {
			av_free(buffer);
			return false;
		}
		context->pb = fIo.get();
		return true;
	}
};

class FFmpegTrack : public TrackSource
{
public:
	FFmpegTrack(std::shared_ptr<Demuxer> demuxer, int index);

	status_t EncodedFormat(media_format* format) const override;
	status_t DecodedFormat(media_format* format) override;
	status_t ReadFrames(void* buffer, int64* frames, media_header* header) override;
	status_t SeekToTime(bigtime_t* time, int32 flags) override;
	bigtime_t CurrentTime() const override;
	bigtime_t Duration() const override;

private:
	bool IsAudio() const { return fStream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; }
	status_t Prepare();
	status_t ChooseOutput();
	status_t DecodeNext();
	status_t TakeFrame();
	status_t SetUpResampler();
	bool Drain();
	// Delivers float stereo at rate from now on, when nothing was given
	// since the pending frame was decoded: false when it cannot.
	bool DeliverOutputFormat(int rate);
	void DropPending(int64 frames);

	std::shared_ptr<Demuxer> fDemuxer;
	AVFormatContext* fFormat;
	AVStream* fStream;
	int fIndex;
	status_t fReady = B_MEDIA_BAD_FORMAT;

	CodecContext fCodec;
	Packet fPacket;
	Frame fFrame;
	Resampler fResampler;
	bool fFlushing = false;
	bool fEnded = false;
	int fErrors = 0;

	// What ReadFrames delivers.
	AVSampleFormat fOutFormat = AV_SAMPLE_FMT_NONE;
	int fChannels = 0;
	int fRate = 0;
	// Asked for the sound output's format, and delivering it.
	bool fOutputFormat = false;
	size_t fFrameBytes = 0;
	int64 fBufferFrames = 0;
	// What the resampler was set up for.
	AVSampleFormat fInFormat = AV_SAMPLE_FMT_NONE;
	int fInRate = 0;
	int fInChannels = 0;

	// Decoded frames not yet delivered: in fFrame itself, or converted.
	std::vector<uint8> fConverted;
	const uint8* fPending = nullptr;
	int64 fPendingFrames = 0;
	// The pending frames are all of the frame in fFrame, none given yet.
	bool fPendingWhole = false;
	// The time of the next frame: fBaseTime plus fBaseFrames at fRate.
	bigtime_t fBaseTime = 0;
	int64 fBaseFrames = 0;
	int64 fStartTime = 0;
};

FFmpegTrack::FFmpegTrack(std::shared_ptr<Demuxer> demuxer, int index)
    : fDemuxer(std::move(demuxer)), fFormat(fDemuxer->fContext.get()),
      fStream(fFormat->streams[index]), fIndex(index)
{
	fStartTime = fStream->start_time != AV_NOPTS_VALUE ? fStream->start_time : 0;
	if (IsAudio())
		fReady = Prepare();
}

status_t FFmpegTrack::Prepare()
{
	const AVCodecParameters* parameters = fStream->codecpar;
	const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
	// A WAV header of zero bits a sample maps to no codec, so no decoder.
	if (decoder == nullptr ||
	    !plausible_audio(parameters->sample_rate, parameters->ch_layout.nb_channels))
		return B_MEDIA_BAD_FORMAT;
	fCodec.reset(avcodec_alloc_context3(decoder));
	fPacket.reset(av_packet_alloc());
	fFrame.reset(av_frame_alloc());
	if (!fCodec || !fPacket || !fFrame)
		return B_NO_MEMORY;
	if (avcodec_parameters_to_context(fCodec.get(), parameters) < 0)
		return B_MEDIA_BAD_FORMAT;
	fCodec->pkt_timebase = fStream->time_base;
	if (avcodec_open2(fCodec.get(), decoder, nullptr) < 0)
		return B_MEDIA_BAD_FORMAT;
	for (unsigned i = 0; i < fFormat->nb_streams; i++)
		fFormat->streams[i]->discard = int(i) == fIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
	if (fDemuxer->fRead)
		av_seek_frame(fFormat, -1, fFormat->start_time != AV_NOPTS_VALUE ? fFormat->start_time : 0,
		              AVSEEK_FLAG_BACKWARD);
	fDemuxer->fRead = true;
	// A track is audio only when it really decodes: containers guessed from
	// damaged data can claim streams that never yield a sample.
	fReady = B_OK;
	status_t status = DecodeNext();
	fReady = B_MEDIA_BAD_FORMAT;
	return status == B_OK ? B_OK : B_MEDIA_BAD_FORMAT;
}

// Decided by the first decoded frame, which TakeFrame() then delivers.
status_t FFmpegTrack::ChooseOutput()
{
	const AVFrame* frame = fFrame.get();
	fRate = frame->sample_rate;
	fChannels = frame->ch_layout.nb_channels;
	fOutFormat = av_get_packed_sample_fmt(AVSampleFormat(frame->format));
	const AVCodecParameters* parameters = fStream->codecpar;
	bool is24Bit = parameters->bits_per_raw_sample == 24 || parameters->bits_per_coded_sample == 24;
	if (sample_format_code(fOutFormat) == 0 || is24Bit)
		fOutFormat = AV_SAMPLE_FMT_FLT;
	if (!plausible_audio(fRate, fChannels)) {
		fRate = 0;
		return B_MEDIA_BAD_FORMAT;
	}
	// In 64 bits, though the limits above keep every product small.
	fFrameBytes = size_t(av_get_bytes_per_sample(fOutFormat)) * size_t(fChannels);
	// About 5 ms a buffer: small buffers keep the silence at the end of a
	// file, and the delay before the first sound, short.
	fBufferFrames = 256 * ((int64(fRate) + 47999) / 48000);
	// Room for the largest decoded frames, so that the sound output's
	// thread does not have to grow this while it plays.
	fConverted.reserve(std::max<size_t>(16384, size_t(std::max(frame->nb_samples, 0)) * 4) *
	                   fFrameBytes);
	return B_OK;
}

status_t FFmpegTrack::SetUpResampler()
{
	const AVFrame* frame = fFrame.get();
	AVSampleFormat in = AVSampleFormat(frame->format);
	int channels = frame->ch_layout.nb_channels;
	if (fResampler && in == fInFormat && frame->sample_rate == fInRate && channels == fInChannels)
		return B_OK;
	AVChannelLayout inLayout{}, outLayout{};
	av_channel_layout_default(&inLayout, channels);
	av_channel_layout_default(&outLayout, fChannels);
	SwrContext* context = nullptr;
	int result = swr_alloc_set_opts2(&context, &outLayout, fOutFormat, fRate, &inLayout, in,
	                                 frame->sample_rate, 0, nullptr);
	fResampler.reset(context);
	if (result >= 0 && fOutputFormat)
		set_output_conversion(context, channels, fChannels);
	if (result < 0 || swr_init(context) < 0)
		return B_MEDIA_BAD_FORMAT;
	fInFormat = in;
	fInRate = frame->sample_rate;
	fInChannels = channels;
	return B_OK;
}

// Makes the decoded frame in fFrame the pending data, converted when the
// delivered format differs.
status_t FFmpegTrack::TakeFrame()
{
	AVFrame* frame = fFrame.get();
	if (fRate == 0 && ChooseOutput() != B_OK)
		return B_MEDIA_BAD_FORMAT;
	if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
		fBaseTime = std::max<int64>(
		        0, av_rescale_q(saturated_difference(frame->best_effort_timestamp, fStartTime),
		                        fStream->time_base, AVRational{1, kMicroseconds}));
		fBaseFrames = 0;
	}
	bool direct = frame->format == fOutFormat && frame->sample_rate == fRate &&
	              frame->ch_layout.nb_channels == fChannels;
	fPendingWhole = true;
	if (direct) {
		fPending = frame->data[0];
		fPendingFrames = frame->nb_samples;
		return B_OK;
	}
	if (SetUpResampler() != B_OK)
		return B_MEDIA_BAD_FORMAT;
	int capacity = swr_get_out_samples(fResampler.get(), frame->nb_samples);
	if (capacity < 0)
		return B_MEDIA_BAD_FORMAT;
	size_t bytes = size_t(capacity) * fFrameBytes;
	if (fConverted.size() < bytes)
		fConverted.resize(std::max(bytes, fConverted.capacity()));
	uint8* out = fConverted.data();
	// The frame is kept until the next is decoded, so that it can be
	// converted again into another format asked for before any is given.
	int converted = swr_convert(fResampler.get(), &out, capacity,
	                            const_cast<const uint8**>(frame->extended_data), frame->nb_samples);
	if (converted < 0)
		return B_MEDIA_BAD_FORMAT;
	fPending = fConverted.data();
	fPendingFrames = converted;
	return B_OK;
}

// Decodes until there are pending frames, or the data ends.
status_t FFmpegTrack::DecodeNext()
{
	if (fReady != B_OK)
		return fReady;
	av_frame_unref(fFrame.get());
	fPending = nullptr;
	fPendingFrames = 0;
	while (!fEnded) {
		int result = avcodec_receive_frame(fCodec.get(), fFrame.get());
		if (result == 0) {
			if (TakeFrame() != B_OK) {
				fEnded = true;
				break;
			}
			if (fPendingFrames > 0)
				return B_OK;
			av_frame_unref(fFrame.get());
			continue;
		}
		if (result == AVERROR_EOF || (fFlushing && result == AVERROR(EAGAIN))) {
			fEnded = true;
			break;
		}
		if (result != AVERROR(EAGAIN)) {
			if (++fErrors > kMaxDecodeErrors)
				fEnded = true;
			continue;
		}
		if (av_read_frame(fFormat, fPacket.get()) < 0) {
			// End of the file, or it can no longer be read: what the decoder
			// still holds comes out, then the data ends.
			fFlushing = true;
			avcodec_send_packet(fCodec.get(), nullptr);
			continue;
		}
		if (fPacket->stream_index == fIndex) {
			result = avcodec_send_packet(fCodec.get(), fPacket.get());
			if (result < 0 && result != AVERROR(EAGAIN) && ++fErrors > kMaxDecodeErrors)
				fEnded = true;
			else if (result >= 0)
				fErrors = 0;
		}
		av_packet_unref(fPacket.get());
	}
	if (Drain())
		return B_OK;
	return B_LAST_BUFFER_ERROR;
}

// At the end of the data: what the resampler's filter still holds, the
// last frames of the file.
bool FFmpegTrack::Drain()
{
	if (!fResampler || fInRate == fRate)
		return false;
	int capacity = swr_get_out_samples(fResampler.get(), 0);
	if (capacity <= 0)
		return false;
	size_t bytes = size_t(capacity) * fFrameBytes;
	if (fConverted.size() < bytes)
		fConverted.resize(std::max(bytes, fConverted.capacity()));
	uint8* out = fConverted.data();
	int drained = swr_convert(fResampler.get(), &out, capacity, nullptr, 0);
	if (drained <= 0)
		return false;
	fPending = fConverted.data();
	fPendingFrames = drained;
	fPendingWhole = false;
	return true;
}

bool FFmpegTrack::DeliverOutputFormat(int rate)
{
	if (fOutputFormat && rate == fRate)
		return true;
	AVFrame* frame = fFrame.get();
	if (!fPendingWhole || frame->nb_samples <= 0 || frame->data[0] == nullptr ||
	    !plausible_audio(rate, 2))
		return false;
	fOutFormat = AV_SAMPLE_FMT_FLT;
	fChannels = 2;
	fRate = rate;
	fOutputFormat = true;
	fFrameBytes = 2 * sizeof(float);
	fBufferFrames = 256 * ((int64(fRate) + 47999) / 48000);
	fConverted.reserve(std::max<size_t>(16384, size_t(std::max(frame->nb_samples, 0)) * 4) *
	                   fFrameBytes);
	fResampler.reset();
	return TakeFrame() == B_OK;
}

void FFmpegTrack::DropPending(int64 frames)
{
	frames = std::min(frames, fPendingFrames);
	if (frames > 0)
		fPendingWhole = false;
	fPending += frames * fFrameBytes;
	fPendingFrames -= frames;
	fBaseFrames += frames;
}

status_t FFmpegTrack::EncodedFormat(media_format* format) const
{
	*format = media_format();
	const AVCodecParameters* parameters = fStream->codecpar;
	switch (parameters->codec_type) {
	case AVMEDIA_TYPE_AUDIO: {
		if (fReady != B_OK && is_pcm(parameters->codec_id))
			return fReady;
		format->type = is_pcm(parameters->codec_id) ? B_MEDIA_RAW_AUDIO : B_MEDIA_ENCODED_AUDIO;
		media_raw_audio_format& raw = format->u.raw_audio;
		raw.frame_rate = float(parameters->sample_rate);
		raw.channel_count = uint32(std::max(parameters->ch_layout.nb_channels, 0));
		raw.format = sample_format_code(AVSampleFormat(parameters->format));
		raw.byte_order = B_MEDIA_HOST_ENDIAN;
		format->u.encoded_audio.output = raw;
		format->u.encoded_audio.encoding = uint32(parameters->codec_id);
		format->u.encoded_audio.bit_rate = int32(std::min<int64>(parameters->bit_rate, INT32_MAX));
		format->u.encoded_audio.frame_size = size_t(std::max(parameters->frame_size, 0));
		return B_OK;
	}
	case AVMEDIA_TYPE_VIDEO:
		format->type = parameters->codec_id == AV_CODEC_ID_RAWVIDEO ? B_MEDIA_RAW_VIDEO
		                                                            : B_MEDIA_ENCODED_VIDEO;
		return B_OK;
	case AVMEDIA_TYPE_SUBTITLE:
		format->type = B_MEDIA_TEXT;
		return B_OK;
	default:
		format->type = B_MEDIA_UNKNOWN_TYPE;
		return B_OK;
	}
}

status_t FFmpegTrack::DecodedFormat(media_format* format)
{
	if (!IsAudio() || fRate == 0)
		return B_MEDIA_BAD_FORMAT;
	// This decoder delivers its own format, or the sound output's (float
	// stereo at a rate) when that is asked for before a frame was given:
	// then one pass converts the samples, the channels and the rate.
	const media_raw_audio_format& wanted = format->u.raw_audio;
	if (format->type == B_MEDIA_RAW_AUDIO && wanted.format == B_AUDIO_FLOAT &&
	    wanted.channel_count == 2 && wanted.frame_rate > 0 &&
	    (wanted.byte_order == 0 || wanted.byte_order == B_MEDIA_HOST_ENDIAN))
		DeliverOutputFormat(int(std::lround(double(wanted.frame_rate))));
	*format = media_format();
	format->type = B_MEDIA_RAW_AUDIO;
	media_raw_audio_format& raw = format->u.raw_audio;
	raw.frame_rate = float(fRate);
	raw.channel_count = uint32(fChannels);
	raw.format = sample_format_code(fOutFormat);
	raw.byte_order = B_MEDIA_HOST_ENDIAN;
	raw.buffer_size = size_t(fBufferFrames) * fFrameBytes;
	return B_OK;
}

status_t FFmpegTrack::ReadFrames(void* buffer, int64* frames, media_header* header)
{
	*frames = 0;
	if (fRate == 0)
		return B_MEDIA_BAD_FORMAT;
	if (header != nullptr) {
		*header = media_header();
		header->type = B_MEDIA_RAW_AUDIO;
		header->start_time = CurrentTime();
	}
	uint8* out = static_cast<uint8*>(buffer);
	int64 delivered = 0;
	while (delivered < fBufferFrames) {
		if (fPendingFrames == 0 && DecodeNext() != B_OK)
			break;
		int64 count = std::min(fPendingFrames, fBufferFrames - delivered);
		memcpy(out + delivered * fFrameBytes, fPending, size_t(count) * fFrameBytes);
		DropPending(count);
		delivered += count;
	}
	if (delivered == 0)
		return B_LAST_BUFFER_ERROR;
	*frames = delivered;
	if (header != nullptr)
		header->size_used = size_t(delivered) * fFrameBytes;
	return B_OK;
}

status_t FFmpegTrack::SeekToTime(bigtime_t* time, int32 /*flags*/)
{
	if (fRate == 0)
		return B_MEDIA_BAD_FORMAT;
	bigtime_t target = std::clamp<bigtime_t>(*time, 0, kMaxSeekTime);
	int64 timestamp = av_rescale_q(target, AVRational{1, kMicroseconds}, fStream->time_base);
	if (__builtin_add_overflow(timestamp, fStartTime, &timestamp))
		return B_ERROR;
	if (av_seek_frame(fFormat, fIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0 &&
	    av_seek_frame(fFormat, fIndex, timestamp, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
		return B_ERROR;
	avcodec_flush_buffers(fCodec.get());
	fResampler.reset();
	fFlushing = false;
	fEnded = false;
	fErrors = 0;
	fPendingFrames = 0;
	// Decode up to the wanted frame, so that the time reached is exact.
	while (DecodeNext() == B_OK) {
		int64 before = av_rescale(saturated_difference(target, fBaseTime), fRate, kMicroseconds);
		if (before < fPendingFrames) {
			DropPending(std::max<int64>(before, 0));
			break;
		}
		DropPending(fPendingFrames);
	}
	*time = CurrentTime();
	return B_OK;
}

bigtime_t FFmpegTrack::CurrentTime() const
{
	if (fRate == 0)
		return 0;
	return fBaseTime + fBaseFrames * kMicroseconds / fRate;
}

bigtime_t FFmpegTrack::Duration() const
{
	if (fStream->duration != AV_NOPTS_VALUE && fStream->duration > 0)
		return av_rescale_q(fStream->duration, fStream->time_base, AVRational{1, kMicroseconds});
	if (fFormat->duration != AV_NOPTS_VALUE && fFormat->duration > 0)
		return av_rescale_q(fFormat->duration, AV_TIME_BASE_Q, AVRational{1, kMicroseconds});
	return 0;
}

class FFmpegSource : public MediaSource
{
public:
	explicit FFmpegSource(std::shared_ptr<Demuxer> demuxer) : fDemuxer(std::move(demuxer)) {}

	int32 CountTracks() const override { return int32(fDemuxer->fContext->nb_streams); }
	std::unique_ptr<TrackSource> MakeTrack(int32 index) override
	{
		if (index < 0 || index >= CountTracks())
			return nullptr;
		return std::make_unique<FFmpegTrack>(fDemuxer, index);
	}
	void GetTags(MediaTags* tags) const override
	{
		ffmpeg_context_tags(fDemuxer->fContext.get(), tags);
	}
	status_t GetPicture(MediaPicture* picture) const override
	{
		return ffmpeg_context_picture(fDemuxer->fContext.get(), picture);
	}
	// Ogg and some others keep the comments with the stream.
	bool FindTag(const char* key, std::string* value) const override
	{
		return ffmpeg_context_tag(fDemuxer->fContext.get(), key, value);
	}

private:
	std::shared_ptr<Demuxer> fDemuxer;
};

} // namespace

namespace
{

std::unique_ptr<MediaSource> open_media(const char* path, std::shared_ptr<ByteSource> bytes,
                                        status_t* error)
{
	quiet_ffmpeg_once();
	const AVInputFormat* format = nullptr;
	if ((*error = probe(path, bytes, &format)) != B_OK)
		return nullptr;

	Dictionary options;
	av_dict_set(&options.fEntries, "protocol_whitelist", "file", 0);
	av_dict_set(&options.fEntries, "format_whitelist", kDemuxers, 0);
	av_dict_set(&options.fEntries, "enable_drefs", "0", 0);
	bound_ffmpeg_demuxer(&options.fEntries);
	// WAV asks to probe its PCM packets for other codecs, over up to 2500
	// packets: about 10 ms before the first sound. One packet is enough.
	av_dict_set(&options.fEntries, "max_probe_packets", "1", 0);
	auto demuxer = std::make_shared<Demuxer>();
	AVFormatContext* context = avformat_alloc_context();
	if (context == nullptr || !demuxer->SetUpReads(std::move(bytes), context)) {
		avformat_free_context(context);
		*error = B_NO_MEMORY;
		return nullptr;
	}
	// On failure FFmpeg frees the context (not the reads we gave it).
	if (avformat_open_input(&context, path, format, &options.fEntries) < 0) {
		*error = B_MEDIA_BAD_FORMAT;
		return nullptr;
	}
	demuxer->fContext.reset(context);
	if (!header_tells_all(context) && avformat_find_stream_info(context, nullptr) < 0) {
		*error = B_MEDIA_BAD_FORMAT;
		return nullptr;
	}
	*error = B_OK;
	return std::make_unique<FFmpegSource>(std::move(demuxer));
}

} // namespace

std::unique_ptr<MediaSource> open_ffmpeg_media(const char* path, status_t* error)
{
	return open_media(path, nullptr, error);
}

std::unique_ptr<MediaSource>
open_ffmpeg_media_from(const char* path, std::shared_ptr<ByteSource> bytes, status_t* error)
{
	return open_media(path, std::move(bytes), error);
}

} // namespace quibo

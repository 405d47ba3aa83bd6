// The reader of the embedded tags and pictures of the media add-on.

#include "FFmpeg.h"
#include "FFmpegBounds.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quibo
{

namespace
{

// Demuxers that read their own file and nothing else; mov would follow
// external data references only with "enable_drefs", which stays off.
constexpr const char* kTagDemuxers =
        "mp3,flac,ogg,mov,matroska,wav,w64,aiff,ape,wv,tta,asf,mpc,mpc8,aac,caf,rf64";

// A picture larger than this is no cover: passed by.
constexpr int kMostPictureBytes = 16 << 20;

struct ContextDeleter {
	void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

struct Dictionary {
	AVDictionary* fEntries = nullptr;
	~Dictionary() { av_dict_free(&fEntries); }
};

bool Lookup(AVDictionary* dictionary, const char* key, std::string* value)
{
	AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
	if (entry == nullptr || entry->value == nullptr || entry->value[0] == '\0')
		return false;
	*value = entry->value;
	return true;
}

// The file opened for its tags and pictures, or null.
std::unique_ptr<AVFormatContext, ContextDeleter> OpenForTags(const std::string& path)
{
	static const bool quiet = [] {
		if (av_log_get_level() > AV_LOG_QUIET && getenv("QUIBO_MEDIA_DEBUG") == nullptr)
			av_log_set_level(AV_LOG_QUIET);
		return true;
	}();
	(void)quiet;

	Dictionary options;
	av_dict_set(&options.fEntries, "protocol_whitelist", "file", 0);
	av_dict_set(&options.fEntries, "format_whitelist", kTagDemuxers, 0);
	av_dict_set(&options.fEntries, "enable_drefs", "0", 0);
	bound_ffmpeg_demuxer(&options.fEntries);
	AVFormatContext* raw = nullptr;
	// "file:" keeps a colon in the name from reading as a protocol.
	std::string url = "file:" + path;
	if (avformat_open_input(&raw, url.c_str(), nullptr, &options.fEntries) < 0)
		return nullptr;
	return std::unique_ptr<AVFormatContext, ContextDeleter>(raw);
}

// The type of a picture by its codec; null for one that is no still image
// a desktop shows.
const char* PictureType(AVCodecID codec)
{
	switch (codec) {
	case AV_CODEC_ID_MJPEG:
		return "image/jpeg";
	case AV_CODEC_ID_PNG:
		return "image/png";
	case AV_CODEC_ID_GIF:
		return "image/gif";
	case AV_CODEC_ID_BMP:
		return "image/bmp";
	case AV_CODEC_ID_WEBP:
		return "image/webp";
	default:
		return nullptr;
	}
}

} // namespace

status_t read_ffmpeg_tag(const std::string& path, const char* key, std::string* value)
{
	auto context = OpenForTags(path);
	if (context == nullptr)
		return B_ENTRY_NOT_FOUND;
	if (Lookup(context->metadata, key, value))
		return B_OK;
	// Ogg and some others keep the comments with the stream.
	for (unsigned i = 0; i < context->nb_streams; i++) {
		if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
		    Lookup(context->streams[i]->metadata, key, value))
			return B_OK;
	}
	return B_ENTRY_NOT_FOUND;
}

status_t read_ffmpeg_picture(const std::string& path, std::string* bytes, std::string* type)
{
	auto context = OpenForTags(path);
	if (context == nullptr)
		return B_ENTRY_NOT_FOUND;
	// The demuxers make a stream of each picture of the tags (APIC, FLAC's
	// PICTURE, covr, METADATA_BLOCK_PICTURE) and read it at open; the front
	// cover where one says so, else the first.
	const AVStream* chosen = nullptr;
	for (unsigned i = 0; i < context->nb_streams; i++) {
		const AVStream* stream = context->streams[i];
		if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 ||
		    stream->attached_pic.size <= 0 || stream->attached_pic.size > kMostPictureBytes ||
		    PictureType(stream->codecpar->codec_id) == nullptr)
			continue;
		const AVDictionaryEntry* comment = av_dict_get(stream->metadata, "comment", nullptr, 0);
		const bool front = comment != nullptr && comment->value != nullptr &&
		                   strcmp(comment->value, "Cover (front)") == 0;
		if (chosen == nullptr || front)
			chosen = stream;
		if (front)
			break;
	}
	if (chosen == nullptr)
		return B_ENTRY_NOT_FOUND;
	bytes->assign(reinterpret_cast<const char*>(chosen->attached_pic.data),
	              size_t(chosen->attached_pic.size));
	*type = PictureType(chosen->codecpar->codec_id);
	return B_OK;
}

} // namespace quibo

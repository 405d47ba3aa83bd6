// The reader of the embedded tags and pictures of the media add-on.

#include "FFmpeg.h"
#include "FFmpegBounds.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <cstdint>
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

bool Lookup(const AVDictionary* dictionary, const char* key, std::string* value)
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

// A tag of the file, else of its first audio stream that has it (Ogg and
// some others keep the comments with the stream).
bool LookupTag(const AVFormatContext* context, const char* key, std::string* value)
{
	if (Lookup(context->metadata, key, value))
		return true;
	for (unsigned i = 0; i < context->nb_streams; i++) {
		if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
		    Lookup(context->streams[i]->metadata, key, value))
			return true;
	}
	return false;
}

// "3", "3/12" or " 03 of 12": 3; 0 for none or nonsense.
int32 LeadingNumber(const std::string& text)
{
	size_t i = text.find_first_not_of(' ');
	int64 number = 0;
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
		number = number * 10 + (text[i] - '0');
		if (number > INT32_MAX)
			return 0;
	}
	return int32(number);
}

// The demuxers make a stream of each picture of the tags (APIC, FLAC's
// PICTURE, covr, METADATA_BLOCK_PICTURE) and read it at open; the front
// cover where one says so, else the first.
const AVStream* ChosenPicture(const AVFormatContext* context)
{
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
	return chosen;
}

} // namespace

status_t read_ffmpeg_tag(const std::string& path, const char* key, std::string* value)
{
	auto context = OpenForTags(path);
	if (context == nullptr || !LookupTag(context.get(), key, value))
		return B_ENTRY_NOT_FOUND;
	return B_OK;
}

status_t read_ffmpeg_picture(const std::string& path, std::string* bytes, std::string* type)
{
	auto context = OpenForTags(path);
	if (context == nullptr)
		return B_ENTRY_NOT_FOUND;
	MediaPicture picture;
	status_t status = ffmpeg_context_picture(context.get(), &picture);
	if (status == B_OK) {
		*bytes = std::move(picture.bytes);
		*type = std::move(picture.type);
	}
	return status;
}

bool ffmpeg_context_tag(const AVFormatContext* context, const char* key, std::string* value)
{
	return LookupTag(context, key, value);
}

status_t ffmpeg_context_picture(const AVFormatContext* context, MediaPicture* picture)
{
	const AVStream* chosen = ChosenPicture(context);
	if (chosen == nullptr)
		return B_ENTRY_NOT_FOUND;
	picture->bytes.assign(reinterpret_cast<const char*>(chosen->attached_pic.data),
	                      size_t(chosen->attached_pic.size));
	picture->type = PictureType(chosen->codecpar->codec_id);
	return B_OK;
}

void ffmpeg_context_tags(const AVFormatContext* context, MediaTags* tags)
{
	auto text = [&](const char* key) {
		std::string value;
		LookupTag(context, key, &value);
		return value;
	};
	tags->title = text("title");
	tags->artist = text("artist");
	tags->album = text("album");
	tags->albumArtist = text("album_artist");
	tags->genre = text("genre");
	tags->trackNumber = LeadingNumber(text("track"));
	tags->discNumber = LeadingNumber(text("disc"));
	tags->hasPicture = ChosenPicture(context) != nullptr;
}

} // namespace quibo

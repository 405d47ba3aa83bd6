/*
 * Guesses a node's type from its mode, its first 512 bytes and its name. sniff_type settles
 * folders and links by mode alone, then reads the head of a regular file once and hands it as a
 * bounded Bytes view to FromContent, where the first matching signature wins. The lower-cased
 * extension helps to tell sound from video in containers that hold either, and is looked up in a
 * table when no signature matches. No state is kept between calls.
 */
#include "storage/TypeSniffer.h"

#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace quibo
{

namespace
{

constexpr size_t kSniffSize = 512;

struct Bytes {
	const unsigned char* data;
	size_t size;

	bool At(size_t offset, const char* magic, size_t length) const
	{
		// The bound is tested first, so a signature that would run past the bytes read simply
		// fails to match.
		return offset + length <= size && memcmp(data + offset, magic, length) == 0;
	}
	bool Starts(const char* magic) const { return At(0, magic, strlen(magic)); }
};

std::string Extension(const std::string& path)
{
	size_t slash = path.rfind('/');
	size_t dot = path.rfind('.');
	// A dot before the last slash belongs to a folder: "/a.b/song" has no extension, nor has
	// "song.", while "song.MP3" gives "mp3".
	if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
	    dot + 1 == path.size())
		return std::string();
	std::string extension = path.substr(dot + 1);
	for (char& c : extension)
		if (c >= 'A' && c <= 'Z')
			c = char(c - 'A' + 'a');
	return extension;
}

// An MPEG audio frame header: sync, a valid version, layer, bit rate and
// sample rate.
const char* MpegFrame(const Bytes& bytes, size_t offset)
{
	if (offset + 4 > bytes.size)
		return nullptr;
	const unsigned char* h = bytes.data + offset;
	if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
		return nullptr;
	int version = (h[1] >> 3) & 3;
	int layer = (h[1] >> 1) & 3;
	if (layer == 0) {
		// ADTS (AAC): sync 0xFFF, layer 0.
		return (h[1] & 0xF6) == 0xF0 ? "audio/aac" : nullptr;
	}
	// FF FB 90 gives version 3, layer 1, bitRate 9 and sampleRate 0, and passes. Refusing the
	// reserved version and sample rate and the bit rate codes 0 and 15 weeds out chance matches of
	// the short sync.
	int bitRate = h[2] >> 4;
	int sampleRate = (h[2] >> 2) & 3;
	if (version == 1 || bitRate == 0 || bitRate == 15 || sampleRate == 3)
		return nullptr;
	return "audio/mpeg";
}

const char* FromContent(const Bytes& bytes, const std::string& extension)
{
	if (bytes.Starts("RIFF") && bytes.At(8, "WAVE", 4))
		return "audio/x-wav";
	if (bytes.Starts("RF64") || bytes.Starts("riff"))
		return "audio/x-wav";
	if (bytes.Starts("fLaC"))
		return "audio/flac";
	if (bytes.Starts("ID3") && bytes.size >= 10) {
		// An ID3v2 tag precedes MP3 (and sometimes FLAC) data.
		size_t tag =
		        10 + ((size_t(bytes.data[6] & 0x7F) << 21) | (size_t(bytes.data[7] & 0x7F) << 14) |
		              (size_t(bytes.data[8] & 0x7F) << 7) | size_t(bytes.data[9] & 0x7F));
		// The tag size is four 7-bit groups: 00 00 02 01 gives 2 * 128 + 1 = 257, plus the 10-byte
		// header 267. When that lies past the bytes read, At fails and the answer is audio/mpeg.
		if (bytes.At(tag, "fLaC", 4))
			return "audio/flac";
		return "audio/mpeg";
	}
	if (bytes.Starts("OggS")) {
		if (memmem(bytes.data, bytes.size, "\x80theora", 7) != nullptr)
			return "video/ogg";
		return "audio/ogg";
	}
	if (bytes.At(4, "ftyp", 4)) {
		// Brands such as "isom" serve sound and video alike, so the extension decides: an "isom"
		// file named .m4a is audio/mp4, one named .mp4 is video/mp4.
		if (bytes.At(8, "M4A ", 4) || bytes.At(8, "M4B ", 4) || bytes.At(8, "M4P ", 4) ||
		    extension == "m4a" || extension == "m4b" || extension == "aac")
			return "audio/mp4";
		if (bytes.At(8, "qt  ", 4))
			return "video/quicktime";
		return "video/mp4";
	}
	if (bytes.Starts("FORM") && (bytes.At(8, "AIFF", 4) || bytes.At(8, "AIFC", 4)))
		return "audio/x-aiff";
	if (bytes.Starts(".snd"))
		return "audio/basic";
	if (bytes.Starts("MAC "))
		return "audio/x-ape";
	if (bytes.Starts("wvpk"))
		return "audio/x-wavpack";
	if (bytes.Starts("TTA1"))
		return "audio/x-tta";
	if (bytes.Starts("#!AMR"))
		return "audio/amr";
	if (bytes.Starts("MThd"))
		return "audio/midi";
	if (bytes.Starts("caff"))
		return "audio/x-caf";
	if (bytes.Starts("MPCK") || bytes.Starts("MP+"))
		return "audio/x-musepack";
	if (bytes.Starts("\x0B\x77"))
		return "audio/ac3";
	if (bytes.Starts("\x1A\x45\xDF\xA3")) {
		if (memmem(bytes.data, bytes.size, "webm", 4) != nullptr)
			return extension == "weba" ? "audio/webm" : "video/webm";
		return extension == "mka" ? "audio/x-matroska" : "video/x-matroska";
	}
	if (bytes.Starts("\x30\x26\xB2\x75\x8E\x66\xCF\x11"))
		return extension == "wma" ? "audio/x-ms-wma" : "video/x-ms-asf";
	if (bytes.Starts("#EXTM3U"))
		return "text/x-playlist";
	if (bytes.Starts("[playlist]"))
		return "audio/x-scpls";
	if (bytes.Starts("%PDF-"))
		return "application/pdf";
	if (bytes.Starts("\x89PNG\r\n\x1A\n"))
		return "image/png";
	if (bytes.Starts("\xFF\xD8\xFF"))
		return "image/jpeg";
	if (bytes.Starts("GIF87a") || bytes.Starts("GIF89a"))
		return "image/gif";
	// Two literals, because a hex escape takes every hex digit that follows it, and the E of ELF
	// is one.
	if (bytes.Starts("\x7F"
	                 "ELF"))
		return "application/x-executable";
	if (bytes.Starts("PK\x03\x04"))
		return "application/zip";
	if (bytes.Starts("\x1F\x8B"))
		return "application/gzip";
	return MpegFrame(bytes, 0);
}

struct NameType {
	const char* extension;
	const char* type;
};

const NameType kNameTypes[] = {
        {"m3u", "text/x-playlist"}, {"m3u8", "text/x-playlist"}, {"pls", "audio/x-scpls"},
        {"mp3", "audio/mpeg"},      {"mp2", "audio/mpeg"},       {"wav", "audio/x-wav"},
        {"flac", "audio/flac"},     {"ogg", "audio/ogg"},        {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},      {"m4a", "audio/mp4"},        {"m4b", "audio/mp4"},
        {"aac", "audio/aac"},       {"aif", "audio/x-aiff"},     {"aiff", "audio/x-aiff"},
        {"au", "audio/basic"},      {"wma", "audio/x-ms-wma"},   {"mka", "audio/x-matroska"},
        {"ape", "audio/x-ape"},     {"wv", "audio/x-wavpack"},   {"mid", "audio/midi"},
        {"txt", "text/plain"},      {"html", "text/html"},       {"pdf", "application/pdf"},
        {"png", "image/png"},       {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"mp4", "video/mp4"},       {"mkv", "video/x-matroska"},
};

// The comparison is exact, so it relies on Extension having lower-cased the name.
const char* FromName(const std::string& extension)
{
	for (const NameType& entry : kNameTypes)
		if (extension == entry.extension)
			return entry.type;
	return nullptr;
}

// No NUL and few control characters: the start of a text file.
bool LooksLikeText(const Bytes& bytes)
{
	for (size_t i = 0; i < bytes.size; i++) {
		unsigned char c = bytes.data[i];
		// Bytes from 0x80 up pass, so UTF-8 text counts even when the 512-byte limit cuts a
		// character in two.
		if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1B))
			return false;
	}
	return true;
}

} // namespace

std::string sniff_type(int fd, const struct stat& info, const std::string& path)
{
	if (S_ISDIR(info.st_mode))
		return "application/x-vnd.Be-directory";
	if (S_ISLNK(info.st_mode))
		return "application/x-vnd.Be-symlink";
	if (!S_ISREG(info.st_mode))
		return std::string();

	std::string extension = Extension(path);
	unsigned char buffer[kSniffSize];
	// pread leaves the descriptor's own offset alone. A missing descriptor and a failed read both
	// give -1; 0 means an empty file.
	ssize_t length = fd >= 0 ? pread(fd, buffer, sizeof(buffer), 0) : -1;
	if (length > 0) {
		Bytes bytes{buffer, size_t(length)};
		if (const char* type = FromContent(bytes, extension))
			return type;
		if (const char* type = FromName(extension))
			return type;
		return LooksLikeText(bytes) ? "text/plain" : "application/octet-stream";
	}
	if (const char* type = FromName(extension))
		return type;
	return length == 0 ? "text/plain" : "application/octet-stream";
}

} // namespace quibo

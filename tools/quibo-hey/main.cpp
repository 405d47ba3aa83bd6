// quibo-hey: sends one scripting request to a running application and
// prints the reply.
//
//   quibo-hey SIGNATURE get|set|count PROPERTY [of PROPERTY [INDEX|NAME]]... [to VALUE]
//
// "get Title of Window 0" asks the application for window 0 and that window
// for its title: specifiers are added innermost first, so the last one
// named is the one the application resolves first.
#include "app/AppDefs.h"
#include "app/Message.h"
#include "app/Messenger.h"
#include "app/ProgramOptions.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr bigtime_t kTimeout = 5000000;

const char* const kUsage =
        "usage: quibo-hey SIGNATURE get|set|count PROPERTY [of PROPERTY [INDEX|NAME]]... "
        "[to VALUE]\n"
        "example: quibo-hey application/x-vnd.Quorbin-QuiboKeyboard-Player "
        "get Text of View 0 of Window 1\n";

int Usage()
{
	fputs(kUsage, stderr);
	return 2;
}

bool ParseInt(const char* text, int32* value)
{
	if (*text == '\0')
		return false;
	char* end;
	errno = 0;
	long long parsed = strtoll(text, &end, 10);
	if (*end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
		return false;
	*value = int32(parsed);
	return true;
}

// The value of a set request: an integer, a bool, a number or a string.
void AddValue(BMessage* message, const char* text)
{
	int32 integer;
	char* end;
	if (ParseInt(text, &integer)) {
		message->AddInt32("data", integer);
	} else if (strcmp(text, "true") == 0 || strcmp(text, "false") == 0) {
		message->AddBool("data", strcmp(text, "true") == 0);
	} else if (double number = strtod(text, &end); *text && *end == '\0') {
		message->AddFloat("data", float(number));
	} else {
		message->AddString("data", text);
	}
}

} // namespace

int main(int argc, char** argv)
{
	quibo::answer_help_and_version(argc, argv, "quibo-hey", kUsage);
	// Options come first; a value later ("to -5") may start with a dash.
	if (argc > 1 && quibo::looks_like_option(argv[1]))
		quibo::reject_unknown_option("quibo-hey", argv[1], kUsage);
	if (argc < 4)
		return Usage();
	const char* signature = argv[1];
	std::string verb = argv[2];
	BMessage request;
	if (verb == "get")
		request.what = B_GET_PROPERTY;
	else if (verb == "set")
		request.what = B_SET_PROPERTY;
	else if (verb == "count")
		request.what = B_COUNT_PROPERTIES;
	else
		return Usage();

	int i = 3;
	while (i < argc) {
		const char* property = argv[i++];
		if (strcmp(property, "of") == 0 || strcmp(property, "to") == 0)
			return Usage();
		status_t status;
		int32 index;
		if (i < argc && strcmp(argv[i], "of") != 0 && strcmp(argv[i], "to") != 0) {
			const char* selector = argv[i++];
			status = ParseInt(selector, &index) && index >= 0
			                 ? request.AddSpecifier(property, index)
			                 : request.AddSpecifier(property, selector);
		} else {
			status = request.AddSpecifier(property);
		}
		if (status != B_OK)
			return Usage();
		if (i < argc && strcmp(argv[i], "of") == 0) {
			if (++i >= argc)
				return Usage();
			continue;
		}
		if (i < argc && strcmp(argv[i], "to") == 0) {
			if (verb != "set" || i + 2 != argc)
				return Usage();
			AddValue(&request, argv[i + 1]);
			i = argc;
		} else if (i < argc) {
			return Usage();
		}
	}
	if (verb == "set" && !request.HasField("data")) {
		fprintf(stderr, "quibo-hey: set needs \"to VALUE\"\n");
		return 2;
	}

	status_t status;
	BMessenger messenger(signature, -1, &status);
	if (status != B_OK) {
		fprintf(stderr, "quibo-hey: %s is not running\n", signature);
		return 1;
	}
	BMessage reply;
	status = messenger.SendMessage(&request, &reply, kTimeout, kTimeout);
	if (status != B_OK) {
		fprintf(stderr, "quibo-hey: no answer from %s: %s\n", signature, status_text(status));
		return 1;
	}

	int32 error = B_OK;
	reply.FindInt32("error", &error);
	const char* text = nullptr;
	if (reply.what == B_NO_REPLY) {
		fprintf(stderr, "quibo-hey: the application did not answer the request\n");
		return 1;
	}
	if (reply.what == B_MESSAGE_NOT_UNDERSTOOD) {
		reply.FindString("message", &text);
		fprintf(stderr, "quibo-hey: not understood: %s\n", text ? text : status_text(error));
		return 1;
	}
	if (error != B_OK) {
		fprintf(stderr, "quibo-hey: error: %s (0x%08" PRIx32 ")\n", status_text(error),
		        uint32(error));
		return 1;
	}
	BMessage results;
	for (const BMessage::Field& field : reply.Fields()) {
		if (field.name == "result") {
			for (const std::string& value : field.values)
				results.AddData("result", field.type, value.data(), ssize_t(value.size()));
		}
	}
	std::string lines = results.ToString();
	// One value a line, without the request code and field name.
	size_t start = lines.find('\n') + 1;
	while (start < lines.size()) {
		size_t end = lines.find('\n', start);
		std::string line = lines.substr(start, end - start);
		size_t bracket = line.find("] ");
		printf("%s\n", bracket != std::string::npos && line[0] == '"'
		                       ? line.substr(bracket + 2).c_str()
		                       : line.c_str());
		start = end + 1;
	}
	if (results.IsEmpty() && verb != "set")
		printf("(no result)\n");
	return 0;
}

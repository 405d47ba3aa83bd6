// quibo-query: saved queries and file types from the command line.
//
//   quibo-query make FILE PREDICATE [--volume PATH]...
//   quibo-query run PREDICATE [FOLDER]
//   quibo-query expand FILE
//   quibo-query set-type FILE TYPE
//   quibo-query type FILE
//   quibo-query volumes
//
// A saved query is a file typed "application/x-vnd.Be-query" whose
// "_trk/qrystr" holds the predicate and, when volumes are named,
// "_trk/qryvol1" a flattened message with their "creationDate" and
// "capacity". "expand" prints what the player takes a playlist file or
// saved query to stand for.

#include "FileCollection.h"
#include "app/Message.h"
#include "app/ProgramOptions.h"
#include "storage/Directory.h"
#include "storage/Entry.h"
#include "storage/File.h"
#include "storage/Node.h"
#include "storage/Path.h"
#include "storage/Query.h"
#include "storage/Volume.h"
#include "storage/VolumeRoster.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

const char* const kQueryType = "application/x-vnd.Be-query";

const char* const kUsage =
        "usage: quibo-query make FILE PREDICATE [--volume PATH]...\n"
        "                                   write a saved query (all volumes unless named)\n"
        "       quibo-query run PREDICATE [FOLDER]\n"
        "                                   list what the predicate finds on every volume\n"
        "                                   that supports queries, or below FOLDER\n"
        "       quibo-query expand FILE     list what a playlist file or saved query yields\n"
        "       quibo-query set-type FILE TYPE\n"
        "                                   set the file type (e.g. text/x-playlist)\n"
        "       quibo-query type FILE       print the file type\n"
        "       quibo-query volumes         list the volumes\n"
        "predicates: name, size, last_modified or any attribute compared with\n"
        "== != < > <= >= to a number or a \"string\" (* ? [...] wildcards),\n"
        "combined with && || ! and parentheses, e.g. 'name==\"*.mp3\" && size>1000'\n";

// Exit status 2 marks a command line that was not understood, against 1 for an operation that
// failed. The text goes to stderr, so a script reading stdout does not take it for a result.
int Usage()
{
	fputs(kUsage, stderr);
	return 2;
}

int Fail(const char* what, const char* subject, status_t status)
{
	fprintf(stderr, "quibo-query: %s %s: %s\n", what, subject, status_text(status));
	return 1;
}

// Refs that cannot be turned into a path are left out without a message.
void PrintRefs(const std::vector<entry_ref>& refs)
{
	for (const entry_ref& ref : refs) {
		BPath path(&ref);
		if (path.InitCheck() == B_OK)
			printf("%s\n", path.Path());
	}
}

// The queryable volume that holds path.
status_t VolumeOf(const char* path, BVolume* volume)
{
	struct stat info;
	if (stat(path, &info) != 0)
		return status_from_errno(errno);
	BVolumeRoster roster;
	BVolume candidate;
	BVolume best;
	// Several volumes may pass the tests below, so the longest root wins: for /mnt/data/music on a
	// device both report, a root /mnt/data of length 9 beats / of length 1, whichever the roster
	// gives first.
	size_t bestLength = 0;
	while (roster.GetNextVolume(&candidate) == B_OK) {
		const std::string& root = candidate._RootPath();
		BPath absolute(path, nullptr, true);
		std::string full = absolute.InitCheck() == B_OK ? absolute.Path() : path;
		// The character after the root has to be a slash: with root /mnt/data, /mnt/data/a is
		// inside and /mnt/database is not. The root / is tested apart because it already ends in
		// the slash. compare runs before the index, so a path shorter than the root never reaches
		// full[root.size()].
		bool inside = full == root || root == "/" ||
		              (full.compare(0, root.size(), root) == 0 && full[root.size()] == '/');
		if (candidate.Device() == info.st_dev && inside && root.size() >= bestLength) {
			best = candidate;
			bestLength = root.size();
		}
	}
	// best fails InitCheck until a volume is assigned to it, which is how an empty search shows.
	// Query support is tested on the winner only, so a path on a volume without it is refused
	// rather than credited to an outer one.
	if (best.InitCheck() != B_OK)
		return B_ENTRY_NOT_FOUND;
	if (!best.KnowsQuery())
		return B_UNSUPPORTED;
	*volume = best;
	return B_OK;
}

// Every --volume is resolved before the file is opened, so a bad volume path fails without
// creating or changing FILE.
int Make(int argc, char** argv)
{
	if (argc < 4)
		return Usage();
	const char* file = argv[2];
	const char* predicate = argv[3];
	BMessage volumes;
	bool named = false;
	for (int i = 4; i < argc; i++) {
		if (strcmp(argv[i], "--volume") != 0 || i + 1 >= argc)
			return Usage();
		const char* path = argv[++i];
		BVolume volume;
		status_t status = VolumeOf(path, &volume);
		if (status != B_OK)
			return Fail("no queryable volume holds", path, status);
		BDirectory root;
		time_t created = 0;
		if ((status = volume.GetRootDirectory(&root)) != B_OK ||
		    (status = root.GetCreationTime(&created)) != B_OK)
			return Fail("cannot read the root of the volume of", path, status);
		// Both fields get one value per --volume, so values at the same index describe the same
		// volume: two volumes leave two values in each field.
		volumes.AddInt32("creationDate", int32(created));
		volumes.AddInt64("capacity", int64(volume.Capacity()));
		named = true;
	}

	BFile query(file, B_WRITE_ONLY | B_CREATE_FILE);
	status_t status = query.InitCheck();
	if (status != B_OK)
		return Fail("cannot create", file, status);
	if ((status = query.WriteAttrString("BEOS:TYPE", kQueryType)) != B_OK ||
	    (status = query.WriteAttrString("_trk/qrystr", predicate)) != B_OK)
		return Fail("cannot write the attributes of", file, status);
	if (named) {
		std::string flat;
		if ((status = volumes.Flatten(&flat)) != B_OK)
			return Fail("cannot flatten the volumes for", file, status);
		ssize_t written =
		        query.WriteAttr("_trk/qryvol1", B_MESSAGE_TYPE, 0, flat.data(), flat.size());
		if (written < 0)
			return Fail("cannot write the volumes of", file, status_t(written));
	} else {
		// FILE may already be a saved query that names volumes; with the attribute left in place
		// it would still name them. The result is ignored because there may be nothing to remove.
		query.RemoveAttr("_trk/qryvol1");
	}
	return 0;
}

int Run(int argc, char** argv)
{
	if (argc < 3 || argc > 4)
		return Usage();
	std::string predicate = argv[2];
	std::vector<BVolume> volumes;
	if (argc == 4) {
		// A folder stands for a volume of its own: the walk starts there.
		BEntry folder(argv[3], true);
		if (folder.InitCheck() != B_OK || !folder.IsDirectory())
			return Fail("not a folder:", argv[3], B_NOT_A_DIRECTORY);
		// The description stands in for what the roster would supply. persistent and knowsQuery
		// are set by hand, so the folder is searched without the filter applied to real volumes
		// below.
		BVolume::Description description;
		description.root = folder._FullPath();
		description.persistent = description.knowsQuery = true;
		struct stat info;
		folder.GetStat(&info);
		description.device = info.st_dev;
		BVolume volume;
		volume._SetTo(description);
		volumes.push_back(volume);
	} else {
		BVolumeRoster roster;
		BVolume volume;
		while (roster.GetNextVolume(&volume) == B_OK)
			if (volume.IsPersistent() && volume.KnowsQuery())
				volumes.push_back(volume);
	}
	std::vector<entry_ref> found;
	for (const BVolume& volume : volumes) {
		BQuery query;
		query.SetPredicate(predicate.c_str());
		query.SetVolume(&volume);
		status_t status = query.Fetch();
		// A predicate that cannot be read ends the whole command, since it is the same for each
		// volume; other errors skip just that volume.
		if (status == B_BAD_VALUE)
			return Fail("cannot read the predicate", ("'" + predicate + "'").c_str(), status);
		if (status != B_OK)
			continue;
		entry_ref ref;
		while (query.GetNextRef(&ref) == B_OK) {
			found.push_back(ref);
			// Printing in batches bounds the number of refs held: 2500 matches come out as 1024,
			// 1024 and a last 452 from the call after the loops. Clearing the batch keeps refs
			// from being printed twice, and one batch may span volumes.
			if (found.size() >= 1024) {
				PrintRefs(found);
				found.clear();
			}
		}
	}
	PrintRefs(found);
	return 0;
}

int Expand(int argc, char** argv)
{
	if (argc != 3)
		return Usage();
	entry_ref ref;
	BEntry entry(argv[2]);
	status_t status = entry.GetRef(&ref);
	// An entry is made for a name that does not exist too.
	if (status == B_OK && !entry.Exists())
		status = B_ENTRY_NOT_FOUND;
	if (status != B_OK)
		return Fail("cannot find", argv[2], status);
	// ReadPlaylistFile is reached only by a ref that passes this test, so other files give an
	// error instead of an empty list.
	if (!IsPlaylistFile(ref)) {
		fprintf(stderr, "quibo-query: %s is neither a playlist file nor a saved query\n", argv[2]);
		return 1;
	}
	std::vector<entry_ref> refs;
	ReadPlaylistFile(ref, refs);
	PrintRefs(refs);
	return 0;
}

int SetType(int argc, char** argv)
{
	if (argc != 4)
		return Usage();
	BNode node(argv[2]);
	status_t status = node.InitCheck();
	if (status == B_OK)
		status = node.WriteAttrString("BEOS:TYPE", argv[3]);
	return status == B_OK ? 0 : Fail("cannot set the type of", argv[2], status);
}

int Type(int argc, char** argv)
{
	if (argc != 3)
		return Usage();
	BNode node(argv[2]);
	std::string type;
	status_t status = node.InitCheck();
	if (status == B_OK)
		status = node.ReadAttrString("BEOS:TYPE", &type);
	if (status != B_OK)
		return Fail("no type for", argv[2], status);
	printf("%s\n", type.c_str());
	return 0;
}

int Volumes()
{
	BVolumeRoster roster;
	BVolume volume;
	while (roster.GetNextVolume(&volume) == B_OK) {
		BDirectory root;
		// Zero is printed when the root directory cannot be opened, so the volume still gets its
		// line.
		time_t created = 0;
		if (volume.GetRootDirectory(&root) == B_OK)
			root.GetCreationTime(&created);
		printf("%s\t%s%s\tcapacity %lld\tcreated %lld\n", volume._RootPath().c_str(),
		       volume.IsPersistent() ? "persistent" : "volatile",
		       volume.KnowsQuery() ? ",query" : "", (long long)volume.Capacity(),
		       (long long)created);
	}
	return 0;
}

} // namespace

int main(int argc, char** argv)
{
	quibo::answer_help_and_version(argc, argv, "quibo-query", kUsage);
	if (argc < 2)
		return Usage();
	std::string command = argv[1];
	// The scan starts at the command word and runs before any command, so an unknown option is
	// reported before a file is touched. --volume passes only with make, which checks for its
	// value itself.
	for (int i = 1; i < argc; i++) {
		if (quibo::looks_like_option(argv[i]) &&
		    !(command == "make" && strcmp(argv[i], "--volume") == 0))
			quibo::reject_unknown_option("quibo-query", argv[i], kUsage);
	}
	if (command == "make")
		return Make(argc, argv);
	if (command == "run")
		return Run(argc, argv);
	if (command == "expand")
		return Expand(argc, argv);
	if (command == "set-type")
		return SetType(argc, argv);
	if (command == "type")
		return Type(argc, argv);
	// Volumes takes no arguments, so their number is checked here; the other commands check their
	// own. An unknown command, or volumes with a stray argument, falls through to the usage text.
	if (command == "volumes" && argc == 2)
		return Volumes();
	return Usage();
}

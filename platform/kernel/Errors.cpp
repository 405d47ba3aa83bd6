/*
 * Translates between the C library's errno numbers, the status codes used here, and readable text.
 * The two functions are linked by a convention: an errno without a status code of its own travels
 * as its negative, and the text lookup negates it again to ask strerror. Several errno values
 * share one status, so the original errno cannot always be recovered. Neither function keeps
 * state.
 */
#include "kernel/Errors.h"

#include <cerrno>
#include <cstring>

status_t status_from_errno(int error)
{
	switch (error) {
	case 0:
		return B_OK;
	case ENOMEM:
		return B_NO_MEMORY;
	case EIO:
		return B_IO_ERROR;
	case EACCES:
	case EPERM:
		return B_PERMISSION_DENIED;
	case EINVAL:
		return B_BAD_VALUE;
	case ETIMEDOUT:
		return B_TIMED_OUT;
	case EINTR:
		return B_INTERRUPTED;
	// On Linux EWOULDBLOCK has the same value as EAGAIN, so it lands here too; a case of its own
	// would be a duplicate label.
	case EAGAIN:
		return B_WOULD_BLOCK;
	case ECANCELED:
		return B_CANCELED;
	case EBUSY:
		return B_BUSY;
	case EEXIST:
		return B_FILE_EXISTS;
	case ENOENT:
		return B_ENTRY_NOT_FOUND;
	case ENAMETOOLONG:
		return B_NAME_TOO_LONG;
	case ENOTDIR:
		return B_NOT_A_DIRECTORY;
	case EISDIR:
		return B_IS_A_DIRECTORY;
	case ELOOP:
		return B_LINK_LIMIT;
	case ENOTSUP:
		return B_UNSUPPORTED;
	// A refused connection, a reset, a broken pipe and an unconnected socket all become one
	// status, so callers cannot tell whether the peer was never there or went away later.
	case ECONNREFUSED:
	case ECONNRESET:
	case EPIPE:
	case ENOTCONN:
		return B_BAD_PORT_ID;
	case ESRCH:
		return B_BAD_THREAD_ID;
	case EBADMSG:
		return B_BAD_DATA;
	// Zero was handled above, so only a negative input becomes B_ERROR. On Linux ENOSPC is 28 and
	// has no case here, so it becomes -28.
	default:
		// Other errno values keep their identity as negative numbers, which
		// status_text turns back into the C library's text.
		return error > 0 ? -error : B_ERROR;
	}
}

// The named codes are matched first, so their wording wins over strerror's. The result is never
// freed by the caller.
const char* status_text(status_t status)
{
	switch (status) {
	case B_OK:
		return "No error";
	case B_ERROR:
		return "General error";
	case B_NO_MEMORY:
		return "Out of memory";
	case B_IO_ERROR:
		return "I/O error";
	case B_PERMISSION_DENIED:
		return "Permission denied";
	case B_BAD_INDEX:
		return "Index not in range for the data set";
	case B_BAD_TYPE:
		return "Bad argument type passed to function";
	case B_BAD_VALUE:
		return "Invalid Argument";
	case B_MISMATCHED_VALUES:
		return "Mismatched values passed to function";
	case B_NAME_NOT_FOUND:
		return "Name not found";
	case B_NAME_IN_USE:
		return "Name in use";
	case B_TIMED_OUT:
		return "Operation timed out";
	case B_INTERRUPTED:
		return "Interrupted system call";
	case B_WOULD_BLOCK:
		return "Operation would block";
	case B_CANCELED:
		return "Operation canceled";
	case B_NO_INIT:
		return "Initialization failed";
	case B_BUSY:
		return "Device/File/Resource busy";
	case B_NOT_ALLOWED:
		return "Operation not allowed";
	case B_BAD_DATA:
		return "Bad data";
	case B_BAD_SEM_ID:
		return "Bad semaphore ID";
	case B_BAD_THREAD_ID:
		return "No such thread";
	case B_NO_MORE_THREADS:
		return "No more threads";
	case B_BAD_THREAD_STATE:
		return "Thread is inappropriate state";
	case B_BAD_TEAM_ID:
		return "Operation on invalid team";
	case B_BAD_PORT_ID:
		return "Bad port ID";
	case B_NO_MORE_PORTS:
		return "No more ports available";
	case B_BAD_REPLY:
		return "Bad reply";
	case B_DUPLICATE_REPLY:
		return "Duplicate reply";
	case B_MESSAGE_TO_SELF:
		return "Can't send message to self";
	case B_BAD_HANDLER:
		return "Bad handler";
	case B_ALREADY_RUNNING:
		return "Already running";
	case B_LAUNCH_FAILED:
		return "Launch failed";
	case B_AMBIGUOUS_APP_LAUNCH:
		return "Ambiguous app launch";
	case B_UNKNOWN_MIME_TYPE:
		return "Unknown MIME type";
	case B_BAD_SCRIPT_SYNTAX:
		return "Bad script syntax";
	case B_MEDIA_BAD_FORMAT:
		return "Bad media format";
	case B_FILE_ERROR:
		return "Bad file descriptor";
	case B_FILE_EXISTS:
		return "File or Directory already exists";
	case B_ENTRY_NOT_FOUND:
		return "No such file or directory";
	case B_NAME_TOO_LONG:
		return "File or Directory name too long";
	case B_NOT_A_DIRECTORY:
		return "Not a directory";
	case B_IS_A_DIRECTORY:
		return "Is a directory";
	case B_LINK_LIMIT:
		return "Too many symbolic links";
	case B_UNSUPPORTED:
		return "Operation not supported";
	case B_DEV_BAD_DRIVE_NUM:
		return "Bad drive number";
	}
	// The lower bound also keeps the negation from overflowing on the smallest int32. A status of
	// -28 asks for strerror(28). Use or copy that text promptly, since a later strerror call may
	// overwrite it.
	if (status < 0 && status > -4096)
		return strerror(-status);
	// Positive codes without a case, and those at or below -4096, end here.
	return "Unknown error";
}

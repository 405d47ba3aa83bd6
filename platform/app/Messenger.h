// BMessenger: the address of a handler in a looper of this process, or of a
// running application given by its signature.
//
// A local messenger holds the looper's id and the handler's token, never a
// pointer, so IsValid() is safe after the looper is gone. A remote one holds
// the signature; it talks to the application over its per-user socket
// (a pooled connection per signature), and replies come back on the same
// connection. A messenger made for the signature of this process's own
// application (while it listens) knows so when it is made and delivers to
// its looper directly, never through the socket; it still flattens and
// compares as a messenger by signature. Value type; its methods are
// thread-safe.
#pragma once

#include "kernel/Errors.h"

#include <string>

class BHandler;
class BLooper;
class BMessage;

class BMessenger
{
public:
	BMessenger();
	// The handler's looper is taken when looper is null; with handler null
	// the looper's preferred handler is the target.
	BMessenger(const BHandler* handler, const BLooper* looper = nullptr,
	           status_t* result = nullptr);
	// A running application by signature (case-insensitive). result is B_OK
	// when it runs, else B_BAD_VALUE (bad signature) or B_BAD_PORT_ID.
	explicit BMessenger(const char* signature, team_id team = -1, status_t* result = nullptr);
	BMessenger(const BMessenger& other) = default;
	BMessenger& operator=(const BMessenger& other) = default;

	bool operator==(const BMessenger& other) const;
	bool operator!=(const BMessenger& other) const { return !(*this == other); }
	bool operator<(const BMessenger& other) const;

	bool IsValid() const;
	bool IsTargetLocal() const { return fKind == kLocal || fOwnLooper >= 0; }
	// The local target, or nullptr; *looper gets its looper. Only meaningful
	// while the caller knows the target lives.
	BHandler* Target(BLooper** looper) const;
	bool LockTarget() const;
	team_id Team() const { return fTeam; }
	const char* Signature() const { return fSignature.c_str(); }

	// Queue without waiting for a reply. Replies, if any, go to replyTo.
	status_t SendMessage(uint32 command, BHandler* replyTo = nullptr) const;
	status_t SendMessage(BMessage* message, BHandler* replyTo = nullptr,
	                     bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT) const;
	status_t SendMessage(BMessage* message, const BMessenger& replyTo,
	                     bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT) const;
	// Send and wait for the reply. B_TIMED_OUT when a timeout expires,
	// B_BAD_PORT_ID when the target is gone; a target that drops the message
	// unanswered gives a reply of B_NO_REPLY.
	status_t SendMessage(uint32 command, BMessage* reply) const;
	status_t SendMessage(BMessage* message, BMessage* reply,
	                     bigtime_t deliveryTimeout = B_INFINITE_TIMEOUT,
	                     bigtime_t replyTimeout = B_INFINITE_TIMEOUT) const;

	// Platform internals: flattened form and forwarding with the reply path.
	enum Kind : uint8 { kNone = 0, kLocal = 1, kRemote = 2 };
	Kind _Kind() const { return fKind; }
	int32 _LooperId() const { return fLooperId; }
	int32 _HandlerToken() const { return fHandlerToken; }
	static BMessenger _Make(Kind kind, team_id team, int32 looperId, int32 handlerToken,
	                        const char* signature);
	// Passes a delivered message on, reply obligation included.
	status_t _Forward(BMessage* message) const;

private:
	// The id of the looper in this process that the messenger delivers to,
	// or -1 (a target elsewhere, or none).
	int32 _LocalLooper() const;

	Kind fKind = kNone;
	team_id fTeam = -1;
	int32 fLooperId = -1;
	int32 fHandlerToken = -1; // -1: the looper's preferred handler
	std::string fSignature;
	// A remote messenger whose signature is this process's application: its
	// looper, found when the messenger was made.
	int32 fOwnLooper = -1;
};

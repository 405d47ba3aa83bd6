// Local delivery through the looper registry; remote delivery goes to the
// socket client of IpcClient.cpp. Which of the two a messenger uses is
// settled when it is made.
#include "app/Messenger.h"

#include "app/AppDefs.h"
#include "app/HandlerRegistry.h"
#include "app/Ipc.h"
#include "app/Looper.h"
#include "app/LooperPort.h"
#include "app/Message.h"
#include "app/ReplyTarget.h"
#include "kernel/Mutex.h"
#include "kernel/RealTime.h"

#include <chrono>
#include <condition_variable>
#include <tuple>
#include <unistd.h>

namespace
{

// A sender blocked in SendMessage(message, reply, ...).
class LocalWaiter : public quibo::ReplyTarget
{
public:
	bool IsWaiting() const override { return true; }

	// B_OK with the reply, or B_TIMED_OUT at the real-time deadline.
	status_t Wait(bigtime_t deadline, BMessage* reply) EXCLUDES(fLock)
	{
		quibo::MutexLock guard(fLock);
		// The flag is tested before the first wait, so a reply delivered before Wait() was called
		// is not missed, and tested again after each wake-up, since a condition variable may wake
		// without a reply.
		while (!fDone) {
			if (deadline == B_INFINITE_TIMEOUT) {
				guard.Wait(fChanged);
				continue;
			}
			// What is left is worked out anew on each turn, so early wake-ups do not stretch the
			// total wait beyond the deadline.
			bigtime_t left = deadline - quibo::real_time();
			if (left <= 0)
				return B_TIMED_OUT;
			guard.WaitFor(fChanged, std::chrono::microseconds(left));
		}
		*reply = fReply;
		reply->_SetIsReply(true);
		return B_OK;
	}

protected:
	status_t DeliverReply(BMessage* reply, bigtime_t /*timeout*/) override EXCLUDES(fLock)
	{
		quibo::MutexLock guard(fLock);
		// The reply is copied because the one passed in belongs to the replier; SendReply() and
		// Abandon() both pass a message on their own stack.
		fReply = *reply;
		fDone = true;
		fChanged.notify_all();
		return B_OK;
	}

private:
	quibo::Mutex fLock;
	std::condition_variable fChanged;
	bool fDone GUARDED_BY(fLock) = false;
	BMessage fReply GUARDED_BY(fLock);
};

// Replies to an asynchronous send go to the handler the sender named.
class ReplyToMessenger : public quibo::ReplyTarget
{
public:
	explicit ReplyToMessenger(const BMessenger& target) : fTarget(target) {}
	// With false here, Abandon() does nothing, so an asynchronous sender gets no B_NO_REPLY when
	// its message is dropped unanswered.
	bool IsWaiting() const override { return false; }

protected:
	status_t DeliverReply(BMessage* reply, bigtime_t timeout) override
	{
		// The cast picks the overload that does not wait for a reply; a bare nullptr would fit the
		// BMessage* one as well. The null handler also means that the reply itself carries no
		// reply path.
		return fTarget.SendMessage(reply, static_cast<BHandler*>(nullptr), timeout);
	}

private:
	BMessenger fTarget;
};

std::string Lowered(const std::string& text)
{
	std::string out = text;
	for (char& c : out)
		c = char(tolower(static_cast<unsigned char>(c)));
	return out;
}

} // namespace

BMessenger::BMessenger() = default;

// Nothing is filled in unless the handler and looper agree, so a failed messenger stays kNone and
// has no target. A handler that belongs to no looper gives B_BAD_VALUE.
BMessenger::BMessenger(const BHandler* handler, const BLooper* looper, status_t* result)
{
	status_t status = B_OK;
	if (handler && looper == nullptr)
		looper = handler->Looper();
	if (looper == nullptr)
		status = B_BAD_VALUE;
	else if (handler && handler->Looper() != looper)
		status = B_MISMATCHED_VALUES;
	if (status == B_OK) {
		fKind = kLocal;
		fTeam = getpid();
		fLooperId = looper->Id();
		fHandlerToken = handler ? handler->Token() : -1;
	}
	if (result)
		*result = status;
}

BMessenger::BMessenger(const char* signature, team_id team, status_t* result)
{
	status_t status = B_BAD_VALUE;
	if (quibo::valid_signature(signature)) {
		// The kind and signature are kept even when the application cannot be reached, so the same
		// messenger can become valid later: IsValid() tries the connection again.
		fKind = kRemote;
		fSignature = signature;
		fOwnLooper = quibo::signature_looper(signature);
		if (fOwnLooper >= 0) {
			fTeam = getpid();
			status = B_OK;
		} else {
			status = quibo::remote_connect(signature, &fTeam);
		}
		if (status == B_OK && team >= 0 && team != fTeam)
			status = B_BAD_TEAM_ID;
	}
	if (result)
		*result = status;
}

BMessenger BMessenger::_Make(Kind kind, team_id team, int32 looperId, int32 handlerToken,
                             const char* signature)
{
	BMessenger messenger;
	messenger.fKind = kind;
	messenger.fTeam = team;
	messenger.fLooperId = looperId;
	messenger.fHandlerToken = handlerToken;
	messenger.fSignature = signature ? signature : "";
	// The encoded form of a messenger does not carry fOwnLooper, so it is looked up again for this
	// process.
	if (kind == kRemote && quibo::valid_signature(signature))
		messenger.fOwnLooper = quibo::signature_looper(signature);
	return messenger;
}

int32 BMessenger::_LocalLooper() const
{
	// A local messenger decoded from another process has that process's team. Its looper id means
	// nothing here and could match an unrelated looper, so it gives -1.
	if (fKind == kLocal)
		return fTeam == getpid() ? fLooperId : -1;
	return fKind == kRemote ? fOwnLooper : -1;
}

bool BMessenger::operator==(const BMessenger& other) const
{
	if (fKind != other.fKind)
		return false;
	// The signature alone identifies a remote target, so two messengers made before and after the
	// application restarted are equal although their teams differ.
	if (fKind == kRemote)
		return Lowered(fSignature) == Lowered(other.fSignature);
	return fTeam == other.fTeam && fLooperId == other.fLooperId &&
	       fHandlerToken == other.fHandlerToken;
}

bool BMessenger::operator<(const BMessenger& other) const
{
	return std::make_tuple(fKind, fTeam, fLooperId, fHandlerToken, Lowered(fSignature)) <
	       std::make_tuple(other.fKind, other.fTeam, other.fLooperId, other.fHandlerToken,
	                       Lowered(other.fSignature));
}

bool BMessenger::IsValid() const
{
	int32 local = _LocalLooper();
	if (local >= 0) {
		std::shared_ptr<quibo::LooperPort> port = quibo::find_port(local);
		if (!port || port->IsClosed())
			return false;
		return fHandlerToken < 0 || quibo::handler_for_token(fHandlerToken) != nullptr;
	}
	if (fKind == kRemote)
		return quibo::remote_connect(fSignature.c_str(), nullptr) == B_OK;
	return false;
}

// A null handler with a looper set stands for the preferred handler, or for a token that no longer
// resolves.
BHandler* BMessenger::Target(BLooper** looper) const
{
	BLooper* found = nullptr;
	BHandler* handler = nullptr;
	if (int32 local = _LocalLooper(); local >= 0) {
		if (std::shared_ptr<quibo::LooperPort> port = quibo::find_port(local)) {
			found = port->looper;
			handler = fHandlerToken < 0 ? nullptr : quibo::handler_for_token(fHandlerToken);
		}
	}
	if (looper)
		*looper = found;
	return handler;
}

bool BMessenger::LockTarget() const
{
	int32 local = _LocalLooper();
	if (local < 0)
		return false;
	std::shared_ptr<quibo::LooperPort> port = quibo::find_port(local);
	if (!port)
		return false;
	// Waiting for the lock can take a while, and the looper may go meanwhile, so its pointer is
	// tested only once the lock is held. The shared port keeps the lock itself alive. On true the
	// lock stays held and the caller has to release it.
	port->lock.Lock();
	if (port->looper.load() == nullptr) {
		port->lock.Unlock();
		return false;
	}
	return true;
}

// #pragma mark - sending

namespace
{
// Copies the message for the target's queue with the given reply path.
status_t PostLocal(int32 looperId, int32 token, const BMessage* message,
                   std::shared_ptr<quibo::ReplyTarget> replyTarget, bigtime_t deadline)
{
	std::shared_ptr<quibo::LooperPort> port = quibo::find_port(looperId);
	if (!port)
		return B_BAD_PORT_ID;
	// The target gets its own copy, so the caller keeps its message and may reuse or delete it at
	// once. The copy belongs to the queue once Post() succeeds and to this function when it fails.
	BMessage* copy = new BMessage(*message);
	copy->_SetDelivered(false);
	copy->_SetTargetToken(token);
	copy->_SetReplyTarget(std::move(replyTarget), true);
	status_t status = port->Post(copy, deadline);
	if (status != B_OK) {
		// Dropping an owned target abandons it, so a LocalWaiter is given a B_NO_REPLY here. The
		// blocked form of SendMessage() never reads it, since it returns the failure status
		// without waiting.
		copy->_SetReplyTarget(nullptr, false);
		delete copy;
	}
	return status;
}

// Without a valid address the message travels with no reply path, and SendReply() on it then
// returns B_BAD_REPLY.
std::shared_ptr<quibo::ReplyTarget> AsyncReplyPath(const BMessenger& replyTo)
{
	if (!replyTo.IsValid())
		return nullptr;
	return std::make_shared<ReplyToMessenger>(replyTo);
}
} // namespace

status_t BMessenger::SendMessage(uint32 command, BHandler* replyTo) const
{
	BMessage message(command);
	return SendMessage(&message, replyTo);
}

status_t BMessenger::SendMessage(BMessage* message, BHandler* replyTo,
                                 bigtime_t deliveryTimeout) const
{
	// With no handler given this stays an empty messenger, which AsyncReplyPath() turns into no
	// reply path.
	BMessenger replyMessenger;
	if (replyTo)
		replyMessenger = BMessenger(replyTo);
	return SendMessage(message, replyMessenger, deliveryTimeout);
}

status_t BMessenger::SendMessage(BMessage* message, const BMessenger& replyTo,
                                 bigtime_t deliveryTimeout) const
{
	if (message == nullptr)
		return B_BAD_VALUE;
	if (int32 local = _LocalLooper(); local >= 0)
		return PostLocal(local, fHandlerToken, message, AsyncReplyPath(replyTo),
		                 quibo::deadline_after(deliveryTimeout));
	if (fKind == kRemote)
		return quibo::remote_send(fSignature.c_str(), message,
		                          replyTo.IsValid() ? &replyTo : nullptr, nullptr, deliveryTimeout,
		                          B_INFINITE_TIMEOUT);
	return B_BAD_PORT_ID;
}

status_t BMessenger::SendMessage(uint32 command, BMessage* reply) const
{
	BMessage message(command);
	return SendMessage(&message, reply);
}

status_t BMessenger::SendMessage(BMessage* message, BMessage* reply, bigtime_t deliveryTimeout,
                                 bigtime_t replyTimeout) const
{
	if (message == nullptr || reply == nullptr)
		return B_BAD_VALUE;
	if (int32 local = _LocalLooper(); local >= 0) {
		std::shared_ptr<quibo::LooperPort> port = quibo::find_port(local);
		if (!port)
			return B_BAD_PORT_ID;
		// The looper's own thread would wait for itself.
		if (port->thread == find_thread(nullptr))
			return B_MESSAGE_TO_SELF;
		// The waiter is shared with the posted copy, because this call can time out and return
		// while the target still holds the message. A late reply then lands in the waiter and not
		// in the caller's reply, which may be gone.
		auto waiter = std::make_shared<LocalWaiter>();
		status_t status = PostLocal(local, fHandlerToken, message, waiter,
		                            quibo::deadline_after(deliveryTimeout));
		if (status != B_OK)
			return status;
		// The reply deadline starts only after the message is queued, so the two timeouts add up:
		// 1 second for delivery and 2 for the reply can block for about 3.
		return waiter->Wait(quibo::deadline_after(replyTimeout), reply);
	}
	if (fKind == kRemote)
		return quibo::remote_send(fSignature.c_str(), message, nullptr, reply, deliveryTimeout,
		                          replyTimeout);
	return B_BAD_PORT_ID;
}

status_t BMessenger::_Forward(BMessage* message) const
{
	if (message == nullptr)
		return B_BAD_VALUE;
	if (int32 local = _LocalLooper(); local >= 0) {
		std::shared_ptr<quibo::LooperPort> port = quibo::find_port(local);
		if (!port)
			return B_BAD_PORT_ID;
		BMessage* copy = new BMessage(*message);
		copy->_SetDelivered(false);
		copy->_SetTargetToken(fHandlerToken);
		// The obligation to reply moves to the copy before Post(), because afterwards the looper's
		// thread may already have handled and deleted the copy. The original no longer owns it, so
		// its end does not answer the sender with B_NO_REPLY.
		message->_TransferReplyTo(copy);
		status_t status = port->Post(copy, B_INFINITE_TIMEOUT);
		if (status != B_OK) {
			// The copy was not queued, so the obligation goes back to the original, and the caller
			// can still answer the sender.
			copy->_TransferReplyTo(message);
			delete copy;
		}
		return status;
	}
	if (fKind == kRemote)
		return quibo::remote_forward(fSignature.c_str(), message);
	return B_BAD_PORT_ID;
}

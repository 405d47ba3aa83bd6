// The reply path: where the answer to a delivered message goes, and the
// obligation that a message carries until it is answered or dies.
#include "app/AppDefs.h"
#include "app/Message.h"
#include "app/ReplyTarget.h"

// #pragma mark - reply target

status_t quibo::ReplyTarget::Reply(BMessage* reply, bigtime_t timeout)
{
	if (fReplied.exchange(true))
		return B_DUPLICATE_REPLY;
	return DeliverReply(reply, timeout);
}

void quibo::ReplyTarget::Abandon()
{
	if (!IsWaiting() || fReplied.exchange(true))
		return;
	BMessage noReply(B_NO_REPLY);
	noReply._SetIsReply(true);
	DeliverReply(&noReply, B_INFINITE_TIMEOUT);
}
// #pragma mark - reply path

bool BMessage::IsSourceWaiting() const
{
	return fReplyTarget && fReplyTarget->IsWaiting() && !fReplyTarget->Replied();
}

status_t BMessage::SendReply(uint32 command, BHandler* replyTo)
{
	BMessage reply(command);
	return SendReply(&reply, replyTo);
}

status_t BMessage::SendReply(BMessage* reply, BHandler* /*replyTo*/, bigtime_t timeout)
{
	if (reply == nullptr)
		return B_BAD_VALUE;
	if (!fReplyTarget)
		return B_BAD_REPLY;
	BMessage copy(*reply);
	copy._SetIsReply(true);
	return fReplyTarget->Reply(&copy, timeout);
}

void BMessage::_SetReplyTarget(std::shared_ptr<quibo::ReplyTarget> target, bool owner)
{
	if (fReplyOwner && fReplyTarget && fReplyTarget != target)
		fReplyTarget->Abandon();
	fReplyTarget = std::move(target);
	fReplyOwner = owner && fReplyTarget;
}

std::shared_ptr<quibo::ReplyTarget> BMessage::_TakeReplyTarget()
{
	if (!fReplyOwner)
		return nullptr;
	fReplyOwner = false;
	return fReplyTarget;
}

void BMessage::_TransferReplyTo(BMessage* other)
{
	other->_SetReplyTarget(fReplyTarget, fReplyOwner);
	fReplyOwner = false;
}

// The application's copy of the player's status: what requests in flight
// lead to, whichever report of the chain comes in between, and how the
// player's own answers correct a prediction that did not hold.
#include "PlayerState.h"

#include "app/Message.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using Request = PlayerState::Request;

const uint32 kPlay = FourCC("play");
const uint32 kPaus = FourCC("paus");
const uint32 kEmty = FourCC("emty");

BMessage Report(uint32 status)
{
	BMessage report(FourCC("stan"));
	report.AddInt32("status", int32(status));
	return report;
}

// The player's own rule for each request, from a status.
uint32 Player(Request request, uint32 status)
{
	switch (request) {
	case Request::kLoadAndPlay:
		return kPlay;
	case Request::kLoadPaused:
		return kPaus;
	case Request::kEject:
		return kEmty;
	case Request::kPlay:
		return status == kPaus ? kPlay : status;
	case Request::kPause:
		return status == kPlay ? kPaus : status;
	}
	return status;
}

std::string Name(uint32 status)
{
	return status == kPlay ? "play" : status == kPaus ? "paus" : "emty";
}

// Every chain of up to four requests from every status, with the report
// of each step between (as the player sends them while they are in
// flight): the copy says where the chain leads before, between and after
// them, and once every probe has answered.
TEST(PlayerStateTest, EveryReportInAChainLeadsWhereTheChainLeads)
{
	const Request requests[] = {Request::kLoadAndPlay, Request::kLoadPaused, Request::kPlay,
	                            Request::kPause, Request::kEject};
	for (uint32 start : {kPlay, kPaus, kEmty}) {
		for (int length = 1; length <= 4; length++) {
			int chains = 1;
			for (int i = 0; i < length; i++)
				chains *= 4;
			for (int chain = 0; chain < chains; chain++) {
				std::vector<Request> asked;
				for (int i = 0, rest = chain; i < length; i++, rest /= 4)
					asked.push_back(requests[rest % 4]);
				std::vector<uint32> states = {start};
				for (Request request : asked)
					states.push_back(Player(request, states.back()));
				std::string trace = Name(start);
				for (uint32 state : states)
					trace += " " + Name(state);
				SCOPED_TRACE(trace);

				PlayerState copy;
				copy.Answered(start);
				for (Request request : asked)
					copy.Requested(request);
				EXPECT_EQ(copy.Status(), states.back());
				// Each report, then each answer, as the player sends them.
				for (size_t step = 1; step < states.size(); step++) {
					if (states[step] != states[step - 1]) {
						copy.Reported(Report(states[step]));
						EXPECT_EQ(copy.Status(), states.back());
					}
					copy.Answered(states[step]);
					EXPECT_EQ(copy.Status(), states.back());
				}
				EXPECT_EQ(copy.Unconfirmed(), 0u);
				EXPECT_EQ(copy.Confirmed(), uint64(length));
			}
		}
	}
}

TEST(PlayerStateTest, WhatThePlayerDecidesAloneShowsWithItsReportOrAnswer)
{
	// A load that fails leaves the player empty: the copy says playing
	// until the probe answers.
	PlayerState failed;
	failed.Requested(Request::kEject);
	failed.Requested(Request::kLoadAndPlay);
	failed.Reported(Report(kEmty));
	failed.Answered(kEmty);
	EXPECT_EQ(failed.Status(), kPlay);
	failed.Answered(kEmty);
	EXPECT_EQ(failed.Status(), kEmty);

	// The end of a file, with nothing in flight.
	PlayerState ended;
	ended.Requested(Request::kLoadAndPlay);
	ended.Answered(kPlay);
	BMessage report = Report(kPaus);
	entry_ref ref(1, 2, "song.wav");
	report.AddRef("ref", &ref);
	report.AddInt64("tag", 7);
	ended.Reported(report);
	EXPECT_EQ(ended.Status(), kPaus);
	EXPECT_EQ(ended.File(), ref);
	EXPECT_EQ(ended.LoadTag(), 7);

	// A report without a status, or with a code that is none, changes
	// nothing; a report without a file names none.
	BMessage bare(FourCC("stan"));
	ended.Reported(bare);
	ended.Reported(Report(FourCC("xxxx")));
	EXPECT_EQ(ended.Status(), kPaus);
	ended.Reported(Report(kEmty));
	EXPECT_EQ(ended.File(), entry_ref());
	EXPECT_EQ(ended.LoadTag(), 0);

	// An answer with no request in flight (none of the application's)
	// takes the status and confirms nothing.
	PlayerState idle;
	idle.Answered(kPaus);
	EXPECT_EQ(idle.Status(), kPaus);
	EXPECT_EQ(idle.Confirmed(), 0u);
}

} // namespace

#pragma once

#include "Foundation/Timestamp.h"

#include <QString>

// What the polls send to GitHub's search: the query texts of the state poll and of the detailed
// search, and the dates written into the search strings.

namespace tarnwhistle::GitHubQueries {

// "TarnwhistleStatePoll": the four searches of the state scope, with light nodes.
const QString& statePollQuery();
// "TarnwhistleStateSearchPage": one of the state searches, its page of up to 100 results after the
// variable "after".
const QString& stateSearchPageQuery();
// The selections of the lists read from their end, each with where its page begins: comments,
// reviews, and review threads with their last 50 comments.
const QString& backwardCommentList();
const QString& backwardReviewList();
const QString& backwardReviewThreadList();
// "TarnwhistleEarlierComments": the 100 comments of the issue, pull request or review thread "id"
// before the variable "before".
const QString& earlierCommentsQuery();
// "TarnwhistleEarlierReviews" and "TarnwhistleEarlierReviewThreads": the 100 reviews or review
// threads of the pull request "id" before the variable "before".
const QString& earlierReviewsQuery();
const QString& earlierReviewThreadsQuery();
// "TarnwhistleSearch": one search with full detail of each node (comments, reviews, threads,
// reactions).
const QString& searchQuery();
// "yyyy-MM-dd" of the moment in UTC, for the "updated:>=" qualifier.
QString queryDate(Timestamp time);
// Which whole second a moment within one is given as: up for the end of an "updated:" range that
// holds the moment itself, down for the start of one.
enum class SecondRounding { up, down };
// "yyyy-MM-ddTHH:mm:ss+00:00" of the moment in UTC, rounded to a whole second as `rounding` says.
QString queryTime(Timestamp time, SecondRounding rounding);

} // namespace tarnwhistle::GitHubQueries

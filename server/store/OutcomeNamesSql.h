#pragma once

// Every package reported, under its outcome and, for a failure, its reason
// too, as (release, received, name): the counts of a store made before they
// were kept.
#define OUTCOME_NAMES                                                           \
    "SELECT r.to_version AS release, r.received AS received, o.outcome AS name" \
    " FROM outcomes o JOIN reports r ON o.report = r.id"                        \
    " UNION ALL SELECT r.to_version, r.received,"                               \
    " 'failed:' || CASE WHEN o.reason = '' THEN 'other' ELSE o.reason END"      \
    " FROM outcomes o JOIN reports r ON o.report = r.id WHERE o.outcome = 'failed'"

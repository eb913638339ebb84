// The search for each hole's parent shell, the nested-shell filter and the
// point query against a candidate shell that both share.
#pragma once

#include <cstdint>
#include <vector>

#include "containment/containment_index.h"
#include "graph/rings.h"
#include "options/options.h"
#include "report/report.h"

namespace facetloom {

struct HoleAssignment {
  bool found = false;
  std::uint64_t parent = 0;  // meaningful only when found
  OutputPolygon hole;
  ContainmentStats stats;  // all zero when statistics are off
};

struct ParentSearch {
  bool found = false;
  std::uint64_t parent = 0;
};

// A shell is answered through its edge index from its 64th counted query on,
// when it has at least this many coordinates.
inline constexpr std::size_t kEdgeIndexMinVertices = 65;
inline constexpr std::uint64_t kEdgeIndexMinQueries = 64;

// Whether (qx, qy) is inside shell f. Counts the query on the shell (atomically:
// the hole search shares the index among worker threads) and, with stats, in
// point_in_ring_calls.
bool point_in_shell(ContainmentIndex& index, std::size_t f, const std::vector<OutputPolygon>& shells,
                    double qx, double qy, ContainmentStats* stats);

// The smallest shell that contains the hole, when the policy allows its
// contact with the hole; none when it refuses, since every larger shell holds
// that one inside a hole of its own.
ParentSearch find_parent_shell(ContainmentIndex& index, const OutputPolygon& hole,
                               const std::optional<RingGraphKeys>& keys,
                               const std::vector<OutputPolygon>& shells, TouchPolicy policy,
                               ContainmentStats* stats);

// One assignment per hole, in hole order, searched in parallel. The holes move
// into the results.
std::vector<HoleAssignment> assign_holes(ContainmentIndex& index, std::vector<RingCandidate> holes,
                                         const std::vector<OutputPolygon>& shells,
                                         const PolygonizerOptions& options, bool statistics_on);

// Keep flags, one per shell: a shell is kept when it is valid, has a probe
// point and lies inside an even number of other shells. Runs on the calling
// thread with the index to itself (no hole search may run meanwhile); the
// shells' query counts are kept aside while it runs and stored back at the end.
std::vector<bool> filter_nested_shells(ContainmentIndex& index, const std::vector<OutputPolygon>& shells,
                                       TouchPolicy policy, ContainmentStats* stats);

// Adds b's counters to a: sums, except the per-shell maximum, which takes the larger.
void add_containment_stats(ContainmentStats& a, const ContainmentStats& b);

// Folds the index's per-shell query counts into the counters.
void fold_query_counts(const ContainmentIndex& index, ContainmentStats& stats);

}  // namespace facetloom

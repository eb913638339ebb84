/*
 * When any z is nonzero, lists every segment endpoint, sorts the list so that endpoints at one
 * point sit together (by line id, then z), and walks each run of equal x and y. For each run it
 * measures the z spread, counts a conflict when the spread exceeds the tolerance, and writes one z
 * back into every segment of the run through the endpoint's segment index. The report's
 * z_conflicts block is written once at the end, and also when every z is zero.
 */
#include "polygonizer/z_unify.h"

#include <algorithm>
#include <tuple>

#include "utils/total_order.h"

namespace facetloom {
namespace {

// Point (zeros of either sign equal), then line id, z, segment, start first.
// No two endpoints compare equal.
bool endpoint_less(const SegmentEndpoint& a, const SegmentEndpoint& b) {
  return std::make_tuple(total_order_key_unsigned_zero(a.x), total_order_key_unsigned_zero(a.y), a.line_id,
                         total_order_key(a.z), a.segment, a.is_end) <
         std::make_tuple(total_order_key_unsigned_zero(b.x), total_order_key_unsigned_zero(b.y), b.line_id,
                         total_order_key(b.z), b.segment, b.is_end);
}

// Lets unify_endpoint_z skip the sort entirely when all z are zero, since no group can then
// conflict or change.
bool any_nonzero_z(const std::vector<Segment>& segments) {
  for (const Segment& s : segments) {
    // NaN compares unequal to 0, so it counts as nonzero.
    if (s.z0 != 0.0 || s.z1 != 0.0) return true;
  }
  return false;
}

std::vector<SegmentEndpoint> endpoints_in_point_order(const std::vector<Segment>& segments) {
  std::vector<SegmentEndpoint> endpoints;
  endpoints.reserve(2 * segments.size());
  // The loop index i is stored as the endpoint's segment so the group walk can write back into
  // segments[i].
  for (std::uint64_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    endpoints.push_back({i, s.x0, s.y0, s.z0, s.line_id, false});
    endpoints.push_back({i, s.x1, s.y1, s.z1, s.line_id, true});
  }
  std::sort(endpoints.begin(), endpoints.end(), endpoint_less);
  return endpoints;
}

void sort_unique(std::vector<std::uint32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

Status unify_endpoint_z(std::vector<Segment>& segments, ZPolicy policy, double conflict_tolerance,
                        bool provenance_enabled, DiagnosticsReport* report) {
  std::uint64_t conflicts = 0;
  std::vector<std::uint32_t> contributing;

  if (any_nonzero_z(segments)) {
    const std::vector<SegmentEndpoint> endpoints = endpoints_in_point_order(segments);
    // begin jumps to end after each group, so every endpoint belongs to exactly one group.
    for (std::size_t begin = 0; begin < endpoints.size();) {
      const SegmentEndpoint& first = endpoints[begin];
      std::size_t end = begin + 1;
      double lo = first.z, hi = first.z;
      while (end < endpoints.size() && endpoints[end].x == first.x && endpoints[end].y == first.y) {
        if (total_order_less(endpoints[end].z, lo)) lo = endpoints[end].z;
        if (total_order_less(hi, endpoints[end].z)) hi = endpoints[end].z;
        ++end;
      }
      // A NaN spread compares false, so it is no conflict.
      if (hi - lo > conflict_tolerance) {
        ++conflicts;
        // Line ids are gathered only when they are needed, either for the error or for provenance.
        if (policy == ZPolicy::ErrorOnConflict || provenance_enabled) {
          std::vector<std::uint32_t> ids;
          for (std::size_t i = begin; i < end; ++i) ids.push_back(endpoints[i].line_id);
          sort_unique(ids);
          if (policy == ZPolicy::ErrorOnConflict) {
            // Groups earlier in point order have already been rewritten, and the report is not
            // written on this path.
            return PolygonizeError::z_conflict(first.x, first.y, std::move(ids));
          }
          contributing.insert(contributing.end(), ids.begin(), ids.end());
        }
      }
      // Every member of the group gets the same value, so after this loop all endpoints at a point
      // agree in z.
      const double z = policy == ZPolicy::Ignore ? 0.0 : first.z;
      for (std::size_t i = begin; i < end; ++i) {
        Segment& s = segments[endpoints[i].segment];
        (endpoints[i].is_end ? s.z1 : s.z0) = z;
      }
      begin = end;
    }
  }

  // One line id can take part in several conflicting groups, so the combined list is deduplicated
  // once here.
  sort_unique(contributing);
  if (report) {
    report->z_conflicts.conflict_node_count = conflicts;
    report->z_conflicts.contributing_line_ids = std::move(contributing);
  }
  return std::nullopt;
}

}  // namespace facetloom

// Pre-snap: closes near-misses before the real noding. Every input endpoint
// with another vertex of the line work within the tolerance moves onto the
// nearest one, and every input segment is split at each vertex within the
// tolerance of it. The vertices are the endpoints of a floating-precision
// noding of the input, so crossings count as vertices too.
//
// The input segments are independent, so they are handled in parallel in two
// passes. The first finds each segment's points in their final order and
// keeps only where each came from; it counts the pieces they make against a
// bound, so that a tolerance too large for the line work fails before its
// pieces fill memory. The second writes the pieces, in input order, at
// offsets known from the first.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <tbb/parallel_for.h>

#include "noding/noders.h"
#include "noding/pre_snap_split.h"
#include "noding/pre_snap_tree.h"
#include "noding/pre_snap_vertices.h"
#include "noding/segment_kernel.h"
#include "utils/float_text.h"

namespace facetloom {

namespace {

// The runaway bound on the crossings found by the noding of pre-snapped
// segments: per segment handed to that noder, plus a floor so that small
// inputs never reach it. Ordinary line work leaves at most about 0.25 new
// crossings per segment after a pre-snap; zig-zags through clusters of
// vertices within the tolerance give tens.
constexpr std::uint64_t kRunawayCrossingsPerSegment = 4;
constexpr std::uint64_t kRunawayCrossingFloor = 1000;

// The runaway bound on the pieces the pre-snap emits: per segment of its own
// noding of the input, plus a floor so that small inputs never reach it.
// Ordinary line work up to a tolerance of about its vertex spacing gives 1 to
// 2.5 pieces per noded segment, and bundles of contours or braided channels
// with a tolerance a few times their spacing up to about 10; tolerances far
// above the spacing give tens to hundreds.
constexpr std::uint64_t kRunawayPiecesPerNodedSegment = 16;
constexpr std::uint64_t kRunawayPieceFloor = 100000;

// Sources of points that are input endpoints which did not move (vertex
// positions are below these).
constexpr std::size_t kInputStart = kNoSnapVertex - 1;
constexpr std::size_t kInputEnd = kNoSnapVertex;

// Input segments per task of the two passes.
std::size_t chunk_size(std::size_t n) { return std::clamp<std::size_t>(n / 256, 1, 1024); }

// The first pass's record of one chunk of input segments: the sources of the
// points each segment keeps, one run per segment in input order.
struct ChunkPlan {
  std::vector<std::size_t> sources;
  std::uint64_t examined = 0;
  std::uint64_t pieces = 0;
};

class PreSnapper {
 public:
  PreSnapper(const std::vector<Coord3>& vertices, const SnapVertexTree& tree, double tol)
      : vertices_(vertices), tree_(tree), tol_(tol) {}

  // Places the points of `input`: appends the sources of those that remain
  // after the sort and the duplicate removal to `sources` and returns their
  // number (0 when the segment is dropped). Adds the vertices examined.
  std::size_t place(const Segment& input, std::vector<std::size_t>& sources, std::uint64_t& examined) {
    SnapVertexMatch s = nearest_snap_vertex({input.x0, input.y0, input.z0}, vertices_, tree_, tol_);
    SnapVertexMatch e = nearest_snap_vertex({input.x1, input.y1, input.z1}, vertices_, tree_, tol_);
    examined += s.examined + e.examined;
    if (s.index == kNoSnapVertex) s.index = kInputStart;
    if (e.index == kNoSnapVertex) e.index = kInputEnd;

    const double dx = e.x - s.x, dy = e.y - s.y;
    if (dx * dx + dy * dy == 0.0) return 0;  // both ends snapped together

    points_.clear();
    points_.push_back({0.0, s.x, s.y, s.index});
    points_.push_back({1.0, e.x, e.y, e.index});
    // Both ends are usually among the vertices taken themselves; the
    // duplicate removal below absorbs them.
    examined += collect_split_vertices(vertices_, tree_, s, e, tol_, points_);

    // Points equal in t, x and y are the same point, so the unstable sort
    // gives one sequence of positions.
    std::sort(points_.begin(), points_.end(), PreSnapParameterOrder(dx, dy));
    std::size_t kept = 0;
    for (const PreSnapSplitPoint& p : points_) {
      if (kept > 0 && p.x == points_[kept - 1].x && p.y == points_[kept - 1].y) continue;
      points_[kept++] = p;
    }
    for (std::size_t k = 0; k < kept; ++k) sources.push_back(points_[k].source);
    return kept;
  }

 private:
  const std::vector<Coord3>& vertices_;
  const SnapVertexTree& tree_;
  double tol_;
  std::vector<PreSnapSplitPoint> points_;
};

// The position of a kept point of `input`.
XY point_of(std::size_t source, const Segment& input, const std::vector<Coord3>& vertices) {
  if (source == kInputStart) return {input.x0, input.y0};
  if (source == kInputEnd) return {input.x1, input.y1};
  return {vertices[source].x, vertices[source].y};
}

}  // namespace

std::uint64_t pre_snap_crossing_limit(std::size_t segment_count) {
  return kRunawayCrossingsPerSegment * static_cast<std::uint64_t>(segment_count) + kRunawayCrossingFloor;
}

std::uint64_t pre_snap_piece_limit(std::size_t noded_segment_count) {
  return kRunawayPiecesPerNodedSegment * static_cast<std::uint64_t>(noded_segment_count) + kRunawayPieceFloor;
}

PolygonizeError pre_snap_runaway_error(double tolerance, PreSnapExcess excess, std::uint64_t limit,
                                       std::size_t segment_count) {
  const std::string what =
      excess == PreSnapExcess::Crossings
          ? "the pre-snapped segments cross each other more than " + std::to_string(limit) + " times (" +
                std::to_string(segment_count) + " segments)"
          : "the pre-snap splits it into more than " + std::to_string(limit) + " pieces (" +
                std::to_string(segment_count) + " segments once noded)";
  return PolygonizeError::topology_failure("pre_snap_tolerance " + float_to_plain_text(tolerance) +
                                           " is too large for this line work: " + what +
                                           "; use a tolerance well below the spacing of the line work's vertices");
}

Expected<std::pair<std::vector<Segment>, std::uint64_t>> pre_snap_segments(std::vector<Segment> segments,
                                                                           double tolerance, ZPolicy z_policy) {
  // The vertices of the line work, from a throw-away floating-precision run.
  NoderConfig vertex_config;
  vertex_config.grid_size = 0.0;
  vertex_config.max_rounds = 10;
  vertex_config.strategy = CandidateStrategy::Auto;
  vertex_config.z_policy = ZPolicy::InterpolateAlongEdge;
  vertex_config.rounding = SnapStrategy::Grid;
  Expected<std::vector<Segment>> noded = node_iteratively(vertex_config, segments, nullptr, nullptr);
  if (!noded) return std::move(noded).error();
  const std::size_t noded_count = noded->size();
  const std::vector<Coord3> vertices = build_snap_vertex_set(noded.value());
  std::vector<Segment>().swap(noded.value());
  const SnapVertexTree tree(vertices);

  // First pass: the points of every segment, and the pieces they make.
  const std::uint64_t limit = pre_snap_piece_limit(noded_count);
  CrossingBudget budget(limit, pre_snap_runaway_error(tolerance, PreSnapExcess::Pieces, limit, noded_count));
  const std::size_t n = segments.size();
  const std::size_t chunk = chunk_size(n);
  std::vector<ChunkPlan> plans((n + chunk - 1) / chunk);
  std::vector<std::size_t> kept(n, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, plans.size()), [&](const auto& r) {
    PreSnapper snapper(vertices, tree, tolerance);
    CrossingTally tally(&budget);
    for (std::size_t c = r.begin(); c != r.end(); ++c) {
      ChunkPlan& plan = plans[c];
      for (std::size_t i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) {
        if (tally.exhausted()) return;
        kept[i] = snapper.place(segments[i], plan.sources, plan.examined);
        const std::uint64_t pieces = kept[i] > 0 ? kept[i] - 1 : 0;
        plan.pieces += pieces;
        if (!tally.count(pieces)) return;  // the bound is exceeded
      }
    }
    tally.flush();
  });
  if (budget.exceeded()) return budget.error();

  // Second pass: the pieces, each chunk at its offset.
  std::uint64_t examined = 0;
  std::vector<std::size_t> offsets(plans.size() + 1, 0);
  for (std::size_t c = 0; c < plans.size(); ++c) {
    examined += plans[c].examined;
    offsets[c + 1] = offsets[c] + plans[c].pieces;
  }
  std::vector<Segment> out(offsets.back());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, plans.size()), [&](const auto& r) {
    for (std::size_t c = r.begin(); c != r.end(); ++c) {
      const std::size_t* source = plans[c].sources.data();
      Segment* piece = out.data() + offsets[c];
      for (std::size_t i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) {
        if (kept[i] == 0) continue;
        // New vertices take z along the unsnapped input segment.
        const Segment& input = segments[i];
        const XY first = point_of(source[0], input, vertices);
        Coord3 p{first.x, first.y, z_on_segment(input, first.x, first.y, z_policy)};
        for (std::size_t k = 1; k < kept[i]; ++k) {
          const XY next = point_of(source[k], input, vertices);
          const Coord3 q{next.x, next.y, z_on_segment(input, next.x, next.y, z_policy)};
          *piece++ = Segment{p.x, p.y, p.z, q.x, q.y, q.z, input.line_id};
          p = q;
        }
        source += kept[i];
      }
      std::vector<std::size_t>().swap(plans[c].sources);
    }
  });
  return std::pair{std::move(out), examined};
}

}  // namespace facetloom

// Pre-snap: closes near-misses before the real noding. Every input endpoint
// with another vertex of the line work within the tolerance moves onto the
// nearest one, and every input segment is split at each vertex within the
// tolerance of it. The vertices are the endpoints of a floating-precision
// noding of the input, so crossings count as vertices too.
//
// The input segments are independent, so they are handled in parallel, in
// three passes that keep only where each point came from until the last:
//   1. the two endpoint searches and the split search of every segment;
//   2. the order of each segment's points and the duplicate removal;
//   3. the pieces, written in input order at offsets known from pass 2.
// The pieces are counted against a bound, so that a tolerance too large for
// the line work fails before its pieces fill memory. A segment with k split
// vertices makes between k - 1 and k + 1 pieces (only its own two ends can
// coincide with one of them), so pass 1 counts k - 1 and stops all tasks
// once that count passes the bound; the exact count of pass 2 decides the
// rest. The call thus fails exactly when the pieces would pass the bound,
// whatever the thread count. Pass 1 also counts the steps of its searches
// against a second bound, so that a tolerance which makes every search read
// far across the data fails even when it makes few pieces; the error names
// both bounds. On long inputs a fixed sample of the searches, run first,
// fails such a tolerance at once when it shows the whole to need many times
// the second bound. Pass 1 stores a node of the vertex tree that
// the split search hands over whole as one entry, so its memory and time
// follow the entries, not the vertices, until pass 2.
#include <algorithm>
#include <bit>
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

// The runaway bound on the pairs of segments whose boxes meet that the
// noding of pre-snapped segments tests: per segment of the pre-snap's own
// noding of its input, plus a floor. Ordinary line work needs at most about
// 100 per segment; contour bundles snapped into slivers, with 8 pieces per
// noded segment, about 650. A cluster of random segments under a tolerance a
// few times its vertex spacing needs tens of thousands.
constexpr std::uint64_t kRunawayPairsPerNodedSegment = 2048;
constexpr std::uint64_t kRunawayPairFloor = 20000000;

// The runaway bound on the pieces the pre-snap emits: per segment of its own
// noding of the input, plus a floor so that small inputs never reach it.
// Ordinary line work up to a tolerance of about its vertex spacing gives 1 to
// 2.5 pieces per noded segment, and bundles of contours or braided channels
// with a tolerance a few times their spacing up to about 10; tolerances far
// above the spacing give tens to hundreds.
constexpr std::uint64_t kRunawayPiecesPerNodedSegment = 16;
constexpr std::uint64_t kRunawayPieceFloor = 100000;

// The runaway bound on the steps of the pre-snap's searches (the vertices the
// endpoint searches examine, the tree nodes and leaf vertices the split
// search reads): per segment of its own noding of the input, plus a floor.
// Ordinary line work takes 5 to 20 steps per noded segment, sliver-heavy
// bundles up to about 75; short segments under a tolerance that spans the
// data take thousands, the split search's band crossing the whole tree.
constexpr std::uint64_t kRunawayStepsPerNodedSegment = 256;
constexpr std::uint64_t kRunawayStepFloor = 10000000;

// Sources of points that are input endpoints which did not move (vertex
// positions are below these). They stand only at the start of a run, ahead
// of the split search's entries.
constexpr std::size_t kInputStart = kNoSnapVertex - 1;
constexpr std::size_t kInputEnd = kNoSnapVertex;

// Input segments per task of the three passes.
std::size_t chunk_size(std::size_t n) { return std::clamp<std::size_t>(n / 256, 1, 1024); }

// The record of one chunk of input segments. Pass 1 fills `sources` with one
// run per segment, in input order: the sources of its two snapped ends, then
// the entries of its split search. Pass 2 fills `ordered` with the sources of
// the points each segment keeps, in order.
struct ChunkPlan {
  std::vector<std::size_t> sources, ordered;
  std::uint64_t examined = 0;
  std::uint64_t pieces = 0;
};

// The position of a point of `input` from its source.
XY point_of(std::size_t source, const Segment& input, const std::vector<Coord3>& vertices) {
  if (source == kInputStart) return {input.x0, input.y0};
  if (source == kInputEnd) return {input.x1, input.y1};
  return {vertices[source].x, vertices[source].y};
}

class PreSnapper {
 public:
  PreSnapper(const std::vector<Coord3>& vertices, const SnapVertexTree& tree, double tol)
      : vertices_(vertices), tree_(tree), tol_(tol) {}

  // Pass 1: appends to `sources` the run of `input` and returns its length,
  // 0 when the segment is dropped, in `taken` the number of vertices the
  // segment is split at, and in `steps` the work of its searches (the
  // vertices the endpoint searches examine, and the split search's steps).
  // Adds the vertices examined.
  std::size_t collect(const Segment& input, std::vector<std::size_t>& sources, std::uint64_t& examined,
                      std::uint64_t& taken, std::uint64_t& steps) {
    SnapVertexMatch s = nearest({input.x0, input.y0, input.z0}, false);
    SnapVertexMatch e = nearest({input.x1, input.y1, input.z1}, true);
    examined += s.examined + e.examined;
    steps = s.examined + e.examined;
    taken = 0;
    const double dx = e.x - s.x, dy = e.y - s.y;
    if (dx * dx + dy * dy == 0.0) return 0;  // both ends snapped together
    const std::size_t first = sources.size();
    sources.push_back(s.index == kNoSnapVertex ? kInputStart : s.index);
    sources.push_back(e.index == kNoSnapVertex ? kInputEnd : e.index);
    const SplitCollection found = collect_split_vertices(vertices_, tree_, s, e, tol_, sources, &split_finger_);
    examined += found.examined;
    taken = found.taken;
    steps += found.steps;
    return sources.size() - first;
  }

  // Pass 2: puts the points of the run of `input` in presnap_parameter_order,
  // removes every point equal in x and y to the point before it, appends the
  // sources of those kept to `ordered` and returns their number.
  std::size_t order(const Segment& input, const std::size_t* run, std::size_t length,
                    std::vector<std::size_t>& ordered) {
    const XY s = point_of(run[0], input, vertices_), e = point_of(run[1], input, vertices_);
    const SplitRule rule(s.x, s.y, e.x, e.y, tol_);
    points_.clear();
    points_.push_back({0.0, s.x, s.y, run[0]});
    points_.push_back({1.0, e.x, e.y, run[1]});
    auto add = [&](double x, double y, std::size_t source) {
      points_.push_back({split_parameter(x, y, rule.sx, rule.sy, rule.dx, rule.dy, rule.len2), x, y, source});
    };
    for (std::size_t k = 2; k < length; ++k) {
      if (!(run[k] & kWholeSnapTreeNode)) {
        add(vertices_[run[k]].x, vertices_[run[k]].y, run[k]);
        continue;
      }
      // A node handed over whole: the rule takes each of its vertices,
      // checked again here so that the output rests on the rule alone.
      const SnapTreeNode n = SnapTreeNode::numbered(run[k] & ~kWholeSnapTreeNode);
      for (const auto* it = tree_.items_begin(n.level, n.position); it != tree_.items_end(n.level, n.position);
           ++it) {
        if (rule.takes(it->x, it->y)) add(it->x, it->y, it->index);
      }
    }
    // Points equal in t, x and y are the same point, so the unstable sort
    // gives one sequence of positions. Both ends are usually among the split
    // vertices themselves; the duplicate removal absorbs them.
    std::sort(points_.begin(), points_.end(), PreSnapParameterOrder(rule.dx, rule.dy));
    std::size_t kept = 0;
    for (const PreSnapSplitPoint& p : points_) {
      if (kept > 0 && p.x == points_[kept - 1].x && p.y == points_[kept - 1].y) continue;
      points_[kept++] = p;
      ordered.push_back(p.source);
    }
    return kept;
  }

 private:
  // nearest_snap_vertex, remembering the answers for the last two segment
  // ends: consecutive segments of a line share an endpoint (two lines may
  // alternate). The answer depends only on the point's x and y, so a
  // remembered one is the same, count included.
  SnapVertexMatch nearest(const Coord3& p, bool remember) {
    for (const Remembered& r : recent_) {
      if (r.valid && std::bit_cast<std::uint64_t>(r.x) == std::bit_cast<std::uint64_t>(p.x) &&
          std::bit_cast<std::uint64_t>(r.y) == std::bit_cast<std::uint64_t>(p.y)) {
        return r.match;
      }
    }
    const SnapVertexMatch m = nearest_snap_vertex(p, vertices_, tree_, tol_, &nearest_finger_);
    if (remember) {
      recent_[next_] = {true, p.x, p.y, m};
      next_ ^= 1;
    }
    return m;
  }

  struct Remembered {
    bool valid = false;
    double x = 0.0, y = 0.0;
    SnapVertexMatch match;
  };

  const std::vector<Coord3>& vertices_;
  const SnapVertexTree& tree_;
  double tol_;
  std::vector<PreSnapSplitPoint> points_;
  Remembered recent_[2];
  std::size_t next_ = 0;
  // Where the last searches started: consecutive segments lie close.
  SnapTreeNode nearest_finger_ = kSnapTreeRoot, split_finger_ = kSnapTreeRoot;
};

// The tolerance the searches use: `tolerance` itself, or, when it lies
// beyond the reach of the data, that reach, which makes every decision the
// same. With V the largest finite coordinate magnitude among the vertices
// and the input endpoints (every snapped end is one of them), every
// tolerance of at least 16 V
//   - grows any search box to cover every vertex: min - tol <= V - 16 V,
//     which rounds below -V, and likewise above;
//   - holds every squared distance the rule and the endpoint search compute:
//     with t in [0, 1], |v - (s + t d)| is at most 4 V (1 + 4u) in each axis,
//     so the rounded square sum stays below 33 V^2 < (16 V)^2 <= tol^2
//     (an overflow to infinity only keeps the comparison true).
// So the vertices found and taken are the same for any such tolerance, and
// a huge one costs no more than 16 V, whose band narrows to the segment's
// own reach. Only the examined count, which follows the band, differs.
double search_tolerance(double tolerance, const std::vector<Coord3>& vertices, const std::vector<Segment>& input) {
  double reach = 0.0;
  auto grow = [&reach](double c) {
    if (std::isfinite(c)) reach = std::max(reach, std::fabs(c));
  };
  for (const Coord3& v : vertices) grow(v.x), grow(v.y);
  for (const Segment& s : input) grow(s.x0), grow(s.y0), grow(s.x1), grow(s.y1);
  const double cap = 16.0 * reach;
  return std::isfinite(tolerance) && std::isfinite(cap) && cap > 0.0 && tolerance > cap ? cap : tolerance;
}

// Calls f(c, begin, end) for every chunk c of input segments [begin, end),
// in parallel.
template <typename F>
void for_each_chunk(std::size_t chunks, std::size_t chunk, std::size_t n, F&& f) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks), [&](const auto& r) {
    for (std::size_t c = r.begin(); c != r.end(); ++c) f(c, c * chunk, std::min(n, (c + 1) * chunk));
  });
}

}  // namespace

std::uint64_t pre_snap_crossing_limit(std::size_t segment_count) {
  return kRunawayCrossingsPerSegment * static_cast<std::uint64_t>(segment_count) + kRunawayCrossingFloor;
}

std::uint64_t pre_snap_piece_limit(std::size_t noded_segment_count) {
  return kRunawayPiecesPerNodedSegment * static_cast<std::uint64_t>(noded_segment_count) + kRunawayPieceFloor;
}

std::uint64_t pre_snap_search_limit(std::size_t noded_segment_count) {
  return kRunawayStepsPerNodedSegment * static_cast<std::uint64_t>(noded_segment_count) + kRunawayStepFloor;
}

std::uint64_t pre_snap_pair_limit(std::size_t noded_segment_count) {
  return kRunawayPairsPerNodedSegment * static_cast<std::uint64_t>(noded_segment_count) + kRunawayPairFloor;
}

PolygonizeError pre_snap_runaway_error(double tolerance, PreSnapExcess excess, const PreSnapLimits& limits) {
  const std::string noded = std::to_string(limits.noded_count);
  const std::string what =
      excess == PreSnapExcess::Crossings
          ? "the " + std::to_string(limits.segment_count) + " pre-snapped segments cross each other more than " +
                std::to_string(limits.limit) + " times or need more than " + std::to_string(limits.second_limit) +
                " pair tests (" + noded + " segments once noded before the pre-snap)"
          : "the pre-snap splits it into more than " + std::to_string(limits.limit) + " pieces or takes more than " +
                std::to_string(limits.second_limit) + " search steps (" + noded + " segments once noded)";
  return PolygonizeError::topology_failure("pre_snap_tolerance " + float_to_message_text(tolerance) +
                                           " is too large for this line work: " + what +
                                           "; use a tolerance well below the spacing of the line work's vertices");
}

Expected<std::pair<std::vector<Segment>, std::uint64_t>> pre_snap_segments(std::vector<Segment> segments,
                                                                           double tolerance, ZPolicy z_policy,
                                                                           std::size_t* noded_count_out) {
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
  if (noded_count_out != nullptr) *noded_count_out = noded_count;
  const std::vector<Coord3> vertices = build_snap_vertex_set(noded.value());
  std::vector<Segment>().swap(noded.value());
  const SnapVertexTree tree(vertices);

  const double tol = search_tolerance(tolerance, vertices, segments);
  const std::uint64_t limit = pre_snap_piece_limit(noded_count);
  const std::uint64_t search_limit = pre_snap_search_limit(noded_count);
  const PolygonizeError runaway =
      pre_snap_runaway_error(tolerance, PreSnapExcess::Pieces, {limit, search_limit, noded_count, noded_count});
  const std::size_t n = segments.size();
  const std::size_t chunk = chunk_size(n);
  std::vector<ChunkPlan> plans((n + chunk - 1) / chunk);
  std::vector<std::size_t> run_length(n, 0), kept(n, 0);

  // A tolerance under which every search reads across the data fails at
  // once when a sample of the searches shows the whole to need many times
  // the step bound, instead of after the bound's hundreds of millions of
  // steps; every other case is left to the bound.
  if (sampled_searches_exceed(segments, vertices, tree, tol, search_limit)) return runaway;

  // Pass 1, counting the fewest pieces each segment can make, and the steps
  // of its searches.
  CrossingBudget budget(limit, runaway, search_limit);
  for_each_chunk(plans.size(), chunk, n, [&](std::size_t c, std::size_t begin, std::size_t end) {
    PreSnapper snapper(vertices, tree, tol);
    CrossingTally tally(&budget);
    for (std::size_t i = begin; i < end; ++i) {
      if (tally.exhausted()) return;
      std::uint64_t taken = 0, steps = 0;
      run_length[i] = snapper.collect(segments[i], plans[c].sources, plans[c].examined, taken, steps);
      if (!tally.pairs(steps)) return;                    // the bound is exceeded
      if (taken > 1 && !tally.count(taken - 1)) return;  // the bound is exceeded
    }
    tally.flush();
  });
  if (budget.exceeded()) return runaway;

  // Pass 2.
  for_each_chunk(plans.size(), chunk, n, [&](std::size_t c, std::size_t begin, std::size_t end) {
    PreSnapper snapper(vertices, tree, tol);
    ChunkPlan& plan = plans[c];
    const std::size_t* run = plan.sources.data();
    for (std::size_t i = begin; i < end; ++i) {
      if (run_length[i] == 0) continue;
      kept[i] = snapper.order(segments[i], run, run_length[i], plan.ordered);
      plan.pieces += kept[i] - 1;
      run += run_length[i];
    }
    std::vector<std::size_t>().swap(plan.sources);
  });
  std::uint64_t examined = 0, pieces = 0;
  std::vector<std::size_t> offsets(plans.size() + 1, 0);
  for (std::size_t c = 0; c < plans.size(); ++c) {
    examined += plans[c].examined;
    pieces += plans[c].pieces;
    offsets[c + 1] = offsets[c] + plans[c].pieces;
  }
  if (pieces > limit) return runaway;

  // Pass 3: the pieces, each chunk at its offset.
  std::vector<Segment> out(pieces);
  for_each_chunk(plans.size(), chunk, n, [&](std::size_t c, std::size_t begin, std::size_t end) {
    const std::size_t* run = plans[c].ordered.data();
    Segment* piece = out.data() + offsets[c];
    for (std::size_t i = begin; i < end; ++i) {
      if (run_length[i] == 0) continue;
      // New vertices take z along the unsnapped input segment.
      const Segment& input = segments[i];
      const XY first = point_of(run[0], input, vertices);
      Coord3 p{first.x, first.y, z_on_segment(input, first.x, first.y, z_policy)};
      for (std::size_t k = 1; k < kept[i]; ++k) {
        const XY next = point_of(run[k], input, vertices);
        const Coord3 q{next.x, next.y, z_on_segment(input, next.x, next.y, z_policy)};
        *piece++ = Segment{p.x, p.y, p.z, q.x, q.y, q.z, input.line_id};
        p = q;
      }
      run += kept[i];
    }
    std::vector<std::size_t>().swap(plans[c].ordered);
  });
  return std::pair{std::move(out), examined};
}

}  // namespace facetloom

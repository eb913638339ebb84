// The iterated intersection noder: round and filter once, then rounds of
// "find every split point, split, normalise" until a round finds no split
// point. When the round limit comes first, the list is checked and an
// unfinished noding is an error rather than a silently crossing result. At
// floating precision the crossings of the later rounds are bounded by the
// input and its first round's crossings (noding_growth.h), so that noding
// that does not converge fails early too.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "noding/grid_uniform.h"
#include "noding/noders.h"
#include "noding/noding_growth.h"
#include "noding/segment_kernel.h"
#include "utils/orient2d.h"

namespace facetloom {
namespace {

constexpr std::size_t kParallelBruteForce = 1000;
constexpr std::size_t kSampleLow = 256;
constexpr std::size_t kSampleHigh = 1024;

bool is_brute_force(CandidateStrategy s) {
  const auto v = static_cast<std::uint8_t>(s);
  return v == 1 || v == 2;
}

// The sampled strategy verdict: false (prefer brute force) when 30 or more of
// the 120 pairs among 16 evenly spaced segments would produce split points.
bool sample_prefers_grid(const NoderConfig& config, const std::vector<Segment>& segments) {
  const std::uint64_t n = segments.size();
  std::uint64_t idx[16];
  for (std::uint64_t p = 0; p < 16; ++p) idx[p] = (n - 1) * p / 15;
  int flagged = 0;
  for (int p = 0; p < 16; ++p) {
    for (int q = p + 1; q < 16; ++q) {
      const Segment& a = segments[idx[p]];
      const Segment& b = segments[idx[q]];
      const SegmentIntersection hit = intersect_segments(a, b);
      bool flag = false;
      if (hit.kind == IntersectionKind::Point) {
        flag = would_split(a, b, round_found_point(config, hit.point));
      } else if (hit.kind == IntersectionKind::Overlap) {
        flag = would_split(a, b, round_found_point(config, hit.start)) ||
               would_split(a, b, round_found_point(config, hit.end));
      }
      flagged += flag ? 1 : 0;
    }
  }
  return 4 * flagged < 120;
}

void brute_force_statistics(const std::vector<Segment>& segments, NodingWorkStats& stats) {
  const std::size_t n = segments.size();
  std::vector<Box> boxes(n);
  for (std::size_t i = 0; i < n; ++i) boxes[i] = segment_box(segments[i]);
  std::uint64_t overlapping = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) overlapping += boxes_overlap(boxes[i], boxes[j]) ? 1 : 0;
  }
  const std::uint64_t pairs = n < 2 ? 0 : static_cast<std::uint64_t>(n) * (n - 1) / 2;
  stats.candidate_pairs += pairs;
  stats.exact_intersection_calls += overlapping;
  stats.aabb_rejections += pairs - overlapping;
}

std::vector<SplitPoint> brute_force_split_points(const NoderConfig& config,
                                                 const std::vector<Segment>& segments) {
  const SegmentBoundsSoa bounds = build_segment_bounds_soa(segments);
  if (segments.size() >= kParallelBruteForce) return intersect_all_parallel(config, segments, bounds);
  std::vector<SplitPoint> out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (budget_exceeded(config.crossing_budget)) break;
    std::vector<SplitPoint> part = intersect_with_candidates(config, segments, i, bounds);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Sorts by split_point_order: a counting sort by segment index (every index
// is below the list length), then each segment's few points by x and y.
// Records equal in all three keys are identical apart from z, which is equal
// for them too, so the result does not depend on the sort's stability.
void sort_split_points(std::vector<SplitPoint>& points, std::size_t segment_count) {
  if (points.size() < 64 || segment_count > 4 * points.size() + 4096) {
    std::sort(points.begin(), points.end(), split_point_less);
    return;
  }
  std::vector<std::size_t> start(segment_count + 1, 0);
  for (const SplitPoint& p : points) start[p.segment + 1] += 1;
  for (std::size_t k = 0; k < segment_count; ++k) start[k + 1] += start[k];
  std::vector<SplitPoint> out(points.size());
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (const SplitPoint& p : points) out[next[p.segment]++] = p;
  for (std::size_t k = 0; k < segment_count; ++k) {
    if (start[k + 1] - start[k] > 1) {
      std::sort(out.begin() + static_cast<std::ptrdiff_t>(start[k]),
                out.begin() + static_cast<std::ptrdiff_t>(start[k + 1]), split_point_less);
    }
  }
  points.swap(out);
}

struct Vertex {
  double x, y, z;
};

// Sorts the vertices of segment m into their order along it: u before v when
// (u - v).(end - start) < 0, decided exactly, so that no vertex ties with an
// end or overtakes it through rounding, whatever the magnitudes. The vertices
// come as the split points (sorted by x, then y), then the start, then the
// end, and the sort is stable: vertices with exactly equal projections keep
// that relative order.
void sort_along(const Segment& m, std::vector<Vertex>& vertices) {
  const auto before = [x0 = m.x0, y0 = m.y0, x1 = m.x1, y1 = m.y1](const Vertex& u, const Vertex& v) {
    return along_direction(u.x, u.y, v.x, v.y, x0, y0, x1, y1) < 0.0;
  };
  // Split points on an oriented segment mostly run along it in their x-then-y
  // order already. When the start, the split points and the end run strictly
  // along it, no two tie, and moving the start to the front gives the sorted
  // order at the cost of one comparison per vertex.
  const std::size_t n = vertices.size();
  bool in_order = before(vertices[n - 2], vertices[0]) && before(vertices[n - 3], vertices[n - 1]);
  for (std::size_t k = 0; in_order && k + 3 < n; ++k) in_order = before(vertices[k], vertices[k + 1]);
  if (in_order) {
    std::rotate(vertices.begin(), vertices.end() - 2, vertices.end() - 1);
  } else if (n <= 32) {
    // Insertion sort, stable like std::stable_sort and so giving the same
    // order, without its temporary buffer for the few vertices of a piece.
    for (std::size_t k = 1; k < n; ++k) {
      const Vertex v = vertices[k];
      std::size_t q = k;
      for (; q > 0 && before(v, vertices[q - 1]); --q) vertices[q] = vertices[q - 1];
      vertices[q] = v;
    }
  } else {
    std::stable_sort(vertices.begin(), vertices.end(), before);
  }
}

// Emits the pieces of segment m split at the given (sorted) split points.
void split_segment(const Segment& m, const SplitPoint* first, const SplitPoint* last,
                   std::vector<Vertex>& vertices, std::vector<Segment>& out) {
  // The split points in their sorted order, then the start, then the end:
  // the order that vertices with equal projections keep.
  vertices.clear();
  for (const SplitPoint* p = first; p != last; ++p) vertices.push_back(Vertex{p->x, p->y, p->z});
  vertices.push_back(Vertex{m.x0, m.y0, m.z0});
  vertices.push_back(Vertex{m.x1, m.y1, m.z1});
  // Only split points can be dropped here: the segments of the list are finite.
  std::erase_if(vertices, [](const Vertex& v) { return !std::isfinite(v.x) || !std::isfinite(v.y); });
  if (vertices.size() > 2) sort_along(m, vertices);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    if (kept > 0 && vertices[k].x == vertices[kept - 1].x && vertices[k].y == vertices[kept - 1].y) continue;
    vertices[kept++] = vertices[k];
  }
  vertices.resize(kept);
  for (std::size_t k = 0; k + 1 < vertices.size(); ++k) {
    const Vertex& p = vertices[k];
    const Vertex& q = vertices[k + 1];
    if (p.x == q.x && p.y == q.y) continue;
    out.push_back(Segment{p.x, p.y, p.z, q.x, q.y, q.z, m.line_id});
  }
}

std::vector<Segment> rebuild(const std::vector<Segment>& current, const std::vector<SplitPoint>& points) {
  std::vector<Segment> out;
  out.reserve(current.size() + points.size());
  std::vector<Vertex> vertices;
  std::size_t copied = 0;  // next index of `current` not yet handled
  std::size_t g = 0;
  while (g < points.size()) {
    const std::uint64_t m = points[g].segment;
    std::size_t h = g;
    while (h < points.size() && points[h].segment == m) ++h;
    out.insert(out.end(), current.begin() + static_cast<std::ptrdiff_t>(copied),
               current.begin() + static_cast<std::ptrdiff_t>(m));
    split_segment(current[m], points.data() + g, points.data() + h, vertices, out);
    copied = m + 1;
    g = h;
  }
  out.insert(out.end(), current.begin() + static_cast<std::ptrdiff_t>(copied), current.end());
  return out;
}

// The validation failure of a list that the rounds left unfinished, with the
// cause and the way around it added to its reason.
PolygonizeError unfinished_noding(PolygonizeError invalid, std::uint64_t max_rounds) {
  invalid.text += "; noding still found new crossings after " + std::to_string(max_rounds) +
                  " rounds (snap rounding on a fixed precision grid with the CertifiedFixedPrecision guarantee "
                  "always completes)";
  return invalid;
}

}  // namespace

Expected<std::vector<Segment>> node_iteratively(const NoderConfig& config, std::vector<Segment> segments,
                                                std::vector<NodingIteration>* iterations,
                                                NodingWorkStats* stats) {
  // Preparation: round the endpoints once, drop unusable segments, normalise.
  if (config.grid_size != 0.0) {
    for (Segment& s : segments) {
      if (Status error = round_segment_to_grid(s, config.grid_size, config.rounding)) return std::move(*error);
    }
  }
  std::erase_if(segments, [](const Segment& s) {
    const bool finite = std::isfinite(s.x0) && std::isfinite(s.y0) && std::isfinite(s.x1) &&
                        std::isfinite(s.y1);
    return !finite || (s.x0 == s.x1 && s.y0 == s.y1);
  });
  normalize_segments(segments);

  bool grid_verdict = true;
  if (config.strategy == CandidateStrategy::Auto && segments.size() >= kSampleLow &&
      segments.size() <= kSampleHigh) {
    grid_verdict = sample_prefers_grid(config, segments);
  }

  // Floating noding counts the crossings of its first round, then bounds
  // those of the later rounds by them. A caller's own budget already bounds
  // every round, and is left to do so alone.
  const bool bound_growth = config.grid_size == 0.0 && config.crossing_budget == nullptr;
  const std::size_t first_count = segments.size();
  std::optional<CrossingBudget> first_round, later_rounds;
  NoderConfig round_config = config;
  if (bound_growth) {
    first_round.emplace(CrossingBudget::kUnlimited, PolygonizeError{});
    round_config.crossing_budget = &*first_round;
  }

  bool finished = true;  // no round yet, or the last round found nothing
  for (std::uint64_t r = 0; r < config.max_rounds; ++r) {
    const std::size_t n = segments.size();
    if (bound_growth && r == 1) {
      later_rounds.emplace(floating_growth_limit(first_count, first_round->total()), PolygonizeError{});
      round_config.crossing_budget = &*later_rounds;
    }
    bool use_grid;
    if (is_brute_force(config.strategy)) {
      use_grid = false;
    } else if (config.strategy != CandidateStrategy::Auto) {
      use_grid = true;
    } else if (n < kSampleLow) {
      use_grid = false;
    } else if (n > kSampleHigh) {
      use_grid = true;
    } else {
      use_grid = grid_verdict;
    }

    std::vector<SplitPoint> points;
    if (use_grid) {
      points = grid_split_points(segments, round_config, stats);
    } else {
      if (stats != nullptr) brute_force_statistics(segments, *stats);
      points = brute_force_split_points(round_config, segments);
    }
    if (budget_exceeded(config.crossing_budget)) {
      return config.crossing_budget->error();
    }
    if (budget_exceeded(round_config.crossing_budget)) {
      // Only the later rounds' budget has a limit that can be reached. The
      // list this round started from is not noded, since the round found
      // crossings in it, so the validation names a pair of it; were it
      // noded after all, it would be the result.
      if (Status invalid = validate_noding(segments)) {
        return nonconverging_noding(std::move(*invalid), later_rounds->limit(), first_count, first_round->total());
      }
      return segments;
    }

    if (points.empty()) {
      if (iterations != nullptr) iterations->push_back(NodingIteration{r, 0, 0});
      finished = true;
      break;
    }
    finished = false;

    sort_split_points(points, n);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
      if (kept > 0) {
        const SplitPoint& last = points[kept - 1];
        if (points[k].segment == last.segment && points[k].x == last.x && points[k].y == last.y) continue;
      }
      points[kept++] = points[k];
    }
    points.resize(kept);
    const std::uint64_t k = kept;
    if (stats != nullptr) stats->split_events += k;

    std::vector<Segment> next = rebuild(segments, points);
    normalize_segments(next);
    const std::uint64_t before = n, after = next.size();
    segments = std::move(next);
    if (iterations != nullptr) {
      iterations->push_back(NodingIteration{r, k, after > before ? after - before : 0});
    }
  }
  if (!finished) {
    // The last round still split segments: the pieces it made may cross.
    if (Status invalid = validate_noding(segments)) return unfinished_noding(std::move(*invalid), config.max_rounds);
  }
  return segments;
}

}  // namespace facetloom

// Certified fixed-precision noding: snap every endpoint to the grid, make
// every grid point where a segment ends or two segments meet a hot pixel,
// split every segment at each hot pixel whose cell it passes through, then
// normalise and validate the pieces.
//
// All geometry is decided on the integer grid coordinates of the snapped
// segments. Their world coordinates, which for a grid size that is not a
// power of two are only the nearest doubles to grid multiples (and map to
// the grid ordered as the grid points are), only pick candidate pairs:
//  - A pixel is the cell of the points that round to it (see
//    hot_pixel_grid.h); the cells tile the plane. A segment is split at
//    every hot pixel whose cell holds one of its points, decided exactly.
//  - The pixel of a proper crossing is the exact rounding of the rational
//    crossing point. That point lies on both segments and in that cell, so
//    both segments of a meeting pair are split at its pixel, as is every
//    other segment through the cell.
// Each piece then runs between consecutive pixels its segment reaches, and
// two pieces meet only at a shared vertex; the validation at the end checks
// that on the world coordinates that are returned.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "noding/hot_pixel_grid.h"
#include "noding/noders.h"
#include "noding/segment_kernel.h"

namespace facetloom {

namespace {

constexpr const char* kNonFiniteReason = "coordinates must contain only finite XYZ values";
constexpr const char* kRangeReason = "coordinate exceeds the exact range of the configured fixed grid";

PolygonizeError range_error() { return PolygonizeError::invalid_geometry(kRangeReason); }

// Snaps one coordinate in place through its grid coordinate, so that a
// coordinate that rounds to zero becomes +0.0. Fails when the grid
// coordinate is out of range or its world coordinate overflows.
bool snap_coordinate(double& v, double grid_size) {
  const auto q = grid_coordinate(v, grid_size);
  if (!q) return false;
  const auto w = world_coordinate(*q, grid_size);
  if (!w) return false;
  v = *w;
  return true;
}

// Snaps one endpoint in place; checks z, then x, then y.
Status snap_endpoint(double& x, double& y, double z, double grid_size) {
  if (!std::isfinite(z)) return PolygonizeError::invalid_geometry(kNonFiniteReason);
  if (!snap_coordinate(x, grid_size)) return range_error();
  if (!snap_coordinate(y, grid_size)) return range_error();
  return std::nullopt;
}

// Step 1: snapped, non-degenerate, normalised segments.
Status snap_endpoints(std::vector<Segment>& segments, double grid_size) {
  for (Segment& s : segments) {
    if (auto e = snap_endpoint(s.x0, s.y0, s.z0, grid_size)) return e;
    if (auto e = snap_endpoint(s.x1, s.y1, s.z1, grid_size)) return e;
  }
  std::erase_if(segments, [](const Segment& s) { return s.x0 == s.x1 && s.y0 == s.y1; });
  normalize_segments(segments);
  return std::nullopt;
}

// The grid points of one snapped segment's start and end.
struct GridEnds {
  GridPoint a, b;
};

// The grid points of the snapped ends, recovered exactly from their world
// coordinates. Every snapped coordinate is some q * grid_size with q in
// range, so this cannot fail; if it did, that is an internal fault.
std::vector<GridEnds> grid_ends_of(const std::vector<Segment>& segments, double grid_size) {
  auto coordinate = [grid_size](double v) {
    const auto q = snapped_grid_coordinate(v, grid_size);
    if (!q) throw std::logic_error("validated grid coordinate");
    return *q;
  };
  std::vector<GridEnds> ends;
  ends.reserve(segments.size());
  for (const Segment& s : segments) {
    ends.push_back(GridEnds{GridPoint{coordinate(s.x0), coordinate(s.y0)},
                            GridPoint{coordinate(s.x1), coordinate(s.y1)}});
  }
  return ends;
}

// A segment in grid units: its ends are its grid points, exact as doubles.
Segment in_grid_units(const GridEnds& e) {
  return Segment{static_cast<double>(e.a.gx), static_cast<double>(e.a.gy), 0.0,
                 static_cast<double>(e.b.gx), static_cast<double>(e.b.gy), 0.0, 0};
}

using SegmentEntry = std::pair<IndexBox, std::size_t>;
using SegmentTree = bgi::rtree<SegmentEntry, bgi::quadratic<16>>;

IndexBox envelope(const Segment& s) {
  const Box b = segment_box(s);
  return IndexBox(IndexPoint(b.min_x, b.min_y), IndexPoint(b.max_x, b.max_y));
}

// The grid point of an endpoint returned by intersect_segments on segments
// in grid units: bit for bit one of their integer ends.
GridPoint endpoint_pixel(const XY& p) {
  return GridPoint{static_cast<std::int64_t>(p.x), static_cast<std::int64_t>(p.y)};
}

// A pair that meets at a point or along a stretch that is not an endpoint of
// both segments: one that the rounder has to split. Segments that merely
// share an endpoint, or repeat each other, are not.
bool is_crossing(const SegmentIntersection& hit, const Segment& a, const Segment& b) {
  if (hit.kind == IntersectionKind::Overlap) return would_split(a, b, hit.start) || would_split(a, b, hit.end);
  return hit.is_proper || would_split(a, b, hit.point);
}

// Step 2: the ascending, duplicate-free hot-pixel list. The crossings and
// the pairs whose boxes meet count into the config's budget; once it is
// exceeded the search stops and returns nothing.
std::vector<GridPoint> find_hot_pixels(const std::vector<Segment>& segments, const std::vector<GridEnds>& ends,
                                       CrossingBudget* budget, SnapRoundOutput& out) {
  std::vector<GridPoint> points;
  points.reserve(segments.size() * 2);
  std::vector<Segment> grid_segments;
  grid_segments.reserve(segments.size());
  for (const GridEnds& e : ends) {
    points.push_back(e.a);
    points.push_back(e.b);
    grid_segments.push_back(in_grid_units(e));
  }

  std::vector<SegmentEntry> entries;
  entries.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) entries.emplace_back(envelope(segments[i]), i);
  const SegmentTree tree(entries.begin(), entries.end());

  std::vector<SegmentEntry> found;
  std::vector<std::size_t> later;
  CrossingTally tally(budget);
  bool within_budget = true;
  for (std::size_t i = 0; i < segments.size() && within_budget; ++i) {
    found.clear();
    tree.query(bgi::intersects(entries[i].first), std::back_inserter(found));
    later.clear();
    for (const SegmentEntry& e : found) {
      if (e.second > i) later.push_back(e.second);
    }
    std::sort(later.begin(), later.end());
    for (std::size_t j : later) {
      if (!tally.pair()) {
        within_budget = false;
        break;
      }
      ++out.work.candidate_pairs;
      ++out.work.exact_intersection_calls;
      const SegmentIntersection hit = intersect_segments(grid_segments[i], grid_segments[j]);
      if (hit.kind == IntersectionKind::None) continue;
      if (budget != nullptr && is_crossing(hit, grid_segments[i], grid_segments[j]) && !tally.count()) {
        within_budget = false;
        break;
      }
      ++out.intersections_found;
      if (hit.kind == IntersectionKind::Overlap) {
        points.push_back(endpoint_pixel(hit.start));
        points.push_back(endpoint_pixel(hit.end));
      } else if (hit.is_proper) {
        points.push_back(crossing_pixel(ends[i].a, ends[i].b, ends[j].a, ends[j].b));
      } else {
        points.push_back(endpoint_pixel(hit.point));
      }
    }
  }

  if (!within_budget || !tally.flush()) return {};
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

struct Vertex {
  __int128 key;  // grid_direction_order along the segment being split
  double x, y, z;
};

// Step 3: splits every segment at the hot pixels it passes through.
std::vector<Segment> split_at_hot_pixels(const std::vector<Segment>& segments, const std::vector<GridEnds>& ends,
                                         const std::vector<GridPoint>& pixels, const HotPixelConfig& config,
                                         SnapRoundOutput& out) {
  const double g = config.grid_size;
  const std::vector<PixelEntry> pixel_entries = hot_pixel_point_entries(pixels);
  const PixelTree pixel_tree(pixel_entries.begin(), pixel_entries.end());

  std::vector<Segment> pieces;
  pieces.reserve(segments.size());
  std::vector<Vertex> vertices;
  for (std::size_t index = 0; index < segments.size(); ++index) {
    const Segment& s = segments[index];
    const GridPoint& a = ends[index].a;
    const GridPoint& b = ends[index].b;

    const std::vector<std::size_t> candidates = pixels_in_box(
        pixel_tree, static_cast<double>(std::min(a.gx, b.gx)) - 1.0,
        static_cast<double>(std::min(a.gy, b.gy)) - 1.0, static_cast<double>(std::max(a.gx, b.gx)) + 1.0,
        static_cast<double>(std::max(a.gy, b.gy)) + 1.0);

    const GridDirectionOrder order(a, b);
    vertices.clear();
    vertices.push_back(Vertex{order.key(a), s.x0, s.y0, s.z0});
    vertices.push_back(Vertex{order.key(b), s.x1, s.y1, s.z1});
    for (std::size_t candidate : candidates) {
      const GridPoint& p = pixels[candidate];
      if (!hot_pixel_hit(p, a, b)) continue;
      if (p == a || p == b) continue;  // the ends are in the list already
      // Within the segment's grid box, so no larger than its ends' world
      // coordinates, which are finite.
      const double x = static_cast<double>(p.gx) * g, y = static_cast<double>(p.gy) * g;
      vertices.push_back(Vertex{order.key(p), x, y, z_on_segment(s, x, y, config.z_policy)});
    }
    // Distinct pixels hit by one segment have distinct keys.
    std::sort(vertices.begin(), vertices.end(), [](const Vertex& u, const Vertex& v) { return u.key < v.key; });
    out.work.split_events += vertices.size() - 2;

    for (std::size_t k = 0; k + 1 < vertices.size(); ++k) {
      const Vertex& p = vertices[k];
      const Vertex& q = vertices[k + 1];
      if (p.x == q.x && p.y == q.y) continue;
      pieces.push_back(Segment{p.x, p.y, p.z, q.x, q.y, q.z, s.line_id});
    }
  }
  return pieces;
}

}  // namespace

Expected<SnapRoundOutput> snap_round_hot_pixels(const HotPixelConfig& config, std::vector<Segment> segments) {
  SnapRoundOutput out;
  if (auto e = snap_endpoints(segments, config.grid_size)) return std::move(*e);

  const std::vector<GridEnds> ends = grid_ends_of(segments, config.grid_size);
  const std::vector<GridPoint> pixels = find_hot_pixels(segments, ends, config.crossing_budget, out);
  if (budget_exceeded(config.crossing_budget)) return config.crossing_budget->error();
  out.segments = split_at_hot_pixels(segments, ends, pixels, config, out);
  normalize_segments(out.segments);
  if (auto e = validate_noding(out.segments)) return std::move(*e);
  return out;
}

}  // namespace facetloom

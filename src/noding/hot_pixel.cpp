// Certified fixed-precision noding: snap every endpoint to the grid, make
// every grid point where a segment ends or two segments meet a hot pixel,
// split every segment at each hot pixel whose open square it passes through,
// then normalise and validate the pieces.
//
// Two rules keep segments that meet on a pixel corner consistent:
//  - Each segment of a pair that meets is also split at the hot pixel of its
//    own meeting point (every pixel that pair's point or overlap ends round
//    to), whether or not it passes through that pixel's open square. A pixel
//    is an open square, so two segments crossing exactly on a pixel corner
//    round their crossing to a pixel that one of them may only touch at that
//    corner; the open-square test alone would leave that one whole and its
//    partner's piece would still cross it. Segments that merely touch a
//    pixel's corner without meeting another segment there are still not split
//    at it.
//  - Meeting points are computed on the segments' integer grid coordinates
//    (exact as doubles), not on their world coordinates. With a grid size
//    that is not a power of two, world coordinates are only the nearest
//    doubles to grid multiples, and the pairs through one pixel corner then
//    compute crossings a few ulps apart that round to different pixels. For a
//    power-of-two grid size both give the same points.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "noding/hot_pixel_grid.h"
#include "noding/noders.h"
#include "noding/segment_kernel.h"

namespace facetloom {

namespace {

constexpr const char* kNonFiniteReason = "coordinates must contain only finite XYZ values";
constexpr const char* kRangeReason = "coordinate exceeds the exact range of the configured fixed grid";

PolygonizeError range_error() { return PolygonizeError::invalid_geometry(kRangeReason); }

// Snaps one endpoint in place; checks z, then x, then y.
Status snap_endpoint(double& x, double& y, double z, double grid_size) {
  if (!std::isfinite(z)) return PolygonizeError::invalid_geometry(kNonFiniteReason);
  const auto gx = grid_coordinate(x, grid_size);
  if (!gx) return range_error();
  const auto gy = grid_coordinate(y, grid_size);
  if (!gy) return range_error();
  // Back through the integer, so a coordinate that rounds to zero is +0.0.
  x = static_cast<double>(*gx) * grid_size;
  y = static_cast<double>(*gy) * grid_size;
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

// A segment in grid units: its ends are the grid points of its snapped ends.
Segment in_grid_units(const Segment& s, const GridPoint& a, const GridPoint& b) {
  return Segment{static_cast<double>(a.gx), static_cast<double>(a.gy), s.z0,
                 static_cast<double>(b.gx), static_cast<double>(b.gy), s.z1, s.line_id};
}

// A hot pixel that a segment must pass through because it meets another
// segment there: (segment index, pixel).
using MeetingPixel = std::pair<std::size_t, GridPoint>;

using SegmentEntry = std::pair<IndexBox, std::size_t>;
using SegmentTree = bgi::rtree<SegmentEntry, bgi::quadratic<16>>;

IndexBox envelope(const Segment& s) {
  const Box b = segment_box(s);
  return IndexBox(IndexPoint(b.min_x, b.min_y), IndexPoint(b.max_x, b.max_y));
}

// Step 2: the ascending, duplicate-free hot-pixel list, and for each segment
// the pixels of its meetings with other segments (other than its own ends),
// sorted by segment.
Expected<std::vector<GridPoint>> find_hot_pixels(const std::vector<Segment>& segments, double grid_size,
                                                 SnapRoundOutput& out, std::vector<MeetingPixel>& meetings) {
  std::vector<GridPoint> points;
  points.reserve(segments.size() * 2);
  std::vector<Segment> grid_segments;
  grid_segments.reserve(segments.size());
  for (const Segment& s : segments) {
    const auto a = grid_point_of(s.x0, s.y0, grid_size);
    const auto b = grid_point_of(s.x1, s.y1, grid_size);
    if (!a || !b) return range_error();
    points.push_back(*a);
    points.push_back(*b);
    grid_segments.push_back(in_grid_units(s, *a, *b));
  }

  // Appends the pixel of a meeting point (in grid units) to the hot pixels
  // and to the meeting pixels of i and j where it is not one of their ends.
  auto meet = [&](std::size_t i, std::size_t j, const XY& p) -> bool {
    const auto q = grid_point_of(p.x, p.y, 1.0);
    if (!q) return false;
    points.push_back(*q);
    for (std::size_t k : {i, j}) {
      if (*q != points[2 * k] && *q != points[2 * k + 1]) meetings.emplace_back(k, *q);
    }
    return true;
  };

  std::vector<SegmentEntry> entries;
  entries.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) entries.emplace_back(envelope(segments[i]), i);
  const SegmentTree tree(entries.begin(), entries.end());

  std::vector<SegmentEntry> found;
  std::vector<std::size_t> later;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    found.clear();
    tree.query(bgi::intersects(entries[i].first), std::back_inserter(found));
    later.clear();
    for (const SegmentEntry& e : found) {
      if (e.second > i) later.push_back(e.second);
    }
    std::sort(later.begin(), later.end());
    for (std::size_t j : later) {
      ++out.work.candidate_pairs;
      ++out.work.exact_intersection_calls;
      const SegmentIntersection hit = intersect_segments(grid_segments[i], grid_segments[j]);
      if (hit.kind == IntersectionKind::None) continue;
      ++out.intersections_found;
      if (hit.kind == IntersectionKind::Point) {
        if (!meet(i, j, hit.point)) return range_error();
      } else {
        if (!meet(i, j, hit.start)) return range_error();
        if (!meet(i, j, hit.end)) return range_error();
      }
    }
  }

  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::sort(meetings.begin(), meetings.end());
  meetings.erase(std::unique(meetings.begin(), meetings.end()), meetings.end());
  return points;
}

struct Vertex {
  double x, y, z;
};

// Step 3: splits every segment at the hot pixels it passes through.
Expected<std::vector<Segment>> split_at_hot_pixels(const std::vector<Segment>& segments,
                                                   const std::vector<GridPoint>& pixels,
                                                   const std::vector<MeetingPixel>& meetings,
                                                   const HotPixelConfig& config, SnapRoundOutput& out) {
  const double g = config.grid_size;
  const std::vector<PixelEntry> pixel_entries = hot_pixel_point_entries(pixels);
  const PixelTree pixel_tree(pixel_entries.begin(), pixel_entries.end());

  std::vector<Segment> pieces;
  pieces.reserve(segments.size());
  std::vector<std::pair<__int128, Vertex>> keyed;
  std::vector<GridPoint> split_at;
  std::size_t next_meeting = 0;
  for (std::size_t index = 0; index < segments.size(); ++index) {
    const Segment& s = segments[index];
    const auto a = grid_point_of(s.x0, s.y0, g);
    const auto b = grid_point_of(s.x1, s.y1, g);
    if (!a || !b) return range_error();

    const std::vector<std::size_t> candidates = pixels_in_box(
        pixel_tree, static_cast<double>(std::min(a->gx, b->gx)) - 1.0,
        static_cast<double>(std::min(a->gy, b->gy)) - 1.0, static_cast<double>(std::max(a->gx, b->gx)) + 1.0,
        static_cast<double>(std::max(a->gy, b->gy)) + 1.0);

    // Each vertex is keyed once by grid_direction_order and sorted by key.
    const GridDirectionOrder order(g, *a, *b);
    keyed.clear();
    keyed.push_back({order.key(s.x0, s.y0), Vertex{s.x0, s.y0, s.z0}});
    keyed.push_back({order.key(s.x1, s.y1), Vertex{s.x1, s.y1, s.z1}});
    split_at.clear();
    for (std::size_t candidate : candidates) {
      if (hot_pixel_hit(pixels[candidate], *a, *b)) split_at.push_back(pixels[candidate]);
    }
    for (; next_meeting < meetings.size() && meetings[next_meeting].first == index; ++next_meeting) {
      split_at.push_back(meetings[next_meeting].second);
    }
    for (const GridPoint& p : split_at) {
      Vertex v;
      if (p == *a) {
        v = Vertex{s.x0, s.y0, s.z0};
      } else if (p == *b) {
        v = Vertex{s.x1, s.y1, s.z1};
      } else {
        const double x = static_cast<double>(p.gx) * g, y = static_cast<double>(p.gy) * g;
        v = Vertex{x, y, z_on_segment(s, x, y, config.z_policy)};
      }
      keyed.push_back({order.key(v.x, v.y), v});
    }
    // Equal keys are copies of one point, except where a meeting pixel the
    // segment only touches lies level with another vertex; x and y then keep
    // the order fixed and copies of one point adjacent.
    std::sort(keyed.begin(), keyed.end(), [](const auto& u, const auto& v) {
      if (u.first != v.first) return u.first < v.first;
      if (u.second.x != v.second.x) return u.second.x < v.second.x;
      return u.second.y < v.second.y;
    });

    // Drop each vertex at the position of the one kept before it.
    std::size_t kept = 1;
    for (std::size_t k = 1; k < keyed.size(); ++k) {
      const Vertex& prev = keyed[kept - 1].second;
      if (keyed[k].second.x == prev.x && keyed[k].second.y == prev.y) continue;
      keyed[kept++] = keyed[k];
    }
    keyed.resize(kept);
    out.work.split_events += kept - 2;

    for (std::size_t k = 0; k + 1 < kept; ++k) {
      const Vertex& p = keyed[k].second;
      const Vertex& q = keyed[k + 1].second;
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

  std::vector<MeetingPixel> meetings;
  auto pixels = find_hot_pixels(segments, config.grid_size, out, meetings);
  if (!pixels) return std::move(pixels).error();

  auto pieces = split_at_hot_pixels(segments, *pixels, meetings, config, out);
  if (!pieces) return std::move(pieces).error();

  out.segments = std::move(pieces).value();
  normalize_segments(out.segments);
  if (auto e = validate_noding(out.segments)) return std::move(*e);
  return out;
}

}  // namespace facetloom

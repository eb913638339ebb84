// The nested grid over one list of boxes: every pair of boxes that meet is
// handed out exactly once, smaller index first, whatever the shape of the
// list, and the list is split where that saves work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tbb/global_control.h>

#include "noding/overlap_leaves.h"
#include "box_pair_oracle.h"
#include "segment_fixtures.h"

namespace facetloom {
namespace {

// Whether a list must be split (long and sparse), must stay whole (every
// pair meets, so splitting saves nothing), or either.
enum class Split { Yes, No, Either };

struct Case {
  const char* name;
  std::vector<Segment> segments;
  Box window;
  Split split;
};

// k parallel lines across the unit square at `degrees`, at distances from
// `near` to `far` on either side of (x, y).
std::vector<Segment> slanted(std::size_t k, double degrees, double x, double y, double near, double far) {
  return slanted_lines(k, degrees, x, y, near, far, 2.0);
}

std::vector<Segment> joined(std::vector<Segment> a, const std::vector<Segment>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// n short segments in each of three squares of sides 1, 1e-3 and 1e-6 that
// share the lower-left corner (0, 0).
std::vector<Segment> corner_clusters(std::size_t n) {
  std::vector<Segment> v;
  std::uint64_t seed = 20;
  for (double side : {1.0, 1e-3, 1e-6}) v = joined(v, random_short(n, side, 0.01 * side, seed++));
  return v;
}

// Dense clusters with long segments near them and through them, and
// clusters nested at one corner: the shapes whose lists a grid with one
// cell size over the whole list, or one that lists long segments in every
// sub-cell they span, leaves whole.
std::vector<Case> long_lines_and_nested_corners() {
  const Box unit{0, 0, 1, 1};
  // 1200 short pieces in a 0.01 square at (0.5, 0.5), in a window of side 1.
  const auto cluster = [] {
    auto v = random_short(1200, 0.01, 4e-4, 30);
    for (Segment& s : v) s.x0 += 0.5, s.x1 += 0.5, s.y0 += 0.5, s.y1 += 0.5;
    return v;
  };
  std::vector<Case> out;
  for (double degrees : {45.0, 10.0, 80.0}) {
    out.push_back({"long lines near a cluster", joined(cluster(), slanted(40, degrees, 0.505, 0.505, 0.005, 0.04)), unit,
                   Split::Yes});
  }
  for (double degrees : {45.0, 30.0}) {
    out.push_back({"long lines through a cluster", joined(cluster(), slanted(40, degrees, 0.505, 0.505, 0.0, 0.004)),
                   unit, Split::Yes});
  }
  out.push_back({"more long lines than sub-cells", joined(cluster(), slanted(100, 60.0, 0.505, 0.505, 0.0, 0.2)), unit,
                 Split::Yes});
  out.push_back({"clusters nested at one corner", corner_clusters(800), unit, Split::Yes});
  out.push_back({"clusters nested at one corner, in a window at the corner", corner_clusters(800),
                 Box{0, 0, 0.01, 0.01}, Split::Yes});
  {
    std::vector<Segment> v;
    for (int k = 0; k < 1500; ++k) v.push_back(seg(0, k / 1500.0, 1, k / 1500.0 + 1e-5));
    out.push_back({"stacked long lines", v, unit, Split::Yes});
  }
  {
    // Short pieces that all end at one point, and long lines across them.
    std::vector<Segment> v;
    for (int k = 0; k < 800; ++k) {
      const double a = 6.283185307179586 * k / 800;
      v.push_back(seg(0.5, 0.5, 0.5 + 0.01 * std::cos(a), 0.5 + 0.01 * std::sin(a)));
    }
    out.push_back({"a star crossed by long lines", joined(v, slanted(40, 45.0, 0.5, 0.5, 0.0, 0.02)), unit,
                   Split::Either});
  }
  return out;
}

std::vector<Case> cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Box unit{0, 0, 1, 1};
  std::vector<Case> out;
  out.push_back({"dense short pieces", random_short(3000, 1.0, 0.01, 1), unit, Split::Yes});
  out.push_back({"long list, split in parallel chunks", random_short(60000, 1.0, 0.002, 8), unit, Split::Yes});
  {
    auto v = random_short(2000, 1.0, 0.01, 2);
    for (int k = 0; k < 10; ++k) {
      const double t = 0.1 * k;
      v.push_back(seg(0, t, 1, 1 - t));  // long diagonals
      v.push_back(seg(0, t + 0.05, 1, t + 0.05));  // long horizontals
    }
    out.push_back({"short pieces and long lines", v, unit, Split::Yes});
  }
  {
    std::vector<Segment> v;
    for (int k = 0; k < 600; ++k) {
      const double a = 3.14159 * k / 600;
      v.push_back(seg(0.5 - std::cos(a), 0.5 - std::sin(a), 0.5 + std::cos(a), 0.5 + std::sin(a)));
    }
    out.push_back({"lines through one point", v, unit, Split::No});
  }
  out.push_back({"one box many times", std::vector<Segment>(600, seg(0.2, 0.2, 0.4, 0.3)), unit, Split::No});
  {
    std::vector<Segment> v;
    for (int k = 0; k < 2000; ++k) {
      const double x = (k % 40) / 40.0, y = (k / 40 % 50) / 50.0;
      v.push_back(seg(x, y, x, y));  // points on a lattice, every one twice
      if (k % 2 == 0) v.push_back(seg(x, y, x, y));
    }
    out.push_back({"points, repeated", v, unit, Split::Yes});
  }
  {
    std::vector<Segment> v;
    for (int k = 0; k < 800; ++k) v.push_back(seg(0, k / 800.0, 1, k / 800.0));
    for (int k = 0; k < 800; ++k) v.push_back(seg(k / 800.0, 0.3, k / 800.0, 0.3 + 1e-3));
    out.push_back({"stacked horizontals and short verticals", v, unit, Split::Either});
  }
  {
    auto v = random_short(2000, 1.0, 0.01, 3);
    for (Segment& s : v) {
      s.x0 = (s.x0 - 0.5) * 1.7e308 * 2, s.x1 = (s.x1 - 0.5) * 1.7e308 * 2;
      s.y0 *= 1e300, s.y1 *= 1e300;
    }
    out.push_back({"width beyond the largest double", v, Box{-1.7e308, 0, 1.7e308, 1e300}, Split::Yes});
  }
  {
    auto v = random_short(2000, 1.0, 0.01, 4);
    for (std::size_t k = 0; k < v.size(); k += 7) v[k] = seg(nan, nan, nan, nan);
    out.push_back({"boxes with NaN bounds", v, unit, Split::Yes});
  }
  out.push_back({"window inside the extent", random_short(2000, 4.0, 0.04, 5), Box{1, 1, 2, 2}, Split::Yes});
  out.push_back({"window without finite bounds", random_short(2000, 1.0, 0.01, 6), Box{nan, nan, inf, inf}, Split::Yes});
  for (const Case& c : long_lines_and_nested_corners()) out.push_back(c);
  return out;
}

using PairSet = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// A case's boxes, its list (every third index stays out, so list positions
// and segment indices differ) and the pairs of the list whose boxes meet.
struct CaseList {
  std::vector<Box> boxes;
  std::vector<std::uint32_t> list;
  PairSet expected;
};

CaseList case_list(const Case& c) {
  CaseList l;
  for (const Segment& s : c.segments) l.boxes.push_back(segment_box(s));
  for (std::uint32_t i = 0; i < l.boxes.size(); ++i) {
    if (i % 3 != 1) l.list.push_back(i);
  }
  const auto meeting = meeting_box_pairs(l.boxes, l.list);
  l.expected = PairSet(meeting.begin(), meeting.end());
  return l;
}

// The pairs the leaves hand out, whether each came smaller index first and
// once, and the counts of the pass.
struct HandedOut {
  PairSet pairs;
  LeafPairCounts counts;
  bool ascending = true, once = true;
};

HandedOut hand_out(const OverlapLeaves& leaves, const std::vector<Box>& boxes) {
  HandedOut h;
  for (const LeafRows& rows : leaf_row_runs(leaves)) {
    visit_leaf_overlaps(leaves, rows, boxes.data(), h.counts, [&](std::uint32_t a, std::uint32_t b) {
      h.ascending = h.ascending && a < b;
      h.once = h.pairs.insert({a, b}).second && h.once;
      return true;
    });
  }
  return h;
}

TEST(OverlapLeaves, HandOutEveryMeetingPairExactlyOnce) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const CaseList l = case_list(c);
    const std::vector<Box>& boxes = l.boxes;
    const std::vector<std::uint32_t>& list = l.list;
    const auto& expected = l.expected;
    EXPECT_EQ(count_meeting_box_pairs(list.data(), list.size(), boxes), expected.size());

    const OverlapLeaves leaves = overlap_leaves(list.data(), list.size(), boxes, c.window);
    if (c.split != Split::Either) {
      EXPECT_EQ(leaves.leaves.size() > 1, c.split == Split::Yes);
    }
    const HandedOut handed = hand_out(leaves, boxes);
    const auto& seen = handed.pairs;
    const LeafPairCounts& counts = handed.counts;
    EXPECT_TRUE(handed.ascending);
    EXPECT_TRUE(handed.once);
    EXPECT_TRUE(seen == expected) << seen.size() << " pairs handed out, " << expected.size() << " meet";
    EXPECT_EQ(counts.overlaps, expected.size());
    EXPECT_GE(counts.candidates, counts.overlaps);
    EXPECT_LE(counts.candidates, list.size() * (list.size() - 1) / 2);
    // The same leaves on one thread.
    {
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      const OverlapLeaves again = overlap_leaves(list.data(), list.size(), boxes, c.window);
      ASSERT_EQ(again.leaves.size(), leaves.leaves.size());
      for (std::size_t k = 0; k < leaves.leaves.size(); ++k) {
        const OverlapLeaf& a = leaves.leaves[k];
        const OverlapLeaf& b = again.leaves[k];
        ASSERT_EQ(a.count, b.count);
        ASSERT_EQ(a.own, b.own);
        ASSERT_EQ(a.full, b.full);
        for (std::size_t i = 0; i < a.count; ++i) {
          const LeafEntry& x = leaves.blocks[a.block].get()[a.first + i];
          const LeafEntry& y = again.blocks[b.block].get()[b.first + i];
          ASSERT_EQ(x.segment, y.segment);
          ASSERT_EQ(x.starts, y.starts);
        }
      }
    }
    if (c.split == Split::Yes) {
      // A split list compares far fewer pairs than all of them, unless most
      // of what it compares meets.
      EXPECT_LT(counts.candidates, std::max<std::uint64_t>(list.size() * (list.size() - 1) / 8, 4 * counts.overlaps));
    }
  }
}

// Given the segments, the leaves leave out only pairs whose segments cannot
// meet (a long segment shown to pass clear of the box around the short
// ones it would be paired with): every pair whose segments meet is still
// handed out exactly once, and long lines beside a cluster are not paired
// with its pieces.
TEST(OverlapLeaves, WithTheSegmentsLeaveOutOnlyPairsThatCannotMeet) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const CaseList l = case_list(c);
    const auto& expected = l.expected;
    const OverlapLeaves leaves = overlap_leaves(l.list.data(), l.list.size(), l.boxes, c.window, c.segments.data());
    const HandedOut handed = hand_out(leaves, l.boxes);
    const auto& seen = handed.pairs;
    EXPECT_TRUE(handed.ascending);
    EXPECT_TRUE(handed.once);
    std::size_t left_out = 0;
    for (const auto& [a, b] : expected) {
      if (seen.count({a, b}) != 0) continue;
      left_out += 1;
      EXPECT_EQ(intersect_segments(c.segments[a], c.segments[b]).kind, IntersectionKind::None) << a << " " << b;
    }
    EXPECT_EQ(seen.size() + left_out, expected.size());
    if (std::string(c.name) == "long lines near a cluster") {
      EXPECT_GT(left_out, 0u);
    }
  }
}

// The meeting pairs counted without leaves, for a list long enough to sort
// its keys in parallel, at any thread count.
TEST(OverlapLeaves, CountsMeetingPairsOfALongListWithoutLeaves) {
  auto v = random_short(90000, 1.0, 0.003, 9);
  for (std::size_t k = 0; k < v.size(); k += 1000) v[k] = v[k + 1];  // repeated boxes tie on every side
  std::vector<Box> boxes;
  for (const Segment& s : v) boxes.push_back(segment_box(s));
  std::vector<std::uint32_t> list(boxes.size());
  for (std::uint32_t i = 0; i < list.size(); ++i) list[i] = i;
  const std::uint64_t expected = meeting_box_pairs(boxes, list).size();
  ASSERT_GT(expected, 10000u);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    EXPECT_EQ(count_meeting_box_pairs(list.data(), list.size(), boxes), expected);
  }
}

// Every leaf hands out at most 4 times its meeting pairs plus 32 times its
// length, counting as handed out every pair it compares (an own entry with
// any later entry), or its own boxes all share a point. Over all leaves the
// same bound holds with each meeting pair of the list counted once, and
// each entry is listed a bounded number of times.
TEST(OverlapLeaves, LeavesHandOutPairsThatFollowTheirMeetingPairs) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<Box> boxes;
    for (const Segment& s : c.segments) boxes.push_back(segment_box(s));
    std::vector<std::uint32_t> list(boxes.size());
    for (std::uint32_t i = 0; i < list.size(); ++i) list[i] = i;
    const OverlapLeaves leaves = overlap_leaves(list.data(), list.size(), boxes, c.window);
    std::uint64_t compared = 0, entries = 0;
    for (const OverlapLeaf& leaf : leaves.leaves) {
      const LeafEntry* e = leaves.blocks[leaf.block].get() + leaf.first;
      std::uint64_t handed = 0, meeting = 0, own_meeting = 0;
      for (std::size_t p = 0; p < leaf.own; ++p) {
        for (std::size_t q = p + 1; q < leaf.count; ++q) {
          const bool meet = boxes_overlap(boxes[e[p].segment], boxes[e[q].segment]);
          handed += 1;
          meeting += meet ? 1 : 0;
          own_meeting += meet && q < leaf.own ? 1 : 0;
        }
      }
      const bool bounded = handed <= 4 * meeting + 32 * leaf.count;
      const bool one_point = own_meeting == leaf.own * (leaf.own - 1) / 2;
      EXPECT_TRUE(bounded || one_point) << leaf.own << " own, " << leaf.count << " entries, " << handed
                                        << " pairs, " << meeting << " meet";
      compared += handed;
      entries += leaf.count;
    }
    const std::uint64_t n = list.size(), meeting = meeting_box_pairs(boxes, list).size();
    EXPECT_LE(compared, 4 * meeting + 32 * entries);
    EXPECT_LT(entries, 40 * n);
  }
}

}  // namespace
}  // namespace facetloom

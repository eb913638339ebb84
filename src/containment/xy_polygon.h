// The planar-geometry library's polygon for our rings: x and y only,
// counter-clockwise exteriors, closed rings.
#pragma once

#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include "core/result.h"

namespace facetloom {

using XyPoint = boost::geometry::model::d2::point_xy<double>;
using XyPolygon = boost::geometry::model::polygon<XyPoint, /*ClockWise=*/false, /*Closed=*/true>;
using XyBox = boost::geometry::model::box<XyPoint>;

// The polygon of a record: its exterior and every hole, reduced to x and y and
// kept in their stored vertex order; a ring whose first and last points differ
// is closed by repeating its first point.
XyPolygon to_xy_polygon(const OutputPolygon& record);

}  // namespace facetloom

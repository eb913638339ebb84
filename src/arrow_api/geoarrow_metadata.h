// The GeoArrow extension keys and the metadata record carried in
// "ARROW:extension:metadata": crs, crs_type and edges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace facetloom::arrow {

inline constexpr const char* kExtensionNameKey = "ARROW:extension:name";
inline constexpr const char* kExtensionMetadataKey = "ARROW:extension:metadata";

enum class CrsType { Projjson, Wkt2_2019, AuthorityCode, Srid };
enum class Edges { Andoyer, Karney, Spherical, Thomas, Vincenty };

struct GeoArrowMetadata {
  std::optional<std::string> crs;  // the crs JSON value, compact, key order kept
  std::optional<CrsType> crs_type;
  std::optional<Edges> edges;      // absent: planar edges
};

// Reads the metadata JSON text. An empty text is the empty record; "crs" or
// "crs_type" given as null count as absent, as does "edges": "planar".
Expected<GeoArrowMetadata> read_geoarrow_metadata(std::string_view text);

// The compact metadata text for an output field: {"crs": ... , "crs_type":
// ..., "edges": ...}, with "crs" always first (null when absent) and the
// others only when set. Absent when neither crs nor edges is set.
std::optional<std::string> write_geoarrow_metadata(const GeoArrowMetadata& metadata);

std::string edges_text(Edges edges);   // "Spherical", ...
std::string_view crs_type_name(CrsType type);  // "projjson", ...

}  // namespace facetloom::arrow

/*
 * Turns Arrow C Data Interface format strings into DataType values, states how many buffers each
 * type's arrays carry, and renders types and fields as bounded text for error messages.
 * parse_format checks each format in full, using parse_count, valid_decimal_param and
 * valid_union_codes for the numeric parts, and fills only the id, the parameter text and the fixed
 * size, leaving the children to the caller. The text writers write_type, write_field and
 * write_children call one another down the type tree. They all append into one BoundedText and
 * test full() before each step, so a wide or deep tree stops being walked once the bound is
 * reached.
 */
#include "arrow_api/data_type.h"

#include <charconv>

#include "arrow_api/message_text.h"

namespace facetloom::arrow {
namespace {

// Every format rejection goes through here, so the message always quotes the whole format string,
// not just the part that failed.
Expected<DataType> bad_format(std::string_view format) {
  return PolygonizeError::arrow_error("Unsupported or invalid format string: " + quoted(format));
}

DataType make(TypeId id, std::string param = {}) {
  DataType t;
  t.id = id;
  t.param = std::move(param);
  return t;
}

// A whole, non-negative decimal number.
std::optional<std::int64_t> parse_count(std::string_view text) {
  // from_chars accepts a leading '-' but not '+': "-5" parses and is then refused by the sign
  // test, "+5" and "5x" fail because parsing stops before the end, and a value beyond int64 fails
  // as out of range.
  std::int64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// "P,S" or "P,S,N" with N one of 32, 64, 128, 256.
bool valid_decimal_param(std::string_view p) {
  // Empty pieces are kept, so "10,,2" yields three parts with an empty scale and fails.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = p.find(',', start);
    parts.push_back(p.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return false;
  if (!parse_count(parts[0])) return false;
  std::string_view scale = parts[1];
  // Only the scale may be negative: "10,-2" passes with one minus stripped, while "10,--2" still
  // fails because parse_count refuses the remaining "-2".
  if (!scale.empty() && scale[0] == '-') scale.remove_prefix(1);
  if (!parse_count(scale)) return false;
  if (parts.size() == 3) {
    const auto bits = parse_count(parts[2]);
    // For example "38,10,128" passes and "38,10,16" fails.
    if (!bits || (*bits != 32 && *bits != 64 && *bits != 128 && *bits != 256)) return false;
  }
  return true;
}

// Union type codes: a comma-separated list of small integers, possibly empty.
bool valid_union_codes(std::string_view p) {
  // An empty list is accepted, as in "+us:"; a trailing or doubled comma gives an empty code,
  // which parse_count refuses.
  if (p.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = p.find(',', start);
    const auto code = parse_count(p.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // A code above 127 fails the whole list, e.g. "0,200".
    if (!code || *code > 127) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// Callers pass only 's', 'm', 'u' or 'n', already matched by the format tests.
const char* time_unit_text(char unit) {
  switch (unit) {
    case 's': return "Second";
    case 'm': return "Millisecond";
    case 'u': return "Microsecond";
    case 'n': return "Nanosecond";
    default: return "?";
  }
}

}  // namespace

// Linear scan, so with duplicate keys the first pair wins; the pointer points into this field's
// own metadata vector.
const std::string* Field::find_metadata(std::string_view key) const {
  for (const auto& [k, v] : metadata) {
    if (k == key) return &v;
  }
  return nullptr;
}

Expected<DataType> parse_format(std::string_view f, bool keep_param) {
  // Only text taken from the format goes through kept; fixed unit names such as "Day" are set even
  // without keep_param.
  const auto kept = [keep_param](std::string_view text) { return keep_param ? std::string(text) : std::string(); };
  // The tests below read f[0] unguarded; every later character only after
  // a length check.
  if (f.empty()) return bad_format(f);
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n': return make(TypeId::Null);
      case 'b': return make(TypeId::Boolean);
      case 'c': return make(TypeId::Int8);
      case 'C': return make(TypeId::UInt8);
      case 's': return make(TypeId::Int16);
      case 'S': return make(TypeId::UInt16);
      case 'i': return make(TypeId::Int32);
      case 'I': return make(TypeId::UInt32);
      case 'l': return make(TypeId::Int64);
      case 'L': return make(TypeId::UInt64);
      case 'e': return make(TypeId::Float16);
      case 'f': return make(TypeId::Float32);
      case 'g': return make(TypeId::Float64);
      case 'z': return make(TypeId::Binary);
      case 'Z': return make(TypeId::LargeBinary);
      case 'u': return make(TypeId::Utf8);
      case 'U': return make(TypeId::LargeUtf8);
      default: return bad_format(f);
    }
  }
  if (f == "vz") return make(TypeId::BinaryView);
  if (f == "vu") return make(TypeId::Utf8View);
  // The size test sends a bare "d:" past this branch to the final rejection.
  if (f.size() > 2 && f.substr(0, 2) == "d:") {
    if (!valid_decimal_param(f.substr(2))) return bad_format(f);
    return make(TypeId::Decimal, kept(f.substr(2)));
  }
  if (f.size() > 2 && f.substr(0, 2) == "w:") {
    const auto width = parse_count(f.substr(2));
    // Widths above INT32_MAX are refused, so fixed_size always fits in int32.
    if (!width || *width > INT32_MAX) return bad_format(f);
    DataType t = make(TypeId::FixedSizeBinary, kept(f.substr(2)));
    t.fixed_size = *width;
    return t;
  }
  // Any string starting with 't' that matches no test below ends at this branch's own rejection
  // and never reaches the '+' tests.
  if (f[0] == 't' && f.size() >= 3) {
    const std::string_view head = f.substr(0, 3);
    if (f.size() == 3) {
      if (head == "tdD") return make(TypeId::Date32, "Day");
      if (head == "tdm") return make(TypeId::Date64, "Millisecond");
      if (head == "tts" || head == "ttm") return make(TypeId::Time32, time_unit_text(f[2]));
      if (head == "ttu" || head == "ttn") return make(TypeId::Time64, time_unit_text(f[2]));
      // Duration takes all four units, "tDs" through "tDn".
      if (f[1] == 'D' && std::string_view("smun").find(f[2]) != std::string_view::npos)
        return make(TypeId::Duration, time_unit_text(f[2]));
      if (head == "tiM") return make(TypeId::Interval, "YearMonth");
      if (head == "tiD") return make(TypeId::Interval, "DayTime");
      if (head == "tin") return make(TypeId::Interval, "MonthDayNano");
    }
    // The time zone is whatever follows the colon: "tsu:" gives the text Microsecond, None and
    // "tsu:Z" gives Microsecond, Some("Z").
    if (f.size() >= 4 && f[1] == 's' && std::string_view("smun").find(f[2]) != std::string_view::npos && f[3] == ':') {
      // Without keep_param the unit is dropped too, and the Timestamp's param stays empty.
      if (!keep_param) return make(TypeId::Timestamp);
      std::string param = time_unit_text(f[2]);
      param += f.size() > 4 ? ", Some(\"" + std::string(f.substr(4)) + "\")" : ", None";
      return make(TypeId::Timestamp, std::move(param));
    }
    return bad_format(f);
  }
  if (f[0] == '+') {
    if (f == "+l") return make(TypeId::List);
    if (f == "+L") return make(TypeId::LargeList);
    if (f == "+vl") return make(TypeId::ListView);
    if (f == "+vL") return make(TypeId::LargeListView);
    if (f == "+s") return make(TypeId::Struct);
    if (f == "+m") return make(TypeId::Map);
    if (f == "+r") return make(TypeId::RunEndEncoded);
    // A bare "+w:" fails the size test and falls to the end; "+w:2" gives a FixedSizeList of size
    // 2 with no param text.
    if (f.size() > 3 && f.substr(0, 3) == "+w:") {
      const auto size = parse_count(f.substr(3));
      if (!size || *size > INT32_MAX) return bad_format(f);
      DataType t = make(TypeId::FixedSizeList);
      t.fixed_size = *size;
      return t;
    }
    if (f.size() >= 4 && (f.substr(0, 4) == "+ud:" || f.substr(0, 4) == "+us:")) {
      if (!valid_union_codes(f.substr(4))) return bad_format(f);
      // f[2] can only be 'd' or 's' here, as matched by the test above.
      return make(f[2] == 'd' ? TypeId::DenseUnion : TypeId::SparseUnion, kept(f.substr(4)));
    }
  }
  return bad_format(f);
}

// -1 marks the view types, whose count is variadic; the array import then requires at least three.
// Dictionary's two are validity and indices, and the default covers the fixed-width layouts such
// as Boolean, Decimal and the temporal types.
int expected_buffer_count(const DataType& type) {
  switch (type.id) {
    case TypeId::Null: return 0;
    case TypeId::RunEndEncoded: return 0;
    case TypeId::Binary: case TypeId::LargeBinary: case TypeId::Utf8: case TypeId::LargeUtf8: return 3;
    case TypeId::BinaryView: case TypeId::Utf8View: return -1;
    case TypeId::List: case TypeId::LargeList: case TypeId::Map: return 2;
    case TypeId::ListView: case TypeId::LargeListView: return 3;
    case TypeId::FixedSizeList: case TypeId::Struct: return 1;
    case TypeId::SparseUnion: return 1;
    case TypeId::DenseUnion: return 2;
    case TypeId::Dictionary: return 2;
    default: return 2;  // validity and values
  }
}

namespace {

// The switch names every enumerator, so the trailing "?" is reached only by a value outside the
// enum.
std::string id_text(TypeId id) {
  switch (id) {
    case TypeId::Null: return "Null";
    case TypeId::Boolean: return "Boolean";
    case TypeId::Int8: return "Int8";
    case TypeId::UInt8: return "UInt8";
    case TypeId::Int16: return "Int16";
    case TypeId::UInt16: return "UInt16";
    case TypeId::Int32: return "Int32";
    case TypeId::UInt32: return "UInt32";
    case TypeId::Int64: return "Int64";
    case TypeId::UInt64: return "UInt64";
    case TypeId::Float16: return "Float16";
    case TypeId::Float32: return "Float32";
    case TypeId::Float64: return "Float64";
    case TypeId::Binary: return "Binary";
    case TypeId::LargeBinary: return "LargeBinary";
    case TypeId::BinaryView: return "BinaryView";
    case TypeId::Utf8: return "Utf8";
    case TypeId::LargeUtf8: return "LargeUtf8";
    case TypeId::Utf8View: return "Utf8View";
    case TypeId::FixedSizeBinary: return "FixedSizeBinary";
    case TypeId::Decimal: return "Decimal";
    case TypeId::Date32: return "Date32";
    case TypeId::Date64: return "Date64";
    case TypeId::Time32: return "Time32";
    case TypeId::Time64: return "Time64";
    case TypeId::Timestamp: return "Timestamp";
    case TypeId::Duration: return "Duration";
    case TypeId::Interval: return "Interval";
    case TypeId::List: return "List";
    case TypeId::LargeList: return "LargeList";
    case TypeId::ListView: return "ListView";
    case TypeId::LargeListView: return "LargeListView";
    case TypeId::FixedSizeList: return "FixedSizeList";
    case TypeId::Struct: return "Struct";
    case TypeId::Map: return "Map";
    case TypeId::SparseUnion: return "SparseUnion";
    case TypeId::DenseUnion: return "DenseUnion";
    case TypeId::RunEndEncoded: return "RunEndEncoded";
    case TypeId::Dictionary: return "Dictionary";
  }
  return "?";
}

// Declared ahead because write_type and write_children recurse through it.
void write_field(BoundedText& out, const Field& field);

void write_children(BoundedText& out, const DataType& type) {
  // The loop stops between children once the text is full, so a struct with many fields is not
  // walked past the bound.
  for (std::size_t i = 0; i < type.children.size() && !out.full(); ++i) {
    if (i) out += ", ";
    write_field(out, type.children[i]);
  }
}

// Writes the type's text until `out` is full: a wide or deep type stops
// being walked there, so the text costs no more than its bound.
void write_type(BoundedText& out, const DataType& type) {
  if (out.full()) return;
  out += id_text(type.id);
  switch (type.id) {
    // For example a width of 16 prints FixedSizeBinary(16).
    case TypeId::FixedSizeBinary:
      out += "(";
      out += std::to_string(type.fixed_size);
      out += ")";
      return;
    // These print the kept param, so a Decimal or Timestamp parsed without keep_param prints empty
    // parentheses, e.g. Decimal(), while Date32 still prints Date32(Day).
    case TypeId::Decimal: case TypeId::Date32: case TypeId::Date64: case TypeId::Time32:
    case TypeId::Time64: case TypeId::Timestamp: case TypeId::Duration: case TypeId::Interval:
      out += "(";
      out += type.param;
      out += ")";
      return;
    // The size follows the child, e.g. FixedSizeList(Field { name: ..., ... }, 2).
    case TypeId::FixedSizeList:
      out += "(";
      write_children(out, type);
      out += ", ";
      out += std::to_string(type.fixed_size);
      out += ")";
      return;
    case TypeId::List: case TypeId::LargeList: case TypeId::ListView: case TypeId::LargeListView:
    case TypeId::Map: case TypeId::RunEndEncoded:
      out += "(";
      write_children(out, type);
      out += ")";
      return;
    // Brackets enclose the child list, e.g. Struct([Field { ... }, Field { ... }]).
    case TypeId::Struct: case TypeId::SparseUnion: case TypeId::DenseUnion:
      out += "([";
      write_children(out, type);
      out += "])";
      return;
    case TypeId::Dictionary:
      out += "(";
      out += id_text(type.index_id);
      out += ", ";
      // A dictionary with no value type prints "?" in its place, e.g. Dictionary(Int32, ?).
      if (type.values) {
        write_type(out, *type.values);
      } else {
        out += "?";
      }
      out += ")";
      return;
    // Types without parameters print their bare name, e.g. Float64.
    default:
      return;
  }
}

void write_field(BoundedText& out, const Field& field) {
  if (out.full()) return;
  out += "Field { name: ";
  out += quoted(field.name);
  out += ", data_type: ";
  write_type(out, field.type);
  out += field.nullable ? ", nullable: true" : ", nullable: false";
  // The metadata part appears only when the field has pairs, and each key and value is quoted like
  // the name.
  if (!field.metadata.empty()) {
    out += ", metadata: {";
    for (std::size_t i = 0; i < field.metadata.size() && !out.full(); ++i) {
      if (i) out += ", ";
      out += quoted(field.metadata[i].first);
      out += ": ";
      out += quoted(field.metadata[i].second);
    }
    out += "}";
  }
  out += " }";
}

}  // namespace

std::string type_to_string(const DataType& type) {
  BoundedText out;
  write_type(out, type);
  // finish is called on an rvalue, so out must not be used after this line.
  return std::move(out).finish();
}

std::string field_to_string(const Field& field) {
  BoundedText out;
  write_field(out, field);
  return std::move(out).finish();
}

}  // namespace facetloom::arrow
